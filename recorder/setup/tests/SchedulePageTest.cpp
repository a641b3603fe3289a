// The Schedule page: drawing on a channel's chart, copying it to every
// channel, the switch and its Apply, and the page shown again.
#include <algorithm>
#include <cstring>

#include "PageTestSupport.h"
#include "recorder/core/CDisplayEngine.h"
#include "recorder/core/CRecordModeTable.h"
#include "recorder/core/CScheduler.h"
#include "recorder/setup/CConfigSchedulePage.h"
#include "ui/controls/CScheduleGrid.h"

namespace {

using setuptest::PageTest;
using Page = CConfigSchedulePage;
// Position of the Schedule page among the dialog's tabs, counted from 0.
constexpr int kTab = 4;
// One byte per hour of the week, 7 * 24 = 168, with cell = day * 24 + hour. Saturday 23:00 is
// therefore 6 * 24 + 23 = 167, the last one.
constexpr int kBytes = Page::kChannelBytes;

class SchedulePageTest : public PageTest {
protected:
    // Paints the cell of `day` (0 Sunday) and `hour` with a click on the grid.
    static void PaintCell(Page& page, int day, int hour)
    {
        CScheduleGrid* grid = page.Grid();
        // The grid's first column and first row hold no hours, hence the + 1 on both axes. Half a
        // cell more aims at the middle: day 1, hour 9 is clicked in the centre of column 2, row
        // 10, counted from 0.
        const QPoint at((day + 1) * grid->CellWidth() + grid->CellWidth() / 2,
                        (hour + 1) * grid->CellHeight() + grid->CellHeight() / 2);
        uitest::mousePress(grid, at);
        uitest::mouseRelease(grid, at);
        uitest::pumpEvents();
    }
    // The channel counts from 0, so 2 selects channel three. The selection is followed by the
    // notification that makes the page change charts.
    static void SelectChannel(Page& page, int channel)
    {
        page.setCurSel(Page::kIdChannel, channel);
        page.command(Page::kIdChannel, ui::kCbnSelChange);
    }
    // Copies the scheduler's table, not the page's, so it shows what Apply has really handed over.
    // Channel c starts at byte c * kBytes.
    std::vector<std::uint8_t> StoredTable()
    {
        std::vector<std::uint8_t> table(CScheduler::kTableSize);
        rig.Manager().GetScheduler()->GetScheduleData(table.data(), CScheduler::kTableSize);
        return table;
    }
};

// Draws on one channel, copies the chart with Apply All, then checks every cell of every channel
// in the scheduler after Apply. Checking the empty cells too shows that nothing else was drawn or
// copied.
TEST_F(SchedulePageTest, ApplyAllGivesEveryChannelTheChartDrawnOnChannelThree)
{
    auto dialog = Open();
    Page* page = Show<Page>(*dialog, kTab);
    ASSERT_NE(page, nullptr);
    SelectChannel(*page, 2);
    PaintCell(*page, 1, 9);  // Monday 09:00, recording (bit 1)
    Click(*page, Page::kIdMotion);
    PaintCell(*page, 3, 22); // Wednesday 22:00, motion (bit 4)
    Click(*page, Page::kIdSensor);
    PaintCell(*page, 3, 22); // and sensor (bit 2)
    EXPECT_EQ(page->Table(2)[1 * 24 + 9], 1);
    // The types are bits and add up in one cell: the second paint keeps motion (4) and adds sensor
    // (2), giving 6.
    EXPECT_EQ(page->Table(2)[3 * 24 + 22], 4 | 2);
    EXPECT_EQ(page->Table(0)[1 * 24 + 9], 0) << "drawing changes only the channel shown";

    Click(*page, Page::kIdApplyAll);
    EXPECT_TRUE(dialog->item(CConfigDlg::kIdApply)->isEnabled());
    dialog->OnApplyButton();

    const std::vector<std::uint8_t> stored = StoredTable();
    for (int channel = 0; channel < kChannelCount; ++channel) {
        SCOPED_TRACE(channel);
        for (int cell = 0; cell < kBytes; ++cell) {
            // Cell 1 * 24 + 9 = 33 holds recording, cell 3 * 24 + 22 = 94 holds motion and sensor
            // together, and the rest stay 0.
            const int expected = cell == 1 * 24 + 9 ? 1 : cell == 3 * 24 + 22 ? 6 : 0;
            ASSERT_EQ(stored[channel * kBytes + cell], expected) << "cell " << cell;
        }
    }
}

// Switching the schedule off must clean up what it left behind on all channels, including those
// without a mark in the table, yet keep the operator's chart for later use.
TEST_F(SchedulePageTest, ScheduleOffClearsEveryMarkAndScheduledRequestAtApply)
{
    CScheduler& scheduler = *rig.Manager().GetScheduler();
    CDisplayEngine& display = *rig.Manager().GetDisplayEngine();
    std::vector<std::uint8_t> table(CScheduler::kTableSize, 0);
    // Byte 5 * 168 + 10 = 850, Sunday 10:00 of the channel with index 5.
    table[5 * kBytes + 10] = 1; // only channel 5 has a mark
    scheduler.SetScheduleData(table.data(), CScheduler::kTableSize);
    scheduler.SetUseSchedule(true);
    CRecordModeTable* requests = CRecordModeTable::Instance();
    for (int channel = 0; channel < kChannelCount; ++channel) {
        // Bit 0x08 is the schedule's mark; 0x01 is there only to prove that other bits survive.
        display.m_byScheduleMark[channel] = 0x08 | 0x01;
        // 0x20, 0x40 and 0x80 are the scheduled requests, and 0x01 is one that is not. Together
        // they make 0xE1, of which Apply must leave 0x01.
        requests->SetBits(channel, 0x20 | 0x40 | 0x80 | 0x01);
    }

    auto dialog = Open();
    Page* page = Show<Page>(*dialog, kTab);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->isChecked(Page::kIdUseSchedule));
    Click(*page, Page::kIdUseSchedule);
    EXPECT_FALSE(page->UseSchedule());
    dialog->OnApplyButton();

