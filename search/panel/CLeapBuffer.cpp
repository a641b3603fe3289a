/*
 * Keeps a run of pictures in one heap block and hands them back last picture first. PushFirst
 * takes the run's length and fills the highest slot needed, PushNext works down towards slot 0,
 * and Pop reads upward from slot 0. SetFrameIndex acts on the slot last written, GetFrameIndex and
 * IsValid on the slot last popped, so each belongs directly after its push or pop. Reset comes
 * before a new run.
 */
#include "search/panel/CLeapBuffer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

// The figures fit 31 slots: 31 times of 16 bytes make 496, 31 kind bytes end at 527, and (3571727
// - 527) / 31 gives 115200 bytes per slot.
static_assert(CLeapBuffer::kKindsOffset == 496);
static_assert(CLeapBuffer::kSlotsOffset == 527);
static_assert(CLeapBuffer::kValidOffset == 3'571'727);
static_assert(CLeapBuffer::kLengthsOffset == 3'571'760);
static_assert(CLeapBuffer::kIndexesOffset == 3'571'884);
static_assert(CLeapBuffer::kBlockBytes == 3'572'008);

namespace {
std::atomic<bool> g_failAllocations{false};
}

void CLeapBuffer::FailAllocationsForTest(bool fail) { g_failAllocations.store(fail); }

CLeapBuffer::CLeapBuffer() = default;

CLeapBuffer::~CLeapBuffer() { Release(); }

// A repeated call keeps the block and its contents. Failure comes back as 0 with m_strError set,
// not as an exception.
int CLeapBuffer::Allocate()
{
    if (m_pBlock != nullptr)
        return 1;
    if (!g_failAllocations.load())
        m_pBlock = new (std::nothrow) std::uint8_t[kBlockBytes]();
    if (m_pBlock == nullptr) {
        m_strError = "Not Enough Virtual Memory";
        return 0;
    }
    return 1;
}

void CLeapBuffer::Release()
{
    delete[] m_pBlock;
    m_pBlock = nullptr;
}

void CLeapBuffer::Reset()
{
    if (m_pBlock != nullptr)
        std::memset(m_pBlock, 0, kBlockBytes);
    m_nPending = 0;
    m_nRunLength = 0;
    m_nWriteStep = 0;
    m_nReadIndex = 0;
    m_nWriteIndex = 0;
    m_nLastRead = 0;
    m_byWrapped = 0;
    m_byEmpty = 1;
}

SYSTEMTIME* CLeapBuffer::TimeAt(int slot) const
{
    return reinterpret_cast<SYSTEMTIME*>(m_pBlock + kTimesOffset) + slot;
}

void CLeapBuffer::Write(int slot, std::uint32_t length, const std::uint8_t* frame, std::uint8_t kind,
                        const SYSTEMTIME& time)
{
    std::memcpy(SlotAt(slot), frame, length);
    std::memcpy(m_pBlock + kLengthsOffset + slot * sizeof(std::uint32_t), &length, sizeof(length));
    m_pBlock[kKindsOffset + slot] = kind;
    std::memcpy(TimeAt(slot), &time, sizeof(time));
}

void CLeapBuffer::PushFirst(int count, std::uint32_t length, const std::uint8_t* frame, std::uint8_t kind,
                            const SYSTEMTIME& time)
{
    if (count < 0 || count >= 32 || frame == nullptr || m_pBlock == nullptr || length > kSlotBytes)
        return;
    m_nPending += count;
    m_byEmpty = 0;
    if (m_nPending < 32) {
        // A run of 5 is written to slots 4, 3, 2, 1 and 0.
        m_nWriteIndex = std::max(m_nPending - 1, 0);
        m_nWriteStep = 1;
    } else {
        // Only a second run pushed without a reset gets here.
        m_byWrapped = 1;
        // With 20 pictures pending and 20 more announced, 40 gives a run length of 9 and a start
        // at slot 8.
        m_nRunLength = m_nPending - 31;
        m_nWriteIndex = m_nPending - 32;
        m_nWriteStep = 1;
    }
    Write(m_nWriteIndex, length, frame, kind, time);
    // Only the first picture of a run gets this mark, which IsValid reports after a pop.
    m_pBlock[kValidOffset + m_nWriteIndex] = 1;
}

void CLeapBuffer::PushNext(std::uint32_t length, const std::uint8_t* frame, std::uint8_t kind, const SYSTEMTIME& time)
{
    if (frame == nullptr || m_pBlock == nullptr || length > kSlotBytes)
        return;
    if (m_byWrapped != 0) {
        // The wrapped ring goes on from slot 30 downward.
        if (m_nWriteIndex > 0) {
            m_nWriteIndex -= 1;
        } else {
            // The first time slot 0 is reached, writing continues at slot 30; the second time,
            // further pictures are dropped.
            if (m_nWriteStep > m_nRunLength)
                return;
            m_nWriteIndex = kSlots - 1;
        }
    } else {
        m_nWriteIndex = std::max(m_nPending - (m_nWriteStep + 1), 0);
    }
    ++m_nWriteStep;
    Write(m_nWriteIndex, length, frame, kind, time);
}

void CLeapBuffer::SetFrameIndex(int index)
{
    if (m_pBlock != nullptr)
        std::memcpy(m_pBlock + kIndexesOffset + m_nWriteIndex * sizeof(std::int32_t), &index, sizeof(index));
}

const std::uint8_t* CLeapBuffer::Pop(std::uint32_t* length, std::uint8_t* kind, SYSTEMTIME* time)
{
    if (m_pBlock == nullptr)
        return nullptr;
    if (m_nReadIndex > kSlots - 1)
        m_nReadIndex = 0;
    const int slot = m_nReadIndex;
    m_nLastRead = slot;
    ++m_nReadIndex;
    std::uint8_t* lengthField = m_pBlock + kLengthsOffset + slot * sizeof(std::uint32_t);
    if (length != nullptr)
        std::memcpy(length, lengthField, sizeof(*length));
    if (kind != nullptr)
        *kind = m_pBlock[kKindsOffset + slot];
    if (time != nullptr)
        std::memcpy(time, TimeAt(slot), sizeof(*time));
    // Length and kind are cleared so that a slot met again reads as kind 0. The returned picture,
    // its index and its mark stay readable until the slot is rewritten or reset.
    std::memset(lengthField, 0, sizeof(std::uint32_t));
    m_pBlock[kKindsOffset + slot] = 0;
    return SlotAt(slot);
}

int CLeapBuffer::GetFrameIndex() const
{
    if (m_pBlock == nullptr)
        return 0;
    std::int32_t index = 0;
    std::memcpy(&index, m_pBlock + kIndexesOffset + m_nLastRead * sizeof(std::int32_t), sizeof(index));
    return index;
}

int CLeapBuffer::IsValid() const { return m_pBlock != nullptr ? m_pBlock[kValidOffset + m_nLastRead] : 0; }
