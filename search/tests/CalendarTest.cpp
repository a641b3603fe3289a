// The "Data Search" calendar over recorded hours: the days marked by the
// store or the backup data, "MD Only", month steps, and "Load Data" only on
// a marked day.
#include <filesystem>

#include "PanelTestHost.h"
#include "SifterTestSupport.h"

#include "platform/testing/TestSupport.h"
#include "search/panel/CDvrPManager.h"
#include "search/panel/CSearchCalendarDlg.h"
#include "search/panel/CSearchDisplayThread.h"
#include "search/testing/RecordedHours.h"
#include "skins/CArtPlan.h"
#include "store/CPlayBackManager.h"
#include "ui/controls/CSkinButton.h"
#include "ui/controls/CSkinCalendar.h"
#include "ui/testing/GuiTestSupport.h"

namespace {

using namespace siftertest;
using searchtest::RecordedHours;

// The marked days (1-based) of the dialog.
std::vector<int> Marked(const CSearchCalendarDlg& dialog)
{
    std::vector<int> days;
    for (int d = 0; d < 31; ++d)
        if (dialog.DayMarks()[d] == 1)
            days.push_back(d + 1);
    return days;
}

// The month control's cell of day `day` of the shown month.
int CellOf(const CSkinCalendar& calendar, int day)
{
    for (int i = 0; i < CSkinCalendar::kCells; ++i)
        if (calendar.CellAt(i).day == day)
            return i;
    return -1;
}

void Click(QWidget* widget, QPoint at)
{
    uitest::mousePress(widget, at);
    uitest::mouseRelease(widget, at);
}

void ClickDay(CSkinCalendar& calendar, int day)
{
    const int cell = CellOf(calendar, day);
    ASSERT_GE(cell, 0) << day;
    Click(&calendar, calendar.CellRect(cell).center());
}

class Calendar : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(Skin(), nullptr);
        CSearchDisplayThread::ClearCaptionBuffers();
        window.resize(800, 600);
    }

    // Records 13:10:30 to 13:11:00 on 2004-05-`day` of channel 0 (with
    // motion events when asked) and 2004-06-02 on channel 1.
    static void Record(RecordedHours& hours, int day, std::uint8_t events)
    {
        hours.SetDay(2004, 5, day);
        hours.Pictures(0, hours.At(13, 10, 30), hours.At(13, 11, 0));
        if (events)
            hours.Events(0, hours.At(13, 10, 40), hours.At(13, 10, 42), events);
        ASSERT_TRUE(hours.Write());
    }

    std::unique_ptr<CDvrPManager> MakePanel(TestHost& host)
    {
        auto panel = std::make_unique<CDvrPManager>(&window, install.path() + "/");
        panel->CreatePanel(0, 0, 800, 600, &window, &host);
        EXPECT_TRUE(panel->IsReady()) << panel->GetLastErrorText();
        return panel;
    }

    std::unique_ptr<CSearchCalendarDlg> Open(CDvrPManager& panel)
    {
        auto dialog = std::make_unique<CSearchCalendarDlg>(&panel);
        dialog->SetOwner(&panel, &window);
        dialog->OnInitDialog();
        return dialog;
    }

    platform::testing::TempFolder install{"sifter-calendar"};
    platform::testing::RecordingMessageSink boxes;
    QWidget window;
};

