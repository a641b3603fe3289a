// The playback display alone, as pixels of its back buffer: cells and pages,
// the single view's zoom kinds, zoom steps, swaps, hit tests, text colours,
// the no-video picture, the still copy, the RGB mode's conversions and the
// failure texts through the GUI layer's fault hooks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#include <QImage>
#include <QWidget>

#include "SplitCells.h"
#include "SplitLayout.h"
#include "platform/Profile.h"
#include "platform/testing/TestSupport.h"
#include "search/panel/CDisplay.h"
#include "search/panel/PlaybackConvert.h"
#include "ui/VideoDevice.h"
#include "ui/VideoWidget.h"
#include "ui/controls/CCoordinateManager.h"
#include "ui/testing/GuiTestSupport.h"

namespace {

// RGB565 pixels of the colours the tests look for.
constexpr std::uint16_t kBlack565 = 0x0000;
constexpr std::uint16_t kWhite565 = 0xFFFF;
constexpr std::uint16_t kRed565 = 0xF800;
constexpr std::uint16_t kBlue565 = 0x001F;
constexpr std::uint16_t kCyan565 = 0x07FF;
constexpr std::uint16_t kYellow565 = 0xFFE0;
constexpr std::uint16_t kGreen565 = 0x07E0;

// The RGB565 grey of luma y with neutral chroma: 1.164 (y - 16), rounded
// down, cut to 5, 6 and 5 bits.
std::uint16_t Grey565(int y)
{
    const int v = std::clamp(static_cast<int>(std::floor(1.164 * (y - 16))), 0, 255);
    return static_cast<std::uint16_t>(((v >> 3) << 11) | ((v >> 2) << 5) | (v >> 3));
}

// A 4:2:0 frame whose luma is `luma(x)` in every row.
template <class F>
std::vector<std::uint8_t> Frame(int width, int height, F luma, std::uint8_t cb = 128, std::uint8_t cr = 128)
{
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(width) * height * 3 / 2);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            frame[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>(luma(x));
    std::fill(frame.begin() + width * height, frame.begin() + width * height * 5 / 4, cb);
    std::fill(frame.begin() + width * height * 5 / 4, frame.end(), cr);
    return frame;
}

std::vector<std::uint8_t> Flat(int width, int height, int y, std::uint8_t cb = 128, std::uint8_t cr = 128)
{
    return Frame(width, height, [y](int) { return y; }, cb, cr);
}

std::uint16_t PixelOf(ui::Surface& surface, int x, int y)
{
    ui::SurfaceLock lock;
    if (surface.lock(lock) != ui::SurfaceStatus::Ok)
        return 0xDEAD;
    std::uint16_t value;
    std::memcpy(&value, lock.bits() + y * lock.pitch() + 2 * x, 2);
    return value;
}

// How many pixels of `rect` have the value.
int CountOf(ui::Surface& surface, const ui::Rect& rect, std::uint16_t value)
{
    int count = 0;
    for (int y = rect.top; y < rect.bottom; ++y)
        for (int x = rect.left; x < rect.right; ++x)
            count += PixelOf(surface, x, y) == value;
    return count;
}

// Luma of channel c in the tests: distinct greys.
int LumaOf(int channel) { return 40 + 10 * channel; }

class DisplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui::VideoFaults::reset();
        // The no-video picture: red, with the column and row that a quad cell
        // must not show in blue.
        QImage logo(CDisplay::kStillWidth, CDisplay::kStillHeight, QImage::Format_RGB32);
        logo.fill(QColor(255, 0, 0));
        for (int y = 0; y < logo.height(); ++y)
            for (int x = 318; x < 320; ++x)
                logo.setPixel(x, y, qRgb(0, 0, 255));
        for (int y = 238; y < 240; ++y)
            for (int x = 0; x < logo.width(); ++x)
                logo.setPixel(x, y, qRgb(0, 0, 255));
        std::filesystem::create_directories(m_install.path() + "/Logo");
        ASSERT_TRUE(logo.save(QString::fromStdString(m_install.path() + "/Logo/logo0.bmp"), "BMP"));
        m_settings = m_install.path() + "/settings.ini";
    }
    void TearDown() override
    {
        m_display.reset();
        ui::VideoFaults::reset();
    }

    void Start(bool rgb = false, QWidget* window = nullptr, CCoordinateManager* layout = nullptr)
    {
        m_display = std::make_unique<CDisplay>(window, layout, 1);
        m_display->SetInstallFolder(m_install.path() + "/");
        m_display->SetRgbMode(rgb);
        ASSERT_EQ(m_display->InitDirectDraw(1), 1) << m_display->GetLastError();
        EXPECT_EQ(m_display->InitOverlay(), 0);
        ASSERT_EQ(m_display->InitSurfaces(1), 1) << m_display->GetLastError();
        ASSERT_EQ(m_display->InitSourceSurfaces(1), 1) << m_display->GetLastError();
        ASSERT_EQ(m_display->LoadConfig(m_settings), 1);
        m_display->SetPictureFlags(0);
    }
    // Draws the channel's grey picture (320 x 240) and marks it as shown.
    void DrawGrey(int channel, int luma)
    {
        const auto frame = Flat(320, 240, luma);
        m_display->SetPictureFlag(channel, 1);
        ASSERT_EQ(m_display->DrawChannelImage(channel, frame.data()), 1) << m_display->GetLastError();
    }
    ui::Surface& Back() { return *m_display->BackBuffer(); }
    std::uint16_t At(int x, int y) { return PixelOf(Back(), x, y); }

    platform::testing::TempFolder m_install{"sifter-display"};
    std::string m_settings;
    std::unique_ptr<CDisplay> m_display;
};

