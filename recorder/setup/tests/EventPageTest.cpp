// The Event page: zones drawn on the preview, the motion and event settings
// of each channel, the wave file, Apply All and what Apply hands to the
// engine, up to a motion in a new zone that starts the recording.
#include <filesystem>
#include <fstream>

#include <QCoreApplication>
#include <QMouseEvent>

#include "PageTestSupport.h"
#include "outside/capture/CDvrDriver.h"
#include "platform/Registry.h"
#include "recorder/core/CConfigManager.h"
#include "recorder/core/CDeviceLayer.h"
#include "recorder/core/CFrameRateAllocator.h"
#include "recorder/core/CIoManager.h"
#include "recorder/core/CRecordModeTable.h"
#include "recorder/core/CSMTPConnector.h"
#include "recorder/setup/CConfigEventPage.h"
#include "recorder/setup/CPreviewWorker.h"
#include "ui/SpinButton.h"

namespace {

using setuptest::PageTest;
using Page = CConfigEventPage;
// Index of the Event page's tab. Show<Page> gets it together with the page type, and OpenPage
// expects a non-null page back, so a change in the order of the tabs has to be followed here.
constexpr int kTab = 6;

// The dialog is a member, so the raw page pointer a test gets from OpenPage stays usable until the
// test ends. The mouse helpers take preview coordinates and leave the shift to page coordinates to
// At, so the numbers in the tests can be compared directly with the stored rectangles.
class EventPageTest : public PageTest {
protected:
    // The chooser is a static hook and would outlive the test that set it. The wave file test
    // installs a lambda that refers to its own local variables, so the hook has to be emptied
    // before another test opens a chooser.
    void TearDown() override { Page::SetFileChooserForTesting({}); }

    // Opens a fresh dialog and brings the Event page up. A failure is only an EXPECT here, so each
    // test still asserts the returned pointer before using it.
    Page* OpenPage()
    {
        dialog = Open();
        Page* page = Show<Page>(*dialog, kTab);
        EXPECT_NE(page, nullptr);
        if (page) {
            // The preview starts at x = 432. At adds this offset to every mouse position, so a
            // press at preview x 100 reaches the page at x 532.
            EXPECT_EQ(page->PreviewLeft(), 775 - 343);
        }
        return page;
    }
    // Mouse input on the preview, in preview coordinates.
    static QPoint At(Page& page, int x, int y) { return {page.PreviewLeft() + x, Page::kPreviewTop + y}; }
    // With equal end points this is a plain click, which is how RightClick uses it. The events are
    // pumped last, so that work queued by the release has run before the test looks at the
    // settings.
    static void Drag(Page& page, QPoint from, QPoint to, Qt::MouseButton button = Qt::LeftButton)
    {
        uitest::mousePress(&page, At(page, from.x(), from.y()), button);
        uitest::mouseMove(&page, At(page, to.x(), to.y()), button);
        uitest::mouseRelease(&page, At(page, to.x(), to.y()), button);
        uitest::pumpEvents();
    }
    static void RightClick(Page& page, QPoint at) { Drag(page, at, at, Qt::RightButton); }
    // Sends the sequence Qt delivers for a real double-click: press, release, double-click,
    // release. The page therefore handles an ordinary click first, and that click must not leave a
    // box behind.
    static void DoubleClick(Page& page, QPoint at, Qt::MouseButton button = Qt::LeftButton)
    {
        const QPoint p = At(page, at.x(), at.y());
        uitest::mousePress(&page, p, button);
        uitest::mouseRelease(&page, p, button);
        // QMouseEvent needs both the local and the global position. The button is passed twice,
        // once as the cause of the event and once as the set of buttons held down.
        QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(p), QPointF(page.mapToGlobal(p)), button, button,
                        Qt::NoModifier);
        QCoreApplication::sendEvent(&page, &dbl);
        uitest::mouseRelease(&page, p, button);
        uitest::pumpEvents();
    }
    // The selection is set first and the change notice sent after it, so that the page's handler
    // finds the new channel when it reads the combo.
    static void SelectChannel(Page& page, int channel)
    {
        page.setCurSel(Page::kIdChannel, channel);
        page.command(Page::kIdChannel, ui::kCbnSelChange);
    }
    // Counts the slots in use independently of region.count, so a test can check that the two
    // agree. Ten is the maximum number of boxes a channel can hold.
    static int Boxes(const MD_REGION& region)
    {
        int boxes = 0;
        for (int slot = 0; slot < 10; ++slot)
            boxes += region.enabled[slot] != 0;
        return boxes;
    }
    CDisplayEngine& Display() { return *rig.Manager().GetDisplayEngine(); }
    // Collects the texts in the order shown. Comparing the whole vector checks the number of
    // messages, their order and their wording in one step.
    std::vector<std::string> Texts()
    {
        std::vector<std::string> texts;
        for (const auto& box : rig.env.messages.Boxes())
            texts.push_back(box.text);
        return texts;
    }

