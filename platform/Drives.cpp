/*
 * Turns store paths such as "D:\a\b" into real Linux paths and back through a table of 26 root
 * folders, and reports free and total space per drive letter. A table is parsed from text, checked
 * line by line, and then published as an immutable shared object; a caller that holds the pointer
 * keeps a consistent table even while another is installed. The process's table and space provider
 * are globals that can be replaced, the first under a mutex and the second through an atomic
 * pointer. Space queries take a letter's root from a table first, then ask the system or, for the
 * fake provider, work from stored numbers.
 */
#include "platform/Drives.h"

#include "platform/Paths.h"
#include "platform/Sinks.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <limits>
#include <sstream>

#include <dirent.h>
#include <fcntl.h>
#include <mntent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/Text.h"

namespace platform {

namespace {

std::string_view Trim(std::string_view text) { return TrimChars(text, " \t\r"); }

// Splits on '/' and '\', dropping empty and "." parts. False on a ".." part.
bool SplitParts(std::string_view path, bool backslashToo, std::vector<std::string_view>* parts)
{
    // The parts are views into `path`, so they are valid only as long as the caller's text lives.
    // After a false return the list may hold the parts found before the "..".
    parts->clear();
    std::size_t start = 0;
    // With `<=` the empty text and the text after a final separator count as one empty part, which
    // is dropped below. "a/b" gives ends 1 and 3; start then becomes 4, past the size of 3, and
    // the loop ends.
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && path[end] != '/' && !(backslashToo && path[end] == '\\'))
            ++end;
        const std::string_view part = path.substr(start, end - start);
        if (part == "..")
            return false;
        if (!part.empty() && part != ".")
            parts->push_back(part);
        start = end + 1;
    }
    return true;
}

std::uint64_t SaturatingProduct(std::uint64_t a, std::uint64_t b)
{
    std::uint64_t product;
    // A product that does not fit in 64 bits becomes the largest value; wrapping could make a huge
    // volume look nearly full.
    if (__builtin_mul_overflow(a, b, &product))
        return std::numeric_limits<std::uint64_t>::max();
    return product;
}

// Sum of the sizes of the regular files below `folder` (links not followed).
std::uint64_t BytesOfFilesUnder(const std::string& folder)
{
    std::uint64_t total = 0;
    DIR* dir = ::opendir(folder.c_str());
    // A folder that cannot be opened counts as 0 bytes, so a drive whose root does not exist yet
    // simply holds no files.
    if (!dir)
        return 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        const std::string path = folder + "/" + entry->d_name;
        struct stat st;
        // An entry may vanish between readdir and lstat while other threads write or delete files;
        // it is left out of the sum.
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISREG(st.st_mode))
            total += static_cast<std::uint64_t>(st.st_size);
        else if (S_ISDIR(st.st_mode))
            total += BytesOfFilesUnder(path);
    }
    ::closedir(dir);
    return total;
}

// Guards the pointer below, not the table's contents, which are const once installed.
std::mutex g_tableMutex;
std::shared_ptr<const DriveTable> g_table; // null: the empty table

// Not owned: whoever installs a provider must keep it alive until the pointer is reset.
std::atomic<SpaceProvider*> g_spaceOverride{nullptr};

std::shared_ptr<const DriveTable> TableOrCurrent(const std::shared_ptr<const DriveTable>& table)
{
    // Looked up at each call and not stored, so a provider made without a table follows later
    // calls of SetCurrentDriveTable.
    return table ? table : CurrentDriveTable();
}

} // namespace

// --- DriveTable ----------------------------------------------------------------

