/*
 * File and folder operations on top of POSIX calls, with failures turned into a FileStatus that
 * carries a portable code, the errno value where there is one, and a readable text. Advisory flock
 * locks tie opening and deleting together: SharedFile::Open keeps a shared or exclusive lock for
 * as long as its descriptor lives, and DeleteFile unlinks a regular file only after getting an
 * exclusive lock without waiting. Both recheck the file after locking, because the name can change
 * hands between open and lock, and start over a limited number of times. ReplaceFileAtomically
 * takes no lock and relies on a temporary file and a rename. Two process-wide hook pointers let
 * tests inject errno values into replacing and writing.
 */
#include "platform/FileSystem.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <limits>
#include <system_error>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Text.h"

namespace platform {

namespace {

// Both modes are upper limits, since the kernel takes away the umask bits on creation: under umask
// 077 a file gets 0600 and a folder 0700.
constexpr mode_t kFileMode = 0640;
constexpr mode_t kFolderMode = 0750;

// A shared lock waits this long (in 1 ms steps) for a delete or an exclusive
// holder to finish. A delete holds its lock for microseconds; an exclusive
// holder (a repair) is reported as a sharing violation after this.
constexpr int kSharedLockAttempts = 200;

// Opens are retried this often when the file loses its name between the open
// and the lock (a delete in between), or a delete finds another file at the
// name than the one it locked.
constexpr int kRaceAttempts = 5;

// Fits calls that return a negative value and set errno on failure. The errno of the last try is
// left for the caller, who must read it before making another call. posix_fallocate returns its
// error instead, so Allocate has a loop of its own.
int RetryEintr(auto call)
{
    int rc;
    do {
        rc = call();
    } while (rc < 0 && errno == EINTR);
    return rc;
}

// Matches the whole name, ignoring ASCII case; '*' stands for any run, even an empty one, and '?'
// for exactly one character. For "*ab" against "aab", the star first takes nothing and 'a'
// matches, then 'b' fails on the second 'a'. The star's run grows to one character, and the
// remaining "ab" matches.
bool MatchPlain(std::string_view pattern, std::string_view name)
{
    // Greedy match with one backtrack point: the latest '*' and where its run ends.
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t starP = std::string_view::npos;
    std::size_t starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || ToLowerAscii(pattern[p]) == ToLowerAscii(name[n]))) {
            ++p;
            ++n;
        } else if (starP != std::string_view::npos) {
            // Let the latest star swallow one more character and try again right after it. Earlier
            // stars need no second look, because whatever a longer run there could reach, the
            // latest star can reach as well.
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // The name is used up, so what is left of the pattern may only be stars, each matching
    // nothing.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

} // namespace

// Values without a case of their own end up as IoError. EWOULDBLOCK is one of them, which is why
// the flock callers test for it themselves and report a sharing violation before coming here.
FileCode FileCodeFromErrno(int err)
{
    switch (err) {
    case 0:
        return FileCode::Ok;
    case ENOENT:
        return FileCode::NotFound;
    case EEXIST:
        return FileCode::AlreadyExists;
    case ENOTDIR:
        return FileCode::NotAFolder;
    case EISDIR:
        return FileCode::IsAFolder;
    case ENOTEMPTY:
        return FileCode::NotEmpty;
    case EBUSY:
    case ETXTBSY:
        return FileCode::SharingViolation;
    case EACCES:
    case EPERM:
    case EROFS:
        return FileCode::AccessDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return FileCode::NoSpace;
    // Opening with O_NOFOLLOW gives ELOOP when the last part of the path is a symbolic link, hence
    // "not a file".
    case ELOOP:
        return FileCode::NotAFile;
    case EINVAL:
    case EBADF:
    case ENAMETOOLONG:
    case EOVERFLOW:
        return FileCode::InvalidArgument;
    default:
        return FileCode::IoError;
    }
}

// The result is a failure even for err 0: the mapping would give Ok, so the code is overwritten
// with IoError below. Callers must pass errno before any other call can change it.
FileStatus FileStatus::FromErrno(int err, std::string_view what, std::string_view path)
{
    FileStatus status = Error(FileCodeFromErrno(err), what, path, std::generic_category().message(err));
    status.m_errno = err;
    if (err == 0)
        status.m_code = FileCode::IoError; // a failure was reported without a cause
    return status;
}

FileStatus FileStatus::Error(FileCode code, std::string_view what, std::string_view path,
                             std::string_view reason)
{
    FileStatus status;
    status.m_code = code;
    // The 3 covers the separators: one space after `what`, then a colon and a space after the
    // path.
    status.m_text.reserve(what.size() + path.size() + reason.size() + 3);
    status.m_text.append(what).append(" ").append(path).append(": ").append(reason);
    return status;
}

// --- Folders -----------------------------------------------------------------

FileStatus CreateFolder(const std::string& path)
{
    if (::mkdir(path.c_str(), kFolderMode) == 0)
        return {};
    // Saved at once, because the stat inside IsFolder may overwrite errno.
    const int err = errno;
    // A folder that exists already counts as success, so two threads creating the same one both
    // succeed. IsFolder follows links, so a link to a folder is accepted too.
    if (err == EEXIST) {
        if (IsFolder(path))
            return {};
        return FileStatus::Error(FileCode::AlreadyExists, "mkdir", path, "a file is in the way");
    }
    return FileStatus::FromErrno(err, "mkdir", path);
}

FileStatus CreateFolderTree(const std::string& given)
{
    const std::string path(WithoutTrailingSlashes(given));
    if (path.empty())
        return FileStatus::Error(FileCode::InvalidArgument, "mkdir", given, "empty path");
    // Each prefix ending before a '/' (and the whole path) is one folder.
    std::size_t pos = 0;
    while (true) {
        // The search starts one past the previous slash, so a leading '/' is skipped in the first
        // round. "/a/b" gives pos 2 and prefix "/a", then npos and the whole "/a/b", after which
        // the loop returns.
        pos = path.find('/', pos + 1);
        const std::string prefix = path.substr(0, pos);
        if (!prefix.empty() && prefix != "/") {
            if (::mkdir(prefix.c_str(), kFolderMode) != 0) {
                const int err = errno;
                // Trying mkdir first and sorting out EEXIST afterwards leaves no gap in which
                // another process could create the folder between a check and the call. Folders
                // made before a failure stay in place.
                if (err != EEXIST)
                    return FileStatus::FromErrno(err, "mkdir", prefix);
                if (!IsFolder(prefix))
                    return FileStatus::Error(FileCode::NotAFolder, "mkdir", prefix, "a file is in the way");
            }
        }
        if (pos == std::string::npos)
            return {};
    }
}

// Works on the text alone: "a/b" gives "a", "/a" gives "/", and a bare "a" gives "." so that the
// result can always be opened as a folder.
std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A missing file reads as empty text, so callers cannot tell it from an empty one; nullopt means
// that the file could not be read or is larger than maxSize.
std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t maxSize)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? std::optional<std::string>(std::string{}) : std::nullopt;
    std::string text;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        // The limit is checked before appending, so the text never grows beyond maxSize. With a
        // limit of 10, a file of 10 bytes passes and one of 11 is refused. The n < 0 test must
        // come first, as the cast would turn -1 into a huge size.
        if (n < 0 || text.size() + static_cast<std::size_t>(n) > maxSize) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

