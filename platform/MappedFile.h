#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/FaultScript.h"
#include "platform/FileSystem.h"

namespace platform {

// The allocation granularity the store's files are laid out for: view offsets
// are multiples of it and the record file's granule table counts in it. It is
// fixed (not the page size) so that granule counts match the files' layout on
// every machine; it is a multiple of every page size Linux uses.
inline constexpr std::uint32_t kAllocationGranularity = 65536;
std::uint32_t AllocationGranularity();

enum class MapMode {
    // Opens or creates the file and reserves its whole length on disk before
    // any view exists, so a full disk fails here and never as SIGBUS inside a
    // writer. An existing longer file keeps its length.
    Write,
    // As Write, but the file must exist (a repair that may grow a short file).
    WriteExisting,
    // As Write, but the file must not exist yet (AlreadyExists): two writers
    // can never both take one name. A file this call created is removed
    // again when its length cannot be reserved.
    WriteNew,
    // The file must exist and be at least the length; views are read-only.
    Read,
};

// The steps a test can make fail (see MapFaultHook).
enum class MapStep {
    Create, // opening or creating the file
    Size,   // reserving the length (write) or checking it (read)
    View,   // mapping a view
    Flush,  // writing a view's changed pages to the disk
    Sync,   // making the file itself (its size, its folder entry) durable
};

// One file mapped in views of a fixed length, holding the SharedFile lock of
// FileSystem.h while open (so the file cannot be deleted meanwhile). Not
// thread-safe: its owner serialises Open, the views and Close.
class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Opens `path` for `mode` with a mapping of `length` bytes (not 0). On any
    // failure nothing stays open, and a length reserved by this call on a full
    // disk is given back. Codes: NotFound (read or WriteExisting on a missing
    // file), NoSpace (write on a full disk), TooShort (read of a file shorter
    // than `length`; it is never mapped), SharingViolation (lock), IsAFolder,
    // NotAFile, AlreadyExists (only when injected), InvalidArgument (already
    // open, or length 0).
    FileStatus Open(const std::string& path, MapMode mode, std::uint64_t length,
                    FileOptions options = {});
    // The same over a file the caller opened itself (for a repair that first
    // looks at the size under its own lock). The handle is taken over, also
    // on failure (it is then closed). Write modes need a ReadWrite handle.
    FileStatus Open(SharedFile file, MapMode mode, std::uint64_t length);

    // Unmaps every view still mapped, then releases the file and its lock.
    // Pointers into the views are invalid afterwards.
    void Close();

    bool IsOpen() const { return m_file.IsOpen(); }
    MapMode mode() const { return m_mode; }
    std::uint64_t length() const { return m_length; }
    const std::string& path() const { return m_file.path(); }

    // Maps `size` bytes from `offset` (a multiple of AllocationGranularity();
    // size 0 means to the end of the mapping) anywhere in memory: read-write
    // in the write modes, read-only in Read. The range must lie within the
    // mapping's length, else InvalidArgument. A closed file gives
    // InvalidArgument. `*view` is null on failure.
    FileStatus MapView(std::uint64_t offset, std::size_t size, void** view);

    // The same at exactly `address` (a multiple of the page size); a range
    // that is taken gives AddressInUse and leaves what is there untouched.
    FileStatus MapViewAt(void* address, std::uint64_t offset, std::size_t size);

    // Unmaps a view returned by MapView or MapViewAt (its start address);
    // any other address is InvalidArgument and nothing is unmapped.
    FileStatus UnmapView(void* view);

    // Writes the changed pages of [address, address + size) to the file and
    // waits for the disk (msync MS_SYNC). The range must start inside one
    // view; size 0, or a size past the view's end, flushes to its end.
    FileStatus Flush(const void* address, std::size_t size);

    // Makes the file itself durable: its data and size (fsync), then its
    // entry in its folder (fsync of the folder), so that a file created by
    // this open survives a power cut once this returns.
    FileStatus SyncFile();

    // True when [address, address + size) lies inside one mapped view.
    bool IsMapped(const void* address, std::size_t size) const;

    std::size_t ViewCount() const { return m_views.size(); }

private:
    FileStatus MapAt(void* address, std::uint64_t offset, std::size_t size, void** view);
    // The view holding `address`, or m_views.end().
    struct View {
        std::size_t size;
        std::uint64_t offset; // in the file
    };
    std::map<std::uintptr_t, View>::const_iterator FindView(std::uintptr_t address) const;

    SharedFile m_file;
    MapMode m_mode = MapMode::Read;
    std::uint64_t m_length = 0;
    std::map<std::uintptr_t, View> m_views; // start address -> view
};

// The fault-injection seam: while a hook is installed, each step above first
// asks it, and a non-zero answer (an errno value) makes that step fail as if
// the system had reported it (EEXIST at Create gives AlreadyExists, ENOSPC at
// Size gives NoSpace, EEXIST at a MapViewAt gives AddressInUse, EIO at Flush
// a failed msync, EIO at Sync a failed fsync). Without a hook the steps run
// as they are. A hook is also told what each successful Flush and SyncFile
// made durable (a power-cut model keeps exactly that).
class MapFaultHook {
public:
    virtual ~MapFaultHook() = default;
    // Called for every step; `path` is the file's path. Returns 0 to go on.
    virtual int Fault(MapStep step, std::string_view path) = 0;
    // After a successful Flush: the whole pages [offset, offset + size) of
    // the file now hold `data` on the disk.
    virtual void Flushed(std::string_view path, std::uint64_t offset, const void* data, std::size_t size)
    {
        (void)path, (void)offset, (void)data, (void)size;
    }
    // After a successful SyncFile.
    virtual void Synced(std::string_view path) { (void)path; }
};

// Installs `hook` for the whole process (nullptr removes it). The caller keeps
// ownership and must outlive its use.
void SetMapFaultHookForTesting(MapFaultHook* hook);

class ScopedMapFaultHook {
public:
    explicit ScopedMapFaultHook(MapFaultHook& hook) { SetMapFaultHookForTesting(&hook); }
    ~ScopedMapFaultHook() { SetMapFaultHookForTesting(nullptr); }
    ScopedMapFaultHook(const ScopedMapFaultHook&) = delete;
    ScopedMapFaultHook& operator=(const ScopedMapFaultHook&) = delete;
};

// A hook that fails chosen steps a set number of times. Thread-safe.
class ScriptedMapFaults : public MapFaultHook, public FaultScript<MapStep, 5> {
public:
    int Fault(MapStep step, std::string_view) override { return Next(step); }
};

} // namespace platform
