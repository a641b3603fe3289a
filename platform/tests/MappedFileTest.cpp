/*
 * Checks MappedFile against real files in a temporary folder, so sizes, permission bits and mapped
 * bytes are what the system itself reports. A test usually opens a file, maps views into it, reads
 * or writes through the returned pointers and then compares the file or the status codes. Offsets
 * are built from kAllocationGranularity, because a view has to start on a granule. Real failures
 * come from a file size limit set in a child process. Failures that are hard to provoke are
 * injected through a scripted hook that stands in for the system's answer at a chosen step.
 */
#include "platform/MappedFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/testing/TestSupport.h"

#include <csignal>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/stat.h>

namespace platform {
namespace {

// The store's record files are this long.
constexpr std::uint64_t kRecordFileLength = 16'777'216;

class MappedFileTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return m_folder / name; }

    static struct stat Stat(const std::string& path)
    {
        // Zeroed first because the result of stat is not checked: a path that cannot be read comes
        // back as size 0 and mode 0, not as leftover stack bytes.
        struct stat st {};
        ::stat(path.c_str(), &st);
        return st;
    }

    // GoogleTest builds a new fixture object for each test, so tests that reuse a name such as "f"
    // do not meet each other's files.
    platform::testing::TempFolder m_folder{"mmf-test"};
};

TEST(AllocationGranularityTest, IsTheStoresSixtyFourKilobytes)
{
    EXPECT_EQ(kAllocationGranularity, 65536u);
    EXPECT_EQ(AllocationGranularity(), 65536u);
    // 16,777,216 / 65,536 is exactly 256 granules, so the last granule of a record file starts on
    // a valid view offset and ends at the end of the file.
    EXPECT_EQ(kRecordFileLength % kAllocationGranularity, 0u);
}

TEST_F(MappedFileTest, AWrittenFileIsFullSizeWithoutHolesAndViewsReadBackWhatWasWritten)
{
    const std::string path = Path("03-202612170700-0000.ORB");
    {
        // The inner block closes the writer before the reader below opens the same path, so the
        // later checks see what a fresh opening finds.
        MappedFile file;
        ASSERT_TRUE(file.Open(path, MapMode::Write, kRecordFileLength).ok());
        const struct stat st = Stat(path);
        EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), kRecordFileLength);
        // st_blocks counts units of 512 bytes, so a fully reserved file has at least 32,768 of
        // them. A file that was merely extended in length would show the right st_size but fewer
        // blocks.
        EXPECT_GE(static_cast<std::uint64_t>(st.st_blocks) * 512, kRecordFileLength) << "no sparse holes";
        // The mask leaves the bits that go beyond 0640: a mode of 0644 would leave 0004 and fail.
        // Fewer bits than 0640 are accepted, since the umask may take some away.
        EXPECT_EQ(st.st_mode & 07777 & ~0640u, 0u);

        void* whole = nullptr;
        // A size of 0 maps from the offset to the end of the file, which is why the last byte can
        // be read below.
        ASSERT_TRUE(file.MapView(0, 0, &whole).ok());
        auto* bytes = static_cast<unsigned char*>(whole);
        EXPECT_EQ(bytes[0], 0);
        EXPECT_EQ(bytes[kRecordFileLength - 1], 0) << "zero-filled";
        std::memcpy(bytes, "RIFF", 4);
        std::memcpy(bytes + 3 * kAllocationGranularity, "granule3", 8);
        std::memcpy(bytes + kRecordFileLength - 4, "tail", 4);
        // msync wants a page-aligned start, and this address is 5 bytes past a granule, so Flush
        // has to find the page boundary itself.
        EXPECT_TRUE(file.Flush(bytes + 3 * kAllocationGranularity + 5, 3).ok()) << "any address inside a view";
        EXPECT_TRUE(file.Flush(bytes, 0).ok());
        EXPECT_TRUE(file.IsMapped(bytes + 100, 200));
        // The range starts 2 bytes before the end of the view and is 4 long, so its last 2 bytes
        // lie outside. A partly covered range does not count as mapped.
        EXPECT_FALSE(file.IsMapped(bytes + kRecordFileLength - 2, 4));
        EXPECT_TRUE(file.UnmapView(whole).ok());
        EXPECT_EQ(file.ViewCount(), 0u);
    }

    MappedFile reader;
    ASSERT_TRUE(reader.Open(path, MapMode::Read, kRecordFileLength).ok());
    struct Case {
        std::uint64_t offset;
        std::size_t size;
        // Position of the expected text inside the view, not inside the file.
        std::size_t at;
        const char* expected;
    };
    // Offsets must be whole granules but sizes need not be: 726,414 is about 11.08 granules. The
    // third view starts at granule 2, so the text of granule 3 sits 65,536 bytes into it. The last
    // one has size 0 and runs to the end of the file, with "tail" in its final 4 bytes, at 65,532.
    const Case cases[] = {
        {0, 726'414, 0, "RIFF"},
        {3 * kAllocationGranularity, kAllocationGranularity, 0, "granule3"},
        {2 * kAllocationGranularity, 2 * kAllocationGranularity, kAllocationGranularity, "granule3"},
        {kRecordFileLength - kAllocationGranularity, 0, kAllocationGranularity - 4, "tail"},
    };
    for (const Case& c : cases) {
        void* view = nullptr;
        ASSERT_TRUE(reader.MapView(c.offset, c.size, &view).ok()) << c.offset;
        EXPECT_EQ(std::memcmp(static_cast<char*>(view) + c.at, c.expected, std::strlen(c.expected)), 0) << c.offset;
    }
    // The loop never unmaps its views, so all four are still counted when Close has to drop them.
    EXPECT_EQ(reader.ViewCount(), 4u);
    reader.Close();
    EXPECT_EQ(reader.ViewCount(), 0u) << "closing unmaps what is left";
}

