// The watermark viewer, offscreen: a snapshot saved by the search program's
// still writer, a 640 x 480 picture marked here by the watermark library's
// rule, altered and cut copies, files too short to hold a picture, and the
// program itself for the single-instance rule.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "WmPattern.h"
#include "codec/CKV263Encoder.h"
#include "outside/decoder/CKV263Decoder.h"
#include "platform/Paths.h"
#include "platform/testing/TestSupport.h"
#include "tools/common/FileDialog.h"
#include "tools/common/InstanceLock.h"
#include "tools/markviewer/CSigilviewDlg.h"
#include "search/stills/StillImage.h"
#include "ui/Yuv420.h"
#include "ui/testing/ReferencePicture.h"

namespace {

using platform::testing::TempFolder;

// Bytes of the mark behind the pixels. With 54 header bytes a 320 x 240 file has 54 + 230400 +
// 6912 = 237366 bytes, and a 640 x 480 one 928566.
constexpr int kTrailerBytes = 6912;

// Like Put32, stores the low byte first, as BMP headers need; the bytes must already exist in the
// vector.
void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v)
{
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        b[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
}

// A picture with some detail: gradients and a few rectangles, bottom row first.
std::vector<std::uint8_t> Picture(int width, int height)
{
    std::vector<std::uint8_t> p(static_cast<std::size_t>(width) * height * 3);
    for (int i = 0; i < height; ++i)
        for (int j = 0; j < width; ++j) {
            std::uint8_t* px = &p[(static_cast<std::size_t>(i) * width + j) * 3];
            // Boxes of an eighth of the width by a sixth of the height, every third one along a
            // row set: 80 x 80 pixels at 640 x 480.
            const bool box = (j / (width / 8) + i / (height / 6)) % 3 == 0;
            px[0] = static_cast<std::uint8_t>(box ? 200 : j * 255 / width);
            px[1] = static_cast<std::uint8_t>(i * 255 / height);
            px[2] = static_cast<std::uint8_t>(box ? 40 : (i + j) % 256);
        }
    return p;
}

// The file as stills are saved: the two headers as the format gives them,
// the pixels and the mark trailer.
std::vector<std::uint8_t> MarkedBmp(int width, int height, const std::vector<std::uint8_t>& pixels)
{
    const std::uint32_t imageSize = static_cast<std::uint32_t>(width * height * 3);
    // The vector starts as zeros, so header fields not set below, such as the compression, stay 0,
    // which means uncompressed.
    std::vector<std::uint8_t> file(54);
    file[0] = 'B';
    file[1] = 'M';
    Put32(file, 2, 54 + imageSize + kTrailerBytes);
    // The pixels start at byte 54, directly behind the 40-byte info header whose size is set next.
    Put32(file, 10, 54);
    Put32(file, 14, 40);
    Put32(file, 18, static_cast<std::uint32_t>(width));
    Put32(file, 22, static_cast<std::uint32_t>(height));
    Put16(file, 26, 1);
    Put16(file, 28, 24);
    Put32(file, 34, imageSize);
    file.insert(file.end(), pixels.begin(), pixels.end());
    // The pattern goes out as its raw memory, the same form in which the viewer reads its trailer
    // back.
    const auto* mark = reinterpret_cast<const std::uint8_t*>(kBuiltInWmPattern);
    file.insert(file.end(), mark, mark + kTrailerBytes);
    return file;
}

// A 4:2:0 camera picture with some detail: gradients and a few rectangles.
std::vector<std::uint8_t> CameraPicture()
{
    constexpr int w = 320, h = 240;
    // One full plane of 76800 bytes and two quarter planes of 19200 each, 115200 in all. The
    // second small plane starts at w * h * 5 / 4 = 96000.
    std::vector<std::uint8_t> frame(w * h * 3 / 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool box = (x / 40 + y / 40) % 3 == 0;
            frame[y * w + x] = static_cast<std::uint8_t>(box ? 200 : 30 + (x + y) * 180 / (w + h));
        }
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
            frame[w * h + y * (w / 2) + x] = static_cast<std::uint8_t>(90 + x / 2);
            frame[w * h * 5 / 4 + y * (w / 2) + x] = static_cast<std::uint8_t>(100 + y / 2);
        }
    return frame;
}

