/*
 * Maps ranges of one open file into memory as shared views and writes them back to disk. Opening
 * first settles the length, by checking it for reading or reserving blocks for writing, and takes
 * over the handle only when that has worked. Views are then recorded by start address in m_views,
 * which flushing, unmapping and range checks search. Flush writes part of a view, while SyncFile
 * covers the file and its folder entry. A process-wide fault hook can fail these steps and is told
 * of flushes and syncs that succeeded.
 */
#include "platform/MappedFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace platform {

namespace {

// The release store in the setter pairs with the acquire loads here, so a thread that sees the
// pointer also sees the hook fully built.
std::atomic<MapFaultHook*> g_faultHook{nullptr};

int InjectedFault(MapStep step, std::string_view path)
{
    MapFaultHook* hook = g_faultHook.load(std::memory_order_acquire);
    return hook ? hook->Fault(step, path) : 0;
}

MapFaultHook* Hook()
{
    return g_faultHook.load(std::memory_order_acquire);
}

std::size_t PageSize()
{
    static const std::size_t size = [] {
        const long page = ::sysconf(_SC_PAGESIZE);
        return page > 0 ? static_cast<std::size_t>(page) : std::size_t{4096};
    }();
    return size;
}

// Lengths up to this limit fit both off_t and size_t, so the later casts of offsets and view sizes
// lose nothing.
constexpr std::uint64_t kMaxLength = static_cast<std::uint64_t>(
    std::min<std::uint64_t>(std::numeric_limits<off_t>::max(), std::numeric_limits<std::size_t>::max()));

} // namespace

std::uint32_t AllocationGranularity()
{
    return kAllocationGranularity;
}

MappedFile::~MappedFile()
{
    Close();
}

// Every pointer handed out by MapView is invalid after this. The views go first, then the handle
// with its lock. Calling it on a closed object is harmless, since the map is then empty.
void MappedFile::Close()
{
    for (const auto& [start, view] : m_views)
        ::munmap(reinterpret_cast<void*>(start), view.size);
    m_views.clear();
    m_file.Close();
    m_length = 0;
}

FileStatus MappedFile::Open(const std::string& path, MapMode mode, std::uint64_t length, FileOptions options)
{
    if (IsOpen())
        return FileStatus::Error(FileCode::InvalidArgument, "map", path, "a file is already open");
    if (const int err = InjectedFault(MapStep::Create, path))
        return FileStatus::FromErrno(err, "open", path);
    SharedFile file;
    const FileAccess access = mode == MapMode::Read ? FileAccess::Read : FileAccess::ReadWrite;
    const FileDisposition disposition = mode == MapMode::Write      ? FileDisposition::OpenOrCreate
                                        : mode == MapMode::WriteNew ? FileDisposition::CreateNew
                                                                    : FileDisposition::OpenExisting;
    if (FileStatus status = file.Open(path, access, disposition, options); !status.ok())
        return status;
    FileStatus status = Open(std::move(file), mode, length);
    // WriteNew succeeds in opening only when this call created the file, so no earlier file can be
    // deleted here. The handle was moved into the inner Open, whose parameter closes it on
    // failure; DeleteFile would otherwise refuse with SharingViolation.
    if (!status.ok() && mode == MapMode::WriteNew)
        (void)DeleteFile(path); // no empty file of that name is left behind
    return status;
}