TEST_F(DisplayTest, QuadCellsGapsAndHitTests)
{
    Start();
    ASSERT_EQ(m_display->GetSplitMode(), SPLIT_4);
    const ui::Rect cells[4] = {ui::Rect::fromSize(1, 1, 318, 238), ui::Rect::fromSize(321, 1, 318, 238),
                               ui::Rect::fromSize(1, 241, 318, 238), ui::Rect::fromSize(321, 241, 318, 238)};
    for (int c = 0; c < 4; ++c)
        DrawGrey(c, LumaOf(c));
    m_display->RedrawScreen(0);
    for (int c = 0; c < 4; ++c) {
        SCOPED_TRACE(c);
        const ui::Rect& r = cells[c];
        EXPECT_EQ(m_display->CellRect(c), r);
        EXPECT_EQ(At(r.left, r.top), Grey565(LumaOf(c)));
        EXPECT_EQ(At(r.right - 1, r.bottom - 1), Grey565(LumaOf(c)));
        EXPECT_EQ(CountOf(Back(), r, Grey565(LumaOf(c))), 318 * 238);
        int channel = -1;
        EXPECT_EQ(m_display->HitTest(r.left, r.top, &channel), 1);
        EXPECT_EQ(channel, c);
        EXPECT_EQ(m_display->HitTest(r.right - 1, r.bottom - 1, &channel), 1);
        EXPECT_EQ(channel, c);
    }
    // Channel 0 is selected: its frame (white) lies around its cell; the
    // other frames are black.
    EXPECT_EQ(At(0, 0), kWhite565);
    EXPECT_EQ(At(319, 100), kWhite565);
    EXPECT_EQ(At(320, 100), kBlack565);
    EXPECT_EQ(At(639, 479), kBlack565);

    int channel = -1;
    for (auto [x, y] : {std::pair{319, 100}, {320, 100}, {100, 239}, {100, 240}, {0, 0}, {639, 479}}) {
        SCOPED_TRACE(testing::Message() << x << "," << y);
        EXPECT_EQ(m_display->HitTest(x, y, &channel), 0);
        EXPECT_EQ(m_display->GetLastError(), "Not matched any channels");
    }
    EXPECT_EQ(m_display->HitTest(10, 10, nullptr), 0);
    EXPECT_EQ(m_display->GetLastError(), "Wrong channel pointer.");

    // Selecting channel 3 moves the white frame.
    m_display->SelectChannel(3);
    EXPECT_EQ(At(319, 100), kBlack565);
    EXPECT_EQ(At(639, 479), kWhite565);
    EXPECT_EQ(At(320, 240), kWhite565);
}

