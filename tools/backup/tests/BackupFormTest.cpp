// The backup form on a real store: the tree, the backup list and folder
// backups, driven by control id.
#include <atomic>
#include <cerrno>
#include <cstdio>

#include <QProgressBar>
#include <QPushButton>

#include "BackupFixture.h"

namespace backuptest {
namespace {

using backup::IDC_ADD;
using backup::IDC_BACKUP_SIZE;
using backup::IDC_FOLDER;
using backup::IDC_FREE_SIZE;
using backup::IDC_REMOVE;
using backup::IDC_START;
using backup::IDC_STOP;

std::string Mb(double bytes)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.2f MB", bytes / 1048576.0);
    return text;
}

std::string Kb(double bytes)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.2fKB", bytes / 1024.0);
    return text;
}

TEST_F(BackupTest, TreeHasDrivesDaysChannelsAndHoursOnly)
{
    // Strays in "ORBDATA" and a foreign file in the day make no node.
    std::filesystem::create_directories(env.Root('C') + "/ORBDATA/stray");
    std::filesystem::create_directories(env.Root('C') + "/ORBDATA/2024010");
    storetest::WriteFile(env.Root('C') + "/ORBDATA/notes.txt", "x");
    storetest::WriteFile(DayFolder() + "/readme.txt", "x");
    form->FillDriveTree();

    QTreeWidget* tree = form->Tree();
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    EXPECT_EQ(tree->topLevelItem(0)->text(0).toStdString(), "C:\\");
    EXPECT_EQ(tree->topLevelItem(1)->text(0).toStdString(), "T:\\");
    EXPECT_EQ(tree->topLevelItem(1)->childCount(), 0);
    QTreeWidgetItem* c = tree->topLevelItem(0);
    ASSERT_EQ(c->childCount(), 1);
    QTreeWidgetItem* day = c->child(0);
    EXPECT_EQ(day->text(0).toStdString(), "2024/ 1/ 5");
    EXPECT_EQ(day->data(0, Qt::UserRole).toInt(), 20240105);
    ASSERT_EQ(day->childCount(), 2);
    EXPECT_EQ(day->child(0)->text(0).toStdString(), " 1 Channel");
    EXPECT_EQ(day->child(1)->text(0).toStdString(), " 2 Channel");
    ASSERT_EQ(day->child(0)->childCount(), 2);
    EXPECT_EQ(day->child(0)->child(0)->text(0).toStdString(), "10 Hour");
    EXPECT_EQ(day->child(0)->child(1)->text(0).toStdString(), "11 Hour");
    ASSERT_EQ(day->child(1)->childCount(), 1);
    EXPECT_EQ(day->child(1)->child(0)->text(0).toStdString(), "10 Hour");

    // Search patterns of each level.
    EXPECT_EQ(form->BuildSearchPattern(day), "C:\\ORBDATA\\20240105\\*");
    EXPECT_EQ(form->BuildSearchPattern(day->child(1)), "C:\\ORBDATA\\20240105\\01-*");
    EXPECT_EQ(form->BuildSearchPattern(day->child(0)->child(1)), "C:\\ORBDATA\\20240105\\00-2024010511*");
}

