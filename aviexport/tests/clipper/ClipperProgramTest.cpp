// The export program: its arguments and start refusals, the outer window
// with the export panel, and the panel's marking and export messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>


#include "ExportHour.h"
#include "FfTools.h"
#include "PanelTestHost.h"
#include "SifterTestSupport.h"
#include "aviexport/CAviConvertDlg.h"
#include "search/testing/RecordedHours.h"
#include "store/CPlayBackManager.h"
#include "aviexport/CClipperApp.h"
#include "aviexport/CClipperDlg.h"
#include "aviexport/CClipperPanel.h"
#include "platform/InstanceLock.h"
#include "search/shell/CSifterApp.h"
#include "skins/CArtPlan.h"
#include "BTCSliderCtrl.h"
#include "ui/controls/CLedStatic.h"
#include "ui/testing/CommonDialogsDouble.h"
#include "ui/testing/GuiTestSupport.h"

namespace {

using siftertest::Installation;

// Drives the export program's classes inside the test process, without a user. A recording sink
// collects the message boxes and Texts reduces them to their wording, so one comparison checks
// text, number and order together. The tests work outwards from the bare application object to a
// whole window, then to a panel over recorded hours that writes real files. Much of the playback
// state (loaded flag, loaded hour, current second) is set by hand, and it must be in place before
// the marking and export handlers are called, because they do nothing without a loaded hour.
std::vector<std::string> Texts(const platform::testing::RecordingMessageSink& boxes)
{
    std::vector<std::string> texts;
    for (const auto& box : boxes.Boxes())
        texts.push_back(box.text);
    return texts;
}

TEST(ClipperArguments, UpToTwoAndTheOneArgumentFlag)
{
    struct Case {
        std::vector<std::string> arguments;
        int one;
        std::string first, second;
    };
    // Surrounding quotes are stripped, and a third argument is dropped. The one-argument flag is 1
    // for exactly one argument, not for two. An empty first argument ends the parsing, so "/b"
    // after it is lost as well.
    const Case cases[] = {
        {{}, 0, "", ""},
        {{"/d/00-200405151300-0000.ORB"}, 1, "/d/00-200405151300-0000.ORB", ""},
        {{"\"/d/a b.ORB\""}, 1, "/d/a b.ORB", ""},
        {{"/a", "/b"}, 0, "/a", "/b"},
        {{"/a", "/b", "/c"}, 0, "/a", "/b"},
        {{"", "/b"}, 0, "", ""},
    };
    for (const Case& c : cases) {
        CClipperApp app;
        EXPECT_TRUE(app.ParseArguments(c.arguments));
        EXPECT_EQ(app.m_bOneArgument, c.one) << c.arguments.size();
        EXPECT_EQ(app.m_strArgument[0], c.first);
        EXPECT_EQ(app.m_strArgument[1], c.second);
        EXPECT_EQ(app.m_strArgument[2], "");
    }
}

TEST(ClipperStart, RefusedWhileTheSearchProgramRunsAndForARelativePath)
{
    Installation installation;
    platform::testing::RecordingMessageSink boxes;
    {
        // The test takes the search program's lock itself in place of a running search program.
        // The inner scope releases it before the second case, which would otherwise be refused for
        // the lock and never reach the path check.
        auto search = platform::InstanceLock::Acquire(CSifterApp::kSearchMutex);
        ASSERT_NE(search, nullptr);
        CClipperApp app;
        EXPECT_FALSE(app.InitInstance({}));
        EXPECT_EQ(app.MainDialog(), nullptr);
        EXPECT_EQ(app.ExitInstance(), 1);
    }
    {
        CClipperApp app;
        EXPECT_FALSE(app.InitInstance({"00-200405151300-0000.ORB"}));
        EXPECT_EQ(app.MainDialog(), nullptr);
        EXPECT_EQ(app.ExitInstance(), 1);
    }
    EXPECT_EQ(Texts(boxes), (std::vector<std::string>{"Already Running Search Program!",
                                                      " Invalid Data Path Name. Please Input Absolute Path Name"}));
    // Neither refusal keeps the lock.
    EXPECT_NE(platform::InstanceLock::Acquire(CSifterApp::kSearchMutex), nullptr);
}

class ClipperWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(siftertest::Skin(), nullptr);
        // SetUp follows the start order: the install path is set before OnInitDialog, and the
        // panel is fetched only afterwards, once the dialog has built it. A failed assertion here
        // skips the test body, so the tests may use panel without a null check.
        dialog = std::make_unique<CClipperDlg>();
        dialog->SetInstallPath(installation.install);
        ASSERT_TRUE(dialog->OnInitDialog());
        panel = dynamic_cast<CClipperPanel*>(dialog->GetPanel());
        ASSERT_NE(panel, nullptr);
        ui::setCommonDialogs(&dialogs);
    }
    // The double is a member of the fixture, so the global pointer to it must be cleared here,
    // before the fixture is destroyed.
    void TearDown() override { ui::setCommonDialogs(nullptr); }

    Installation installation;
    platform::testing::RecordingMessageSink boxes;
    uitest::CommonDialogsDouble dialogs;
    // Declared after the installation, the sink and the doubles, so the dialog is destroyed before
    // the things it uses.
    std::unique_ptr<CClipperDlg> dialog;
    // Not owned: it points into the dialog and is stale once the dialog has deleted its panel.
    CClipperPanel* panel = nullptr;
};