    std::unique_ptr<CConfigDlg> dialog;
};

TEST_F(EventPageTest, AClickAddsNoBoxAndALeftDoubleClickWatchesTheWholePicture)
{
    Page* page = OpenPage();
    ASSERT_NE(page, nullptr);
    // Code 2 is the 320 x 240 picture. The limits 319 and 239 expected further down hold only for
    // that size, hence the check before anything is drawn.
    ASSERT_EQ(Display().m_byResolution[0], 2);
    // The mouse moves by one pixel each way, which is too little for a box. Apply staying disabled
    // shows that the page does not count it as an edit.
    Drag(*page, {100, 100}, {101, 99});
    EXPECT_EQ(page->Settings(0).region.count, 0);
    EXPECT_EQ(page->Settings(0).regionActive, 0);
    EXPECT_FALSE(dialog->item(CConfigDlg::kIdApply)->isEnabled());

    DoubleClick(*page, {50, 60});
    const MD_REGION& region = page->Settings(0).region;
    EXPECT_EQ(region.count, 1);
    EXPECT_EQ(Boxes(region), 1);
    EXPECT_EQ(region.enabled[0], 1);
    EXPECT_EQ(region.rect[0].left, 0);
    EXPECT_EQ(region.rect[0].top, 0);
    // Right and bottom are inclusive: a 320 x 240 picture ends at pixel 319, 239.
    EXPECT_EQ(region.rect[0].right, 319);
    EXPECT_EQ(region.rect[0].bottom, 239);
    EXPECT_EQ(page->Settings(0).regionActive, 1);
    // The display engine watches every cell of the channel at once.
    const MdBlockGrid& cells = Display().GetMdBlockGrid();
    // A cell holds the number of its slot plus one, so the box in slot 0 writes 1. The ASSERT
    // stops at the first wrong cell instead of reporting all of them.
    for (int cell = 0; cell < kMdCells; ++cell)
        ASSERT_EQ(cells[0][cell], 1) << cell;
    // The next channel's first cell stays empty, so the fill did not run past the end of channel
    // 0.
    EXPECT_EQ(cells[1][0], 0);

    // A right double-click takes every zone away (the cells stay until Apply).
    DoubleClick(*page, {50, 60}, Qt::RightButton);
    EXPECT_EQ(page->Settings(0).region.count, 0);
    EXPECT_EQ(page->Settings(0).regionActive, 0);
    EXPECT_EQ(Display().GetMdBlockGrid()[0][0], 1);
    dialog->OnCancelButton();
}

