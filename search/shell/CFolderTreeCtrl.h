#pragma once
#include <string>
#include <vector>

#include <QIcon>
#include <QTreeWidget>

// The drive and folder tree of the backup-data folder dialog: a root
// "Drives" with the mounted file systems and the store's drive roots, and a
// root for the desktop folder. Folders are listed only when expanded (an
// empty placeholder child gives every folder its expand button) and emptied
// again when collapsed. Each folder item has two icons of its own (normal
// and open) in the tree's image list, which gives them back when the item
// goes, so the list does not grow with repeated expanding. Paths use '/'.
class CFolderTreeCtrl : public QTreeWidget {
    Q_OBJECT
public:
    static constexpr int kBlankIcon = 0;
    static constexpr int kDesktopIcon = 1;
    static constexpr int kDrivesIcon = 2;
    static constexpr char kDrivesText[] = "Drives";

    explicit CFolderTreeCtrl(QWidget* parent = nullptr);

    // Builds the image list and the two roots (first deleting every item
    // when `clear`).
    void Fill(bool clear);
    // Inserts the path's display name under `parent`, with a placeholder
    // child when asked; icon -1: the folder's own icons, added to the list.
    QTreeWidgetItem* InsertPath(const std::string& path, QTreeWidgetItem* parent, bool withPlaceholder, int icon = -1,
                                int openIcon = -1);
    // An item expanded is filled; one collapsed is emptied down to a
    // placeholder.
    void OnItemExpanded(QTreeWidgetItem* item, bool expanded);
    void FillItem(QTreeWidgetItem* item);
    // Deletes the children depth first, giving their icons back; then one
    // placeholder child when asked.
    void DeleteChildren(QTreeWidgetItem* item, bool addPlaceholder);
    // "Drives": empty; a drive: its folder with a final '/'; the desktop:
    // its folder and '/'; any other item: its parent's path, its text and
    // '/'. A folder without children loses its final '/'.
    std::string GetItemPath(QTreeWidgetItem* item) const;
    // Empty for a placeholder, else GetItemPath.
    std::string GetSelectedPath(QTreeWidgetItem* item) const;
    // Expands "Drives", then each part of `path` under the drive that holds
    // it, and selects the last one; false at the first part that matches
    // nothing.
    bool SelectPath(const std::string& path);
    // The child of `parent` that a path part names: under "Drives" a drive
    // folder, elsewhere an item text, both without regard to case.
    QTreeWidgetItem* FindChild(QTreeWidgetItem* parent, const std::string& part) const;

    // The folders that "Drives" lists: the mounted file systems and the
    // store's drive roots, each once.
    static std::vector<std::string> DriveFolders();
    // Reads the mounted file systems from `table` in place of the system's
    // (empty: the system's again).
    static void SetMountTableForTesting(std::string table);

    QTreeWidgetItem* DrivesItem() const { return m_hDrives; }
    QTreeWidgetItem* DesktopItem() const { return m_hDesktop; }
    const std::string& DesktopPath() const { return m_strDesktop; }
    int ImageCount() const { return static_cast<int>(m_images.size()); }
    // The item's icon numbers in the image list (-1 when it has none).
    static int IconOf(const QTreeWidgetItem* item);
    static int OpenIconOf(const QTreeWidgetItem* item);
    static bool IsPlaceholder(const QTreeWidgetItem* item);

private:
    void SetIcons(QTreeWidgetItem* item, int icon, int openIcon);
    void ShowIcon(QTreeWidgetItem* item, bool open);
    void RemoveImage(int index);
    void LowerIcons(QTreeWidgetItem* item, int removed);
    bool IsDriveItem(const QTreeWidgetItem* item) const;

    std::string m_strDesktop;
    std::vector<QIcon> m_images;
    QTreeWidgetItem* m_hDrives = nullptr;
    QTreeWidgetItem* m_hDesktop = nullptr;
};