    EXPECT_FALSE(scheduler.IsScheduleUsed());
    EXPECT_EQ(scheduler.m_nUseSchedule, 0);
    for (int channel = 0; channel < kChannelCount; ++channel) {
        SCOPED_TRACE(channel);
        EXPECT_EQ(display.m_byScheduleMark[channel], 0x01) << "only the schedule mark goes";
        EXPECT_EQ(requests->GetMode(channel), 0x01) << "only the scheduled requests go";
    }
    EXPECT_EQ(StoredTable(), table) << "the table itself stays";
}

// With the schedule on, a channel keeps its mark only if its chart has at least one marked hour.
// The marks sit on the first and the last channel, the second in its very last cell, so a search
// that stops short of either end would fail.
TEST_F(SchedulePageTest, WithTheScheduleOnOnlyChannelsWithMarksKeepTheirScheduleMark)
{
    CScheduler& scheduler = *rig.Manager().GetScheduler();
    CDisplayEngine& display = *rig.Manager().GetDisplayEngine();
    std::vector<std::uint8_t> table(CScheduler::kTableSize, 0);
    table[0 * kBytes + 3] = 2;
    table[15 * kBytes + 167] = 4;
    scheduler.SetScheduleData(table.data(), CScheduler::kTableSize);
    // Starts switched off, so the single click below turns the schedule on.
    scheduler.SetUseSchedule(false);
    for (int channel = 0; channel < kChannelCount; ++channel)
        display.m_byScheduleMark[channel] = 0x08;
    CRecordModeTable::Instance()->SetBits(7, 0x20);

    auto dialog = Open();
    Page* page = Show<Page>(*dialog, kTab);
    ASSERT_NE(page, nullptr);
    Click(*page, Page::kIdUseSchedule);
    dialog->OnApplyButton();

    EXPECT_TRUE(scheduler.IsScheduleUsed());
    EXPECT_EQ(scheduler.m_nUseSchedule, 1);
    for (int channel = 0; channel < kChannelCount; ++channel)
        EXPECT_EQ(display.m_byScheduleMark[channel], channel == 0 || channel == 15 ? 0x08 : 0) << channel;
    EXPECT_EQ(CRecordModeTable::Instance()->GetMode(7), 0x20) << "the scheduler's own requests stay";
    // The whole settings file was written with the new switch.
    CScheduler reloaded;
    // A second scheduler reads the file afresh, so these values come from disk and not from
    // memory. Byte 167 of channel 15 appears there as day 6, hour 23.
    reloaded.LoadConfig(rig.SettingsPath());
    EXPECT_EQ(reloaded.m_nUseSchedule, 1);
    EXPECT_EQ(reloaded.m_byScheduleData[15][6][23], 4);
}

