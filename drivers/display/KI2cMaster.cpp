/*
 * Runs register reads and writes on an I2C bus, one transfer at a time, with completion reported
 * from outside through Completed. Write and Read hold m_busLock over all their attempts, so the
 * two halves of a read are not split by another caller. Transfer starts the hardware by writing
 * the register, sleeps in WaitDone, then checks the acknowledge bit in the shared interrupt
 * status.
 */
#include "drivers/display/KI2cMaster.h"

#include <algorithm>

#include "drivers/display/KChipRegisterMap.h"

namespace {
constexpr std::uint32_t MODE = 1u << 7, RATE = 1u << 6, NOSTOP = 1u << 5, NOSTART = 1u << 4, SYNC = 1u << 3,
                        W3B = 1u << 2, SCL = 1u << 1, SDA = 1u << 0;
constexpr std::uint32_t kControl = MODE | RATE | SYNC | SCL | SDA;
std::uint32_t Bytes(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2)
{
    return std::uint32_t(b0) << 24 | std::uint32_t(b1) << 16 | std::uint32_t(b2) << 8;
}
} // namespace

KI2cMaster::KI2cMaster(std::uint8_t* window, const std::atomic<std::uint32_t>& interruptStatus)
    : m_register(window + KChipRegisterMap::I2C, 32), m_interruptStatus(interruptStatus)
{
    // 90,000 / rate ms, at least 1, and at least 20 with SYNC.
    m_timeOutMs = std::max<std::uint32_t>(90'000 / kRate, 1);
    if (kControl & SYNC)
        m_timeOutMs = std::max<std::uint32_t>(m_timeOutMs, 20);
    // Created signalled, this auto-reset event works as a mutex: a wait takes the bus and a set
    // gives it back.
    kmodel::KeInitializeEvent(&m_busLock, kmodel::EventType::Synchronization, true);
    kmodel::KeInitializeEvent(&m_completion, kmodel::EventType::Synchronization, false);
}

void KI2cMaster::Completed()
{
    // The flag is set before the event, so a woken waiter finds it true.
    m_done = true;
    kmodel::KeSetEvent(&m_completion);
}

bool KI2cMaster::WaitDone()
{
    // Milliseconds become 100 ns units: 20 ms is 200,000.
    const std::int64_t timeOut = std::int64_t(m_timeOutMs) * 10'000;
    const std::int64_t start = kmodel::KeQuerySystemTime();
    for (;;) {
        const std::int64_t left = start + timeOut - kmodel::KeQuerySystemTime();
        // A negative timeout is relative to now. The result is ignored because m_done decides, and
        // a wake-up without it just waits for the time left.
        if (left > 0)
            kmodel::KeWaitForSingleObject(&m_completion, -left);
        // The exchange consumes the completion, so it cannot count for the next transfer as well.
        if (m_done.exchange(false))
            return true;
        if (kmodel::KeQuerySystemTime() - start >= timeOut) {
            m_done = false;
            return false;
        }
    }
}

bool KI2cMaster::Transfer(std::uint32_t bytes, std::uint32_t flags)
{
    m_register.Write(bytes | flags | kControl);
    if (!WaitDone()) {
        m_lastError = TimeOut;
        return false;
    }
    if (!(m_interruptStatus.load() & KChipRegisterMap::RACK)) {
        m_lastError = NoAcknowledge;
        return false;
    }
    return true;
}

bool KI2cMaster::Write(std::uint8_t address, std::uint8_t reg, std::uint8_t value)
{
    m_lastError = None;
    kmodel::KeWaitForSingleObject(&m_busLock);
    bool ok = false;
    for (int attempt = 0; attempt < kAttempts && !ok; ++attempt)
        ok = Transfer(Bytes(address, reg, value), W3B);
    kmodel::KeSetEvent(&m_busLock);
    return ok;
}

bool KI2cMaster::Read(std::uint8_t address, std::uint8_t reg, std::uint8_t& value)
{
    m_lastError = None;
    value = 0;
    kmodel::KeWaitForSingleObject(&m_busLock);
    bool ok = false;
    for (int attempt = 0; attempt < kAttempts && !ok; ++attempt) {
        // The first transfer sends the register number and holds back the stop, so the second can
        // continue with the read address; a failure in either half repeats both.
        if (!Transfer(Bytes(address, reg, 0), NOSTOP))
            continue;
        if (!Transfer(Bytes(std::uint8_t(address | 1u), 0, 0), 0))
            continue;
        // The received byte sits in bits 8 to 15, the place Bytes gives its third byte.
        value = std::uint8_t(m_register.Read() >> 8);
        ok = true;
    }
    kmodel::KeSetEvent(&m_busLock);
    return ok;
}
