// The export program's panel where it differs from the search program's: an
// hour load clears the marks, the end of a range follows what playback
// showed, the calendar has no "MD Only", "Image Save" has its own text,
// "View Mode" stops play first, and the mouse and keys do less.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>
#include <QWheelEvent>

#include <cstdio>
#include <string>
#include <vector>

#include "FfTools.h"
#include "PanelTestHost.h"
#include "SifterTestSupport.h"
#include "aviexport/CAviConvertDlg.h"
#include "aviexport/CClipperPanel.h"
#include "platform/LocalTime.h"
#include "platform/testing/TestSupport.h"
#include "search/panel/CDisplay.h"
#include "search/panel/CSearchCalendarDlg.h"
#include "search/panel/CSearchDisplayThread.h"
#include "search/stills/StillImage.h"
#include "search/testing/RecordedHours.h"
#include "store/CPlayBackManager.h"
#include "ui/controls/CSkinButton.h"
#include "ui/controls/CSkinSlider.h"
#include "ui/testing/CommonDialogsDouble.h"
#include "ui/testing/GuiTestSupport.h"

namespace {

using siftertest::Installation;

// A hidden start (no load of the panel's own), with the export's tables.
class ClipperHost : public siftertest::TestHost {
public:
    explicit ClipperHost(CMasterORBManager* master = nullptr) : TestHost(3, true, master) {}
    bool ExportBuildMode() const override { return true; }
};

// The panel with the context menu counted instead of shown.
class CountingPanel : public CClipperPanel {
public:
    using CClipperPanel::CClipperPanel;
    ~CountingPanel() override { InitEngine(false); }
    int TrackContextMenu(QMenu&, QPoint) override
    {
        ++menus;
        return 0;
    }
    int menus = 0;
};

// The outer window as the panel sees it: the messages posted to it.
class OuterWindow : public ui::Dialog {
public:
    OuterWindow()
    {
        resize(800, 600);
        onMessage(CDvrPManager::kWmViewMode, [this](std::uintptr_t, std::intptr_t) {
            viewModes.push_back(playingAtViewMode ? playingAtViewMode() : -1);
            return 0L;
        });
    }
    // Per "View Mode" message: how many channels still played when it came.
    std::vector<int> viewModes;
    std::function<int()> playingAtViewMode;
};

std::vector<std::string> Texts(const platform::testing::RecordingMessageSink& boxes)
{
    std::vector<std::string> texts;
    for (const auto& box : boxes.Boxes())
        texts.push_back(box.text);
    return texts;
}

int SecondOfTicks(std::uint64_t ticks)
{
    const auto t = platform::ToSystemTime(FileTimeFromTicks(ticks));
    return t ? t->wMinute * 60 + t->wSecond : -1;
}

class ClipperPanelTest : public ::testing::Test {
protected:
    ClipperPanelTest() { hours.SetDay(2004, 5, 15); }
    void SetUp() override { ASSERT_NE(siftertest::Skin(), nullptr); }
    void TearDown() override
    {
        ui::setCommonDialogs(nullptr);
        if (panel)
            panel->StopByUser();
        panel.reset();
    }

