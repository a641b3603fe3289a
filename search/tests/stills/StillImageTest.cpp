/*
 * Checks the writers of still images by reading back the files they leave on disk. A synthetic
 * YUY2 picture goes through SaveMarkedBmp, SaveJpeg or the dialog-driven SaveStillImage, and the
 * result is compared with byte offsets, with colours worked out separately and with what
 * ImageMagick reports. File names, extensions, a cancelled dialog and injected write errors are
 * covered as well. The tests share a temporary folder and a capture of the log, since a good save
 * must log nothing and a failed one exactly one record.
 */
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "StillTestSupport.h"
#include "platform/FileSystem.h"
#include "platform/testing/TestSupport.h"
#include "search/stills/StillImage.h"
#include "ui/testing/CommonDialogsDouble.h"

namespace {

using stilltest::QuietShell;

// Reads in the host's byte order, so it matches the little-endian BMP fields on a little-endian
// machine. The copy avoids an unaligned read, for instance at offset 2. Nothing checks the range:
// the caller must first know that at + 4 bytes exist.
std::uint32_t U32(const std::string& bytes, std::size_t at)
{
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

std::uint16_t U16(const std::string& bytes, std::size_t at)
{
    std::uint16_t v = 0;
    std::memcpy(&v, bytes.data() + at, 2);
    return v;
}

// A user mark unlike the built-in one: a diagonal band.
void MakeUserMark(WmMask& mark)
{
    // Bands three cells wide: r + c of 0 to 2 gives 0, 3 to 5 gives 1, 6 to 8 gives 0 again. Every
    // cell has to be set, because the trailer check compares the whole mask.
    for (int r = 0; r < kWmRows; ++r)
        for (int c = 0; c < kWmColumns; ++c)
            mark[r][c] = ((r + c) / 3) % 2;
}

// The logger holds a single sink. A LogCapture made inside a test takes it over from m_log and
// leaves it null when it goes, so m_log records nothing from then on.
class StillImageTest : public ::testing::Test {
protected:
    platform::testing::TempFolder m_folder{"stills"};
    stilltest::LogCapture m_log;
};

// The marked BMP, byte for byte against the file layout, the marking rule
// and the BT.601 conversion; read back by ImageMagick.
TEST_F(StillImageTest, MarkedBmpCarriesTheMarkInUseInItsPixelsAndTrailer)
{
    WmMask userMark;
    MakeUserMark(userMark);
    const std::vector<std::uint8_t> picture = stilltest::RichPicture();
    struct Case {
        std::int32_t useUserDefineMark;
        bool userMarkExpected;
    };
    // The value 2 shows that only 1 selects the user's mark; any nonzero value is not enough.
    for (const Case& c : {Case{1, true}, Case{0, false}, Case{2, false}}) {
        SCOPED_TRACE(c.useUserDefineMark);
        const WmMask& expectedMark = c.userMarkExpected ? userMark : kBuiltInWmPattern;
        const std::string path = m_folder / "snap.bmp";
        ASSERT_TRUE(SaveMarkedBmp(path, picture.data(), StillImageMark(c.useUserDefineMark, userMark)));
        const std::string bytes = platform::testing::ReadWholeFile(path);
        // 54 header bytes + 320 * 240 * 3 = 230400 pixel bytes + 6912 trailer bytes. This must
        // stop the test on a mismatch, as the reads below use fixed offsets.
        ASSERT_EQ(bytes.size(), 237366u);
        EXPECT_EQ(bytes.substr(0, 2), "BM");
        EXPECT_EQ(U32(bytes, 2), 237366u);
        EXPECT_EQ(U32(bytes, 6), 0u);
        EXPECT_EQ(U32(bytes, 10), 54u);
        EXPECT_EQ(U32(bytes, 14), 40u);
        EXPECT_EQ(U32(bytes, 18), 320u);
        EXPECT_EQ(U32(bytes, 22), 240u);
        EXPECT_EQ(U16(bytes, 26), 1u);
        EXPECT_EQ(U16(bytes, 28), 24u);
        EXPECT_EQ(U32(bytes, 30), 0u);
        EXPECT_EQ(U32(bytes, 34), 230400u);
        for (int at = 38; at < 54; ++at)
            EXPECT_EQ(bytes[static_cast<std::size_t>(at)], 0) << at;
        EXPECT_EQ(std::memcmp(bytes.data() + 230454, expectedMark, 6912), 0) << "the trailer is the mark in use";

        // Faults are counted and checked once, so a wrong rule gives one message instead of one
        // for each of 76800 pixels.
        int lsbFaults = 0, colourFaults = 0;
        for (int stored = 0; stored < 240; ++stored) {
            const int top = 239 - stored; // the picture row this stored row shows
            // BMP rows are stored bottom up, and a mask cell covers 8 x 8 pixels. Stored row 0 is
            // picture row 239 and uses mask row 29; stored row 239 uses mask row 0.
            const int cell0 = expectedMark[29 - stored / 8][0];
            // Blue and red start each row as the inverse of its first cell and then flip at every
            // pixel, whatever the later cells hold. With a first cell of 1 their low bits run 0,
            // 1, 0, 1. Only green carries the cell itself.
            int blue = !cell0, red = !cell0;
            for (int x = 0; x < 320; ++x) {
                // A row is 320 * 3 = 960 bytes, already a multiple of 4, so there is no padding to
                // skip. The bytes are in blue, green, red order.
                const auto* px = reinterpret_cast<const std::uint8_t*>(bytes.data()) + 54 + stored * 960 + x * 3;
                const int cell = expectedMark[29 - stored / 8][x / 8];
                if (x > 0) {
                    blue = !blue;
                    red = !red;
                }
                lsbFaults += (px[1] & 1) != cell;
                lsbFaults += (px[0] & 1) != blue;
                lsbFaults += (px[2] & 1) != red;
                // Two pixels share one Cb and one Cr. For x = 5 the pair starts at pixel 4, and
                // the luma is byte 2 of the pair, with chroma in bytes 1 and 3.
                const std::uint8_t* yuy2 = &picture[(static_cast<std::size_t>(top) * 320 + (x & ~1)) * 2];
                const stilltest::Rgb want = stilltest::Bt601(yuy2[(x & 1) * 2], yuy2[1], yuy2[3]);
                // Setting the low bit on both sides hides the mark, so only the upper seven bits
                // are compared.
                colourFaults += (px[0] | 1) != (want.b | 1) || (px[1] | 1) != (want.g | 1) ||
                                (px[2] | 1) != (want.r | 1);
            }
        }
        EXPECT_EQ(lsbFaults, 0);
        EXPECT_EQ(colourFaults, 0) << "LSBs aside, the pixels are the BT.601 conversion";

        EXPECT_EQ(QuietShell("identify -format '%m %w %h %z %[colorspace] %[type]' " + path), "BMP3 320 240 8 sRGB TrueColor")
            << "a Windows V3 BMP of 8-bit red, green and blue without a palette";
        // ImageMagick's own reading of the pixels, top row first.
        const std::string rgb = QuietShell("convert " + path + " -depth 8 rgb:-");
        ASSERT_EQ(rgb.size(), 230400u);
        // The raw output is red, green, blue from the top, so both the row and the colour order
        // are turned round. Its first byte, red of the top left pixel, is file byte 54 + 239 * 960
        // + 2 = 229496.
        int readFaults = 0;
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x)
                for (int k = 0; k < 3; ++k)
                    readFaults += rgb[static_cast<std::size_t>((y * 320 + x) * 3 + k)] !=
                                  bytes[static_cast<std::size_t>(54 + (239 - y) * 960 + x * 3 + 2 - k)];
        EXPECT_EQ(readFaults, 0);
    }
    EXPECT_TRUE(m_log.Records().empty());
}

TEST_F(StillImageTest, JpegIsTheEncodersBaseline422Picture)
{
    const std::vector<std::uint8_t> picture = stilltest::RichPicture();
    const std::string path = m_folder / "snap.jpg";
    ASSERT_TRUE(SaveJpeg(path, picture.data(), 320, 240));
    const std::string bytes = platform::testing::ReadWholeFile(path);
    ASSERT_GT(bytes.size(), 4u);
    EXPECT_LE(bytes.size(), 102400u);
    // A JPEG stream opens with the marker FF D8 and closes with FF D9, so a file cut short fails
    // here.
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0xD8);
    EXPECT_EQ(static_cast<unsigned char>(bytes[bytes.size() - 2]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(bytes.back()), 0xD9);
    // 2x1,1x1,1x1 means chroma at half the horizontal and full vertical resolution, which is
    // 4:2:2.
    EXPECT_EQ(QuietShell("identify -format '%m %w %h %[jpeg:sampling-factor]' " + path), "JPEG 320 240 2x1,1x1,1x1");
    EXPECT_TRUE(m_log.Records().empty());
}

TEST_F(StillImageTest, DefaultNamesLieInTheInstallFoldersImages)
{
    const SYSTEMTIME time = platform::testing::MakeSystemTime(2004, 5, 15, 13, 5, 9);
    // Channels count from 0 but are printed from 1 in two digits, and a missing slash after the
    // folder is supplied. The optional last number is also printed one higher: 2 becomes _03th.
    EXPECT_EQ(StillImageName("/opt/sentry/", time, 0), "/opt/sentry/Images/Search_2004_05_15_13_05_09-01Ch");
    EXPECT_EQ(StillImageName("/opt/sentry", time, 15), "/opt/sentry/Images/Search_2004_05_15_13_05_09-16Ch");
    EXPECT_EQ(StillImageName("/opt/sentry/", time, 0, 2),
              "/opt/sentry/Images/Search_2004_05_15_13_05_09_03th-01Ch");
}

// The save as the operator makes it: the dialog's answer, the chosen filter's
// extension rule and the matching writer.
TEST_F(StillImageTest, SaveDialogAppendsTheFiltersExtensionUnlessTheNameHasIt)
{
    uitest::CommonDialogsDouble dialogs;
    const std::string install = m_folder.path() + "/";
    const std::string suggested =
        StillImageName(install, platform::testing::MakeSystemTime(2004, 5, 15, 13, 5, 9), 0);
    const std::string images = install + "Images/";
    const std::vector<std::uint8_t> picture = stilltest::ChannelPicture(0);
    WmMask userMark;
    MakeUserMark(userMark);
    struct Case {
        const char* typed;
        int filter;
        const char* saved;
        bool jpeg;
    };
    // Filter 1 is BMP and 2 is JPG. Only the chosen filter's extension counts, in any letter case
    // and only at the end of the name: x.Bmp stays, while x.BMP under filter 2 and w.bmp.old under
    // filter 1 get one appended.
    const Case cases[] = {
        {"x.BMP", 2, "x.BMP.jpg", true}, {"x", 1, "x.bmp", false},      {"x.Bmp", 1, "x.Bmp", false},
        {"y.jpg", 2, "y.jpg", true},     {"z.JPG", 1, "z.JPG.bmp", false}, {"w.bmp.old", 1, "w.bmp.old.bmp", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        dialogs.answerSaveFile(QString::fromStdString(images + c.typed), c.filter);
        ASSERT_TRUE(SaveStillImage(nullptr, suggested, picture.data(), userMark));
        const std::string bytes = platform::testing::ReadWholeFile(images + c.saved);
        ASSERT_FALSE(bytes.empty());
        if (c.jpeg) {
            EXPECT_EQ(bytes.substr(0, 2), "\xFF\xD8");
        } else {
            EXPECT_EQ(bytes.size(), 237366u);
            EXPECT_EQ(std::memcmp(bytes.data() + 230454, userMark, 6912), 0);
        }
    }
    ASSERT_FALSE(dialogs.saveRequests.empty());
    const ui::SaveFileRequest& request = dialogs.saveRequests.front();
    EXPECT_EQ(request.initialPath.toStdString(), images + "Search_2004_05_15_13_05_09-01Ch");
    EXPECT_EQ(request.filter, QStringLiteral("BMP Files (*.bmp)|*.bmp|JPG File(*.jpg)|*.jpg||"));
    EXPECT_EQ(request.defaultExtension, QStringLiteral(".bmp"));
    EXPECT_TRUE(request.overwritePrompt);

    // Cancel saves nothing.
    const auto before = std::distance(std::filesystem::directory_iterator(images), {});
    // No new answer is set for this call, which stands for the cancel. It must not be logged as a
    // failure either.
    EXPECT_FALSE(SaveStillImage(nullptr, suggested, picture.data(), userMark));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(images), {}), before);
    EXPECT_TRUE(m_log.Records().empty());
}

