#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "Channels.h"
#include "TimeRecords.h"
#include "platform/Event.h"
#include "recorder/core/SettingsFile.h"

// The weekly recording schedule and the recorder's clock thread: every
// 500 ms the thread gives each channel the schedule cell of the local
// weekday and hour, then calls the tick callback. It copies the cells under
// the table's lock, so it never reads a table half replaced.
//
// Keys, in save order: [SCHEDULE] Use Schedule int32 0; Schedule Data
// uint8[16][7][24] (channel, weekday from Sunday, hour; bits 1 continuous,
// 2 sensor, 4 motion) 0.
class CScheduler : public SettingsOwner<CScheduler> {
public:
    // Called every 500 ms with the local time; and per channel with the
    // hour's cell and whether the schedule applies (on and the cell not 0).
    using ClockCallback = std::function<int(const SYSTEMTIME&)>;
    using ChannelCallback = std::function<int(int channel, std::uint8_t cell, bool enabled)>;

    static constexpr std::uint32_t kTickMs = 500;
    static constexpr int kTableSize = kChannelCount * 7 * 24;

    CScheduler();
    virtual ~CScheduler();
    CScheduler(const CScheduler&) = delete;
    CScheduler& operator=(const CScheduler&) = delete;

    static std::span<const SettingKey<CScheduler>> Keys();
    // Also sets the run-time switch from "Use Schedule"; with the schedule
    // off every channel loses its scheduled requests (0x20, 0x40, 0x80).
    bool Load(const platform::ProfileFile& file);

    // The engine's start: SetCallbackFunc (TRUE, ...).
    virtual bool Start(ClockCallback clock, ChannelCallback channel);
    // SetCallbackFunc (FALSE).
    virtual void Stop();
    // On: both callbacks must be given ("Wrong callback pointer. Maybe
    // SetCallbackFunc was not called." and false otherwise); a running thread
    // stops, then the thread starts with them. Off: stops the thread.
    bool SetCallbackFunc(bool on, ClockCallback clock, ChannelCallback channel);
    bool IsRunning() const { return m_thread.joinable(); }

    // Under the table's lock: `size` bytes from or into the start of the
    // table; a size outside 0..2,688 copies nothing (false).
    bool GetScheduleData(std::uint8_t* buffer, int size) const;
    bool SetScheduleData(const std::uint8_t* buffer, int size);
    // The run-time switch (the Schedule page stores "Use Schedule" itself).
    void SetUseSchedule(bool on) { m_bUseSchedule = on; }
    bool IsScheduleUsed() const { return m_bUseSchedule.load(); }
    std::string GetLastErrorText() const;

    std::int32_t m_nUseSchedule = 0;
    std::uint8_t m_byScheduleData[kChannelCount][7][24] = {};

protected:
    ClockCallback m_clock;
    ChannelCallback m_channel;

private:
    void Run();

    std::atomic<bool> m_bUseSchedule{false};
    mutable std::mutex m_tableLock; // the table and the last-error text
    std::string m_lastError = "No Error";
    platform::Event m_stop{platform::ResetMode::Manual};
    std::thread m_thread;
};
