/*
 * Keeps one process-wide table of request bytes, one current and one saved per channel. A lock
 * covers only the making and deleting of the table; the byte accessors take none and rely on
 * atomic operations, so a pointer from Instance is good only until Destroy. A channel that fails
 * the range check reads as 0 and its writes are ignored.
 */
#include "recorder/core/CRecordModeTable.h"

#include <mutex>

namespace {

std::mutex g_instanceLock;
CRecordModeTable* g_instance = nullptr;

} // namespace

CRecordModeTable* CRecordModeTable::Instance()
{
    std::lock_guard lock(g_instanceLock);
    if (!g_instance)
        g_instance = new CRecordModeTable();
    return g_instance;
}

void CRecordModeTable::Destroy()
{
    std::lock_guard lock(g_instanceLock);
    delete g_instance;
    g_instance = nullptr;
}

std::uint8_t CRecordModeTable::GetMode(int channel) const
{
    return IsValidChannel(channel) ? m_mode[channel].load(std::memory_order_relaxed) : 0;
}

std::uint8_t CRecordModeTable::GetSavedMode(int channel) const
{
    return IsValidChannel(channel) ? m_saved[channel].load(std::memory_order_relaxed) : 0;
}

void CRecordModeTable::SaveMode(int channel)
{
    if (IsValidChannel(channel))
        m_saved[channel].store(m_mode[channel].load(std::memory_order_relaxed), std::memory_order_relaxed);
}

std::uint8_t CRecordModeTable::TakeSavedMode(int channel)
{
    // One exchange reads and clears together, so two callers cannot both get the same saved byte.
    return IsValidChannel(channel) ? m_saved[channel].exchange(0, std::memory_order_relaxed) : 0;
}

void CRecordModeTable::SetBits(int channel, std::uint8_t bits)
{
    if (IsValidChannel(channel))
        m_mode[channel].fetch_or(bits, std::memory_order_relaxed);
}

void CRecordModeTable::ClearBits(int channel, std::uint8_t bits)
{
    // The ~ works on an int, so the cast cuts the result back to a byte: bits 0x02 give the mask
    // 0xFD, and a mode of 0x23 becomes 0x21.
    if (IsValidChannel(channel))
        m_mode[channel].fetch_and(static_cast<std::uint8_t>(~bits), std::memory_order_relaxed);
}

void CRecordModeTable::SetMode(int channel, std::uint8_t mode)
{
    if (IsValidChannel(channel))
        m_mode[channel].store(mode, std::memory_order_relaxed);
}
