// The panel's views on recorded hours: the times "Image Print" hands over,
// the pictures and texts of two swapped tiles, what the two "Play X2" buttons
// decode, the panorama and the single view zoomed twice (with their reference
// pictures). The pictures on the screen are compared with the recorded
// pictures as a fresh decoder gives them, placed by the cell and zoom numbers
// of the display's rules, worked out here by hand.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QTimer>

#include "PanelMouseInput.h"
#include "PanelTestHost.h"
#include "SifterTestSupport.h"

#include "search/panel/CDisplay.h"
#include "search/panel/CDvrPManager.h"
#include "search/stills/CImagePrintDlg.h"
#include "search/panel/CSearchDisplayThread.h"
#include "search/testing/LoopTestHost.h"
#include "search/testing/RecordedHours.h"
#include "ui/controls/CCoordinateManager.h"

namespace {

using namespace siftertest;
using searchtest::PictureFormat;
using searchtest::RecordedHours;
using searchtest::RecordingDecoder;

constexpr int kVideoWidth = 640;
constexpr int kVideoHeight = 480;

// A picture as a colour per point (x, y of the picture).
using Picture = std::function<QRgb(int x, int y)>;

// A 320 x 240 planar 4:2:0 frame as BT.601 studio-range colours.
Picture Bt601(std::vector<std::uint8_t> frame)
{
    return [frame = std::move(frame)](int x, int y) {
        constexpr int w = 320, h = 240;
        x = std::clamp(x, 0, w - 1);
        y = std::clamp(y, 0, h - 1);
        const double luma = 1.164 * (frame[static_cast<std::size_t>(y * w + x)] - 16);
        const std::size_t chroma = static_cast<std::size_t>((y / 2) * (w / 2) + x / 2);
        const double u = frame[w * h + chroma] - 128;
        const double v = frame[w * h + w * h / 4 + chroma] - 128;
        auto cut = [](double c) { return std::clamp(static_cast<int>(std::lround(c)), 0, 255); };
        return qRgb(cut(luma + 1.596 * v), cut(luma - 0.813 * v - 0.391 * u), cut(luma + 2.018 * u));
    };
}

// The mean difference per colour component between the screen's pixels of
// `area` (every third one each way) and the picture seen through `place`,
// which gives the picture point of an area point.
double Mismatch(const QImage& screen, const QRect& area, const Picture& picture,
                const std::function<QPoint(int x, int y)>& place)
{
    double sum = 0;
    long n = 0;
    for (int y = 0; y < area.height(); y += 3)
        for (int x = 0; x < area.width(); x += 3) {
            const QRgb shown = screen.pixel(area.left() + x, area.top() + y);
            const QPoint at = place(x, y);
            const QRgb want = picture(at.x(), at.y());
            sum += std::abs(qRed(shown) - qRed(want)) + std::abs(qGreen(shown) - qGreen(want)) +
                   std::abs(qBlue(shown) - qBlue(want));
            n += 3;
        }
    return n ? sum / static_cast<double>(n) : 1e9;
}

// The pixels of `area` in the caption colour (cyan, "Color Normal" 0xFFFF00)
// or the time colour (green, 0x00FF00): where the texts are.
std::vector<bool> TextMask(const QImage& screen, const QRect& area, bool cyan)
{
    std::vector<bool> mask;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = screen.pixel(x, y);
            mask.push_back(qRed(p) < 60 && qGreen(p) > 200 && (cyan ? qBlue(p) > 200 : qBlue(p) < 60));
        }
    return mask;
}

int Count(const std::vector<bool>& mask) { return static_cast<int>(std::count(mask.begin(), mask.end(), true)); }