TEST_F(ClipperWindow, TheOuterWindowHoldsTheExportPanel)
{
    EXPECT_EQ(dialog->windowTitle(), "Clipper Manager");
    EXPECT_EQ(dialog->GetArtPlan()->GetItemCount(), kClipperArtItems);
    EXPECT_TRUE(dialog->ExportBuildMode());
    // The start and end texts keep 1454 and 1455; the volume slider is 1457.
    EXPECT_NE(panel->itemAs<CLedStatic>(CClipperPanel::kIdStartText), nullptr);
    EXPECT_NE(panel->itemAs<CLedStatic>(CClipperPanel::kIdEndText), nullptr);
    EXPECT_NE(panel->itemAs<BTCSliderCtrl>(CClipperPanel::kIdClipperVolume), nullptr);
    EXPECT_EQ(panel->itemText(CClipperPanel::kIdStartText), "0");
    ASSERT_NE(panel->item(CClipperPanel::kIdPrevFrame), nullptr);
    EXPECT_FALSE(panel->item(CClipperPanel::kIdPrevFrame)->isEnabled());
    // Sizing stays within 800 x 600 and 1600 x 1200.
    EXPECT_EQ(dialog->OnSizing(QRect(0, 0, 700, 500)).size(), QSize(800, 600));
    EXPECT_EQ(dialog->OnSizing(QRect(0, 0, 1700, 1300)).size(), QSize(1600, 1200));
    // "View Mode" ends the program's window and takes the engine down.
    std::vector<std::string> deleted;
    dialog->m_onEngineDeleted = [&](std::string_view what) { deleted.emplace_back(what); };
    // The message is posted, so nothing happens until the events are pumped. The panel is the
    // first thing taken down, and the fixture's panel pointer must not be used after this.
    dialog->postMessage(CClipperDlg::kWmViewMode);
    uitest::pumpEvents();
    EXPECT_EQ(dialog->GetPanel(), nullptr);
    EXPECT_EQ(deleted, (std::vector<std::string>{"panel", "master", "plan", "manager"}));
}

