/*
 * Edits the user accounts in a working copy, m_users, which Apply hands to the user manager.
 * OnInitDialog loads the copy, fills the controls and then connects the handlers. List row and
 * record index are the same number, so SelectedRecord ties the screen to the data. ShowSelected
 * moves a record into the controls; OnBox writes a tick straight back into an account in use,
 * while OnModify rewrites the whole record with its ID and password. FillList redraws the list
 * after a change and ends in ShowSelected.
 */
#include "recorder/setup/CConfigUserPage.h"

#include <algorithm>
#include <cstring>

#include <QEvent>
#include <QLineEdit>
#include <QTreeWidget>

#include "recorder/core/CVornManager.h"
#include "recorder/setup/DevicePageTexts.h"
#include "ui/MessageBox.h"
#include "ui/SpinButton.h"

using ui::ControlKind;

namespace {

constexpr int kMinMinutes = 1;
constexpr int kMaxMinutes = 60;
// The local right boxes top to bottom (the first shows the user-management
// right of record 0 alone), then the two network ones.
constexpr int kLocalBoxes[7] = {CConfigUserPage::kIdUserManagement, 1459, 1463, 1462, 1461, 1464, 1474};
// Captions of kLocalBoxes by the same index, so both arrays must keep one order. That order is the
// screen's, not the right numbers of kRightBoxIds.
constexpr int kLocalTexts[7] = {332, 322, 323, 324, 325, 326, 341};

// Looks no further than the field's 255 bytes, so a field without a terminating zero still gives a
// bounded string.
std::string TextOf(const char (&field)[255])
{
    return std::string(field, strnlen(field, sizeof field));
}

} // namespace

CConfigUserPage::CConfigUserPage() : CConfigPage(kTemplateId) {}

ui::DialogTemplate CConfigUserPage::Template() const
{
    ui::DialogTemplate t;
    t.controls = {
        {1458, ControlKind::GroupBox, 12, 11, 317, 305, 314},
        {kIdList, ControlKind::ListView, 19, 29, 301, 276},
        {1468, ControlKind::GroupBox, 341, 11, 420, 129, 315},
        {1342, ControlKind::Label, 350, 32, 119, 18, 316},
        {1340, ControlKind::Label, 350, 57, 119, 18, 317},
        {1341, ControlKind::Label, 350, 81, 119, 18, 318},
        {kIdUserId, ControlKind::Edit, 476, 32, 240, 18},
        {kIdPassword, ControlKind::Edit, 476, 57, 240, 18, 0, nullptr, ui::kPassword},
        {kIdConfirm, ControlKind::Edit, 476, 81, 240, 18, 0, nullptr, ui::kPassword},
        {kIdModify, ControlKind::PushButton, 350, 108, 249, 21, 319},
        {kIdDelete, ControlKind::PushButton, 611, 108, 140, 21, 320},
        {1432, ControlKind::GroupBox, 341, 147, 420, 168, 321},
        {1433, ControlKind::GroupBox, 341, 327, 420, 63, 327},
        {1460, ControlKind::CheckBox, 350, 347, 401, 15, 328},
        {1475, ControlKind::CheckBox, 350, 368, 401, 15, 342},
        {1434, ControlKind::GroupBox, 12, 327, 317, 165, 329},
        {kIdAutoLogOut, ControlKind::CheckBox, 21, 347, 299, 15, 330},
        {kIdLogOutMinutes, ControlKind::Edit, 21, 371, 84, 21, 0, nullptr, ui::kReadOnly | ui::kDigits},
        {kIdLogOutSpin, ControlKind::Spin, 103, 371, 18, 21},
        {1473, ControlKind::Label, 131, 369, 187, 21, 331},
        {kIdAutoLogIn, ControlKind::CheckBox, 21, 401, 299, 15, 343},
        {1435, ControlKind::GroupBox, 341, 402, 420, 89, 356},
        {kIdRestriction, ControlKind::CheckBox, 350, 422, 401, 15, 357},
    };
    // Box 0 sits at 167 and box 6 at 167 + 21 * 6 = 293. The first starts disabled and stays so:
    // it is not in kRightBoxIds, which ShowSelected enables.
    for (int i = 0; i < 7; ++i)
        t.controls.push_back({kLocalBoxes[i], ControlKind::CheckBox, 350, 167 + 21 * i, 401, 15, kLocalTexts[i], nullptr,
                              i == 0 ? ui::kDisabled : 0u});
    static const char* const kNames[kChannelCount] = {"1", "2",  "3",  "4",  "5",  "6",  "7",  "8",
                                                      "9", "10", "11", "12", "13", "14", "15", "16"};
    for (int channel = 0; channel < kChannelCount; ++channel)
        t.controls.push_back({kChannelBoxIds[channel], ControlKind::CheckBox, 350 + 49 * (channel % 8),
                              channel < 8 ? 443 : 462, 49, 18, 0, kNames[channel]});
    return t;
}