TEST_F(DisplayTest, ThirdPageOfTheSixCellLayout)
{
    Start();
    m_display->SetSplitMode(SPLIT_6);
    m_display->NextPage();
    m_display->NextPage();
    ASSERT_EQ(m_display->GetPage(), 2);
    for (int c = 0; c < 16; ++c)
        DrawGrey(c, LumaOf(c));
    m_display->RedrawScreen(0);
    // (column, row, span) of the six cells on a grid of 213 x 160 units.
    const ui::Rect cells[6] = {ui::Rect::fromSize(1, 1, 424, 318),     ui::Rect::fromSize(427, 1, 211, 158),
                               ui::Rect::fromSize(427, 161, 211, 158), ui::Rect::fromSize(427, 321, 211, 158),
                               ui::Rect::fromSize(214, 321, 211, 158), ui::Rect::fromSize(1, 321, 211, 158)};
    for (int position = 0; position < 4; ++position) {
        SCOPED_TRACE(position);
        EXPECT_EQ(CountOf(Back(), cells[position], Grey565(LumaOf(12 + position))),
                  cells[position].width() * cells[position].height());
        int channel = -1;
        EXPECT_EQ(m_display->HitTest(cells[position].left + 5, cells[position].top + 5, &channel), 1);
        EXPECT_EQ(channel, 12 + position);
    }
    for (int position = 4; position < 6; ++position) {
        SCOPED_TRACE(position);
        // The no-video picture's red part, stretched over the cell.
        EXPECT_EQ(CountOf(Back(), cells[position], kRed565), cells[position].width() * cells[position].height());
        int channel = -1;
        EXPECT_EQ(m_display->HitTest(cells[position].left + 5, cells[position].top + 5, &channel), 0);
    }
    // The pages wrap; the 16-cell layout has one page.
    m_display->NextPage();
    EXPECT_EQ(m_display->GetPage(), 0);
    m_display->SetSplitMode(SPLIT_16);
    m_display->NextPage();
    EXPECT_EQ(m_display->GetPage(), 0);
}

TEST_F(DisplayTest, NoVideoPictureShowsItsTopLeftPartInACell)
{
    Start();
    m_display->RedrawScreen(1);
    // No channel has a picture: every quad cell holds the 318 x 238 red part,
    // without the blue column and row of the picture's edge.
    for (int c = 0; c < 4; ++c) {
        const ui::Rect r = m_display->CellRect(c);
        EXPECT_EQ(CountOf(Back(), r, kRed565), 318 * 238) << c;
    }
    // A channel with a picture loses it: DrawNoVideo only draws without one.
    DrawGrey(1, 100);
    m_display->DrawNoVideo(1);
    EXPECT_EQ(At(400, 100), Grey565(100));
    m_display->SetPictureFlag(1, 0);
    m_display->DrawNoVideo(1);
    EXPECT_EQ(At(400, 100), kRed565);
}

TEST_F(DisplayTest, SingleViewZoomKinds)
{
    Start();
    m_display->SelectChannel(2);
    m_display->SetSplitMode(SPLIT_1);
    DrawGrey(2, 150);
    const std::uint16_t grey = Grey565(150);
    // Kind 0: one half, 320 x 240 at (160, 120), on black.
    EXPECT_EQ(CountOf(Back(), ui::Rect::fromSize(160, 120, 320, 240), grey), 320 * 240);
    EXPECT_EQ(CountOf(Back(), ui::Rect{0, 0, 640, 480}, grey), 320 * 240);
    EXPECT_EQ(At(159, 120), kBlack565);
    EXPECT_EQ(At(480, 359), kBlack565);
    // Another channel draws nothing in the single view.
    DrawGrey(5, 60);
    EXPECT_EQ(CountOf(Back(), ui::Rect{0, 0, 640, 480}, Grey565(60)), 0);
    // Kind 1: two thirds, 426 x 320 at (107, 80).
    m_display->SetZoomKind(1);
    m_display->RefreshImagesCleared();
    EXPECT_EQ(CountOf(Back(), ui::Rect::fromSize(107, 80, 426, 320), grey), 426 * 320);
    EXPECT_EQ(CountOf(Back(), ui::Rect{0, 0, 640, 480}, grey), 426 * 320);
    // Kind 3: the whole area.
    m_display->SetZoomKind(3);
    m_display->RefreshImages();
    EXPECT_EQ(CountOf(Back(), ui::Rect{0, 0, 640, 480}, grey), 640 * 480);
    // Any point of the area is the selected channel.
    int channel = -1;
    EXPECT_EQ(m_display->HitTest(0, 0, &channel), 1);
    EXPECT_EQ(channel, 2);
    // Back to the layout before the single view.
    m_display->RestoreSplitMode();
    EXPECT_EQ(m_display->GetSplitMode(), SPLIT_4);
}

