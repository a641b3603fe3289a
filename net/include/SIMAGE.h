#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "Channels.h"
#include "net/include/NetMonitor.h"
#include "platform/Event.h"

// The recorder's live-picture table: one SIMAGE per channel, an array of 16.
// The recorder's encode thread of a channel is its only writer; every live
// connection of the network server reads it. Each channel has two banks of 30
// slots: the writer fills one bank with the current group of pictures (an
// intra picture in slot 0, the inter pictures after it in slots 1, 2, ...)
// while the readers take the previous, complete group from the other bank.
// One copy of each picture serves every viewer of the channel.
//
// The table is in-process only. Beyond the fields every reader knows (buffers,
// sizes, the bank being written, the event), each bank carries the number of
// the group it holds and a short lock. Readers use the numbers to tell the
// complete group (the older of the two) from the one being written and to
// keep their place per channel; the lock keeps the writer from taking a bank
// over while a reader still copies a picture out of it.

inline constexpr int kLiveSlotCount = 30;
inline constexpr int kLiveBankCount = 2;

struct SIMAGE {
    // buffer[slot][bank]: slot 0 holds up to 204,800 bytes, the others 153,600.
    std::uint8_t* buffer[kLiveSlotCount][kLiveBankCount] = {};
    // Bytes of the picture in each buffer; 0 = the slot holds nothing of this group.
    std::atomic<std::uint32_t> size[kLiveSlotCount][kLiveBankCount] = {};
    // The bank being written (0 or 1).
    std::atomic<std::int32_t> bank{0};
    // "SendWaitEvent[n]", manual reset, set after every picture stored.
    std::shared_ptr<platform::Event> event;
    // The number of the group each bank holds, counting from 1; 0 = none yet.
    std::atomic<std::uint32_t> group[kLiveBankCount] = {};
    // Held shared by a reader while it copies from the bank, and by the
    // writer alone while it gives the bank to a new group.
    mutable std::shared_mutex bankLock[kLiveBankCount];

    // Writer's own state.
    std::uint32_t writerGroup = 0;
    int writerSlot = 0;
};

inline std::uint32_t LiveSlotRoom(int slot) { return slot == 0 ? kMaxLiveIntraSize : kMaxLiveInterSize; }

// The writer's step for one network picture of the channel (type 0 intra,
// 1 inter). An intra picture starts a new group in the other bank; an inter
// picture goes to the next slot of the current group. Returns false when the
// picture is dropped: too large for its slot, an inter picture before any
// intra picture, or a group longer than 30 pictures.
inline bool StoreLivePicture(SIMAGE& table, const void* picture, std::uint32_t size, int type)
{
    if (type == 0) {
        if (size > kMaxLiveIntraSize)
            return false;
        const int bank = table.bank.load(std::memory_order_relaxed) ^ 1;
        {
            // Waits for readers still copying the group this bank held. A
            // slot the new group does not reach must not offer a picture of
            // an older group, so every size of the bank is cleared.
            std::unique_lock lock(table.bankLock[bank]);
            for (int slot = 0; slot < kLiveSlotCount; ++slot)
                table.size[slot][bank].store(0, std::memory_order_relaxed);
            table.group[bank].store(++table.writerGroup, std::memory_order_release);
        }
        std::memcpy(table.buffer[0][bank], picture, size);
        table.size[0][bank].store(size, std::memory_order_release);
        table.bank.store(bank, std::memory_order_release);
        table.writerSlot = 0;
    } else {
        if (size > kMaxLiveInterSize || table.writerGroup == 0 || table.writerSlot + 1 >= kLiveSlotCount)
            return false;
        const int bank = table.bank.load(std::memory_order_relaxed);
        const int slot = table.writerSlot + 1;
        std::memcpy(table.buffer[slot][bank], picture, size);
        table.size[slot][bank].store(size, std::memory_order_release);
        table.writerSlot = slot;
    }
    if (table.event)
        table.event->Set();
    return true;
}

// A reader's place in one channel: the group it reads and the next slot.
struct LiveCursor {
    std::uint32_t group = 0;
    int nextSlot = 0;
};

// Copies the next picture of the channel's complete group into `out` (room
// for kMaxLiveIntraSize bytes) without moving the cursor; the caller calls
// AdvanceLiveCursor once the picture is used. When a newer group has become
// complete the cursor moves to its slot 0 (an intra picture), so a reader
// always starts a group from its intra picture and goes through it in coding
// order. Returns the size, or 0 when there is nothing new.
inline std::uint32_t ReadLivePicture(const SIMAGE& table, LiveCursor& cursor, std::uint8_t* out)
{
    const std::uint32_t group0 = table.group[0].load(std::memory_order_acquire);
    const std::uint32_t group1 = table.group[1].load(std::memory_order_acquire);
    if (group0 == 0 || group1 == 0)
        return 0; // no group is complete yet
    // The older group is complete; the newer one is being written.
    const int bank = static_cast<std::int32_t>(group1 - group0) > 0 ? 0 : 1;
    const std::uint32_t group = bank == 0 ? group0 : group1;
    if (group != cursor.group) {
        if (cursor.group != 0 && static_cast<std::int32_t>(group - cursor.group) < 0)
            return 0;
        cursor.group = group;
        cursor.nextSlot = 0;
    }
    if (cursor.nextSlot >= kLiveSlotCount)
        return 0;
    const int slot = cursor.nextSlot;
    std::shared_lock lock(table.bankLock[bank]);
    if (table.group[bank].load(std::memory_order_acquire) != group)
        return 0; // the writer has taken the bank over meanwhile
    const std::uint32_t size = table.size[slot][bank].load(std::memory_order_acquire);
    if (size == 0 || size > LiveSlotRoom(slot) || !table.buffer[slot][bank])
        return 0;
    std::memcpy(out, table.buffer[slot][bank], size);
    return size;
}

inline void AdvanceLiveCursor(LiveCursor& cursor) { ++cursor.nextSlot; }

// Owns a table of 16 channels with every buffer allocated (9,318,400 bytes a
// channel) and each channel's named event, as the recorder's network manager
// builds it.
class LiveTable {
public:
    LiveTable()
    {
        for (int channel = 0; channel < kChannelCount; ++channel) {
            SIMAGE& table = m_table[channel];
            for (int slot = 0; slot < kLiveSlotCount; ++slot)
                for (int bank = 0; bank < kLiveBankCount; ++bank) {
                    m_buffers[channel][slot][bank] = std::make_unique_for_overwrite<std::uint8_t[]>(LiveSlotRoom(slot));
                    table.buffer[slot][bank] = m_buffers[channel][slot][bank].get();
                }
            char name[32];
            std::snprintf(name, sizeof name, "SendWaitEvent[%d]", channel);
            table.event = platform::OpenNamedEvent(name, platform::ResetMode::Manual, false);
            table.event->Reset();
        }
    }
    LiveTable(const LiveTable&) = delete;
    LiveTable& operator=(const LiveTable&) = delete;

    SIMAGE* Get() { return m_table; }
    SIMAGE& operator[](int channel) { return m_table[channel]; }

private:
    SIMAGE m_table[kChannelCount];
    std::unique_ptr<std::uint8_t[]> m_buffers[kChannelCount][kLiveSlotCount][kLiveBankCount];
};