TEST_F(MappedFileTest, AShortFileIsNeverMappedForReading)
{
    const std::string path = Path("short.ORB");
    std::ofstream(path, std::ios::binary) << std::string(5'000'000, 'x');
    MappedFile file;
    // The file has 5,000,000 of the 16,777,216 bytes asked for. Touching mapped pages past the end
    // of a file raises SIGBUS, so the length must be settled before any view exists.
    const FileStatus status = file.Open(path, MapMode::Read, kRecordFileLength);
    EXPECT_EQ(status.code(), FileCode::TooShort) << status.text();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(Stat(path).st_size, 5'000'000) << "a reader never changes the file";
    // The same object may try again, because a failed Open leaves it closed.
    EXPECT_EQ(file.Open(Path("missing.ORB"), MapMode::Read, kRecordFileLength).code(), FileCode::NotFound);
    EXPECT_FALSE(std::filesystem::exists(Path("missing.ORB")));

    // A repair opening may grow it to the full length instead.
    ASSERT_TRUE(file.Open(path, MapMode::WriteExisting, kRecordFileLength).ok());
    EXPECT_EQ(static_cast<std::uint64_t>(Stat(path).st_size), kRecordFileLength);
    void* view = nullptr;
    ASSERT_TRUE(file.MapView(0, kAllocationGranularity, &view).ok());
    // Growing the file keeps the content it had: byte 0 is still the 'x' of the short file.
    EXPECT_EQ(static_cast<char*>(view)[0], 'x');
    // The object still holds the repair opening, so a second Open is refused even for the same
    // path.
    EXPECT_EQ(file.Open(path, MapMode::Read, kRecordFileLength).code(), FileCode::InvalidArgument)
        << "one file per object";
}