    // Writes the plan, stands the clock at `now` and makes the panel.
    void Make(FILETIME now)
    {
        ASSERT_TRUE(hours.Write());
        hours.Env().Clock().Set(now);
        CSearchDisplayThread::ClearCaptionBuffers();
        host = std::make_unique<ClipperHost>(&hours.Master());
        panel = std::make_unique<CountingPanel>(&window, installation.install);
        ASSERT_TRUE(panel->CreatePanel(0, 0, 800, 600, &window, host.get()));
        ASSERT_TRUE(panel->IsReady()) << panel->GetLastErrorText();
    }
    // Stopped at `second`, both marks set on the chosen channels.
    void MarkStopped(int start, int end)
    {
        panel->StopByUser();
        panel->m_play.currentSecond = start;
        panel->OnSelectStartEnd();
        panel->m_play.currentSecond = end;
        panel->OnSelectStartEnd();
    }
    // Plays on the test clock, 50 ms a step, until `done` holds.
    bool PlayUntil(const std::function<bool()>& done)
    {
        for (int step = 0; step < 2000; ++step) {
            if (done())
                return true;
            hours.Env().Clock().AdvanceMs(50);
            uitest::pumpUntil(done, std::chrono::milliseconds(20));
        }
        return done();
    }
    void Choose(int channel) { panel->setChecked(CClipperPanel::kIdChannelFirst + channel, true); }
    int Playing() const
    {
        int n = 0;
        for (std::uint32_t ch = 0; ch < 16; ++ch) {
            std::int32_t speed = 0;
            panel->GetPlayBackManager()->GetPlaySpeed(ch, speed);
            n += panel->m_play.ch[ch].fPlay.load() != 0 || speed > 0;
        }
        return n;
    }
    void ExpectNoMarks()
    {
        EXPECT_FALSE(panel->m_marks.Complete());
        EXPECT_FALSE(panel->m_marks.ButtonDown());
        EXPECT_FALSE(panel->isChecked(CClipperPanel::kIdMark));
        EXPECT_EQ(panel->itemText(CClipperPanel::kIdStartText), "0");
        EXPECT_EQ(panel->itemText(CClipperPanel::kIdEndText), "0");
    }
    // Exports the marked ranges into `out`, the progress dialog run to its end.
    void Export()
    {
        dialogs.answerFolder(QString::fromStdString(out.path()));
        ui::setCommonDialogs(&dialogs);
        panel->m_onConvertDialog = [](CAviConvertDlg& dialog) {
            ASSERT_TRUE(uitest::pumpUntil([&] { return dialog.item(ui::kIdOk)->isEnabled(); }, std::chrono::minutes(5)));
            dialog.command(ui::kIdOk);
        };
        panel->OnExportAvi();
        ui::setCommonDialogs(nullptr);
    }
    // The video pictures in the file exported for the range of `channel`.
    std::size_t ExportedPictures(int channel)
    {
        const SYSTEMTIME& t = panel->m_avi.m_aAviRange[channel].startTime;
        char name[64];
        std::snprintf(name, sizeof name, "%04d%02d%02d-%02d%02d%02d-CH-%02d.AVI", t.wYear, t.wMonth, t.wDay, t.wHour,
                      t.wMinute, t.wSecond, channel);
        return avitest::ProbePackets(out / name, 0).size();
    }

    Installation installation;
    searchtest::RecordedHours hours;
    platform::testing::RecordingMessageSink boxes;
    uitest::CommonDialogsDouble dialogs;
    platform::testing::TempFolder out{"clipper-panel"};
    std::unique_ptr<ClipperHost> host;
    OuterWindow window;
    std::unique_ptr<CountingPanel> panel;
};

TEST_F(ClipperPanelTest, LoadingAnHourByItsButtonOrThroughTheCalendarClearsTheMarks)
{
    hours.Pictures(0, hours.At(12, 0, 0), hours.At(12, 0, 10));
    hours.Pictures(0, hours.At(13, 5, 0), hours.At(13, 5, 20));
    Make(hours.At(13, 30, 0));
    panel->LoadToday();
    ASSERT_EQ(panel->m_bDataLoaded.load(), 1);
    Choose(0);
    MarkStopped(302, 310);
    ASSERT_TRUE(panel->m_marks.Complete());
    EXPECT_EQ(panel->itemText(CClipperPanel::kIdEndText), "13:05:10");

    panel->OnHourButton(12);
    ASSERT_EQ(panel->m_stLoaded.wHour, 12);
    ExpectNoMarks();
    panel->OnExportAvi();
    EXPECT_EQ(Texts(boxes), std::vector<std::string>{kAviMsgNoMarks});

    // Through the calendar: "MD Only" is disabled and does nothing, the day
    // keeps its mark, and the load leaves search mode 0.
    MarkStopped(2, 6);
    ASSERT_TRUE(panel->m_marks.Complete());
    panel->GetPlayBackManager()->SetSearchMode(2 | CSearchCalendarDlg::kModeEvents);
    bool mdOnlyEnabled = true, mdOnlyChecked = true;
    int dayMark = 0;
    QTimer loader;
    QObject::connect(&loader, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* calendar = qobject_cast<CSearchCalendarDlg*>(w); calendar && calendar->isVisible()) {
                mdOnlyEnabled = calendar->item(CSearchCalendarDlg::kIdMdOnly)->isEnabled();
                calendar->command(CSearchCalendarDlg::kIdMdOnly);
                mdOnlyChecked = calendar->isChecked(CSearchCalendarDlg::kIdMdOnly);
                dayMark = calendar->DayMarks()[14];
                calendar->command(ui::kIdOk);
            }
    });
    loader.start(50);
    panel->command(CDvrPManager::kIdDataSearch);
    loader.stop();
    EXPECT_FALSE(mdOnlyEnabled);
    EXPECT_FALSE(mdOnlyChecked);
    EXPECT_NE(dayMark, 0);
    EXPECT_EQ(panel->m_stLoaded.wHour, 13);
    EXPECT_EQ(panel->GetPlayBackManager()->GetSearchMode(), 0);
    ExpectNoMarks();
}

