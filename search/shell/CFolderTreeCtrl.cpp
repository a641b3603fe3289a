/*
 * Shows folders lazily: the expand signal leads through OnItemExpanded to FillItem, which reads
 * the disk and adds children with InsertPath, and the collapse signal leads to DeleteChildren.
 * Items hold no path, only their text, so GetItemPath rebuilds it by climbing the parents. Their
 * icons are kept as numbers into m_images, and every removal from that list therefore renumbers
 * the items behind it. SelectPath goes down the tree by expanding items and relies on the signals
 * having filled each one before it looks for the next part.
 */
#include "search/shell/CFolderTreeCtrl.h"

#include <algorithm>

#include <dirent.h>
#include <sys/stat.h>

#include <QApplication>
#include <QPixmap>
#include <QStyle>

#include "platform/Drives.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace {

constexpr int kIconRole = Qt::UserRole;
// Shared by all trees of the process; while it is empty, DriveFolders asks for the system's own
// mounts.
std::string g_mountTable;
constexpr int kOpenIconRole = Qt::UserRole + 1;

// Makes a folder ready for a name to be appended without doubling the '/'. An empty path becomes
// "/".
std::string WithSlash(std::string path)
{
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

std::string BaseName(const std::string& path)
{
    // Cutting at the last '/' would leave an empty text here, and IsPlaceholder would then take
    // the item for a placeholder.
    if (path == "/")
        return path;
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    // "/home/u/Desktop/" gives "Desktop". Without any '/', rfind gives npos, npos + 1 is 0, and
    // the whole text is kept.
    return trimmed.substr(trimmed.rfind('/') + 1);
}

bool IsFolder(const std::string& folder, const dirent* entry)
{
    if (entry->d_type == DT_DIR)
        return true;
    // Some file systems do not report a type, and a link does not tell what it points to; both are
    // settled by stat, which follows links. A link to a folder thus counts as one, and a dangling
    // link does not.
    if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK)
        return false;
    struct stat st {};
    return ::stat((folder + entry->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The subfolders of `folder` (ending with '/') by name; none when it cannot
// be read.
std::vector<std::string> Subfolders(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        // Copied, because the entry may be overwritten by the next readdir.
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        if (IsFolder(folder, entry))
            names.push_back(name);
    }
    ::closedir(dir);
    // readdir gives no useful order. The sort compares bytes, so "Z" comes before "a".
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

CFolderTreeCtrl::CFolderTreeCtrl(QWidget* parent) : QTreeWidget(parent)
{
    setHeaderHidden(true);
    setColumnCount(1);
    setIconSize(QSize(16, 16));
    setSelectionMode(QAbstractItemView::SingleSelection);
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { OnItemExpanded(item, true); });
    connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) { OnItemExpanded(item, false); });
    Fill(false);
}

int CFolderTreeCtrl::IconOf(const QTreeWidgetItem* item)
{
    // An item without the value must give -1: toInt of an invalid variant would be 0, which is the
    // blank icon's number.
    const QVariant v = item->data(0, kIconRole);
    return v.isValid() ? v.toInt() : -1;
}

int CFolderTreeCtrl::OpenIconOf(const QTreeWidgetItem* item)
{
    const QVariant v = item->data(0, kOpenIconRole);
    return v.isValid() ? v.toInt() : -1;
}

// The empty text is the only mark of a placeholder, so no real item may be inserted with an empty
// text.
bool CFolderTreeCtrl::IsPlaceholder(const QTreeWidgetItem* item) { return item->text(0).isEmpty(); }

bool CFolderTreeCtrl::IsDriveItem(const QTreeWidgetItem* item) const
{
    return item && m_hDrives && item->parent() == m_hDrives;
}

void CFolderTreeCtrl::Fill(bool clear)
{
    if (clear) {
        QTreeWidget::clear();
        // clear() has deleted the items, so the old root pointers must not be used again.
        m_hDrives = m_hDesktop = nullptr;
    }
    m_images.clear();
    QPixmap blank(32, 32);
    blank.fill(palette().color(QPalette::Window));
    const QStyle* look = QApplication::style();
    // The order of these three must match kBlankIcon, kDesktopIcon and kDrivesIcon (0, 1, 2).
    m_images.push_back(QIcon(blank));
    m_images.push_back(look->standardIcon(QStyle::SP_DesktopIcon));
    m_images.push_back(look->standardIcon(QStyle::SP_DriveHDIcon));

    m_hDrives = new QTreeWidgetItem(this, QStringList(QString::fromLatin1(kDrivesText)));
    SetIcons(m_hDrives, kDrivesIcon, kDrivesIcon);
    new QTreeWidgetItem(m_hDrives, QStringList(QString()));

    // The whole path is kept because the item shows just its last component, from which
    // GetItemPath could not rebuild it.
    m_strDesktop = platform::DesktopFolder();
    m_hDesktop = new QTreeWidgetItem(this, QStringList(QString::fromStdString(BaseName(m_strDesktop))));
    SetIcons(m_hDesktop, kDesktopIcon, kDesktopIcon);
    new QTreeWidgetItem(m_hDesktop, QStringList(QString()));
}