TEST_F(Calendar, MarksTheRecordedDaysOfTheShownMonth)
{
    RecordedHours hours;
    Record(hours, 15, 0);
    TestHost host(3, false, &hours.Master());
    auto panel = MakePanel(host);
    // Today is the recorded day (the store's clock stopped after it).
    auto dialog = Open(*panel);
    EXPECT_EQ(dialog->ShownMonth().wYear, 2004);
    EXPECT_EQ(dialog->ShownMonth().wMonth, 5);
    EXPECT_EQ(Marked(*dialog), std::vector<int>{15});
    EXPECT_TRUE(dialog->item(ui::kIdOk)->isEnabled());
    // The skin: its background's size, the controls at the places of the
    // panel's skin table.
    EXPECT_EQ(dialog->size(), dialog->GetSkinImage().size());
    const CArtPlan* plan = host.GetArtPlan();
    for (const auto& [id, item] : {std::pair{CSearchCalendarDlg::kIdCalendar, 58}, {CSearchCalendarDlg::kIdUpdate, 59},
                                   {ui::kIdOk, 60}, {ui::kIdCancel, 61}, {CSearchCalendarDlg::kIdMdOnly, 62}}) {
        const SKIN_ITEM& it = plan->m_pItems[item];
        EXPECT_EQ(dialog->item(id)->geometry(), QRect(it.x, it.y, it.nWidth, it.nHeight)) << id;
    }
    CSkinCalendar& calendar = *dialog->Calendar();
    ClickDay(calendar, 14);
    EXPECT_FALSE(dialog->item(ui::kIdOk)->isEnabled());
    ClickDay(calendar, 15);
    EXPECT_TRUE(dialog->item(ui::kIdOk)->isEnabled());

    // The next month holds nothing: no marks, and no day enables "Load Data".
    Click(&calendar, calendar.NextMonthRect().center());
    EXPECT_EQ(dialog->ShownMonth().wMonth, 6);
    EXPECT_EQ(Marked(*dialog), std::vector<int>{});
    for (int day = 1; day <= 30; ++day) {
        ClickDay(calendar, day);
        EXPECT_FALSE(dialog->item(ui::kIdOk)->isEnabled()) << day;
    }
    // Back to May: the marks again.
    Click(&calendar, calendar.PreviousMonthRect().center());
    EXPECT_EQ(dialog->ShownMonth().wMonth, 5);
    EXPECT_EQ(Marked(*dialog), std::vector<int>{15});

    // "Load Data" on the 15th gives that date and the store's search mode.
    ClickDay(calendar, 15);
    dialog->command(ui::kIdOk);
    EXPECT_EQ(dialog->result(), ui::kIdOk);
    EXPECT_EQ(dialog->ChosenDate().wYear, 2004);
    EXPECT_EQ(dialog->ChosenDate().wMonth, 5);
    EXPECT_EQ(dialog->ChosenDate().wDay, 15);
    EXPECT_EQ(dialog->SearchMode(), panel->GetPlayBackManager()->GetSearchMode() & ~4);
}

// "MD Only" keeps the days whose day index shows motion; unchecking gives
// every recorded day back.
TEST_F(Calendar, MotionOnlyMarksTheDaysWithMotionEvents)
{
    struct Case {
        std::uint8_t events;
        std::vector<int> motionDays;
    };
    for (const Case& c : {Case{0, {}}, Case{0x02, {15}}}) {
        RecordedHours hours;
        Record(hours, 15, c.events);
        TestHost host(3, false, &hours.Master());
        auto panel = MakePanel(host);
        auto dialog = Open(*panel);
        ASSERT_EQ(Marked(*dialog), std::vector<int>{15});
        auto* mdOnly = dialog->itemAs<CSkinButton>(CSearchCalendarDlg::kIdMdOnly);
        ASSERT_NE(mdOnly, nullptr);
        EXPECT_FALSE(mdOnly->isChecked());
        Click(mdOnly, mdOnly->rect().center());
        EXPECT_TRUE(mdOnly->isChecked());
        EXPECT_EQ(dialog->SearchMode() & 4, 4) << int(c.events);
        EXPECT_EQ(Marked(*dialog), c.motionDays) << int(c.events);
        EXPECT_EQ(dialog->item(ui::kIdOk)->isEnabled(), !c.motionDays.empty()) << int(c.events);
        Click(mdOnly, mdOnly->rect().center());
        EXPECT_EQ(dialog->SearchMode() & 4, 0);
        EXPECT_EQ(Marked(*dialog), std::vector<int>{15}) << int(c.events);
        EXPECT_TRUE(dialog->item(ui::kIdOk)->isEnabled());
    }
}

// In a backup-data start the marks come from the backup folder (a
// "BACKUPORBDATA" folder holding copied day folders), not from the drives.
TEST_F(Calendar, ABackupStartMarksTheBackedUpDays)
{
    // The backup: a copy of the day folder of a store recorded on the 20th
    // (the test stores share the drive table, so one at a time).
    const std::string backup = install / "backup";
    {
        RecordedHours backedUp;
        Record(backedUp, 20, 0);
        std::filesystem::create_directories(backup + "/BACKUPORBDATA");
        std::filesystem::copy(backedUp.Env().Root('D') + "/ORBDATA/20040520", backup + "/BACKUPORBDATA/20040520",
                              std::filesystem::copy_options::recursive);
    }
    RecordedHours drives;
    Record(drives, 15, 0);
    {
        // One panel at a time, as the program has it.
        TestHost local(3, false, &drives.Master());
        auto localPanel = MakePanel(local);
        EXPECT_EQ(Marked(*Open(*localPanel)), std::vector<int>{15});
    }

    TestHost host(CPanelHost::kStartBackupData, false, &drives.Master());
    host.dataFolder = backup + "/";
    auto panel = MakePanel(host);
    auto dialog = Open(*panel);
    EXPECT_EQ(Marked(*dialog), std::vector<int>{20});
    Click(dialog->Calendar(), dialog->Calendar()->CellRect(CellOf(*dialog->Calendar(), 20)).center());
    EXPECT_TRUE(dialog->item(ui::kIdOk)->isEnabled());
}

} // namespace