// Leaving the tab and returning resets the channel choice and the switch but not the charts
// already drawn. Apply is never pressed, so the scheduler still holds its old switch when the page
// reads it again.
TEST_F(SchedulePageTest, ShownAgainThePageShowsChannelOneAndTheStoredSwitch)
{
    auto dialog = Open();
    Page* page = Show<Page>(*dialog, kTab);
    ASSERT_NE(page, nullptr);
    SelectChannel(*page, 6);
    PaintCell(*page, 0, 0);
    EXPECT_EQ(page->Channel(), 6);
    Click(*page, Page::kIdUseSchedule);
    EXPECT_TRUE(page->UseSchedule());

    Show<Page>(*dialog, kTab + 1); // another tab, then back
    Show<Page>(*dialog, kTab);
    EXPECT_EQ(page->Channel(), 0);
    EXPECT_EQ(page->curSel(Page::kIdChannel), 0);
    std::uint8_t shown[kBytes];
    // Compares what the grid draws with channel one's table, because the combo box could be reset
    // while the grid still showed channel seven.
    page->Grid()->GetTable(shown);
    EXPECT_EQ(std::memcmp(shown, page->Table(0), kBytes), 0);
    EXPECT_EQ(page->Table(6)[0], 1) << "the edit of channel 7 stays in the page";
    // The switch shows the scheduler's stored value, and Apply would use it.
    EXPECT_FALSE(page->isChecked(Page::kIdUseSchedule));
    EXPECT_FALSE(page->UseSchedule());
    dialog->OnCancelButton();
}

// The grid's mode is the same bit that a painted cell receives: 1 for recording, which is the
// starting type, 4 for motion and 2 for sensor.
TEST_F(SchedulePageTest, TheTypesDrawWithTheirOwnMarksAndTheLegendShowsTheirColours)
{
    auto dialog = Open();
    Page* page = Show<Page>(*dialog, kTab);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->Grid()->GetMode(), 1u);
    Click(*page, Page::kIdMotion);
    EXPECT_EQ(page->Grid()->GetMode(), 4u);
    Click(*page, Page::kIdSensor);
    EXPECT_EQ(page->Grid()->GetMode(), 2u);
    EXPECT_EQ(page->Grid()->geometry(), QRect(18, 50, 456, 425));
    // The legend: each type's mark colour inside a frame of the label colour.
    const struct {
        int id;
        QRgb colour;
    } legends[] = {{Page::kIdLegendRecording, qRgb(255, 100, 100)},
                   {Page::kIdLegendMotion, qRgb(100, 255, 100)},
                   {Page::kIdLegendSensor, qRgb(100, 100, 255)}};
    for (const auto& legend : legends) {
        SCOPED_TRACE(legend.id);
        QWidget* picture = page->item(legend.id);
        ASSERT_NE(picture, nullptr);
        const QImage image = uitest::render(picture);
        ASSERT_EQ(image.size(), QSize(23, 23));
        // (11, 11) is the centre of the 23 x 23 picture and lies in the fill, while (0, 0) lies on
        // the frame. The mask drops the alpha byte, so only red, green and blue are compared.
        EXPECT_EQ(image.pixel(11, 11) & 0xFFFFFF, legend.colour & 0xFFFFFF);
        EXPECT_EQ(image.pixel(0, 0) & 0xFFFFFF, 0x4B4B4Bu);
    }
    EXPECT_EQ(CompareShot(*dialog, "setup_schedule.png"), "");
    dialog->OnCancelButton();
}

} // namespace
