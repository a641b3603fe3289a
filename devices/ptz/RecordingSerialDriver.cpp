/*
 * Stands in for a serial port so that a test can see what was asked of it and in what order. Open
 * adds a line's state to the driver's open list; the line then logs through its driver and asks it
 * whether a step is set to fail. With an inner driver the call is passed on; without one it is
 * answered from a FakeState, shared with the open list so that Feed can reach a reader blocked in
 * WaitForInput. Lines keep a reference to the driver, so it must outlive them.
 */
#include "RecordingSerialDriver.h"

#include <algorithm>
#include <deque>

// What a fake line holds: the input fed to it and whether it was woken.
struct RecordingSerialDriver::FakeState {
    std::string port;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::uint8_t> input;
    // Stays set once Wake has run, so later waits on the same line return at once.
    bool woken = false;
};

class RecordingSerialDriver::RecordingLine final : public serial::Line {
public:
    RecordingLine(RecordingSerialDriver& owner, std::string port, std::unique_ptr<serial::Line> inner,
                  std::shared_ptr<FakeState> fake)
        : m_owner(owner), m_port(std::move(port)), m_inner(std::move(inner)), m_fake(std::move(fake))
    {
    }

    // The inner port is closed before the Close entry is logged, so the entry marks a port already
    // released. Append locks the driver's mutex itself, and that mutex is not recursive, so it has
    // to run before the lock below.
    ~RecordingLine() override
    {
        m_inner.reset();
        m_owner.Append({.kind = Entry::Kind::Close, .port = m_port});
        std::lock_guard lock(m_owner.m_mutex);
        auto& open = m_owner.m_open;
        open.erase(std::remove(open.begin(), open.end(), m_fake), open.end());
    }

    bool EnableReceiveEvents() override
    {
        if (m_owner.Fails(Step::ReceiveEvents))
            return false;
        return m_inner ? m_inner->EnableReceiveEvents() : true;
    }

    bool SetQueueSizes(int input, int output) override
    {
        if (m_owner.Fails(Step::QueueSizes))
            return false;
        return m_inner ? m_inner->SetQueueSizes(input, output) : true;
    }

    bool Purge() override
    {
        // Logged before the failure check, so a purge that is made to fail still shows in the log.
        m_owner.Append({.kind = Entry::Kind::Purge, .port = m_port});
        if (m_owner.Fails(Step::Purge))
            return false;
        return m_inner ? m_inner->Purge() : true;
    }

    bool SetTimeouts(const serial::Timeouts& timeouts) override
    {
        m_owner.Append({.kind = Entry::Kind::Timeouts, .port = m_port, .timeouts = timeouts});
        if (m_owner.Fails(Step::Timeouts))
            return false;
        return m_inner ? m_inner->SetTimeouts(timeouts) : true;
    }

    bool GetSettings(serial::Settings& settings) override
    {
        if (m_owner.Fails(Step::GetSettings))
            return false;
        if (m_inner)
            return m_inner->GetSettings(settings);
        settings = m_settings;
        return true;
    }

    bool SetSettings(const serial::Settings& settings) override
    {
        m_owner.Append({.kind = Entry::Kind::Settings, .port = m_port, .settings = settings});
        if (m_owner.Fails(Step::SetSettings))
            return false;
        if (m_inner && !m_inner->SetSettings(settings))
            return false;
        // Reached only when the request succeeded, so a refused change does not alter the settings
        // stamped on later Write entries.
        m_settings = settings;
        return true;
    }

    int Write(const std::uint8_t* data, int length) override
    {
        // The entry copies the bytes and the current settings: if parity goes from even to mark
        // between two writes, the first entry holds even and the second mark. The length must not
        // be negative, since it forms the end of the copied range.
        m_owner.Append({.kind = Entry::Kind::Write,
                        .port = m_port,
                        .bytes = std::vector<std::uint8_t>(data, data + length),
                        .settings = m_settings});
        if (m_owner.Fails(Step::Write))
            return 0;
        return m_inner ? m_inner->Write(data, length) : length;
    }

    int BytesWaiting() override
    {
        if (m_inner)
            return m_inner->BytesWaiting();
        std::lock_guard lock(m_fake->mutex);
        return static_cast<int>(m_fake->input.size());
    }

    int Read(std::uint8_t* buffer, int max) override
    {
        if (m_inner)
            return m_inner->Read(buffer, max);
        std::lock_guard lock(m_fake->mutex);
        int count = 0;
        // Takes bytes in arrival order and leaves the rest queued: with 5 fed and a max of 3, this
        // call returns 3 and the next one 2.
        while (count < max && !m_fake->input.empty()) {
            buffer[count++] = m_fake->input.front();
            m_fake->input.pop_front();
        }
        return count;
    }