TEST_F(MappedFileTest, ViewsMustLieOnGranulesInsideTheMapping)
{
    MappedFile file;
    // Starts as a non-null value so that the check for nullptr proves that a failed MapView clears
    // the output.
    void* view = reinterpret_cast<void*>(1);
    EXPECT_EQ(file.MapView(0, 4096, &view).code(), FileCode::InvalidArgument) << "nothing open";
    EXPECT_EQ(view, nullptr);
    ASSERT_TRUE(file.Open(Path("f"), MapMode::Write, 4 * kAllocationGranularity).ok());

    struct Case {
        std::uint64_t offset;
        std::size_t size;
        FileCode code;
    };
    // The mapping is 4 granules, 262,144 bytes. 4096 is a page boundary but no granule. 65,536 +
    // 196,608 ends exactly at the end and passes; one byte more does not. An offset at the end
    // leaves nothing to map. In the last case offset plus size wraps round to 0 in 64 bits, so a
    // bounds check on the plain sum would let it through.
    const Case cases[] = {
        {4096, 4096, FileCode::InvalidArgument},
        {kAllocationGranularity, 3 * kAllocationGranularity, FileCode::Ok},
        {kAllocationGranularity, 3 * kAllocationGranularity + 1, FileCode::InvalidArgument},
        {4 * kAllocationGranularity, 0, FileCode::InvalidArgument},
        {0xFFFF'FFFF'FFFF'0000ull, kAllocationGranularity, FileCode::InvalidArgument},
    };
    for (const Case& c : cases)
        EXPECT_EQ(file.MapView(c.offset, c.size, &view).code(), c.code) << c.offset << "+" << c.size;

    int local = 0;
    // The address of a stack variable belongs to no view, so both calls must refuse it without
    // touching that memory.
    EXPECT_EQ(file.UnmapView(&local).code(), FileCode::InvalidArgument);
    EXPECT_EQ(file.Flush(&local, 4).code(), FileCode::InvalidArgument);
}

TEST_F(MappedFileTest, AViewAtATakenAddressIsRefusedAndAFreeOneIsUsed)
{
    MappedFile file;
    ASSERT_TRUE(file.Open(Path("f"), MapMode::Write, 2 * kAllocationGranularity).ok());
    void* first = nullptr;
    ASSERT_TRUE(file.MapView(0, kAllocationGranularity, &first).ok());
    EXPECT_EQ(file.MapViewAt(first, kAllocationGranularity, kAllocationGranularity).code(), FileCode::AddressInUse);
    // Writing through the first view shows that the refused request did not replace it. The byte
    // is looked for again through the second view.
    static_cast<char*>(first)[0] = 'k';

    // Find a free range by reserving and releasing it.
    void* hole = ::mmap(nullptr, kAllocationGranularity, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(hole, MAP_FAILED);
    ::munmap(hole, kAllocationGranularity);
    // mmap promises page alignment for this address, not a multiple of 64 KB, so MapViewAt has to
    // accept a target that is only page-aligned. The offset in the file still falls on a granule.
    ASSERT_TRUE(file.MapViewAt(hole, 0, kAllocationGranularity).ok());
    EXPECT_EQ(static_cast<char*>(hole)[0], 'k') << "both views show the same file";
    EXPECT_TRUE(file.IsMapped(hole, kAllocationGranularity));
    EXPECT_TRUE(file.UnmapView(hole).ok());
    // The range is free again after the unmap, so the refusal comes from the odd address and not
    // from a collision.
    EXPECT_EQ(file.MapViewAt(reinterpret_cast<char*>(hole) + 1, 0, 4096).code(), FileCode::InvalidArgument);
}

TEST_F(MappedFileTest, ARealSizingFailureLeavesNoHalfReservedFile)
{
    // The file size limit makes the reservation fail for real (EFBIG) without
    // filling a disk; it is set in a child so that this process keeps its own.
    const std::string path = Path("big.ORB");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit on each path. A normal return would run the fixture's
    // destructors in the child and remove the folder the parent still inspects.
    if (child == 0) {
        // The default action of SIGXFSZ ends the process. With the signal ignored, growing past
        // the limit returns EFBIG, which Open can then report.
        std::signal(SIGXFSZ, SIG_IGN);
        // 1 << 20 is 1 MiB, well below the 16 MiB that the record file needs.
        const rlimit limit{1 << 20, 1 << 20};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(3);
        MappedFile file;
        const FileStatus status = file.Open(path, MapMode::Write, kRecordFileLength);
        ::_exit(status.code() == FileCode::NoSpace && !file.IsOpen() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // False if a signal ended the child, in which case the exit status below would mean nothing.
    // Status 3 says the limit could not be set, 1 that Open gave the wrong result.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Stat(path).st_size, 0) << "what the failed reservation took is given back";
}

TEST_F(MappedFileTest, AnOpenMappedFileCannotBeDeleted)
{
    const std::string path = Path("live.ORB");
    MappedFile file;
    ASSERT_TRUE(file.Open(path, MapMode::Write, kAllocationGranularity).ok());
    // Linux itself would unlink an open file without complaint, so this refusal is a rule of the
    // platform layer. It ends with Close.
    EXPECT_EQ(DeleteFile(path).code(), FileCode::SharingViolation);
    file.Close();
    EXPECT_TRUE(DeleteFile(path).ok());
}

TEST_F(MappedFileTest, InjectedFaultsComeBackAsErrors)
{
    // Declared before the hook, so it is destroyed after it and the hook never refers to a dead
    // script.
    ScriptedMapFaults faults;
    ScopedMapFaultHook hook(faults);
    struct Case {
        MapStep step;
        int error;
        FileCode code;
    };
    const Case cases[] = {
        {MapStep::Create, EEXIST, FileCode::AlreadyExists},
        {MapStep::Create, EACCES, FileCode::AccessDenied},
        {MapStep::Size, ENOSPC, FileCode::NoSpace},
        {MapStep::Size, EIO, FileCode::IoError},
    };
    for (const Case& c : cases) {
        const std::string path = Path("fault.ORB");
        faults.FailNext(c.step, c.error);
        MappedFile file;
        const FileStatus status = file.Open(path, MapMode::Write, kRecordFileLength);
        EXPECT_EQ(status.code(), c.code) << status.text();
        // The status carries both values: the portable code and the errno it was made from.
        EXPECT_EQ(status.error(), c.error);
        EXPECT_FALSE(file.IsOpen());
        // Whether a file is left depends on the step that failed. If there is one, it must not
        // look like a complete record file, and deleting it lets the next case start from an empty
        // folder.
        if (std::filesystem::exists(path)) {
            EXPECT_LT(static_cast<std::uint64_t>(Stat(path).st_size), kRecordFileLength);
            EXPECT_TRUE(DeleteFile(path).ok()) << "nothing holds the file after a failed open";
        }
    }

    MappedFile file;
    ASSERT_TRUE(file.Open(Path("views.ORB"), MapMode::Write, 4 * kAllocationGranularity).ok());
    // The last two arguments mean one failure after two calls that pass, so the fourth view works
    // again.
    faults.FailNext(MapStep::View, ENOMEM, 1, 2); // the third view fails
    void* views[4] = {};
    EXPECT_TRUE(file.MapView(0, kAllocationGranularity, &views[0]).ok());
    EXPECT_TRUE(file.MapView(kAllocationGranularity, kAllocationGranularity, &views[1]).ok());
    const FileStatus third = file.MapView(2 * kAllocationGranularity, kAllocationGranularity, &views[2]);
    EXPECT_EQ(third.error(), ENOMEM);
    EXPECT_EQ(views[2], nullptr);
    EXPECT_TRUE(file.MapView(3 * kAllocationGranularity, kAllocationGranularity, &views[3]).ok());
    // EEXIST means different things at different steps: at Create it became AlreadyExists, here it
    // means the address is taken.
    faults.FailNext(MapStep::View, EEXIST);
    EXPECT_EQ(file.MapViewAt(views[0], 0, kAllocationGranularity).code(), FileCode::AddressInUse);
    EXPECT_EQ(file.ViewCount(), 3u);
    // Four MapView calls and one MapViewAt. The two that failed are counted too, and arming the
    // script again did not reset the count.
    EXPECT_EQ(faults.Calls(MapStep::View), 5);
}

} // namespace
} // namespace platform