TEST_F(EventPageTest, TheEleventhBoxIsRefusedAndADeletedBoxFreesItsSlot)
{
    Page* page = OpenPage();
    ASSERT_NE(page, nullptr);
    // The boxes are 15 pixels wide and start 20 pixels apart, so they never overlap. Box 3 runs
    // from 10 + 60 = 70 to 25 + 60 = 85, and a click at x = 75 can hit no other.
    for (int i = 0; i < 10; ++i)
        Drag(*page, {10 + 20 * i, 10}, {25 + 20 * i, 30});
    // A reference into the page's own settings: the checks after each later mouse action see the
    // new state without fetching it again.
    const MD_REGION& region = page->Settings(0).region;
    ASSERT_EQ(region.count, 10);
    EXPECT_EQ(region.rect[3].left, 70);
    EXPECT_EQ(region.rect[3].top, 10);
    EXPECT_EQ(region.rect[3].right, 85);
    EXPECT_EQ(region.rect[3].bottom, 30);
    EXPECT_TRUE(rig.env.messages.Boxes().empty());

    // All ten slots are taken, so this drag must produce the message and leave the count at 10.
    Drag(*page, {10, 100}, {50, 150});
    ASSERT_EQ(Texts(), std::vector<std::string>{"Can't Create MD Region Box. (Maximum 10)"});
    EXPECT_EQ(rig.env.messages.Boxes()[0].caption, "Notification");
    EXPECT_EQ(region.count, 10);

    RightClick(*page, {75, 20}); // inside box 3
    EXPECT_EQ(region.count, 9);
    EXPECT_EQ(region.enabled[3], 0);
    // Deleting clears the rectangle as well as the enabled flag, so no old coordinates remain in
    // the free slot.
    EXPECT_EQ(region.rect[3].right, 0);
    RightClick(*page, {300, 200}); // on no box
    EXPECT_EQ(region.count, 9);
    // Slot 3 is the only free one and gets the new box. The boxes after it were not moved down
    // when it was emptied, so a slot number stays valid for as long as its box exists.
    Drag(*page, {10, 100}, {50, 150});
    EXPECT_EQ(region.count, 10);
    EXPECT_EQ(region.enabled[3], 1);
    EXPECT_EQ(region.rect[3].left, 10);
    EXPECT_EQ(region.rect[3].top, 100);
    // Still just the one message from the eleventh box: after the deletion the same drag is
    // accepted.
    EXPECT_EQ(rig.env.messages.Boxes().size(), 1u);
    dialog->OnCancelButton();
}

TEST_F(EventPageTest, DeletingTheLastBoxClearsTheMotionSettingsAtApply)
{
    CRecordModeTable* requests = CRecordModeTable::Instance();
    Page* page = OpenPage();
    ASSERT_NE(page, nullptr);
    // The zone has to come first. Without one, the two motion check boxes refuse the click and ask
    // for a region.
    Drag(*page, {20, 20}, {60, 60});
    Click(*page, Page::kIdMotionRecording);
    Click(*page, Page::kIdSetMotion);
    EXPECT_TRUE(page->isChecked(Page::kIdMotionRecording));
    EXPECT_TRUE(page->isChecked(Page::kIdSetMotion));
    EXPECT_TRUE(page->item(Page::kIdSmallBox)->isEnabled());
    ASSERT_TRUE(rig.env.messages.Boxes().empty());
    // The engine starts with both motion requests set, plus bit 0x01, which belongs to neither.
    // Apply must take away its own bits and leave the other one alone.
    requests->SetBits(0, Page::kRequestMotion | Page::kRequestSetMotion | 0x01);

    // The point lies inside the only box, 20 to 60. The check boxes are not clicked again, so
    // whatever Apply clears below follows from the loss of the last zone alone.
    RightClick(*page, {40, 40});
    EXPECT_EQ(page->Settings(0).region.count, 0);
    EXPECT_EQ(page->Settings(0).regionActive, 0);
    dialog->OnApplyButton();

    // Compared as a whole value, not through a mask, so both a motion bit left behind and a lost
    // 0x01 would fail.
    EXPECT_EQ(requests->GetMode(0), 0x01);
    EXPECT_EQ(Display().m_byUseMd[0] & 1, 0);
    EXPECT_EQ(Display().m_dwEnableMdRegion[0], 0u);
    EXPECT_EQ(Display().m_nRegionActive[0], 0);
}

TEST_F(EventPageTest, ABoxOnAPictureWithoutCellsOnlyMarksZonesPresent)
{
    // Set before the page opens, so that it starts with these sizes. Code 1 is the picture without
    // cells and code 4 is 640 x 480.
    Display().m_byResolution[0] = 1;
    Display().m_byResolution[1] = 4;
    Page* page = OpenPage();
    ASSERT_NE(page, nullptr);
    Drag(*page, {20, 20}, {60, 60});
    EXPECT_EQ(page->Settings(0).region.count, 0);
    EXPECT_EQ(Boxes(page->Settings(0).region), 0);
    // The active flag and the count can disagree: here zones are marked present although no slot
    // is filled. Code that needs the boxes must look at the count, not at this flag.
    EXPECT_EQ(page->Settings(0).regionActive, 1);
    SelectChannel(*page, 1);
    Drag(*page, {20, 20}, {60, 60});
    EXPECT_EQ(page->Settings(1).region.count, 1) << "640 x 480 keeps its boxes";
    dialog->OnCancelButton();
}

