// The backup-data folder dialog and its folder tree, driven by control id
// over a folder tree in a temporary folder.
#include <QApplication>
#include <QKeyEvent>
#include <QTreeWidgetItem>

#include "SifterTestSupport.h"

#include "search/shell/CBackupFolderDlg.h"
#include "search/shell/CFolderTreeCtrl.h"

namespace {

using namespace siftertest;
using Dlg = CBackupFolderDlg;

// Drives the backup-data folder dialog without a user: buttons are pressed by control id through
// command(), folders are picked with the tree's SelectPath(), and the answers are read back from
// SurfaceMode(), DataKind() and Folder(). Each test gets its own temporary folders, message sink
// and dialog. A press of "Ok" shows up in one of two ways: the finished flag is set, or a text
// lands in the message sink. The later tests look at the tree itself, which lists a folder when it
// is expanded and leaves a placeholder under it when it is closed.
class FolderDialog : public ::testing::Test {
protected:
    // The dialog member is already built when this body runs, so the tests need a tree that reads
    // these folders from disk afterwards, when SelectPath() or an expansion gets to them.
    FolderDialog()
    {
        for (const char* folder : {"X/BACKUPORBDATA/20040515", "X/BACKUPORBDATA/20040516", "Y", "Z/a", "Z/b", "Z/c"})
            std::filesystem::create_directories(root / folder);
        // A plain file beside a, b and c: the lists expected for Z leave it out, so a tree that
        // took files would fail there.
        std::ofstream(root / "Z/file.txt") << "not a folder";
        QObject::connect(&dialog, &QDialog::finished, [this] { finished = true; });
    }
    std::string Chosen(const std::string& relative)
    {
        // EXPECT, because gtest's ASSERT needs a function returning void. After a failed selection
        // "Ok" is still pressed.
        EXPECT_TRUE(dialog.Tree()->SelectPath(root.path() + "/" + relative)) << relative;
        dialog.command(Dlg::kIdOk);
        return dialog.Folder();
    }
    std::vector<std::string> Children(QTreeWidgetItem* item)
    {
        // Texts in tree order, so the comparisons also check how the folders are sorted.
        std::vector<std::string> texts;
        for (int i = 0; i < item->childCount(); ++i)
            texts.push_back(item->child(i)->text(0).toStdString());
        return texts;
    }

    // Members are built in this order and destroyed in reverse: the installation, the folders and
    // the message sink are there before the dialog and outlive it.
    Installation installation;
    TempFolder root{"sifter-folders"};
    platform::testing::RecordingMessageSink messages;
    Dlg dialog;
    bool finished = false;
};

TEST_F(FolderDialog, OpensWithItsControlsAtTheirPlacesAndTheDrivesExpanded)
{
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Please Select BackupData Folder"));
    // A 430 x 320 window: its client, less the frame and the title bar, ends
    // 20 pixels below "Ok".
    EXPECT_EQ(dialog.size(), QSize(424, 295));
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
    // Places are x, y, width, height. "Ok" ends at 255 + 20 = 275, and 20 more gives the client
    // height of 295. An empty text means that the text isn't compared.
    const struct {
        int id;
        QRect place;
        const char* text;
    } controls[] = {
        {Dlg::kIdTree, {5, 5, 225, 270}, ""},
        {Dlg::kIdSurfaceGroup, {238, 4, 180, 120}, "Surface Mode "},
        {Dlg::kIdYuvMode, {270, 35, 120, 20}, "YUV_MODE"},
        {Dlg::kIdRgbMode, {270, 80, 120, 20}, "RGB_MODE"},
        {Dlg::kIdDataGroup, {238, 130, 180, 120}, "Data Type"},
        {Dlg::kIdBackupData, {270, 155, 120, 30}, "Backup Data"},
        {Dlg::kIdSystemData, {270, 201, 120, 30}, "System Data"},
        {Dlg::kIdOk, {238, 255, 180, 20}, "Ok"},
    };
    for (const auto& c : controls) {
        ASSERT_NE(dialog.item(c.id), nullptr) << c.id;
        EXPECT_EQ(dialog.item(c.id)->geometry(), c.place) << c.id;
        if (*c.text) {
            EXPECT_EQ(dialog.itemText(c.id), QString::fromLatin1(c.text)) << c.id;
        }
    }
    // The state before a click: RGB and backup data. Mode 1 is RGB and 0 is YUV, as the clicks at
    // the end of the test show.
    EXPECT_TRUE(dialog.isChecked(Dlg::kIdRgbMode));
    EXPECT_TRUE(dialog.isChecked(Dlg::kIdBackupData));
    EXPECT_EQ(dialog.SurfaceMode(), 1);
    EXPECT_EQ(dialog.DataKind(), Dlg::kBackupData);
    CFolderTreeCtrl* tree = dialog.Tree();
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), QStringLiteral("Drives"));
    EXPECT_TRUE(tree->DrivesItem()->isExpanded());
    EXPECT_EQ(tree->DrivesItem()->child(0)->text(0), QStringLiteral("/")); // the root's file system first
    EXPECT_EQ(tree->DesktopItem()->childCount(), 1);                      // the placeholder
    EXPECT_EQ(tree->selectedItems().size(), 0);
    // The store's drive roots are listed too.
    const auto drives = Children(tree->DrivesItem());
    EXPECT_NE(std::find(drives.begin(), drives.end(), installation.Path("drives/C")), drives.end());

    dialog.command(Dlg::kIdYuvMode);
    EXPECT_EQ(dialog.SurfaceMode(), 0);
    dialog.command(Dlg::kIdRgbMode);
    EXPECT_EQ(dialog.SurfaceMode(), 1);
}