class PanelViews : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(Skin(), nullptr);
        CSearchDisplayThread::ClearCaptionBuffers();
        window.resize(800, 600);
    }
    void TearDown() override
    {
        if (panel)
            panel->StopByUser();
        panel.reset();
    }

    // Writes the plan, makes a hidden panel at 07:30 of the recorded day,
    // loads the hour 07:00 (which plays from its first recorded second) and
    // stops it there: the store's clock moves only when the test moves it.
    void Load()
    {
        ASSERT_TRUE(hours.Write());
        hours.Env().Clock().Set(hours.At(7, 30, 0));
        host = std::make_unique<TestHost>(3, true, &hours.Master());
        panel = std::make_unique<MenuPanel>(&window, install.path() + "/");
        panel->CreatePanel(0, 0, 800, 600, &window, host.get());
        ASSERT_TRUE(panel->IsReady()) << panel->GetLastErrorText();
        window.show();
        panel->LoadToday();
        ASSERT_EQ(panel->m_bDataLoaded.load(), 1);
        ASSERT_EQ(panel->m_play.currentSecond.load(), 300);
        Click(CDvrPManager::kIdStop);
        ASSERT_EQ(panel->m_play.ch[0].speed.load(), 0);
    }

    void Click(int id)
    {
        auto* button = panel->itemAs<QAbstractButton>(id);
        ASSERT_NE(button, nullptr) << id;
        button->click();
        uitest::pumpEvents();
    }

    // The next "Play Next Frame" of these channels decodes picture 30, an
    // intra picture, so the step's pictures do not depend on what the
    // decoders held before.
    void StandBeforeIntra(std::initializer_list<int> channels)
    {
        for (int ch : channels)
            panel->m_play.ch[ch].shown = 29;
    }

    // The panel as the screen shows it, after two more presentations (the
    // clock text brought up to the current second first).
    QImage Screen()
    {
        panel->OnClockTimer();
        EXPECT_TRUE(WaitForPresentations(panel.get(), panel->GetDisplay()->VideoWidget()));
        return uitest::render(panel.get());
    }

    // The video area in the panel, as the layout manager places it.
    QRect VideoArea() const
    {
        ui::Rect r{};
        host->GetCoordinateManager()->GetVideoRect(&r);
        return {r.left, r.top, r.right - r.left, r.bottom - r.top};
    }
    // The cell at (column, row) of a grid of k x k cells over the 640 x 480
    // area, in panel pixels: one pixel of border all round.
    QRect Cell(int k, int column, int row) const
    {
        const int u = kVideoWidth / k, v = kVideoHeight / k;
        return {VideoArea().left() + u * column + 1, VideoArea().top() + v * row + 1, u - 2, v - 2};
    }

    Picture Recorded(int ch, std::size_t index) const
    {
        std::vector<std::uint8_t> frame = hours.Decoded(static_cast<std::uint32_t>(ch), index);
        EXPECT_FALSE(frame.empty()) << ch << " " << index;
        if (frame.empty())
            frame.assign(320 * 240 * 3 / 2, 0);
        return Bt601(std::move(frame));
    }

    // Moves the store's clock on in steps of 50 ms until `done` holds (at
    // most `steps` steps).
    bool PlayUntil(const std::function<bool()>& done, int steps = 200)
    {
        for (int step = 0; step < steps && !done(); ++step) {
            hours.Env().Clock().AdvanceMs(50);
            uitest::pumpUntil(done, std::chrono::milliseconds(100));
        }
        return done();
    }

    RecordedHours hours;
    platform::testing::TempFolder install{"sifter-views"};
    platform::testing::RecordingMessageSink boxes;
    std::unique_ptr<TestHost> host;
    QWidget window;
    std::unique_ptr<MenuPanel> panel;
};

// The captions the print dialog makes of the times it was handed, read while
// it runs; the dialog is then cancelled.
std::vector<std::string> PrintCaptions(CDvrPManager& panel)
{
    std::vector<std::string> captions;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<CImagePrintDlg*>(w); dialog && dialog->isVisible() && captions.empty()) {
                for (int ch = 0; ch < CImagePrintDlg::kChannels; ++ch)
                    captions.push_back(dialog->CaptionText(ch));
                dialog->command(ui::kIdCancel);
            }
    });
    closer.start(20);
    panel.itemAs<QAbstractButton>(CDvrPManager::kIdImagePrint)->click();
    return captions;
}