TEST_F(EventPageTest, MotionSettingsWithoutZonesAskForARegion)
{
    Page* page = OpenPage();
    ASSERT_NE(page, nullptr);
    Click(*page, Page::kIdMotionRecording);
    Click(*page, Page::kIdSetMotion);
    // Each of the two clicks brings its own message; the first refusal does not silence the
    // second.
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Select region please.", "Select region please."}));
    // The refused check boxes have to fall back to unchecked, otherwise the page would show a
    // setting that its stored values do not contain.
    EXPECT_FALSE(page->isChecked(Page::kIdMotionRecording));
    EXPECT_FALSE(page->isChecked(Page::kIdSetMotion));
    EXPECT_EQ(page->Settings(0).useMd & 1, 0);
    EXPECT_EQ(page->Settings(0).setMotion, 0);
    EXPECT_FALSE(page->item(Page::kIdSmallBox)->isEnabled());
    dialog->OnCancelButton();
}

TEST_F(EventPageTest, AnUnreadableWaveFileGivesTheDefaultSound)
{
    platform::testing::TempFolder folder("sentry-wave");
    const std::string wave = folder.path() + "/alarm.wav";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the page tries it. Four bytes are enough to be accepted: the page does not insist on a whole
    // wave file when one is chosen.
    std::ofstream(wave) << "RIFF";
    std::string choice = wave;
    // The lambda holds a reference to choice, so assigning to choice later changes what the next
    // press of Find returns without installing a new chooser.
    Page::SetFileChooserForTesting([&](QWidget*, const QString&) { return QString::fromStdString(choice); });
    Page* page = OpenPage();
    ASSERT_NE(page, nullptr);
    Click(*page, Page::kIdFind);
    EXPECT_TRUE(page->UsesCustomSound());
    EXPECT_EQ(page->itemText(Page::kIdWavePath).toStdString(), wave);

    // Two ways to fail: a path that does not exist, and a folder, which does exist and would pass
    // a mere test for existence.
    for (const std::string& unreadable : {folder.path() + "/missing.wav", folder.path()}) {
        SCOPED_TRACE(unreadable);
        // Emptied for each pass, so that the comparison below sees exactly the message of this
        // press.
        rig.env.messages.Clear();
        choice = unreadable;
        Click(*page, Page::kIdFind);
        // The doubled quotation marks are part of the text the page shows.
        ASSERT_EQ(Texts(), std::vector<std::string>{"Failed to open \"\"Sound File\"\".\nSet default sound by force."});
        EXPECT_EQ(rig.env.messages.Boxes()[0].caption, "Notification");
        // The first pass starts with a valid file chosen, so these checks also show that a failed
        // choice drops the previous one instead of keeping it.
        EXPECT_FALSE(page->UsesCustomSound());
        EXPECT_EQ(page->WaveFile(), "");
        EXPECT_EQ(page->itemText(Page::kIdWavePath), "");
    }
    // A failure must not block later choices. The readable file is picked again, and Apply then
    // has to store both the flag and the path.
    choice = wave;
    Click(*page, Page::kIdFind);
    dialog->OnApplyButton();
    EXPECT_EQ(rig.Manager().GetConfigManager()->m_nUseCustomSound, 1);
    EXPECT_STREQ(rig.Manager().GetConfigManager()->m_szCustomSoundFile, wave.c_str());
}

