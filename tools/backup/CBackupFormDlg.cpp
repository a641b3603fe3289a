/*
 * Lets the user pick recordings from a tree of drives, days, channels and hours, collect them in a
 * backup list, choose a folder or disc as target, and start or stop the backup. Node texts are
 * parsed back into a file search pattern, so their layout is part of the logic. Entries live in
 * m_list and are shown as widget rows, tied together by the row number in index. m_totalMB and
 * m_freeMB are compared before m_engine takes over. The constructor only builds controls and wires
 * handlers; Create makes the engine and fills the tree, so it must run before the form is used.
 */
#include "tools/backup/CBackupFormDlg.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <sys/vfs.h>

#include <QFileDialog>
#include <QHeaderView>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>

#include "platform/Drives.h"
#include "platform/FileSystem.h"
#include "platform/Sinks.h"
#include "tools/backup/BackupPaths.h"
#include "tools/backup/CDiscBurnDlg.h"

using namespace backup;

namespace {

// Returns a reference to one static function object, so the setter can replace what OnSelectFolder
// calls. While it is empty, the real folder dialog is used.
std::function<std::optional<std::string>()>& FolderDialogHook()
{
    static std::function<std::optional<std::string>()> hook;
    return hook;
}

// Reads up to count characters as a number. atoi skips leading blanks and stops at the first other
// character, so " 3" gives 3 and text without a leading number gives 0, as does a start beyond the
// end.
int Number(const std::string& text, std::size_t first, std::size_t count)
{
    if (first >= text.size())
        return 0;
    return std::atoi(text.substr(first, count).c_str());
}

bool Digits(const std::string& text, std::size_t first, std::size_t count)
{
    // The length check must come first: it keeps the iterators below inside the string.
    if (first + count > text.size())
        return false;
    return std::all_of(text.begin() + first, text.begin() + first + count, [](char c) { return c >= '0' && c <= '9'; });
}

// A record file's name read by position: channel at 0-1, year 3-6, month
// 7-8, day 9-10, hour 11-12 (0-based).
bool IsRecordName(const std::string& name)
{
    // The separator at position 2 is not checked. "02-2024030514" passes and means channel 2, 5
    // March 2024, hour 14; longer names pass too, since the rest is ignored.
    return Digits(name, 0, 2) && Digits(name, 3, 8) && Digits(name, 11, 2);
}

void Say(const std::string& text) { platform::ShowMessage(text, kCaption); }

// An entry of a file of the day folder: its paths and its day; the caller
// adds the column texts.
std::unique_ptr<BACKUP_FILE_ENTRY> FileEntry(const std::string& dayFolder, const std::string& name)
{
    auto entry = std::make_unique<BACKUP_FILE_ENTRY>();
    entry->source = dayFolder + "/" + name;
    entry->location = entry->source;
    entry->fileName = name;
    // Record names and "ID_" index names both carry the date from position 3, so the same
    // positions serve both callers.
    entry->day = FormatText("%04d%02d%02d", Number(name, 3, 4), Number(name, 7, 2), Number(name, 9, 2));
    return entry;
}

// A file that cannot be examined counts as 0 bytes, so it is still listed but adds nothing to the
// total.
std::uint64_t FileLength(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// Used twice: the constructor creates the controls from it, and OnInitDialog positions them again
// from the same numbers, so a layout change belongs here alone.
ui::DialogTemplate FormTemplate()
{
    using ui::ControlKind;
    ui::DialogTemplate t;
    t.width = 800;
    t.height = 600;
    t.controls = {
        {IDC_DATA_GROUP, ControlKind::GroupBox, 8, 33, 206, 383, 0, "Data List"},
        {IDC_DRIVE_TREE, ControlKind::Custom, 15, 48, 190, 357, 0, nullptr, 0,
         [](QWidget* parent) -> QWidget* {
             auto* tree = new QTreeWidget(parent);
             tree->setHeaderHidden(true);
             tree->setRootIsDecorated(true);
             tree->setColumnCount(1);
             tree->setSelectionMode(QAbstractItemView::SingleSelection);
             return tree;
         }},
        {IDC_ADD, ControlKind::PushButton, 234, 50, 60, 25, 0, ">>"},
        {IDC_REMOVE, ControlKind::PushButton, 234, 90, 60, 25, 0, "<<"},
        {IDC_CLEAR, ControlKind::PushButton, 234, 130, 60, 25, 0, "<<<<"},
        {IDC_YUV, ControlKind::RadioButton, 237, 170, 60, 20, 0, "YUV", ui::kGroup},
        {IDC_RGB, ControlKind::RadioButton, 237, 190, 60, 20, 0, "RGB"},
        {IDC_PLAY, ControlKind::PushButton, 234, 220, 60, 50, 0, "Play"},
        {IDC_START, ControlKind::PushButton, 234, 280, 60, 40, 0, "Start\nBackup"},
        {IDC_STOP, ControlKind::PushButton, 234, 330, 60, 35, 0, "Stop\nBackup", ui::kDisabled},
        {IDC_LIST_GROUP, ControlKind::GroupBox, 315, 33, 466, 383, 0, "Backup List"},
        {IDC_BACKUP_LIST, ControlKind::ListView, 324, 48, 447, 357},
        {IDC_PROGRESS_GROUP, ControlKind::GroupBox, 9, 425, 775, 140, 0, "Backup and Progress"},
        {IDC_SELECT_FOLDER, ControlKind::PushButton, 18, 445, 150, 20, 0, "Select Backup Folder"},
        {IDC_CD_BACKUP, ControlKind::PushButton, 178, 445, 120, 20, 0, "CD Backup"},
        {IDC_STATUS1, ControlKind::Label, 308, 445, 210, 20},
        {IDC_STATUS2, ControlKind::Label, 308, 475, 210, 20},
        {IDC_SIZE_LABEL, ControlKind::Label, 550, 445, 120, 20, 0, "Backup Size :"},
        {IDC_BACKUP_SIZE, ControlKind::Edit, 650, 440, 120, 20, 0, nullptr, ui::kReadOnly},
        {IDC_FREE_LABEL, ControlKind::Label, 550, 475, 120, 20, 0, "Free Size :"},
        {IDC_FREE_SIZE, ControlKind::Edit, 650, 470, 120, 20, 0, nullptr, ui::kReadOnly},
        {IDC_FOLDER_LABEL, ControlKind::Label, 18, 480, 150, 40, 0, "Folder : "},
        {IDC_FOLDER, ControlKind::Edit, 80, 476, 220, 20, 0, nullptr, ui::kReadOnly},
        {IDC_PROGRESS_LABEL, ControlKind::Label, 18, 515, 175, 20, 0, "Backup Progress"},
        {IDC_BACKUP_PROGRESS, ControlKind::Progress, 160, 508, 400, 20},
        {IDC_FILE_PROGRESS_LABEL, ControlKind::Label, 18, 540, 175, 20, 0, "File Progress"},
        {IDC_FILE_PROGRESS, ControlKind::Progress, 160, 533, 400, 20},
        {IDC_EXIT, ControlKind::PushButton, 694, 2, 80, 30, 0, "&Exit"},
    };
    return t;
}

} // namespace

CBackupFormDlg::CBackupFormDlg(IBackupShell* shell) : ui::Dialog(nullptr, Kind::Child), m_shell(shell)
{
    buildControls(FormTemplate());
    setKeyFilter({13, 27});
    onCommand(IDC_ADD, [this] { OnAdd(); });
    onCommand(IDC_REMOVE, [this] { OnRemove(); });
    onCommand(IDC_CLEAR, [this] { OnClear(); });
    onCommand(IDC_SELECT_FOLDER, [this] { OnSelectFolder(); });
    onCommand(IDC_CD_BACKUP, [this] { OnCdBackup(); });
    onCommand(IDC_START, [this] { OnStartBackup(); });
    onCommand(IDC_STOP, [this] { OnStopBackup(); });
    onCommand(IDC_PLAY, [this] { OnPlay(); });
    onCommand(IDC_EXIT, [this] { OnExit(); });
    onCommand(IDC_YUV, [] {});
    onCommand(IDC_RGB, [] {});
    onTimer([this](int id) { OnTimer(id); });
    // Runs the engine's posted work when this message reaches the dialog. The check is needed
    // because OnExit destroys the engine while the dialog can still receive messages.
    onMessage(CDiscBurnDlg::kWmBackupWork, [this](std::uintptr_t, std::intptr_t) {
        if (m_engine)
            m_engine->RunPosted();
        return 0L;
    });
}

CBackupFormDlg::~CBackupFormDlg()
{
    // The engine was given a pointer to this dialog, so it is stopped and destroyed while the
    // dialog's members still exist. After OnExit the pointer is already null.
    if (m_engine)
        m_engine->StopBackup();
    m_engine.reset();
}

// Embeds the form in parent as a plain child widget and then runs the initialisation, which the
// constructor leaves out.
bool CBackupFormDlg::Create(int x, int y, int width, int height, QWidget* parent)
{
    m_created = true;
    setParent(parent);
    setWindowFlags(Qt::Widget);
    setGeometry(x, y, width, height);
    OnInitDialog();
    return true;
}

QTreeWidget* CBackupFormDlg::Tree() const { return qobject_cast<QTreeWidget*>(item(IDC_DRIVE_TREE)); }

void CBackupFormDlg::OnInitDialog()
{
    // A repeated initialisation keeps the existing engine instead of replacing it.
    if (!m_engine)
        m_engine = std::make_unique<CDiscBurnDlg>(this);
    m_estimate = 0;
    m_remaining = 0;
    const ui::DialogTemplate t = FormTemplate();
    for (const ui::ControlSpec& spec : t.controls)
        moveItem(spec.id, spec.x, spec.y, spec.width, spec.height);
    ResetForm();
    setRadioIndex(IDC_YUV, 0);
    FillDriveTree();
    auto* list = itemAs<QTreeWidget>(IDC_BACKUP_LIST);
    list->setColumnCount(4);
    list->setHeaderLabels({"Time", "Channel", "Size", "Location"});
    const int widths[] = {160, 63, 80, 350};
    for (int i = 0; i < 4; ++i) {
        list->setColumnWidth(i, widths[i]);
        list->headerItem()->setTextAlignment(i, Qt::AlignLeft | Qt::AlignVCenter);
    }
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Applies the stored flag again, so a value set before Create still decides the button's
    // state.
    SetCdBackupAvailable(m_cdAvailable);
}

// Builds four levels: drive, day, channel, hour. BuildSearchPattern reads the numbers back out of
// the node texts, so a changed text format here needs the same change there.
void CBackupFormDlg::FillDriveTree()
{
    QTreeWidget* tree = Tree();
    tree->clear();
    auto table = platform::CurrentDriveTable();
    for (char letter : table->PresentLetters()) {
        if (!table->IsFixedDrive(letter))
            continue;
        // The node is added before the folder is read, so a fixed drive without ORBDATA still
        // appears, with nothing below it.
        auto* drive = new QTreeWidgetItem(tree, {QString("%1:\\").arg(letter)});
        drive->setData(0, Qt::UserRole, letter - 'A');
        std::string root = *table->Root(letter);
        std::vector<platform::FolderEntry> days;
        if (!platform::ListFolder(root + "/ORBDATA", "*", &days).ok())
            continue;
        for (const platform::FolderEntry& day : days) {
            // Only day folders: a stray file or folder would become a day
            // with a nonsense date.
            if (!day.isFolder || day.name.size() != 8 || !Digits(day.name, 0, 8))
                continue;
            // Blank padding keeps the fields at fixed positions: folder 20240305 becomes "2024/ 3/
            // 5", with the month at 5-6 and the day at 8-9, where BuildSearchPattern looks for
            // them.
            auto* dayNode = new QTreeWidgetItem(
                drive, {QString::fromStdString(FormatText("%4d/%2d/%2d", Number(day.name, 0, 4), Number(day.name, 4, 2),
                                                      Number(day.name, day.name.size() - 2, 2)))});
            dayNode->setData(0, Qt::UserRole, std::atoi(day.name.c_str()));
            std::vector<platform::FolderEntry> files;
            if (!platform::ListFolder(root + "/ORBDATA/" + day.name, "*", &files).ok())
                continue;
            // These tables record which nodes this day already has, so many files of the same
            // channel and hour yield one node each. A channel or hour without files gets no node.
            QTreeWidgetItem* channelNodes[16] = {};
            bool hours[16][24] = {};
            for (const platform::FolderEntry& file : files) {
                if (file.isFolder || file.name.rfind("ID", 0) == 0 || !IsRecordName(file.name))
                    continue;
                int channel = Number(file.name, 0, 2);
                int hour = Number(file.name, 11, 2);
                // Two digits can reach 99, so this check keeps the indexes inside the 16 by 24
                // tables.
                if (channel < 0 || channel > 15 || hour < 0 || hour > 23)
                    continue;
                // Channels count from 0 in file names and from 1 on screen: a file starting with
                // "02" goes under " 3 Channel".
                if (!channelNodes[channel])
                    channelNodes[channel] =
                        new QTreeWidgetItem(dayNode, {QString::fromStdString(FormatText("%2d Channel", channel + 1))});
                if (!hours[channel][hour]) {
                    hours[channel][hour] = true;
                    new QTreeWidgetItem(channelNodes[channel], {QString::fromStdString(FormatText("%2d Hour", hour))});
                }
            }
        }
    }
}

// Turns a tree node into a drive-letter path with a wildcard. The node's depth decides how narrow
// it is: a day matches everything in its folder, a channel adds the channel prefix, an hour adds
// date and hour. Hour 14 of " 3 Channel" on "2024/ 3/ 5" under D: gives
// "D:\ORBDATA\20240305\02-2024030514*". A drive node gives an empty string.
std::string CBackupFormDlg::BuildSearchPattern(QTreeWidgetItem* node) const
{
    int level = 1;
    for (QTreeWidgetItem* up = node->parent(); up; up = up->parent())
        ++level;
    if (level < 2)
        return {};
    QTreeWidgetItem* dayNode = node;
    // Climbs until the parent is a top-level drive node. The level check above guarantees that
    // such a node exists, so dayNode is not null afterwards.
    while (dayNode && (dayNode->parent() == nullptr || dayNode->parent()->parent() != nullptr))
        dayNode = dayNode->parent();
    const std::string driveText = dayNode->parent()->text(0).toStdString();
    const std::string dayText = dayNode->text(0).toStdString();
    const int year = Number(dayText, 0, 4);
    const int month = Number(dayText, 5, 2);
    const int day = Number(dayText, 8, 2);
    std::string pattern = driveText + "ORBDATA\\" + FormatText("%4d%02d%02d", year, month, day);
    if (level == 2)
        return pattern + "\\*";
    QTreeWidgetItem* channelNode = level == 3 ? node : node->parent();
    // Undoes the +1 of the displayed channel; atoi stops at the word after the number.
    const int channel = std::atoi(channelNode->text(0).toStdString().c_str()) - 1;
    if (level == 3)
        return pattern + FormatText("\\%02d-*", channel);
    const int hour = std::atoi(node->text(0).toStdString().c_str());
    return pattern + FormatText("\\%02d-%4d%02d%02d%02d*", channel, year, month, day, hour);
}

// Adds the files under the current node to the backup list. Drive nodes are ignored, so a whole
// drive cannot be added at once.
void CBackupFormDlg::OnAdd()
{
    QTreeWidgetItem* node = Tree()->currentItem();
    if (!node || !node->parent())
        return;
    std::string realPattern;
    if (!platform::ToRealPath(BuildSearchPattern(node), &realPattern).ok())
        return;
    // The wildcard is only in the last path part at all three levels, so cutting at the last slash
    // leaves the day folder.
    const std::string dayFolder = realPattern.substr(0, realPattern.rfind('/'));
    // The index goes in before the recordings. For a day node the wildcard matches it again, and
    // AddEntry then drops the second copy because its source path is already listed, which keeps
    // the entry with the index's own texts.
    AddDayIndex(dayFolder);
    std::vector<platform::FolderEntry> found;
    if (!platform::FindFiles(realPattern, &found).ok())
        return;
    for (const platform::FolderEntry& file : found) {
        if (file.isFolder)
            continue; // a folder cannot be copied as a file
        const std::string& name = file.name;
        auto entry = FileEntry(dayFolder, name);
        entry->time = FormatText("%4d/%02d/%02d-%02d Hour", Number(name, 3, 4), Number(name, 7, 2), Number(name, 9, 2),
                                 Number(name, 11, 2));
        entry->channel = FormatText("%d", Number(name, 0, 2) + 1);
        const double sizeMB = static_cast<double>(FileLength(entry->source)) / 1048576.0;
        entry->size = FormatText("%.2f MB", sizeMB);
        AddEntry(std::move(entry), sizeMB);
    }
}

// Adds the first "ID_*.idx" file of the day folder, if there is one. Adding more channels or hours
// of the same day calls this again, and the duplicate check in AddEntry keeps a single entry.
void CBackupFormDlg::AddDayIndex(const std::string& dayFolder)
{
    std::vector<platform::FolderEntry> found;
    if (!platform::FindFiles(dayFolder + "/ID_*.idx", &found).ok())
        return;
    auto first = std::find_if(found.begin(), found.end(), [](const auto& e) { return !e.isFolder; });
    if (first == found.end())
        return;
    const std::string& name = first->name;
    auto entry = FileEntry(dayFolder, name);
    entry->time = FormatText("%4d/%02d/%02d", Number(name, 3, 4), Number(name, 7, 2), Number(name, 9, 2));
    // Channel 0 sets the index apart from recordings, whose displayed channels start at 1.
    entry->channel = FormatText("%d", 0);
    const double sizeKB = static_cast<double>(FileLength(entry->source)) / 1024.0;
    entry->size = FormatText("%.2fKB", sizeKB);
    // The column shows KB but the total is kept in MB: 512 KB is displayed as "512.00KB" and
    // passed on as 0.5.
    AddEntry(std::move(entry), sizeKB / 1024.0);
}

// Takes ownership of the entry and adds its row and size. An entry whose source path is already
// listed is discarded, leaving rows and total unchanged.
void CBackupFormDlg::AddEntry(std::unique_ptr<BACKUP_FILE_ENTRY> entry, double sizeMB)
{
    for (const auto& e : m_list)
        if (e->source == entry->source)
            return;
    auto* list = itemAs<QTreeWidget>(IDC_BACKUP_LIST);
    new QTreeWidgetItem(list, {QString::fromStdString(entry->time), QString::fromStdString(entry->channel),
                               QString::fromStdString(entry->size), QString::fromStdString(entry->location)});
    // Rows are appended while m_list grows at the front, so the two run in opposite order. Only
    // index links an entry to its row, and it must be set before the entry is moved away.
    entry->index = list->topLevelItemCount() - 1;
    m_list.push_front(std::move(entry));
    m_totalMB += sizeMB;
    ShowTotal();
}

void CBackupFormDlg::ShowTotal() { setItemText(IDC_BACKUP_SIZE, QString::fromStdString(FormatText("%.2f MB", m_totalMB))); }

// Works in two passes: first the selected entries leave m_list while the widget stays untouched,
// so row numbers still match index; then the rows are built anew from what remains.
void CBackupFormDlg::OnRemove()
{
    auto* list = itemAs<QTreeWidget>(IDC_BACKUP_LIST);
    for (int row = 0; row < list->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = list->topLevelItem(row);
        if (!item->isSelected())
            continue;
        auto it = std::find_if(m_list.begin(), m_list.end(), [row](const auto& e) { return e->index == row; });
        if (it == m_list.end())
            continue;
        const std::string size = item->text(2).toStdString();
        // The size is read back from the column text, and its unit decides the scale: "512.00KB"
        // takes 0.5 off the total, "3.00 MB" takes 3. The "KB" written by AddDayIndex must
        // therefore stay recognisable.
        double value = std::strtod(size.c_str(), nullptr);
        if (size.find("KB") != std::string::npos)
            value /= 1024.0;
        m_totalMB -= value;
        m_list.erase(it);
    }
    list->clear();
    int row = 0;
    for (const auto& entry : m_list) {
        new QTreeWidgetItem(list, {QString::fromStdString(entry->time), QString::fromStdString(entry->channel),
                                   QString::fromStdString(entry->size), QString::fromStdString(entry->location)});
        // The rebuilt rows follow m_list, newest first, so each entry needs its new row number for
        // the next removal.
        entry->index = row++;
    }
    ShowTotal();
}

void CBackupFormDlg::OnClear()
{
    m_totalMB = 0.0;
    ShowTotal();
    itemAs<QTreeWidget>(IDC_BACKUP_LIST)->clear();
    m_list.clear();
}

// Recognises optical media by the file system type the kernel reports. A path that cannot be
// queried counts as not a disc.
bool CBackupFormDlg::IsDiscFileSystem(const std::string& path)
{
    struct statfs fs {};
    if (::statfs(path.c_str(), &fs) != 0)
        return false;
    constexpr long kIso9660 = 0x9660;
    constexpr long kUdf = 0x15013346;
    return fs.f_type == kIso9660 || fs.f_type == kUdf;
}

bool CBackupFormDlg::SpaceOf(const std::string& target, std::uint64_t* freeBytes) const
{
    const std::string real = RealPathOf(target);
    if (real.empty())
        return false;
    platform::DriveSpace space;
    std::string storePath;
    auto table = platform::CurrentDriveTable();
    // A path that maps to a drive letter is measured through the space provider for that drive;
    // one outside the drive table is measured directly by its path.
    bool ok = table->ToStorePath(real, &storePath).ok()
                  ? platform::CurrentSpaceProvider().GetSpace(storePath[0], &space).ok()
                  : platform::StatvfsSpaceProvider::SpaceOfPath(real, &space).ok();
    // On failure the caller's value is left as it was, so the return value has to be checked.
    if (ok)
        *freeBytes = space.freeBytes;
    return ok;
}

void CBackupFormDlg::ShowFreeSpace(const std::string& path)
{
    const std::string real = RealPathOf(path);
    if (!real.empty() && IsDiscFileSystem(real)) {
        Say("If You Want CD Backup, Push 'CD Backup' Button");
        // A mounted disc is refused as a folder target. ResetTarget calls this method again with
        // the default target, and that nested call fills in the free size.
        ResetTarget();
        return;
    }
    std::uint64_t freeBytes = 0;
    if (!SpaceOf(path, &freeBytes)) {
        setItemText(IDC_FREE_SIZE, "No Space");
        return;
    }
    // Goes to whole KB first and then to MB: 1610612736 bytes become 1572864 KB, shown as "1536.00
    // MB".
    m_freeMB = static_cast<double>(freeBytes >> 10) / 1024.0;
    setItemText(IDC_FREE_SIZE, QString::fromStdString(FormatText("%.2f", m_freeMB) + " MB"));
}

void CBackupFormDlg::ResetTarget()
{
    m_target = kDefaultTarget;
    setItemText(IDC_FOLDER, QString::fromStdString(m_target));
    ShowFreeSpace(m_target);
}

void CBackupFormDlg::ResetForm()
{
    ResetTarget();
    m_totalMB = 0.0;
    ShowTotal();
    enableItem(IDC_STOP, false);
}

// The hook is shared by all instances of the form. Passing an empty function brings the real
// dialog back, and a hook that returns no value acts like a cancelled dialog.
void CBackupFormDlg::SetFolderDialogForTesting(std::function<std::optional<std::string>()> hook)
{
    FolderDialogHook() = std::move(hook);
}

void CBackupFormDlg::OnSelectFolder()
{
    std::optional<std::string> chosen;
    if (FolderDialogHook()) {
        chosen = FolderDialogHook()();
    } else {
        QString folder = QFileDialog::getExistingDirectory(this, QString::fromLatin1(kFolderDialogTitle),
                                                           QString::fromStdString(RealPathOf(m_target)),
                                                           QFileDialog::ShowDirsOnly);
        if (!folder.isEmpty())
            chosen = folder.toStdString();
    }
    // Cancelling keeps the previous target and its displayed space.
    if (!chosen)
        return;
    m_target = *chosen;
    setItemText(IDC_FOLDER, QString::fromStdString(m_target));
    ShowFreeSpace(m_target);
}

// Switches the target to disc, with the disc's capacity as the space limit. If the engine cannot
// report a capacity, the form returns to the default folder target.
void CBackupFormDlg::OnCdBackup()
{
    std::uint64_t total = 0, used = 0;
    std::uint32_t blockSize = 0;
    if (!m_engine->GetDiscCapacity(&total, &used, &blockSize)) {
        setItemText(IDC_FREE_SIZE, "No Space");
        ResetTarget();
        return;
    }
    // Capacity comes in blocks and the product is computed in 64 bits: 358400 blocks of 2048 bytes
    // make 700 MB.
    const std::uint64_t bytes = total * blockSize;
    m_freeMB = static_cast<double>(bytes) / 1048576.0;
    setItemText(IDC_FREE_SIZE, QString::fromStdString(FormatText("%.2f", m_freeMB) + "MB"));
    // This value marks disc mode, and OnStartBackup tests for it to demand staging space as well.
    m_target = kCdTarget;
}

// Checks the preconditions in turn and starts the engine only if all hold. An empty list returns
// silently.
void CBackupFormDlg::OnStartBackup()
{
    m_countAtStart = static_cast<int>(m_list.size());
    if (m_countAtStart == 0)
        return;
    // One step per list entry; the count is taken once here.
    itemAs<QProgressBar>(IDC_BACKUP_PROGRESS)->setRange(0, m_countAtStart);
    // The comparison is strict, so a backup exactly as large as the free space is refused.
    if (!(m_totalMB < m_freeMB)) {
        Say(" Not Enough Disk Free Space.");
        return;
    }
    // A disc backup first builds an image on the hard disk, so the staging folder needs room too,
    // besides the disc itself.
    if (m_target == kCdTarget) {
        std::uint64_t freeBytes = 0;
        const std::string staging = BackupStagingFolder();
        if (staging.empty() || !SpaceOf(staging, &freeBytes)) {
            setItemText(IDC_FREE_SIZE, "No Space");
            return;
        }
        // The shift drops fractions of a MB, which errs on the careful side: 700.9 MB free counts
        // as 700 and does not admit a 700 MB backup.
        if (!(static_cast<double>(freeBytes >> 20) > m_totalMB)) {
            Say("Not Enough Hdd Disk Free Space to Create CD IMAGE");
            return;
        }
    }
    enableItem(IDC_STOP, true);
    enableItem(IDC_START, false);
    m_engine->StartBackup();
}

void CBackupFormDlg::OnStopBackup()
{
    m_engine->StopBackup();
    enableItem(IDC_STOP, false);
    enableItem(IDC_START, true);
}

void CBackupFormDlg::OnPlay()
{
    if (m_shell)
        m_shell->StartSearchProgram();
}

// Once the engine is gone, the message handler and the destructor rely on their null checks.
// CloseAll comes last, so nothing here touches the form after the shell has begun closing.
void CBackupFormDlg::OnExit()
{
    m_list.clear();
    if (m_engine) {
        m_engine->StopBackup();
        m_engine.reset();
    }
    if (m_shell)
        m_shell->CloseAll();
}

void CBackupFormDlg::SetProgressPosition(int position)
{
    m_position = position;
    itemAs<QProgressBar>(IDC_BACKUP_PROGRESS)->setValue(position);
}

// Both values start equal, so OnTimer begins with no time elapsed.
void CBackupFormDlg::SetClosingSeconds(int seconds)
{
    m_estimate = seconds;
    m_remaining = seconds;
}

// Advances the bar through the closing phase, one step per tick of timer 1.
void CBackupFormDlg::OnTimer(int id)
{
    if (id != 1)
        return;
    // An estimate of 0 (or one above 333 s) leaves the bar where recording
    // ended: 666.
    const int position = m_estimate > 0 ? (m_estimate - m_remaining) * (333 / m_estimate) + 666 : 666;
    SetProgressPosition(position);
    // Counting stops at 0, so late ticks keep the bar and the text at their final state.
    if (m_remaining > 0)
        --m_remaining;
    setItemText(IDC_STATUS1, QString::fromStdString(FormatText(" Closing Disc... %2d Remain ", m_remaining)));
}

// Start and Stop are left out because OnStartBackup and OnStopBackup switch them as a pair.
void CBackupFormDlg::EnableControls(bool enable)
{
    for (int id : {IDC_CLEAR, IDC_REMOVE, IDC_ADD, IDC_PLAY, IDC_EXIT, IDC_SELECT_FOLDER})
        enableItem(id, enable);
    // Enabling the form must not enable disc backup when it is unavailable, so both conditions are
    // needed.
    enableItem(IDC_CD_BACKUP, enable && m_cdAvailable);
}

void CBackupFormDlg::SetCdBackupAvailable(bool available)
{
    // Stored as well as applied, because EnableControls and OnInitDialog consult it later.
    m_cdAvailable = available;
    enableItem(IDC_CD_BACKUP, available);
}