TEST_F(BackupTest, AddingTheDayAddsEachFileOnceWithTheIndexRowFirst)
{
    const std::vector<std::string> files = DayFiles();
    ASSERT_EQ(files.size(), 4u) << ::testing::PrintToString(files);
    const std::string index = files.back(); // "ID_..." sorts after the digits
    ASSERT_EQ(index, "ID_2024010523.IDX");

    // Nothing selected, then a drive node: nothing is added.
    form->Tree()->setCurrentItem(nullptr);
    form->command(IDC_ADD);
    AddNode({"C:\\"});
    EXPECT_TRUE(Rows().empty());

    AddNode({"C:\\", "2024/ 1/ 5"});
    AddNode({"C:\\", "2024/ 1/ 5"});
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 4u);
    const double indexBytes = static_cast<double>(storetest::FileSize(DayFolder() + "/" + index));
    EXPECT_EQ(rows[0], (std::vector<std::string>{"2024/01/05", "0", Kb(indexBytes), DayFolder() + "/" + index}));
    const std::vector<std::vector<std::string>> expected = {
        {"2024/01/05-10 Hour", "1", files[0]},
        {"2024/01/05-11 Hour", "1", files[1]},
        {"2024/01/05-10 Hour", "2", files[2]},
    };
    double total = indexBytes / 1048576.0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const double bytes = static_cast<double>(storetest::FileSize(DayFolder() + "/" + expected[i][2]));
        total += bytes / 1048576.0;
        EXPECT_EQ(rows[i + 1],
                  (std::vector<std::string>{expected[i][0], expected[i][1], Mb(bytes), DayFolder() + "/" + expected[i][2]}));
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.2f MB", total);
    EXPECT_EQ(Text(IDC_BACKUP_SIZE), text);
}

TEST_F(BackupTest, RemovalRebuildsRowsNewestFirstAndRestoresTheTotal)
{
    const std::vector<std::string> files = DayFiles();
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(Text(IDC_BACKUP_SIZE), "0.00 MB");
    AddNode({"C:\\", "2024/ 1/ 5", " 2 Channel", "10 Hour"}); // rows: index, 01-...
    ASSERT_EQ(Rows().size(), 2u);
    const double orbBytes = static_cast<double>(storetest::FileSize(DayFolder() + "/" + files[2]));
    // Removing the index row leaves the total of the record file alone.
    List()->topLevelItem(0)->setSelected(true);
    form->command(IDC_REMOVE);
    ASSERT_EQ(Rows().size(), 1u);
    EXPECT_EQ(Text(IDC_BACKUP_SIZE), Mb(orbBytes));

    AddNode({"C:\\", "2024/ 1/ 5", " 1 Channel"}); // adds the index again and channel 0's two files
    auto rows = Rows();
    ASSERT_EQ(rows.size(), 4u);
    // Remove the second row (channel 0, hour 10): the rest come back newest
    // addition first.
    List()->topLevelItem(2)->setSelected(true);
    form->command(IDC_REMOVE);
    rows = Rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][3], DayFolder() + "/" + files[1]);
    EXPECT_EQ(rows[1][3], DayFolder() + "/" + files[3]);
    EXPECT_EQ(rows[2][3], DayFolder() + "/" + files[2]);
    ASSERT_EQ(form->BackupList().size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(form->BackupList()[i]->index, i);

    form->command(backup::IDC_CLEAR);
    EXPECT_TRUE(Rows().empty());
    EXPECT_EQ(Text(IDC_BACKUP_SIZE), "0.00 MB");
}

class FolderBackupTest : public BackupTest {
protected:
    void SetUp() override
    {
        BackupTest::SetUp();
        target = env.Root('T');
    }
    std::string Data() const { return target + "/BACKUPORBDATA/20240105"; }
    std::string target;
};

TEST_F(FolderBackupTest, CopiesEveryFileByteForByteAndAgainOverTheCopies)
{
    ChooseFolder(target);
    EXPECT_EQ(Text(IDC_FOLDER), target);
    AddNode({"C:\\", "2024/ 1/ 5"});
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        form->command(IDC_START);
        EXPECT_TRUE(form->itemAs<QPushButton>(IDC_STOP)->isEnabled());
        ASSERT_TRUE(WaitIdle());
        EXPECT_EQ(Messages().back(), " Copy Success  4 File /  4 File ");
        for (const std::string& name : DayFiles())
            EXPECT_EQ(storetest::ReadFile(Data() + "/" + name), storetest::ReadFile(DayFolder() + "/" + name)) << name;
        EXPECT_EQ(storetest::ListNames(Data()).size(), 4u);
        EXPECT_EQ(form->Target(), target + "/BACKUPORBDATA");
        EXPECT_FALSE(form->itemAs<QPushButton>(IDC_STOP)->isEnabled());
        EXPECT_TRUE(form->itemAs<QPushButton>(IDC_START)->isEnabled());
        EXPECT_TRUE(form->itemAs<QPushButton>(IDC_ADD)->isEnabled());
        EXPECT_EQ(form->itemAs<QProgressBar>(backup::IDC_BACKUP_PROGRESS)->value(), 4);
    }
    EXPECT_EQ(Messages().size(), 2u);
}