TEST_F(ClipperPanelTest, TheEndFollowsTheShownPictureAndAHiddenChannelEndsWithTheMarkedSecond)
{
    for (std::uint32_t ch : {0u, 1u})
        hours.Pictures(ch, hours.At(13, 5, 0), hours.At(13, 5, 40));
    Make(hours.At(13, 30, 0));
    // The single view of channel 0: channel 1 is not decoded while it plays.
    panel->command(CDvrPManager::kIdSplitFirst);
    panel->LoadToday();
    ASSERT_EQ(panel->GetDisplay()->GetSplitMode(), 0);
    ASSERT_EQ(panel->GetDisplay()->GetSelectedChannel(), 0);
    Choose(0);
    Choose(1);
    panel->OnSelectStartEnd();
    const int start = panel->m_marks.m_stAviStart.wMinute * 60 + panel->m_marks.m_stAviStart.wSecond;
    ASSERT_TRUE(PlayUntil([&] { return panel->m_play.currentSecond.load() >= start + 4; }));
    panel->OnSelectStartEnd();
    ASSERT_TRUE(panel->m_marks.Complete());
    const int end = panel->m_marks.m_stAviEnd.wMinute * 60 + panel->m_marks.m_stAviEnd.wSecond;
    // Marking took nothing from the hidden channel's playback.
    EXPECT_EQ(panel->GetPlayBackManager()->IsFileOpen(1), 1);
    std::int32_t speed = 0;
    panel->GetPlayBackManager()->GetPlaySpeed(1, speed);
    EXPECT_EQ(speed, PLAY_SPEED_FORWARD);
    const int shownAfter = panel->m_play.ch[0].shown.load();

    Export();
    EXPECT_EQ(Texts(boxes), std::vector<std::string>{kAviMsgEnd});
    // Channel 0 (one record file) ends with a picture of the marked second
    // that its tile had shown.
    const AviChannelRange& shown = panel->m_avi.m_aAviRange[0];
    const auto& recorded0 = hours.Recorded(0);
    EXPECT_EQ(shown.endFile, 0);
    ASSERT_GT(shown.endFrame, 0);
    ASSERT_LE(static_cast<std::size_t>(shown.endFrame), recorded0.size());
    EXPECT_EQ(SecondOfTicks(recorded0[shown.endFrame - 1].ticks), end);
    EXPECT_LE(shown.endFrame - 1, shownAfter);
    EXPECT_EQ(ExportedPictures(0), static_cast<std::size_t>(shown.endFrame - shown.startFrame));
    // Channel 1 ends with the last picture of the marked second.
    const AviChannelRange& hidden = panel->m_avi.m_aAviRange[1];
    const std::size_t afterEnd =
        hours.IndexAt(1, FileTimeFromTicks(FileTimeTicks(hours.At(13, end / 60, end % 60)) + kTicksPerSecond));
    EXPECT_EQ(hidden.endFile, 0);
    EXPECT_EQ(hidden.endFrame, static_cast<std::int32_t>(afterEnd));
    EXPECT_EQ(ExportedPictures(1), afterEnd - static_cast<std::size_t>(hidden.startFrame));
}

