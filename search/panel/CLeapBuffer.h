#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "TimeRecords.h"

// The back-step ring of one shown channel: 31 frames of the run from an
// intra picture up to the wanted picture, written by decoding forward and
// read backward in time. A fill of n <= 30 pictures writes the intra picture
// at slot n - 1 and each following picture one slot lower, the wanted picture
// at slot 0; Pop reads from slot 0 upward.
//
// A slot holds 115,200 bytes: a decoded 320 x 240 frame (kind 2) or a coded
// picture that fits (kind 4 and the other picture sizes); a frame longer
// than a slot is refused. Window thread only.
class CLeapBuffer {
public:
    static constexpr int kSlots = 31;
    static constexpr std::uint32_t kSlotBytes = 320 * 240 * 3 / 2; // 115,200

    // The frame block, one allocation, in this order.
    static constexpr std::size_t kTimesOffset = 0;
    static constexpr std::size_t kKindsOffset = kTimesOffset + kSlots * sizeof(SYSTEMTIME);
    static constexpr std::size_t kSlotsOffset = kKindsOffset + kSlots;
    static constexpr std::size_t kValidOffset = kSlotsOffset + std::size_t{kSlots} * kSlotBytes;
    static constexpr std::size_t kSpareOffset = kValidOffset + kSlots;
    static constexpr std::size_t kLengthsOffset = kSpareOffset + 2;
    static constexpr std::size_t kIndexesOffset = kLengthsOffset + kSlots * sizeof(std::uint32_t);
    static constexpr std::size_t kBlockBytes = kIndexesOffset + kSlots * sizeof(std::int32_t);

    // Kind bytes: the picture's resolution code; 0 an empty slot.
    static constexpr std::uint8_t kKindDecoded = 2; // 320 x 240, the decoded frame
    static constexpr std::uint8_t kKindCoded = 4;   // 640 x 480, the coded picture

    CLeapBuffer();
    virtual ~CLeapBuffer();
    CLeapBuffer(const CLeapBuffer&) = delete;
    CLeapBuffer& operator=(const CLeapBuffer&) = delete;

    // Allocates the frame block unless present: 1 on success, 0 with the
    // last-error text set.
    int Allocate();
    void Release();
    // Zeroes the block and the counters; the ring is empty.
    void Reset();
    // The run's first picture (its intra picture) of a run of `count` (below
    // 32); `length` bytes of `frame` (at most a slot) go into the slot.
    void PushFirst(int count, std::uint32_t length, const std::uint8_t* frame, std::uint8_t kind,
                   const SYSTEMTIME& time);
    // The run's next picture, one slot lower.
    void PushNext(std::uint32_t length, const std::uint8_t* frame, std::uint8_t kind, const SYSTEMTIME& time);
    // The store's index of the picture just written.
    void SetFrameIndex(int index);
    // The slot at the read index (then the next one up, wrapping after 30);
    // its length and kind are handed out and cleared. Null without a block.
    const std::uint8_t* Pop(std::uint32_t* length, std::uint8_t* kind, SYSTEMTIME* time);
    // Frame index and valid byte of the slot popped last.
    int GetFrameIndex() const;
    int IsValid() const;
    int IsEmpty() const { return m_byEmpty; }
    bool IsAllocated() const { return m_pBlock != nullptr; }
    const std::string& GetLastErrorText() const { return m_strError; }

    // The channel the ring serves.
    int m_nChannel = 0;

    // Test hook: while set, Allocate fails as when memory is exhausted.
    static void FailAllocationsForTest(bool fail);

    // The block itself (tests check its layout).
    const std::uint8_t* Block() const { return m_pBlock; }

private:
    SYSTEMTIME* TimeAt(int slot) const;
    std::uint8_t* SlotAt(int slot) const { return m_pBlock + kSlotsOffset + std::size_t(slot) * kSlotBytes; }
    void Write(int slot, std::uint32_t length, const std::uint8_t* frame, std::uint8_t kind, const SYSTEMTIME& time);

    std::string m_strError;
    std::uint8_t* m_pBlock = nullptr;
    int m_nPending = 0;
    int m_nRunLength = 0;
    int m_nWriteStep = 0;
    int m_nReadIndex = 0;
    int m_nWriteIndex = 0;
    int m_nLastRead = 0;
    std::uint8_t m_byWrapped = 0;
    std::uint8_t m_byEmpty = 1;
};