DriveTable DriveTable::Parse(std::string_view text, std::vector<std::string>* errors)
{
    DriveTable table;
    auto report = [&](int line, std::string_view what) {
        if (errors)
            errors->push_back("line " + std::to_string(line) + ": " + std::string(what));
    };
    int lineNumber = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        // Trim also removes '\r', so a table with CRLF line ends reads the same as one with LF.
        const std::string_view line = Trim(text.substr(start, end - start));
        start = end + 1;
        ++lineNumber;
        if (line.empty() || line.front() == '#' || line.front() == ';')
            continue;
        // The first '=' divides the line, so a root may contain more of them: "E=/a=b" maps E to
        // "/a=b".
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            report(lineNumber, "expected X=/root/folder");
            continue;
        }
        const std::string_view key = Trim(line.substr(0, equals));
        const std::string_view root = Trim(line.substr(equals + 1));
        // A key that is not exactly one character becomes NUL, which fails the letter test, so
        // "CD=/x" is reported like any other bad letter.
        const char letter = key.size() == 1 ? ToUpperAscii(key[0]) : '\0';
        if (!IsDriveLetter(letter)) {
            report(lineNumber, std::string("'").append(key).append("' is not a drive letter A-Z"));
            continue;
        }
        // Only a letter already mapped counts as given: after a rejected "D=rel", a later
        // "D=/mnt/d" is still accepted.
        if (table.Root(letter)) {
            report(lineNumber, std::string("drive ") + letter + " is given twice; the first root stays");
            continue;
        }
        // This check and the next repeat the conditions of Set with a line number in the message.
        // That is why the result of Set can be ignored below; a new condition in Set needs its
        // counterpart here.
        if (root.empty() || root.front() != '/') {
            report(lineNumber, std::string("drive ") + letter + " needs an absolute root folder");
            continue;
        }
        if (root.find('\0') != std::string_view::npos) {
            report(lineNumber, std::string("drive ") + letter + " has a NUL in its root");
            continue;
        }
        (void)table.Set(letter, std::string(root));
    }
    return table;
}

DriveTable DriveTable::Load(const std::string& tablePath, const std::string& defaultRoot,
                            std::vector<std::string>* errors, bool* usedDefault)
{
    if (usedDefault)
        *usedDefault = false;
    // Tested first because Linux lets a folder be opened for reading and fails only at the read,
    // which would otherwise pass for an empty table file.
    if (IsFolder(tablePath)) {
        if (errors)
            errors->push_back(FileStatus::Error(FileCode::IsAFolder, "read", tablePath, "is a folder").text());
        return {};
    }
    std::ifstream in(tablePath, std::ios::binary);
    if (!in) {
        // Saved at once, since PathExists makes calls of its own that may change errno.
        const int err = errno;
        if (err == ENOENT || !PathExists(tablePath)) {
            DriveTable table;
            if (FileStatus status = table.Set('C', defaultRoot); !status.ok() && errors)
                errors->push_back("default drive C: " + status.text());
            // Set even if the default root was refused; it tells the caller that no table file was
            // found, not that C is mapped.
            if (usedDefault)
                *usedDefault = true;
            return table;
        }
        if (errors)
            errors->push_back(FileStatus::FromErrno(err, "read", tablePath).text());
        return {};
    }
    std::ostringstream text;
    // An empty file gives empty text and thus a table without drives and without errors; the
    // default applies only when the file is absent.
    text << in.rdbuf();
    std::vector<std::string> lineErrors;
    DriveTable table = Parse(text.str(), &lineErrors);
    if (errors)
        for (std::string& error : lineErrors)
            errors->push_back(tablePath + " " + error);
    return table;
}

DriveTable DriveTable::LoadForInstallFolder(const std::string& installFolder, std::vector<std::string>* errors)
{
    std::string folder = installFolder;
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    bool usedDefault = false;
    DriveTable table = Load(folder + kDriveTableFileName, folder + kDefaultDriveFolder, errors, &usedDefault);
    // The folder is made only for the default; roots named in a table file are never created here.
    // If creation fails, C stays mapped but does not count as present until its folder exists.
    if (usedDefault) {
        if (FileStatus status = CreateFolderTree(folder + kDefaultDriveFolder); !status.ok() && errors)
            errors->push_back(status.text());
    }
    return table;
}

FileStatus DriveTable::Set(char letter, std::string root)
{
    if (!IsDriveLetter(letter))
        return FileStatus::Error(FileCode::InvalidArgument, "drive", std::string(1, letter), "not a letter A-Z");
    // A NUL would cut the path short once it is passed to the system as a C string.
    if (root.empty() || root.front() != '/' || root.find('\0') != std::string::npos)
        return FileStatus::Error(FileCode::InvalidArgument, "drive", std::string(1, letter),
                                 "the root must be an absolute path");
    m_roots[letter - 'A'] = WithoutTrailingSlashes(root);
    return {};
}

void DriveTable::Remove(char letter)
{
    if (IsDriveLetter(letter))
        m_roots[letter - 'A'].clear();
}

std::optional<std::string> DriveTable::Root(char letter) const
{
    if (!IsDriveLetter(letter) || m_roots[letter - 'A'].empty())
        return std::nullopt;
    // Hands out a copy, so the result stays valid after the table changes or is released.
    return m_roots[letter - 'A'];
}