TEST_F(FolderBackupTest, ATotalEqualToTheFreeSpaceRefusesToStart)
{
    std::uint64_t bytes = 0;
    for (const std::string& name : DayFiles())
        bytes += storetest::FileSize(DayFolder() + "/" + name) / 1024 * 1024;
    env.Space().SetCapacity('T', bytes);
    ChooseFolder(target);
    AddNode({"C:\\", "2024/ 1/ 5"});
    form->command(IDC_START);
    EXPECT_EQ(Messages(), std::vector<std::string>{" Not Enough Disk Free Space."});
    EXPECT_TRUE(form->Engine()->IsIdle());
    EXPECT_FALSE(std::filesystem::exists(target + "/BACKUPORBDATA"));
    EXPECT_TRUE(form->itemAs<QPushButton>(IDC_START)->isEnabled());
}

TEST_F(FolderBackupTest, AFailedSpaceQueryShowsNoSpaceAndKeepsTheLastValue)
{
    env.Space().SetCapacity('T', 100u << 20);
    ChooseFolder(target);
    EXPECT_EQ(Text(IDC_FREE_SIZE), "100.00 MB");
    env.Space().FailWith('T', EIO);
    ChooseFolder(target + "/");
    EXPECT_EQ(Text(IDC_FREE_SIZE), "No Space");
    EXPECT_EQ(form->FreeSpaceMB(), 100.0);
    EXPECT_TRUE(Messages().empty());
}

TEST_F(FolderBackupTest, ATargetWhereNoCopyCanSucceedCountsNone)
{
    storetest::WriteFile(target + "/BACKUPORBDATA", "a plain file where the data folder goes");
    ChooseFolder(target);
    AddNode({"C:\\", "2024/ 1/ 5"});
    form->command(IDC_START);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Messages(), std::vector<std::string>{" Copy Success  0 File /  4 File "});
    int failures = 0;
    for (const auto& entry : env.Log().Entries())
        failures += entry.text.rfind("Backup Copy Failed", 0) == 0;
    EXPECT_EQ(failures, 4);
}

TEST_F(FolderBackupTest, StopEndsAfterTheFileInProgressWithoutAMessage)
{
    ChooseFolder(target);
    AddNode({"C:\\", "2024/ 1/ 5"});
    std::atomic<int> copies{0};
    StartSlowedBackup(*form, copies);
    form->command(IDC_STOP);
    EXPECT_TRUE(form->Engine()->IsIdle());
    EXPECT_EQ(copies.load(), 1);
    EXPECT_EQ(storetest::ListNames(Data()).size(), 1u);
    EXPECT_TRUE(Messages().empty()) << ::testing::PrintToString(Messages());
    EXPECT_EQ(form->Target(), "C:\\");
    EXPECT_EQ(Text(IDC_FOLDER), "C:\\");
    EXPECT_TRUE(form->itemAs<QPushButton>(IDC_START)->isEnabled());
    EXPECT_FALSE(form->itemAs<QPushButton>(IDC_STOP)->isEnabled());
    EXPECT_TRUE(form->itemAs<QPushButton>(IDC_ADD)->isEnabled());
}

TEST_F(FolderBackupTest, StartWithAnEmptyListDoesNothing)
{
    ChooseFolder(target);
    form->command(IDC_START);
    EXPECT_TRUE(form->Engine()->IsIdle());
    EXPECT_TRUE(Messages().empty());
    EXPECT_FALSE(std::filesystem::exists(target + "/BACKUPORBDATA"));
}

} // namespace
} // namespace backuptest
