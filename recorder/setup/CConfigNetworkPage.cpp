/*
 * Edits the network manager's settings through page members. OnInitDialog copies them in, the
 * handlers and UpdateData keep the members in step with the controls, and Apply passes them back,
 * restarts the servers and saves. The two address lists are the exception: they live only in their
 * list boxes until Apply reads them out. The adapter table is fetched afresh whenever it is
 * needed, so the chosen index is checked against it each time. The filter type decides which list
 * the add and remove buttons work on.
 */
#include "recorder/setup/CConfigNetworkPage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <QEvent>
#include <QLineEdit>
#include <QListWidget>

#include "recorder/core/CNetManager.h"
#include "recorder/core/CVornManager.h"
#include "recorder/setup/IConfigOwner.h"
#include "recorder/setup/SetupPageStrings.h"
#include "ui/MessageBox.h"
#include "ui/SpinButton.h"

namespace {

using ui::ControlKind;

constexpr int kStrGeneralError = 2;
constexpr int kStrModemFailed = 12;
constexpr int kStrNoData = 23;
constexpr int kStrNoSelection = 24;
constexpr int kStrListFull = 25;
constexpr int kStrInvalidPort = 40;
// The registration user ID is read up to this length.
constexpr int kUserIdLength = 12;
// The notification of an edit that lost the focus.
constexpr int kEnKillFocus = 0x200;
// Errors that stop an action use the first style and the registration result uses the second; both
// stay on top of other windows.
constexpr unsigned kErrorBox = platform::kMbOk | platform::kMbIconError | platform::kMbTopmost;
constexpr unsigned kNoticeBox = platform::kMbOk | ui::kMbIconExclamation | platform::kMbTopmost;

QString Dotted(const std::uint8_t (&address)[4])
{
    return QStringLiteral("%1.%2.%3.%4").arg(address[0]).arg(address[1]).arg(address[2]).arg(address[3]);
}

// The dotted-quad text of an address edit: as the address control reads
// them, a blank field is 0 and a number above 255 is 255.
std::string AddressText(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    int numbers[4] = {};
    for (int i = 0; i < 4 && i < parts.size(); ++i)
        numbers[i] = std::min(parts[i].trimmed().toInt(), 255);
    char dotted[16];
    std::snprintf(dotted, sizeof dotted, "%d.%d.%d.%d", numbers[0], numbers[1], numbers[2], numbers[3]);
    return dotted;
}

} // namespace

CConfigNetworkPage::CConfigNetworkPage() : CConfigPage(kTemplateId)
{
    AddSetupPageStrings();
}