namespace {

// Not owned: whoever installs a hook must keep it alive until it is replaced by another or by null
// and no call is still using it. The release store and acquire load make a hook's earlier set-up
// visible to the threads that call it.
std::atomic<ReplaceFaultHook*> g_replaceFaultHook{nullptr};

int InjectedReplaceFault(ReplaceStep step, const std::string& path)
{
    ReplaceFaultHook* hook = g_replaceFaultHook.load(std::memory_order_acquire);
    return hook ? hook->Fault(step, path) : 0;
}

} // namespace

void SetReplaceFaultHookForTesting(ReplaceFaultHook* hook)
{
    g_replaceFaultHook.store(hook, std::memory_order_release);
}

namespace {

std::atomic<WriteFaultHook*> g_writeFaultHook{nullptr};

// Gives the errno value to inject, or 0 to go on with the real call, which is also the answer when
// no hook is installed.
int InjectedWriteFault(WriteStep step, const std::string& path)
{
    WriteFaultHook* hook = g_writeFaultHook.load(std::memory_order_acquire);
    return hook ? hook->Fault(step, path) : 0;
}

} // namespace

void SetWriteFaultHookForTesting(WriteFaultHook* hook)
{
    g_writeFaultHook.store(hook, std::memory_order_release);
}

// Readers of the path see either the old contents or the complete new ones. The data goes to a
// temporary file beside the target, is synced, and is then renamed over it. Any failure up to and
// including the rename removes the temporary file and leaves the target as it was.
FileStatus ReplaceFileAtomically(const std::string& path, std::string_view contents, unsigned mode)
{
    // Being in the same folder keeps the temporary file on the target's file system, which rename
    // needs. mkostemp writes the name it picked over the X's, so `temp` is the real name from then
    // on.
    std::string temp = path + ".tmpXXXXXX";
    if (const int err = InjectedReplaceFault(ReplaceStep::Create, path))
        return FileStatus::FromErrno(err, "create", temp);
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return FileStatus::FromErrno(errno, "create", temp);
    FileStatus status;
    // mkostemp creates the file with mode 0600. Setting the mode through the descriptor is not
    // subject to the umask, and doing it before the rename means the target never shows up with
    // the wrong permissions.
    if (::fchmod(fd, mode) != 0) {
        status = FileStatus::FromErrno(errno, "chmod", temp);
    } else {
        // A write may take fewer bytes than offered, so the view is shortened by what was really
        // written. The hook is asked before each write call, including a repeat after EINTR, and
        // not at all for empty contents.
        while (!contents.empty()) {
            if (const int err = InjectedReplaceFault(ReplaceStep::Write, path)) {
                status = FileStatus::FromErrno(err, "write", temp);
                break;
            }
            const std::size_t block = std::min(contents.size(), kReplaceWriteBlock);
            const ssize_t n = ::write(fd, contents.data(), block);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                status = FileStatus::FromErrno(errno, "write", temp);
                break;
            }
            contents.remove_prefix(static_cast<std::size_t>(n));
        }
        // The sync has to come before the rename; otherwise a crash could leave the new name
        // pointing at data that never reached the disk. An injected error skips the real fsync, as
        // it does the rename below.
        if (status.ok()) {
            const int err = InjectedReplaceFault(ReplaceStep::Sync, path);
            if (err != 0 || ::fsync(fd) != 0)
                status = FileStatus::FromErrno(err != 0 ? err : errno, "fsync", temp);
        }
    }
    // The descriptor is closed in every case, but a close error is recorded only if nothing failed
    // earlier, so the first cause is the one reported.
    if (::close(fd) != 0 && status.ok())
        status = FileStatus::FromErrno(errno, "close", temp);
    if (status.ok()) {
        const int err = InjectedReplaceFault(ReplaceStep::Rename, path);
        if (err != 0 || ::rename(temp.c_str(), path.c_str()) != 0)
            status = FileStatus::FromErrno(err != 0 ? err : errno, "rename", path);
    }
    if (!status.ok()) {
        ::unlink(temp.c_str());
        return status;
    }
    // Make the rename itself durable; the new contents are already on disk.
    const int dirFd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return {};
}