std::string DriveTable::MappedLetters() const
{
    std::string letters;
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        if (!m_roots[letter - 'A'].empty())
            letters += letter;
    return letters;
}

std::string DriveTable::PresentLetters() const
{
    std::string letters;
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        if (IsFixedDrive(letter))
            letters += letter;
    return letters;
}

std::uint32_t DriveTable::PresentMask() const
{
    std::uint32_t mask = 0;
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        if (IsFixedDrive(letter))
            mask |= 1u << (letter - 'A');
    // With C and E present, bits 2 and 4 are set and the mask is 4 + 16 = 20.
    return mask;
}

bool DriveTable::IsFixedDrive(char letter) const
{
    // Asks the file system at every call, so PresentLetters and PresentMask may differ between two
    // calls when a disk is mounted or removed.
    const auto root = Root(letter);
    return root && IsFolder(*root);
}

FileStatus DriveTable::ToRealPath(std::string_view storePath, std::string* realPath) const
{
    // The text for messages stops at the first NUL; without one, find gives npos and the whole
    // path is taken.
    const std::string shown(storePath.substr(0, storePath.find('\0')));
    if (storePath.find('\0') != std::string_view::npos)
        return FileStatus::Error(FileCode::InvalidArgument, "path", shown, "holds a NUL");
    if (storePath.size() < 2 || storePath[1] != ':' || !IsDriveLetter(storePath[0]))
        return FileStatus::Error(FileCode::InvalidArgument, "path", shown, "not a store path X:\\...");
    const std::string_view rest = storePath.substr(2);
    // "D:folder" is refused here, while "D:" leaves an empty rest and goes on to give the root.
    if (!rest.empty() && rest.front() != '\\' && rest.front() != '/')
        return FileStatus::Error(FileCode::InvalidArgument, "path", shown, "a drive-relative path");
    std::vector<std::string_view> parts;
    if (!SplitParts(rest, true, &parts))
        return FileStatus::Error(FileCode::InvalidArgument, "path", shown, "'..' would leave the drive");
    // The form is checked before the mapping, so a malformed path gives InvalidArgument even when
    // its letter is unmapped.
    const auto root = Root(storePath[0]);
    if (!root)
        return FileStatus::Error(FileCode::NotFound, "path", shown,
                                 std::string("drive ") + storePath[0] + ": is not mapped");
    // Root never returns an empty string, which back() below relies on. With D at "/mnt/d",
    // "D:\a\.\b" has the parts a and b and becomes "/mnt/d/a/b"; a root that ends in '/' gets no
    // second one.
    std::string real = *root;
    for (const std::string_view part : parts) {
        if (real.back() != '/')
            real += '/';
        real += part;
    }
    // A null `realPath` makes this a pure check of the store path; on failure the caller's string
    // is left as it was.
    if (realPath)
        *realPath = std::move(real);
    return {};
}

FileStatus DriveTable::ToStorePath(std::string_view realPath, std::string* storePath) const
{
    const std::string shown(realPath);
    if (realPath.empty() || realPath.front() != '/' || realPath.find('\0') != std::string_view::npos)
        return FileStatus::Error(FileCode::InvalidArgument, "path", shown, "not an absolute path");
    std::vector<std::string_view> parts;
    if (!SplitParts(realPath, false, &parts))
        return FileStatus::Error(FileCode::InvalidArgument, "path", shown, "holds '..'");
    char best = '\0';
    std::size_t bestDepth = 0;
    std::vector<std::string_view> rootParts;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const std::string& root = m_roots[letter - 'A'];
        if (root.empty() || !SplitParts(root, false, &rootParts) || rootParts.size() > parts.size())
            continue;
        // Comparing whole parts and not characters keeps "/mnt/data/x" from matching a root
        // "/mnt/d".
        if (!std::equal(rootParts.begin(), rootParts.end(), parts.begin()))
            continue;
        // With C at "/data" and D at "/data/video", "/data/video/a.bin" matches C at depth 1, then
        // D at depth 2, and becomes "D:\a.bin". Equal depths keep the earlier letter. The NUL test
        // lets a root without parts, "/", match at depth 0.
        if (best == '\0' || rootParts.size() > bestDepth) {
            best = letter;
            bestDepth = rootParts.size();
        }
    }
    if (best == '\0')
        return FileStatus::Error(FileCode::NotFound, "path", shown, "not under any drive root");
    std::string result{best, ':', '\\'};
    for (std::size_t i = bestDepth; i < parts.size(); ++i) {
        if (i > bestDepth)
            result += '\\';
        result += parts[i];
    }
    if (storePath)
        *storePath = std::move(result);
    return {};
}