TEST_F(DisplayTest, ThirtyZoomStepsLeaveEightyBySixty)
{
    Start();
    // Luma rising along the row, so that the shown part can be told.
    auto luma = [](int x) { return 16 + x * 200 / 320; };
    const auto frame = Frame(320, 240, luma);
    m_display->SetPictureFlag(0, 1);
    ASSERT_EQ(m_display->DrawChannelImage(0, frame.data()), 1);
    // The cell's row 100 shows the picture's x = (2 i + 1) w / (2 * 318) + left
    // for the shown part's left and width w (the GUI layer's stretch).
    auto checkRow = [&](const ui::Rect& part) {
        for (int i = 0; i < 318; ++i) {
            const int x = part.left + (2 * i + 1) * part.width() / (2 * 318);
            ASSERT_EQ(At(1 + i, 100), Grey565(luma(x))) << "cell x " << i;
        }
    };
    checkRow(ui::Rect{0, 0, 318, 238});

    for (int step = 1; step <= 30; ++step)
        ASSERT_EQ(m_display->Zoom(160, 120, 1), 1) << step;
    const ZOOM_INFO zoom = m_display->GetZoom(0);
    EXPECT_EQ(zoom.nLevel, 30);
    EXPECT_EQ(zoom.rcZoom.width(), 80);
    EXPECT_EQ(zoom.rcZoom.height(), 60);
    EXPECT_GE(zoom.rcZoom.left, 0);
    EXPECT_LE(zoom.rcZoom.right, 320);
    EXPECT_GE(zoom.rcZoom.top, 0);
    EXPECT_LE(zoom.rcZoom.bottom, 240);
    EXPECT_EQ(m_display->Zoom(160, 120, 1), 0);
    EXPECT_EQ(m_display->GetZoom(0).nLevel, 30);
    m_display->RefreshImages();
    checkRow(zoom.rcZoom);

    // Panning stays inside the picture.
    EXPECT_EQ(m_display->PanZoom(160, 120, -1000, 1000), 1);
    EXPECT_EQ(m_display->GetZoom(0).rcZoom, ui::Rect::fromSize(0, 180, 80, 60));
    // Zooming out steps back to the whole picture; one more is refused.
    for (int step = 1; step <= 30; ++step)
        ASSERT_EQ(m_display->Zoom(160, 120, 0), 1) << step;
    EXPECT_EQ(m_display->GetZoom(0).nLevel, 0);
    EXPECT_EQ(m_display->Zoom(160, 120, 0), 0);
    // BeginZoom clears the channel under the point; a gap has none.
    ASSERT_EQ(m_display->Zoom(160, 120, 1), 1);
    EXPECT_EQ(m_display->BeginZoom(160, 120), 0);
    EXPECT_EQ(m_display->GetZoom(0).nLevel, 0);
    EXPECT_EQ(m_display->BeginZoom(320, 120), -1);
}

