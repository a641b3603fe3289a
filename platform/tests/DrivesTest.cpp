/*
 * Tests the table that maps drive letters to folders, and what is built on it: translating store
 * paths such as D:\ORBDATA to real paths and back, finding which drives are present, and reporting
 * their space. Tables come from a file, from text or from calls to Set. Scoped objects install a
 * table or a space provider for the whole process, where the free functions find it, and take it
 * out again at the end of the scope. A temporary folder holds the drive roots, so tests make a
 * drive appear, fill up or empty by creating and deleting files.
 */
#include "platform/Drives.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/testing/TestSupport.h"

namespace platform {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr std::uint64_t kMiB = 1ull << 20;

class DrivesTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return m_folder / name; }

    // Creates the missing parent folders first, since opening a file does not. The content is
    // zeros; the tests use only the size.
    void WriteFile(const std::string& path, std::size_t bytes) const
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << std::string(bytes, '\0');
    }

    // Must stay above m_root, which is initialised from it.
    platform::testing::TempFolder m_folder{"drives-test"};
    const std::string m_root = m_folder.path();
};

TEST_F(DrivesTest, WithoutATableFileDriveCLivesUnderTheInstallFolder)
{
    std::vector<std::string> errors;
    // With no table file the default applies: C maps to drives/C, and loading also creates that
    // folder, which is why C counts as present below.
    const DriveTable table = DriveTable::LoadForInstallFolder(m_root, &errors);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(table.MappedLetters(), "C");
    EXPECT_EQ(table.Root('C'), Path("drives/C"));
    EXPECT_TRUE(std::filesystem::is_directory(Path("drives/C"))) << "a fresh install can record at once";
    EXPECT_EQ(table.PresentLetters(), "C");
    EXPECT_TRUE(table.IsFixedDrive('C'));

    bool usedDefault = false;
    const DriveTable plain = DriveTable::Load(Path("none.txt"), "/srv/c", &errors, &usedDefault);
    EXPECT_TRUE(usedDefault);
    EXPECT_EQ(plain.Root('C'), "/srv/c");

    // A table file replaces the default.
    std::ofstream(Path(kDriveTableFileName)) << "D=" << Path("d") << "\n";
    // The slash at the end of the install folder makes no difference. C is gone from the letters
    // because a table file replaces the default and does not add to it.
    const DriveTable configured = DriveTable::LoadForInstallFolder(m_root + "/", &errors);
    EXPECT_EQ(configured.MappedLetters(), "D");

    // A folder in the place of the table file exists but cannot be read as a file, which is a
    // different case from a missing one.
    std::filesystem::create_directory(Path("folder.txt"));
    const DriveTable unreadable = DriveTable::Load(Path("folder.txt"), "/srv/c", &errors, &usedDefault);
    EXPECT_FALSE(usedDefault);
    EXPECT_EQ(unreadable.MappedLetters(), "") << "an unreadable table never falls back to the default";
    // The same list was passed to all four loads, so the one entry also shows that a missing table
    // file is no error.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0], HasSubstr("folder.txt"));
}