// The rows follow the same layout as on the other pages. The user limit edit is read-only and is
// changed through its spin button, while the port can be typed as well. The web server and
// anonymous boxes are laid out hidden and disabled.
ui::DialogTemplate CConfigNetworkPage::Template() const
{
    ui::DialogTemplate t;
    t.controls = {
        {1410, ControlKind::GroupBox, 12, 11, 362, 87, 220},
        {kIdUseNetworkServer, ControlKind::CheckBox, 21, 30, 308, 15, 221},
        {kIdUseModemServer, ControlKind::CheckBox, 21, 51, 308, 15, 222},
        {kIdUseHttpServer, ControlKind::CheckBox, 21, 72, 308, 15, 223, nullptr, ui::kHidden | ui::kDisabled},
        {1411, ControlKind::GroupBox, 12, 110, 362, 374, 224},
        {kIdUserAnonymous, ControlKind::CheckBox, 21, 326, 231, 15, 225, nullptr, ui::kHidden | ui::kDisabled},
        {1412, ControlKind::Label, 21, 129, 217, 15, 226},
        {kIdPort, ControlKind::Edit, 261, 128, 91, 20, 0, nullptr, ui::kDigits},
        {kIdSpinPort, ControlKind::Spin, 350, 128, 18, 20},
        {1413, ControlKind::Label, 21, 162, 217, 15, 227},
        {kIdUserLimit, ControlKind::Edit, 261, 159, 91, 20, 0, nullptr, ui::kReadOnly | ui::kDigits},
        {kIdSpinUserLimit, ControlKind::Spin, 350, 159, 18, 20},
        {kIdForceIp, ControlKind::CheckBox, 21, 198, 207, 15, 228},
        {kIdUseIpShare, ControlKind::CheckBox, 21, 224, 135, 15, 229},
        {kIdDipUserId, ControlKind::Edit, 21, 255, 142, 21},
        {kIdRegister, ControlKind::PushButton, 172, 255, 193, 21, 230},
        {1414, ControlKind::GroupBox, 385, 11, 376, 87, 231},
        {1415, ControlKind::Label, 396, 32, 98, 15, 232},
        {1416, ControlKind::Label, 396, 57, 98, 15, 233},
        {kIdCurrentIp, ControlKind::IpAddress, 518, 29, 228, 18, 0, nullptr, ui::kReadOnly},
        {kIdMac, ControlKind::Label, 518, 54, 170, 18, 0, "00-00-00-00-00-00"},
        {kIdChangeNic, ControlKind::PushButton, 697, 54, 49, 18, 0, "<>"},
        {1417, ControlKind::GroupBox, 387, 110, 375, 48, 234},
        {kIdFilterNone, ControlKind::RadioButton, 394, 131, 98, 15, 235, nullptr, ui::kGroup},
        {kIdFilterWhite, ControlKind::RadioButton, 508, 131, 98, 15, 236},
        {kIdFilterBlack, ControlKind::RadioButton, 627, 131, 98, 15, 237},
        {1418, ControlKind::GroupBox, 387, 167, 375, 45, 238},
        {kIdAddAddress, ControlKind::IpAddress, 396, 183, 228, 18},
        {kIdAdd, ControlKind::PushButton, 641, 183, 105, 21, 239},
        {1419, ControlKind::GroupBox, 387, 222, 375, 261, 240},
        {1420, ControlKind::Label, 401, 240, 98, 14, 241},
        {1421, ControlKind::Label, 583, 240, 89, 14, 242},
        {kIdWhiteList, ControlKind::ListBox, 397, 257, 172, 188},
        {kIdBlackList, ControlKind::ListBox, 579, 257, 172, 188},
        {kIdRemove, ControlKind::PushButton, 397, 450, 355, 26, 243},
    };
    return t;
}

