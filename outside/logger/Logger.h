#pragma once
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "outside/logger/LogRecord.h"

// Takes the records in place of the files (for tests of the programs that log).
class LogRecordSink {
public:
    virtual ~LogRecordSink() = default;
    virtual void Write(const LOG_RECORD& record) = 0;
};

// The logging library: one logger per process, which every program of the
// system and the store library write their records through.
//
// A day's records go to the file of that day of the week ("Log00.txt" Sunday
// to "Log06.txt" Saturday) in the install folder's "log" folder, and that file
// is started afresh when the records in it are from an earlier day, so the
// folder always holds the last seven days. The day is the one of the record's
// time, read from the platform clock (local time).
//
// A file is kept to at most kLogFileMaxBytes: a record that would take it
// past the limit first rolls it, keeping its newest half (whole records, in
// their order) at the front, so a recorder that logs without pause cannot
// fill its disk, and the analyser reads a rolled file like any other.
//
// Log may be called from any number of threads and processes at once: each
// record is one write of 300 bytes to a file opened for appending, made under
// the logger's lock, so records never interleave. Writing never fails for the
// caller: a record that cannot be written is dropped, and the first such
// failure is reported on standard error.
class CLogger {
public:
    // The largest a log file grows (4 MB, a whole number of records); the
    // seven files hold at most 28 MB.
    static constexpr std::uint64_t kLogFileMaxBytes = (4u << 20) / sizeof(LOG_RECORD) * sizeof(LOG_RECORD);

    // The process's logger, made on first use.
    static CLogger* Instance();
    // Closes the files and forgets the test settings; the next Instance()
    // starts afresh. The object itself stays valid, so a thread that still
    // holds the pointer does no harm.
    static void Destroy();

    // One record. `channel` is 0 to 15, or 0xFFFFFFFF (-1) for none; `flag`
    // 0 for an ordinary record. The formatted text is cut to 255 characters
    // and `module` to 20.
    void Log(std::uint32_t eventCode, const char* module, std::uint32_t channel, int flag, const char* format,
             ...) __attribute__((format(printf, 6, 7)));
    void LogV(std::uint32_t eventCode, const char* module, std::uint32_t channel, int flag, const char* format,
              va_list args) __attribute__((format(printf, 6, 0)));

    // Test hooks. The folder holds the seven files (empty: the install
    // folder's "log" folder again); a sink takes every record instead of the
    // files (nullptr: the files again). The clock is the platform clock.
    void SetLogFolderForTesting(std::string folder);
    void SetRecordSinkForTesting(LogRecordSink* sink);
    // A smaller limit than kLogFileMaxBytes (0: that one again).
    void SetFileLimitForTesting(std::uint64_t bytes);

    // The folder the records go to now, ending with '/'.
    std::string CurrentFolder() const;

    CLogger(const CLogger&) = delete;
    CLogger& operator=(const CLogger&) = delete;

private:
    CLogger() = default;
    ~CLogger() = default;

    std::string FolderLocked() const;
    bool OpenLocked(std::int64_t day);
    void CloseLocked();
    // Keeps the newest half of the open file when one more record would take
    // it past the limit (kLogFileMaxBytes).
    void RollLocked();
    void ReportFailureLocked(const char* what, int error);

    mutable std::mutex m_mutex;
    int m_fd = -1;
    std::int64_t m_fileDay = -1; // days since 1601 of the open file's records
    std::string m_folderOverride;
    LogRecordSink* m_sink = nullptr;
    std::uint64_t m_fileLimit = kLogFileMaxBytes;
    bool m_failureReported = false;
};

// Every whole record of the log files in `folder` (the install folder's "log"),
// oldest first; none when the folder cannot be read.
std::vector<LOG_RECORD> ReadLogRecords(const std::string& folder);