    serial::WaitResult WaitForInput() override
    {
        if (m_inner)
            return m_inner->WaitForInput();
        std::unique_lock lock(m_fake->mutex);
        // The condition is tested before sleeping, so an earlier Feed or Wake is not missed. A
        // wake wins over input still queued.
        m_fake->changed.wait(lock, [&] { return m_fake->woken || !m_fake->input.empty(); });
        return m_fake->woken ? serial::WaitResult::Woken : serial::WaitResult::Input;
    }

    void Wake() override
    {
        if (m_inner) {
            m_inner->Wake();
            return;
        }
        std::lock_guard lock(m_fake->mutex);
        m_fake->woken = true;
        m_fake->changed.notify_all();
    }

private:
    RecordingSerialDriver& m_owner;
    const std::string m_port;
    std::unique_ptr<serial::Line> m_inner;
    std::shared_ptr<FakeState> m_fake;
    serial::Settings m_settings{9600, 8, serial::kParityNone, serial::kOneStopBit};
};

RecordingSerialDriver::RecordingSerialDriver(serial::Driver* inner) : m_inner(inner) {}

RecordingSerialDriver::~RecordingSerialDriver() = default;

std::unique_ptr<serial::Line> RecordingSerialDriver::Open(const std::string& portName)
{
    Append({.kind = Entry::Kind::Open, .port = portName});
    if (Fails(Step::Open))
        return nullptr;
    std::unique_ptr<serial::Line> inner;
    // Made even over an inner driver, because OpenCount counts the list it joins.
    auto fake = std::make_shared<FakeState>();
    fake->port = portName;
    {
        std::lock_guard lock(m_mutex);
        if (!m_inner) {
            if (m_ports.count(portName) == 0)
                return nullptr;
            // Ports are not shared.
            for (const auto& open : m_open) {
                if (open->port == portName)
                    return nullptr;
            }
        }
    }
    if (m_inner) {
        inner = m_inner->Open(portName);
        if (!inner)
            return nullptr;
    }
    std::lock_guard lock(m_mutex);
    m_open.push_back(fake);
    return std::make_unique<RecordingLine>(*this, portName, std::move(inner), fake);
}

void RecordingSerialDriver::Pause(std::uint32_t ms)
{
    Append({.kind = Entry::Kind::Wait, .ms = ms});
    std::function<void(std::uint32_t)> hook;
    {
        std::lock_guard lock(m_mutex);
        // Copied under the lock and called after its release, so a hook may itself call Feed, Log
        // or SetPauseHook without deadlock.
        hook = m_pauseHook;
    }
    if (hook)
        hook(ms);
}

void RecordingSerialDriver::AddPort(const std::string& portName)
{
    std::lock_guard lock(m_mutex);
    m_ports.insert(portName);
}

void RecordingSerialDriver::Fail(Step step)
{
    std::lock_guard lock(m_mutex);
    // Nothing takes a step out again, so it fails for the rest of the driver's life.
    m_failing.insert(step);
}

void RecordingSerialDriver::SetPauseHook(std::function<void(std::uint32_t)> hook)
{
    std::lock_guard lock(m_mutex);
    m_pauseHook = std::move(hook);
}

void RecordingSerialDriver::Feed(const std::string& portName, const std::vector<std::uint8_t>& bytes)
{
    // Locks the driver first and the line's state second; no line method nests them the other way
    // round. Bytes for a name with no open line are dropped.
    std::lock_guard lock(m_mutex);
    for (const auto& open : m_open) {
        if (open->port != portName)
            continue;
        std::lock_guard inputLock(open->mutex);
        open->input.insert(open->input.end(), bytes.begin(), bytes.end());
        open->changed.notify_all();
    }
}

std::vector<RecordingSerialDriver::Entry> RecordingSerialDriver::Log() const
{
    std::lock_guard lock(m_mutex);
    return m_log;
}

void RecordingSerialDriver::ClearLog()
{
    std::lock_guard lock(m_mutex);
    m_log.clear();
}

int RecordingSerialDriver::OpenCount() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_open.size());
}

void RecordingSerialDriver::Append(Entry entry)
{
    std::lock_guard lock(m_mutex);
    m_log.push_back(std::move(entry));
}

bool RecordingSerialDriver::Fails(Step step) const
{
    std::lock_guard lock(m_mutex);
    return m_failing.count(step) != 0;
}