// A snapshot as the search program saves one: a camera picture coded by the
// recorder's encoder, decoded by the decoder, packed into YUY2 as the display
// copies it out, and written by SaveMarkedBmp with the built-in mark.
std::vector<std::uint8_t> Snapshot320()
{
    // Coding and decoding run once, at the first call; callers get copies, so a test may alter or
    // cut its own without touching the others.
    static const std::vector<std::uint8_t> file = [] {
        const std::vector<std::uint8_t> picture = CameraPicture();
        CKV263Encoder encoder;
        EXPECT_EQ(encoder.Setup(320, 240), 1);
        encoder.SetColorFormat(kFourCcYV12, 2);
        encoder.SetKeyRate(30);
        encoder.SetIQ(3);
        // Room for 20 x 15 blocks of 16 x 16 pixels at 1100 bytes each, plus 64: 330064 bytes.
        std::vector<std::uint8_t> coded(320 / 16 * (240 / 16) * 1100 + 64);
        // Goes in as the size of the buffer and is used afterwards as the length of the coded
        // picture.
        std::uint32_t size = static_cast<std::uint32_t>(coded.size());
        std::uint8_t type = 0;
        EXPECT_EQ(encoder.Compress(&type, 1, coded.data(), &size, picture.data(),
                                   static_cast<std::uint32_t>(picture.size()), 5),
                  1);
        CKV263Decoder decoder;
        decoder.Setup(320, 240);
        std::vector<std::uint8_t> decoded(picture.size());
        EXPECT_EQ(decoder.Decompress(&type, coded.data(), size, decoded.data(), static_cast<std::uint32_t>(decoded.size())),
                  1);
        std::vector<std::uint8_t> yuy2(kStillPictureBytes);
        ui::yuv::PackYuy2(yuy2.data(), 320 * 2, decoded.data(), 320, 240);
        const TempFolder folder("sigilview-still");
        const std::string path = folder / "still.bmp";
        EXPECT_TRUE(SaveMarkedBmp(path, yuy2.data()));
        std::ifstream in(path, std::ios::binary);
        // The whole file comes back, headers and trailer included, so the pixels start at index
        // 54.
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
    }();
    return file;
}

// 640 x 480, marked here: every pixel's green bit is its 16 x 16 block's
// cell, the first pixel's blue and red bits its opposite, each further
// pixel's blue and red bits the opposite of its left neighbour's.
std::vector<std::uint8_t> Snapshot640()
{
    auto p = Picture(640, 480);
    for (int i = 0; i < 480; ++i) {
        // The alternation starts afresh in each row, as the check treats column 0 by itself.
        unsigned blue = 0, red = 0;
        for (int j = 0; j < 640; ++j) {
            // The pattern's row 0 is the top of the picture while stored row 0 is its bottom,
            // hence 29 - i / 16: stored rows 0-15 take pattern row 29.
            const unsigned cell = kBuiltInWmPattern[29 - i / 16][j / 16] ? 1u : 0u;
            if (j == 0) {
                blue = red = 1u - cell;
            } else {
                // With cell 1 the first pixel has blue and red 0, the second 1, the third 0 again.
                // Odd columns must be marked too: the viewer skips them as pixels but compares the
                // even ones with them.
                blue ^= 1u;
                red ^= 1u;
            }
            std::uint8_t* px = &p[(static_cast<std::size_t>(i) * 640 + j) * 3];
            // Clearing just the lowest bit changes a colour value by at most 1.
            px[0] = static_cast<std::uint8_t>((px[0] & 0xFE) | blue);
            px[1] = static_cast<std::uint8_t>((px[1] & 0xFE) | cell);
            px[2] = static_cast<std::uint8_t>((px[2] & 0xFE) | red);
        }
    }
    return MarkedBmp(640, 480, p);
}