QTreeWidget* CConfigUserPage::List() const
{
    return itemAs<QTreeWidget>(kIdList);
}

bool CConfigUserPage::OnInitDialog()
{
    AddDevicePageStrings();
    CConfigPage::OnInitDialog();
    CVornManager* manager = GetOwnerManager();
    // Leaves before a handler is connected, so the handlers can use m_pUserManager without testing
    // it for null.
    if (!manager || !manager->GetUserManager())
        return false;
    m_pUserManager = manager->GetUserManager();

    bool logOut = false;
    int minutes = 5;
    m_pUserManager->GetAutoLogOut(logOut, minutes);
    bool logIn = true;
    m_pUserManager->GetAutoLogIn(logIn);
    m_nAutoLogOut = logOut ? 1 : 0;
    m_nAutoLogIn = logIn ? 1 : 0;
    m_nLogOutMinutes = std::clamp(minutes, kMinMinutes, kMaxMinutes);
    if (auto* spin = itemAs<ui::SpinButton>(kIdLogOutSpin))
        spin->setRange(kMinMinutes, kMaxMinutes);
    // The limit leaves room for the terminating zero. It counts characters, whereas OnModify
    // copies UTF-8 bytes and bounds those again.
    if (auto* edit = itemAs<QLineEdit>(kIdUserId))
        edit->setMaxLength(static_cast<int>(sizeof(USERINFO::szUserID)) - 1);
    m_pUserManager->GetUserTable(m_users);
    QTreeWidget* list = List();
    list->setHeaderLabels({"Number", "Usable", "User ID"});
    list->setColumnWidth(0, 70);
    list->setColumnWidth(1, 70);
    list->setColumnWidth(2, list->width() - 2 * list->frameWidth() - 160);
    UpdateData(false);
    FillList(0);

    if (QWidget* confirm = item(kIdConfirm))
        confirm->installEventFilter(this);
    onCommand(kIdModify, [this] { OnModify(); });
    onCommand(kIdDelete, [this] { OnDelete(); });
    for (int id : kRightBoxIds)
        onCommand(id, [this, id] { OnBox(id); });
    onCommand(kIdRestriction, [this] { OnBox(kIdRestriction); });
    for (int id : kChannelBoxIds)
        onCommand(id, [this, id] { OnBox(id); });
    onCommand(kIdAutoLogOut, [this] {
        m_nAutoLogOut = isChecked(kIdAutoLogOut) ? 1 : 0;
        SetModified();
    });
    onCommand(kIdAutoLogIn, [this] {
        m_nAutoLogIn = isChecked(kIdAutoLogIn) ? 1 : 0;
        SetModified();
    });
    onScroll([this](const ui::ScrollNotice& notice) {
        if (notice.id == kIdLogOutSpin && notice.code == ui::kSbEndScroll)
            SetModified();
    });
    onNotify(kIdList, ui::kNmClick, [this] { ShowSelected(); });
    onNotify(kIdList, ui::kNmRClick, [this] { ShowSelected(); });
    // Clicks show the record at once, other item changes go through the timer, whose handler stops
    // it first so that it fires once.
    onNotify(kIdList, ui::kLvnItemChanged, [this] { setTimer(kShowTimer, kShowDelayMs); });
    onTimer([this](int id) {
        if (id != kShowTimer)
            return;
        stopTimer(kShowTimer);
        ShowSelected();
    });
    return SetReady();
}

bool CConfigUserPage::UpdateData(bool save)
{
    auto* spin = itemAs<ui::SpinButton>(kIdLogOutSpin);
    if (save) {
        m_nAutoLogOut = isChecked(kIdAutoLogOut) ? 1 : 0;
        m_nAutoLogIn = isChecked(kIdAutoLogIn) ? 1 : 0;
        bool ok = false;
        const int minutes = spin ? spin->pos(&ok) : m_nLogOutMinutes;
        // ok stays false when there is no spin, and the minutes held so far then stand.
        if (ok)
            m_nLogOutMinutes = minutes;
    } else {
        setChecked(kIdAutoLogOut, m_nAutoLogOut != 0);
        setChecked(kIdAutoLogIn, m_nAutoLogIn != 0);
        if (spin)
            spin->setPos(m_nLogOutMinutes);
    }
    return true;
}

