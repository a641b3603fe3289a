#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "SerialDriver.h"

// Bytes the receivers send back, kept in a ring of 8192 bytes that holds at
// most 8191. A chunk is stored whole or dropped whole.
class ReceiveRing {
public:
    static constexpr int kSize = 8192;

    // Appends the chunk when the free space (kSize minus the count) is larger
    // than it; returns whether it was stored.
    bool AppendChunk(const std::uint8_t* data, int length);
    int Count() const;
    // Takes up to `max` of the oldest bytes; returns the count.
    int Take(std::uint8_t* buffer, int max);

private:
    mutable std::mutex m_mutex;
    std::array<std::uint8_t, kSize> m_bytes{};
    int m_writeIndex = 0;
    int m_readIndex = 0;
};

// The receiver library's serial port: opened with the settings of one
// receiver model, written by the frame builders, drained by a watcher thread
// that Close stops and joins.
class CSerialPort {
public:
    CSerialPort();
    ~CSerialPort();
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    // Stores the settings, translates the library's parity and stop codes,
    // opens and prepares the port, starts the watcher. Each failing step shows
    // its own message ("Initialize Error") and closes what was opened.
    bool Configure(const std::string& portName, std::int16_t portId, std::uint32_t baudRate, std::uint8_t dataBits,
                   std::uint8_t parityCode, std::uint8_t stopCode);
    // Stops and joins the watcher, then closes the port. Safe when closed.
    void Close();
    int IsOpen() const { return m_open.load() ? 1 : 0; }

    // Writes the whole buffer; returns the bytes written (0 on failure or
    // when the port is closed).
    int Write(const void* buffer, int length);
    // Reads what is queued, up to `max` bytes, without waiting.
    int Read(void* buffer, int max);

    // Translates a library parity code into the parity field, not yet applied.
    void SetParityCode(std::uint8_t parityCode);
    // Writes baud rate, data bits, parity and stop bits to the open port.
    bool ApplySettings();

    // The translations of the receiver table's codes into driver codes.
    static std::uint8_t ParityForCode(std::uint8_t parityCode);
    static std::uint8_t StopBitsForCode(std::uint8_t stopCode);

    const std::string& PortName() const { return m_portName; }
    serial::Settings CurrentSettings() const;
    bool IsWatcherRunning() const { return m_watcherRunning.load(); }
    // What the watcher has drained from the port (nothing in the system reads
    // it; diagnostics and tests do).
    ReceiveRing& Received() { return m_ring; }

    static constexpr int kInputQueueSize = 4096;
    static constexpr int kOutputQueueSize = 4096;
    static constexpr int kReadChunk = 2048;

private:
    bool Fail(const char* message);
    void ThreadWatchComm();

    std::unique_ptr<serial::Line> m_line;
    std::string m_portName = "COM1";
    std::int16_t m_portId = 0;
    std::uint32_t m_baudRate = 1200;
    std::uint8_t m_dataBits = 8;
    std::uint8_t m_parity = serial::kParityNone;
    std::uint8_t m_stopBits = serial::kOne5StopBits;
    std::atomic<bool> m_watcherRunning{false};
    serial::Timeouts m_timeouts;
    std::atomic<bool> m_open{false};
    std::thread m_watcher;
    ReceiveRing m_ring;
    int m_inputQueueSize = kInputQueueSize;
    int m_outputQueueSize = kOutputQueueSize;

    // Guards m_line against Close while a write or a settings change runs.
    mutable std::mutex m_lineMutex;
};
