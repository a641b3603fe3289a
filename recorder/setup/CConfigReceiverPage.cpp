/*
 * Lets the user choose the serial port, the receiver model and the swapped directions for camera
 * control. OnInitDialog copies the engine's settings into m_type and the two swap flags, the
 * handlers edit these copies, and Apply hands them to the PTZ control and then to the engine. The
 * model list shows the PTZ control's receiver table in its own order, so a row number is also the
 * receiver number. UpdateData exchanges the port and the swaps, while the receiver changes through
 * ChooseModel.
 */
#include "recorder/setup/CConfigReceiverPage.h"

#include <QComboBox>
#include <QTreeWidget>

#include "devices/ptz/ControlPTZ.h"
#include "recorder/core/CVornManager.h"
#include "recorder/setup/DevicePageTexts.h"
#include "ui/MessageBox.h"

using ui::ControlKind;

namespace {

// The order matters: a port number is the item's index plus 1, so COM1 is port 1 and Not Used, at
// index 4, is port 5.
constexpr int kPortItems = 5;
const char* const kPortNames[kPortItems] = {"COM1", "COM2", "COM3", "COM4", "Not Used"};
const char* const kUnknown = "Unknown";

} // namespace

CConfigReceiverPage::CConfigReceiverPage() : CConfigPage(kTemplateId) {}

ui::DialogTemplate CConfigReceiverPage::Template() const
{
    ui::DialogTemplate t;
    t.controls = {
        {1422, ControlKind::GroupBox, 12, 11, 306, 50, 244},
        {1423, ControlKind::Label, 23, 33, 151, 15, 245},
        {kIdPortList, ControlKind::ComboDropList, 180, 27, 131, 20},
        {1424, ControlKind::GroupBox, 12, 68, 306, 114, 246},
        {1425, ControlKind::Label, 21, 89, 63, 14, 247},
        {kIdCompany, ControlKind::Label, 93, 89, 217, 15},
        {1426, ControlKind::Label, 21, 105, 63, 14, 248},
        {kIdModel, ControlKind::Label, 93, 105, 217, 15},
        {1427, ControlKind::Label, 21, 122, 63, 14, 249},
        {kIdBaudRate, ControlKind::Label, 93, 122, 217, 15},
        {1428, ControlKind::Label, 21, 140, 61, 14, 250},
        {kIdByteSize, ControlKind::Label, 93, 138, 217, 15},
        {1429, ControlKind::Label, 21, 159, 60, 14, 251},
        {kIdParity, ControlKind::Label, 93, 159, 61, 15},
        {1430, ControlKind::Label, 170, 161, 61, 14, 252},
        {kIdStopBit, ControlKind::Label, 243, 159, 67, 15},
        {1431, ControlKind::GroupBox, 12, 194, 306, 297, 305},
        {kIdSwapVertical, ControlKind::CheckBox, 21, 213, 284, 15, 312},
        {kIdSwapHorizontal, ControlKind::CheckBox, 21, 236, 284, 15, 313},
        {1432, ControlKind::Label, 23, 467, 277, 15, 306},
        {1433, ControlKind::GroupBox, 329, 11, 432, 480, 253},
        {kIdModelList, ControlKind::ListView, 336, 29, 420, 453},
    };
    return t;
}

QTreeWidget* CConfigReceiverPage::List() const
{
    return itemAs<QTreeWidget>(kIdModelList);
}

const char* CConfigReceiverPage::ParityName(int code)
{
    static const char* const kNames[] = {"Space", "Mark", "None", "Odd", "Even"};
    // Codes 0 to 4 index the table; anything else, such as -1 or 5, gives Unknown.
    return code >= 0 && code < 5 ? kNames[code] : kUnknown;
}

bool CConfigReceiverPage::OnInitDialog()
{
    AddDevicePageStrings();
    CConfigPage::OnInitDialog();
    CVornManager* manager = GetOwnerManager();
    // Returning before SetReady marks the page as failed. The other methods use m_pControlPTZ
    // without testing it and depend on this check.
    if (!manager || !manager->GetControlPTZ())
        return false;
    m_pControlPTZ = manager->GetControlPTZ();
    m_type = manager->m_ReceiverType;
    m_nSwapVertical = manager->m_nSwapVertical ? 1 : 0;
    m_nSwapHorizontal = manager->m_nSwapHorizontal ? 1 : 0;

    // Placeholders, which FillList replaces once it finds the stored receiver.
    for (int id : {kIdCompany, kIdBaudRate, kIdByteSize, kIdParity, kIdStopBit, kIdModel})
        setItemText(id, kUnknown);
    setChecked(kIdSwapVertical, m_nSwapVertical != 0);
    setChecked(kIdSwapHorizontal, m_nSwapHorizontal != 0);
    if (auto* ports = itemAs<QComboBox>(kIdPortList))
        for (const char* name : kPortNames)
            ports->addItem(name);
    // Port 1 selects item 0. The combo has to be filled first, or there would be no item to
    // select.
    setCurSel(kIdPortList, m_type.port - 1);
    QTreeWidget* list = List();
    list->setHeaderLabels({"Company", "Model"});
    const int width = list->width();
    list->setColumnWidth(0, width * 2 / 5);
    // Splits the width two to three and keeps 2 pixels back: a list 420 wide gets columns of 168
    // and 250.
    list->setColumnWidth(1, width * 3 / 5 - 2);
    // Comes after the port and the check boxes are set, because FillList starts with
    // UpdateData(true) and reads them back into the working copy.
    FillList();

    onNotify(kIdPortList, ui::kCbnSelChange, [this] {
        UpdateData(true);
        SetModified();
    });
    onCommand(kIdSwapVertical, [this] {
        m_nSwapVertical = isChecked(kIdSwapVertical) ? 1 : 0;
        SetModified();
    });
    onCommand(kIdSwapHorizontal, [this] {
        m_nSwapHorizontal = isChecked(kIdSwapHorizontal) ? 1 : 0;
        SetModified();
    });
    onNotify(kIdModelList, ui::kNmClick, [this] { ChooseModel(); });
    onNotify(kIdModelList, ui::kNmRClick, [this] { ChooseModel(); });
    // A click chooses the model at once, but a plain change of row waits for the timer, whose
    // handler stops it and then calls ChooseModel.
    onNotify(kIdModelList, ui::kLvnItemChanged, [this] { setTimer(kChooseTimer, kChooseDelayMs); });
    onTimer([this](int id) {
        if (id != kChooseTimer)
            return;
        stopTimer(kChooseTimer);
        ChooseModel();
    });
    return SetReady();
}