TEST_F(FolderDialog, TheBackupFolderIsTheOneThatHoldsBackupData)
{
    EXPECT_EQ(Chosen("X/BACKUPORBDATA"), root.path() + "/X/");
    // Set by the first "Ok" and not cleared again, so it speaks for that press only. The dialog
    // object stays usable, and the next calls pick and press again.
    EXPECT_TRUE(finished);
    EXPECT_EQ(dialog.DataKind(), Dlg::kBackupData);
    EXPECT_EQ(Chosen("X/BACKUPORBDATA/20040515"), root.path() + "/X/");
    EXPECT_EQ(Chosen("Y"), root.path() + "/Y/");
    EXPECT_EQ(Chosen("X"), root.path() + "/X/");
    EXPECT_TRUE(messages.Texts().empty());
    // The rule on whole path components, also for paths shorter than what
    // the fixed cuts would take.
    const struct {
        const char* path;
        const char* folder;
    } cases[] = {
        {"/B", "/B/"},
        {"/B/", "/B/"},
        {"/", "/"},
        {"/BACKUPORBDATA/", "/"},
        {"/BACKUPORBDATA", "/"},
        {"/BACKUPORBDATA/20040515/", "/"},
        {"/m/BACKUPORBDATA/20040515", "/m/"},
        {"/m/BACKUPORBDATA/2004051/", "/m/BACKUPORBDATA/2004051/"},  // not a day folder
        {"/m/XBACKUPORBDATA/", "/m/XBACKUPORBDATA/"},                // not the whole component
        {"/m/XBACKUPORBDATA/20040515/", "/m/XBACKUPORBDATA/20040515/"},
        {"/m/backuporbdata/", "/m/backuporbdata/"},
        {"/m/BACKUPORBDATA/20040515/x/", "/m/BACKUPORBDATA/20040515/x/"},
        {"/12345678/", "/12345678/"},
    };
    // An eight-digit day folder is cut only together with BACKUPORBDATA above it:
    // /m/BACKUPORBDATA/20040515 gives /m/, while /12345678/ and the seven-digit 2004051 stay.
    // Upper and lower case differ, and each result ends with a separator, so /B becomes /B/.
    for (const auto& c : cases)
        EXPECT_EQ(Dlg::BackupFolderOf(c.path), c.folder) << c.path;
}

TEST_F(FolderDialog, BackupDataWithoutAFolderAsksForOneAndStays)
{
    CFolderTreeCtrl* tree = dialog.Tree();
    dialog.command(Dlg::kIdOk); // nothing selected
    tree->setCurrentItem(tree->DrivesItem());
    dialog.command(Dlg::kIdOk); // the root
    QTreeWidgetItem* placeholder = tree->DesktopItem()->child(0);
    // Desktop hasn't been expanded, so its child is the placeholder, an item that can be current
    // but stands for no folder.
    ASSERT_TRUE(CFolderTreeCtrl::IsPlaceholder(placeholder));
    tree->setCurrentItem(placeholder);
    dialog.command(Dlg::kIdOk);
    EXPECT_EQ(messages.Texts(), std::vector<std::string>(3, "Please Select Folder !!"));
    EXPECT_FALSE(finished);
    EXPECT_TRUE(dialog.Folder().empty());
}

TEST_F(FolderDialog, SystemDataClosesWithOrWithoutASelection)
{
    dialog.command(Dlg::kIdSystemData);
    dialog.command(Dlg::kIdOk);
    EXPECT_TRUE(finished);
    EXPECT_EQ(dialog.DataKind(), Dlg::kSystemData);
    EXPECT_TRUE(dialog.Folder().empty());

    // A fresh dialog, since the first has already finished. A folder selected in the tree must not
    // get in the way of system data.
    Dlg second;
    bool secondFinished = false;
    QObject::connect(&second, &QDialog::finished, [&] { secondFinished = true; });
    ASSERT_TRUE(second.Tree()->SelectPath(root.path() + "/Y"));
    second.command(Dlg::kIdSystemData);
    second.command(Dlg::kIdOk);
    EXPECT_TRUE(secondFinished);
    EXPECT_EQ(second.DataKind(), Dlg::kSystemData);
    EXPECT_TRUE(messages.Texts().empty());
}

