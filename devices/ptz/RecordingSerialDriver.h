#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "SerialDriver.h"

// A serial driver for tests that logs every request made of it. Alone it is a
// fake port (the names it is told of exist, writes succeed, input is what the
// test feeds); over another driver it passes every call on and logs it, so a
// pseudo-terminal carries the bytes while the log shows the settings each
// byte went out with. Pauses are logged and handed to a hook instead of
// sleeping.
class RecordingSerialDriver final : public serial::Driver {
public:
    // The line requests a test can make fail.
    enum class Step { Open, ReceiveEvents, QueueSizes, Purge, Timeouts, GetSettings, SetSettings, Write };

    struct Entry {
        enum class Kind { Open, Settings, Timeouts, Purge, Write, Wait, Close };
        Kind kind = Kind::Open;
        std::string port{};
        std::vector<std::uint8_t> bytes{}; // Write
        serial::Settings settings{};       // Settings; for Write the settings in force
        serial::Timeouts timeouts{};       // Timeouts
        std::uint32_t ms = 0;             // Wait
    };

    explicit RecordingSerialDriver(serial::Driver* inner = nullptr);
    ~RecordingSerialDriver() override;

    std::unique_ptr<serial::Line> Open(const std::string& portName) override;
    void Pause(std::uint32_t ms) override;

    // Fake mode: makes a port name exist (it does not otherwise).
    void AddPort(const std::string& portName);
    // Makes every later request of that kind fail.
    void Fail(Step step);
    // Called with each pause, after it is logged (the default does nothing).
    void SetPauseHook(std::function<void(std::uint32_t)> hook);
    // Fake mode: bytes that arrive on the open port named.
    void Feed(const std::string& portName, const std::vector<std::uint8_t>& bytes);

    std::vector<Entry> Log() const;
    void ClearLog();
    // The lines open now.
    int OpenCount() const;

private:
    class RecordingLine;
    friend class RecordingLine;
    struct FakeState;

    void Append(Entry entry);
    bool Fails(Step step) const;

    serial::Driver* const m_inner;
    mutable std::mutex m_mutex;
    std::vector<Entry> m_log;
    std::set<std::string> m_ports;
    std::set<Step> m_failing;
    std::function<void(std::uint32_t)> m_pauseHook;
    std::vector<std::shared_ptr<FakeState>> m_open;
};