TEST_F(DrivesTest, BadLinesAreSkippedWithAnErrorAndGoodOnesKept)
{
    const std::string text = "# store drives\n"
                             "; another comment\n"
                             "\n"
                             "D=/var/lib/sentry/D\n"
                             "  e =  /mnt/disk2/sentry//  \r\n"
                             "no equals sign\n"
                             "DD=/x\n"
                             "1=/x\n"
                             "=/x\n"
                             "F=relative/path\n"
                             "G=\n"
                             "D=/again\n"
                             "Z=/z";
    std::vector<std::string> errors;
    const DriveTable table = DriveTable::Parse(text, &errors);
    EXPECT_EQ(table.MappedLetters(), "DEZ");
    // The first line for a letter wins; the second one for D is reported as given twice.
    EXPECT_EQ(table.Root('D'), "/var/lib/sentry/D");
    EXPECT_EQ(table.Root('E'), "/mnt/disk2/sentry");
    EXPECT_EQ(table.Root('F'), std::nullopt);
    ASSERT_EQ(errors.size(), 7u);
    EXPECT_THAT(errors[0], HasSubstr("line 6"));
    EXPECT_THAT(errors[6], HasSubstr("line 12"));
    EXPECT_THAT(errors[6], HasSubstr("twice"));
    // Writing a table and reading it back must change nothing. A null error list is allowed.
    EXPECT_EQ(DriveTable::Parse(table.Format(), nullptr).Format(), table.Format());

    // Whatever the file holds, parsing ends without a crash.
    std::string garbage;
    // 7919 is odd, so 256 steps in a row give 256 different bytes. The 4,096 steps produce each
    // byte value 16 times, zero and newline included.
    for (int i = 0; i < 4096; ++i)
        garbage += static_cast<char>((i * 7919) % 256);
    garbage += "\nQ=" + std::string(100'000, '/') + "\n=\n==\n\0=\n";
    errors.clear();
    const DriveTable survived = DriveTable::Parse(garbage, &errors);
    EXPECT_FALSE(errors.empty());
    // A path of 100,000 slashes shrinks to the root and is not refused.
    EXPECT_EQ(survived.Root('Q'), "/");
}

TEST_F(DrivesTest, StorePathsTranslateToRealPathsAndBack)
{
    DriveTable table;
    ASSERT_TRUE(table.Set('D', "/data/D/").ok());
    // With "/" as its root, E covers every absolute path, so it takes the paths below that D does
    // not.
    ASSERT_TRUE(table.Set('E', "/").ok());
    // Set refuses a lower-case letter, although the parser turns one into upper case.
    EXPECT_EQ(table.Set('d', "/x").code(), FileCode::InvalidArgument);
    EXPECT_EQ(table.Set('F', "x").code(), FileCode::InvalidArgument);

    struct Case {
        const char* store;
        FileCode code;
        const char* real;
    };
    // Both kinds of slash work, and doubled slashes, "." parts and a slash at the end are dropped.
    // Wildcards pass through unchanged. A capital letter without a root is NotFound, while a
    // malformed path is InvalidArgument: a lower-case letter, "[" (the character after Z), no
    // slash after the colon, or a ".." part, even where it would stay inside the root.
    const Case cases[] = {
        {"D:\\ORBDATA\\20261217\\00-202612170700-0000.ORB", FileCode::Ok,
         "/data/D/ORBDATA/20261217/00-202612170700-0000.ORB"},
        {"D:/ORBDATA//20261217/./ID_2026121723.IDX", FileCode::Ok, "/data/D/ORBDATA/20261217/ID_2026121723.IDX"},
        {"D:\\ORBDATA\\20240101\\*2024010108*.*", FileCode::Ok, "/data/D/ORBDATA/20240101/*2024010108*.*"},
        {"D:\\ORBDATA\\", FileCode::Ok, "/data/D/ORBDATA"},
        {"D:\\", FileCode::Ok, "/data/D"},
        {"D:", FileCode::Ok, "/data/D"},
        {"E:\\ORBDATA", FileCode::Ok, "/ORBDATA"},
        {"Q:\\ORBDATA", FileCode::NotFound, nullptr},
        {"d:\\ORBDATA", FileCode::InvalidArgument, nullptr},
        {"[:\\ORBDATA", FileCode::InvalidArgument, nullptr},
        {"D:ORBDATA", FileCode::InvalidArgument, nullptr},
        {"D:\\ORBDATA\\..\\..\\etc\\passwd", FileCode::InvalidArgument, nullptr},
        {"D:\\..", FileCode::InvalidArgument, nullptr},
        {"/data/D/ORBDATA", FileCode::InvalidArgument, nullptr},
        {"", FileCode::InvalidArgument, nullptr},
    };
    for (const Case& c : cases) {
        // A marker value: a failed translation must leave the caller's string as it was.
        std::string real = "unchanged";
        const FileStatus status = table.ToRealPath(c.store, &real);
        EXPECT_EQ(status.code(), c.code) << c.store << ": " << status.text();
        EXPECT_EQ(real, c.real ? c.real : "unchanged") << c.store;
    }
    std::string real;
    // The length is given because a plain literal would end at the zero byte. The six characters
    // include that byte, and it makes the path invalid.
    EXPECT_EQ(table.ToRealPath(std::string_view("D:\\a\0b", 6), &real).code(), FileCode::InvalidArgument);

    // Where both roots fit, the longer one wins: /data/D/... goes to D, although E's "/" fits too.
    const std::pair<const char*, const char*> back[] = {
        {"/data/D/ORBDATA/20261217/00-202612170700-0000.ORB", "D:\\ORBDATA\\20261217\\00-202612170700-0000.ORB"},
        {"/data/D", "D:\\"},
        {"/data/D/", "D:\\"},
        {"/data//D/./ORBDATA", "D:\\ORBDATA"},
        {"/data/DD/ORBDATA", "E:\\data\\DD\\ORBDATA"}, // a root matches whole parts only
        {"/srv/x", "E:\\srv\\x"},
    };
    // The round trip compares store paths, not real ones, since an untidy real path such as
    // /data//D/./ORBDATA comes back as /data/D/ORBDATA.
    for (const auto& [realPath, storePath] : back) {
        std::string store;
        ASSERT_TRUE(table.ToStorePath(realPath, &store).ok()) << realPath;
        EXPECT_EQ(store, storePath);
        ASSERT_TRUE(table.ToRealPath(store, &real).ok());
        std::string again;
        ASSERT_TRUE(table.ToStorePath(real, &again).ok());
        EXPECT_EQ(again, store) << "round trip of " << realPath;
    }
    std::string store;
    EXPECT_EQ(table.ToStorePath("relative/x", &store).code(), FileCode::InvalidArgument);
    EXPECT_EQ(table.ToStorePath("/data/D/../x", &store).code(), FileCode::InvalidArgument);
    table.Remove('E');
    // With E removed no root covers this path, so it is NotFound; the relative path above is
    // invalid whatever the table holds.
    EXPECT_EQ(table.ToStorePath("/srv/x", &store).code(), FileCode::NotFound);
}

TEST_F(DrivesTest, PresentDrivesAreMappedLettersWhoseRootExists)
{
    DriveTable table;
    ASSERT_TRUE(table.Set('D', Path("d")).ok());
    ASSERT_TRUE(table.Set('E', Path("e")).ok());
    ASSERT_TRUE(table.Set('C', Path("c")).ok());
    std::filesystem::create_directory(Path("d"));
    std::ofstream(Path("c")) << "a file, not a folder";
    // The letters come in alphabetical order, not in the order they were set.
    EXPECT_EQ(table.MappedLetters(), "CDE");
    EXPECT_EQ(table.PresentLetters(), "D");
    // Bit 0 stands for A, so D is bit 3.
    EXPECT_EQ(table.PresentMask(), 1u << 3);
    EXPECT_TRUE(table.IsFixedDrive('D'));
    EXPECT_FALSE(table.IsFixedDrive('E'));
    EXPECT_FALSE(table.IsFixedDrive('d'));
    // The table itself is not touched: presence is looked up on each call, so a folder made later
    // counts at once.
    std::filesystem::create_directory(Path("e"));
    EXPECT_EQ(table.PresentLetters(), "DE");
    EXPECT_EQ(table.PresentMask(), (1u << 3) | (1u << 4));

    // Makes this the process's table, which the free ToRealPath below reads.
    ScopedDriveTable scoped(table);
    std::string real;
    ASSERT_TRUE(ToRealPath("E:\\ORBDATA", &real).ok());
    EXPECT_EQ(real, Path("e/ORBDATA"));
}

TEST_F(DrivesTest, TheRealProviderReportsTheVolumeInSixtyFourBits)
{
    DriveTable table;
    ASSERT_TRUE(table.Set('D', m_root).ok());
    ASSERT_TRUE(table.Set('E', Path("missing")).ok());
    StatvfsSpaceProvider provider(std::make_shared<const DriveTable>(table));
    DriveSpace space;
    ASSERT_TRUE(provider.GetSpace('D', &space).ok());
    EXPECT_GT(space.totalBytes, 0u);
    // Free space on a live volume changes between runs, so the test checks only the relation of
    // the two figures.
    EXPECT_LE(space.freeBytes, space.totalBytes);
    // E is mapped but its folder is missing, and Q is not mapped at all; both give the same code.
    EXPECT_EQ(provider.GetSpace('E', &space).code(), FileCode::NotFound);
    EXPECT_EQ(provider.GetSpace('Q', &space).code(), FileCode::NotFound);
}

TEST_F(DrivesTest, TheFakeProviderFillsADriveByItsFiles)
{
    DriveTable table;
    ASSERT_TRUE(table.Set('D', Path("d")).ok());
    ASSERT_TRUE(table.Set('E', Path("e")).ok());
    ScopedDriveTable scoped(table);
    FakeSpaceProvider fake; // reads the roots from the process's table
    ScopedSpaceProvider installed(fake);
    EXPECT_EQ(&CurrentSpaceProvider(), &fake);

    fake.SetCapacity('D', 10 * kMiB);
    // From here the used space of D is the total size of the files under its root, worked out
    // again at each GetSpace.
    fake.CountFiles('D');
    DriveSpace space;
    ASSERT_TRUE(CurrentSpaceProvider().GetSpace('D', &space).ok()) << "a missing root holds no files";
    EXPECT_EQ(space.freeBytes, 10 * kMiB);

    WriteFile(Path("d/ORBDATA/20261217/00-202612170700-0000.ORB"), 3 * kMiB);
    WriteFile(Path("d/ORBDATA/20261217/ID_2026121723.IDX"), 1872);
    ASSERT_TRUE(CurrentSpaceProvider().GetSpace('D', &space).ok());
    EXPECT_EQ(space.totalBytes, 10 * kMiB);
    // 10 MiB less 3 MiB and 1,872 bytes leaves 7,338,160 bytes.
    EXPECT_EQ(space.freeBytes, 7 * kMiB - 1872);

    // Brings the files to just over 11 MiB on a drive of 10 MiB; an unsigned subtraction would
    // wrap to a huge amount of free space.
    WriteFile(Path("d/ORBDATA/20261218/00-202612180000-0000.ORB"), 8 * kMiB);
    ASSERT_TRUE(CurrentSpaceProvider().GetSpace('D', &space).ok());
    EXPECT_EQ(space.freeBytes, 0u) << "a full drive has no room, never a wrapped amount";

    // Removes the 3 MiB file and the small one, so only the 8 MiB file still counts.
    std::filesystem::remove_all(Path("d/ORBDATA/20261217"));
    ASSERT_TRUE(CurrentSpaceProvider().GetSpace('D', &space).ok());
    EXPECT_EQ(space.freeBytes, 2 * kMiB) << "deleting files gives the room back";

    // Sizes beyond what 32-bit kilobytes hold.
    fake.SetCapacity('E', 8ull << 40);
    // A 32-bit count of kilobytes ends at 4 TiB. Both the 8 TiB capacity and the 5 TiB used lie
    // beyond it, and 3 TiB must remain.
    fake.SetUsed('E', 5ull << 40);
    ASSERT_TRUE(CurrentSpaceProvider().GetSpace('E', &space).ok());
    EXPECT_EQ(space.freeBytes, 3ull << 40);

    fake.FailWith('E', EIO);
    const FileStatus failed = CurrentSpaceProvider().GetSpace('E', &space);
    EXPECT_EQ(failed.code(), FileCode::IoError);
    EXPECT_EQ(failed.error(), EIO);
    // An error number of 0 ends the failure; until then every query for E fails with the number
    // given.
    fake.FailWith('E', 0);
    EXPECT_TRUE(CurrentSpaceProvider().GetSpace('E', &space).ok());
    EXPECT_EQ(CurrentSpaceProvider().GetSpace('F', &space).code(), FileCode::NotFound);
}

TEST(SpaceProviderTest, TheRealProviderIsBackAfterATest)
{
    FakeSpaceProvider fake;
    {
        ScopedSpaceProvider installed(fake);
        EXPECT_EQ(&CurrentSpaceProvider(), &fake);
    }
    // The end of the inner scope must put the default provider back, and the cast shows which type
    // is installed.
    EXPECT_NE(dynamic_cast<StatvfsSpaceProvider*>(&CurrentSpaceProvider()), nullptr);
}

TEST(MountedFolders, ListsTheFileSystemsThatHoldFilesRootFirst)
{
    testing::TempFolder temp;
    const std::string media = temp / "media/BACKUP 1";
    std::filesystem::create_directories(media);
    std::ofstream(temp / "hosts") << "127.0.0.1 localhost\n";
    const std::string table = temp / "mounts";
    // The kernel writes a space in a mount path as \040, so BACKUP\0401 is "BACKUP 1". The result
    // leaves out the sysfs, proc, tmpfs and cgroup2 entries, the mount on a file (hosts) and the
    // one whose folder is missing (gone). /usr is listed twice but returned once, and the root
    // comes first although it stands after /usr here.
    std::ofstream(table) << "sysfs /sys sysfs rw 0 0\n"
                            "proc /proc proc rw 0 0\n"
                            "tmpfs /run tmpfs rw 0 0\n"
                            "/dev/sda2 /usr ext4 rw 0 0\n"
                            "/dev/sda1 / ext4 rw 0 0\n"
                            "/dev/sdc1 "
                         << temp.path() << "/media/BACKUP\\0401 vfat rw 0 0\n"
                         << "/dev/sda1 " << temp.path() << "/hosts ext4 rw 0 0\n"
                         << "/dev/sdd1 " << temp.path() << "/gone ext4 rw 0 0\n"
                         << "cgroup2 /sys/fs/cgroup cgroup2 rw 0 0\n"
                            "/dev/sda2 /usr ext4 rw 0 0\n";
    EXPECT_EQ(MountedFolders(table), (std::vector<std::string>{"/", "/usr", media}));
    EXPECT_TRUE(MountedFolders(temp / "missing").empty());
    // The machine's own table has at least the root.
    const auto own = MountedFolders();
    ASSERT_FALSE(own.empty());
    EXPECT_EQ(own.front(), "/");
}

} // namespace
} // namespace platform