TEST_F(PanelViews, ImagePrintHandsEachChannelsTimeAndInThePanoramaEachCellsTime)
{
    // Four pictures a second from 07:05:00: picture k is at 07:05:00 + k / 4 s.
    for (std::uint32_t ch = 0; ch < 5; ++ch)
        hours.Pictures(ch, hours.At(7, 5, 0), hours.At(7, 5, 30));
    Load();
    const int shown[] = {3, 10, 41, -1, 119};
    for (int ch = 0; ch < 5; ++ch)
        panel->m_play.ch[ch].shown = shown[ch];
    std::vector<std::string> want(16);
    want[0] = "Ch:01 2024-01-15 07:05:00.01";
    want[1] = "Ch:02 2024-01-15 07:05:02.01";
    want[2] = "Ch:03 2024-01-15 07:05:10.01";
    want[4] = "Ch:05 2024-01-15 07:05:29.01";
    EXPECT_EQ(PrintCaptions(*panel), want);

    // The panorama of channel 2: three steps fill cells 0 to 2 with pictures
    // 30 to 32 (07:05:07.500, 07:05:07.750, 07:05:08.000), all captioned
    // with channel 2's number.
    panel->choose = "Panorama";
    Send(panel.get(), QEvent::MouseButtonPress, PointOf(*panel, 1), Qt::RightButton);
    ASSERT_TRUE(panel->IsPanorama());
    StandBeforeIntra({1});
    for (int n = 0; n < 3; ++n)
        Click(CDvrPManager::kIdNextFrame);
    std::vector<std::string> cells(16);
    cells[0] = "Ch:02 2024-01-15 07:05:07.01";
    cells[1] = "Ch:02 2024-01-15 07:05:07.01";
    cells[2] = "Ch:02 2024-01-15 07:05:08.01";
    EXPECT_EQ(PrintCaptions(*panel), cells);
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(PanelViews, TwoSwappedTilesShowEachOthersPicturesAndTexts)
{
    // A still scene on channel 0 and a panning one on channel 3: picture 31
    // of the panning scene lies 62 pixels to the side of the still one.
    hours.Pictures(0, hours.At(7, 5, 0), hours.At(7, 5, 30), {320, 240, 4, 0});
    hours.Pictures(1, hours.At(7, 5, 0), hours.At(7, 5, 30), {320, 240, 4, 2});
    hours.Pictures(2, hours.At(7, 5, 0), hours.At(7, 5, 30), {320, 240, 4, 2});
    hours.Pictures(3, hours.At(7, 5, 0), hours.At(7, 5, 30), {320, 240, 4, 1});
    Load();
    Click(CDvrPManager::kIdSplitFirst + 1);
    CDisplay* display = panel->GetDisplay();
    ASSERT_EQ(display->GetSplitMode(), 1);
    StandBeforeIntra({0, 1, 2, 3});
    Click(CDvrPManager::kIdNextFrame);
    const QImage before = Screen();

    // The quad cells 0 and 3; a 320 x 240 picture lands 1:1 in its cell. The
    // channel number is at the top, the time at the bottom of a cell.
    const QRect cell0 = Cell(2, 0, 0), cell3 = Cell(2, 1, 1);
    auto numberArea = [](const QRect& cell) { return QRect(cell.left() + 3, cell.top() + 3, 80, 18); };
    auto pictureArea = [](const QRect& cell) { return cell.adjusted(0, 40, 0, -24); };
    auto oneToOne = [](const QRect& cell, const QRect& area) {
        return [dx = area.left() - cell.left(), dy = area.top() - cell.top()](int x, int y) {
            return QPoint(x + dx, y + dy);
        };
    };
    EXPECT_LT(Mismatch(before, pictureArea(cell0), Recorded(0, 30), oneToOne(cell0, pictureArea(cell0))), 4.0);
    EXPECT_LT(Mismatch(before, pictureArea(cell3), Recorded(3, 30), oneToOne(cell3, pictureArea(cell3))), 4.0);

    // Tile 0 dragged onto tile 3, then one more picture each.
    Send(panel.get(), QEvent::MouseButtonPress, PointOf(*panel, 0), Qt::LeftButton);
    const QPoint target = cell3.center();
    Send(panel.get(), QEvent::MouseMove, target, Qt::LeftButton);
    Send(panel.get(), QEvent::MouseButtonRelease, target, Qt::LeftButton);
    ASSERT_EQ(display->CellOfChannel(0), 3);
    ASSERT_EQ(display->CellOfChannel(3), 0);
    Click(CDvrPManager::kIdNextFrame);
    ASSERT_EQ(panel->m_play.ch[0].shown.load(), 31);
    ASSERT_EQ(panel->m_play.ch[3].shown.load(), 31);
    const QImage after = Screen();
    CompareShot(after, "swapped-tiles");

    const double own0 = Mismatch(after, pictureArea(cell3), Recorded(0, 31), oneToOne(cell3, pictureArea(cell3)));
    const double own3 = Mismatch(after, pictureArea(cell0), Recorded(3, 31), oneToOne(cell0, pictureArea(cell0)));
    const double other0 = Mismatch(after, pictureArea(cell0), Recorded(0, 31), oneToOne(cell0, pictureArea(cell0)));
    const double other3 = Mismatch(after, pictureArea(cell3), Recorded(3, 31), oneToOne(cell3, pictureArea(cell3)));
    EXPECT_LT(own0, 4.0) << "cell 3 shows channel 0's picture";
    EXPECT_LT(own3, 4.0) << "cell 0 shows channel 3's picture";
    EXPECT_GT(other0, 5 * own3);
    EXPECT_GT(other3, 5 * own0);

    // The channel numbers went with the channels: cell 0 now shows what
    // cell 3 showed ("CH:  4"), and the other way round.
    const auto number0 = TextMask(before, numberArea(cell0), true);
    const auto number3 = TextMask(before, numberArea(cell3), true);
    EXPECT_GT(Count(number0), 20);
    EXPECT_NE(number0, number3);
    EXPECT_EQ(TextMask(after, numberArea(cell0), true), number3);
    EXPECT_EQ(TextMask(after, numberArea(cell3), true), number0);
    // Both times are 07:05:07.750, in green at the bottom of both cells.
    EXPECT_GT(Count(TextMask(after, QRect(cell0.left() + 3, cell0.bottom() - 21, 100, 20), false)), 20);
    EXPECT_EQ(TextMask(after, QRect(cell0.left() + 3, cell0.bottom() - 21, 100, 20), false),
              TextMask(after, QRect(cell3.left() + 3, cell3.bottom() - 21, 100, 20), false));
}

class PlayX2Decoding : public PanelViews {
protected:
    // Six channels, ten pictures a second (an intra picture every 3 s) for
    // 30 s from 07:05:00.
    void SetUp() override
    {
        PanelViews::SetUp();
        for (std::uint32_t ch = 0; ch < kRecorded; ++ch)
            hours.Pictures(ch, hours.At(7, 5, 0), hours.At(7, 5, 30), {320, 240, 10});
    }
    // Fresh counting decoders on the recorded channels (the decode loop
    // paused meanwhile).
    void CountDecodes()
    {
        panel->PauseDecoding(1);
        for (int ch = 0; ch < kRecorded; ++ch) {
            auto decoder = std::make_unique<RecordingDecoder>();
            decoder->Setup(320, 240);
            decoder->SetColorFormat(CKV263Decoder::kFourCcYV12, 2);
            panel->m_play.ch[ch].decoder = decoder.get();
            decoders[ch] = std::move(decoder);
        }
        panel->PauseDecoding(0);
    }
    void Stop()
    {
        Click(CDvrPManager::kIdStop);
        panel->PauseDecoding(1);
        for (int ch = 0; ch < kRecorded; ++ch)
            panel->m_play.ch[ch].decoder = panel->GetDecoder(ch);
        panel->PauseDecoding(0);
    }
    // The indexes of the pictures channel `ch` decoded.
    std::vector<int> Decoded(int ch) const { return decoders[ch]->DecodedIndexes(hours.Recorded(ch)); }
    // Whether the decoded pictures are `count` or more pictures in a row.
    ::testing::AssertionResult EveryPicture(int ch, std::size_t count) const
    {
        const std::vector<int> indexes = Decoded(ch);
        if (indexes.size() < count)
            return ::testing::AssertionFailure() << "channel " << ch << " decoded " << indexes.size();
        for (std::size_t i = 1; i < indexes.size(); ++i)
            if (indexes[i - 1] < 0 || indexes[i] != indexes[i - 1] + 1)
                return ::testing::AssertionFailure()
                       << "channel " << ch << ": " << ::testing::PrintToString(indexes);
        return ::testing::AssertionSuccess();
    }
    std::size_t Decodes(int ch) const { return decoders[ch]->Count(); }

    static constexpr int kRecorded = 6;
    std::array<std::unique_ptr<RecordingDecoder>, kRecorded> decoders;
};

TEST_F(PlayX2Decoding, PlayX2DecodesEveryPictureOfTheShownChannelsInTheSingleAndQuadViews)
{
    Load();
    CDisplay* display = panel->GetDisplay();
    display->SelectChannel(2);
    Click(CDvrPManager::kIdSplitFirst + 0);
    ASSERT_EQ(display->GetSplitMode(), 0);
    CountDecodes();
    Click(CDvrPManager::kIdPlayAllX2); // "Play X2"
    EXPECT_TRUE(PlayUntil([&] { return Decodes(2) >= 20; }));
    EXPECT_TRUE(EveryPicture(2, 20));
    for (int ch : {0, 1, 3, 4, 5})
        EXPECT_EQ(Decodes(ch), 0u) << ch;
    Stop();

    Click(CDvrPManager::kIdSplitFirst + 1);
    ASSERT_EQ(display->GetSplitMode(), 1);
    ASSERT_EQ(display->GetPage(), 0);
    CountDecodes();
    Click(CDvrPManager::kIdPlayAllX2);
    EXPECT_TRUE(PlayUntil([&] {
        return Decodes(0) >= 20 && Decodes(1) >= 20 && Decodes(2) >= 20 && Decodes(3) >= 20;
    }));
    for (int ch = 0; ch < 4; ++ch)
        EXPECT_TRUE(EveryPicture(ch, 20));
    EXPECT_EQ(Decodes(4), 0u);
    EXPECT_EQ(Decodes(5), 0u);
    Stop();
}

TEST_F(PlayX2Decoding, AllChannelPlayX2DecodesOnlyIntraPicturesOfEveryChannel)
{
    Load();
    Click(CDvrPManager::kIdSplitFirst + 1);
    CountDecodes();
    Click(CDvrPManager::kIdPlayX2); // "All Channel Play X2"
    auto twoEach = [&] {
        for (int ch = 0; ch < kRecorded; ++ch)
            if (Decodes(ch) < 2)
                return false;
        return true;
    };
    EXPECT_TRUE(PlayUntil(twoEach, 400));
    for (int ch = 0; ch < kRecorded; ++ch) {
        const std::vector<int> indexes = Decoded(ch);
        EXPECT_GE(indexes.size(), 2u) << ch;
        for (std::size_t i = 0; i < indexes.size(); ++i) {
            EXPECT_EQ(indexes[i] % 30, 0) << "channel " << ch << ": " << ::testing::PrintToString(indexes);
            if (i > 0) {
                EXPECT_GT(indexes[i], indexes[i - 1]) << "channel " << ch;
            }
        }
    }
    Stop();
}

TEST_F(PanelViews, ThePanoramaShowsSixteenSuccessivePicturesWithTheirTimes)
{
    hours.Pictures(0, hours.At(7, 5, 0), hours.At(7, 5, 30), {320, 240, 4, 0});
    hours.Pictures(1, hours.At(7, 5, 0), hours.At(7, 5, 30), {320, 240, 4, 1});
    Load();
    panel->choose = "Panorama";
    Send(panel.get(), QEvent::MouseButtonPress, PointOf(*panel, 1), Qt::RightButton);
    ASSERT_TRUE(panel->IsPanorama());
    ASSERT_EQ(panel->GetDisplay()->GetSplitMode(), 7);
    StandBeforeIntra({1});
    for (int n = 0; n < 16; ++n)
        Click(CDvrPManager::kIdNextFrame);
    ASSERT_EQ(panel->m_play.ch[1].shown.load(), 45);
    const QImage screen = Screen();
    CompareShot(screen, "panorama");

    // Cell k (row by row, 158 x 118 at 160 x 120 steps) shows picture
    // 30 + k at 07:05:07.500 + k / 4 s, the top-left 318 x 238 of the
    // picture stretched into it.
    for (int k = 0; k < 16; ++k) {
        SYSTEMTIME time{};
        ASSERT_TRUE(panel->GetChannelTimeTable()->Get(k, &time)) << k;
        const int ms = 7500 + 250 * k;
        EXPECT_EQ(time.wMinute * 60000 + time.wSecond * 1000 + time.wMilliseconds, 5 * 60000 + ms) << k;
        const QRect cell = Cell(4, k % 4, k / 4);
        const QRect area = cell.adjusted(0, 22, 0, -22);
        auto stretched = [&](int x, int y) {
            return QPoint((x * 318 + 159) / 158, ((y + 22) * 238 + 119) / 118);
        };
        const double own = Mismatch(screen, area, Recorded(1, static_cast<std::size_t>(30 + k)), stretched);
        EXPECT_LT(own, 4.0) << "cell " << k;
        for (int other : {k - 4, k + 4})
            EXPECT_LT(3 * own, Mismatch(screen, area, Recorded(1, static_cast<std::size_t>(30 + other)), stretched))
                << "cell " << k << " against picture " << 30 + other;
        EXPECT_GT(Count(TextMask(screen, QRect(cell.left() + 3, cell.top() + 3, 80, 18), true)), 20) << k;
        EXPECT_GT(Count(TextMask(screen, QRect(cell.left() + 3, cell.bottom() - 21, 100, 20), false)), 20) << k;
    }
}

TEST_F(PanelViews, TheSingleViewZoomedTwice)
{
    hours.Pictures(0, hours.At(7, 5, 0), hours.At(7, 5, 30), {320, 240, 4, 1});
    Load();
    CDisplay* display = panel->GetDisplay();
    display->SelectChannel(0);
    Click(CDvrPManager::kIdSplitFirst + 0);
    display->SetZoomKind(0);
    StandBeforeIntra({0});
    Click(CDvrPManager::kIdNextFrame);
    // Three turns make the picture fill the 640 x 480 area; two more zoom in
    // at (160, 120) of the area, picture point (80, 60): the 312 x 234 and
    // then the 304 x 228 rectangle around it, moved into the picture.
    const QPoint at = VideoArea().topLeft() + QPoint(160, 120);
    for (int turn = 0; turn < 5; ++turn)
        Wheel(panel.get(), at, 120);
    EXPECT_EQ(display->GetZoomKind(), 3);
    const ZOOM_INFO zoom = display->GetZoom(0);
    EXPECT_EQ(zoom.nLevel, 2);
    EXPECT_EQ(zoom.rcZoom.left, 0);
    EXPECT_EQ(zoom.rcZoom.top, 0);
    EXPECT_EQ(zoom.rcZoom.right, 304);
    EXPECT_EQ(zoom.rcZoom.bottom, 228);
    Click(CDvrPManager::kIdNextFrame);
    ASSERT_EQ(panel->m_play.ch[0].shown.load(), 31);
    const QImage screen = Screen();
    CompareShot(screen, "single-zoomed-twice");

    // The rectangle stretched over the whole area, against the whole
    // picture stretched over it.
    const QRect area = VideoArea().adjusted(0, 40, 0, -24);
    auto zoomed = [](int x, int y) { return QPoint(x * 304 / kVideoWidth, (y + 40) * 228 / kVideoHeight); };
    auto whole = [](int x, int y) { return QPoint(x / 2, (y + 40) / 2); };
    const double own = Mismatch(screen, area, Recorded(0, 31), zoomed);
    EXPECT_LT(own, 5.0);
    EXPECT_GT(Mismatch(screen, area, Recorded(0, 31), whole), 3 * own);
    EXPECT_GT(Count(TextMask(screen, QRect(VideoArea().left() + 3, VideoArea().top() + 3, 80, 18), true)), 20);
}

// The panel in a window of its own on the 1024 x 768 screen, without an hour.
class PanelWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(Skin(), nullptr);
        window.resize(800, 600);
        window.move(100, 50);
        panel = std::make_unique<CDvrPManager>(&window, install.path() + "/");
        panel->CreatePanel(0, 0, 800, 600, &window, &host);
        ASSERT_TRUE(panel->IsReady()) << panel->GetLastErrorText();
        window.show();
        uitest::pumpEvents();
    }

    platform::testing::TempFolder install{"sifter-window"};
    platform::testing::RecordingMessageSink boxes;
    TestHost host{3, true};
    QWidget window;
    std::unique_ptr<CDvrPManager> panel;
};