TEST_F(DisplayTest, SwappedChannelsTakeTheirPicturesTextsAndHitsAlong)
{
    Start();
    m_display->RedrawScreen(1);
    DrawGrey(0, 120);
    const ui::Rect cell0 = m_display->CellRect(0), cell3 = m_display->CellRect(3);
    EXPECT_EQ(At(cell0.left + 200, cell0.top + 100), Grey565(120));
    EXPECT_EQ(At(cell3.left + 200, cell3.top + 100), kRed565);

    m_display->SwapChannels(0, 3);
    EXPECT_EQ(m_display->CellOfChannel(0), 3);
    EXPECT_EQ(m_display->ChannelOfCell(0), 3);
    // Channel 3 has no picture: its new cell shows the no-video picture.
    EXPECT_EQ(At(cell0.left + 200, cell0.top + 100), kRed565);
    DrawGrey(0, 120);
    EXPECT_EQ(At(cell3.left + 200, cell3.top + 100), Grey565(120));
    int channel = -1;
    EXPECT_EQ(m_display->HitTest(cell3.left + 5, cell3.top + 5, &channel), 1);
    EXPECT_EQ(channel, 0);
    EXPECT_EQ(m_display->HitTest(cell0.left + 5, cell0.top + 5, &channel), 1);
    EXPECT_EQ(channel, 3);
    // Channel 0's number is written in its new cell only.
    m_display->DrawChannelNumber(0, "CH:  1", 0);
    EXPECT_GT(CountOf(Back(), ui::Rect::fromSize(cell3.left, cell3.top, 90, 24), kCyan565), 0);
    EXPECT_EQ(CountOf(Back(), ui::Rect::fromSize(cell0.left, cell0.top, 90, 24), kCyan565), 0);
    // A full redraw keeps the no-video picture with channel 3.
    m_display->SetPictureFlag(0, 1);
    m_display->RefreshImages();
    EXPECT_EQ(At(cell0.left + 200, cell0.top + 100), kRed565);
    EXPECT_EQ(At(cell3.left + 200, cell3.top + 100), Grey565(120));
}

TEST_F(DisplayTest, TextColours)
{
    Start();
    const ui::Rect c = m_display->CellRect(0);
    auto region = [&](int dx, int dy, int w, int h) { return ui::Rect::fromSize(c.left + dx, c.top + dy, w, h); };
    DrawGrey(0, 16);
    // "Color Normal" 0xFFFF00 (COLORREF: blue and green) is cyan; "AUD" yellow.
    m_display->DrawChannelNumber(0, "CH:  1", 1);
    EXPECT_GT(CountOf(Back(), region(3, 3, 88, 20), kCyan565), 0);
    EXPECT_GT(CountOf(Back(), region(93, 3, 40, 20), kYellow565), 0);
    EXPECT_EQ(CountOf(Back(), region(93, 3, 40, 20), kCyan565), 0);
    // The caption below it in the same colour; the time at the bottom in green.
    m_display->DrawCaptionText(0, "Gate");
    EXPECT_GT(CountOf(Back(), region(3, 20, 60, 18), kCyan565), 0);
    m_display->DrawTimeText(0, "10:11:12.013");
    EXPECT_GT(CountOf(Back(), region(3, c.height() - 20, 120, 20), kGreen565), 0);

    // "WM": green for an intact verdict, red for an altered one, only with a picture.
    const ui::Rect wm = region(c.width() - 30, 3, 30, 20);
    m_display->DrawWatermarkLabel(0, 1);
    EXPECT_GT(CountOf(Back(), wm, kGreen565), 0);
    EXPECT_EQ(CountOf(Back(), wm, kRed565), 0);
    DrawGrey(0, 16);
    m_display->DrawWatermarkLabel(0, 0);
    EXPECT_GT(CountOf(Back(), wm, kRed565), 0);
    EXPECT_EQ(CountOf(Back(), wm, kGreen565), 0);
    DrawGrey(0, 16);
    m_display->SetPictureFlag(0, 0);
    m_display->DrawWatermarkLabel(0, 1);
    EXPECT_EQ(CountOf(Back(), wm, kGreen565), 0);
    // A channel off the page writes nothing.
    DrawGrey(0, 16);
    m_display->DrawChannelNumber(5, "CH:  6", 1);
    EXPECT_EQ(CountOf(Back(), ui::Rect{0, 0, 640, 480}, kYellow565), 0);
}

