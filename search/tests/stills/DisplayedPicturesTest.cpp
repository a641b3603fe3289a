// Still images and prints of what the playback display shows: channels drawn
// by CDisplay in distinct colours, and a recorded hour's picture decoded as
// the panel decodes it, taken out through CopyChannelImage.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PageReading.h"
#include "StillTestSupport.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/testing/TestSupport.h"
#include "search/panel/CDisplay.h"
#include "search/stills/CImagePrintDlg.h"
#include "search/stills/StillImage.h"
#include "search/testing/RecordedHours.h"
#include "ui/VideoDevice.h"
#include "ui/Yuv420.h"
#include "search/panel/DisplayPrintSource.h"
#include "ui/testing/CommonDialogsDouble.h"

namespace {

using stilltest::FindPlaces;
using stilltest::QuietShell;

// A 320 x 240 4:2:0 picture of one colour, as the decoder gives it.
std::vector<std::uint8_t> ColourFrame(stilltest::Rgb colour)
{
    // Yuy2Of gives the bytes of one YUY2 pair in the order Y, U, Y, V. Both pixels have the same
    // colour, so pair[2] would only repeat pair[0].
    const auto pair = stilltest::Yuy2Of(colour);
    std::vector<std::uint8_t> frame(320 * 240 * 3 / 2);
    std::fill(frame.begin(), frame.begin() + 320 * 240, pair[0]);
    // The luma takes 320 * 240 = 76800 bytes. U then fills 76800 to 96000 and V 96000 to 115200,
    // each a quarter of the luma's size.
    std::fill(frame.begin() + 320 * 240, frame.begin() + 320 * 240 * 5 / 4, pair[1]);
    std::fill(frame.begin() + 320 * 240 * 5 / 4, frame.end(), pair[3]);
    return frame;
}

using DisplaySource = DisplayPrintSource;

class DisplayedPicturesTest : public ::testing::Test {
protected:
    // Brings up a one-channel-layout display step by step. A fatal failure here keeps the test
    // body from running, so the tests may use m_display without checking it.
    void SetUp() override
    {
        // The faults are set through static calls and so outlast a test; one left set would make
        // the surfaces below fail.
        ui::VideoFaults::reset();
        m_display = std::make_unique<CDisplay>(nullptr, nullptr, 1);
        m_display->SetInstallFolder(m_folder.path() + "/");
        ASSERT_EQ(m_display->InitDirectDraw(1), 1) << m_display->GetLastError();
        ASSERT_EQ(m_display->InitSurfaces(1), 1) << m_display->GetLastError();
        ASSERT_EQ(m_display->InitSourceSurfaces(1), 1) << m_display->GetLastError();
        // The fixture itself writes no settings.ini, and the load is still expected to report 1.
        ASSERT_EQ(m_display->LoadConfig(m_folder / "settings.ini"), 1);
        std::int32_t flags[16], resolution[16];
        std::fill(std::begin(flags), std::end(flags), 1);
        std::fill(std::begin(resolution), std::end(resolution), 2); // 320 x 240
        ASSERT_EQ(m_display->SetChannelFormat(flags, resolution, 0), 1);
        // Every channel starts with its flag at 0, so only those passed to Show count as having a
        // picture. The print test needs this for its empty place.
        m_display->SetPictureFlags(0);
    }
    void TearDown() override { m_display.reset(); }

    // Sets the channel's flag, then draws the frame. The ASSERT leaves only this helper, not the
    // calling test, though the test is still marked as failed.
    void Show(int channel, const std::vector<std::uint8_t>& frame)
    {
        m_display->SetPictureFlag(channel, 1);
        ASSERT_EQ(m_display->DrawChannelImage(channel, frame.data()), 1) << m_display->GetLastError();
    }