// Fails before the base set-up when there is no owner or network manager, since the rest of the
// page uses m_pNetManager without testing it.
bool CConfigNetworkPage::OnInitDialog()
{
    CVornManager* owner = GetOwnerManager();
    if (!owner || !owner->GetNetManager())
        return false;
    m_pNetManager = owner->GetNetManager();
    CConfigPage::OnInitDialog();

    CNetManager& net = *m_pNetManager;
    m_byServerBits = net.GetEnable();
    // Only the low eight bits are kept, here and again in Apply, so a count of 300 would be taken
    // as 44.
    m_nUserLimit = net.GetAllowUserCount() & 0xFF;
    m_nIpShare = net.GetIpShare() ? 1 : 0;
    m_nForceReg = net.GetForceRegId() ? 1 : 0;
    m_nPort = static_cast<std::uint32_t>(net.GetPort());
    // The manager reports the index as an int and the address through a second output; the page
    // keeps the pair together because SetCurrentNic needs both.
    int index = 0;
    net.GetCurrentNic(index, m_strNicAddress);
    m_byNicIndex = static_cast<std::uint8_t>(index);
    m_nFilterType = net.GetIpManagerType();

    auto* limitSpin = itemAs<ui::SpinButton>(kIdSpinUserLimit);
    limitSpin->setRange(1, 100);
    limitSpin->setPos(m_nUserLimit);
    auto* portSpin = itemAs<ui::SpinButton>(kIdSpinPort);
    portSpin->setRange(kMinPort, kMaxPort);
    portSpin->setPos(static_cast<int>(m_nPort));
    // The server bits are 1 for the network server, 2 for the modem server and 4 for the web
    // server. They stay in one byte, which Apply passes whole to Restart.
    setChecked(kIdUseNetworkServer, m_byServerBits & 1);
    setChecked(kIdUseModemServer, m_byServerBits & 2);
    setChecked(kIdUseHttpServer, m_byServerBits & 4);
    auto* white = itemAs<QListWidget>(kIdWhiteList);
    auto* black = itemAs<QListWidget>(kIdBlackList);
    // An entry is a 16-byte field that need not end in a null, so strnlen bounds the read. The
    // count is capped at kMaxAddresses, the size of the arrays that Apply fills later.
    for (int i = 0; i < std::min(net.GetWhiteCount(), kMaxAddresses); ++i)
        white->addItem(QString::fromLatin1(net.GetWhiteList()[i], static_cast<int>(strnlen(net.GetWhiteList()[i], 16))));
    for (int i = 0; i < std::min(net.GetBlackCount(), kMaxAddresses); ++i)
        black->addItem(QString::fromLatin1(net.GetBlackList()[i], static_cast<int>(strnlen(net.GetBlackList()[i], 16))));
    EnableByFilterType();
    ShowAdapterInfo();

    itemAs<QLineEdit>(kIdDipUserId)->setMaxLength(kUserIdLength);
    // Lets eventFilter see the port edit lose the focus, which is what leads to CheckPort.
    item(kIdPort)->installEventFilter(this);
    onCommand(kIdUseNetworkServer, [this] {
        m_byServerBits = isChecked(kIdUseNetworkServer) ? (m_byServerBits | 1) : (m_byServerBits & ~1);
        SetModified();
    });
    onCommand(kIdUseModemServer, [this] {
        m_byServerBits = isChecked(kIdUseModemServer) ? (m_byServerBits | 2) : (m_byServerBits & ~2);
        SetModified();
    });
    // Its box starts hidden and disabled, so bit 4 normally goes back to the manager as it was
    // loaded.
    onCommand(kIdUseHttpServer, [this] {
        m_byServerBits = isChecked(kIdUseHttpServer) ? (m_byServerBits | 4) : (m_byServerBits & ~4);
        SetModified();
    });
    // Enables the registration controls as ShowAdapterInfo does for an adapter whose dhcp flag is
    // not 1; a change to one needs the same change in the other.
    onCommand(kIdForceIp, [this] {
        m_nForceReg = isChecked(kIdForceIp) ? 1 : 0;
        enableItem(kIdDipUserId, m_nForceReg != 0);
        enableItem(kIdRegister, m_nForceReg != 0);
        SetModified();
    });
    onCommand(kIdUseIpShare, [this] {
        m_nIpShare = isChecked(kIdUseIpShare) ? 1 : 0;
        SetModified();
    });
    // The three radios share one handler: UpdateData reads the new choice into m_nFilterType
    // first, because EnableByFilterType looks at the member and not at the buttons.
    for (int id : {kIdFilterNone, kIdFilterWhite, kIdFilterBlack})
        onCommand(id, [this] {
            UpdateData(true);
            EnableByFilterType();
            SetModified();
        });
    // Typing only marks the page as modified. The values are read when UpdateData(true) next runs,
    // so a half-typed port is not judged at each key.
    onNotify(kIdUserLimit, ui::kEnChange, [this] { SetModified(); });
    onNotify(kIdPort, ui::kEnChange, [this] { SetModified(); });
    // Waits for the end of the scroll, so holding a spin button down does not update the page at
    // each step.
    onScroll([this](const ui::ScrollNotice& notice) {
        if (notice.code != ui::kSbEndScroll)
            return;
        if (notice.id == kIdSpinPort)
            UpdateData(true);
        if (notice.id == kIdSpinPort || notice.id == kIdSpinUserLimit)
            SetModified();
    });
    onNotify(kIdPort, kEnKillFocus, [this] { CheckPort(); });
    onCommand(kIdChangeNic, [this] { OnChangeNic(); });
    onCommand(kIdRegister, [this] { OnRegister(); });
    onCommand(kIdAdd, [this] { OnAddAddress(); });
    onCommand(kIdRemove, [this] { OnRemoveAddress(); });

    SetReady();
    UpdateData(false);
    return true;
}

