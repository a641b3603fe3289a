/*
 * Checks the pictures of the linked skin library against two sources: the hand-written picture
 * list from ThisLibrary() and the layout records that CArtPlan holds. The suite loads the library
 * once into a shared static module, and the tests fetch decoded pictures through picture() or raw
 * resource bytes through find(). Each test begins by asserting that the module loaded, because
 * picture() answers a failed load with a null image. Tests that compare pixels with magenta first
 * convert the picture to RGB32, so that the alpha byte matches.
 */
#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "ArtTables.h"
#include "skins/CArtPlan.h"
#include "ui/Module.h"
#include "ui/ResourceModule.h"

namespace {

using skintest::ThisLibrary;

// The alpha byte is FF because pixel() on an RGB32 image reports opaque pixels; a constant without
// it would match nothing.
constexpr QRgb kMagenta = 0xFFFF00FF;

class SKIN_SUITE(ArtPictures) : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The folder has to be registered before the load, which passes a bare library name with
        // no path.
        ui::Module::addSearchFolder(SKIN_DIR);
        module = ui::Module::load(ThisLibrary().name);
    }
    // Drops the suite's reference after its last test instead of leaving it to the destruction of
    // statics at exit.
    static void TearDownTestSuite() { module.reset(); }

    static QImage picture(int id) { return module ? module->bitmap(id) : QImage(); }

    static std::shared_ptr<ui::Module> module;
};

std::shared_ptr<ui::Module> SKIN_SUITE(ArtPictures)::module;

TEST_F(SKIN_SUITE(ArtPictures), LibraryLoadsByItsNames)
{
    ASSERT_TRUE(module);
    const std::string dll = std::string(ThisLibrary().name) + ".dll";
    // The second load runs while the fixture still holds the first, so it also covers loading a
    // library that is already in use.
    EXPECT_TRUE(ui::Module::load(dll));
}

TEST_F(SKIN_SUITE(ArtPictures), EveryListedPictureHasItsSize)
{
    ASSERT_TRUE(module);
    for (const auto& row : ThisLibrary().pictures) {
        const QImage image = picture(row.id);
        // A missing picture ends the test here, while a wrong size only records a failure and lets
        // the remaining rows be checked.
        ASSERT_FALSE(image.isNull()) << "picture " << row.id;
        EXPECT_EQ(image.size(), QSize(row.width, row.height)) << "picture " << row.id;
        // A row with 0 cells must not reach the remainder, which would divide by zero. A strip 117
        // wide with 3 cells leaves 0, so its cells are 39 wide.
        if (row.cells > 0) {
            EXPECT_EQ(row.width % row.cells, 0) << "picture " << row.id;
        }
    }
}

// Compares the list with the library in both directions, so a picture added to one but not to the
// other fails.
TEST_F(SKIN_SUITE(ArtPictures), HoldsNoOtherPictures)
{
    ASSERT_TRUE(module);
    std::set<int> expected;
    for (const auto& row : ThisLibrary().pictures)
        expected.insert(row.id);
    std::set<int> held;
    // Probes ids 0 to 999 one by one. A listed id of 1000 or more would be reported as missing, so
    // the limit must grow with the ids.
    for (int id = 0; id < 1000; ++id) {
        const unsigned char* data = nullptr;
        unsigned long size = 0;
        if (module->find(ui::kResourceBitmap, id, &data, &size))
            held.insert(id);
    }
    std::vector<int> missing, extra;
    // set_difference needs sorted input, which std::set gives. With expected {1, 2} and held {2,
    // 3}, missing becomes {1} and extra becomes {3}.
    std::set_difference(expected.begin(), expected.end(), held.begin(), held.end(), std::back_inserter(missing));
    std::set_difference(held.begin(), held.end(), expected.begin(), expected.end(), std::back_inserter(extra));
    EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);
    EXPECT_TRUE(extra.empty()) << ::testing::PrintToString(extra);
}