TEST_F(ClipperWindow, MarkingAndExportMessages)
{
    // Nothing while no hour is loaded.
    panel->OnSelectStartEnd();
    panel->OnExportAvi();
    EXPECT_TRUE(boxes.Boxes().empty());

    // Setting the flag and the hour by hand stands in for a load. The third SYSTEMTIME field is
    // the weekday, so this is 15 May 2004, 13:00.
    panel->m_bDataLoaded = 1;
    panel->m_stLoaded = SYSTEMTIME{2004, 5, 0, 15, 13, 0, 0, 0};
    // No channel button on: 393 and the mark button springs back.
    panel->setChecked(CClipperPanel::kIdMark, true);
    panel->OnSelectStartEnd();
    EXPECT_FALSE(panel->isChecked(CClipperPanel::kIdMark));
    // Export without marks: 394.
    panel->OnExportAvi();
    // The same position twice: 397.
    panel->setChecked(CClipperPanel::kIdChannelFirst + 3, true);
    // The position counts seconds from the start of the loaded hour: 609 = 10 * 60 + 9, shown as
    // 13:10:09.
    panel->m_play.currentSecond = 609;
    panel->OnSelectStartEnd();
    EXPECT_TRUE(panel->isChecked(CClipperPanel::kIdMark));
    EXPECT_EQ(panel->itemText(CClipperPanel::kIdStartText), "13:10:09");
    // The position is still 609, so the end would equal the start. The refusal drops the start
    // too, and marking has to begin again.
    panel->OnSelectStartEnd();
    EXPECT_FALSE(panel->isChecked(CClipperPanel::kIdMark));
    EXPECT_FALSE(panel->m_marks.Complete());
    EXPECT_EQ(Texts(boxes),
              (std::vector<std::string>{kAviMsgNoChannel, kAviMsgNoMarks, kAviMsgEndBeforeStart}));

    // The channel buttons are check boxes; while a start is marked the
    // choice holds.
    auto* button = panel->item(CClipperPanel::kIdChannelFirst + 5);
    ASSERT_NE(button, nullptr);
    // Real mouse events are used instead of setChecked, because setChecked would not show whether
    // the panel lets a user change the button.
    const auto click = [&] {
        const QPoint centre = button->rect().center();
        uitest::mousePress(button, centre);
        uitest::mouseRelease(button, centre);
        uitest::pumpEvents();
    };
    click();
    EXPECT_TRUE(panel->isChecked(CClipperPanel::kIdChannelFirst + 5));
    click();
    EXPECT_FALSE(panel->isChecked(CClipperPanel::kIdChannelFirst + 5));
    // Marks a new start, again at 609. From here until the marks are cleared the test has a start
    // set, so the next click must leave channel 5 off.
    panel->OnSelectStartEnd();
    click();
    EXPECT_FALSE(panel->isChecked(CClipperPanel::kIdChannelFirst + 5));
    // 700 = 11 * 60 + 40, later than the start at 609, so this mark is accepted as the end and
    // shown as 13:11:40.
    panel->m_play.currentSecond = 700;
    panel->OnSelectStartEnd();
    EXPECT_TRUE(panel->m_marks.Complete());
    EXPECT_EQ(panel->itemText(CClipperPanel::kIdEndText), "13:11:40");
    // The unary plus hands EXPECT_EQ a plain value, so the macro binds no reference to the field
    // itself. Channel 3 was the only one switched on when the marks were set.
    EXPECT_EQ(+panel->m_avi.m_aAviRange[3].selected, 1);

    // A cancelled folder browser: nothing shown, the marks kept.
    dialogs.cancelFolder();
    panel->OnExportAvi();
    ASSERT_EQ(dialogs.folderRequests.size(), 1u);
    EXPECT_EQ(dialogs.folderRequests[0].title, "Please Select Folder");
    // Still the three boxes from the marking steps above; cancelling adds none.
    EXPECT_EQ(boxes.Boxes().size(), 3u);
    EXPECT_TRUE(panel->m_marks.Complete());

    // A load clears the marks: 394 again.
    panel->ClearMarks();
    EXPECT_EQ(panel->itemText(CClipperPanel::kIdStartText), "0");
    panel->OnExportAvi();
    EXPECT_EQ(Texts(boxes).back(), kAviMsgNoMarks);
}

} // namespace

namespace {

// A host of the export panel over a store of recorded hours; a hidden start,
// so that the panel does not load today's hour of its own while the test's
// hour is marked and exported.
class ClipperHost : public siftertest::TestHost {
public:
    explicit ClipperHost(CMasterORBManager* master) : TestHost(3, true, master) {}
    bool ExportBuildMode() const override { return true; }
};

class ClipperExport : public ::testing::Test {
protected:
    ClipperExport() { hours.SetDay(2004, 5, 15); }