std::string DriveTable::Format() const
{
    std::string text;
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        if (!m_roots[letter - 'A'].empty())
            text += std::string(1, letter) + "=" + m_roots[letter - 'A'] + "\n";
    return text;
}

std::shared_ptr<const DriveTable> CurrentDriveTable()
{
    // Held through the first load, so threads arriving together load the table once. Nothing
    // called under this lock may call CurrentDriveTable or SetCurrentDriveTable, as the mutex is
    // not recursive.
    std::lock_guard lock(g_tableMutex);
    if (!g_table) {
        // First use in a program that installed no table: the install folder's.
        std::vector<std::string> errors;
        g_table = std::make_shared<const DriveTable>(DriveTable::LoadForInstallFolder(InstallFolder(), &errors));
        for (const std::string& error : errors)
            Trace("drive table: %s\n", error.c_str());
    }
    return g_table;
}

void SetCurrentDriveTable(std::shared_ptr<const DriveTable> table)
{
    std::lock_guard lock(g_tableMutex);
    g_table = std::move(table);
}

FileStatus ToRealPath(std::string_view storePath, std::string* realPath)
{
    return CurrentDriveTable()->ToRealPath(storePath, realPath);
}

// Reading the previous table loads the install folder's if none was installed yet, so that table
// is put back, not null. Nested scopes must end in reverse order to restore the right one.
ScopedDriveTable::ScopedDriveTable(DriveTable table) : m_previous(CurrentDriveTable())
{
    SetCurrentDriveTable(std::make_shared<const DriveTable>(std::move(table)));
}

ScopedDriveTable::~ScopedDriveTable()
{
    SetCurrentDriveTable(std::move(m_previous));
}

// --- Space -----------------------------------------------------------------------

StatvfsSpaceProvider::StatvfsSpaceProvider(std::shared_ptr<const DriveTable> table) : m_table(std::move(table)) {}

FileStatus StatvfsSpaceProvider::GetSpace(char letter, DriveSpace* space)
{
    const auto root = TableOrCurrent(m_table)->Root(letter);
    if (!root)
        return FileStatus::Error(FileCode::NotFound, "statvfs", std::string(1, letter) + ":", "drive not mapped");
    return SpaceOfPath(*root, space);
}

