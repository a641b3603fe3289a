#include "recorder/core/CScheduler.h"

#include <array>

std::span<const SettingKey<CScheduler>> CScheduler::Keys()
{
    static const SettingKey<CScheduler> keys[] = {
        {"SCHEDULE", "Use Schedule", FieldBytes<&CScheduler::m_nUseSchedule>,
         [](CScheduler& s) { s.m_nUseSchedule = 0; }},
        ZeroKey<&CScheduler::m_byScheduleData>("SCHEDULE", "Schedule Data"),
    };
    return keys;
}

CScheduler::CScheduler() = default;

CScheduler::~CScheduler()
{
    Stop();
}

bool CScheduler::Start(ClockCallback clock, ChannelCallback channel)
{
    m_clock = std::move(clock);
    m_channel = std::move(channel);
    return true;
}

void CScheduler::Stop()
{
    m_clock = nullptr;
    m_channel = nullptr;
}
