#pragma once
// A store in a temporary folder: drive letters mapped to folders, a clock
// and free space the test sets, and the log records, messages and "MMF
// Message" broadcasts the store produced.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "outside/logger/Logger.h"
#include "platform/Clock.h"
#include "platform/Drives.h"
#include "platform/MessageBus.h"
#include "platform/Sinks.h"
#include "platform/testing/TestSupport.h"
#include "store/IVerifierWindow.h"
#include "TimeRecords.h"

namespace storetest {

// A settable clock that several threads may read while one moves it.
class TestClock : public platform::Clock {
public:
    // Each read moves the clock on by the step (0: it stands still).
    FILETIME LocalNow() override
    {
        return FileTimeFromTicks(m_ticks.fetch_add(m_step.load(std::memory_order_relaxed), std::memory_order_relaxed));
    }
    std::uint64_t MonotonicMs() override { return m_ticks.load(std::memory_order_relaxed) / kTicksPerMillisecond; }
    void Set(int year, int month, int day, int hour, int minute, int second, int ms = 0);
    void Set(FILETIME time) { m_ticks.store(FileTimeTicks(time), std::memory_order_relaxed); }
    void AdvanceMs(std::uint64_t ms) { m_ticks.fetch_add(ms * kTicksPerMillisecond, std::memory_order_relaxed); }
    void SetStepPerReadMs(std::uint64_t ms) { m_step.store(ms * kTicksPerMillisecond, std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> m_ticks{0};
    std::atomic<std::uint64_t> m_step{0};
};

FILETIME LocalTime(int year, int month, int day, int hour, int minute, int second, int ms = 0);

struct LogEntry {
    std::uint32_t code;
    std::string module;
    std::int32_t channel;
    std::int32_t flag;
    std::string text;
};

class CapturedLog : public LogRecordSink {
public:
    void Write(const LOG_RECORD& record) override;
    std::vector<LogEntry> Entries() const;
    // How many records carry exactly this text (and this module when given).
    int Count(const std::string& text, const char* module = nullptr) const;
    bool Has(const std::string& text, const char* module = nullptr) const { return Count(text, module) > 0; }
    void Clear();
    std::string Dump() const;
    // The raw records, as the log files would hold them.
    std::vector<LOG_RECORD> Records() const;

private:
    mutable std::mutex m_mutex;
    std::vector<LOG_RECORD> m_records;
};

class CapturedMessages : public platform::MessageSink {
public:
    int Show(std::string_view text, std::string_view caption, unsigned style) override;
    std::vector<std::string> Texts() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_texts;
};

// Builds the temporary store. Drives are named by letter; each gets a root
// folder under the temporary folder and a capacity in the fake space provider
// (free space = capacity minus the bytes of the files under the root).
class StoreEnvironment {
public:
    explicit StoreEnvironment(const std::string& letters = "DE", std::uint64_t capacity = 64ull << 30);
    ~StoreEnvironment();
    StoreEnvironment(const StoreEnvironment&) = delete;
    StoreEnvironment& operator=(const StoreEnvironment&) = delete;

    const std::string& Folder() const { return m_folder; }
    std::string Root(char letter) const { return m_folder + "/" + letter; }
    // The real path of a store path "D:\ORBDATA\...".
    std::string Real(const std::string& storePath) const;

    TestClock& Clock() { return m_clock; }
    platform::FakeSpaceProvider& Space() { return m_space; }
    CapturedLog& Log() { return m_log; }
    CapturedMessages& Messages() { return m_messages; }
    int MmfMessages() const { return m_mmfMessages.load(); }

private:
    platform::testing::TempFolder m_temp; // removed after everything below
    std::string m_folder;
    TestClock m_clock;
    platform::FakeSpaceProvider m_space;
    CapturedLog m_log;
    CapturedMessages m_messages;
    std::atomic<int> m_mmfMessages{0};
    std::uint64_t m_listener = 0;
    platform::ScopedDriveTable* m_table = nullptr;
};

// The checker's window as a test or a fuzz target sees it: the messages of
// the last run (a run starts with Clear), nothing else.
class MessageWindow : public IVerifierWindow {
public:
    void SetItemState(std::uint32_t, std::uint32_t) override {}
    void SetProgress(std::uint32_t) override {}
    void Clear() override { messages.clear(); }
    void AddMessage(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    std::vector<std::string> messages;
};

// Reads every byte of a picture or record handed out (outside its mapping
// this faults, and the sanitizers watch the rest); the sum keeps the reads.
// The first bytes of a coded picture as the encoder writes them (start
// code, PTYPE for 320x240 and the coding type `kind`, PQUANT 8), which the
// record file checker looks for behind every picture entry.
inline constexpr std::uint32_t kPictureHeaderSize = 8;
void WritePictureHeader(std::uint8_t* p, std::uint8_t kind);

std::uint32_t TouchBytes(const std::uint8_t* data, std::uint32_t size);

// Runs `work` in a child process, then kills the child with SIGKILL while it
// waits (a recorder killed in mid-hour: what `work` leaves open stays open).
// True when the child died of the kill.
bool RunThenKill(const std::function<void()>& work);

// File helpers.
std::vector<std::uint8_t> ReadFile(const std::string& path);
std::uint64_t FileSize(const std::string& path);
bool Exists(const std::string& path);
void WriteFile(const std::string& path, const std::string& contents);
std::vector<std::string> ListNames(const std::string& folder);

template <typename T>
T At(const std::vector<std::uint8_t>& bytes, std::size_t offset)
{
    T value{};
    if (offset + sizeof(T) <= bytes.size())
        std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

inline std::string TextAt(const std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t size)
{
    if (offset >= bytes.size())
        return {};
    std::string text(reinterpret_cast<const char*>(bytes.data()) + offset,
                     std::min(size, bytes.size() - offset));
    return text.substr(0, text.find('\0'));
}

} // namespace storetest
