#pragma once
#include <atomic>
#include <cstdint>

#include "drivers/framework/KRegister.h"
#include "outside/kernel/Ke.h"

// The capture chip's hardware I2C master (register 0x110) at 400 kHz. One
// transfer at a time: the bus-lock event serialises callers, the chip's
// I2CDONE interrupt reaches Completed() through the display device's
// deferred call, and RACK comes from the interrupt status that the service
// routine keeps. Callers run at PASSIVE_LEVEL.
class KI2cMaster {
public:
    enum Error { None = 0, NoAcknowledge = 3, TimeOut = 4 };
    static constexpr int kAttempts = 3;
    static constexpr std::uint32_t kRate = 400'000;

    KI2cMaster(std::uint8_t* window, const std::atomic<std::uint32_t>& interruptStatus);
    KI2cMaster(const KI2cMaster&) = delete;
    KI2cMaster& operator=(const KI2cMaster&) = delete;

    // True on success, false after three failed attempts.
    bool Write(std::uint8_t address, std::uint8_t reg, std::uint8_t value);
    bool Read(std::uint8_t address, std::uint8_t reg, std::uint8_t& value);
    // The I2CDONE interrupt's deferred call.
    void Completed();
    int LastError() const { return m_lastError.load(); }
    // Transfer time-out in milliseconds.
    std::uint32_t TimeOutMs() const { return m_timeOutMs; }

private:
    // Starts one transfer and waits for it: true when done with RACK.
    bool Transfer(std::uint32_t bytes, std::uint32_t flags);
    bool WaitDone();

    const KRegister m_register;
    const std::atomic<std::uint32_t>& m_interruptStatus;
    std::uint32_t m_timeOutMs;
    kmodel::KEVENT m_busLock;
    kmodel::KEVENT m_completion;
    std::atomic<bool> m_done{false};
    std::atomic<int> m_lastError{None};
};
