#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileSystem.h"

namespace platform {

// Store drives. The store and its settings choose drives by letter ('A' to
// 'Z', upper case only) and keep paths in the form "D:\ORBDATA\20261217\...".
// Here a letter stands for a root folder, named in a small table file in the
// install folder, one line per letter:
//
//     # comment (also ';')
//     D=/var/lib/sentry/D
//     E = /mnt/disk2/sentry
//
// The letter may be written in either case; the root must be an absolute
// path. Without a table file one drive exists: C, in kDefaultDriveFolder
// under the install folder.

inline constexpr char kDriveTableFileName[] = "drives.txt";
inline constexpr char kDefaultDriveFolder[] = "drives/C";

inline constexpr bool IsDriveLetter(char c)
{
    return c >= 'A' && c <= 'Z';
}

class DriveTable {
public:
    DriveTable() = default; // no drives

    // Reads table text. A bad line (no '=', a letter outside A-Z, an empty or
    // relative root, a letter given twice) is skipped and described in
    // `errors` ("line 3: ..."); the good lines still count.
    static DriveTable Parse(std::string_view text, std::vector<std::string>* errors);

    // Reads the table file at `tablePath`. When it does not exist the result
    // maps only 'C' to `defaultRoot` and `*usedDefault` (may be null) is set.
    // A file that exists but cannot be read gives an empty table and an error
    // (recording then finds no drive instead of going somewhere unexpected).
    static DriveTable Load(const std::string& tablePath, const std::string& defaultRoot,
                           std::vector<std::string>* errors, bool* usedDefault = nullptr);

    // Load of install folder + kDriveTableFileName with install folder +
    // kDefaultDriveFolder as the default; the default root is created (with
    // its parents) when the table file is absent, so a fresh install records.
    static DriveTable LoadForInstallFolder(const std::string& installFolder,
                                           std::vector<std::string>* errors);

    // Maps `letter` to `root` (absolute; trailing slashes are dropped),
    // replacing an earlier root. InvalidArgument for a bad letter or root.
    FileStatus Set(char letter, std::string root);
    void Remove(char letter);

    // The root of a mapped letter, whether or not it exists.
    std::optional<std::string> Root(char letter) const;
    // Mapped letters in letter order.
    std::string MappedLetters() const;

    // The drives present now: mapped letters whose root is an existing
    // folder, in letter order, and the same as a bit mask (bit 0 = 'A').
    std::string PresentLetters() const;
    std::uint32_t PresentMask() const;
    // A store drive is always a fixed local drive when present.
    bool IsFixedDrive(char letter) const;

    // "X:\a\b" or "X:/a/b" (either separator, repeated separators and "."
    // parts ignored, wildcards kept) to root/a/b; "X:" and "X:\" give the
    // root. Fails with InvalidArgument for a text not in that form, a letter
    // outside A-Z, a ".." part (a store path never leaves its drive) or a NUL,
    // and with NotFound for an unmapped letter.
    FileStatus ToRealPath(std::string_view storePath, std::string* realPath) const;

    // The other way: a real absolute path under a mapped root (the longest
    // matching root wins) to "X:\a\b" with backslashes, "X:\" for the root.
    // NotFound when no root holds it; InvalidArgument for a relative path or
    // one with "..".
    FileStatus ToStorePath(std::string_view realPath, std::string* storePath) const;

