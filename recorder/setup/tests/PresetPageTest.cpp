// The Preset tab: the step list, step editing, the camera panel on the
// pseudo-terminal receiver, and the tour switches that act at once.
#include "CameraCommand.h"
#include "DevicePageTestSupport.h"
#include "platform/Clock.h"
#include "recorder/core/CVornManager.h"
#include "recorder/setup/CConfigPresetPage.h"
#include "ui/SpinButton.h"
#include "ui/controls/CSkinButton.h"

namespace {

using Page = CConfigPresetPage;
constexpr int kTab = 8;

// Frames of the receiver table with camera 4 selected: row 0 moves, row 30
// takes presets (here preset 7).
constexpr const char* kRow0Up = "41 04 04 49";
constexpr const char* kRow0Stop = "41 04 00 45";
constexpr const char* kRow30Goto7 = "A0 00 04 03 19 07 FF FF DA";
constexpr const char* kRow30Store7 = "A0 00 04 03 50 07 FF FF A3";
constexpr const char* kRow30Delete7 = "A0 00 04 03 51 07 FF FF A2";

// The tests fill the engine's step table and choose the receiver before Open, then work the page
// and compare its list, the engine's table and the bytes arriving at the pseudo-terminal. Edits to
// steps stay in the page until Apply, while camera commands and the tour switches act at once.
class PresetPageTest : public setuptest::DevicePageTest {
protected:
    // Steps of (preset, dwell) for a channel of the engine's table.
    void LoadSteps(int channel, std::initializer_list<std::pair<int, int>> steps)
    {
        CVornManager::SCENARIO& table = rig.Manager().m_Scenario[channel];
        // Clears the whole channel first, so the steps past the given ones have preset 0 and dwell
        // 0.
        table = {};
        int i = 0;
        for (const auto& [preset, dwell] : steps) {
            // Presets are stored counting from 1, while the page's preset box counts from 0:
            // Choose(..., 6) selects preset 7.
            table.preset[i] = static_cast<std::uint8_t>(preset);
            table.dwell[i] = static_cast<std::uint8_t>(dwell);
            ++i;
        }
    }
    using DevicePageTest::Rows;
    // Gives each row as one text such as "1/Preset 7/10 Sec". Declaring this overload would hide
    // the base class's Rows, which is why the using line above brings it back.
    QStringList Rows(Page& page)
    {
        QStringList rows;
        for (int row = 0; row < DevicePageTest::Rows(page, Page::kIdStepList); ++row)
            rows << Row(page, Page::kIdStepList, row).join('/');
        return rows;
    }
};

TEST_F(PresetPageTest, StepsBelowFiveSecondsLeaveGapsInTheNumbersWhileTheTourEndsThere)
{
    UseReceiver(30);
    // The second step has a dwell of 0 and is not listed, but the third keeps its number 3. The
    // tour, by contrast, ends at that gap.
    LoadSteps(4, {{7, 10}, {4, 0}, {5, 20}});
    Open();
    Page& page = ShowTab<Page>(kTab);
    Choose(page, Page::kIdChannel, 4);
    EXPECT_EQ(Rows(page), QStringList({"1/Preset 7/10 Sec", "3/Preset 5/20 Sec"}));
    EXPECT_EQ(page.itemText(Page::kIdRun), "Scenario RUN");
    // The tour goes to preset 7, dwells and comes back to it: step 3 is never
    // reached. Its waits run on a clock the test moves.
    platform::FakeClock tourClock(rig.env.store.Clock().LocalNow());
    // Set before Run is clicked, so the tour's waits run on the fake clock from the start.
    platform::SetClockForTesting(&tourClock);
    Click(page, Page::kIdRun);
    EXPECT_EQ(Hex(m_pty.Read(9)), kRow30Goto7);
    std::vector<std::uint8_t> next;
    // Moves the clock by up to 300 x 100 ms = 30 seconds, well past the ten-second dwell, and
    // stops once a whole frame is in. The bytes may arrive in pieces and are gathered until there
    // are nine.
    for (int i = 0; i < 300 && next.size() < 9; ++i) {
        tourClock.AdvanceMs(100);
        const std::vector<std::uint8_t> more = m_pty.ReadAvailable(2);
        next.insert(next.end(), more.begin(), more.end());
    }
    EXPECT_EQ(Hex(next), kRow30Goto7);
    // The tour is stopped before the clock is put back, as tourClock ends with this test and a
    // running tour must not wait on it.
    rig.Manager().StopTour(4);
    platform::SetClockForTesting(&rig.env.store.Clock());
}

TEST_F(PresetPageTest, TheThirtyFirstAddStoresThePresetButAddsNoStep)
{
    UseReceiver(30);
    Open();
    Page& page = ShowTab<Page>(kTab);
    Choose(page, Page::kIdChannel, 4);
    Choose(page, Page::kIdPreset, 6);
    // Choosing a preset sends the camera there at once. That frame is read here so that the next
    // read begins with the store command.
    EXPECT_EQ(Hex(m_pty.Read(9)), kRow30Goto7);
    for (int i = 0; i < 30; ++i)
        Click(page, Page::kIdAdd);
    EXPECT_EQ(Hex(m_pty.Read(9)), kRow30Store7);
    // Discards the frames of the other adds, so that the read after the 31st click sees that
    // click's own frame.
    m_pty.ReadAvailable();
    EXPECT_EQ(Rows(page, Page::kIdStepList), 30);
    EXPECT_EQ(Row(page, Page::kIdStepList, 29), QStringList({"30", "Preset 7", "5 Sec"}));
    EXPECT_EQ(page.itemText(Page::kIdStepNumber), "Number 30");
    // The list is full at 30 steps, yet the preset is still stored in the camera: the command goes
    // out and the row count stays.
    Click(page, Page::kIdAdd);
    EXPECT_EQ(Hex(m_pty.Read(9)), kRow30Store7);
    EXPECT_EQ(Rows(page, Page::kIdStepList), 30);
    // Nothing of the channel's tour reaches the engine before Apply.
    EXPECT_EQ(rig.Manager().m_Scenario[4].dwell[0], 0);
    // Apply copies the page's thirty steps to the engine, each with preset 7 and the dwell of 5
    // seconds that the rows show.
    dialog->OnApplyButton();
    for (int step = 0; step < 30; ++step) {
        EXPECT_EQ(rig.Manager().m_Scenario[4].preset[step], 7);
        EXPECT_EQ(rig.Manager().m_Scenario[4].dwell[step], 5);
    }
}

TEST_F(PresetPageTest, DeletingTheMiddleStepMovesTheLastUp)
{
    UseReceiver(30);
    LoadSteps(4, {{1, 10}, {2, 20}, {3, 30}});
    Open();
    Page& page = ShowTab<Page>(kTab);
    Choose(page, Page::kIdChannel, 4);
    ClickRow(page, Page::kIdStepList, 1);
    EXPECT_EQ(page.itemText(Page::kIdStepNumber), "Number 2");
    EXPECT_EQ(page.curSel(Page::kIdPreset), 1);
    EXPECT_EQ(page.itemInt(Page::kIdDwell), 20);
    // Drops whatever selecting the row may have sent, so the next read starts at a known point.
    m_pty.ReadAvailable();
    // The preset box now differs from the selected step, which holds preset 2. Delete then removes
    // preset 7 from the camera, going by the box, but takes step 2 out of the list, going by the
    // selection.
    Choose(page, Page::kIdPreset, 6);
    EXPECT_EQ(Hex(m_pty.Read(9)), kRow30Goto7);
    Click(page, Page::kIdDelete);
    EXPECT_EQ(Hex(m_pty.Read(9)), kRow30Delete7);
    EXPECT_EQ(Rows(page), QStringList({"1/Preset 1/10 Sec", "2/Preset 3/30 Sec"}));
    EXPECT_EQ(page.itemText(Page::kIdStepNumber), "Number 2");
    dialog->OnApplyButton();
    const CVornManager::SCENARIO& steps = rig.Manager().m_Scenario[4];
    EXPECT_EQ(steps.preset[1], 3);
    EXPECT_EQ(steps.dwell[1], 30);
    // The third slot is cleared after its step moved up; otherwise preset 3 would be visited
    // twice.
    EXPECT_EQ(steps.preset[2], 0);
    EXPECT_EQ(steps.dwell[2], 0);
}

TEST_F(PresetPageTest, ModifyAndDeleteWithoutASelectedStepWriteNothing)
{
    LoadSteps(0, {{1, 10}, {2, 20}});
    Open();
    Page& page = ShowTab<Page>(kTab);
    // Choosing a preset does not count as a change by itself, so the page must still be unmodified
    // at the end.
    Choose(page, Page::kIdPreset, 6);
    Click(page, Page::kIdModify);
    Click(page, Page::kIdDelete);
    EXPECT_EQ(Rows(page), QStringList({"1/Preset 1/10 Sec", "2/Preset 2/20 Sec"}));
    EXPECT_EQ(page.Steps(0).preset[0], 1);
    EXPECT_EQ(page.Steps(0).dwell[1], 20);
    EXPECT_FALSE(page.IsModified());
}

TEST_F(PresetPageTest, TheDwellSpinStopsAt255)
{
    Open();
    Page& page = ShowTab<Page>(kTab);
    auto* spin = page.itemAs<ui::SpinButton>(Page::kIdDwellSpin);
    ASSERT_NE(spin, nullptr);
    EXPECT_EQ(spin->lower(), 5);
    EXPECT_EQ(spin->upper(), 255);
    // Ten steps up from 250 would reach 260; the spin stops at 255, the most that a dwell held in
    // 8 bits can take.
    spin->setPos(250);
    for (int i = 0; i < 10; ++i)
        spin->step(1);
    EXPECT_EQ(page.itemInt(Page::kIdDwell), 255);
    Click(page, Page::kIdAdd);
    EXPECT_EQ(Row(page, Page::kIdStepList, 0), QStringList({"1", "Preset 1", "255 Sec"}));
    EXPECT_EQ(page.Steps(0).dwell[0], 255);
}

TEST_F(PresetPageTest, ADirectionButtonMovesTheCameraThenStopsIt)
{
    UseReceiver(0);
    Open();
    Page& page = ShowTab<Page>(kTab);
    Choose(page, Page::kIdChannel, 4);
    Click(page, 1055); // Up
    EXPECT_EQ(Hex(m_pty.Read(4)), kRow0Up);
    // The stop waits for the page's timer, which the test moves by hand, so nothing may arrive
    // before the advance.
    EXPECT_TRUE(m_pty.ReadAvailable(50).empty());
    pageTimers.advance(Page::kStopDelayMs);
    EXPECT_EQ(Hex(m_pty.Read(4)), kRow0Stop);
    // A skinned button's end of repeat stops the camera the same way.
    page.sendMessage(CSkinButton::kRepeatEnded);
    EXPECT_TRUE(m_pty.ReadAvailable(50).empty());
    pageTimers.advance(Page::kStopDelayMs);
    EXPECT_EQ(Hex(m_pty.Read(4)), kRow0Stop);
    // A move still pending when the dialog closes is stopped then.
    Click(page, 1055);
    EXPECT_EQ(Hex(m_pty.Read(4)), kRow0Up);
    // The timer is not advanced this time: closing the dialog has to send the stop itself, or the
    // camera would go on moving.
    dialog->OnCancelButton();
    EXPECT_EQ(Hex(m_pty.Read(4)), kRow0Stop);
}

TEST_F(PresetPageTest, ScenarioRunActsAtOnceAndCancelLeavesTheTourRunning)
{
    LoadSteps(0, {{1, 10}});
    Open();
    Page& page = ShowTab<Page>(kTab);
    Click(page, Page::kIdRun);
    // The engine already runs the tour although Apply was not pressed, and Cancel below does not
    // take it back.
    EXPECT_TRUE(rig.Manager().IsScenarioRunning(0));
    EXPECT_EQ(rig.Manager().m_dwScenarioRun[0], 1u);
    EXPECT_EQ(page.itemText(Page::kIdRun), "Scenario Stop");
    for (int id : {1055, Page::kIdGo, Page::kIdAdd, Page::kIdStepList, Page::kIdDwellSpin, Page::kIdReverse})
        EXPECT_FALSE(page.item(id)->isEnabled()) << id;
    dialog->OnCancelButton();
    EXPECT_TRUE(rig.Manager().IsScenarioRunning(0));
    EXPECT_EQ(rig.Manager().m_dwScenarioRun[0], 1u);
}

TEST_F(PresetPageTest, StoppingAPausedTourClearsPause)
{
    LoadSteps(0, {{1, 10}});
    Open();
    Page& page = ShowTab<Page>(kTab);
    Click(page, Page::kIdRun);
    Click(page, Page::kIdPause);
    EXPECT_EQ(rig.Manager().m_dwPause[0], 1u);
    // The same button stops the running tour, and that clears the pause in both the engine and the
    // check box.
    Click(page, Page::kIdRun);
    EXPECT_FALSE(rig.Manager().IsScenarioRunning(0));
    EXPECT_FALSE(page.isChecked(Page::kIdPause));
    EXPECT_EQ(rig.Manager().m_dwPause[0], 0u);
    EXPECT_EQ(rig.Manager().m_dwScenarioRun[0], 0u);
    EXPECT_EQ(page.itemText(Page::kIdRun), "Scenario RUN");
    EXPECT_TRUE(page.item(1055)->isEnabled());
}

TEST_F(PresetPageTest, AnotherChannelsRunningTourLeavesThisChannelsPanelEnabled)
{
    LoadSteps(0, {{1, 10}});
    Open();
    Page& page = ShowTab<Page>(kTab);
    Click(page, Page::kIdRun);
    EXPECT_FALSE(page.item(1055)->isEnabled());
    // The panel follows the tour of the selected channel: channel 1 has none and is enabled, and
    // going back to channel 0 disables it again.
    Choose(page, Page::kIdChannel, 1);
    for (int id : {1055, Page::kIdGo, Page::kIdAdd, Page::kIdModify, Page::kIdDelete, Page::kIdPreset,
                   Page::kIdStepList, Page::kIdDwellSpin, Page::kIdReverse})
        EXPECT_TRUE(page.item(id)->isEnabled()) << id;
    EXPECT_FALSE(page.isChecked(Page::kIdRun));
    EXPECT_EQ(page.itemText(Page::kIdRun), "Scenario RUN");
    Choose(page, Page::kIdChannel, 0);
    EXPECT_FALSE(page.item(1055)->isEnabled());
    EXPECT_TRUE(page.isChecked(Page::kIdRun));
    // Stops channel 0's tour so that it does not run on past the test.
    Click(page, Page::kIdRun);
}

} // namespace