FileStatus StatvfsSpaceProvider::SpaceOfPath(const std::string& realPath, DriveSpace* space)
{
    struct statvfs vfs;
    int rc;
    do {
        rc = ::statvfs(realPath.c_str(), &vfs);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
        return FileStatus::FromErrno(errno, "statvfs", realPath);
    // f_blocks and f_bavail count units of f_frsize; f_bsize serves only when a file system
    // reports 0 there. 1000 available blocks of 4096 bytes give 4,096,000 free bytes.
    const std::uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    // Free space is f_bavail, the blocks this (unprivileged) process may still
    // take, not f_bfree, which also counts the blocks the file system keeps
    // back for root (5% of an ext4 volume by default). With f_bfree a drive
    // would look as if it had room while every new record file failed with
    // ENOSPC, and the overwrite that frees room would never start.
    if (space) {
        space->freeBytes = SaturatingProduct(vfs.f_bavail, unit);
        space->totalBytes = SaturatingProduct(vfs.f_blocks, unit);
    }
    return {};
}

SpaceProvider& CurrentSpaceProvider()
{
    static StatvfsSpaceProvider real;
    // The acquire pairs with the release in SetSpaceProviderForTesting, so a thread that sees the
    // pointer also sees the provider as it was before being installed.
    SpaceProvider* provider = g_spaceOverride.load(std::memory_order_acquire);
    return provider ? *provider : real;
}

void SetSpaceProviderForTesting(SpaceProvider* provider)
{
    g_spaceOverride.store(provider, std::memory_order_release);
}

FakeSpaceProvider::FakeSpaceProvider(std::shared_ptr<const DriveTable> table) : m_table(std::move(table)) {}

void FakeSpaceProvider::SetCapacity(char letter, std::uint64_t totalBytes)
{
    std::lock_guard lock(m_mutex);
    Drive& drive = m_drives[letter];
    drive.total = totalBytes;
    // A separate flag tells a capacity of 0 from none set. The other setters may run first and
    // create the entry, but GetSpace answers NotFound until this one has run.
    drive.sized = true;
}

void FakeSpaceProvider::SetUsed(char letter, std::uint64_t usedBytes)
{
    std::lock_guard lock(m_mutex);
    m_drives[letter].used = usedBytes;
}

void FakeSpaceProvider::CountFiles(char letter, bool on)
{
    std::lock_guard lock(m_mutex);
    m_drives[letter].countFiles = on;
}

void FakeSpaceProvider::FailWith(char letter, int error)
{
    std::lock_guard lock(m_mutex);
    m_drives[letter].error = error;
}

FileStatus FakeSpaceProvider::GetSpace(char letter, DriveSpace* space)
{
    // Copied under the lock and used after it, so a long walk over the files does not block the
    // setters.
    Drive drive;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_drives.find(letter);
        if (it == m_drives.end() || !it->second.sized)
            return FileStatus::Error(FileCode::NotFound, "statvfs", std::string(1, letter) + ":",
                                     "no capacity set for this drive");
        drive = it->second;
    }
    const std::string name = std::string(1, letter) + ":";
    // Comes after the capacity check, so an error set for a letter without a capacity does not
    // show.
    if (drive.error != 0)
        return FileStatus::FromErrno(drive.error, "statvfs", name);
    std::uint64_t used = drive.used;
    if (drive.countFiles) {
        const auto root = TableOrCurrent(m_table)->Root(letter);
        if (!root)
            return FileStatus::Error(FileCode::NotFound, "statvfs", name, "drive not mapped");
        const std::uint64_t files = BytesOfFilesUnder(*root);
        // Tests for overflow before adding, and saturates so that an enormous used amount cannot
        // wrap to a small one.
        used = files > std::numeric_limits<std::uint64_t>::max() - used
                   ? std::numeric_limits<std::uint64_t>::max()
                   : used + files;
    }
    if (space) {
        space->totalBytes = drive.total;
        // A total of 1000 with 700 used and 200 bytes of files leaves 100. With 1200 used the
        // unsigned subtraction would wrap, so the result is 0.
        space->freeBytes = used < drive.total ? drive.total - used : 0;
    }
    return {};
}

std::vector<std::string> MountedFolders(const std::string& mountTable)
{
    // Compared with the whole type name, so other FUSE types, such as "fuseblk", are kept.
    static constexpr std::string_view kPseudo[] = {
        "autofs",  "binfmt_misc", "bpf",        "cgroup",     "cgroup2",   "configfs",        "debugfs",
        "devpts",  "devtmpfs",    "efivarfs",   "fusectl",    "hugetlbfs", "mqueue",          "nsfs",
        "proc",    "pstore",      "ramfs",      "rpc_pipefs", "securityfs", "selinuxfs",      "sysfs",
        "tmpfs",   "tracefs",     "squashfs",   "fuse.portal", "fuse.gvfsd-fuse"};
    std::vector<std::string> folders;
    FILE* table = ::setmntent(mountTable.c_str(), "r");
    if (!table)
        return folders;
    mntent entry {};
    // The strings of `entry` point into this buffer and are overwritten by the next getmntent_r,
    // so the folder is copied before it is kept.
    char buffer[4096];
    while (::getmntent_r(table, &entry, buffer, sizeof buffer)) {
        const std::string_view type = entry.mnt_type ? entry.mnt_type : "";
        const std::string folder = entry.mnt_dir ? entry.mnt_dir : "";
        if (folder.empty() || folder.front() != '/')
            continue;
        if (std::find(std::begin(kPseudo), std::end(kPseudo), type) != std::end(kPseudo))
            continue;
        // A file bound over a file (a container's /etc/hosts) is no folder.
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        // A folder can be listed more than once when one file system is mounted over another; its
        // first place in the order counts.
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    }
    ::endmntent(table);
    // The root first: it holds every other folder.
    const auto root = std::find(folders.begin(), folders.end(), "/");
    // Moves "/" to the front and keeps the order of the rest: "/home", "/", "/data" becomes "/",
    // "/home", "/data".
    if (root != folders.end())
        std::rotate(folders.begin(), root, root + 1);
    return folders;
}

} // namespace platform
