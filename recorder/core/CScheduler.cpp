/*
 * Drives recording from a weekly table: a thread looks up the current hour's cell for each
 * channel, reports it through one callback and then reports the time through another. One mutex
 * covers the table and the error text, while the on/off switch is atomic. Starting and stopping
 * both go through SetCallbackFunc, which joins the old thread before anything it uses is replaced.
 */
#include "recorder/core/CScheduler.h"

#include <array>
#include <cstring>

#include "platform/LocalTime.h"
#include "recorder/core/CRecordModeTable.h"

std::span<const SettingKey<CScheduler>> CScheduler::Keys()
{
    // Static because the returned span only points at the array.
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
    // A std::thread destroyed while still joinable would terminate the process.
    Stop();
}

bool CScheduler::Load(const platform::ProfileFile& file)
{
    {
        std::lock_guard lock(m_tableLock);
        SettingsOwner::Load(file);
    }
    m_bUseSchedule = m_nUseSchedule != 0;
    if (!m_bUseSchedule) {
        CRecordModeTable* table = CRecordModeTable::Instance();
        for (int channel = 0; channel < kChannelCount; ++channel)
            table->ClearBits(channel, kReqSchedule | kReqScheduleMotion | kReqScheduleSensor);
    }
    return true;
}

bool CScheduler::Start(ClockCallback clock, ChannelCallback channel)
{
    return SetCallbackFunc(true, std::move(clock), std::move(channel));
}

void CScheduler::Stop()
{
    SetCallbackFunc(false, nullptr, nullptr);
}

bool CScheduler::SetCallbackFunc(bool on, ClockCallback clock, ChannelCallback channel)
{
    // Checked before the stop, so a refused call leaves a running thread and its callbacks
    // untouched.
    if (on && (!clock || !channel)) {
        std::lock_guard lock(m_tableLock);
        m_lastError = "Wrong callback pointer. Maybe SetCallbackFunc was not called.";
        return false;
    }
    m_stop.Set();
    if (m_thread.joinable())
        m_thread.join();
    if (!on)
        return true;
    // No lock is needed here: the old thread has been joined and the new one does not exist yet.
    m_clock = std::move(clock);
    m_channel = std::move(channel);
    m_stop.Reset();
    m_thread = std::thread([this] { Run(); });
    return true;
}

bool CScheduler::GetScheduleData(std::uint8_t* buffer, int size) const
{
    if (!buffer || size < 0 || size > kTableSize)
        return false;
    std::lock_guard lock(m_tableLock);
    std::memcpy(buffer, m_byScheduleData, static_cast<std::size_t>(size));
    return true;
}

bool CScheduler::SetScheduleData(const std::uint8_t* buffer, int size)
{
    if (!buffer || size < 0 || size > kTableSize)
        return false;
    std::lock_guard lock(m_tableLock);
    // Bytes run by channel, weekday, hour: channel 2, Wednesday, 14:00 is byte 2*168 + 3*24 + 14 =
    // 422. A shorter size leaves the rest of the table as it was.
    std::memcpy(m_byScheduleData, buffer, static_cast<std::size_t>(size));
    return true;
}

std::string CScheduler::GetLastErrorText() const
{
    std::lock_guard lock(m_tableLock);
    return m_lastError;
}

void CScheduler::Run()
{
    // The first round runs at once, before any wait.
    do {
        const SYSTEMTIME now = platform::LocalSystemTime();
        const int weekday = now.wDayOfWeek % 7;
        const int hour = now.wHour % 24;
        std::array<std::uint8_t, kChannelCount> cells{};
        {
            // The lock ends with the copy, so a callback may itself call GetScheduleData or
            // SetScheduleData without deadlock.
            std::lock_guard lock(m_tableLock);
            for (int channel = 0; channel < kChannelCount; ++channel)
                cells[static_cast<std::size_t>(channel)] = m_byScheduleData[channel][weekday][hour];
        }
        const bool use = m_bUseSchedule;
        for (int channel = 0; channel < kChannelCount; ++channel) {
            const std::uint8_t cell = cells[static_cast<std::size_t>(channel)];
            // The cell is passed on even when the schedule is off; only the flag tells whether it
            // applies.
            m_channel(channel, cell, use && cell != 0);
        }
        m_clock(now);
    } while (!m_stop.Wait(kTickMs));
}
