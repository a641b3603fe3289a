// Apply runs the edited pages in the order General, Channel, Store: the
// General page restarts capture before the Channel page stores its video
// values on the boards.
#include <algorithm>

#include <QSlider>

#include "CDvrDriver.h"
#include "SetupTestSupport.h"
#include "recorder/core/CDeviceLayer.h"
#include "recorder/setup/CConfigChannelPage.h"
#include "recorder/setup/CConfigGeneralPage.h"
#include "recorder/setup/CConfigStorePage.h"

namespace {

using setuptest::Choose;
using setuptest::Click;
using setuptest::SetupRig;

// Edits one control on each of the three pages, applies, and reads the order back from the calls
// logged by the capture board. The first "Start" marks the restart made for the General page and
// the first matching SetColor marks the Channel page storing its values, so comparing their
// positions compares the pages. The Store page's edit is checked by its value in the manager.
TEST(ApplyOrderTest, EditedPagesApplyInTheOrderGeneralChannelStore)
{
    SetupRig rig;
    ASSERT_TRUE(rig.Start()) << rig.Manager().GetLastErrorText();
    const int sound = rig.Manager().m_nUseSound;
    auto dialog = rig.Open();
    Choose(*dialog->Page(0), CConfigGeneralPage::kIdExitMethod, 1);
    for (int tab : {1, 2}) {
        dialog->setRadioIndex(1033, tab);
        dialog->command(CConfigDlg::TabButton(tab));
    }
    Click(*dialog->Page(2), CConfigStorePage::kIdSound);
    dialog->setRadioIndex(1033, 1);
    dialog->command(1034);
    CConfigPage* channel = dialog->Page(1);
    auto* slider = channel->itemAs<QSlider>(CConfigChannelPage::kSliders[0]);
    slider->setValue(-25);
    channel->scroll({CConfigChannelPage::kSliders[0], ui::kSbThumbPosition, -25, true});

    CDvrDriver* board = rig.Manager().GetDeviceLayer()->CaptureBoard();
    // The slider move above already reaches the board live, so the log is emptied here; otherwise
    // std::find could stop at a call made before Apply.
    board->ClearCalls();
    board->SetRecording(true);
    dialog->command(CConfigDlg::kIdApply);
    board->SetRecording(false);
    const std::vector<std::string> calls = board->Calls();
    const auto start = std::find(calls.begin(), calls.end(), "Start");
    // Slider position -25 means brightness 25. The arguments are channel, brightness, contrast,
    // hue, saturation and sharpness, so only the brightness differs from what channel 0 is
    // expected to hold.
    const auto stored = std::find(calls.begin(), calls.end(), CallLog::Text("SetColor", 0, 25, 255, 0, 255, 0));
    ASSERT_NE(start, calls.end());
    ASSERT_NE(stored, calls.end());
    EXPECT_LT(start - calls.begin(), stored - calls.begin());
    EXPECT_EQ(rig.Manager().m_nUseSound, sound ? 0 : 1);
    EXPECT_EQ(dialog->result(), ui::kIdOk);
    EXPECT_FALSE(dialog->isVisible());
}

} // namespace
