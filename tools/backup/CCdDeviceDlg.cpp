/*
 * Lets the user pick one recorder and say whether the player goes onto the disc. OnInitDialog has
 * the engine add one row per recorder, and OnOK turns the selection into a row number that the
 * engine reads after the dialog has closed. That number is the recorder's place in the engine's
 * enumeration, so the rows must keep the order in which they were added.
 */
#include "tools/backup/CCdDeviceDlg.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTreeWidget>

#include "platform/Sinks.h"
#include "tools/backup/BackupEntry.h"
#include "tools/backup/CDiscBurnDlg.h"

using namespace backup;

namespace {

ui::DialogTemplate DeviceTemplate()
{
    using ui::ControlKind;
    ui::DialogTemplate t;
    t.width = 500;
    t.height = 240;
    t.title = "Select CD Backup Device";
    t.controls = {
        {IDC_DEVICE_LIST, ControlKind::ListView, 10, 10, 480, 100},
        {IDC_PLAYER_OPTION, ControlKind::CheckBox, 20, 120, 200, 15, 0, " Contain BackupPlayer (7 MB)"},
        {IDC_FREE_TEXT, ControlKind::Label, 40, 120, 50, 15, 0, "FREE :", ui::kHidden},
        {IDC_FREE_VALUE, ControlKind::Label, 95, 120, 120, 15, 0, nullptr, ui::kHidden},
        {IDC_TOTAL_LABEL, ControlKind::Label, 240, 120, 50, 15, 0, "Total :", ui::kHidden},
        {IDC_TOTAL_VALUE, ControlKind::Label, 300, 130, 120, 15, 0, nullptr, ui::kHidden},
        {ui::kIdOk, ControlKind::PushButton, 140, 140, 80, 25, 0, "OK"},
        {ui::kIdCancel, ControlKind::PushButton, 315, 140, 80, 25, 0, "Cancel"},
    };
    return t;
}

} // namespace

CCdDeviceDlg::CCdDeviceDlg(CDiscBurnDlg* engine, QWidget* parent) : ui::Dialog(parent), m_engine(engine)
{
    buildControls(DeviceTemplate());
    // Only OK reads the selection; Cancel leaves the row at -1.
    onCommand(ui::kIdOk, [this] { OnOK(); });
    auto* list = itemAs<QTreeWidget>(IDC_DEVICE_LIST);
    list->setColumnCount(3);
    list->setHeaderLabels({"Device Name", "Type", "Device Path"});
    list->setColumnWidth(0, 230);
    list->setColumnWidth(1, 100);
    list->setColumnWidth(2, 160);
}

void CCdDeviceDlg::OnInitDialog()
{
    // A second call would add every recorder again.
    if (m_initialised)
        return;
    m_initialised = true;
    if (m_engine)
        m_engine->FillRecorderList(*this);
    for (const ui::ControlSpec& spec : DeviceTemplate().controls)
        moveItem(spec.id, spec.x, spec.y, spec.width, spec.height);
    setFixedSize(500, 240);
    // Centres the dialog: on a 1920 x 1080 screen at the origin, (959, 539) minus (249, 119) puts
    // its corner at (710, 420).
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
    setItemText(IDC_PLAYER_OPTION, " Contain BackupPlayer (7 MB)");
    setItemText(IDC_FREE_VALUE, "0 MB");
    setItemText(IDC_TOTAL_VALUE, "0 MB");
}

void CCdDeviceDlg::AddRecorderRow(const std::string& name, const std::string& type, const std::string& path)
{
    new QTreeWidgetItem(itemAs<QTreeWidget>(IDC_DEVICE_LIST),
                        {QString::fromStdString(name), QString::fromStdString(type), QString::fromStdString(path)});
}

void CCdDeviceDlg::OnOK()
{
    auto* list = itemAs<QTreeWidget>(IDC_DEVICE_LIST);
    int row = -1;
    // The first selected row wins.
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->isSelected()) {
            row = i;
            break;
        }
    // The dialog closes in this case too; the -1 tells the engine that nothing was chosen.
    if (row < 0) {
        platform::ShowMessage("No Device were selected!!", kCaption);
        m_chosen = -1;
    } else {
        m_chosen = row;
        m_player = isChecked(IDC_PLAYER_OPTION);
    }
    endDialog(ui::kIdOk);
}