TEST_F(ClipperPanelTest, StoppedAtATimeBarPositionTheExportEndsInThatSecond)
{
    hours.Pictures(0, hours.At(13, 5, 0), hours.At(13, 5, 40));
    Make(hours.At(13, 30, 0));
    panel->LoadToday();
    Choose(0);
    panel->StopByUser();
    panel->m_play.currentSecond = 302;
    panel->OnSelectStartEnd();
    // The time bar moved while stopped: the tile shows the picture there.
    auto* bar = panel->itemAs<CSkinSlider>(CDvrPManager::kIdTimeBar);
    bar->SetPosition(316, false);
    panel->OnHScroll();
    panel->StopByUser();
    ASSERT_EQ(panel->m_play.currentSecond.load(), 316);
    const int shownAtMark = panel->m_play.ch[0].shown.load();
    panel->OnSelectStartEnd();
    ASSERT_TRUE(panel->m_marks.Complete());
    Export();
    const AviChannelRange& range = panel->m_avi.m_aAviRange[0];
    const auto& recorded = hours.Recorded(0);
    ASSERT_GT(range.endFrame, 0);
    ASSERT_LE(static_cast<std::size_t>(range.endFrame), recorded.size());
    EXPECT_EQ(SecondOfTicks(recorded[range.endFrame - 1].ticks), 316);
    EXPECT_GE(range.endFrame - 1, shownAtMark);
    EXPECT_EQ(ExportedPictures(0), static_cast<std::size_t>(range.endFrame - range.startFrame));
}

TEST_F(ClipperPanelTest, ImageSaveHasItsOwnTextAndNoPanoramaName)
{
    hours.Pictures(2, hours.At(13, 5, 0), hours.At(13, 5, 20));
    Make(hours.At(13, 30, 0));
    panel->command(CDvrPManager::kIdImageSave);
    EXPECT_EQ(Texts(boxes), std::vector<std::string>{"저장된 Data를 로드하고 Capture 버튼을 눌러 주세요.."});
    EXPECT_TRUE(dialogs.saveRequests.empty());

    panel->LoadToday();
    panel->StopByUser();
    panel->GetDisplay()->SelectChannel(2);
    // The context menu's "Panorama" does nothing here.
    panel->command(CDvrPManager::kIdMenuPanorama);
    EXPECT_FALSE(panel->IsPanorama());
    ui::setCommonDialogs(&dialogs);
    panel->m_bBusy = 1;
    panel->command(CDvrPManager::kIdImageSave);
    EXPECT_TRUE(dialogs.saveRequests.empty());
    panel->m_bBusy = 0;
    dialogs.cancelSaveFile();
    panel->command(CDvrPManager::kIdImageSave);
    ASSERT_EQ(dialogs.saveRequests.size(), 1u);
    const int second = panel->m_play.currentSecond.load();
    char name[64];
    std::snprintf(name, sizeof name, "Images/Search_2004_05_15_13_%02d_%02d-03Ch", second / 60, second % 60);
    EXPECT_EQ(dialogs.saveRequests[0].initialPath.toStdString(), installation.install + name);
    EXPECT_EQ(dialogs.saveRequests[0].filter.toStdString(), kStillSaveFilter);
    EXPECT_EQ(boxes.Boxes().size(), 1u);
}

TEST_F(ClipperPanelTest, ViewModeStopsPlayBeforeAskingTheWindowToEndTheProgram)
{
    hours.Pictures(0, hours.At(13, 5, 0), hours.At(13, 5, 20));
    Make(hours.At(13, 30, 0));
    panel->LoadToday();
    ASSERT_GT(Playing(), 0);
    window.playingAtViewMode = [this] { return Playing(); };
    panel->command(CDvrPManager::kIdViewMode);
    EXPECT_EQ(panel->m_bDataLoaded.load(), 0);
    uitest::pumpEvents();
    EXPECT_EQ(window.viewModes, std::vector<int>{0});
}