    // The table as file text (one "X=root" line per mapped letter).
    std::string Format() const;

private:
    std::array<std::string, 26> m_roots; // empty: not mapped
};

// The process's drive table: the one installed last, or on first use the
// install folder's (DriveTable::LoadForInstallFolder(InstallFolder())).
std::shared_ptr<const DriveTable> CurrentDriveTable();
// Installs `table` for the whole process; nullptr goes back to the install
// folder's table, loaded at the next use.
void SetCurrentDriveTable(std::shared_ptr<const DriveTable> table);

// ToRealPath through the process's table.
FileStatus ToRealPath(std::string_view storePath, std::string* realPath);

// Installs a table for a scope and puts the previous one back after.
class ScopedDriveTable {
public:
    explicit ScopedDriveTable(DriveTable table);
    ~ScopedDriveTable();
    ScopedDriveTable(const ScopedDriveTable&) = delete;
    ScopedDriveTable& operator=(const ScopedDriveTable&) = delete;

private:
    std::shared_ptr<const DriveTable> m_previous;
};

// --- Mounted file systems ----------------------------------------------------

// The folders where file systems that hold files are mounted, in the order of
// the mount table ("/" first when mounted), each once: the system's own
// pseudo file systems (proc, sysfs, devpts, tmpfs, cgroup, ...) are left out,
// so what remains is the root, home and data partitions and the discs and
// sticks the desktop mounts under "/media" or "/run/media". `mountTable` is a
// file in the form of /proc/self/mounts.
std::vector<std::string> MountedFolders(const std::string& mountTable = "/proc/self/mounts");

// --- Free and total space ----------------------------------------------------

struct DriveSpace {
    std::uint64_t freeBytes = 0;
    std::uint64_t totalBytes = 0;
};

// Free and total bytes of a store drive, in 64 bits. Thread-safe.
class SpaceProvider {
public:
    virtual ~SpaceProvider() = default;
    // NotFound for a letter that is not mapped; a failing query gives the
    // system's reason. `*space` is set only on success.
    virtual FileStatus GetSpace(char letter, DriveSpace* space) = 0;
};

// The real volumes, through statvfs of the drive's root.
class StatvfsSpaceProvider : public SpaceProvider {
public:
    // `table` null: the process's table at each call.
    explicit StatvfsSpaceProvider(std::shared_ptr<const DriveTable> table = nullptr);
    FileStatus GetSpace(char letter, DriveSpace* space) override;

    // The volume holding `realPath`.
    static FileStatus SpaceOfPath(const std::string& realPath, DriveSpace* space);

private:
    std::shared_ptr<const DriveTable> m_table;
};

// The process's provider: the real one unless a test installed another.
SpaceProvider& CurrentSpaceProvider();
// Installs `provider` for the whole process (nullptr restores the real one).
// The caller keeps ownership and must outlive its use.
void SetSpaceProviderForTesting(SpaceProvider* provider);

class ScopedSpaceProvider {
public:
    explicit ScopedSpaceProvider(SpaceProvider& provider) { SetSpaceProviderForTesting(&provider); }
    ~ScopedSpaceProvider() { SetSpaceProviderForTesting(nullptr); }
    ScopedSpaceProvider(const ScopedSpaceProvider&) = delete;
    ScopedSpaceProvider& operator=(const ScopedSpaceProvider&) = delete;
};

// Drives of a size the test chooses. Used space is a fixed amount plus,
// when asked, the bytes of the regular files under the drive's root (walked
// at every query, links not followed), so a test fills a drive by writing
// files without filling the disk. Free = total - used, never below 0.
class FakeSpaceProvider : public SpaceProvider {
public:
    // `table` null: the process's table at each query (for the roots).
    explicit FakeSpaceProvider(std::shared_ptr<const DriveTable> table = nullptr);

    // A letter without a capacity is NotFound.
    void SetCapacity(char letter, std::uint64_t totalBytes);
    void SetUsed(char letter, std::uint64_t usedBytes);
    void CountFiles(char letter, bool on = true);
    // Queries of `letter` fail with this errno until it is set back to 0.
    void FailWith(char letter, int error);

    FileStatus GetSpace(char letter, DriveSpace* space) override;

private:
    struct Drive {
        bool sized = false;
        std::uint64_t total = 0;
        std::uint64_t used = 0;
        bool countFiles = false;
        int error = 0;
    };
    std::shared_ptr<const DriveTable> m_table;
    mutable std::mutex m_mutex;
    std::map<char, Drive> m_drives;
};

} // namespace platform