    // Declared first because m_registry takes its path from it, and members are initialised in the
    // order of their declaration.
    platform::testing::TempFolder m_folder{"displayed"};
    platform::testing::ScopedEnv m_registry{"SENTRY_REGISTRY", (m_folder / "registry.txt").c_str()};
    platform::testing::RecordingMessageSink m_messages;
    stilltest::LogCapture m_log;
    std::unique_ptr<CDisplay> m_display;
};

// A recorded picture, decoded and drawn by the display, saved as a marked BMP
// and as a JPEG: the BMP's pixels are the BT.601 conversion of the display's
// copy (low bits aside).
TEST_F(DisplayedPicturesTest, ARecordedPictureSavesAsMarkedBmpAndJpeg)
{
    searchtest::RecordedHours hours;
    hours.Pictures(3, hours.At(7, 5, 0), hours.At(7, 5, 3));
    ASSERT_TRUE(hours.Write());
    const std::vector<std::uint8_t> decoded = hours.Decoded(3, 5);
    ASSERT_EQ(decoded.size(), 320u * 240 * 3 / 2);
    Show(3, decoded);

    // The copy is packed YUY2, two bytes a pixel, unlike the planar 4:2:0 that was drawn. The
    // decoded frame is therefore packed as well, with rows of 320 * 2 = 640 bytes, before the two
    // are compared.
    std::vector<std::uint8_t> copy(kStillPictureBytes);
    ASSERT_EQ(m_display->CopyChannelImage(3, copy.data()), 1);
    std::vector<std::uint8_t> packed(kStillPictureBytes);
    ui::yuv::PackYuy2(packed.data(), 640, decoded.data(), 320, 240);
    // The luma stands at the even bytes of YUY2, hence the step of 2. Dividing the sum by the
    // 76800 pixels gives the mean difference per pixel.
    long lumaError = 0;
    for (std::size_t i = 0; i < copy.size(); i += 2)
        lumaError += std::abs(copy[i] - packed[i]);
    // The display's copy is the recorded picture as it shows it, not a
    // byte-exact packing of the decoded one.
    EXPECT_LT(lumaError / 76800.0, 8.0);
    const std::string bmp = m_folder / "recorded.bmp";
    ASSERT_TRUE(SaveMarkedBmp(bmp, copy.data(), kBuiltInWmPattern));
    const std::string bytes = platform::testing::ReadWholeFile(bmp);
    // 54 bytes of headers, 320 * 240 * 3 = 230400 of pixels and 6912 of pattern make 237366.
    ASSERT_EQ(bytes.size(), 237366u);
    int faults = 0;
    for (int stored = 0; stored < 240; ++stored)
        for (int x = 0; x < 320; ++x) {
            // A BMP stores its rows from the bottom up, so stored row 0 is picture row 239. A row
            // of 960 bytes is a multiple of 4 and needs no padding.
            const auto* px = reinterpret_cast<const std::uint8_t*>(bytes.data()) + 54 + stored * 960 + x * 3;
            // Two pixels share one U and one V. For x = 5 the pair starts at pixel 4, and the
            // pixel's own luma is byte 2 of that pair.
            const std::uint8_t* yuy2 = &copy[(static_cast<std::size_t>(239 - stored) * 320 + (x & ~1)) * 2];
            const stilltest::Rgb want = stilltest::Bt601(yuy2[(x & 1) * 2], yuy2[1], yuy2[3]);
            // The bytes of a pixel run blue, green, red. Setting the low bit on both sides leaves
            // it out of the comparison, since the mark changes it.
            faults += (px[0] | 1) != (want.b | 1) || (px[1] | 1) != (want.g | 1) || (px[2] | 1) != (want.r | 1);
            // The low bit of green carries the mark, one pattern cell for each 8 x 8 pixels.
            // Stored row 0 reads pattern row 29 and stored row 239 reads row 0, so the pattern
            // stands upright in the picture.
            faults += (px[1] & 1) != kBuiltInWmPattern[29 - stored / 8][x / 8];
        }
    EXPECT_EQ(faults, 0);
    // The pattern also follows the pixels as a whole, at 54 + 230400 = 230454.
    EXPECT_EQ(std::memcmp(bytes.data() + 230454, kBuiltInWmPattern, 6912), 0);

    const std::string jpeg = m_folder / "recorded.jpg";
    ASSERT_TRUE(SaveJpeg(jpeg, copy.data(), 320, 240));
    // The factors 2x1,1x1,1x1 mean chroma halved across but not down, the same as in YUY2.
    EXPECT_EQ(QuietShell("identify -format '%m %w %h %[jpeg:sampling-factor]' " + jpeg), "JPEG 320 240 2x1,1x1,1x1");
    // Close to the picture: the JPEG decoded by ImageMagick against the BMP.
    const std::string error = QuietShell("sh -c 'compare -metric PSNR " + jpeg + " " + bmp + " null: 2>&1'");
    // compare writes its figure to stderr, hence the redirection. Text that is no number reads as
    // 0 and fails the check, with the text shown.
    EXPECT_GT(std::atof(error.c_str()), 30.0) << error;
}

// Type 4 of the display's channels: the lists' defaults print channels 1 to
// 8, odd ones left; a channel the display shows nothing for stays empty.
TEST_F(DisplayedPicturesTest, TheDisplaysChannelsPrintInTheirPlaces)
{
    const std::string pdfs = m_folder / "pdf";
    std::filesystem::create_directories(pdfs);
    ASSERT_TRUE(platform::Registry().WriteString(platform::RegistryHive::CurrentUser, platform::kSetupKey,
                                                 "PrintFolder", pdfs));
    // Channel index 5 is never drawn, so its flag stays 0 and the sixth place has nothing to show.
    for (int channel = 0; channel < 8; ++channel)
        if (channel != 5)
            Show(channel, ColourFrame(stilltest::ChannelColor(channel)));
    uitest::CommonDialogsDouble dialogs;
    DisplaySource source(*m_display);
    CImagePrintDlg dialog(nullptr, &source);
    // Channel 5 gets a time too, so its missing caption can only come from its missing picture.
    for (int channel = 0; channel < 16; ++channel)
        dialog.SetChannelTime(channel, platform::testing::MakeSystemTime(2004, 5, 15, 13, 5, 9));
    dialog.OnInitDialog();
    dialog.SetPrintType(4);
    dialog.setChecked(CImagePrintDlg::kIdCaption, true);
    dialog.command(ui::kIdOk);
    EXPECT_EQ(dialog.result(), ui::kIdOk);
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(pdfs))
        files.push_back(entry.path().string());
    ASSERT_EQ(files.size(), 1u);
    const std::string root = m_folder / "page";
    // With -singlefile the picture is named page.ppm, without a page number.
    QuietShell("pdftoppm -r 72 -singlefile " + files[0] + " " + root);
    const auto places = FindPlaces(QImage(QString::fromStdString(root + ".ppm")).convertToFormat(QImage::Format_RGB32));
    for (int channel = 0; channel < 8; ++channel) {
        SCOPED_TRACE(channel);
        if (channel == 5) {
            EXPECT_EQ(places.count(channel), 0u);
            continue;
        }
        ASSERT_EQ(places.count(channel), 1u);
        const QRect box = places.at(channel)[0].box;
        const int row = channel / 2;
        // The even channel of the row stands at its left: channel 7 is in row 3 and is measured
        // against channel 6. The absent channel 5 is odd, so it is never looked up as the start of
        // a row.
        const QRect rowStart = places.at(row * 2)[0].box;
        EXPECT_NEAR(box.top(), rowStart.top(), 1);
        if (channel % 2 == 1) {
            EXPECT_GT(box.left(), rowStart.right());
        }
        if (row > 0) {
            EXPECT_GT(box.top(), places.at((row - 1) * 2)[0].box.bottom());
        }
    }
    // Captions count channels from 1: index 0 prints as Ch:01, and the empty index 5 would be
    // Ch:06.
    const std::string text = QuietShell("pdftotext " + files[0] + " -");
    EXPECT_NE(text.find("Ch:01 2004-05-15 13:05:09.01"), std::string::npos) << text;
    EXPECT_EQ(text.find("Ch:06"), std::string::npos) << "the empty place has no caption";
    EXPECT_TRUE(m_messages.Boxes().empty());
}

} // namespace