// A failing write leaves no file, partial or whole, and one log record.
TEST_F(StillImageTest, AFailedWriteLeavesNoFileAndOneLogRecord)
{
    const std::vector<std::uint8_t> picture = stilltest::RichPicture();
    struct Case {
        const char* name;
        platform::WriteStep step;
        int error;
        int skip;
        bool jpeg;
    };
    // The skip number lets that many writes through first, so it depends on how SaveMarkedBmp
    // splits its output: the third write is the pixels, the fourth the trailer. Splitting or
    // joining writes there means changing these numbers.
    const Case cases[] = {
        {"create", platform::WriteStep::Create, EACCES, 0, false},
        {"pixels on a full disk", platform::WriteStep::Write, ENOSPC, 2, false},
        {"trailer", platform::WriteStep::Write, EIO, 3, false},
        {"jpeg", platform::WriteStep::Write, ENOSPC, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stilltest::LogCapture log;
        const std::string path = m_folder / (c.jpeg ? "f.jpg" : "f.bmp");
        {
            // The inner block removes the hook before the checks, and the hook, declared last,
            // goes before the faults it refers to.
            platform::ScriptedWriteFaults faults;
            platform::ScopedWriteFaultHook hook(faults);
            faults.FailNext(c.step, c.error, 1, c.skip);
            EXPECT_FALSE(c.jpeg ? SaveJpeg(path, picture.data(), 320, 240) : SaveMarkedBmp(path, picture.data()));
        }
        EXPECT_FALSE(std::filesystem::exists(path));
        const auto records = log.Records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].dwEventCode, 0x20000001u);
        EXPECT_STREQ(records[0].szModule, "CDvrPManager");
    }

    // An "Images" folder that cannot be made (a file is in its place) fails the
    // save the same way, before any dialog.
    uitest::CommonDialogsDouble dialogs;
    stilltest::LogCapture log;
    const std::string install = m_folder.path() + "/blocked/";
    ASSERT_TRUE(platform::CreateFolderTree(install).ok());
    ASSERT_TRUE(platform::ReplaceFileAtomically(install + "Images", "not a folder").ok());
    // An answer is ready, so a save that wrongly reached the dialog would show up as a recorded
    // request.
    dialogs.answerSaveFile(QString::fromStdString(install + "Images/a.bmp"), 1);
    EXPECT_FALSE(SaveStillImage(nullptr, StillImageName(install, platform::testing::MakeSystemTime(2004, 5, 15), 0),
                                picture.data(), kBuiltInWmPattern));
    EXPECT_TRUE(dialogs.saveRequests.empty());
    EXPECT_EQ(log.Records().size(), 1u);
    EXPECT_EQ(platform::testing::ReadWholeFile(install + "Images"), "not a folder");
}

} // namespace
