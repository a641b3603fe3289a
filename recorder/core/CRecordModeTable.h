#pragma once
#include <atomic>
#include <cstdint>

#include "Channels.h"

// Recording-request bits of each channel's byte.
inline constexpr std::uint8_t kReqManual = 0x01;
inline constexpr std::uint8_t kReqMotion = 0x02;
inline constexpr std::uint8_t kReqMotionDisplay = 0x04; // detect and alarm, no recording
inline constexpr std::uint8_t kReqSensor = 0x08;
inline constexpr std::uint8_t kReqSchedule = 0x20;
inline constexpr std::uint8_t kReqScheduleMotion = 0x40;
inline constexpr std::uint8_t kReqScheduleSensor = 0x80;
// Every bit a request byte may hold (0x10 is never set).
inline constexpr std::uint8_t kReqAll = 0xEF;

// The sixteen per-channel recording-request bytes and their saved copy, one
// table per process. The window and the schedule thread write bits, the encode
// threads read them for every frame: each byte is atomic, so a reader sees a
// whole byte and two writers of different bits never lose each other's.
class CRecordModeTable {
public:
    // The process's table, made on first use (all bytes 0).
    static CRecordModeTable* Instance();
    // Deletes it; the next Instance() makes a fresh one. Only when no thread
    // uses the table any more (the engine's last teardown step).
    static void Destroy();

    // 0 for a channel outside 0..15.
    std::uint8_t GetMode(int channel) const;
    std::uint8_t GetSavedMode(int channel) const;
    // Copies the request bits to the saved copy.
    void SaveMode(int channel);
    // The saved copy, which is cleared: it is given back once.
    std::uint8_t TakeSavedMode(int channel);

    // Writers: OR in, clear, or replace bits of a channel (ignored outside 0..15).
    void SetBits(int channel, std::uint8_t bits);
    void ClearBits(int channel, std::uint8_t bits);
    void SetMode(int channel, std::uint8_t mode);

private:
    CRecordModeTable() = default;
    std::atomic<std::uint8_t> m_mode[kChannelCount] = {};
    std::atomic<std::uint8_t> m_saved[kChannelCount] = {};
};
