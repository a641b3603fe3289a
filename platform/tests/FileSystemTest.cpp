/*
 * Checks folder, listing, rename and delete calls and shared file handles against a real temporary
 * folder that each fixture test gets anew. Open handles hold a lock that makes deleting and
 * exclusive opening fail, so several tests turn on the order of Open, Close and DeleteFile, once
 * across a forked child. Results come back as a status with a code, the system error and a text.
 * The last test plants errors in the write steps through a hook, since a full disk or a failing
 * sync can't be had on demand.
 */
#include "platform/FileSystem.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/TestSupport.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {
namespace {

class FileSystemTest : public ::testing::Test {
protected:
    // The umask belongs to the whole process, so it is fixed for exact mode checks and put back
    // afterwards. With 022, a requested 0750 or 0640 passes unchanged, as neither grants write to
    // group or others.
    void SetUp() override { m_oldMask = ::umask(022); }
    void TearDown() override { ::umask(m_oldMask); }

    std::string Path(const std::string& name) const { return m_folder / name; }

    void Write(const std::string& name, const std::string& contents = "x") const
    {
        // The temporary stream closes at the end of this statement, so the contents are in the
        // file before the method returns. An existing file is overwritten.
        std::ofstream(Path(name), std::ios::binary) << contents;
    }

    static mode_t Mode(const std::string& path)
    {
        struct stat st {};
        ::stat(path.c_str(), &st);
        return st.st_mode & 07777;
    }

    // Adds a slash to folders, so comparing one list checks names, kinds and order together.
    static std::vector<std::string> Names(const std::vector<FolderEntry>& entries)
    {
        std::vector<std::string> names;
        for (const FolderEntry& entry : entries)
            names.push_back(entry.name + (entry.isFolder ? "/" : ""));
        return names;
    }

