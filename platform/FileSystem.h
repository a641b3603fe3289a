#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FaultScript.h"

namespace platform {

// Files and folders as the store uses them. Every call takes a real (POSIX)
// path; store paths in drive form go through the drive table first
// (platform/Drives.h). No call throws: each reports a FileStatus.
//
// Permissions: files are created 0640 and folders 0750 (before the umask),
// so users outside the recorder's group never read recordings.

enum class FileCode {
    Ok,
    NotFound,         // the path, or a folder on the way, does not exist
    AlreadyExists,    // something is already there (a file where a folder was asked for, CreateNew)
    NotAFolder,       // a folder was expected and something else is there
    IsAFolder,        // a file was expected and a folder is there
    NotAFile,         // neither a regular file nor a folder (device, FIFO, socket), or a symbolic link refused
    NotEmpty,         // a folder to remove still holds entries
    SharingViolation, // another handle holds the file open (the delete or exclusive-open rule)
    AccessDenied,     // permissions
    NoSpace,          // the volume is full (or the quota is spent)
    TooShort,         // a file is shorter than the length it must have
    AddressInUse,     // a view was asked for at an address that is taken
    InvalidArgument,  // a misaligned offset, a range outside the file, a bad path, a closed handle
    IoError,          // anything else the system reported
};

// Outcome of a file-system call: a code to decide on and a text for the log
// ("open /x/y.ORB: No such file or directory"). errno is kept when the system
// reported the failure, 0 otherwise.
class FileStatus {
public:
    FileStatus() = default; // Ok
    static FileStatus Ok() { return {}; }
    // The code follows from `err`; `what` names the operation, `path` its subject.
    static FileStatus FromErrno(int err, std::string_view what, std::string_view path);
    static FileStatus Error(FileCode code, std::string_view what, std::string_view path,
                            std::string_view reason);

    bool ok() const { return m_code == FileCode::Ok; }
    FileCode code() const { return m_code; }
    int error() const { return m_errno; }
    const std::string& text() const { return m_text; }

private:
    FileCode m_code = FileCode::Ok;
    int m_errno = 0;
    std::string m_text;
};

// The code an errno value stands for (0 gives Ok).
FileCode FileCodeFromErrno(int err);

// --- Folders -----------------------------------------------------------------

// Creates one folder (mode 0750). A folder that already exists is success;
// anything else at the path is AlreadyExists; a missing parent is NotFound.
FileStatus CreateFolder(const std::string& path);

// Creates the folder and every missing folder above it (mode 0750 each).
// Folders that exist are left as they are; a file on the way fails with
// NotAFolder or AlreadyExists. Trailing slashes are ignored.
FileStatus CreateFolderTree(const std::string& path);

// Removes an empty folder. A folder that holds entries is NotEmpty and stays;
// a missing one is NotFound; a file is NotAFolder.
FileStatus RemoveFolder(const std::string& path);

// --- Paths and attributes ----------------------------------------------------

// True when something (file, folder, other) exists at the path; a symbolic
// link counts by its target.
bool PathExists(const std::string& path);
// True when the path is a folder (or a link to one).
bool IsFolder(const std::string& path);

// Size in bytes of the file at the path (following a link). A folder gives
// IsAFolder.
FileStatus GetFileSize(const std::string& path, std::uint64_t* size);

// Makes the file writable by its owner again (the original platform's "normal
// attributes" after a read-only flag); the other permission bits stay.
FileStatus MakeWritable(const std::string& path);

// Renames `from` to `to` in one step. An existing file at `to` is replaced
// (that is how settings files are replaced atomically); both paths must be on
// one volume, else IoError (EXDEV).
FileStatus RenameFile(const std::string& from, const std::string& to);

// Deletes a file, refusing while it is open: the file is locked exclusively
// (flock LOCK_EX|LOCK_NB) before the unlink, and any SharedFile holding it, in
// this or another process, makes the delete fail with SharingViolation and
// leaves the file as it is. A missing file is NotFound, a folder IsAFolder;
// a file this process may not open for reading is refused (AccessDenied),
// since whether it is in use cannot be told. A symbolic link is removed
// itself, never its target.
FileStatus DeleteFile(const std::string& path);

// The folder part of a path: "/a/b/c" gives "/a/b", "/c" gives "/", and a
// name without '/' gives ".".
std::string FolderOf(const std::string& path);

// Reads a small text file whole. A missing file gives an empty text; a file
// that cannot be read, or is larger than `maxSize`, gives nullopt.
std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t maxSize);