TEST_F(FolderDialog, EnterEscapeAndTheWindowsCloseDoNothing)
{
    dialog.show();
    for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        // A key goes to the widget with the focus and, if that ignores it, on to its parent, so
        // the dialog, a button and the tree are each tried. A plain QDialog rejects on Escape and
        // clicks its default button on Enter.
        for (QWidget* target : {static_cast<QWidget*>(&dialog), dialog.item(Dlg::kIdOk), dialog.item(Dlg::kIdTree)}) {
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QApplication::sendEvent(target, &press);
            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
            QApplication::sendEvent(target, &release);
        }
    }
    dialog.command(ui::kIdCancel); // what the window's close asks for
    uitest::pumpEvents();
    EXPECT_FALSE(finished);
    EXPECT_TRUE(messages.Texts().empty());
}

TEST_F(FolderDialog, ExpandingAgainListsAfreshAndGivesTheIconsBack)
{
    CFolderTreeCtrl* tree = dialog.Tree();
    ASSERT_TRUE(tree->SelectPath(root.path() + "/Z"));
    QTreeWidgetItem* z = tree->currentItem();
    ASSERT_EQ(Children(z), (std::vector<std::string>{"a", "b", "c"}));
    // Counted with Z open. Each folder has two icons, closed and open, so a listing that kept the
    // old ones would add 3 x 2 = 6 each round.
    const int images = tree->ImageCount();
    for (int i = 0; i < 50; ++i) {
        z->setExpanded(false);
        ASSERT_EQ(z->childCount(), 1);
        ASSERT_TRUE(CFolderTreeCtrl::IsPlaceholder(z->child(0)));
        if (i == 25)
            std::filesystem::create_directories(root / "Z/d"); // two more icons from here on
        z->setExpanded(true);
        ASSERT_EQ(tree->ImageCount(), images + (i >= 25 ? 2 : 0)) << i;
    }
    EXPECT_EQ(Children(z), (std::vector<std::string>{"a", "b", "c", "d"}));

    // Closing a folder above others renumbers their icons, which stay their own.
    z->child(0)->setExpanded(true);
    QTreeWidgetItem* x = tree->FindChild(z->parent(), "X");
    ASSERT_NE(x, nullptr);
    // X is expanded while Z is still open, so the icons of its child are added after those of Z's
    // four folders, and closing Z then takes out earlier ones.
    x->setExpanded(true);
    z->setExpanded(false);
    std::vector<int> used;
    std::function<void(QTreeWidgetItem*)> collect = [&](QTreeWidgetItem* item) {
        // The placeholder and the two top items are left out because they have no pair of icons of
        // their own.
        if (!CFolderTreeCtrl::IsPlaceholder(item) && item != tree->DrivesItem() && item != tree->DesktopItem()) {
            used.push_back(CFolderTreeCtrl::IconOf(item));
            used.push_back(CFolderTreeCtrl::OpenIconOf(item));
        }
        for (int i = 0; i < item->childCount(); ++i)
            collect(item->child(i));
    };
    collect(tree->DrivesItem());
    collect(tree->DesktopItem());
    std::sort(used.begin(), used.end());
    // Once sorted, equal numbers would be neighbours, so this says that no icon is used twice. The
    // count and the lowest number then set the first 3 images apart from those that belong to
    // folders.
    EXPECT_EQ(std::adjacent_find(used.begin(), used.end()), used.end());
    EXPECT_EQ(static_cast<int>(used.size()), tree->ImageCount() - 3);
    EXPECT_GE(used.front(), 3);
}

TEST_F(FolderDialog, AFolderThatCannotBeReadShowsNoChildren)
{
    CFolderTreeCtrl* tree = dialog.Tree();
    ASSERT_TRUE(tree->SelectPath(root.path() + "/Z"));
    QTreeWidgetItem* z = tree->currentItem();
    z->setExpanded(false);
    // Removed while Z is closed, so the expansion below meets a folder that no longer exists: the
    // placeholder goes and nothing replaces it.
    std::filesystem::remove_all(root / "Z");
    z->setExpanded(true);
    EXPECT_EQ(z->childCount(), 0);
    // Its path then has no final separator; "Ok" puts it back.
    EXPECT_EQ(tree->GetItemPath(z), root.path() + "/Z");
    EXPECT_FALSE(tree->SelectPath(root.path() + "/Z/a"));
}

} // namespace