    // Channels 0 and 1 recorded 13:05:00 to 13:05:20; hour 13 loaded in the
    // panel as its hour loading leaves it, the start marked at 13:05:02 and
    // the end at 13:05:12.
    void LoadAndMark()
    {
        hours.Pictures(0, hours.At(13, 5, 0), hours.At(13, 5, 20));
        hours.Pictures(1, hours.At(13, 5, 0), hours.At(13, 5, 20));
        // The record files have to be written before the host and the panel are built over their
        // store.
        ASSERT_TRUE(hours.Write());
        host = std::make_unique<ClipperHost>(&hours.Master());
        window.resize(800, 600);
        panel = std::make_unique<CClipperPanel>(&window, installation.install);
        ASSERT_TRUE(panel->CreatePanel(0, 0, 800, 600, &window, host.get()));
        CPlayBackManager* player = panel->GetPlayBackManager();
        ASSERT_NE(player, nullptr);
        const SYSTEMTIME hour{2004, 5, 0, 15, 13, 0, 0, 0};
        // One byte for each second of the hour, for 16 channels. The panel keeps its own copy,
        // since this array ends with the function.
        std::uint8_t tables[16][3600];
        ASSERT_TRUE(avitest::BuildExportHour(*player, hour, tables));
        for (int ch = 0; ch < 16; ++ch)
            std::memcpy(panel->m_play.ch[ch].secondTable, tables[ch], sizeof tables[ch]);
        panel->m_stLoaded = hour;
        panel->m_bDataLoaded = 1;
        // The channels are chosen before the first mark, because the choice is fixed as soon as a
        // start is set.
        panel->setChecked(CClipperPanel::kIdChannelFirst + 0, true);
        panel->setChecked(CClipperPanel::kIdChannelFirst + 1, true);
        // 302 = 5 * 60 + 2 gives 13:05:02, and 312 gives 13:05:12; both lie inside the 20 recorded
        // seconds.
        panel->m_play.currentSecond = 302;
        panel->OnSelectStartEnd();
        panel->m_play.currentSecond = 312;
        panel->OnSelectStartEnd();
        ASSERT_TRUE(panel->m_marks.Complete());
        panel->m_stopPlay = [this] { ++stops; };
        panel->m_startPlay = [this] { ++starts; };
        // The progress dialog runs to its end and is closed with OK.
        panel->m_onConvertDialog = [this](CAviConvertDlg& dialog) {
            EXPECT_EQ(stops, 1);
            EXPECT_EQ(starts, 0);
            EXPECT_EQ(dialog.m_nChannelCount, 2);
            ASSERT_TRUE(uitest::pumpUntil([&] { return dialog.item(ui::kIdOk)->isEnabled(); }, std::chrono::minutes(5)));
            dialog.command(ui::kIdOk);
        };
    }

    Installation installation;
    searchtest::RecordedHours hours;
    platform::testing::RecordingMessageSink boxes;
    uitest::CommonDialogsDouble dialogs;
    std::unique_ptr<ClipperHost> host;
    QWidget window;
    // Declared after the host and the window it was given, so that it is destroyed before both.
    std::unique_ptr<CClipperPanel> panel;
    platform::testing::TempFolder out{"clipper-export"};
    int stops = 0;
    int starts = 0;
};

TEST_F(ClipperExport, TheMarkedRangesOfTheChosenChannelsBecomeFiles)
{
    LoadAndMark();
    // This fixture has no TearDown for the double, so each test installs it just before the export
    // and removes it right after.
    ui::setCommonDialogs(&dialogs);
    dialogs.answerFolder(QString::fromStdString(out.path()));
    panel->OnExportAvi();
    ui::setCommonDialogs(nullptr);
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(Texts(boxes), std::vector<std::string>{kAviMsgEnd});
    for (std::uint32_t ch : {0u, 1u}) {
        // The name holds the day, the marked start and the channel, for example
        // 20040515-130502-CH-00.AVI.
        const std::string name = "20040515-130502-CH-0" + std::to_string(ch) + ".AVI";
        std::string errors;
        auto streams = avitest::ProbeStreams(out / name, &errors);
        EXPECT_EQ(errors, "") << name;
        EXPECT_EQ(streams["0.codec_tag_string"], "h263") << name;
        // The rate is a fraction: 4/1 means four pictures a second.
        EXPECT_EQ(streams["0.r_frame_rate"], "4/1") << name;
    }
}

TEST_F(ClipperExport, AFolderThatCannotBeWrittenNamesTheFailedFiles)
{
    LoadAndMark();
    // A file where the folder is expected.
    const std::string notAFolder = out / "file";
    // An ordinary file at that path makes every file name below it impossible to open, whatever
    // the user's rights.
    std::FILE* f = std::fopen(notAFolder.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    ui::setCommonDialogs(&dialogs);
    dialogs.answerFolder(QString::fromStdString(notAFolder));
    panel->OnExportAvi();
    ui::setCommonDialogs(nullptr);
    const auto texts = Texts(boxes);
    // Both failures are gathered in one box, shown in place of the usual end message.
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0], kAviMsgEnd);
    EXPECT_NE(texts[0].find("20040515-130502-CH-00.AVI"), std::string::npos) << texts[0];
    EXPECT_NE(texts[0].find("20040515-130502-CH-01.AVI"), std::string::npos) << texts[0];
}

} // namespace