void CConfigReceiverPage::FillList()
{
    UpdateData(true);
    QTreeWidget* list = List();
    // Keeps the refill and the selection of the stored row from signalling a change, which would
    // start the choose timer.
    const QSignalBlocker quiet(list);
    list->clear();
    const int count = m_pControlPTZ->GetTotalReceiverCount();
    for (int row = 0; row < count; ++row) {
        const tagRECEIVERINFO* info = m_pControlPTZ->GetReceiverInfo(row);
        if (!info) {
            ui::messageBox(kStrWrongList, kStrInitializeError, platform::kMbIconError);
            // Rows have to match receiver numbers, so the list ends at the first missing entry
            // instead of skipping it.
            break;
        }
        list->addTopLevelItem(new QTreeWidgetItem(
            QStringList{QString::fromStdString(info->maker), QString::fromStdString(info->model)}));
    }
    const tagRECEIVERINFO* stored = m_pControlPTZ->GetReceiverInfo(m_type.receiver);
    // Both tests are needed: the table may know the receiver while the list ended early and has no
    // row for it.
    if (stored && m_type.receiver < list->topLevelItemCount()) {
        list->setCurrentItem(list->topLevelItem(m_type.receiver));
        ShowTexts(*stored);
    } else {
        ui::messageBox(kStrWrongSetting, kStrInitializeError, platform::kMbIconError);
        setItemText(kIdCompany, kUnknown);
        setItemText(kIdBaudRate, kUnknown);
    }
}

void CConfigReceiverPage::ShowTexts(const tagRECEIVERINFO& info)
{
    setItemText(kIdCompany, QString::fromStdString(info.maker));
    setItemText(kIdModel, QString::fromStdString(info.model));
    setItemText(kIdBaudRate, QStringLiteral("%1 bps").arg(info.baudRate));
    setItemText(kIdByteSize, QStringLiteral("%1 byte").arg(info.dataBits));
    setItemText(kIdParity, ParityName(info.parityCode));
    // The stop code is printed as the bare number, whereas the parity code is turned into a name.
    setItemText(kIdStopBit, QString::number(info.stopCode));
}

void CConfigReceiverPage::ChooseModel()
{
    UpdateData(true);
    QTreeWidget* list = List();
    const int row = list->indexOfTopLevelItem(list->currentItem());
    // No current item gives row -1 and so no info; the message appears and the earlier choice
    // stays in m_type.
    const tagRECEIVERINFO* info = row >= 0 ? m_pControlPTZ->GetReceiverInfo(row) : nullptr;
    if (!info) {
        ui::messageBox(kStrWrongList, kStrInitializeError, platform::kMbIconError);
        return;
    }
    m_type.receiver = row;
    ShowTexts(*info);
    SetModified();
}

bool CConfigReceiverPage::UpdateData(bool save)
{
    if (save) {
        const int port = curSel(kIdPortList);
        // With nothing selected the index is -1, and the port chosen before is kept.
        if (port >= 0)
            m_type.port = port + 1;
        m_nSwapVertical = isChecked(kIdSwapVertical) ? 1 : 0;
        m_nSwapHorizontal = isChecked(kIdSwapHorizontal) ? 1 : 0;
    } else {
        setCurSel(kIdPortList, m_type.port - 1);
        setChecked(kIdSwapVertical, m_nSwapVertical != 0);
        setChecked(kIdSwapHorizontal, m_nSwapHorizontal != 0);
    }
    return true;
}

void CConfigReceiverPage::Activate()
{
    setChecked(kIdSwapVertical, m_nSwapVertical != 0);
    setChecked(kIdSwapHorizontal, m_nSwapHorizontal != 0);
    CConfigPage::Activate();
}

void CConfigReceiverPage::Apply()
{
    if (!IsModified())
        return;
    UpdateData(true);
    // Sent before the port is tried, so the swaps reach the PTZ control even if SetPort fails and
    // the engine's values are left alone.
    m_pControlPTZ->SwapCommand(m_nSwapVertical, m_nSwapHorizontal);
    // A port that does not open leaves the engine's values as they were; the
    // library has said why.
    if (m_type.port != kPortNotUsed && !m_pControlPTZ->SetPort(&m_type))
        return;
    CVornManager* manager = GetOwnerManager();
    // Reached with an opened port or with Not Used, which skips SetPort but is stored like the
    // others. Receiver and port are the two members of m_ReceiverType that this page edits, so
    // they are copied one by one.
    manager->m_ReceiverType.receiver = m_type.receiver;
    manager->m_ReceiverType.port = m_type.port;
    manager->m_nSwapVertical = m_nSwapVertical;
    manager->m_nSwapHorizontal = m_nSwapHorizontal;
}