void CFolderTreeCtrl::SetIcons(QTreeWidgetItem* item, int icon, int openIcon)
{
    item->setData(0, kIconRole, icon);
    item->setData(0, kOpenIconRole, openIcon);
    ShowIcon(item, item->isExpanded());
}

void CFolderTreeCtrl::ShowIcon(QTreeWidgetItem* item, bool open)
{
    const int index = open ? OpenIconOf(item) : IconOf(item);
    // The item gets its own QIcon, so later changes to m_images do not alter what is shown; just
    // the stored numbers need care.
    item->setIcon(0, index >= 0 && index < ImageCount() ? m_images[static_cast<std::size_t>(index)] : QIcon());
}

QTreeWidgetItem* CFolderTreeCtrl::InsertPath(const std::string& path, QTreeWidgetItem* parent, bool withPlaceholder,
                                             int icon, int openIcon)
{
    // A drive shows its full folder, such as "/mnt/d", since GetItemPath and SelectPath read the
    // drive's location from its text.
    const std::string text = parent == m_hDrives ? path : BaseName(path);
    auto* item = parent ? new QTreeWidgetItem(parent, QStringList(QString::fromStdString(text)))
                        : new QTreeWidgetItem(this, QStringList(QString::fromStdString(text)));
    if (icon < 0) {
        const QStyle* look = QApplication::style();
        // Each number is taken before its push, so it is the index of the new icon. With three
        // icons in the list, the first folder gets 3 and 4, the next 5 and 6.
        icon = ImageCount();
        m_images.push_back(look->standardIcon(QStyle::SP_DirClosedIcon));
        openIcon = ImageCount();
        m_images.push_back(look->standardIcon(QStyle::SP_DirOpenIcon));
    }
    SetIcons(item, icon, openIcon < 0 ? icon : openIcon);
    if (withPlaceholder)
        new QTreeWidgetItem(item, QStringList(QString()));
    return item;
}

void CFolderTreeCtrl::OnItemExpanded(QTreeWidgetItem* item, bool expanded)
{
    if (!item)
        return;
    // Every expansion reads the folder anew, so folders created meanwhile appear after collapsing
    // and expanding again.
    if (expanded)
        FillItem(item);
    else
        DeleteChildren(item, true);
    ShowIcon(item, expanded);
}

std::vector<std::string> CFolderTreeCtrl::DriveFolders()
{
    std::vector<std::string> folders =
        g_mountTable.empty() ? platform::MountedFolders() : platform::MountedFolders(g_mountTable);
    if (const auto table = platform::CurrentDriveTable()) {
        for (char letter : table->PresentLetters()) {
            const auto root = table->Root(letter);
            // Mounted folders come first; a drive root is added when no identical text is listed
            // yet.
            if (root && std::find(folders.begin(), folders.end(), *root) == folders.end())
                folders.push_back(*root);
        }
    }
    return folders;
}

// Takes effect the next time "Drives" is filled; items already listed stay.
void CFolderTreeCtrl::SetMountTableForTesting(std::string table) { g_mountTable = std::move(table); }

void CFolderTreeCtrl::FillItem(QTreeWidgetItem* item)
{
    if (item == m_hDrives) {
        DeleteChildren(item, false);
        for (const std::string& folder : DriveFolders())
            InsertPath(folder, item, true);
        return;
    }
    // The path while the placeholder still gives the item a child.
    const std::string folder = WithSlash(GetItemPath(item));
    DeleteChildren(item, false);
    // Each child gets a placeholder without a look inside it, so a folder without subfolders also
    // has an expand button until it is expanded.
    for (const std::string& name : Subfolders(folder))
        InsertPath(folder + name, item, true);
}

void CFolderTreeCtrl::RemoveImage(int index)
{
    // The three shared icons stay for good, and the -1 of a placeholder is ignored here too.
    if (index <= kDrivesIcon || index >= ImageCount())
        return;
    m_images.erase(m_images.begin() + index);
    for (QTreeWidgetItem* root : {m_hDrives, m_hDesktop})
        if (root)
            LowerIcons(root, index);
}