// With save false the members go to the controls, otherwise the controls go to the members. The
// list boxes, check boxes and adapter are not part of this exchange.
bool CConfigNetworkPage::UpdateData(bool save)
{
    if (!save) {
        setItemText(kIdPort, QString::number(m_nPort));
        setItemInt(kIdUserLimit, m_nUserLimit);
        setRadioIndex(kIdFilterNone, m_nFilterType);
        return true;
    }
    bool ok = false;
    const unsigned port = itemText(kIdPort).toUInt(&ok);
    // A port that does not parse, such as an empty field, becomes 0, which CheckPort then sees as
    // out of range. A limit that does not parse, or a group with no button chosen, leaves the old
    // value instead.
    m_nPort = ok ? port : 0;
    const int limit = itemInt(kIdUserLimit, &ok);
    if (ok)
        m_nUserLimit = limit;
    const int type = radioIndex(kIdFilterNone);
    if (type >= 0)
        m_nFilterType = type;
    return true;
}

bool CConfigNetworkPage::eventFilter(QObject* watched, QEvent* event)
{
    // The port is checked when its edit loses the focus, after the focus has moved.
    if (event->type() == QEvent::FocusOut && watched == item(kIdPort))
        postCommand(kIdPort, kEnKillFocus);
    // The event is passed on in each case, so watching the edit does not take the focus change
    // away from it.
    return CConfigPage::eventFilter(watched, event);
}

void CConfigNetworkPage::CheckPort()
{
    UpdateData(true);
    // Both ends are allowed: 1024 and 32767 pass, 1023 and 32768 do not. Leaving the field marks
    // the page as modified even when the number is unchanged.
    if (m_nPort >= kMinPort && m_nPort <= kMaxPort) {
        SetModified();
        return;
    }
    ui::messageBox(kStrInvalidPort, kStrNotification, platform::kMbOk | ui::kMbIconExclamation);
    // A refused port is replaced in both the member and the edit, so typing 80 ends with 20408 in
    // each, and the focus goes back to the field for another try.
    m_nPort = kDefaultPort;
    setItemText(kIdPort, QString::number(m_nPort));
    item(kIdPort)->setFocus();
    SetModified();
}

// Type 1 opens the white list, type 2 the black list, and another value closes both lists and the
// address controls. OnAddAddress and OnRemoveAddress count on this when they choose a list.
void CConfigNetworkPage::EnableByFilterType()
{
    const bool filter = m_nFilterType == 1 || m_nFilterType == 2;
    for (int id : {kIdAddAddress, kIdAdd, kIdRemove})
        enableItem(id, filter);
    enableItem(kIdWhiteList, m_nFilterType == 1);
    enableItem(kIdBlackList, m_nFilterType == 2);
}