TEST_F(DisplayTest, SettingsOfTheDisplaySection)
{
    // Without the file: the defaults.
    Start();
    EXPECT_EQ(m_display->m_crSelectLine, 0xFFFFFFu);
    EXPECT_EQ(m_display->m_crNormal, 0xFFFF00u);
    EXPECT_EQ(m_display->m_crNormalOut, 0x646464u);
    EXPECT_EQ(m_display->GetCaptionFlags(), 5);
    EXPECT_STREQ(m_display->m_szCaptionFont, "Tahoma");
    EXPECT_EQ(m_display->m_nCaptionFontSize, 15);
    EXPECT_EQ(m_display->GetSplitMode(), SPLIT_4);

    const std::uint32_t normal = 0x0000FF; // red
    std::uint8_t caption[16] = {1};
    const std::int32_t mode = SPLIT_16, badMode = 9;
    ASSERT_TRUE(platform::WriteProfileStruct(m_settings, "Display", "Color Normal", normal));
    ASSERT_TRUE(platform::WriteProfileStruct(m_settings, "Display", "Search Caption", caption));
    ASSERT_TRUE(platform::WriteProfileStruct(m_settings, "Display", "Channel Mode", mode));
    ASSERT_EQ(m_display->LoadConfig(m_settings), 1);
    EXPECT_EQ(m_display->m_crNormal, 0x0000FFu);
    EXPECT_EQ(m_display->GetCaptionFlags(), 1);
    EXPECT_EQ(m_display->GetSplitMode(), SPLIT_16);
    EXPECT_EQ(m_display->CellRect(5), ui::Rect::fromSize(161, 121, 158, 118));
    DrawGrey(0, 16);
    m_display->DrawChannelNumber(0, "CH:  1", 0);
    EXPECT_GT(CountOf(Back(), ui::Rect::fromSize(1, 1, 80, 20), kRed565), 0);
    // A layout the program does not have takes the default.
    ASSERT_TRUE(platform::WriteProfileStruct(m_settings, "Display", "Channel Mode", badMode));
    ASSERT_EQ(m_display->LoadConfig(m_settings), 1);
    EXPECT_EQ(m_display->GetSplitMode(), SPLIT_4);
}

TEST_F(DisplayTest, StillCopyOfAChannel)
{
    for (bool rgb : {false, true}) {
        SCOPED_TRACE(rgb ? "RGB" : "YUY2");
        Start(rgb);
        std::int32_t flags[16], resolution[16];
        std::fill(std::begin(flags), std::end(flags), 1);
        std::fill(std::begin(resolution), std::end(resolution), 2);
        resolution[5] = 4; // 640 x 480
        ASSERT_EQ(m_display->SetChannelFormat(flags, resolution, 0), 1);
        EXPECT_EQ(m_display->PictureWidth(5), 640);
        EXPECT_EQ(m_display->PictureHeight(5), 480);
        const auto frame = Flat(640, 480, 100, 90, 160);
        ASSERT_EQ(m_display->DrawChannelImage(5, frame.data()), 1);
        // 153,600 bytes and not one more.
        std::vector<std::uint8_t> out(CDisplay::kStillBytes + 64, 0xA5);
        ASSERT_EQ(CDisplay::kStillBytes, 153600);
        ASSERT_EQ(m_display->CopyChannelImage(5, out.data()), 1);
        for (std::size_t i = CDisplay::kStillBytes; i < out.size(); ++i)
            ASSERT_EQ(out[i], 0xA5) << i;
        int worst = 0;
        for (int i = 0; i < CDisplay::kStillBytes; i += 4) {
            const int expected[4] = {100, 90, 100, 160};
            for (int k = 0; k < 4; ++k)
                worst = std::max(worst, std::abs(out[i + k] - expected[k]));
        }
        // YUY2 is copied as it is; RGB mode goes through RGB565 and back.
        if (rgb)
            EXPECT_LE(worst, 8);
        else
            EXPECT_EQ(worst, 0);
        EXPECT_EQ(m_display->CopyChannelImage(5, nullptr), 0);
    }
}

