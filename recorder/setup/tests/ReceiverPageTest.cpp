// The Receiver tab: the model list and its texts, the port, the swaps, and
// Apply on the pseudo-terminal receiver.
#include <QCoreApplication>
#include <QKeyEvent>

#include "CameraCommand.h"
#include "DevicePageTestSupport.h"
#include "recorder/core/CVornManager.h"
#include "recorder/setup/CConfigReceiverPage.h"

namespace {

using Page = CConfigReceiverPage;
// Position of the page among the dialog's tabs. ShowTab takes it as a plain number, so a tab added
// before this one changes it.
constexpr int kTab = 7;

class ReceiverPageTest : public setuptest::DevicePageTest {};

// Rows run from 0 to kReceiverCount - 1, so a stored receiver of kReceiverCount is the first value
// past the end. It is set before Open() because the message is expected while the dialog opens,
// before the tab is shown. The list must still be filled in full so that the operator can choose a
// valid row.
TEST_F(ReceiverPageTest, AStoredRowPastTheTableSaysSoAndShowsUnknown)
{
    rig.Manager().m_ReceiverType = {CControlPTZ::kReceiverCount, 5};
    Open();
    ASSERT_EQ(messages.Boxes().size(), 1u);
    EXPECT_EQ(messages.Boxes()[0].text, "Current Setting was wrong.\nUpdate device list please.");
    EXPECT_EQ(messages.Boxes()[0].caption, "Initialize Error");
    Page& page = ShowTab<Page>(kTab);
    EXPECT_EQ(page.itemText(Page::kIdCompany), "Unknown");
    EXPECT_EQ(page.itemText(Page::kIdBaudRate), "Unknown");
    EXPECT_EQ(Rows(page, Page::kIdModelList), CControlPTZ::kReceiverCount);
}

TEST_F(ReceiverPageTest, ChoosingARowShowsItsTextsAndParityByName)
{
    // The parity names by code.
    const char* const names[] = {"Space", "Mark", "None", "Odd", "Even"};
    // The codes double as indexes into names, so 0 is "Space" and 4 is "Even". The same array
    // gives the expected parity text of the rows below.
    for (int code = 0; code < 5; ++code)
        EXPECT_STREQ(Page::ParityName(code), names[code]) << code;
    Open();
    Page& page = ShowTab<Page>(kTab);
    CControlPTZ* ptz = rig.Manager().GetControlPTZ();
    // One row of each parity code the receiver table holds.
    bool seen[5] = {};
    // Walks the table and clicks the first row found for each parity code. A code above 4 is
    // skipped before it can index past the end of seen and names.
    for (int row = 0; row < ptz->GetTotalReceiverCount(); ++row) {
        const tagRECEIVERINFO* info = ptz->GetReceiverInfo(row);
        ASSERT_NE(info, nullptr);
        if (info->parityCode > 4 || seen[info->parityCode])
            continue;
        seen[info->parityCode] = true;
        SCOPED_TRACE(row);
        ClickRow(page, Page::kIdModelList, row);
        EXPECT_EQ(page.ReceiverType().receiver, row);
        EXPECT_EQ(page.itemText(Page::kIdParity), names[info->parityCode]);
        EXPECT_EQ(page.itemText(Page::kIdCompany).toStdString(), info->maker);
        EXPECT_EQ(page.itemText(Page::kIdModel).toStdString(), info->model);
        EXPECT_EQ(page.itemText(Page::kIdBaudRate), QString("%1 bps").arg(info->baudRate));
        EXPECT_EQ(page.itemText(Page::kIdByteSize), QString("%1 byte").arg(info->dataBits));
        EXPECT_EQ(page.itemText(Page::kIdStopBit), QString::number(info->stopCode));
    }
    // Guards against a loop that checked too little: the table must hold rows with codes 0, 2 and
    // 3. Codes 1 and 4 are checked when present but not required.
    EXPECT_TRUE(seen[0] && seen[2] && seen[3]);
    EXPECT_TRUE(page.IsModified());
    EXPECT_TRUE(messages.Boxes().empty());
}

// A key press moves the list's current row at once, while the page takes the choice over only when
// its timer fires. The fake clock makes that gap testable: the page must still hold row 0 after 99
// ms and row 1 after one more.
TEST_F(ReceiverPageTest, TheArrowKeysChooseWhenTimerOneFires)
{
    // Starts on row 0 so that one press of Down lands on row 1.
    rig.Manager().m_ReceiverType = {0, 5};
    Open();
    Page& page = ShowTab<Page>(kTab);
    auto* list = page.itemAs<QTreeWidget>(Page::kIdModelList);
    const std::string before = page.itemText(Page::kIdModel).toStdString();
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QCoreApplication::sendEvent(list, &down);
    uitest::pumpEvents();
    EXPECT_EQ(list->indexOfTopLevelItem(list->currentItem()), 1);
    // Nothing until the 100 ms timer fires.
    EXPECT_EQ(page.itemText(Page::kIdModel).toStdString(), before);
    EXPECT_EQ(page.ReceiverType().receiver, 0);
    pageTimers.advance(99);
    EXPECT_EQ(page.ReceiverType().receiver, 0);
    pageTimers.advance(1);
    EXPECT_EQ(page.ReceiverType().receiver, 1);
    EXPECT_EQ(page.itemText(Page::kIdModel).toStdString(), rig.Manager().GetControlPTZ()->GetReceiverInfo(1)->model);
    // One shot: the timer is gone.
    pageTimers.advance(1000);
    EXPECT_TRUE(page.IsModified());
}

// Port 5 stands for "not used": applying it stores the number but leaves the receiver's open line
// alone.
TEST_F(ReceiverPageTest, NotUsedKeepsTheOpenPortAndStoresPortFive)
{
    UseReceiver(0);
    rig.Manager().m_ReceiverType = {0, 1};
    Open();
    Page& page = ShowTab<Page>(kTab);
    // List index and port number differ by one, so index 4 is port 5.
    Choose(page, Page::kIdPortList, 4);
    ClickRow(page, Page::kIdModelList, 0);
    dialog->OnApplyButton();
    EXPECT_EQ(rig.Manager().m_ReceiverType.port, 5);
    EXPECT_EQ(rig.Manager().m_ReceiverType.receiver, 0);
    EXPECT_TRUE(messages.Boxes().empty());
    // The pseudo-terminal still takes the camera commands (row 0, camera 4).
    rig.Manager().GetControlPTZ()->SendPTZCommandTo(4, CAM_UP, 0);
    // The second byte is the camera, the third the command's code, and the last the sum of the
    // first three: 41 + 04 + 04 = 49 in hex.
    EXPECT_EQ(Hex(m_pty.Read(4)), "41 04 04 49");
}

// Follows a vertical swap from the check box through Apply to the bytes on the line. The start is
// port 5 and the choice is index 0, so Apply also has to move the receiver to port 1.
TEST_F(ReceiverPageTest, AfterApplyTheSwapIsInForceOnTheReceiver)
{
    rig.Manager().m_ReceiverType = {0, 5};
    Open();
    Page& page = ShowTab<Page>(kTab);
    Choose(page, Page::kIdPortList, 0);
    Click(page, Page::kIdSwapVertical);
    // Before Apply nothing is in force nor stored.
    EXPECT_EQ(rig.Manager().m_nSwapVertical, 0);
    dialog->OnApplyButton();
    EXPECT_EQ(rig.Manager().m_ReceiverType.port, 1);
    EXPECT_EQ(rig.Manager().m_nSwapVertical, 1);
    EXPECT_EQ(rig.Manager().m_nSwapHorizontal, 0);
    // Up sends the code of down, left still its own (row 0, camera 4).
    CControlPTZ* ptz = rig.Manager().GetControlPTZ();
    ptz->SendPTZCommandTo(4, CAM_UP, 0);
    // Without the swap, up sends 04, as the test above shows; here it sends 08, and the sum grows
    // by four from 49 to 4D. Left keeps 01, so the horizontal direction is untouched.
    EXPECT_EQ(Hex(m_pty.Read(4)), "41 04 08 4D");
    ptz->SendPTZCommandTo(4, CAM_LEFT, 0);
    EXPECT_EQ(Hex(m_pty.Read(4)), "41 04 01 46");
}

// Apply is all or nothing here: when the port fails to open, neither the new port nor the swap
// ticked with it may reach the manager.
TEST_F(ReceiverPageTest, APortThatDoesNotOpenStoresNothing)
{
    rig.Manager().m_ReceiverType = {0, 5};
    Open();
    Page& page = ShowTab<Page>(kTab);
    // "COM3" is mapped to nothing that exists.
    m_map.Map("COM3", "/nonexistent/tty");
    // Index 2 is port 3, the "COM3" mapped just above. The mapping has to be in place before Apply
    // tries to open it.
    Choose(page, Page::kIdPortList, 2);
    Click(page, Page::kIdSwapHorizontal);
    dialog->OnApplyButton();
    EXPECT_FALSE(messages.Boxes().empty());
    EXPECT_EQ(rig.Manager().m_ReceiverType.port, 5);
    EXPECT_EQ(rig.Manager().m_nSwapHorizontal, 0);
}

} // namespace