int CConfigUserPage::SelectedRecord() const
{
    QTreeWidget* list = List();
    QTreeWidgetItem* item = list->currentItem();
    // A current item need not be selected, so both are asked before a row counts as the chosen
    // record.
    const int row = item && item->isSelected() ? list->indexOfTopLevelItem(item) : -1;
    return row >= 0 && row < kUserCount ? row : -1;
}

void CConfigUserPage::FillList(int select)
{
    QTreeWidget* list = List();
    {
        // Without the blocker, clearing and refilling would send item changes from a half-built
        // list. As the new selection is then silent too, ShowSelected is called directly
        // afterwards.
        const QSignalBlocker quiet(list);
        list->clear();
        for (int record = 0; record < kUserCount; ++record)
            list->addTopLevelItem(new QTreeWidgetItem(
                QStringList{QStringLiteral("%1").arg(record + 1, 2, 10, QLatin1Char('0')),
                            m_users[record].bEnable ? QStringLiteral("Used") : QStringLiteral("Not used"),
                            QString::fromStdString(TextOf(m_users[record].szUserID))}));
        if (select >= 0 && select < kUserCount)
            list->setCurrentItem(list->topLevelItem(select));
    }
    ShowSelected();
}

// Loads the selected record into the controls and leaves them alone when nothing is selected.
// Record 0 shows its rights greyed and cannot be deleted; an unused slot is greyed as well until
// Modify puts it in use.
void CConfigUserPage::ShowSelected()
{
    const int record = SelectedRecord();
    if (record < 0)
        return;
    const USERINFO& user = m_users[record];
    setItemText(kIdUserId, QString::fromStdString(TextOf(user.szUserID)));
    setItemText(kIdPassword, QString());
    setItemText(kIdConfirm, QString());
    const bool editable = record != 0 && user.bEnable != 0;
    enableItem(kIdDelete, editable);
    for (int id : kRightBoxIds)
        enableItem(id, editable);
    enableItem(kIdRestriction, editable);
    setChecked(kIdUserManagement, record == 0);
    for (int right = 0; right < 8; ++right)
        setChecked(kRightBoxIds[right], user.byRight[right] != 0);
    setChecked(kIdRestriction, user.byRestrict != 0);
    const bool channels = user.bEnable != 0 && user.byRestrict == 1;
    for (int channel = 0; channel < kChannelCount; ++channel) {
        setChecked(kChannelBoxIds[channel], user.byChannel[channel] != 0);
        enableItem(kChannelBoxIds[channel], channels);
    }
}

bool CConfigUserPage::CheckPasswords()
{
    // Two empty edits count as equal, which OnModify relies on to mean "keep the stored password".
    if (itemText(kIdPassword) == itemText(kIdConfirm))
        return true;
    // The message box takes the focus from the confirm edit. Without this flag that focus-out
    // would reach eventFilter while the edits still differ and open a second box.
    m_bChecking = true;
    ui::messageBox(kStrWrongUser, kStrGeneralError, platform::kMbIconError);
    setItemText(kIdPassword, QString());
    setItemText(kIdConfirm, QString());
    if (QWidget* edit = item(kIdPassword))
        edit->setFocus();
    m_bChecking = false;
    return false;
}

bool CConfigUserPage::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusOut && watched == item(kIdConfirm) && !m_bChecking)
        CheckPasswords();
    return CConfigPage::eventFilter(watched, event);
}

void CConfigUserPage::RefuseAccount()
{
    ui::messageBox(kStrWrongUser, kStrGeneralError, platform::kMbIconError);
}

