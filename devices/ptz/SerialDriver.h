#pragma once
#include <cstdint>
#include <memory>
#include <string>

// The operating-system side of a serial port, behind one small interface so
// that the receiver library runs unchanged over a real tty, a pseudo-terminal
// or a recording fake (which sees settings a pseudo-terminal cannot carry).

namespace serial {

// Driver parity codes (the values the port class keeps).
inline constexpr std::uint8_t kParityNone = 0;
inline constexpr std::uint8_t kParityOdd = 1;
inline constexpr std::uint8_t kParityEven = 2;
inline constexpr std::uint8_t kParityMark = 3;
inline constexpr std::uint8_t kParitySpace = 4;

// Driver stop-bit codes.
inline constexpr std::uint8_t kOneStopBit = 0;
inline constexpr std::uint8_t kOne5StopBits = 1;
inline constexpr std::uint8_t kTwoStopBits = 2;

struct Settings {
    std::uint32_t baudRate = 0;
    std::uint8_t dataBits = 8;
    std::uint8_t parity = kParityNone;
    std::uint8_t stopBits = kOneStopBit;
    bool operator==(const Settings&) const = default;
};

// Time-outs in milliseconds, with the meaning of the original port driver:
// a read interval of 0xFFFFFFFF with both read totals 0 makes a read return at
// once with what has arrived; a write may take
// writeTotalMultiplier * bytes + writeTotalConstant ms (no limit when both are 0).
struct Timeouts {
    std::uint32_t readInterval = 0;
    std::uint32_t readTotalMultiplier = 0;
    std::uint32_t readTotalConstant = 0;
    std::uint32_t writeTotalMultiplier = 0;
    std::uint32_t writeTotalConstant = 0;
    bool operator==(const Timeouts&) const = default;
};

enum class WaitResult {
    Input, // bytes have arrived
    Woken, // Wake was called: the port is closing
};

// One open port. Every call but Wake comes from the port's owner or its one
// watcher thread; Wake may come from any thread.
class Line {
public:
    virtual ~Line() = default;

    // Arms the notification of received characters. False on failure.
    virtual bool EnableReceiveEvents() = 0;
    // Asks for driver queue sizes. False on failure.
    virtual bool SetQueueSizes(int input, int output) = 0;
    // Drops whatever is queued in both directions. False on failure.
    virtual bool Purge() = 0;
    virtual bool SetTimeouts(const Timeouts& timeouts) = 0;
    // Reads the line settings in force. False on failure.
    virtual bool GetSettings(Settings& settings) = 0;
    // Applies the settings. False when the device refuses them.
    virtual bool SetSettings(const Settings& settings) = 0;

    // Writes the buffer within the write time-out; returns the bytes written
    // (fewer on time-out, 0 on failure).
    virtual int Write(const std::uint8_t* data, int length) = 0;
    // The bytes waiting in the input queue (0 on failure).
    virtual int BytesWaiting() = 0;
    // Reads up to `max` bytes without waiting; returns the count (0 on failure).
    virtual int Read(std::uint8_t* buffer, int max) = 0;

    // Blocks until bytes arrive or Wake is called. Once woken, every later
    // call returns Woken at once. A device that hangs up waits for Wake.
    virtual WaitResult WaitForInput() = 0;
    virtual void Wake() = 0;
};

// Opens ports by their system names ("COM1") and owns the pauses that frames
// are spaced with.
class Driver {
public:
    virtual ~Driver() = default;
    // Opens the named port for exclusive use. Null when the name maps to no
    // device, the device cannot be opened, or another holder has it.
    virtual std::unique_ptr<Line> Open(const std::string& portName) = 0;
    // Sleeps the calling thread for `ms` milliseconds.
    virtual void Pause(std::uint32_t ms) = 0;
};

// The process's driver: termios unless a test has installed another.
Driver& CurrentDriver();
// Installs `driver` (nullptr restores termios). The caller keeps ownership.
void SetDriverForTesting(Driver* driver);

// The termios driver itself.
Driver& TermiosDriver();

} // namespace serial