TEST_F(PanelWindow, ADragAwayFromTheCellsMovesTheWindowAndKeepsItOnTheScreen)
{
    // Left of the video area, away from the edges: no cell there.
    const QPoint press(40, 150);
    int hit = -1;
    ui::Rect video{};
    host.GetCoordinateManager()->GetVideoRect(&video);
    ASSERT_EQ(panel->GetDisplay()->HitTest(press.x(), press.y(), &hit), 0)
        << video.left << "," << video.top << " " << video.right << "," << video.bottom;
    Send(panel.get(), QEvent::MouseButtonPress, press, Qt::LeftButton);
    // Each move carries the window by the offset from the press point.
    Send(panel.get(), QEvent::MouseMove, press + QPoint(30, 20), Qt::LeftButton);
    EXPECT_EQ(window.pos(), QPoint(130, 70));
    Send(panel.get(), QEvent::MouseMove, press + QPoint(-1000, -1000), Qt::LeftButton);
    EXPECT_EQ(window.pos(), QPoint(0, 0));
    Send(panel.get(), QEvent::MouseMove, press + QPoint(5000, 5000), Qt::LeftButton);
    EXPECT_EQ(window.pos(), QPoint(1024 - 800, 768 - 600));
    Send(panel.get(), QEvent::MouseButtonRelease, press, Qt::LeftButton);
    Send(panel.get(), QEvent::MouseMove, press + QPoint(-40, -40), Qt::NoButton);
    EXPECT_EQ(window.pos(), QPoint(1024 - 800, 768 - 600));

    // Presses in the edge zones, and any press while the window covers the
    // whole screen, start no drag.
    window.move(100, 50);
    for (const QPoint edge : {QPoint(4, 300), QPoint(300, 5)}) {
        Send(panel.get(), QEvent::MouseButtonPress, edge, Qt::LeftButton);
        Send(panel.get(), QEvent::MouseMove, edge + QPoint(30, 20), Qt::LeftButton);
        Send(panel.get(), QEvent::MouseButtonRelease, edge + QPoint(30, 20), Qt::LeftButton);
        EXPECT_EQ(window.pos(), QPoint(100, 50)) << edge.x() << "," << edge.y();
    }
    window.setGeometry(0, 0, 1024, 768);
    uitest::pumpEvents();
    Send(panel.get(), QEvent::MouseButtonPress, press, Qt::LeftButton);
    Send(panel.get(), QEvent::MouseMove, press + QPoint(30, 20), Qt::LeftButton);
    Send(panel.get(), QEvent::MouseButtonRelease, press + QPoint(30, 20), Qt::LeftButton);
    EXPECT_EQ(window.geometry(), QRect(0, 0, 1024, 768));
}

TEST_F(PanelWindow, TheRightDoubleClickStepsTheSingleViewsZoomKindOnly)
{
    CDisplay* display = panel->GetDisplay();
    const QPoint at = PointOf(*panel, 0);
    panel->itemAs<QAbstractButton>(CDvrPManager::kIdSplitFirst + 1)->click();
    display->SetZoomKind(1);
    Send(panel.get(), QEvent::MouseButtonDblClick, at, Qt::RightButton);
    EXPECT_EQ(display->GetZoomKind(), 1) << "a split layout keeps it";
    panel->itemAs<QAbstractButton>(CDvrPManager::kIdSplitFirst + 0)->click();
    display->SetZoomKind(0);
    for (int want : {1, 2, 3, 0}) {
        Send(panel.get(), QEvent::MouseButtonDblClick, PointOf(*panel, display->GetSelectedChannel()), Qt::RightButton);
        EXPECT_EQ(display->GetZoomKind(), want);
    }
    EXPECT_EQ(display->GetSplitMode(), 0);
}

} // namespace