FileStatus RemoveFolder(const std::string& path)
{
    if (::rmdir(path.c_str()) == 0)
        return {};
    const int err = errno;
    // POSIX allows EEXIST for a folder that is not empty.
    if (err == EEXIST || err == ENOTEMPTY)
        return FileStatus::Error(FileCode::NotEmpty, "rmdir", path, "the folder is not empty");
    return FileStatus::FromErrno(err, "rmdir", path);
}

// --- Paths and attributes ----------------------------------------------------

bool PathExists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// stat follows links, so a link to a folder counts as one. Any failure, such as a dangling link or
// a parent that may not be searched, gives false.
bool IsFolder(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

FileStatus GetFileSize(const std::string& path, std::uint64_t* size)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return FileStatus::FromErrno(errno, "stat", path);
    if (S_ISDIR(st.st_mode))
        return FileStatus::Error(FileCode::IsAFolder, "stat", path, "is a folder");
    if (size)
        *size = static_cast<std::uint64_t>(st.st_size);
    return {};
}

FileStatus MakeWritable(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return FileStatus::FromErrno(errno, "stat", path);
    if (st.st_mode & S_IWUSR)
        return {};
    // The mask 07777 drops the file type from st_mode and keeps the permission and special bits. A
    // regular file with st_mode 0100440 is reduced to 0440 and becomes 0640; group and others gain
    // nothing.
    if (::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0)
        return FileStatus::FromErrno(errno, "chmod", path);
    return {};
}

