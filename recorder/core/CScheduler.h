#pragma once
#include <cstdint>
#include <functional>
#include <span>

#include "Channels.h"
#include "TimeRecords.h"
#include "recorder/core/SettingsFile.h"

// The weekly recording schedule. Here it holds its settings and keeps the two
// callbacks the engine starts it with; the schedule thread comes with the
// schedule.
//
// Keys, in save order: [SCHEDULE] Use Schedule int32 0; Schedule Data
// uint8[16][7][24] (channel, weekday from Sunday, hour; bits 1 continuous,
// 2 sensor, 4 motion) 0.
class CScheduler : public SettingsOwner<CScheduler> {
public:
    // Called every 500 ms with the local time; and per channel with the
    // hour's cell and whether the schedule is on.
    using ClockCallback = std::function<int(const SYSTEMTIME&)>;
    using ChannelCallback = std::function<int(int channel, std::uint8_t cell, bool enabled)>;

    CScheduler();
    virtual ~CScheduler();

    static std::span<const SettingKey<CScheduler>> Keys();

    virtual bool Start(ClockCallback clock, ChannelCallback channel);
    virtual void Stop();

    std::int32_t m_nUseSchedule = 0;
    std::uint8_t m_byScheduleData[kChannelCount][7][24] = {};

protected:
    ClockCallback m_clock;
    ChannelCallback m_channel;
};
