#include "outside/logger/Logger.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Sinks.h"

namespace {

constexpr std::uint64_t kTicksPerDay = 86'400 * kTicksPerSecond;
constexpr off_t kRecordSize = sizeof(LOG_RECORD);

std::int64_t DayOf(FILETIME ft) { return static_cast<std::int64_t>(FileTimeTicks(ft) / kTicksPerDay); }

// 1601-01-01 was a Monday; 0 is Sunday as in the file names.
int DayOfWeek(std::int64_t day) { return static_cast<int>((day + 1) % 7); }

// Holds a flock on the log file. Appending writers share it; the check and
// trim at opening takes it alone, so it never cuts another process's record
// in the middle of its write.
class FileLock {
public:
    FileLock(int fd, int kind) : m_fd(fd)
    {
        while (::flock(m_fd, kind) != 0) {
            if (errno != EINTR) {
                m_fd = -1;
                return;
            }
        }
    }
    ~FileLock()
    {
        if (m_fd >= 0)
            ::flock(m_fd, LOCK_UN);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int m_fd;
};

// The records of the libraries below this one (the store), which reach the
// logger through the platform's sink: installed as the library is loaded,
// and never destroyed, like the logger itself.
class PlatformRecordSink final : public platform::LogSink {
public:
    void Write(std::uint32_t eventCode, const char* module, std::uint32_t channel, int flag,
               const char* text) override
    {
        CLogger::Instance()->Log(eventCode, module, channel, flag, "%s", text ? text : "");
    }
};

const bool g_platformSinkInstalled = [] {
    platform::SetLogSink(new PlatformRecordSink());
    return true;
}();

} // namespace

CLogger* CLogger::Instance()
{
    // Never deleted: records may still be written while static objects of
    // the program are being destroyed.
    static CLogger* const logger = new CLogger();
    return logger;
}

void CLogger::Destroy()
{
    CLogger* logger = Instance();
    std::lock_guard guard(logger->m_mutex);
    logger->CloseLocked();
    logger->m_folderOverride.clear();
    logger->m_sink = nullptr;
    logger->m_fileLimit = kLogFileMaxBytes;
    logger->m_failureReported = false;
}

void CLogger::Log(std::uint32_t eventCode, const char* module, std::uint32_t channel, int flag,
                  const char* format, ...)
{
    va_list args;
    va_start(args, format);
    LogV(eventCode, module, channel, flag, format, args);
    va_end(args);
}

void CLogger::LogV(std::uint32_t eventCode, const char* module, std::uint32_t channel, int flag,
                   const char* format, va_list args)
{
    LOG_RECORD record;
    std::memset(&record, 0, sizeof record);
    record.dwEventCode = eventCode;
    record.ftTime = platform::CurrentClock().LocalNow();
    record.nFlag = flag;
    if (module)
        std::memcpy(record.szModule, module, strnlen(module, sizeof record.szModule));
    record.dwThreadId = static_cast<std::uint32_t>(::gettid());
    record.nChannel = static_cast<std::int32_t>(channel);
    if (format)
        std::vsnprintf(record.szText, sizeof record.szText, format, args);

    std::lock_guard guard(m_mutex);
    if (m_sink) {
        m_sink->Write(record);
        return;
    }
    const std::int64_t day = DayOf(record.ftTime);
    if ((m_fd < 0 || day != m_fileDay) && !OpenLocked(day))
        return;
    RollLocked();
    ssize_t written;
    {
        FileLock lock(m_fd, LOCK_SH);
        do {
            written = ::write(m_fd, &record, sizeof record);
        } while (written < 0 && errno == EINTR);
    }
    if (written != static_cast<ssize_t>(sizeof record)) {
        ReportFailureLocked("cannot write a record to", written < 0 ? errno : ENOSPC);
        // A piece of a record would shift every later one for the reader;
        // the next opening trims it away.
        if (written > 0)
            CloseLocked();
    }
}

void CLogger::SetLogFolderForTesting(std::string folder)
{
    std::lock_guard guard(m_mutex);
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    m_folderOverride = std::move(folder);
    CloseLocked();
}

void CLogger::SetFileLimitForTesting(std::uint64_t bytes)
{
    std::lock_guard guard(m_mutex);
    m_fileLimit = bytes != 0 ? bytes : kLogFileMaxBytes;
}

void CLogger::SetRecordSinkForTesting(LogRecordSink* sink)
{
    std::lock_guard guard(m_mutex);
    m_sink = sink;
}

std::string CLogger::CurrentFolder() const
{
    std::lock_guard guard(m_mutex);
    return FolderLocked();
}

std::string CLogger::FolderLocked() const
{
    return m_folderOverride.empty() ? platform::LogFolder() : m_folderOverride;
}

bool CLogger::OpenLocked(std::int64_t day)
{
    CloseLocked();
    const std::string folder = FolderLocked();
    char name[16];
    std::snprintf(name, sizeof name, kLogFileNameFormat, DayOfWeek(day));
    const std::string path = folder + name;
    if (const platform::FileStatus made = platform::CreateFolderTree(folder); !made.ok()) {
        ReportFailureLocked("cannot create the folder of", made.error());
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0) {
        ReportFailureLocked("cannot open", errno);
        return false;
    }
    {
        FileLock lock(fd, LOCK_EX);
        struct stat st {};
        if (::fstat(fd, &st) == 0) {
            off_t size = st.st_size - st.st_size % kRecordSize;
            if (size != st.st_size && ::ftruncate(fd, size) != 0)
                size = -1;
            FILETIME last{};
            if (size >= kRecordSize &&
                ::pread(fd, &last, sizeof last, size - kRecordSize + offsetof(LOG_RECORD, ftTime)) ==
                    static_cast<ssize_t>(sizeof last) &&
                DayOf(last) < day) {
                // Last week's file of this weekday.
                if (::ftruncate(fd, 0) != 0)
                    ReportFailureLocked("cannot start afresh", errno);
            }
        }
    }
    m_fd = fd;
    m_fileDay = day;
    return true;
}

void CLogger::RollLocked()
{
    struct stat st {};
    if (::fstat(m_fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) + kRecordSize <= m_fileLimit)
        return;
    // Alone on the file (other writers share the lock), and looked at again:
    // another process may have rolled it meanwhile.
    FileLock lock(m_fd, LOCK_EX);
    if (::fstat(m_fd, &st) != 0)
        return;
    const off_t size = st.st_size - st.st_size % kRecordSize;
    if (static_cast<std::uint64_t>(size) + kRecordSize <= m_fileLimit)
        return;
    const off_t keep = static_cast<off_t>(m_fileLimit / 2) / kRecordSize * kRecordSize;
    std::vector<char> newest(static_cast<std::size_t>(keep));
    ssize_t got;
    do {
        got = ::pread(m_fd, newest.data(), newest.size(), size - keep);
    } while (got < 0 && errno == EINTR);
    // Written at the front before the file is cut: a failure leaves whole
    // records (at worst some twice), never a piece of one. An appending
    // descriptor would put the bytes at the end whatever the offset, so
    // appending is off for the move.
    const int flags = ::fcntl(m_fd, F_GETFL);
    bool moved = got == static_cast<ssize_t>(keep) && flags >= 0 && ::fcntl(m_fd, F_SETFL, flags & ~O_APPEND) == 0;
    if (moved) {
        moved = ::pwrite(m_fd, newest.data(), newest.size(), 0) == got;
        ::fcntl(m_fd, F_SETFL, flags);
    }
    if (!moved || ::ftruncate(m_fd, keep) != 0)
        ReportFailureLocked("cannot roll", errno);
}

void CLogger::CloseLocked()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_fileDay = -1;
}

void CLogger::ReportFailureLocked(const char* what, int error)
{
    if (m_failureReported)
        return;
    m_failureReported = true;
    std::fprintf(stderr, "Logger: %s the log file in %s: %s (later failures are not reported)\n", what,
                 FolderLocked().c_str(), std::strerror(error));
}

std::vector<LOG_RECORD> ReadLogRecords(const std::string& folder)
{
    std::vector<LOG_RECORD> records;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (!entry.is_regular_file(error))
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        LOG_RECORD record;
        while (in.read(reinterpret_cast<char*>(&record), sizeof(record)))
            records.push_back(record);
    }
    std::stable_sort(records.begin(), records.end(), [](const LOG_RECORD& a, const LOG_RECORD& b) {
        return FileTimeTicks(a.ftTime) < FileTimeTicks(b.ftTime);
    });
    return records;
}