TEST_F(EventPageTest, ApplyAllCopiesZonesAndEventsButNotTheLinks)
{
    CDeviceLayer& device = *rig.Manager().GetDeviceLayer();
    // Channel 5 gets links of its own in the engine before the page is opened. They are there to
    // prove that Apply All, pressed for channel 2, does not overwrite them.
    device.SetStatusDI(5, 0x0020);
    device.SetStatusDO(5, 0x0100);
    Page* page = OpenPage();
    ASSERT_NE(page, nullptr);
    SelectChannel(*page, 2);
    Drag(*page, {30, 40}, {90, 100});
    Click(*page, Page::kIdMotionRecording);
    Click(*page, Page::kIdSetMotion);
    Click(*page, Page::kIdEventRecording);
    Click(*page, Page::kIdWarningSound);
    Click(*page, Page::kIdMailAtDetection);
    Click(*page, Page::kIdMailAtMotion);
    Click(*page, Page::kIdSensorEnable);
    Click(*page, Page::kIdOutputEnable);
    // The index of a link button is its bit number: the first input gives 0x0001 and the last
    // output, index 15, gives 0x8000.
    Click(*page, Page::kSensorLinkIds[0]);
    Click(*page, Page::kOutputLinkIds[15]);
    page->itemAs<ui::SpinButton>(Page::kIdSpinSeconds)->setPos(17);
    // Two stages: Apply All copies channel 2's settings to the other channels, and Apply then
    // hands the result to the engine, which is where the loop below reads it.
    Click(*page, Page::kIdApplyAll);
    dialog->OnApplyButton();

    for (int ch = 0; ch < kChannelCount; ++ch) {
        SCOPED_TRACE(ch);
        EXPECT_EQ(Display().m_MdRegion[ch].count, 1);
        EXPECT_EQ(Display().m_MdRegion[ch].rect[0].left, 30);
        EXPECT_EQ(Display().m_MdRegion[ch].rect[0].bottom, 100);
        EXPECT_EQ(Display().m_nRegionActive[ch], 1);
        EXPECT_EQ(Display().m_byUseMd[ch] & 1, 1);
        EXPECT_EQ(Display().m_dwEnableMdRegion[ch], 1u);
        // The page works in seconds and the engine in milliseconds: 17 becomes 17,000.
        EXPECT_EQ(Display().m_dwRecTime[ch], 17'000u);
        EXPECT_EQ(rig.Manager().GetIoManager()->GetEventRecording(ch), 1u);
        EXPECT_TRUE(rig.Manager().GetIoManager()->GetEventSound(ch));
        EXPECT_EQ(rig.Manager().GetSMTPConnector()->m_dwEnableIOMail[ch], 1u);
        EXPECT_EQ(rig.Manager().GetSMTPConnector()->m_dwEnableMotionMail[ch], 1u);
        EXPECT_EQ(device.GetEnableDI(ch), 1u);
        EXPECT_EQ(device.GetEnableDO(ch), 1u);
        // The three bits of 0x0E must all be set. The mask leaves any other request bits out of
        // the comparison.
        EXPECT_EQ(CRecordModeTable::Instance()->GetMode(ch) & 0x0E, 0x0E);
        // Links stay with their channel: 2 has what was clicked, 5 has what it had before, and
        // every other channel has none.
        const std::uint16_t di = ch == 2 ? 0x0001 : ch == 5 ? 0x0020 : 0;
        const std::uint16_t dout = ch == 2 ? 0x8000 : ch == 5 ? 0x0100 : 0;
        EXPECT_EQ(device.GetStatusDI(ch), di);
        EXPECT_EQ(device.GetStatusDO(ch), dout);
    }
}

TEST_F(EventPageTest, EachChannelKeepsItsOwnWarningTime)
{
    Page* page = OpenPage();
    ASSERT_NE(page, nullptr);
    auto* spin = page->itemAs<ui::SpinButton>(Page::kIdSpinSeconds);
    const int seconds[] = {7, 120, 1};
    for (int ch = 0; ch < 3; ++ch) {
        SelectChannel(*page, ch);
        spin->setPos(seconds[ch]);
    }
    // Channel 1 is visited first and last, so a value damaged by merely passing through the other
    // channels would show up.
    for (int ch : {1, 0, 2, 1}) {
        SCOPED_TRACE(ch);
        SelectChannel(*page, ch);
        EXPECT_EQ(page->WarningSeconds(), seconds[ch]);
        EXPECT_EQ(page->itemText(Page::kIdSeconds), QString::number(seconds[ch]));
    }
    // Channel 1 is still the selected one after the loop, so this click changes that channel and
    // leaves the three times as they are.
    Click(*page, Page::kIdEventRecording);
    dialog->OnApplyButton();
    for (int ch = 0; ch < 3; ++ch)
        EXPECT_EQ(Display().m_dwRecTime[ch], seconds[ch] * 1000u);
    // Channel 3 was never selected and keeps five seconds, so Apply did not spread the last shown
    // time to it.
    EXPECT_EQ(Display().m_dwRecTime[3], 5000u);
}

TEST_F(EventPageTest, ApplyRebuildsTheCellsFromTheBoxThatRemains)
{
    Page* page = OpenPage();
    ASSERT_NE(page, nullptr);
    Drag(*page, {0, 0}, {15, 15});      // slot 0: cells 0..1 of rows 0..1
    Drag(*page, {160, 120}, {175, 135}); // slot 1: columns 20..21 of rows 15..16
    // Empties slot 0 while slot 1 stays where it is, so the first box in use is not the first
    // slot.
    RightClick(*page, {5, 5});
    ASSERT_EQ(page->Settings(0).region.count, 1);
    ASSERT_EQ(page->Settings(0).region.enabled[1], 1);
    dialog->OnApplyButton();
    const MdBlockGrid& cells = Display().GetMdBlockGrid();
    for (int row = 0; row < 30; ++row)
        for (int column = 0; column < 40; ++column) {
            const bool inside = row >= 15 && row <= 16 && column >= 20 && column <= 21;
            // A cell is 8 pixels wide and high and rows are 40 cells long. The box from 160, 120
            // to 175, 135 covers columns 20 to 21 and rows 15 to 16, and being in slot 1 it writes
            // 2. Any 1 left over would come from the deleted box.
            ASSERT_EQ(cells[0][row * 40 + column], inside ? 2 : 0) << row << "," << column;
        }
}

TEST_F(EventPageTest, TheSmallBoxModeChangesAtOnce)
{
    Page* page = OpenPage();
    ASSERT_NE(page, nullptr);
    Drag(*page, {20, 20}, {60, 60});
    Click(*page, Page::kIdSetMotion);
    Click(*page, Page::kIdSmallBox);
    // No Apply has been pressed: this mode goes straight to the engine, with 2 for on and 1 for
    // off.
    EXPECT_EQ(Display().m_nSmallBoxMode[0], 2);
    Click(*page, Page::kIdApplyAll);
    // Apply All also reaches the engine directly for this setting, while the zones and events it
    // copies wait for Apply.
    EXPECT_EQ(Display().m_nSmallBoxMode[9], 2);
    Click(*page, Page::kIdSmallBox);
    EXPECT_EQ(Display().m_nSmallBoxMode[0], 1);
    // isVisibleTo asks whether the control would show if the page did, so the answer does not
    // depend on the state of the windows around it.
    EXPECT_TRUE(page->item(Page::kIdSmallBox)->isVisibleTo(page)) << "no display board";
    dialog->OnCancelButton();
}

TEST_F(EventPageTest, ThePreviewShowsTheZonesAndTheBoxBeingDrawn)
{
    Display().m_nVideoValid[0] = 1; // boxes are drawn over a channel with video
    Page* page = OpenPage();
    ASSERT_NE(page, nullptr);
    Drag(*page, {40, 30}, {150, 120});
    Drag(*page, {200, 150}, {300, 220});
    // A third box, still being drawn.
    uitest::mousePress(page, At(*page, 10, 200));
    // There is no release yet, so this box exists only as a drag in progress while the next two
    // clicks change other settings.
    uitest::mouseMove(page, At(*page, 30, 230), Qt::LeftButton);
    Click(*page, Page::kIdSensorEnable);
    Click(*page, Page::kSensorLinkIds[2]);
    // A picture drawn after the edits, then the page held still.
    const int drawn = page->Preview()->Pictures();
    // Two more pictures are needed because the first of them may have been started before the last
    // edit.
    ASSERT_TRUE(uitest::pumpUntil([&] { return page->Preview()->Pictures() >= drawn + 2; }));
    // Stop first, then pump: a picture already queued is delivered now and none follows, so the
    // pixels and the screenshot below show the same state.
    page->Preview()->Stop();
    uitest::pumpEvents();
    const QImage preview = page->PreviewPicture();
    ASSERT_FALSE(preview.isNull());
    const QRgb yellow = qRgb(255, 255, 0);
    // Each box (left, top to right, bottom inclusive) is framed from its left
    // and top to one pixel short of its right and bottom, as the display
    // engine frames a box (right and bottom exclusive).
    const struct {
        int left, top, right, bottom;
    } boxes[] = {{40, 30, 150, 120}, {200, 150, 300, 220}, {10, 200, 30, 230}};
    for (const auto& b : boxes) {
        SCOPED_TRACE(b.left);
        // The mask drops the alpha byte and compares the colour alone. For the first box the
        // corners tested are 40, 30 and 149, 119; the pixel at 150, 120 must already be free of
        // the frame.
        EXPECT_EQ(preview.pixel(b.left, b.top) & 0xFFFFFF, yellow & 0xFFFFFF);
        EXPECT_EQ(preview.pixel(b.right - 1, b.bottom - 1) & 0xFFFFFF, yellow & 0xFFFFFF);
        EXPECT_EQ(preview.pixel(b.right - 1, b.top + 5) & 0xFFFFFF, yellow & 0xFFFFFF);
        // Three pixels inside the corner the video has to show through: a box is an outline and
        // not a filled area.
        EXPECT_NE(preview.pixel(b.left + 3, b.top + 3) & 0xFFFFFF, yellow & 0xFFFFFF);
        EXPECT_NE(preview.pixel(b.right, b.bottom) & 0xFFFFFF, yellow & 0xFFFFFF);
    }
    // An empty string means that the shot matches; otherwise the returned text appears in the
    // failure.
    EXPECT_EQ(CompareShot(*dialog, "setup_event.png"), "");
    // Ends the open drag before the dialog is closed.
    uitest::mouseRelease(page, At(*page, 30, 230));
    dialog->OnCancelButton();
}

// A motion in a zone drawn on the page starts the channel's motion recording.
TEST_F(EventPageTest, ANewZoneReachesTheEncoderAndItsMotionStartsRecording)
{
    rig.Manager().StartRecording();
    CDvrDriver& board = *rig.Manager().GetDeviceLayer()->CaptureBoard();
    // The picture is held still so that motion occurs only where the test asks for it with
    // SetMotion.
    board.SetStill(true);
    Page* page = OpenPage();
    ASSERT_NE(page, nullptr);
    Drag(*page, {100, 70}, {220, 170}); // the board's motion area, the middle of the picture
    Click(*page, Page::kIdMotionRecording);
    dialog->OnApplyButton();
    EXPECT_EQ(CRecordModeTable::Instance()->GetMode(0) & Page::kRequestMotion, Page::kRequestMotion);
    // Row 12, column 15 covers x 120 to 127 and y 96 to 103, which lies inside the zone. The value
    // 1 is slot 0's number plus one.
    EXPECT_EQ(Display().GetMdBlockGrid()[0][12 * 40 + 15], 1);

    // The frame budget starts afresh every second, as the window's timer does.
    auto second = std::chrono::steady_clock::now();
    // The condition also does the timer's work: each poll resets the frame budget once a second
    // has passed, so the budget is renewed only while pumpUntil is polling.
    const auto recording = [&] {
        if (std::chrono::steady_clock::now() - second >= std::chrono::seconds(1)) {
            second = std::chrono::steady_clock::now();
            CFrameRateAllocator::Instance()->ResetSecond();
        }
        return (Display().m_byRecStatus[0].load() & 0x02) != 0;
    };
    // Has to run its full time. At 1.5 seconds it spans at least one reset of the budget, so a
    // recording held back only by a spent budget would have had its chance to start.
    EXPECT_FALSE(uitest::pumpUntil(recording, std::chrono::milliseconds(1500))) << "no motion yet";
    board.SetMotion(0, true);
    EXPECT_TRUE(uitest::pumpUntil(recording));
    board.SetMotion(0, false);
}

class EventPageBoardTest : public EventPageTest {
protected:
    // The value is written before the base class starts the rig, so that the board is already
    // known when the manager comes up; the test asserts this before it looks at the page.
    void SetUp() override
    {
        platform::Registry().WriteDword(platform::RegistryHive::LocalMachine,
                                        "System\\CurrentControlSet\\Services\\Prism\\Parameters", "DisplayBoard", 1);
        EventPageTest::SetUp();
    }
};

TEST_F(EventPageBoardTest, WithADisplayBoardTheSmallBoxIsHidden)
{
    ASSERT_TRUE(CVornManager::IsDisplayBoard());
    Page* page = OpenPage();
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->item(Page::kIdSmallBox)->isVisibleTo(page));
    dialog->OnCancelButton();
}

} // namespace