TEST_F(DisplayTest, EveryPictureSizeFillsItsCell)
{
    // Resolution codes 3 to 7 and an unknown code; each frame exactly as
    // large as its picture, so that a read past it shows under the sanitizer.
    struct Case {
        int code, width, height;
    };
    const Case cases[] = {{3, 384, 288}, {4, 640, 480}, {5, 720, 480}, {6, 720, 576}, {7, 768, 576}, {9, 320, 240}};
    for (bool rgb : {false, true}) {
        Start(rgb);
        std::int32_t flags[16], resolution[16] = {};
        std::fill(std::begin(flags), std::end(flags), 1);
        for (int i = 0; i < 6; ++i)
            resolution[i] = cases[i].code;
        ASSERT_EQ(m_display->SetChannelFormat(flags, resolution, 0), 1);
        m_display->SetSplitMode(SPLIT_16);
        for (int i = 0; i < 6; ++i) {
            SCOPED_TRACE(testing::Message() << (rgb ? "RGB " : "YUY2 ") << cases[i].code);
            EXPECT_EQ(m_display->PictureWidth(i), cases[i].width);
            EXPECT_EQ(m_display->PictureHeight(i), cases[i].height);
            const auto frame = Flat(cases[i].width, cases[i].height, 235);
            m_display->SetPictureFlag(i, 1);
            ASSERT_EQ(m_display->DrawChannelImage(i, frame.data()), 1);
            const ui::Rect cell = m_display->CellRect(i);
            EXPECT_EQ(CountOf(Back(), cell, kWhite565), cell.width() * cell.height());
        }
    }
}

TEST_F(DisplayTest, RgbModeConversionFollowsItsFormula)
{
    // Grey 81: 9535 * 65 >> 13 = 75 for each component; the low three bits
    // of each pixel go on to the next: 75, 78, 81, 76, 79, 82, 77, 80, 75.
    const std::uint16_t greyRow[] = {0x4A49, 0x4A69, 0x528A, 0x4A69, 0x4A69, 0x528A, 0x4A69, 0x528A, 0x4A49};
    std::vector<std::uint8_t> frame = Flat(18, 2, 81);
    std::vector<std::uint16_t> out(18 * 2);
    playback::Yuv420ToRgb565(out.data(), 18, frame.data(), 18, 2);
    for (int row = 0; row < 2; ++row)
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(out[row * 18 + i], greyRow[i]) << row << "," << i;

    // The first pixel of a row (nothing carried): R 212, G 54, B 21 for
    // Y 100, Cb 90, Cr 200 (1.164 * 84 + 1.596 * 72 = 212.7 and so on);
    // white 254 everywhere; black 0.
    struct Case {
        int y, cb, cr;
        std::uint16_t pixel;
    };
    const Case cases[] = {{100, 90, 200, 0xD1A2}, {235, 128, 128, 0xFFFF}, {16, 128, 128, 0x0000}};
    for (const Case& c : cases) {
        frame = Flat(2, 2, c.y, static_cast<std::uint8_t>(c.cb), static_cast<std::uint8_t>(c.cr));
        playback::Yuv420ToRgb565(out.data(), 2, frame.data(), 2, 2);
        EXPECT_EQ(out[0], c.pixel) << c.y << "," << c.cb << "," << c.cr;
        EXPECT_EQ(out[2], c.pixel);
    }

    // RGB565 to 4:2:0: red (248, 0, 0) gives Y 79, Cb 91, Cr 236; white
    // (248, 252, 248) Y 231, Cb 126, Cr 126.
    for (auto [pixel, y, cb, cr] : {std::tuple{kRed565, 79, 91, 236}, {kWhite565, 231, 126, 126}}) {
        const std::uint16_t block[4] = {pixel, pixel, pixel, pixel};
        std::uint8_t yuv[6] = {};
        playback::Rgb565ToYuv420(yuv, block, 2, 2, 2);
        EXPECT_EQ(yuv[0], y);
        EXPECT_EQ(yuv[3], y);
        EXPECT_EQ(yuv[4], cb);
        EXPECT_EQ(yuv[5], cr);
    }

    // The display in RGB mode keeps the converted pixels in the source surface.
    Start(true);
    DrawGrey(0, 81);
    ui::Surface& source = *m_display->SourceSurface(0);
    ASSERT_EQ(source.format(), ui::PixelFormat::Rgb565);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(PixelOf(source, i, 7), greyRow[i]) << i;
    EXPECT_EQ(At(1 + 2, 1 + 7), greyRow[2]);
}