void CFolderTreeCtrl::LowerIcons(QTreeWidgetItem* item, int removed)
{
    // After icon 4 is erased, an item with 5 and 6 must hold 4 and 5. The item being deleted keeps
    // its own numbers, as they are not above the removed one.
    const int icon = IconOf(item), open = OpenIconOf(item);
    if (icon > removed)
        item->setData(0, kIconRole, icon - 1);
    if (open > removed)
        item->setData(0, kOpenIconRole, open - 1);
    for (int i = 0; i < item->childCount(); ++i)
        LowerIcons(item->child(i), removed);
}

void CFolderTreeCtrl::DeleteChildren(QTreeWidgetItem* item, bool addPlaceholder)
{
    while (item->childCount() > 0) {
        QTreeWidgetItem* child = item->child(item->childCount() - 1);
        // The grandchildren go first, and the child's numbers are read only afterwards, because
        // removing their icons may have lowered them.
        DeleteChildren(child, false);
        const int icon = IconOf(child), open = OpenIconOf(child);
        // The higher number first, so that the lower one still names its icon.
        RemoveImage(std::max(icon, open));
        // When both states share one icon, a second removal would take another item's.
        if (open != icon)
            RemoveImage(std::min(icon, open));
        // takeChild detaches the item and hands over its ownership, so it has to be deleted here.
        delete item->takeChild(item->childCount() - 1);
    }
    if (addPlaceholder)
        new QTreeWidgetItem(item, QStringList(QString()));
}

std::string CFolderTreeCtrl::GetItemPath(QTreeWidgetItem* item) const
{
    if (!item || item == m_hDrives)
        return {};
    std::string path;
    if (IsDriveItem(item))
        path = WithSlash(item->text(0).toStdString());
    else if (item == m_hDesktop)
        path = WithSlash(m_strDesktop);
    else
        path = WithSlash(GetItemPath(item->parent())) + item->text(0).toStdString() + '/';
    // Under drive "/mnt/d", folder "X" gives "/mnt/d/X/" while it has children or a placeholder
    // and "/mnt/d/X" once expanded and found empty. The size test keeps the root "/" whole.
    if (item->childCount() == 0 && path.size() > 1)
        path.pop_back();
    return path;
}

std::string CFolderTreeCtrl::GetSelectedPath(QTreeWidgetItem* item) const
{
    // A placeholder's empty text would otherwise give its parent's path with a second '/'.
    if (!item || IsPlaceholder(item))
        return {};
    return GetItemPath(item);
}

QTreeWidgetItem* CFolderTreeCtrl::FindChild(QTreeWidgetItem* parent, const std::string& part) const
{
    if (!parent)
        return nullptr;
    for (int i = 0; i < parent->childCount(); ++i) {
        QTreeWidgetItem* child = parent->child(i);
        if (!IsPlaceholder(child) && platform::EqualsNoCase(child->text(0).toStdString(), part))
            return child;
    }
    return nullptr;
}

bool CFolderTreeCtrl::SelectPath(const std::string& path)
{
    if (!m_hDrives)
        return false;
    // Qt emits itemExpanded within this call, so the drives are listed when it returns. If it was
    // already expanded, the present children are used.
    m_hDrives->setExpanded(true);
    // The drive: the longest drive folder that holds the path.
    QTreeWidgetItem* current = nullptr;
    std::size_t driveLength = 0;
    for (int i = 0; i < m_hDrives->childCount(); ++i) {
        const std::string folder = m_hDrives->child(i)->text(0).toStdString();
        // Comparing with the '/' keeps drive "/mnt/d" from claiming "/mnt/data". For "/mnt/d/X"
        // both "/" and "/mnt/d" hold the path, and the longer one wins.
        const std::string prefix = WithSlash(folder);
        const bool holds = folder == "/" ? !path.empty() && path.front() == '/'
                                         : (path == folder || path.compare(0, prefix.size(), prefix) == 0);
        if (holds && folder.size() >= driveLength && (!current || folder.size() > driveLength)) {
            current = m_hDrives->child(i);
            driveLength = folder.size();
        }
    }
    if (!current)
        return false;
    current->setExpanded(true);
    std::size_t start = driveLength;
    while (start < path.size()) {
        while (start < path.size() && path[start] == '/')
            ++start;
        if (start >= path.size())
            break;
        // Without a further '/', find gives npos, the largest value, so the part ends with the
        // path.
        const std::size_t end = std::min(path.find('/', start), path.size());
        QTreeWidgetItem* child = FindChild(current, path.substr(start, end - start));
        // What was expanded so far stays expanded, and the selection is not touched.
        if (!child)
            return false;
        child->setExpanded(true);
        current = child;
        start = end;
    }
    setCurrentItem(current);
    current->setSelected(true);
    return true;
}