// Each picture a control of the table loads fits the control: a button's
// strip is four cells of the record's size, a static's three, a slider's
// pictures as the slider draws them.
TEST_F(SKIN_SUITE(ArtPictures), EveryTablePictureFitsItsControl)
{
    ASSERT_TRUE(module);
    const bool recorder = std::string(ThisLibrary().name) == "SentryArt";
    CArtPlan plan(nullptr);
    int checked = 0;
    for (int i = 0; i < plan.GetItemCount(); ++i) {
        const SKIN_ITEM& item = plan.m_pItems[i];
        // A record without a first picture has nothing to measure and does not count towards the
        // total checked at the end.
        if (item.nBitmapID[0] == 0)
            continue;
        SCOPED_TRACE(::testing::Message() << "record " << i << " picture " << item.nBitmapID[0]);
        const int w = item.nWidth, h = item.nHeight;
        const QImage strip = picture(static_cast<int>(item.nBitmapID[0]));
        ASSERT_FALSE(strip.isNull());
        ++checked;
        // Handled ahead of the switch, since the sheet follows neither the three-cell rule of kind
        // 1 nor any other strip rule there.
        if (item.nBitmapID[0] == 375) {
            // The month's sheet: its face is the control's size.
            EXPECT_EQ(strip.width(), w);
            EXPECT_GT(strip.height(), h);
            continue;
        }
        // The kind decides how many cells the strip must have. A kind 5 picture is accepted only
        // in SentryArt and a kind 3 picture only in the other libraries.
        switch (item.byKind) {
        case 0:
            EXPECT_EQ(strip.size(), QSize(4 * w, h));
            break;
        case 5:
            ASSERT_TRUE(recorder);
            EXPECT_EQ(strip.size(), QSize(4 * w, h));
            break;
        case 1:
            EXPECT_EQ(strip.size(), QSize(3 * w, h));
            break;
        case 2:
            // The kit slider: cells of the slider's size, track and thumbs.
            EXPECT_EQ(strip.height(), h);
            // Together with the next check this asks for a whole number of cells, three at the
            // least: for a slider 20 wide, 60 or 80 passes, while 40 and 70 fail.
            EXPECT_EQ(strip.width() % w, 0);
            EXPECT_GE(strip.width() / w, 3);
            EXPECT_LT(item.nExtra, std::max(w, h)); // the thumb fits
            break;
        case 3: {
            ASSERT_FALSE(recorder);
            EXPECT_EQ(strip.size(), QSize(w, h)); // the stretched background
            const QImage mask = picture(static_cast<int>(item.nBitmapID[1]));
            // Pictures 2 to 4 are the thumbs, and each must have exactly the size of the mask in
            // slot 1.
            for (int k = 2; k <= 4; ++k) {
                const QImage thumb = picture(static_cast<int>(item.nBitmapID[k]));
                EXPECT_EQ(thumb.size(), mask.size()) << k;
            }
            EXPECT_EQ(mask.height(), h);
            // The mask must leave room for nExtra at both ends. With w = 200 and nExtra = 10 it
            // has to be narrower than 180.
            EXPECT_LT(mask.width() + 2 * item.nExtra, w);
            // The bar covers the mark area: 8 pixels in from every side.
            EXPECT_EQ(picture(static_cast<int>(item.nBitmapID[5])).size(), QSize(w - 16, h - 16));
            break;
        }
        default:
            ADD_FAILURE() << "a picture on a record of kind " << int(item.byKind);
        }
    }
    // Keeps the test from passing with next to nothing checked, for instance if the records lost
    // their picture ids.
    EXPECT_GT(checked, 40);
}

// Reads the stored bytes instead of a decoded image, because decoding would hide the depth and
// compression of the file.
TEST_F(SKIN_SUITE(ArtPictures), StoredAsUncompressedBitmaps)
{
    ASSERT_TRUE(module);
    for (const auto& row : ThisLibrary().pictures) {
        const unsigned char* data = nullptr;
        unsigned long size = 0;
        ASSERT_TRUE(module->find(ui::kResourceBitmap, row.id, &data, &size)) << row.id;
        // 54 bytes are the 14-byte file header plus the 40-byte info header of a BMP, so the reads
        // up to data[33] below stay in bounds.
        ASSERT_GE(size, 54u);
        EXPECT_EQ(std::memcmp(data, "BM", 2), 0) << row.id;
        // BMP fields are little-endian: bytes 18 00 in hex at offset 28 give 24 bits per pixel.
        const int bits = data[28] | (data[29] << 8);
        const int compression = data[30] | (data[31] << 8) | (data[32] << 16) | (data[33] << 24);
        EXPECT_EQ(bits, row.id == 523 ? 4 : 24) << row.id;
        EXPECT_EQ(compression, 0) << row.id;
    }
}

TEST_F(SKIN_SUITE(ArtPictures), ButtonsShowSomethingInEveryState)
{
    ASSERT_TRUE(module);
    for (const auto& row : ThisLibrary().pictures) {
        // Also keeps the division below from dividing by zero.
        if (row.cells == 0)
            continue;
        const QImage strip = picture(row.id).convertToFormat(QImage::Format_RGB32);
        const int w = row.width / row.cells;
        for (int cell = 0; cell < row.cells; ++cell) {
            if (row.id == 540 && cell == 1)
                continue; // the disk mark while the disk has room (below)
            int solid = 0;
            // Counts over the cell's own columns only: with w = 39, cell 2 covers x from 78 to
            // 116.
            for (int y = 0; y < strip.height(); ++y)
                for (int x = cell * w; x < (cell + 1) * w; ++x)
                    solid += strip.pixel(x, y) != kMagenta;
            EXPECT_GT(solid, 0) << "picture " << row.id << " cell " << cell;
        }
    }
}

