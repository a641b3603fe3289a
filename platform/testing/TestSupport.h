#pragma once
// Helpers shared by the test programs of every module: a temporary folder that
// cleans up after itself, an environment variable set for a scope, local times
// built from their parts, a file's whole content, sinks that record the
// message boxes and traces the code under test emits, a wait for a condition,
// counts of this process's open descriptors and threads (to show that
// nothing leaks), and the output of a shell command.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <dirent.h>
#include <stdlib.h>

#include "TimeRecords.h"
#include "platform/LocalTime.h"
#include "platform/Sinks.h"

namespace platform::testing {

// A fresh folder under the system's temporary folder, removed with all it
// holds when the object goes.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix = "sentry-test")
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("cannot create a temporary folder");
        m_path = pattern;
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return m_path; }
    // The path of `name` inside the folder.
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Sets (or, with nullptr, removes) an environment variable until the scope ends.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_old)
            ::setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

inline SYSTEMTIME MakeSystemTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                                 int ms = 0)
{
    SYSTEMTIME st{};
    st.wYear = static_cast<std::uint16_t>(year);
    st.wMonth = static_cast<std::uint16_t>(month);
    st.wDay = static_cast<std::uint16_t>(day);
    st.wHour = static_cast<std::uint16_t>(hour);
    st.wMinute = static_cast<std::uint16_t>(minute);
    st.wSecond = static_cast<std::uint16_t>(second);
    st.wMilliseconds = static_cast<std::uint16_t>(ms);
    return st;
}

// The FILETIME of a valid local time; throws on an invalid one (a test's mistake).
inline FILETIME MakeFileTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0)
{
    const auto ft = ToFileTime(MakeSystemTime(year, month, day, hour, minute, second, ms));
    if (!ft)
        throw std::invalid_argument("invalid local time in a test");
    return *ft;
}

// The whole content of a file as bytes; empty when it cannot be read.
inline std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Waits until `done` holds, looking every few milliseconds; false when the
// guard passes first. The guard is generous: a test states what must happen,
// not how fast.
template <class Predicate>
bool WaitUntil(Predicate done, std::chrono::milliseconds guard = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The standard output of a shell command line, ended after two minutes (its
// standard error goes where this program's goes unless the line sends it
// elsewhere). `status` takes the status as pclose gives it.
inline std::string Shell(const std::string& command, int* status = nullptr)
{
    std::string output;
    FILE* pipe = ::popen(("timeout 120 " + command).c_str(), "r");
    if (!pipe)
        return output;
    std::array<char, 4096> buffer;
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        output.append(buffer.data(), n);
    const int rc = ::pclose(pipe);
    if (status)
        *status = rc;
    return output;
}

// Shell without the command's standard error.
inline std::string QuietShell(const std::string& command, int* status = nullptr)
{
    return Shell(command + " 2>/dev/null", status);
}

// The entries of a folder other than "." and ".."; -1 when it cannot be read.
inline int CountFolderEntries(const char* folder)
{
    DIR* dir = ::opendir(folder);
    if (!dir)
        return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    ::closedir(dir);
    return count;
}

// The descriptors this process holds open (not counting the one that reads
// them); -1 when they cannot be counted.
inline int CountOpenDescriptors()
{
    const int count = CountFolderEntries("/proc/self/fd");
    return count < 0 ? -1 : count - 1;
}

// The threads of this process; -1 when they cannot be counted.
inline int CountThreads() { return CountFolderEntries("/proc/self/task"); }

// Records the message boxes shown while it lives instead of showing them, and
// answers each with `answer`. Boxes may come from any thread.
class RecordingMessageSink : public MessageSink {
public:
    struct Box {
        std::string text;
        std::string caption;
        unsigned style;
    };

    explicit RecordingMessageSink(int answer = kIdOk) : m_answer(answer) { SetMessageSink(this); }
    // The answer to the boxes from now on.
    void SetAnswer(int answer) { m_answer = answer; }
    ~RecordingMessageSink() override { SetMessageSink(nullptr); }
    RecordingMessageSink(const RecordingMessageSink&) = delete;
    RecordingMessageSink& operator=(const RecordingMessageSink&) = delete;

    int Show(std::string_view text, std::string_view caption, unsigned style) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_boxes.push_back({std::string(text), std::string(caption), style});
        }
        m_changed.notify_all();
        return m_answer;
    }

    std::vector<Box> Boxes() const
    {
        std::lock_guard lock(m_mutex);
        return m_boxes;
    }
    std::vector<std::string> Texts() const
    {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> texts;
        for (const Box& box : m_boxes)
            texts.push_back(box.text);
        return texts;
    }
    void Clear()
    {
        std::lock_guard lock(m_mutex);
        m_boxes.clear();
    }
    // Waits until `count` boxes have come; false when they have not within `guard`.
    bool WaitForCount(std::size_t count, std::chrono::milliseconds guard = std::chrono::seconds(20))
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, guard, [&] { return m_boxes.size() >= count; });
    }

private:
    std::atomic<int> m_answer;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Box> m_boxes;
};

// Records every trace written while it lives, one entry per write.
class RecordingTraceSink : public TraceSink {
public:
    RecordingTraceSink() { SetTraceSink(this); }
    ~RecordingTraceSink() override { SetTraceSink(nullptr); }
    RecordingTraceSink(const RecordingTraceSink&) = delete;
    RecordingTraceSink& operator=(const RecordingTraceSink&) = delete;

    void Write(std::string_view text) override
    {
        std::lock_guard lock(m_mutex);
        m_writes.emplace_back(text);
    }

    std::vector<std::string> Writes() const
    {
        std::lock_guard lock(m_mutex);
        return m_writes;
    }
    // Every write, joined in order.
    std::string All() const
    {
        std::lock_guard lock(m_mutex);
        std::string all;
        for (const std::string& text : m_writes)
            all += text;
        return all;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_writes;
};

} // namespace platform::testing
