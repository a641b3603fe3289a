// The back-step ring: its block's layout, the order runs are written and
// read, and what it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "search/panel/CLeapBuffer.h"

namespace {

SYSTEMTIME TimeOf(int second)
{
    SYSTEMTIME t{};
    t.wYear = 2024;
    t.wMonth = 1;
    t.wDay = 15;
    t.wHour = 7;
    t.wMinute = 5;
    t.wSecond = static_cast<std::uint16_t>(second);
    return t;
}

std::vector<std::uint8_t> Frame(std::uint32_t length, std::uint8_t value) { return std::vector<std::uint8_t>(length, value); }

// Writes a run of `count` frames as a fill does: frame k filled with k + 1,
// of index 100 + k, at second k.
void WriteRun(CLeapBuffer& ring, int count, std::uint8_t kind, std::uint32_t length)
{
    for (int k = 0; k < count; ++k) {
        const auto frame = Frame(length, static_cast<std::uint8_t>(k + 1));
        if (k == 0)
            ring.PushFirst(count, length, frame.data(), kind, TimeOf(k));
        else
            ring.PushNext(length, frame.data(), kind, TimeOf(k));
        ring.SetFrameIndex(100 + k);
    }
}

TEST(LeapBuffer, TheBlockHoldsTimesKindsSlotsValidsLengthsAndIndexesInThatOrder)
{
    // 31 x 16 time bytes, 31 kinds, 31 slots of 115,200, 31 valid bytes,
    // 2 spare, 31 lengths and 31 indexes of 4 bytes.
    EXPECT_EQ(CLeapBuffer::kBlockBytes, 3'572'008u);
    CLeapBuffer ring;
    ASSERT_EQ(ring.Allocate(), 1);
    ring.Reset();
    WriteRun(ring, 3, CLeapBuffer::kKindCoded, 7);
    const std::uint8_t* block = ring.Block();
    // The intra picture (frame 1) at slot 2, the wanted one (frame 3) at slot 0.
    const std::size_t slot0 = 527;
    const std::size_t slot2 = 527 + 2 * 115'200;
    EXPECT_EQ(block[slot0], 3);
    EXPECT_EQ(block[slot2], 1);
    EXPECT_EQ(block[slot2 + 6], 1);
    EXPECT_EQ(block[slot2 + 7], 0) << "only the length given is copied";
    EXPECT_EQ(block[496 + 0], 4);
    EXPECT_EQ(block[496 + 2], 4);
    EXPECT_EQ(block[496 + 3], 0);
    // Times: slot 2 holds second 0, slot 0 second 2 (wSecond is the 7th word).
    EXPECT_EQ(block[0 * 16 + 12], 2);
    EXPECT_EQ(block[2 * 16 + 12], 0);
    EXPECT_EQ(block[2 * 16 + 0], 0xE8) << "wYear 2024, little-endian";
    // Valid only for the run's first picture.
    EXPECT_EQ(block[3'571'727 + 2], 1);
    EXPECT_EQ(block[3'571'727 + 1], 0);
    EXPECT_EQ(block[3'571'727 + 0], 0);
    // Lengths and indexes.
    std::uint32_t length = 0;
    std::int32_t index = 0;
    std::memcpy(&length, block + 3'571'760 + 2 * 4, 4);
    std::memcpy(&index, block + 3'571'884 + 2 * 4, 4);
    EXPECT_EQ(length, 7u);
    EXPECT_EQ(index, 100);
    std::memcpy(&index, block + 3'571'884, 4);
    EXPECT_EQ(index, 102);
}

TEST(LeapBuffer, PopReadsTheRunBackwardInTimeAndClearsLengthAndKind)
{
    CLeapBuffer ring;
    ASSERT_EQ(ring.Allocate(), 1);
    ring.Reset();
    EXPECT_EQ(ring.IsEmpty(), 1);
    WriteRun(ring, 30, CLeapBuffer::kKindDecoded, CLeapBuffer::kSlotBytes);
    EXPECT_EQ(ring.IsEmpty(), 0);
    for (int k = 29; k >= 0; --k) {
        std::uint32_t length = 0;
        std::uint8_t kind = 0;
        SYSTEMTIME time{};
        const std::uint8_t* frame = ring.Pop(&length, &kind, &time);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame[0], k + 1) << k;
        EXPECT_EQ(frame[CLeapBuffer::kSlotBytes - 1], k + 1) << k;
        EXPECT_EQ(length, CLeapBuffer::kSlotBytes);
        EXPECT_EQ(kind, CLeapBuffer::kKindDecoded);
        EXPECT_EQ(time.wSecond, k);
        EXPECT_EQ(ring.GetFrameIndex(), 100 + k);
        EXPECT_EQ(ring.IsValid(), k == 0 ? 1 : 0) << k;
    }
    // Past the run: an empty slot, then slot 0 again with its length and kind cleared.
    std::uint32_t length = 1;
    std::uint8_t kind = 1;
    ring.Pop(&length, &kind, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(kind, 0);
    ring.Pop(&length, &kind, nullptr);
    ring.Pop(&length, &kind, nullptr);
    EXPECT_EQ(ring.GetFrameIndex(), 128) << "the read index wraps to 0 after 30: slot 1 again";
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(kind, 0);
    ring.Reset();
    EXPECT_EQ(ring.IsEmpty(), 1);
    EXPECT_EQ(ring.Block()[527], 0);
}

TEST(LeapBuffer, RefusesRunsOf32AndFramesLongerThanASlot)
{
    CLeapBuffer ring;
    const auto frame = Frame(CLeapBuffer::kSlotBytes + 1, 9);
    ring.PushFirst(1, 4, frame.data(), 4, TimeOf(0)); // no block yet: nothing
    EXPECT_EQ(ring.IsEmpty(), 1);
    ASSERT_EQ(ring.Allocate(), 1);
    ring.Reset();
    ring.PushFirst(32, 4, frame.data(), 4, TimeOf(0));
    ring.PushFirst(1, 4, nullptr, 4, TimeOf(0));
    ring.PushFirst(1, CLeapBuffer::kSlotBytes + 1, frame.data(), 4, TimeOf(0));
    EXPECT_EQ(ring.IsEmpty(), 1);
    ring.PushFirst(2, 4, frame.data(), 4, TimeOf(0));
    ring.PushNext(CLeapBuffer::kSlotBytes + 1, frame.data(), 4, TimeOf(1));
    std::uint32_t length = 0;
    std::uint8_t kind = 0;
    ring.Pop(&length, &kind, nullptr);
    EXPECT_EQ(kind, 0) << "slot 0 stays empty";
    ring.Pop(&length, &kind, nullptr);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(ring.IsValid(), 1);
}

TEST(LeapBuffer, AFailingAllocationLeavesNoBlock)
{
    CLeapBuffer::FailAllocationsForTest(true);
    CLeapBuffer ring;
    EXPECT_EQ(ring.Allocate(), 0);
    EXPECT_FALSE(ring.IsAllocated());
    EXPECT_EQ(ring.Pop(nullptr, nullptr, nullptr), nullptr);
    CLeapBuffer::FailAllocationsForTest(false);
    EXPECT_EQ(ring.Allocate(), 1);
    EXPECT_TRUE(ring.IsAllocated());
}

} // namespace
