/*
 * Shows the recorder's network state and its connected clients, and lets an operator disconnect
 * one. OnInitDialog places the dialog and starts a repeating timer; at each tick FillInformation
 * rereads the adapter and count fields and FillList rebuilds the client rows from the net
 * manager's table. The selected row feeds the three detail labels and OnBanishUser, which gets the
 * socket back from the row's text. On a standard screen OnInitDialog freezes the display and OnOk
 * releases it, so those two must stay paired.
 */
#include "recorder/screen/CNetInfoDlg.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <QHeaderView>
#include <QTreeWidget>

#include "net/address/_AI.h"
#include "net/server/IPLIST.h"
#include "recorder/core/AppStart.h"
#include "recorder/core/CCaptureEngine.h"
#include "recorder/core/CDisplayEngine.h"
#include "recorder/core/CNetManager.h"
#include "recorder/core/CVornManager.h"
#include "recorder/screen/WindowDialogStrings.h"
#include "recorder/setup/CConfigDlg.h"
#include "recorder/setup/IConfigOwner.h"
#include "ui/Dc.h"
#include "ui/Fonts.h"
#include "ui/MessageBox.h"
#include "ui/StringTable.h"

namespace {

// A COLORREF holds its bytes as 0x00BBGGRR, so this is pure blue.
constexpr COLORREF kBlue = 0xFF0000;
constexpr int kStrBanishQuestion = 22;
constexpr int kStrOk = 146;
constexpr int kStrTitle = 231;

ui::DialogTemplate Template239()
{
    using ui::ControlKind;
    ui::DialogTemplate t;
    t.width = CNetInfoDlg::kWidth;
    t.height = CNetInfoDlg::kHeight;
    t.titleId = kStrTitle;
    t.controls = {
        {1414, ControlKind::GroupBox, 9, 26, 777, 53, 231},
        {1415, ControlKind::Label, 19, 42, 98, 23, 232},
        {CNetInfoDlg::kIdCurrentIp, ControlKind::IpAddress, 142, 42, 228, 23, 0, "", ui::kReadOnly},
        {1416, ControlKind::Label, 471, 42, 98, 23, 233},
        {CNetInfoDlg::kIdMac, ControlKind::Label, 590, 42, 186, 23, 0, "00-00-00-00-00-00"},
        {1502, ControlKind::GroupBox, 18, 93, 310, 309, 186},
        {1413, ControlKind::Label, 28, 117, 212, 15, 227},
        {CNetInfoDlg::kIdAllowCount, ControlKind::Label, 249, 117, 63, 15, 0, "0"},
        {1505, ControlKind::Label, 30, 152, 156, 12, 187},
        {CNetInfoDlg::kIdTcpCount, ControlKind::Label, 194, 152, 117, 15, 0, "0"},
        {1506, ControlKind::Label, 30, 177, 156, 12, 188},
        {CNetInfoDlg::kIdModemCount, ControlKind::Label, 194, 177, 117, 15, 0, "0"},
        {1507, ControlKind::Label, 30, 203, 156, 12, 189},
        {CNetInfoDlg::kIdWaypointStatus, ControlKind::Label, 194, 203, 117, 15, 0, ""},
        {1508, ControlKind::Label, 30, 228, 156, 12, 333},
        {CNetInfoDlg::kIdWaypointId, ControlKind::Label, 194, 228, 117, 15, 0, ""},
        {1503, ControlKind::GroupBox, 19, 408, 308, 143, 334},
        {1513, ControlKind::Label, 28, 432, 119, 18, 335},
        {CNetInfoDlg::kIdClientId, ControlKind::Label, 158, 432, 158, 18, 0, ""},
        {1515, ControlKind::Label, 28, 461, 119, 18, 336},
        {CNetInfoDlg::kIdClientIp, ControlKind::Label, 158, 461, 158, 18, 0, ""},
        {1517, ControlKind::Label, 28, 488, 119, 18, 337},
        {CNetInfoDlg::kIdSocket, ControlKind::Label, 158, 488, 158, 18, 0, ""},
        {CNetInfoDlg::kIdBanish, ControlKind::PushButton, 28, 518, 289, 21, 338},
        {1504, ControlKind::GroupBox, 341, 93, 438, 458, 339},
        {CNetInfoDlg::kIdList, ControlKind::ListView, 350, 111, 422, 398},
        {CNetInfoDlg::kIdUpdate, ControlKind::PushButton, 350, 518, 422, 21, 340},
        {CNetInfoDlg::kIdLine, ControlKind::EtchedLine, 10, 565, 775, 2},
        {CNetInfoDlg::kIdVersion, ControlKind::Label, 10, 569, 600, 20, 0, ""},
        {CNetInfoDlg::kIdOkButton, ControlKind::PushButton, 705, 570, 80, 20, kStrOk},
    };
    return t;
}

QString Dotted(const std::uint8_t (&a)[4])
{
    return QString::asprintf("%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
}

} // namespace

CNetInfoDlg::CNetInfoDlg(IConfigOwner* owner)
    : SkinnedDialog(owner ? owner->GetOwnerWindow() : nullptr), m_pOwner(owner),
      m_strProductVersion(kSentryProductVersion)
{
    AddWindowDialogStrings();
    setWindowFlag(Qt::FramelessWindowHint, true);
    if (QWidget* window = owner ? owner->GetOwnerWindow() : nullptr)
        m_rcOwner = QRect(window->mapToGlobal(QPoint(0, 0)), window->size());
    if (CVornManager* manager = owner ? owner->GetVornManager() : nullptr)
        m_pNetManager = manager->GetNetManager();
    buildControls(Template239());
    onCommand(kIdOkButton, [this] { OnOk(); });
    onCommand(kIdBanish, [this] { OnBanishUser(); });
    onCommand(kIdUpdate, [this] { OnUpdateUserList(); });
    onNotify(kIdList, ui::kNmClick, [this] { ShowSelectedClient(); });
    onNotify(kIdList, ui::kNmRClick, [this] { ShowSelectedClient(); });
    // The key notice can come before the list has moved its selection, so the details are read a
    // little later, in OnTimer.
    onNotify(kIdList, ui::kLvnKeyDown, [this] { setTimer(kTimerKey, kKeyDelayMs); });
    onTimer([this](int id) { OnTimer(id); });
    // Enter, Escape and the close box end nothing: only Ok does.
    onCommand(ui::kIdOk, [] {});
    onCommand(ui::kIdCancel, [] {});
}

CNetInfoDlg::~CNetInfoDlg() = default;

bool CNetInfoDlg::OnInitDialog()
{
    setWindowTitle(ui::loadString(kStrTitle));
    m_strLastError = "No Error";
    const std::string version = FormatVersionText(m_strProductVersion);
    // The answer "Unknown Version" already contains the word, so "Version " is put only before
    // other answers.
    setItemText(kIdVersion, QString::fromStdString(
                                "Sentry " + (version == "Unknown Version" ? version : "Version " + version)));
    setGeometry(m_rcOwner.x(), m_rcOwner.y(), kWidth, kHeight);
    setFixedSize(kWidth, kHeight);
    if (IsNonStandardScreen()) {
        // Records which branch ran: it lets the title band move the dialog and tells OnOk that
        // there is no freeze to release.
        m_bCentred = true;
        if (QWidget* main = m_pOwner ? m_pOwner->GetMainDialog() : nullptr) {
            const QRect r(main->mapToGlobal(QPoint(0, 0)), main->size());
            // QRect::center() rounds down for an even size, which the added pixel makes up for: a
            // 1024 x 768 main dialog at 0,0 has its centre at (511, 383), which gives (112, 84)
            // and so equal margins on both sides.
            move(r.center() - QPoint(kWidth / 2, kHeight / 2) + QPoint(1, 1));
        }
    } else if (CVornManager* manager = m_pOwner ? m_pOwner->GetVornManager() : nullptr) {
        if (CDisplayEngine* display = manager->GetDisplayEngine())
            display->SetFreeze(true);
    }
    auto* list = itemAs<QTreeWidget>(kIdList);
    list->setColumnCount(3);
    list->setHeaderLabels({ui::loadString(335), ui::loadString(336), ui::loadString(337)});
    // The list's client width from its own rectangle: its viewport takes its
    // size only when the dialog is shown.
    const int width = list->contentsRect().width();
    // Integer division may leave a few pixels over: a width of 420 gives 168, 168 and 84, while
    // 418 gives 167, 167 and 83, one short.
    list->setColumnWidth(0, width * 2 / 5);
    list->setColumnWidth(1, width * 2 / 5);
    list->setColumnWidth(2, width / 5);
    for (int column = 0; column < 3; ++column)
        list->headerItem()->setTextAlignment(column, Qt::AlignLeft | Qt::AlignVCenter);
    FillInformation();
    FillList(-1);
    setTimer(kTimerRefresh, kRefreshMs);
    return true;
}

int CNetInfoDlg::DoModal()
{
    OnInitDialog();
    return doModal();
}

void CNetInfoDlg::FillInformation()
{
    if (!m_pNetManager)
        return;
    setItemInt(kIdAllowCount, m_pNetManager->GetAllowUserCount());
    setItemInt(kIdTcpCount, m_pNetManager->GetUserCount());
    setItemInt(kIdModemCount, m_pNetManager->IsModemUserConnected() ? 1 : 0);
    setItemText(kIdWaypointStatus, QString::fromLatin1(m_pNetManager->GetDynamicIpRegist() ? "Enable" : "Disable"));
    setItemText(kIdWaypointId, QString::fromStdString(m_pNetManager->GetDynamicIpUserId()));
    // Zeroed first, so a table that GetNicInfo leaves untouched counts as no adapter. The count is
    // capped at kMaxAdapters because it bounds the index into the address and mac arrays.
    _AI table = {};
    m_pNetManager->GetNicInfo(&table);
    const int count = std::min<int>(table.count, kMaxAdapters);
    if (count >= 1) {
        int index = 0;
        std::string address;
        m_pNetManager->GetCurrentNic(index, address);
        // An index the table does not hold shows the first adapter.
        if (index < 0 || index >= count)
            index = 0;
        setItemText(kIdCurrentIp, Dotted(table.address[index]));
        const std::uint8_t* m = table.mac[index];
        setItemText(kIdMac, QString::asprintf("%02X-%02X-%02X-%02X-%02X-%02X", m[0], m[1], m[2], m[3], m[4], m[5]));
    } else {
        setItemText(kIdCurrentIp, QStringLiteral("127.0.0.1"));
        setItemText(kIdMac, QStringLiteral("You have no NIC."));
    }
}

// Rows are made only for the valid slots, so a row number is not a slot number: with slots 0 and 3
// valid the rows are 0 and 1. The other methods therefore work from the texts in the row, not from
// the table.
void CNetInfoDlg::FillList(int select)
{
    auto* list = itemAs<QTreeWidget>(kIdList);
    {
        // Clearing and reselecting would otherwise signal changes from a half-built list;
        // ShowSelectedClient runs once, after the list is complete.
        const QSignalBlocker quiet(list);
        // clear() deletes the row items, so no QTreeWidgetItem pointer may be kept across a
        // refill.
        list->clear();
        const IPLIST* clients = m_pNetManager ? m_pNetManager->GetIpList() : nullptr;
        if (clients) {
            for (int i = 0; i < kIpListSize; ++i) {
                if (clients->valid[i] != 1)
                    continue;
                auto* row = new QTreeWidgetItem(list);
                // strnlen stops at the given field size, so a text that fills its field without a
                // terminating zero is still read within it.
                row->setText(0, QString::fromLatin1(clients->id[i], static_cast<int>(strnlen(clients->id[i], kNetTextSize))));
                row->setText(1, QString::fromLatin1(clients->address[i], static_cast<int>(strnlen(clients->address[i], 16))));
                // OnBanishUser parses this text back into the socket number, so both places have
                // to use base 16.
                row->setText(2, QString::asprintf("0x%08X", static_cast<unsigned>(clients->socket[i])));
            }
        }
        // A row past the end selects nothing: select 3 with three rows clears the selection, as -1
        // does.
        if (select >= 0 && select < list->topLevelItemCount())
            list->setCurrentItem(list->topLevelItem(select));
        else
            list->setCurrentItem(nullptr);
    }
    ShowSelectedClient();
}

int CNetInfoDlg::SelectionMark() const
{
    auto* list = itemAs<QTreeWidget>(kIdList);
    QTreeWidgetItem* current = list ? list->currentItem() : nullptr;
    return current ? list->indexOfTopLevelItem(current) : -1;
}

int CNetInfoDlg::RowCount() const
{
    auto* list = itemAs<QTreeWidget>(kIdList);
    return list ? list->topLevelItemCount() : 0;
}

QString CNetInfoDlg::RowText(int row, int column) const
{
    auto* list = itemAs<QTreeWidget>(kIdList);
    QTreeWidgetItem* item = list ? list->topLevelItem(row) : nullptr;
    return item ? item->text(column) : QString();
}

void CNetInfoDlg::ShowSelectedClient()
{
    const int row = SelectionMark();
    if (row >= 0) {
        setItemText(kIdClientId, RowText(row, 0));
        setItemText(kIdClientIp, RowText(row, 1));
        setItemText(kIdSocket, RowText(row, 2));
    } else {
        for (int id : {kIdClientId, kIdClientIp, kIdSocket})
            setItemText(id, QStringLiteral("None"));
    }
}

void CNetInfoDlg::OnBanishUser()
{
    const int row = SelectionMark();
    if (row < 0)
        return;
    // Copies are taken before the question, so a rebuild of the list while the box is open cannot
    // change which client is meant.
    const QString id = RowText(row, 0), address = RowText(row, 1), socket = RowText(row, 2);
    // One arg() call with all four texts replaces the markers in a single pass, so a %1 inside a
    // client's ID stays as it is.
    const QString question = QStringLiteral("IP : %1, Socket : %2\n[%3] %4")
                                 .arg(address, socket, id, ui::loadString(kStrBanishQuestion));
    const int answer = ui::messageBox(question, kStrNotification, platform::kMbYesNo | ui::kMbIconExclamation);
    if (answer == platform::kIdYes && m_pNetManager) {
        bool ok = false;
        // Reverses the 0x%08X format: "0x000001A4" gives 420, and the cast from unsigned turns
        // 0xFFFFFFFF back into -1. A text that does not parse disconnects no one.
        const unsigned value = socket.toUInt(&ok, 16);
        if (ok)
            m_pNetManager->BanishUser(static_cast<int>(value));
    }
    FillList(-1);
    FillInformation();
}

void CNetInfoDlg::OnUpdateUserList()
{
    FillList(-1);
    FillInformation();
}

void CNetInfoDlg::OnTimer(int id)
{
    if (id == kTimerKey) {
        // The timer repeats, so stopping it here makes the key delay run once for each setTimer.
        stopTimer(kTimerKey);
        ShowSelectedClient();
    } else if (id == kTimerRefresh) {
        FillInformation();
        // SelectionMark() is evaluated before FillList clears the list, so the selection is
        // carried over by its row number.
        FillList(SelectionMark());
    }
}

void CNetInfoDlg::OnOk()
{
    stopTimer(kTimerRefresh);
    // OnInitDialog froze only the display, but capture and display are both released here, and the
    // owner is told afterwards. A centred dialog froze nothing and leaves the freeze state alone.
    if (!m_bCentred) {
        CVornManager* manager = m_pOwner ? m_pOwner->GetVornManager() : nullptr;
        if (CCaptureEngine* capture = manager ? manager->GetCaptureEngine() : nullptr)
            capture->SetFreeze(false, false);
        if (CDisplayEngine* display = manager ? manager->GetDisplayEngine() : nullptr)
            display->SetFreeze(false);
        // The operator's freeze ended with it: the window shows Freeze On again.
        if (m_pOwner)
            m_pOwner->OnFreezeCleared();
    }
    m_strLastError = "No Error";
    endDialog(ui::kIdOk);
}

void CNetInfoDlg::DrawFrames(ui::Dc& dc) const
{
    // The values are left, top, right and bottom: the frame runs around the three lower group
    // boxes, which reach to x 779 and y 551, and ends above the etched line at y 565.
    dc.frameRect({9, 87, 786, 561}, kBlue);
}

int OpenNetInfoDialog(IConfigOwner& owner)
{
    auto dialog = std::make_unique<CNetInfoDlg>(&owner);
    return dialog->DoModal();
}
