/*
 * Creates the dialog's controls, keeps the two radio answers in fields as they are clicked, and
 * works out the folder when "Ok" is pressed. The constructor does the whole setup in a fixed
 * order: the controls, their commands, then OnInitDialog, which needs the tree that the control
 * list creates. OnOk either ends the dialog or shows a message and leaves it open; BackupFolderOf
 * turns the picked tree path into the folder the caller reads.
 */
#include "search/shell/CBackupFolderDlg.h"

#include <QGuiApplication>
#include <QScreen>

#include "search/shell/CFolderTreeCtrl.h"
#include "ui/MessageBox.h"

namespace {

// The window is 430 x 320 with its frame and title bar; the controls sit in
// what a dialog frame of 3 pixels and a title bar of 19 leave of it (else a
// band as high as the title bar stays empty under "Ok").
constexpr int kFrame = 3, kTitleBar = 19;
// The inner area comes to 424 x 295: 430 - 6 wide, 320 - 6 - 19 high.
constexpr int kWidth = 430 - 2 * kFrame, kHeight = 320 - 2 * kFrame - kTitleBar;

void PleaseSelectFolder() { ui::messageBox(QStringLiteral("Please Select Folder !!"), QStringLiteral("Sifter")); }

} // namespace

CBackupFolderDlg::CBackupFolderDlg(QWidget* parent) : ui::Dialog(parent, Kind::TopLevel)
{
    setObjectName(QStringLiteral("CBackupFolderDlg"));
    // A title and no close box: the dialog ends through "Ok" alone.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    ui::DialogTemplate dialog;
    dialog.width = kWidth;
    dialog.height = kHeight;
    dialog.title = "Please Select BackupData Folder";
    using ui::ControlKind;
    dialog.controls = {
        {kIdTree, ControlKind::Custom, 5, 5, 225, 270, 0, nullptr, 0,
         [this](QWidget* parent) { return m_pTree = new CFolderTreeCtrl(parent); }},
        {kIdYuvMode, ControlKind::RadioButton, 270, 35, 120, 20, 0, "YUV_MODE", ui::kGroup},
        {kIdRgbMode, ControlKind::RadioButton, 270, 80, 120, 20, 0, "RGB_MODE"},
        {kIdSurfaceGroup, ControlKind::GroupBox, 238, 4, 180, 120, 0, "Surface Mode "},
        {kIdBackupData, ControlKind::RadioButton, 270, 155, 120, 30, 0, "Backup Data", ui::kGroup},
        {kIdSystemData, ControlKind::RadioButton, 270, 201, 120, 30, 0, "System Data"},
        {kIdDataGroup, ControlKind::GroupBox, 238, 130, 180, 120, 0, "Data Type"},
        {kIdOk, ControlKind::PushButton, 238, 255, 180, 20, 0, "Ok"},
    };
    buildControls(dialog);
    onCommand(kIdYuvMode, [this] { m_bySurfaceMode = 0; });
    onCommand(kIdRgbMode, [this] { m_bySurfaceMode = 1; });
    onCommand(kIdBackupData, [this] { m_byDataKind = kBackupData; });
    onCommand(kIdSystemData, [this] { m_byDataKind = kSystemData; });
    // Inside this class kIdOk is its own 1002, not ui::kIdOk, whose handler below does nothing.
    onCommand(kIdOk, [this] { OnOk(); });
    // Enter and Escape (and a close request) end nothing.
    onCommand(ui::kIdOk, [] {});
    onCommand(ui::kIdCancel, [] {});
    setKeyFilter({13, 27});
    OnInitDialog();
}

CBackupFolderDlg::~CBackupFolderDlg() = default;

bool CBackupFolderDlg::OnInitDialog()
{
    // Fields and buttons are set in pairs, so the answers agree with the display before anything
    // is clicked.
    m_bySurfaceMode = 1;
    setChecked(kIdRgbMode, true);
    m_byDataKind = kBackupData;
    setChecked(kIdBackupData, true);
    setFixedSize(kWidth, kHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - QPoint(kWidth / 2, kHeight / 2));
    // The tree's constructor has already filled it once; without clearing, both roots would appear
    // twice.
    m_pTree->Fill(true);
    // An empty path lies on no drive, so this just expands "Drives" and selects nothing.
    m_pTree->SelectPath(std::string());
    return true;
}

std::string CBackupFolderDlg::BackupFolderOf(std::string path)
{
    if (path.empty() || path.back() != '/')
        path += '/';
    // The components before the final '/': ".../X/BACKUPORBDATA/" or
    // ".../X/BACKUPORBDATA/20040515/".
    const auto lastComponent = [](const std::string& p, std::size_t end) {
        // The test for 0 keeps end - 1 from wrapping around when the path is just "/".
        const std::size_t slash = end == 0 ? std::string::npos : p.rfind('/', end - 1);
        return slash == std::string::npos ? std::string::npos : slash + 1;
    };
    const std::size_t lastEnd = path.size() - 1;
    const std::size_t lastStart = lastComponent(path, lastEnd);
    // An empty last component, as in "/" or a path ending in "//", is returned unchanged.
    if (lastStart == std::string::npos || lastStart >= lastEnd)
        return path;
    if (path.compare(lastStart, lastEnd - lastStart, kBackupFolderName) == 0)
        return path.substr(0, lastStart);
    // A day folder is recognised by its length of eight characters and by its parent's name.
    // "/d/BACKUPORBDATA/20040515/" has lastStart 17 and lastEnd 25; the parent spans 3 to 16 and
    // matches, so the result is "/d/".
    if (lastEnd - lastStart != 8 || lastStart < 1)
        return path;
    const std::size_t parentEnd = lastStart - 1;
    const std::size_t parentStart = lastComponent(path, parentEnd);
    if (parentStart != std::string::npos && parentStart < parentEnd &&
        path.compare(parentStart, parentEnd - parentStart, kBackupFolderName) == 0)
        return path.substr(0, parentStart);
    return path;
}

void CBackupFolderDlg::OnOk()
{
    QTreeWidgetItem* item = m_pTree->currentItem();
    // The current item can be one that is not selected, for instance after the tree merely gets
    // the focus; that does not count as a choice.
    if (item && !item->isSelected())
        item = nullptr;
    if (m_byDataKind == kSystemData) {
        endDialog(kIdOk);
        return;
    }
    // Empty as well for the "Drives" root and for a placeholder, so these lead to the message too.
    const std::string path = item ? m_pTree->GetSelectedPath(item) : std::string();
    if (path.empty()) {
        PleaseSelectFolder();
        return;
    }
    m_strFolder = BackupFolderOf(path);
    endDialog(kIdOk);
}