void CConfigNetworkPage::ShowAdapterInfo()
{
    // The adapter button starts disabled and is enabled below only when there are at least two
    // adapters to switch between.
    enableItem(kIdChangeNic, false);
    setChecked(kIdForceIp, m_nForceReg != 0);
    setChecked(kIdUseIpShare, m_nIpShare != 0);
    _AI table = {};
    m_pNetManager->GetNicInfo(&table);
    // The reported count is capped at kMaxAdapters before it bounds an index into the table.
    const int count = std::min<int>(table.count, kMaxAdapters);
    QString mac;
    if (count >= 1) {
        // An index the table does not hold (from the settings file) shows the first adapter.
        const int index = m_byNicIndex < count ? m_byNicIndex : 0;
        setItemText(kIdCurrentIp, Dotted(table.address[index]));
        const std::uint8_t* m = table.mac[index];
        mac = QString::asprintf("%02X-%02X-%02X-%02X-%02X-%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
        enableItem(kIdChangeNic, count >= 2);
        // For an adapter with this flag, registration is open whatever the force box says, and the
        // box itself is locked. Otherwise the box decides. m_nForceReg is not changed in either
        // case.
        if (table.dhcp[index] == 1) {
            enableItem(kIdDipUserId, true);
            enableItem(kIdRegister, true);
            enableItem(kIdForceIp, false);
        } else {
            enableItem(kIdForceIp, true);
            enableItem(kIdDipUserId, m_nForceReg != 0);
            enableItem(kIdRegister, m_nForceReg != 0);
        }
    } else {
        setItemText(kIdCurrentIp, QStringLiteral("127.0.0.1"));
        mac = QStringLiteral("You have no NIC.");
        for (int id : {kIdDipUserId, kIdRegister, kIdForceIp})
            enableItem(id, false);
    }
    setItemText(kIdMac, mac);
    // The ID is taken from the manager again on each call, so text typed but not registered is
    // replaced when the adapter changes or the page is shown again.
    setItemText(kIdDipUserId, QString::fromStdString(m_pNetManager->GetDynamicIpUserId()));
}

void CConfigNetworkPage::OnChangeNic()
{
    SetModified();
    _AI table = {};
    m_pNetManager->GetNicInfo(&table);
    const int count = std::min<int>(table.count, kMaxAdapters);
    if (count < 1)
        return;
    // Steps to the next adapter and wraps after the last: with three adapters the index goes 0, 1,
    // 2, 0. An index beyond the table also returns to 0.
    m_byNicIndex = m_byNicIndex >= count - 1 ? 0 : static_cast<std::uint8_t>(m_byNicIndex + 1);
    // The address must move with the index, because Apply hands both to SetCurrentNic.
    m_strNicAddress = Dotted(table.address[m_byNicIndex]).toStdString();
    ShowAdapterInfo();
}

void CConfigNetworkPage::OnRegister()
{
    // An ID longer than 12 characters is cut. With an empty one nothing is sent and no message
    // appears.
    const std::string userId = itemText(kIdDipUserId).left(kUserIdLength).toStdString();
    if (!userId.empty()) {
        // The sharing flag is the one now on the page, even if Apply has not run yet. The box
        // afterwards shows the manager's last text whatever the outcome.
        m_pNetManager->RegisterDynamicIp(m_nIpShare != 0, userId);
        ui::messageBox(QString::fromStdString(m_pNetManager->GetLastErrorText()), kStrNotification, kNoticeBox);
    }
    SetModified();
}

void CConfigNetworkPage::OnAddAddress()
{
    UpdateData(true);
    const std::string address = AddressText(itemText(kIdAddAddress));
    // The buttons are enabled only for types 1 and 2, so a type other than 1 means the black list
    // here.
    auto* list = itemAs<QListWidget>(m_nFilterType == 1 ? kIdWhiteList : kIdBlackList);
    // The limit of 100 matches the arrays in Apply. An address already in the list is not looked
    // for, so adding it again makes a second row.
    if (list->count() >= kMaxAddresses) {
        ui::messageBox(kStrListFull, kStrGeneralError, kErrorBox);
        item(kIdAddAddress)->setFocus();
        return;
    }
    list->addItem(QString::fromStdString(address));
    setItemText(kIdAddAddress, QString());
    item(kIdAddAddress)->setFocus();
    SetModified();
}

void CConfigNetworkPage::OnRemoveAddress()
{
    UpdateData(true);
    auto* list = itemAs<QListWidget>(m_nFilterType == 1 ? kIdWhiteList : kIdBlackList);
    // An empty list and a list without a selection both end here, each with its own message.
    if (list->count() == 0 || list->currentRow() < 0) {
        ui::messageBox(list->count() == 0 ? kStrNoData : kStrNoSelection, kStrGeneralError, kErrorBox);
        item(kIdAddAddress)->setFocus();
        return;
    }
    // takeItem removes the row without freeing it and leaves the item to the caller, so the delete
    // is needed.
    delete list->takeItem(list->currentRow());
    // Selects the top row again, so a further click removes from the top without a new selection.
    setCurSel(list == item(kIdWhiteList) ? kIdWhiteList : kIdBlackList, 0);
    item(kIdAddAddress)->setFocus();
    SetModified();
}

// Reads the adapters again before showing the page, since they may have changed while another page
// was in front.
void CConfigNetworkPage::Activate()
{
    ShowAdapterInfo();
    CConfigPage::Activate();
}

void CConfigNetworkPage::Deactivate()
{
    // Keeps the typed values in the members while the page is hidden; nothing goes to the manager
    // here.
    UpdateData(true);
    hide();
}

// Each output array must have room for kMaxAddresses entries, because the entries past the count
// are zeroed as well. Text is cut to 15 characters, so an entry always ends in a null.
void CConfigNetworkPage::ReadLists(char (*white)[16], int* whiteCount, char (*black)[16], int* blackCount) const
{
    const auto read = [](const QListWidget* list, char (*entries)[16], int* count) {
        *count = std::min(list->count(), kMaxAddresses);
        for (int i = 0; i < kMaxAddresses; ++i) {
            std::memset(entries[i], 0, 16);
            if (i < *count)
                std::snprintf(entries[i], 16, "%s", list->item(i)->text().toLatin1().constData());
        }
    };
    read(itemAs<QListWidget>(kIdWhiteList), white, whiteCount);
    read(itemAs<QListWidget>(kIdBlackList), black, blackCount);
}

// The setters run before Restart so that it comes up with the new port, filter and lists, and the
// save follows last. An unmodified page causes no restart at all.
void CConfigNetworkPage::Apply()
{
    if (!IsModified())
        return;
    UpdateData(true);
    CNetManager& net = *m_pNetManager;
    net.SetAllowUserCount(m_nUserLimit & 0xFF);
    net.SetIpShare(m_nIpShare != 0);
    net.SetForceRegId(m_nForceReg != 0);
    // The adapter is handed over only when the network server is chosen, and only when it differs
    // from the current one, which spares a restart of the server.
    if (m_byServerBits & 1) {
        int index = 0;
        std::string address;
        net.GetCurrentNic(index, address);
        // The manager restarts its server with the new adapter before it returns.
        if (index != m_byNicIndex)
            net.SetCurrentNic(m_byNicIndex, m_strNicAddress);
    }
    net.SetPort(static_cast<std::int32_t>(m_nPort));
    net.SetIpManagerType(m_nFilterType);

    char white[kMaxAddresses][16];
    char black[kMaxAddresses][16];
    int whiteCount = 0, blackCount = 0;
    ReadLists(white, &whiteCount, black, &blackCount);
    net.SetWhiteList(white, whiteCount);
    net.SetBlackList(black, blackCount);

    // GetEnable is read after Restart, so it tells what the manager has enabled by then. The
    // message needs both a failed restart and a clear modem bit.
    if (!net.Restart(m_byServerBits) && !(net.GetEnable() & 2))
        ui::messageBox(kStrModemFailed, kStrGeneralError, kErrorBox);

    // With address sharing the timer period is 600,000 ms, ten minutes; without it, 60,000 ms, one
    // minute. A page without an owner window skips this step and still saves.
    if (IConfigOwner* owner = GetOwner())
        owner->SetWindowTimer(CVornManager::kTimerNetwork, m_nIpShare ? kSharedIpPeriodMs : kIpPeriodMs);
    net.SaveConfig(GetOwnerManager()->GetSettingsPath());
}