// Replaces an existing file, so loops can write one case after another under the same name.
void Write(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Has ImageMagick's identify read the file, as a view of the format independent of the viewer. The
// program must be on the path; if it does not start or finish, the returned text matches no
// expected value and the test fails.
QString Identify(const std::string& path)
{
    QProcess identify;
    identify.start("identify", {"-format", "%m %w %h %z %[channels]", QString::fromStdString(path)});
    if (!identify.waitForFinished(30000))
        return "identify did not finish";
    return QString::fromUtf8(identify.readAllStandardOutput()).trimmed();
}

// Lists the flagged blocks as (row, column), by rows from the bottom of the picture, because row 0
// is the bottom block row.
std::vector<std::pair<int, int>> FlaggedBlocks(const CMarkCheckForm& form)
{
    std::vector<std::pair<int, int>> flagged;
    for (int r = 0; r < markcheck::kBlockRows; ++r)
        for (int c = 0; c < markcheck::kBlockColumns; ++c)
            if (form.AbusedBlockFlags()[r][c])
                flagged.emplace_back(r, c);
    return flagged;
}

int CountColour(const QImage& image, const QRect& area, QRgb colour)
{
    int count = 0;
    // QRect's bottom() and right() are the last row and column inside it, hence <=. The mask below
    // drops the alpha byte, so colours written with or without one compare alike.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += (image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF);
    return count;
}

// Last report lines, compared letter by letter. The two failure texts also differ in the blank
// before the exclamation marks.
const QString kOriginal = "RESULT    : It is an Original Image !!";
const QString kAbused = "RESULT    : The Image File was abused !!";
const QString kHeaderDeleted = "RESULT    : The Image File was abused!! (Extra Header was deleted!)";

// Gives each test its own folder and viewer window. Tests drive the window by its command ids, so
// the path from the menu to the form is covered without a visible dialog.
class SigilviewTest : public ::testing::Test {
protected:
    // The dialog hook is not part of the window and would otherwise answer in the next test too.
    void TearDown() override { tools::SetOpenFileDialogForTesting({}); }

    // Opens `path` through File > Open and presses "WM Detect".
    void OpenAndDetect(const std::string& path)
    {
        // The path is captured by value, since the hook stays set after this call has returned.
        tools::SetOpenFileDialogForTesting([path](const tools::OpenFileRequest&) { return path; });
        dlg.command(ID_FILE_OPEN);
        // Detection is pressed even if the load failed; the tests with unreadable files rely on it
        // doing nothing then.
        form().command(IDC_BUTTON_WM_DETECT);
    }
    CMarkCheckForm& form() { return *dlg.Form(); }

    TempFolder folder{"sigilview"};
    CSigilviewDlg dlg;
};

// Unaltered files of both sizes must pass, with a complete report and no flagged block. An outside
// program confirms first that the trailer leaves them readable as ordinary BMP files.
TEST_F(SigilviewTest, OriginalSnapshotsOfBothSizes)
{
    struct Case {
        int width;
        std::vector<std::uint8_t> file;
        const char* size;
        const char* resolution;
        const char* identified;
    };
    const Case cases[] = {
        {320, Snapshot320(), "    Size      : 237366 [Byte]", "    Resolution : 320 x 240", "BMP3 320 240 8 srgb"},
        {640, Snapshot640(), "    Size      : 928566 [Byte]", "    Resolution : 640 x 480", "BMP3 640 480 8 srgb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const std::string path = folder / "Search_2024_01_05_10_00_00-01Ch.bmp";
        Write(path, c.file);
        EXPECT_EQ(Identify(path), c.identified);

        OpenAndDetect(path);
        ASSERT_TRUE(form().Detected());
        const QStringList lines = form().ReportLines();
        // Three title lines, name, size, resolution, time, a rule, a blank line and the result.
        // The lines shown after loading must be gone.
        ASSERT_EQ(lines.size(), 10);
        EXPECT_EQ(lines[0], "=====================================");
        EXPECT_EQ(lines[1], "=              WM Check Report             =");
        EXPECT_EQ(lines[3], "FILENAME : Search_2024_01_05_10_00_00-01Ch.bmp");
        EXPECT_EQ(lines[4], c.size);
        EXPECT_EQ(lines[5], c.resolution);
        // The time is that of this run, so just the label can be compared.
        EXPECT_TRUE(lines[6].startsWith("    Create Time : ")) << lines[6].toStdString();
        EXPECT_EQ(lines[7], "=====================================");
        EXPECT_EQ(lines[8], "");
        EXPECT_EQ(lines[9], kOriginal);
        // No flag may be set, yet the box for them is enabled, because detection enables it
        // whatever the result.
        EXPECT_TRUE(FlaggedBlocks(form()).empty());
        EXPECT_TRUE(form().item(IDC_CHECK_ABUSED_BLOCK)->isEnabled());
    }
}

TEST_F(SigilviewTest, MarksAreDrawnFromTrailerAndPixels)
{
    const std::string path = folder / "snap.bmp";
    Write(path, Snapshot320());
    OpenAndDetect(path);
    const QImage& canvas = form().Canvas();
    // The stored mark: cell (r, c) as dots at 380 + 4c, 25 + 4r; black 1, white 0.
    // The extracted mark at half size: between the grid lines, the dot of the
    // last pixel drawn there (stored row 237 - 4b, column 4a + 3) shows its cell.
    int wrong = 0;
    // Wrong dots are counted and compared once at the end, so that a failure gives one number and
    // not thousands of messages.
    for (int r = 0; r < 30; ++r)
        for (int c = 0; c < 40; ++c) {
            const QRgb expected = kBuiltInWmPattern[r][c] ? 0x000000 : 0xFFFFFF;
            wrong += (canvas.pixel(380 + 4 * c, 25 + 4 * r) & 0xFFFFFF) != expected;
        }
    // The grid covers even x and even y of the 160 x 120 area, which leaves 80 x 60 visible dots.
    for (int b = 0; b < 60; ++b)
        for (int a = 0; a < 80; ++a) {
            // For a = b = 0 this is stored row 237, column 3, drawn at 381,173. Its block row is
            // 237 / 8 = 29, so pattern row 0, column 0 gives the expected cell.
            const int i = 237 - 4 * b;
            const int j = 4 * a + 3;
            const QRgb expected = kBuiltInWmPattern[29 - i / 8][j / 8] ? 0x000000 : 0xFFFF00;
            wrong += (canvas.pixel(381 + 2 * a, 173 + 2 * b) & 0xFFFFFF) != expected;
        }
    EXPECT_EQ(wrong, 0);
    // The grid colour between the dots.
    EXPECT_EQ(canvas.pixel(381, 26) & 0xFFFFFF, 0xC692DBu);
}

// Flips one low bit per case. Blue and red changes must flag exactly the block around the pixel,
// for both sizes; a green change away from column 0 must go unnoticed, because the rule tests
// green in the first column alone.
TEST_F(SigilviewTest, AlteredPixelsFlagTheirBlock)
{
    struct Case {
        int width;
        int row;    // stored row, from the bottom
        int column;
        int byte;   // 0 blue, 1 green, 2 red
        bool abused;
        int blockRow;
        int blockColumn;
    };
    // The expected blocks are row and column divided by the block size: 100 / 8 = 12 and 50 / 8 =
    // 6 at 320, 200 / 16 = 12 and 300 / 16 = 18 at 640. The case at row 7, column 0 uses the rule
    // for the first pixel of a row.
    const Case cases[] = {
        {320, 100, 50, 0, true, 12, 6},  {320, 100, 50, 2, true, 12, 6},  {320, 100, 50, 1, false, 0, 0},
        {320, 7, 0, 2, true, 0, 0},      {640, 200, 300, 0, true, 12, 18}, {640, 200, 300, 2, true, 12, 18},
        {640, 200, 300, 1, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " " << c.row << "," << c.column << " byte " << c.byte);
        auto file = c.width == 320 ? Snapshot320() : Snapshot640();
        // Row 100, column 50, blue at width 320 is byte 54 + 32050 * 3 = 96204.
        file[54 + (static_cast<std::size_t>(c.row) * c.width + c.column) * 3 + c.byte] ^= 1;
        const std::string path = folder / "altered.bmp";
        Write(path, file);
        OpenAndDetect(path);
        EXPECT_EQ(form().ReportLines().last(), c.abused ? kAbused : kOriginal);
        const auto flagged = FlaggedBlocks(form());
        if (!c.abused) {
            // One window serves all cases, so this also shows that loading clears the flags of the
            // case before.
            EXPECT_TRUE(flagged.empty());
            continue;
        }
        // At 320 the flip spoils two pixels, the changed one and its right neighbour, which is
        // compared with it: columns 50 and 51 both lie in block 6 (48-55). At 640 column 301 is
        // not sampled, so column 300 alone fails.
        ASSERT_EQ(flagged.size(), 1u);
        EXPECT_EQ(flagged[0], std::make_pair(c.blockRow, c.blockColumn));

        // "Abused Block" on: one red square, upright over the picture.
        auto* box = form().itemAs<QAbstractButton>(IDC_CHECK_ABUSED_BLOCK);
        // Loading unticks the box and detection enables it, so one click always turns it on here.
        QTest::mouseClick(box, Qt::LeftButton);
        ASSERT_TRUE(box->isChecked());
        const int x = 30 + 8 * c.blockColumn;
        const int y = 44 + 8 * (29 - c.blockRow);
        const QRgb red = 0xE60000;
        // The outline of an 8 x 8 square one pixel wide has 4 * 8 - 4 = 28 pixels. More would mean
        // another square or a filled one.
        EXPECT_EQ(CountColour(form().Canvas(), QRect(30, 44, 320, 240), red), 28);
        EXPECT_EQ(form().Canvas().pixel(x, y) & 0xFFFFFF, red);
        // The opposite corner, which fixes the size and the upright position of the square.
        EXPECT_EQ(form().Canvas().pixel(x + 7, y + 7) & 0xFFFFFF, red);
    }
}

TEST_F(SigilviewTest, CutTrailerGivesTheRedX)
{
    auto file = Snapshot320();
    // Takes off the whole trailer and leaves the pixels intact. No trailer byte is read, so the
    // very first cell is neither 0 nor 1.
    file.resize(file.size() - kTrailerBytes);
    const std::string path = folder / "cut.bmp";
    Write(path, file);
    OpenAndDetect(path);
    EXPECT_EQ(form().ReportLines().last(), kHeaderDeleted);
    const QImage& canvas = form().Canvas();
    EXPECT_EQ(canvas.pixel(400, 35) & 0xFFFFFF, 0xFF0000u);        // first band, row 10
    // The last of the band's 20 pixels: 510 - 10 + 19 = 519. It lies on a grid line (odd x), so
    // red here shows that the X covers the grid.
    EXPECT_EQ(canvas.pixel(500 + 19, 35) & 0xFFFFFF, 0xFF0000u);   // second band, row 10
    EXPECT_EQ(canvas.pixel(385, 100) & 0xFFFFFF, 0xC692DBu);       // the grid beside the X
    // The pixels still follow the rule, so the file counts as abused by its trailer alone.
    EXPECT_TRUE(FlaggedBlocks(form()).empty());
}

// Detection must stay without effect when nothing was loaded, be it before the first load or after
// one that failed.
TEST_F(SigilviewTest, NothingToCheckWithoutAPicture)
{
    form().command(IDC_BUTTON_WM_DETECT);
    EXPECT_FALSE(form().Detected());
    EXPECT_TRUE(form().ReportLines().isEmpty());

    Write(folder / "empty.bmp", {});
    // 40 bytes are fewer than the 54 of the headers.
    Write(folder / "short.bmp", std::vector<std::uint8_t>(40, 0x42));
    auto headersOnly = Snapshot320();
    // The headers are whole and promise 230400 pixel bytes, but 1000 follow: the load must fail
    // and not show a partial picture.
    headersOnly.resize(54 + 1000);
    Write(folder / "headers.bmp", headersOnly);
    for (const char* name : {"empty.bmp", "short.bmp", "headers.bmp", "missing.bmp"}) {
        SCOPED_TRACE(name);
        OpenAndDetect(folder / name);
        // Exactly these two lines: every load empties the report first, so failures do not pile
        // up, and pressing WM Detect adds nothing.
        const QStringList expected{"", QString("Alarm > %1 File Load Failed").arg(name)};
        EXPECT_EQ(form().ReportLines(), expected);
        EXPECT_FALSE(form().Loaded());
        EXPECT_FALSE(form().Detected());
    }
}

TEST_F(SigilviewTest, LoadedReportAndClose)
{
    const std::string path = folder / "snap.bmp";
    Write(path, Snapshot320());
    // Besides answering, the hook checks the request itself: the extension and the folder the
    // dialog opens in.
    tools::SetOpenFileDialogForTesting([path](const tools::OpenFileRequest& request) {
        EXPECT_EQ(request.defaultExtension, "bmp");
        EXPECT_EQ(request.startFolder, platform::InstallFolder() + "Images"); // where snapshots are saved
        return path;
    });
    dlg.command(ID_FILE_OPEN);
    EXPECT_EQ(form().ReportLines(),
              (QStringList{"", "Alarm > snap.bmp File Loaded", "Alarm > Push WM Detect Button for WM Checking"}));
    EXPECT_TRUE(form().isChecked(IDC_CHECK_CAPTION));
    // There are no blocks to show before detection has run, so the box is still disabled.
    EXPECT_FALSE(form().item(IDC_CHECK_ABUSED_BLOCK)->isEnabled());

    // The caption in its colour while "Caption" is on.
    const QRect captionArea(32, 46, 200, 16);
    // The default colour has a green part alone, so it is written the same as a COLORREF and as a
    // pixel value.
    EXPECT_GT(CountColour(form().Canvas(), captionArea, 0x00C800), 0);
    // Unticking must paint the picture over the text, so afterwards not one pixel of its colour
    // may be left.
    QTest::mouseClick(form().itemAs<QAbstractButton>(IDC_CHECK_CAPTION), Qt::LeftButton);
    EXPECT_FALSE(form().isChecked(IDC_CHECK_CAPTION));
    EXPECT_EQ(CountColour(form().Canvas(), captionArea, 0x00C800), 0);
    EXPECT_FALSE(dlg.windowIcon().isNull());

    // The caption colour chosen in the colour dialog turns the caption on again.
    CSigilviewDlg::SetColorDialogForTesting([](COLORREF current) {
        EXPECT_EQ(current, 0x00C800u);
        return std::optional<COLORREF>(ui::rgb(0, 0, 255));
    });
    dlg.command(ID_SETTING_CAPTION_COLOR);
    // TearDown resets the file dialog alone, so this hook has to be removed here.
    CSigilviewDlg::SetColorDialogForTesting({});
    EXPECT_EQ(form().CaptionColor(), ui::rgb(0, 0, 255));
    EXPECT_TRUE(form().isChecked(IDC_CHECK_CAPTION));
    // Blue text shows that the caption was drawn at once in the new colour, without a further
    // click.
    EXPECT_GT(CountColour(form().Canvas(), captionArea, 0x0000FF), 0);

    dlg.command(ID_FILE_CLOSE);
    EXPECT_FALSE(form().Loaded());
    EXPECT_TRUE(form().ReportLines().isEmpty());
    EXPECT_FALSE(form().item(IDC_CHECK_CAPTION)->isEnabled());
}

// Compares the whole form after detection with stored pictures, once for an untouched snapshot and
// once for an altered one with its abused block shown.
TEST_F(SigilviewTest, WindowAfterDetectMatchesReferences)
{
    struct Case {
        const char* name;
        bool alter;
    };
    for (const Case& c : {Case{"sigilview_original", false}, Case{"sigilview_altered", true}}) {
        SCOPED_TRACE(c.name);
        auto file = Snapshot320();
        if (c.alter)
            file[54 + (100 * 320 + 50) * 3] ^= 1;
        // The name must stay fixed, because the caption in the picture shows it.
        const std::string path = folder / "Search_2024_01_05_10_00_00-01Ch.bmp";
        Write(path, file);
        OpenAndDetect(path);
        if (c.alter)
            QTest::mouseClick(form().itemAs<QAbstractButton>(IDC_CHECK_ABUSED_BLOCK), Qt::LeftButton);
        // The creation time differs from run to run: the report shows it, so
        // the picture is taken without the report list.
        form().item(IDC_LIST_REPORT)->hide();
        // Taken of the form alone, so the menu bar is not part of the reference.
        const QImage shot = form().grab().toImage();
        form().item(IDC_LIST_REPORT)->show();
        // An empty text means the pictures agree; otherwise it says what went wrong.
        const std::string failure = uitest::CompareWithReference(
            shot, QString(SIGILVIEW_TEST_DATA "/%1.png").arg(c.name), QString(SIGILVIEW_TEST_OUTPUT "/%1.png").arg(c.name));
        EXPECT_TRUE(failure.empty()) << failure;
    }
}

TEST_F(SigilviewTest, WindowPlaceKeysAndExit)
{
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg, 10000));
    EXPECT_EQ(dlg.pos(), QPoint(0, 0)); // the test screen is 800 x 600
    EXPECT_EQ(dlg.width(), 580);
    EXPECT_EQ(dlg.windowTitle(), "WaterMark Viewer");
    // Enter and Escape never reach the window.
    QTest::keyClick(&dlg, Qt::Key_Escape);
    // A dialog would normally close on either key; the window's key filter must hold both back.
    QTest::keyClick(&dlg, Qt::Key_Return);
    EXPECT_TRUE(dlg.isVisible());
    dlg.command(ID_HELP_USER_GUIDE); // no help file: nothing happens
    EXPECT_TRUE(dlg.isVisible());
    dlg.command(ID_APP_EXIT);
    // Exit ends the dialog through endDialog, which hides the window.
    EXPECT_FALSE(dlg.isVisible());
}