TEST_F(DisplayTest, FailuresLeaveTheirTexts)
{
    struct Case {
        const char* name;
        bool device;
        ui::PixelFormat format;
        int width, height;
        bool primary;
        const char* text;
    };
    const Case cases[] = {
        {"device", true, ui::PixelFormat::Rgb565, 0, 0, false, "Failed to create DirectDraw Object"},
        {"primary", false, ui::PixelFormat::Rgb565, 0, 0, true, "Failed to create primary surface."},
        {"back buffer", false, ui::PixelFormat::Rgb565, 640, 480, false,
         "Failed to Create BackBuffer surface.\nMaybe your graphic device doesn't support RGB565 Mode."},
        {"no video", false, ui::PixelFormat::Rgb565, 320, 240, false,
         "Failed to Create Non Selected channel surface.\nMaybe your graphic device doesn't support RGB565 Mode."},
        {"still", false, ui::PixelFormat::Yuy2, 320, 240, false, "Failed to Create Capture Screen for 1 Image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui::VideoFaults::reset();
        ui::VideoFaults::failDeviceCreation(c.device);
        ui::VideoFaults::failSurfaceCreation([c](const ui::VideoFaults::Request& r) {
            return c.primary ? r.primary : (!r.primary && r.format == c.format && r.width == c.width &&
                                            r.height == c.height);
        });
        CDisplay display(nullptr, nullptr, 1);
        const int made = display.InitDirectDraw(1) && display.InitSurfaces(1);
        EXPECT_EQ(made, 0);
        EXPECT_EQ(display.GetLastError(), c.text);
    }
    ui::VideoFaults::reset();
    CDisplay display(nullptr, nullptr, 1);
    EXPECT_EQ(display.GetLastError(), "No Error");
    EXPECT_EQ(display.InitSurfaces(1), 0);
    EXPECT_EQ(display.GetLastError(), "DirectDraw Object was not created.");
    const auto frame = Flat(320, 240, 100);
    EXPECT_EQ(display.DrawChannelImage(0, frame.data()), 0);
    EXPECT_EQ(display.GetLastError(), "Invalid pointer of back buffer.");
    ASSERT_EQ(display.InitDirectDraw(1), 1);
    ui::VideoFaults::failSurfaceCreation([](const ui::VideoFaults::Request& r) {
        return !r.primary && r.format == ui::PixelFormat::Yuy2 && r.width == 320;
    });
    EXPECT_EQ(display.InitSourceSurfaces(1), 0);
    EXPECT_EQ(display.GetLastError(),
              "Failed to create SrcScreen surface.\nMaybe your graphic device doesn't support YUY2 Mode.");
}

TEST_F(DisplayTest, PresentsOnTheVideoWidgetOverTheVideoRectangle)
{
    QWidget window;
    window.resize(800, 600);
    CCoordinateManager layout;
    const ui::Rect screen{0, 0, 800, 600}, video{80, 60, 720, 540};
    ASSERT_EQ(layout.SetBaseRect(&screen, &video), 1);
    for (int l = 0; l < kSplitLayoutCount; ++l)
        for (int slot = 0; slot < 16; ++slot) {
            const SplitCell c = SplitCellOf(l, slot, 640, 480);
            layout.m_nCellX[l][slot] = c.x;
            layout.m_nCellY[l][slot] = c.y;
            layout.m_nCellW[l][slot] = c.w;
            layout.m_nCellH[l][slot] = c.h;
        }
    window.show();
    Start(false, &window, &layout);
    uitest::pumpEvents();
    ui::VideoWidget* widget = m_display->VideoWidget();
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->geometry(), QRect(80, 60, 640, 480));
    // Window points are taken from the video rectangle's corner.
    int channel = -1;
    EXPECT_EQ(m_display->HitTest(80 + 10, 60 + 10, &channel), 1);
    EXPECT_EQ(channel, 0);
    EXPECT_EQ(m_display->HitTest(10, 10, &channel), 0);

    DrawGrey(0, 200);
    const long before = widget->frontBuffer()->presentCount();
    m_display->Present();
    EXPECT_EQ(widget->frontBuffer()->presentCount(), before + 1);
    const QImage shown = widget->frontBuffer()->snapshot();
    ASSERT_EQ(shown.size(), QSize(640, 480));
    EXPECT_EQ(reinterpret_cast<const std::uint16_t*>(shown.constScanLine(100))[100], Grey565(200));
    m_display.reset();
    uitest::pumpEvents();
}

} // namespace