// The background's middle slices repeat cleanly: each holds the first
// piece's last column (top, bottom) or row (left, right) of its side, and
// the last piece starts with the same one.
TEST_F(SKIN_SUITE(ArtPictures), FrameSlicesRepeatCleanly)
{
    ASSERT_TRUE(module);
    CArtPlan plan(nullptr);
    const QImage background = picture(std::string(ThisLibrary().name) == "SentryArt" ? 400 : 401)
                                  .convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(background.size(), QSize(800, 600));
    // Clipping to the picture keeps later pixel() calls inside it: a record at x = 700 with width
    // 200 becomes 100 wide.
    auto rect = [&](int record) {
        const SKIN_ITEM& r = plan.m_FrameItems[record];
        return QRect(r.x, r.y, r.nWidth, r.nHeight).intersected(background.rect());
    };
    // Records of each side (first, middle, last) and whether it runs along x.
    const struct {
        int first, middle, last;
        bool alongX;
    } sides[4] = {{2, 3, 4, true}, {5, 6, 7, false}, {8, 9, 10, true}, {11, 12, 13, false}};
    for (const auto& side : sides) {
        SCOPED_TRACE(::testing::Message() << "first piece " << side.first);
        const QRect first = rect(side.first), middle = rect(side.middle), last = rect(side.last);
        if (side.alongX) {
            // Equal heights let one row offset y address the same row in both the first and the
            // middle piece.
            ASSERT_EQ(middle.height(), first.height());
            for (int y = 0; y < first.height(); ++y) {
                const QRgb edge = background.pixel(first.right(), first.top() + y);
                EXPECT_EQ(background.pixel(last.left(), last.top() + y), edge) << "row " << y;
                // QRect's right() is the last column inside the rectangle, hence <=. ASSERT stops
                // at the first wrong pixel instead of reporting the whole slice.
                for (int x = middle.left(); x <= middle.right(); ++x)
                    ASSERT_EQ(background.pixel(x, middle.top() + y), edge) << "row " << y << " x " << x;
            }
        } else {
            // The same check turned by a quarter: each column of the upper piece's bottom row must
            // run unchanged down the middle piece.
            ASSERT_EQ(middle.width(), first.width());
            for (int x = 0; x < first.width(); ++x) {
                const QRgb edge = background.pixel(first.left() + x, first.bottom());
                EXPECT_EQ(background.pixel(last.left() + x, last.top()), edge) << "column " << x;
                for (int y = middle.top(); y <= middle.bottom(); ++y)
                    ASSERT_EQ(background.pixel(first.left() + x, first.bottom()),
                              background.pixel(middle.left() + x, y))
                        << "column " << x << " y " << y;
            }
        }
    }
}

// The disk-full mark shows nothing while the disk has room (cell 1): neither
// on the frame nor over the video at full screen, where it stays shown.
TEST_F(SKIN_SUITE(ArtPictures), DiskMarkIsEmptyWhileTheDiskHasRoom)
{
    ASSERT_TRUE(module);
    if (std::string(ThisLibrary().name) != "SentryArt")
        GTEST_SKIP() << "the recorder's picture";
    const QImage strip = picture(540).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(strip.size(), QSize(117, 41));
    int solid[3] = {0, 0, 0};
    for (int y = 0; y < 41; ++y)
        for (int x = 0; x < 117; ++x)
            solid[x / 39] += strip.pixel(x, y) != kMagenta;
    // 39 * 41 / 2 is 799 in integer division, so at least 800 of the cell's 1599 pixels must be
    // drawn.
    EXPECT_GT(solid[0], 39 * 41 / 2); // full
    EXPECT_EQ(solid[1], 0);           // room
    EXPECT_GT(solid[2], 39 * 41 / 2); // nearly full
}

TEST_F(SKIN_SUITE(ArtPictures), FontListImageHasSixteenColours)
{
    ASSERT_TRUE(module);
    const QImage image = picture(523);
    ASSERT_FALSE(image.isNull());
    // colorCount() gives the size of the colour table, not the colours in use. The image stays
    // unconverted here because RGB32 has no table.
    EXPECT_LE(image.colorCount(), 16);
}

} // namespace