FileStatus RenameFile(const std::string& from, const std::string& to)
{
    if (::rename(from.c_str(), to.c_str()) != 0)
        return FileStatus::FromErrno(errno, "rename", from + " -> " + to);
    return {};
}

// Refuses while a SharedFile has the file open, since its shared or exclusive lock conflicts with
// the exclusive one wanted here. A symbolic link is removed itself, never its target, and a folder
// is rejected.
FileStatus DeleteFile(const std::string& path)
{
    for (int attempt = 0; attempt < kRaceAttempts; ++attempt) {
        // O_NONBLOCK: opening a FIFO must not wait for a writer.
        const int fd = RetryEintr([&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK); });
        if (fd < 0) {
            const int err = errno;
            struct stat lst;
            // ELOOP can also come from a loop of links earlier in the path, so lstat confirms that
            // the last part really is a link. No lock is taken on it, because only the link goes
            // away.
            if (err == ELOOP && ::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
                if (::unlink(path.c_str()) != 0)
                    return FileStatus::FromErrno(errno, "unlink", path);
                return {};
            }
            // Without a descriptor the lock cannot be taken, so whether the
            // file is in use is unknown: refuse rather than guess.
            return FileStatus::FromErrno(err, "open", path);
        }
        struct stat held;
        if (::fstat(fd, &held) != 0) {
            const int err = errno;
            ::close(fd);
            return FileStatus::FromErrno(err, "fstat", path);
        }
        if (S_ISDIR(held.st_mode)) {
            ::close(fd);
            return FileStatus::Error(FileCode::IsAFolder, "delete", path, "is a folder");
        }
        // Only regular files are locked, as SharedFile opens nothing else. LOCK_NB makes a file in
        // use fail at once instead of holding up the caller.
        if (S_ISREG(held.st_mode) && RetryEintr([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
            const int err = errno;
            ::close(fd);
            if (err == EWOULDBLOCK)
                return FileStatus::Error(FileCode::SharingViolation, "delete", path, "the file is in use");
            return FileStatus::FromErrno(err, "flock", path);
        }
        // The name may have been given to another file between open and lock.
        struct stat named;
        if (::lstat(path.c_str(), &named) != 0) {
            const int err = errno;
            ::close(fd);
            return FileStatus::FromErrno(err, "stat", path);
        }
        // Device and inode together identify a file. If they differ, the lock is on a file that no
        // longer has this name, and unlinking would remove one that was never checked for use, so
        // start again.
        if (named.st_dev != held.st_dev || named.st_ino != held.st_ino) {
            ::close(fd);
            continue;
        }
        const int rc = ::unlink(path.c_str());
        const int err = errno;
        ::close(fd); // releases the lock only after the name is gone
        if (rc != 0)
            return FileStatus::FromErrno(err, "unlink", path);
        return {};
    }
    return FileStatus::Error(FileCode::SharingViolation, "delete", path, "the file keeps being replaced");
}

// --- Listing -----------------------------------------------------------------

bool MatchesWildcard(std::string_view pattern, std::string_view name)
{
    // "ab.*" does not match "ab" here, for want of a dot; the second try below drops the ".*" and
    // compares "ab" with "ab".
    if (MatchPlain(pattern, name))
        return true;
    // The original search lets a final ".*" match the end of the name too, so
    // "*.*" finds names without an extension and "ab.*" finds "ab".
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*")
        return MatchPlain(pattern.substr(0, pattern.size() - 2), name);
    return false;
}

FileStatus ListFolder(const std::string& folder, std::string_view pattern,
                      std::vector<FolderEntry>* entries)
{
    // Collected apart from the caller's vector, which therefore keeps its old contents if reading
    // the folder fails.
    std::vector<FolderEntry> found;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return FileStatus::FromErrno(errno, "opendir", folder);
    const int dirFd = ::dirfd(dir);
    while (true) {
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // It must be cleared in each round, since the fstatat below may have set it.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0) {
                const int err = errno;
                ::closedir(dir);
                return FileStatus::FromErrno(err, "readdir", folder);
            }
            break;
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == ".." || !MatchesWildcard(pattern, name))
            continue;
        bool isFolder = entry->d_type == DT_DIR;
        // Some file systems do not report a type, and a link has to be followed to learn what it
        // leads to. If that fails, as for a dangling link, the entry is listed as not a folder.
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
            struct stat st;
            isFolder = ::fstatat(dirFd, entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        found.push_back({std::string(name), isFolder});
    }
    ::closedir(dir);
    // readdir promises no order; sorting by byte value makes the result repeatable, with "B"
    // before "a".
    std::sort(found.begin(), found.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    if (entries)
        *entries = std::move(found);
    return {};
}

FileStatus FindFiles(const std::string& pathPattern, std::vector<FolderEntry>* entries)
{
    const std::size_t slash = pathPattern.rfind('/');
    if (slash == std::string::npos)
        return ListFolder(".", pathPattern, entries);
    const std::string folder = slash == 0 ? std::string("/") : pathPattern.substr(0, slash);
    return ListFolder(folder, std::string_view(pathPattern).substr(slash + 1), entries);
}

// --- SharedFile ----------------------------------------------------------------

SharedFile::~SharedFile()
{
    Close();
}

SharedFile::SharedFile(SharedFile&& other) noexcept
    : m_fd(other.m_fd), m_path(std::move(other.m_path)), m_access(other.m_access)
{
    // Ownership of the descriptor, and the lock with it, has moved; without the -1 both objects
    // would close the same number.
    other.m_fd = -1;
    other.m_path.clear();
}

SharedFile& SharedFile::operator=(SharedFile&& other) noexcept
{
    // Without this test, moving an object to itself would close its own file.
    if (this != &other) {
        Close();
        m_fd = other.m_fd;
        m_path = std::move(other.m_path);
        m_access = other.m_access;
        other.m_fd = -1;
        other.m_path.clear();
    }
    return *this;
}

void SharedFile::Close()
{
    if (m_fd >= 0)
        ::close(m_fd); // closing the last descriptor drops the flock
    m_fd = -1;
    m_path.clear();
}

// Any file held before is closed first, so after a failure the object is closed. The members are
// set only at the very end, once the descriptor is checked, locked and known to have a name still.
FileStatus SharedFile::Open(const std::string& path, FileAccess access, FileDisposition disposition,
                            FileOptions options)
{
    Close();
    if (disposition == FileDisposition::CreateAlways && access != FileAccess::ReadWrite)
        return FileStatus::Error(FileCode::InvalidArgument, "open", path, "emptying a file needs write access");

    int flags = (access == FileAccess::ReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK;
    switch (disposition) {
    case FileDisposition::OpenExisting:
        break;
    case FileDisposition::OpenOrCreate:
    case FileDisposition::CreateAlways:
        // CreateAlways does not ask for O_TRUNC, because that would empty the file before the lock
        // is held, even if the open then fails with a sharing violation.
        flags |= O_CREAT;
        break;
    case FileDisposition::CreateNew:
        flags |= O_CREAT | O_EXCL;
        break;
    }
    if (options.noFollow)
        flags |= O_NOFOLLOW;
    if (options.writeThrough)
        flags |= O_DSYNC;
    // Asked once per Open, not per retry, and before a file can be created. Read-only opens never
    // reach the hook.
    if (access == FileAccess::ReadWrite) {
        if (const int err = InjectedWriteFault(WriteStep::Create, path))
            return FileStatus::FromErrno(err, "open", path);
    }

    for (int attempt = 0; attempt < kRaceAttempts; ++attempt) {
        const int fd = RetryEintr([&] { return ::open(path.c_str(), flags, kFileMode); });
        if (fd < 0) {
            const int err = errno;
            if (err == ELOOP && options.noFollow)
                return FileStatus::Error(FileCode::NotAFile, "open", path, "is a symbolic link");
            return FileStatus::FromErrno(err, "open", path);
        }
        // The status is built as the argument, before the close runs, so the errno it reports
        // cannot be changed by close.
        auto fail = [&](FileStatus status) {
            ::close(fd);
            return status;
        };
        struct stat st;
        if (::fstat(fd, &st) != 0)
            return fail(FileStatus::FromErrno(errno, "fstat", path));
        if (S_ISDIR(st.st_mode))
            return fail(FileStatus::Error(FileCode::IsAFolder, "open", path, "is a folder"));
        if (!S_ISREG(st.st_mode))
            return fail(FileStatus::Error(FileCode::NotAFile, "open", path, "is not a regular file"));
        // O_NONBLOCK only guarded the open itself.
        const int statusFlags = ::fcntl(fd, F_GETFL);
        if (statusFlags < 0 || ::fcntl(fd, F_SETFL, statusFlags & ~O_NONBLOCK) != 0)
            return fail(FileStatus::FromErrno(errno, "fcntl", path));

        if (options.lock == FileLock::ExclusiveNoWait) {
            if (RetryEintr([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
                const int err = errno;
                if (err == EWOULDBLOCK)
                    return fail(FileStatus::Error(FileCode::SharingViolation, "open", path, "the file is in use"));
                return fail(FileStatus::FromErrno(err, "flock", path));
            }
        } else {
            int tries = 0;
            while (RetryEintr([&] { return ::flock(fd, LOCK_SH | LOCK_NB); }) != 0) {
                const int err = errno;
                if (err != EWOULDBLOCK)
                    return fail(FileStatus::FromErrno(err, "flock", path));
                // The 200th refusal gives up, after 199 sleeps of at least 1 ms, so the wait lasts
                // about 0.2 s or somewhat longer.
                if (++tries >= kSharedLockAttempts)
                    return fail(FileStatus::Error(FileCode::SharingViolation, "open", path,
                                                  "the file is held exclusively"));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        // A delete may have unlinked the file while we waited for the lock.
        if (::fstat(fd, &st) != 0)
            return fail(FileStatus::FromErrno(errno, "fstat", path));
        // No links left means that the lock is on a deleted file, whose data would vanish on
        // close. The next round opens by name again: it creates a new file if the disposition
        // allows that, or else reports NotFound if the name is still free.
        if (st.st_nlink == 0) {
            ::close(fd);
            continue;
        }
        if (disposition == FileDisposition::CreateAlways && ::ftruncate(fd, 0) != 0)
            return fail(FileStatus::FromErrno(errno, "ftruncate", path));
        m_fd = fd;
        m_path = path;
        m_access = access;
        return {};
    }
    return FileStatus::Error(FileCode::SharingViolation, "open", path, "the file keeps being deleted");
}

namespace {

FileStatus NotOpen(std::string_view what)
{
    return FileStatus::Error(FileCode::InvalidArgument, what, "", "the file is not open");
}

// Subtracting from the maximum avoids the overflow that offset + size could have. The first test
// keeps the subtraction from wrapping: at offset kMax a size of 0 fits and 1 does not.
bool OffsetFits(std::uint64_t offset, std::size_t size)
{
    constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
    return offset <= kMax && size <= kMax - offset;
}

} // namespace

// Reading past the end is no error: the status is Ok and `done`, if given, is smaller than `size`,
// so callers who need every byte must compare the two. After a failure it holds the bytes read
// before it. pread leaves the descriptor's file position alone.
FileStatus SharedFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t size, std::size_t* done) const
{
    std::size_t total = 0;
    if (done)
        *done = 0;
    if (m_fd < 0)
        return NotOpen("read");
    if (!OffsetFits(offset, size))
        return FileStatus::Error(FileCode::InvalidArgument, "read", m_path, "offset out of range");
    auto* bytes = static_cast<char*>(buffer);
    while (total < size) {
        const ssize_t n = ::pread(m_fd, bytes + total, size - total, static_cast<off_t>(offset + total));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            if (done)
                *done = total;
            return FileStatus::FromErrno(err, "read", m_path);
        }
        if (n == 0)
            break; // end of file
        total += static_cast<std::size_t>(n);
    }
    if (done)
        *done = total;
    return {};
}

FileStatus SharedFile::WriteAt(std::uint64_t offset, const void* buffer, std::size_t size, std::size_t* done)
{
    std::size_t total = 0;
    if (done)
        *done = 0;
    if (m_fd < 0)
        return NotOpen("write");
    if (!OffsetFits(offset, size))
        return FileStatus::Error(FileCode::InvalidArgument, "write", m_path, "offset out of range");
    // Asked once per call, before the first byte, so an injected failure leaves the file untouched
    // and `done` at 0.
    if (const int err = InjectedWriteFault(WriteStep::Write, m_path))
        return FileStatus::FromErrno(err, "write", m_path);
    const auto* bytes = static_cast<const char*>(buffer);
    FileStatus status;
    while (total < size) {
        const ssize_t n = ::pwrite(m_fd, bytes + total, size - total, static_cast<off_t>(offset + total));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            status = FileStatus::FromErrno(errno, "write", m_path);
            break;
        }
        // Treated as an error, since repeating a write that makes no progress could loop for ever.
        if (n == 0) {
            status = FileStatus::Error(FileCode::IoError, "write", m_path, "nothing was written");
            break;
        }
        total += static_cast<std::size_t>(n);
    }
    if (done)
        *done = total;
    return status;
}

FileStatus SharedFile::Sync()
{
    if (m_fd < 0)
        return NotOpen("fdatasync");
    if (const int err = InjectedWriteFault(WriteStep::Sync, m_path))
        return FileStatus::FromErrno(err, "fdatasync", m_path);
    if (RetryEintr([&] { return ::fdatasync(m_fd); }) != 0)
        return FileStatus::FromErrno(errno, "fdatasync", m_path);
    return {};
}

FileStatus SharedFile::Size(std::uint64_t* size) const
{
    if (m_fd < 0)
        return NotOpen("fstat");
    struct stat st;
    if (::fstat(m_fd, &st) != 0)
        return FileStatus::FromErrno(errno, "fstat", m_path);
    if (size)
        *size = static_cast<std::uint64_t>(st.st_size);
    return {};
}

FileStatus SharedFile::Truncate(std::uint64_t length)
{
    if (m_fd < 0)
        return NotOpen("ftruncate");
    // With size 0 the check only asks whether the length itself fits into off_t, so that the cast
    // below keeps its value.
    if (!OffsetFits(length, 0))
        return FileStatus::Error(FileCode::InvalidArgument, "ftruncate", m_path, "length out of range");
    if (RetryEintr([&] { return ::ftruncate(m_fd, static_cast<off_t>(length)); }) != 0)
        return FileStatus::FromErrno(errno, "ftruncate", m_path);
    return {};
}

// Reserves disk space for the first `length` bytes, so that later writes there do not run out of
// it. A shorter file grows to that length; a longer one keeps its size.
FileStatus SharedFile::Allocate(std::uint64_t length)
{
    if (m_fd < 0)
        return NotOpen("fallocate");
    // posix_fallocate rejects a length of 0 with EINVAL, while here it simply means there is
    // nothing to reserve.
    if (length == 0)
        return {};
    if (!OffsetFits(length, 0))
        return FileStatus::Error(FileCode::InvalidArgument, "fallocate", m_path, "length out of range");
    int err;
    do {
        // posix_fallocate reports through its result, not errno.
        err = ::posix_fallocate(m_fd, 0, static_cast<off_t>(length));
    } while (err == EINTR);
    if (err != 0)
        return FileStatus::FromErrno(err, "fallocate", m_path);
    return {};
}

} // namespace platform