// Mouse input on the video area, as the panel tests of the search program send it.
void Send(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButton button)
{
    QMouseEvent event(type, at, widget->mapToGlobal(at), button, type == QEvent::MouseButtonRelease ? Qt::NoButton : button,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

TEST_F(ClipperPanelTest, NoBackStepMenuWheelOrPanARightPressStepsTheZoomAndF1DoesNothing)
{
    Make(hours.At(13, 30, 0));
    for (int ch = 0; ch < 16; ++ch)
        panel->m_play.ch[ch].fPlay = 1;
    panel->m_bDataLoaded = 1;
    CDisplay* display = panel->GetDisplay();
    const auto previousEnabled = [&] { return panel->item(CDvrPManager::kIdPrevFrame)->isEnabled(); };

    // The quad view: where the search program zooms, pans and opens its menu.
    panel->command(CDvrPManager::kIdSplitFirst + 1);
    EXPECT_FALSE(previousEnabled());
    int cell = -1;
    QPoint at;
    for (int y = 0; y < panel->height() && cell != 1; y += 4)
        for (int x = 0; x < panel->width() && cell != 1; x += 4)
            if (display->HitTest(x, y, &cell) && cell == 1)
                at = QPoint(x + 20, y + 20);
    ASSERT_EQ(cell, 1);
    QWheelEvent wheel(at, panel->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(panel.get(), &wheel);
    EXPECT_EQ(display->GetZoom(1).nLevel, 0);
    display->Zoom(at.x(), at.y(), 1);
    const ui::Rect zoomed = display->GetZoom(1).rcZoom;
    Send(panel.get(), QEvent::MouseButtonPress, at, Qt::MiddleButton);
    Send(panel.get(), QEvent::MouseMove, at + QPoint(30, 0), Qt::MiddleButton);
    Send(panel.get(), QEvent::MouseButtonRelease, at + QPoint(30, 0), Qt::MiddleButton);
    EXPECT_EQ(display->GetZoom(1).rcZoom.left, zoomed.left);
    const int kind = display->GetZoomKind();
    Send(panel.get(), QEvent::MouseButtonPress, at, Qt::RightButton);
    EXPECT_EQ(display->GetZoomKind(), kind);

    // The single view: each right press steps the zoom kind 0, 1, 2, 3, 0.
    panel->command(CDvrPManager::kIdSplitFirst);
    EXPECT_FALSE(previousEnabled());
    display->SetZoomKind(0);
    for (int want : {1, 2, 3, 0}) {
        Send(panel.get(), QEvent::MouseButtonPress, at, Qt::RightButton);
        Send(panel.get(), QEvent::MouseButtonRelease, at, Qt::RightButton);
        EXPECT_EQ(display->GetZoomKind(), want);
    }
    EXPECT_EQ(panel->menus, 0);

    // No stepping back, and the cover buttons do nothing.
    panel->command(CDvrPManager::kIdPrevFrame);
    EXPECT_EQ(panel->m_bBackStepActive, 0);
    panel->command(CDvrPManager::kIdCoverOff);
    EXPECT_FALSE(panel->item(CDvrPManager::kIdSplitFirst)->isHidden());
    EXPECT_TRUE(panel->item(CDvrPManager::kIdCoverOn)->isHidden());

    // F1: no help, no window and no message.
    const int windows = static_cast<int>(QApplication::topLevelWidgets().size());
    QKeyEvent press(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    QCoreApplication::sendEvent(panel.get(), &press);
    EXPECT_TRUE(press.isAccepted());
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_F1, Qt::NoModifier);
    QCoreApplication::sendEvent(panel.get(), &release);
    uitest::pumpEvents();
    EXPECT_EQ(static_cast<int>(QApplication::topLevelWidgets().size()), windows);
    EXPECT_TRUE(boxes.Boxes().empty());
    panel->m_bDataLoaded = 0;
}

} // namespace