// Replaces the file at `path` with `contents` in one step: a temporary file in
// the same folder is written, flushed to disk and renamed over `path`, so a
// reader (or a crash) sees either the old file or the new one, never a mix.
// The new file gets `mode`. On failure the old file is untouched and no
// temporary file is left behind. The folder must exist.
// The contents go out in writes of at most kReplaceWriteBlock bytes, each a
// step that the fault hook below may stop.
FileStatus ReplaceFileAtomically(const std::string& path, std::string_view contents, unsigned mode = 0640);

inline constexpr std::size_t kReplaceWriteBlock = 4096;

// The steps of ReplaceFileAtomically a test can make fail.
enum class ReplaceStep {
    Create, // creating the temporary file
    Write,  // one write of at most kReplaceWriteBlock bytes
    Sync,   // flushing the temporary file to disk
    Rename, // putting it in place of the old file
};

// The fault-injection seam of whole-file writes (in the manner of
// MapFaultHook): while a hook is installed, each step first asks it, and a
// non-zero answer (an errno value) makes that step fail as if the system had
// reported it. A failed Write leaves the bytes before it written to the
// temporary file, as a crash at that point would.
class ReplaceFaultHook {
public:
    virtual ~ReplaceFaultHook() = default;
    // Called for every step; `path` is the file being replaced. Returns 0 to go on.
    virtual int Fault(ReplaceStep step, std::string_view path) = 0;
};

// Installs `hook` for the whole process (nullptr removes it). The caller keeps
// ownership and must outlive its use.
void SetReplaceFaultHookForTesting(ReplaceFaultHook* hook);

class ScopedReplaceFaultHook {
public:
    explicit ScopedReplaceFaultHook(ReplaceFaultHook& hook) { SetReplaceFaultHookForTesting(&hook); }
    ~ScopedReplaceFaultHook() { SetReplaceFaultHookForTesting(nullptr); }
    ScopedReplaceFaultHook(const ScopedReplaceFaultHook&) = delete;
    ScopedReplaceFaultHook& operator=(const ScopedReplaceFaultHook&) = delete;
};

// --- Listing -----------------------------------------------------------------

struct FolderEntry {
    std::string name; // without the folder
    bool isFolder = false;
};

// True when `name` matches the wildcard `pattern` the way the original
// platform's folder search does: ASCII case is ignored, '*' matches any run of
// characters (also none, also dots), '?' exactly one character, and a
// final ".*" may also match the end of the name, so "*.*" matches everything
// and "ab.*" matches "ab". No other character is special ('[' and '\' are
// literal).
bool MatchesWildcard(std::string_view pattern, std::string_view name);

// Lists the entries of `folder` whose names match `pattern` (see
// MatchesWildcard), without "." and "..", sorted by name (byte order). A
// missing folder fails with NotFound and a file with NotAFolder; a folder
// without matches is success with an empty list. `entries` is replaced.
FileStatus ListFolder(const std::string& folder, std::string_view pattern,
                      std::vector<FolderEntry>* entries);

// ListFolder for a path whose last part is the pattern: "/root/ORBDATA/*.ORB"
// lists "/root/ORBDATA" with "*.ORB". A path without '/' lists the current
// folder.
FileStatus FindFiles(const std::string& pathPattern, std::vector<FolderEntry>* entries);

// --- Open files --------------------------------------------------------------

enum class FileAccess { Read, ReadWrite };

enum class FileDisposition {
    OpenExisting, // NotFound when missing
    OpenOrCreate, // opens, or creates an empty file
    CreateNew,    // AlreadyExists when present
    CreateAlways, // creates, or empties the existing file
};

enum class FileLock {
    // The usual hold of an open store file: any number of shared holders, and
    // DeleteFile fails while one exists. Waits briefly while a delete or an
    // exclusive holder has the file, then gives SharingViolation.
    Shared,
    // Sole use (a repair that rewrites the file): SharingViolation at once
    // when anyone else holds the file.
    ExclusiveNoWait,
};

struct FileOptions {
    FileLock lock = FileLock::Shared;
    bool writeThrough = false; // every write reaches the disk before it returns (O_DSYNC)
    bool noFollow = false;     // refuse a symbolic link at the last part of the path
};