TEST_F(SigilviewTest, AboutBoxFromTheMenu)
{
    // The item below the help, after a separator.
    QMenu* help = dlg.MenuBar()->actions().constLast()->menu();
    ASSERT_NE(help, nullptr);
    const QList<QAction*> items = help->actions();
    // The user guide, the separator and the About item.
    ASSERT_EQ(items.size(), 3);
    EXPECT_TRUE(items[1]->isSeparator());
    // The same text as kAboutItemText, spelled here as UTF-8 bytes.
    EXPECT_EQ(items[2]->text(), QString::fromUtf8("Sigilview \xEC\xA0\x95\xEB\xB3\xB4(&A)..."));
    // The box is read and closed by its OK button once it is up.
    QString title, texts;
    bool picture = false;
    // The trigger below does not return until the box is closed, so a timer has to read and close
    // it from within the box's event loop.
    QTimer closer;
    closer.setInterval(20);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<ui::Dialog*>(QApplication::activeModalWidget());
        // The box may not be up yet at a tick; the next one, 20 ms later, tries again.
        if (!box || !box->isVisible())
            return;
        // Stopped before the click, so that no later tick finds the box a second time.
        closer.stop();
        title = box->windowTitle();
        for (QLabel* label : box->findChildren<QLabel*>()) {
            texts += label->text() + "|";
            picture = picture || !label->pixmap().isNull();
        }
        for (QPushButton* button : box->findChildren<QPushButton*>())
            if (button->text() == "OK")
                button->click();
    });
    closer.start();
    items[2]->trigger();
    EXPECT_EQ(title, "About Sigilview");
    EXPECT_TRUE(texts.contains("Sigilview Ver 1.0")) << texts.toStdString();
    EXPECT_TRUE(picture) << "no program icon";
}

TEST_F(SigilviewTest, SecondInstanceEndsAtOnce)
{
    TempFolder runtime("sigilview-runtime");
    // Points this process at a folder of its own, so that a viewer already running on the machine
    // does not disturb the test.
    platform::testing::ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().c_str());
    tools::InstanceLock first;
    // The lock has to bear the name that CSigilviewApp::Run uses, or the started program would not
    // meet it.
    ASSERT_TRUE(first.Acquire("SIGILVIEW"));

    QProcess second;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.path()));
    // Lets the program start without a display.
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    second.setProcessEnvironment(environment);
    second.start(SIGILVIEW_EXE, {});
    // Finishing by itself is the main point: a first instance would stay in its window until this
    // wait ran out.
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    // Being the second instance is not an error, so the exit code is 0.
    EXPECT_EQ(second.exitCode(), 0);
}

} // namespace