void CConfigUserPage::OnModify()
{
    UpdateData(true);
    // Needed besides the focus check: a password typed into the first edit alone may never move
    // the focus through the confirm edit.
    if (!CheckPasswords())
        return;
    const int record = SelectedRecord();
    if (record < 0)
        return;
    const std::string id = itemText(kIdUserId).toStdString();
    const std::string typed = itemText(kIdPassword).toStdString();
    USERINFO& user = m_users[record];
    // No account without an ID, and none that would open without a password.
    if (id.empty() || (!user.bEnable && typed.empty())) {
        RefuseAccount();
        return;
    }
    // A copy, made before the memset below wipes the old password. With nothing typed, the stored
    // form is carried over as it is and does not pass through MakeStoredPassword a second time.
    const std::string stored = typed.empty() ? TextOf(user.szPassword) : m_pUserManager->MakeStoredPassword(typed);
    if (stored.empty()) {
        RefuseAccount();
        return;
    }
    // Zeroing first gives both strings their terminator, since at most size - 1 bytes are copied:
    // a 300-byte ID is cut to 254.
    std::memset(&user, 0, sizeof user);
    user.bEnable = 1;
    std::memcpy(user.szUserID, id.data(), std::min(id.size(), sizeof user.szUserID - 1));
    std::memcpy(user.szPassword, stored.data(), std::min(stored.size(), sizeof user.szPassword - 1));
    // Disabled boxes are read too. They still show what ShowSelected loaded, so record 0 keeps its
    // rights, and a slot emptied by OnDelete starts its new account with none.
    for (int right = 0; right < 8; ++right)
        user.byRight[right] = isChecked(kRightBoxIds[right]) ? 1 : 0;
    user.byRestrict = isChecked(kIdRestriction) ? 1 : 0;
    for (int channel = 0; channel < kChannelCount; ++channel)
        user.byChannel[channel] = isChecked(kChannelBoxIds[channel]) ? 1 : 0;
    FillList(record);
    SetModified();
}

void CConfigUserPage::OnDelete()
{
    const int record = SelectedRecord();
    // The administrator's record stays.
    if (record <= 0)
        return;
    // Frees the slot in place: bEnable becomes 0 and the records after it keep their numbers.
    std::memset(&m_users[record], 0, sizeof m_users[record]);
    setItemText(kIdUserId, QString());
    setItemText(kIdPassword, QString());
    setItemText(kIdConfirm, QString());
    enableItem(kIdDelete, false);
    FillList(record);
    SetModified();
}

// Finds the byte of a record that a box stands for. Box 1460, for example, is entry 5 of
// kRightBoxIds and gives byRight[5]. The pointer leads into m_users, so writing through it changes
// the working copy; an ID of no group gives null.
std::uint8_t* CConfigUserPage::ByteOf(int record, int boxId)
{
    USERINFO& user = m_users[record];
    if (boxId == kIdRestriction)
        return &user.byRestrict;
    for (int right = 0; right < 8; ++right)
        if (kRightBoxIds[right] == boxId)
            return &user.byRight[right];
    for (int channel = 0; channel < kChannelCount; ++channel)
        if (kChannelBoxIds[channel] == boxId)
            return &user.byChannel[channel];
    return nullptr;
}

void CConfigUserPage::OnBox(int id)
{
    // The click has already flipped the box, so undoing it means setting the opposite of what is
    // read. That happens without a selection and for an unused slot, which has no account to hold
    // the right.
    const bool ticked = isChecked(id);
    const int record = SelectedRecord();
    if (record < 0) {
        setChecked(id, !ticked);
        return;
    }
    if (!m_users[record].bEnable) {
        setChecked(id, !ticked);
        SetModified();
        return;
    }
    if (std::uint8_t* byte = ByteOf(record, id))
        *byte = ticked ? 1 : 0;
    SetModified();
    // Opens or greys the channel boxes to match the new tick. Their bytes stay as they are, so
    // ticking the restriction again brings back the same channels.
    if (id == kIdRestriction)
        for (int box : kChannelBoxIds)
            enableItem(box, ticked);
}

void CConfigUserPage::Apply()
{
    if (!IsModified())
        return;
    // The spin's handler just marks the page modified, so the minutes are fetched here; the two
    // check boxes stored their state when clicked.
    if (auto* spin = itemAs<ui::SpinButton>(kIdLogOutSpin)) {
        bool ok = false;
        const int minutes = spin->pos(&ok);
        if (ok)
            m_nLogOutMinutes = minutes;
    }
    m_pUserManager->SetAutoLogIn(m_nAutoLogIn != 0);
    m_pUserManager->SetAutoLogOut(m_nAutoLogOut != 0, m_nLogOutMinutes);
    // Hands over m_users as it stands: an ID or password typed without pressing Modify is not in
    // it. The save follows the setters so that the file gets the new values.
    m_pUserManager->SetUserTable(m_users);
    CVornManager* manager = GetOwnerManager();
    manager->SaveConfig(manager->GetSettingsPath());
}