// Takes the handle over by value: on failure it closes with the parameter and this object stays
// unchanged, because the members are set only after the last check.
FileStatus MappedFile::Open(SharedFile file, MapMode mode, std::uint64_t length)
{
    const std::string path = file.path();
    if (IsOpen())
        return FileStatus::Error(FileCode::InvalidArgument, "map", path, "a file is already open");
    if (!file.IsOpen())
        return FileStatus::Error(FileCode::InvalidArgument, "map", path, "the file is not open");
    if (length == 0 || length > kMaxLength)
        return FileStatus::Error(FileCode::InvalidArgument, "map", path, "bad mapping length");
    if (mode != MapMode::Read && file.access() != FileAccess::ReadWrite)
        return FileStatus::Error(FileCode::InvalidArgument, "map", path, "writing needs a read-write handle");

    if (const int err = InjectedFault(MapStep::Size, path))
        return FileStatus::FromErrno(err, mode == MapMode::Read ? "stat" : "fallocate", path);
    std::uint64_t size = 0;
    if (FileStatus status = file.Size(&size); !status.ok())
        return status;
    if (mode == MapMode::Read) {
        // Mapping past the end would only fail later, as SIGBUS in a reader.
        if (size < length)
            return FileStatus::Error(FileCode::TooShort, "map", path,
                                     "the file holds " + std::to_string(size) + " bytes, " +
                                         std::to_string(length) + " are needed");
    } else {
        // Also over an existing file: it may have holes, and every page of a
        // written mapping must have its block before the writer touches it.
        if (FileStatus status = file.Allocate(length); !status.ok()) {
            // Only growth is undone. A 4096-byte file that was to reach 65536 is cut back to 4096,
            // while a file already at least as long as the mapping keeps its length.
            if (size < length)
                (void)file.Truncate(size); // give back what a partial reservation took
            return status;
        }
    }
    m_file = std::move(file);
    m_mode = mode;
    m_length = length;
    return {};
}

FileStatus MappedFile::MapView(std::uint64_t offset, std::size_t size, void** view)
{
    return MapAt(nullptr, offset, size, view);
}

FileStatus MappedFile::MapViewAt(void* address, std::uint64_t offset, std::size_t size)
{
    // The address needs only page alignment, while the offset must meet the coarser rule in MapAt.
    // Null is refused because MapAt reads it as a free choice of address.
    if (!address || reinterpret_cast<std::uintptr_t>(address) % PageSize() != 0)
        return FileStatus::Error(FileCode::InvalidArgument, "mmap", path(), "the address is not page aligned");
    void* view = nullptr;
    return MapAt(address, offset, size, &view);
}

FileStatus MappedFile::MapAt(void* address, std::uint64_t offset, std::size_t size, void** view)
{
    *view = nullptr;
    if (!IsOpen())
        return FileStatus::Error(FileCode::InvalidArgument, "mmap", "", "the file is not open");
    if (offset % kAllocationGranularity != 0)
        return FileStatus::Error(FileCode::InvalidArgument, "mmap", path(),
                                 "offset " + std::to_string(offset) + " is not a multiple of the granularity");
    if (offset >= m_length)
        return FileStatus::Error(FileCode::InvalidArgument, "mmap", path(), "offset beyond the mapping");
    // The check above makes room at least 1, so the subtraction cannot wrap and a size of 0,
    // meaning the rest of the mapping, never reaches mmap as 0.
    const std::uint64_t room = m_length - offset;
    if (size == 0)
        size = static_cast<std::size_t>(room);
    if (size > room)
        return FileStatus::Error(FileCode::InvalidArgument, "mmap", path(), "view beyond the mapping");

    if (const int err = InjectedFault(MapStep::View, path())) {
        if (err == EEXIST)
            return FileStatus::Error(FileCode::AddressInUse, "mmap", path(), "the address range is taken");
        return FileStatus::FromErrno(err, "mmap", path());
    }
    const int protection = m_mode == MapMode::Read ? PROT_READ : PROT_READ | PROT_WRITE;
    // MAP_FIXED_NOREPLACE fails with EEXIST when the range is taken; plain MAP_FIXED would
    // silently replace whatever is mapped there.
    const int flags = MAP_SHARED | (address ? MAP_FIXED_NOREPLACE : 0);
    void* mapped = ::mmap(address, size, protection, flags, m_file.fd(), static_cast<off_t>(offset));
    if (mapped == MAP_FAILED) {
        const int err = errno;
        if (address && err == EEXIST)
            return FileStatus::Error(FileCode::AddressInUse, "mmap", path(), "the address range is taken");
        return FileStatus::FromErrno(err, "mmap", path());
    }
    if (address && mapped != address) {
        // A kernel without MAP_FIXED_NOREPLACE takes the address as a hint.
        ::munmap(mapped, size);
        return FileStatus::Error(FileCode::AddressInUse, "mmap", path(), "the address range is taken");
    }
    m_views.emplace(reinterpret_cast<std::uintptr_t>(mapped), View{size, offset});
    *view = mapped;
    return {};
}