// An open regular file that holds a flock for its whole life, which is how
// "an open store file cannot be deleted" works across processes. Only regular
// files open; a folder is IsAFolder and anything else NotAFile. The
// descriptor is close-on-exec. One handle may be used from several threads
// for ReadAt/WriteAt; Open and Close belong to its owner.
class SharedFile {
public:
    SharedFile() = default;
    ~SharedFile();
    SharedFile(SharedFile&& other) noexcept;
    SharedFile& operator=(SharedFile&& other) noexcept;
    SharedFile(const SharedFile&) = delete;
    SharedFile& operator=(const SharedFile&) = delete;

    // Opens (closing what was open before). A file that is deleted between
    // the open and the lock is opened afresh, so the handle never holds a
    // file that no longer has a name. New files get mode 0640.
    FileStatus Open(const std::string& path, FileAccess access, FileDisposition disposition,
                    FileOptions options = {});
    // Releases the lock and the descriptor; a closed handle stays closed.
    void Close();

    bool IsOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    const std::string& path() const { return m_path; }
    FileAccess access() const { return m_access; }

    // Reads up to `size` bytes at `offset`. `*done` (which may be null) gets
    // the bytes read: fewer than asked only at the end of the file, which is
    // still success. On a failure `*done` counts what was read before it.
    FileStatus ReadAt(std::uint64_t offset, void* buffer, std::size_t size, std::size_t* done) const;
    // Writes all `size` bytes at `offset`; anything less is a failure, with
    // `*done` (which may be null) counting the bytes that were written.
    FileStatus WriteAt(std::uint64_t offset, const void* buffer, std::size_t size, std::size_t* done);

    // fdatasync: the data written so far (and the size) is on the disk.
    FileStatus Sync();
    FileStatus Size(std::uint64_t* size) const;
    // Sets the length; a longer file reads zeros in the new part.
    FileStatus Truncate(std::uint64_t length);
    // Reserves real blocks for [0, length) (posix_fallocate) so that later
    // writes there cannot run out of space; the file grows to `length` when
    // shorter, never shrinks. A full volume gives NoSpace.
    FileStatus Allocate(std::uint64_t length);

private:
    int m_fd = -1;
    std::string m_path;
    FileAccess m_access = FileAccess::Read;
};

// --- Write faults ------------------------------------------------------------

// The steps of plain file writes through SharedFile a test can make fail.
enum class WriteStep {
    Create, // SharedFile::Open with write access (also the open of a mapped file for writing)
    Write,  // one SharedFile::WriteAt call
    Sync,   // SharedFile::Sync
};

// The fault-injection seam of plain file writes (in the manner of
// MapFaultHook): while a hook is installed, each step first asks it, and a
// non-zero answer (an errno value) makes that step fail as if the system had
// reported it: ENOSPC gives NoSpace, EACCES AccessDenied, EIO IoError. A
// failed Create opens and creates nothing; a failed Write writes none of its
// bytes (the writes before it stay in the file, as on a disk that filled up
// between two writes); a failed Sync leaves the data written.
class WriteFaultHook {
public:
    virtual ~WriteFaultHook() = default;
    // Called for every step; `path` is the file's path. Returns 0 to go on.
    virtual int Fault(WriteStep step, std::string_view path) = 0;
};

// Installs `hook` for the whole process (nullptr removes it). The caller keeps
// ownership and must outlive its use.
void SetWriteFaultHookForTesting(WriteFaultHook* hook);

class ScopedWriteFaultHook {
public:
    explicit ScopedWriteFaultHook(WriteFaultHook& hook) { SetWriteFaultHookForTesting(&hook); }
    ~ScopedWriteFaultHook() { SetWriteFaultHookForTesting(nullptr); }
    ScopedWriteFaultHook(const ScopedWriteFaultHook&) = delete;
    ScopedWriteFaultHook& operator=(const ScopedWriteFaultHook&) = delete;
};

// A hook that fails chosen steps a set number of times, for every path.
// Thread-safe.
class ScriptedWriteFaults : public WriteFaultHook, public FaultScript<WriteStep, 3> {
public:
    int Fault(WriteStep step, std::string_view) override { return Next(step); }
};

} // namespace platform