    platform::testing::TempFolder m_folder{"fs-test"};
    // Must stay below m_folder: members are initialised in the order of declaration, and this one
    // reads the folder's path.
    const std::string m_root = m_folder.path();
    mode_t m_oldMask = 022;
};

TEST_F(FileSystemTest, FoldersAreCreatedPrivateAndOnlyEmptyOnesAreRemoved)
{
    EXPECT_TRUE(CreateFolder(Path("a")).ok());
    EXPECT_TRUE(CreateFolder(Path("a")).ok()) << "an existing folder is fine";
    EXPECT_EQ(Mode(Path("a")), 0750u);
    EXPECT_EQ(CreateFolder(Path("missing/b")).code(), FileCode::NotFound);
    Write("file");
    EXPECT_EQ(CreateFolder(Path("file")).code(), FileCode::AlreadyExists);

    // The trailing slash must not count as one more, unnamed level. Folders made on the way get
    // mode 0750 too.
    EXPECT_TRUE(CreateFolderTree(Path("x/y/z/")).ok());
    EXPECT_TRUE(IsFolder(Path("x/y/z")));
    EXPECT_EQ(Mode(Path("x/y")), 0750u);
    EXPECT_TRUE(CreateFolderTree(Path("x/y/z")).ok());
    EXPECT_EQ(CreateFolderTree(Path("file/sub")).code(), FileCode::NotAFolder);

    EXPECT_EQ(RemoveFolder(Path("x/y")).code(), FileCode::NotEmpty);
    EXPECT_TRUE(IsFolder(Path("x/y/z")));
    EXPECT_TRUE(RemoveFolder(Path("x/y/z")).ok());
    EXPECT_FALSE(PathExists(Path("x/y/z")));
    EXPECT_EQ(RemoveFolder(Path("x/y/z")).code(), FileCode::NotFound);
    EXPECT_EQ(RemoveFolder(Path("file")).code(), FileCode::NotAFolder);
}

TEST_F(FileSystemTest, SizesAttributesAndRenames)
{
    Write("f", "12345");
    std::uint64_t size = 0;
    ASSERT_TRUE(GetFileSize(Path("f"), &size).ok());
    EXPECT_EQ(size, 5u);
    // An empty name makes Path return the temporary folder itself.
    EXPECT_EQ(GetFileSize(Path(""), &size).code(), FileCode::IsAFolder);
    const FileStatus missing = GetFileSize(Path("nope"), &size);
    EXPECT_EQ(missing.code(), FileCode::NotFound);
    EXPECT_EQ(missing.error(), ENOENT);
    EXPECT_NE(missing.text().find(Path("nope")), std::string::npos) << missing.text();
    EXPECT_NE(missing.text().find("No such file or directory"), std::string::npos) << missing.text();

    ::chmod(Path("f").c_str(), 0440);
    // Only the owner's write bit is added: 0440 with 0200 gives 0640.
    ASSERT_TRUE(MakeWritable(Path("f")).ok());
    EXPECT_EQ(Mode(Path("f")), 0640u);

    Write("g", "old");
    // Renaming onto an existing name replaces it: g then has the 5 bytes of f, not its own 3.
    ASSERT_TRUE(RenameFile(Path("f"), Path("g")).ok());
    EXPECT_FALSE(PathExists(Path("f")));
    ASSERT_TRUE(GetFileSize(Path("g"), &size).ok());
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(RenameFile(Path("f"), Path("h")).code(), FileCode::NotFound);
}

TEST(WildcardTest, MatchesLikeTheFolderSearch)
{
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    const Case cases[] = {
        {"*.*", "X.ORB", true},
        {"*.*", "noextension", true},
        {"*", "anything.at.all", true},
        {"*.orb", "03-202612170700-0000.ORB", true},
        {"*.ORB", "x.orb", true},
        {"*.orb", "x.orbx", false},
        {"*.orb", "x.idx", false},
        {"ID_*.idx", "ID_2026121723.IDX", true},
        {"id_*.IDX", "ID_2026121723.IDX", true},
        {"ID_*.idx", "XID_2026121723.IDX", false},
        {"*2024010108*.*", "05-202401010810-0000.ORB", true},
        {"*2024010108*.*", "05-202401010910-0000.ORB", false},
        {"202401*", "20240115", true},
        {"202401*", "20240215", false},
        {"?\?-*.ORB", "03-x.ORB", true},
        {"?\?-*.ORB", "3-x.ORB", false},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"a?c", "abbc", false},
        {"ab.*", "ab", true},
        {"[ab]", "[ab]", true},
        {"[ab]", "a", false},
        {"a\\b", "a\\b", true},
        {"", "", true},
        {"", "a", false},
        {"*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchesWildcard(c.pattern, c.name), c.matches) << c.pattern << " vs " << c.name;
}

TEST_F(FileSystemTest, ListingIgnoresCaseFlagsFoldersAndTellsAMissingFolder)
{
    Write("ID_2026121723.IDX");
    Write("00-202612170700-0000.ORB");
    Write("01-202612170700-0000.orb");
    Write("notes");
    ASSERT_TRUE(CreateFolder(Path("20261217")).ok());
    std::filesystem::create_symlink(Path("20261217"), Path("link"));

    std::vector<FolderEntry> entries;
    ASSERT_TRUE(ListFolder(m_root, "*.*", &entries).ok());
    // The expected order is by name, not by creation, and a link to a folder is marked as a
    // folder.
    EXPECT_EQ(Names(entries), (std::vector<std::string>{"00-202612170700-0000.ORB", "01-202612170700-0000.orb",
                                                        "20261217/", "ID_2026121723.IDX", "link/", "notes"}));
    ASSERT_TRUE(ListFolder(m_root, "*.orb", &entries).ok());
    EXPECT_EQ(Names(entries), (std::vector<std::string>{"00-202612170700-0000.ORB", "01-202612170700-0000.orb"}));
    ASSERT_TRUE(FindFiles(Path("id_*.idx"), &entries).ok());
    EXPECT_EQ(Names(entries), std::vector<std::string>{"ID_2026121723.IDX"});
    ASSERT_TRUE(FindFiles(Path("0?-*"), &entries).ok());
    EXPECT_EQ(entries.size(), 2u);

    ASSERT_TRUE(CreateFolder(Path("empty")).ok());
    // A leftover entry proves that the list is cleared even if nothing is found.
    entries.assign(1, {"stale", false});
    EXPECT_TRUE(ListFolder(Path("empty"), "*", &entries).ok());
    EXPECT_TRUE(entries.empty()) << "an empty folder is success without entries";
    EXPECT_EQ(ListFolder(Path("missing"), "*", &entries).code(), FileCode::NotFound);
    EXPECT_EQ(ListFolder(Path("notes"), "*", &entries).code(), FileCode::NotAFolder);
}

TEST_F(FileSystemTest, SharedFileReadsAndWritesAtOffsetsWithPartialCounts)
{
    SharedFile file;
    ASSERT_TRUE(file.Open(Path("data"), FileAccess::ReadWrite, FileDisposition::CreateNew).ok());
    EXPECT_EQ(Mode(Path("data")), 0640u);
    // An impossible count, so that the check shows the call has set it.
    std::size_t done = 99;
    // Writing at 10 into an empty file leaves a gap of 10 bytes before the data, hence the size of
    // 16.
    ASSERT_TRUE(file.WriteAt(10, "abcdef", 6, &done).ok());
    EXPECT_EQ(done, 6u);
    ASSERT_TRUE(file.Sync().ok());
    std::uint64_t size = 0;
    ASSERT_TRUE(file.Size(&size).ok());
    EXPECT_EQ(size, 16u);

    char buffer[32] = {};
    // Bytes 12 to 15 are left before the end at 16, so 4 of the 32 asked for arrive. Starting at
    // 100, beyond the end, gives success with 0.
    ASSERT_TRUE(file.ReadAt(12, buffer, sizeof buffer, &done).ok());
    EXPECT_EQ(done, 4u) << "a read past the end is short, not a failure";
    EXPECT_EQ(std::string(buffer, done), "cdef");
    ASSERT_TRUE(file.ReadAt(100, buffer, 4, &done).ok());
    EXPECT_EQ(done, 0u);
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.WriteAt(0, "x", 1, &done).code(), FileCode::InvalidArgument);

    SharedFile reader;
    ASSERT_TRUE(reader.Open(Path("data"), FileAccess::Read, FileDisposition::OpenExisting).ok());
    const FileStatus denied = reader.WriteAt(0, "x", 1, &done);
    EXPECT_FALSE(denied.ok());
    EXPECT_EQ(done, 0u);
}

TEST_F(FileSystemTest, SharedFileDispositionsAndWhatItRefusesToOpen)
{
    SharedFile file;
    EXPECT_EQ(file.Open(Path("none"), FileAccess::Read, FileDisposition::OpenExisting).code(), FileCode::NotFound);
    ASSERT_TRUE(file.Open(Path("f"), FileAccess::ReadWrite, FileDisposition::OpenOrCreate).ok());
    ASSERT_TRUE(file.WriteAt(0, "hello", 5, nullptr).ok());
    file.Close();
    EXPECT_EQ(file.Open(Path("f"), FileAccess::ReadWrite, FileDisposition::CreateNew).code(),
              FileCode::AlreadyExists);
    ASSERT_TRUE(file.Open(Path("f"), FileAccess::ReadWrite, FileDisposition::OpenOrCreate).ok());
    std::uint64_t size = 0;
    ASSERT_TRUE(file.Size(&size).ok());
    EXPECT_EQ(size, 5u) << "open-or-create keeps the contents";
    // file is still open here: Open on the same object replaces the handle, and CreateAlways cuts
    // the 5 bytes to 0.
    ASSERT_TRUE(file.Open(Path("f"), FileAccess::ReadWrite, FileDisposition::CreateAlways).ok());
    ASSERT_TRUE(file.Size(&size).ok());
    EXPECT_EQ(size, 0u);
    file.Close();

    ASSERT_TRUE(CreateFolder(Path("dir")).ok());
    EXPECT_EQ(file.Open(Path("dir"), FileAccess::Read, FileDisposition::OpenExisting).code(), FileCode::IsAFolder);
    // Opening a FIFO for reading normally blocks until a writer appears, so the open must avoid
    // that and then turn the FIFO down by its type.
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    EXPECT_EQ(file.Open(Path("fifo"), FileAccess::Read, FileDisposition::OpenExisting).code(), FileCode::NotAFile)
        << "and it does not hang waiting for a writer";
    std::filesystem::create_symlink(Path("f"), Path("link"));
    FileOptions noFollow;
    noFollow.noFollow = true;
    EXPECT_EQ(file.Open(Path("link"), FileAccess::Read, FileDisposition::OpenExisting, noFollow).code(),
              FileCode::NotAFile);
    EXPECT_TRUE(file.Open(Path("link"), FileAccess::Read, FileDisposition::OpenExisting).ok());
}

TEST_F(FileSystemTest, AnOpenFileCannotBeDeletedUntilEveryHandleIsClosed)
{
    Write("hour.ORB");
    SharedFile first;
    SharedFile second;
    ASSERT_TRUE(first.Open(Path("hour.ORB"), FileAccess::ReadWrite, FileDisposition::OpenExisting).ok());
    ASSERT_TRUE(second.Open(Path("hour.ORB"), FileAccess::Read, FileDisposition::OpenExisting).ok());

    const FileStatus refused = DeleteFile(Path("hour.ORB"));
    EXPECT_EQ(refused.code(), FileCode::SharingViolation) << refused.text();
    // The second handle must go on blocking the delete. Classic POSIX record locks would fail
    // here, because closing one descriptor drops all the locks the process holds on that file; the
    // lock must belong to each open handle.
    first.Close();
    EXPECT_EQ(DeleteFile(Path("hour.ORB")).code(), FileCode::SharingViolation);
    EXPECT_TRUE(PathExists(Path("hour.ORB")));

    // Moving neither drops the lock nor leaves a second one behind in the source: closing moved
    // alone frees the file.
    SharedFile moved = std::move(second);
    EXPECT_EQ(DeleteFile(Path("hour.ORB")).code(), FileCode::SharingViolation) << "the lock moves with the handle";
    moved.Close();
    EXPECT_TRUE(DeleteFile(Path("hour.ORB")).ok());
    EXPECT_FALSE(PathExists(Path("hour.ORB")));
    EXPECT_EQ(DeleteFile(Path("hour.ORB")).code(), FileCode::NotFound);
}

TEST_F(FileSystemTest, AFileHeldByAnotherProcessCannotBeDeleted)
{
    Write("held.ORB");
    // ready tells the parent that the child holds the file; release tells the child to let go.
    // Each side closes the ends it doesn't use, so a read returns if the other side dies instead
    // of blocking forever.
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, which skips destructors and exit handlers, so it neither
    // removes the parent's temporary folder nor goes on to run the remaining tests.
    if (child == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        SharedFile file;
        const char ok =
            file.Open(Path("held.ORB"), FileAccess::Read, FileDisposition::OpenExisting).ok() ? 'y' : 'n';
        if (::write(ready[1], &ok, 1) != 1)
            ::_exit(2);
        char go;
        (void)!::read(release[0], &go, 1);
        file.Close();
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char opened = 0;
    ASSERT_EQ(::read(ready[0], &opened, 1), 1);
    ASSERT_EQ(opened, 'y');

    EXPECT_EQ(DeleteFile(Path("held.ORB")).code(), FileCode::SharingViolation);
    EXPECT_TRUE(PathExists(Path("held.ORB")));
    FileOptions exclusive;
    // A blocking lock would hang here, since the child lets go only after the parent writes to
    // release further down.
    exclusive.lock = FileLock::ExclusiveNoWait;
    SharedFile repair;
    EXPECT_EQ(repair.Open(Path("held.ORB"), FileAccess::ReadWrite, FileDisposition::OpenExisting, exclusive).code(),
              FileCode::SharingViolation);

    ASSERT_EQ(::write(release[1], "g", 1), 1);
    int status = 0;
    // Waiting for the child makes sure its handle is gone before the delete below.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(ready[0]);
    ::close(release[1]);
    EXPECT_TRUE(DeleteFile(Path("held.ORB")).ok());
    EXPECT_FALSE(PathExists(Path("held.ORB")));
}

TEST_F(FileSystemTest, AnExclusiveHolderKeepsOthersOutAndDeleteSparesFoldersAndLinkTargets)
{
    Write("f");
    FileOptions exclusive;
    exclusive.lock = FileLock::ExclusiveNoWait;
    SharedFile repair;
    ASSERT_TRUE(repair.Open(Path("f"), FileAccess::ReadWrite, FileDisposition::OpenExisting, exclusive).ok());
    SharedFile other;
    EXPECT_EQ(other.Open(Path("f"), FileAccess::Read, FileDisposition::OpenExisting).code(),
              FileCode::SharingViolation);
    EXPECT_EQ(DeleteFile(Path("f")).code(), FileCode::SharingViolation);
    repair.Close();
    EXPECT_TRUE(other.Open(Path("f"), FileAccess::Read, FileDisposition::OpenExisting).ok());
    other.Close();

    ASSERT_TRUE(CreateFolder(Path("dir")).ok());
    EXPECT_EQ(DeleteFile(Path("dir")).code(), FileCode::IsAFolder);
    EXPECT_TRUE(IsFolder(Path("dir")));
    std::filesystem::create_symlink(Path("f"), Path("link"));
    SharedFile holder;
    ASSERT_TRUE(holder.Open(Path("f"), FileAccess::Read, FileDisposition::OpenExisting).ok());
    // Deleting by the link's name must neither test the lock on f nor remove f.
    EXPECT_TRUE(DeleteFile(Path("link")).ok()) << "the link goes, whatever holds its target";
    EXPECT_TRUE(PathExists(Path("f")));
}

TEST_F(FileSystemTest, InjectedWriteFaultsFailTheStepAsTheSystemWould)
{
    ScriptedWriteFaults faults;
    ScopedWriteFaultHook hook(faults);

    // A failed create opens and creates nothing.
    faults.FailNext(WriteStep::Create, EACCES);
    SharedFile file;
    FileStatus status = file.Open(Path("a.bin"), FileAccess::ReadWrite, FileDisposition::CreateAlways);
    EXPECT_EQ(status.code(), FileCode::AccessDenied) << status.text();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(PathExists(Path("a.bin")));

    // Reading opens are no write step.
    Write("r.bin", "abc");
    // This planned fault stays unused, as opening an existing file to read isn't counted as a
    // create. Clear drops the plan but keeps the count, which is 1 from the failed open above.
    faults.FailNext(WriteStep::Create, EIO);
    EXPECT_TRUE(file.Open(Path("r.bin"), FileAccess::Read, FileDisposition::OpenExisting).ok());
    faults.Clear();
    EXPECT_EQ(faults.Calls(WriteStep::Create), 1);

    // The third write fails with a full disk: the two before it stay, nothing of it is written.
    ASSERT_TRUE(file.Open(Path("a.bin"), FileAccess::ReadWrite, FileDisposition::CreateAlways).ok());
    // One failure after two writes that pass. The retry at offset 4 succeeds, and the failed write
    // counts as a call too, making 4.
    faults.FailNext(WriteStep::Write, ENOSPC, 1, 2);
    std::size_t done = 99;
    EXPECT_TRUE(file.WriteAt(0, "12", 2, &done).ok());
    EXPECT_TRUE(file.WriteAt(2, "34", 2, &done).ok());
    status = file.WriteAt(4, "56", 2, &done);
    EXPECT_EQ(status.code(), FileCode::NoSpace) << status.text();
    EXPECT_EQ(status.error(), ENOSPC);
    EXPECT_EQ(done, 0u);
    EXPECT_TRUE(file.WriteAt(4, "78", 2, &done).ok()) << "only the planned write fails";
    EXPECT_EQ(faults.Calls(WriteStep::Write), 4);

    faults.FailNext(WriteStep::Sync, EIO);
    EXPECT_EQ(file.Sync().code(), FileCode::IoError);
    EXPECT_TRUE(file.Sync().ok());
    file.Close();
    // 12 and 34 come from before the failure, then 78 at offset 4; nothing of 56 got in.
    EXPECT_EQ(ReadSmallFile(Path("a.bin"), 100), std::optional<std::string>("123478"));
}

} // namespace
} // namespace platform