// Accepts only the start address of a view, not a pointer inside it, and always unmaps the view
// whole. The entry is erased only after munmap succeeds, so a view that failed to unmap stays
// known and Close tries it again.
FileStatus MappedFile::UnmapView(void* view)
{
    const auto it = m_views.find(reinterpret_cast<std::uintptr_t>(view));
    if (it == m_views.end())
        return FileStatus::Error(FileCode::InvalidArgument, "munmap", path(), "not a view of this file");
    if (::munmap(view, it->second.size) != 0)
        return FileStatus::FromErrno(errno, "munmap", path());
    m_views.erase(it);
    return {};
}

std::map<std::uintptr_t, MappedFile::View>::const_iterator MappedFile::FindView(std::uintptr_t address) const
{
    // Finds the first view starting after the address and steps back to the last one starting at
    // or before it. With a view at 0x10000 of size 0x2000, 0x11fff is inside and 0x12000 is not.
    auto it = m_views.upper_bound(address);
    if (it == m_views.begin())
        return m_views.end();
    --it;
    return address - it->first < it->second.size ? it : m_views.end();
}

FileStatus MappedFile::Flush(const void* address, std::size_t size)
{
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    const auto it = FindView(at);
    if (it == m_views.end())
        return FileStatus::Error(FileCode::InvalidArgument, "msync", path(), "not inside a view of this file");
    const std::uintptr_t viewEnd = it->first + it->second.size;
    // A size of 0, or one running past the view, means up to the view's end. Comparing with the
    // remaining bytes avoids an overflow in at + size.
    const std::uintptr_t end = (size == 0 || size > viewEnd - at) ? viewEnd : at + size;
    // msync needs a page-aligned start. With 4096-byte pages, flushing 100 bytes at 5000 into a
    // view covers 4096 to 5100; for a view at file offset 0, the hook is then told 4096 to 8192,
    // or to m_length if that is less.
    const std::uintptr_t start = at - (at - it->first) % PageSize(); // views start on a page
    if (const int err = InjectedFault(MapStep::Flush, path()))
        return FileStatus::FromErrno(err, "msync", path());
    if (::msync(reinterpret_cast<void*>(start), end - start, MS_SYNC) != 0)
        return FileStatus::FromErrno(errno, "msync", path());
    if (MapFaultHook* hook = Hook()) {
        // The disk takes whole pages: the last one goes whole too, within
        // the file's length (a view's last page is mapped whole).
        const std::uint64_t fileStart = it->second.offset + (start - it->first);
        std::uint64_t fileEnd = it->second.offset + (end - it->first);
        fileEnd = std::min<std::uint64_t>((fileEnd + PageSize() - 1) / PageSize() * PageSize(), m_length);
        if (fileEnd > fileStart)
            hook->Flushed(path(), fileStart, reinterpret_cast<const void*>(start),
                          static_cast<std::size_t>(fileEnd - fileStart));
    }
    return {};
}

FileStatus MappedFile::SyncFile()
{
    if (!IsOpen())
        return FileStatus::Error(FileCode::InvalidArgument, "fsync", "", "the file is not open");
    if (const int err = InjectedFault(MapStep::Sync, path()))
        return FileStatus::FromErrno(err, "fsync", path());
    if (::fsync(m_file.fd()) != 0)
        return FileStatus::FromErrno(errno, "fsync", path());
    // Syncing the file does not make its name durable: the entry of a newly created file is on
    // disk only once its folder is synced too.
    const int folder = ::open(FolderOf(path()).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return FileStatus::FromErrno(errno, "open", FolderOf(path()));
    const int synced = ::fsync(folder);
    // Saved at once, since close may overwrite errno.
    const int err = errno;
    ::close(folder);
    if (synced != 0)
        return FileStatus::FromErrno(err, "fsync", FolderOf(path()));
    if (MapFaultHook* hook = Hook())
        hook->Synced(path());
    return {};
}

// The whole range must lie in a single view, so one that spans two adjoining views gives false. A
// size of 0 is true for an address inside a view.
bool MappedFile::IsMapped(const void* address, std::size_t size) const
{
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    const auto it = FindView(at);
    return it != m_views.end() && size <= it->first + it->second.size - at;
}

// --- Fault injection -----------------------------------------------------------

void SetMapFaultHookForTesting(MapFaultHook* hook)
{
    g_faultHook.store(hook, std::memory_order_release);
}

} // namespace platform
