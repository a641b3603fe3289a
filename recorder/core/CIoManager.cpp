/*
 * Polls the sensors on one thread and plays the alarm on another, with the sound mask as the link
 * between them. SensorLoop opens and ends events and sets the sound bits; SoundLoop plays while
 * the mask is not zero. Both loops leave on m_stop, which Stop sets before it joins them. The
 * threads read the object pointers without a lock, so Start changes these only after Stop has
 * returned.
 */
#include "recorder/core/CIoManager.h"

#include <array>

#include "platform/Clock.h"
#include "recorder/core/AlarmSound.h"
#include "recorder/core/CConfigManager.h"
#include "recorder/core/CDeviceLayer.h"
#include "recorder/core/CDisplayEngine.h"
#include "recorder/core/CRecordModeTable.h"
#include "recorder/core/EngineHost.h"

namespace {

// The idle pace without I/O board or capture, and the sound thread's look.
constexpr std::uint32_t kIdleMs = 500;
constexpr std::uint32_t kSoundLookMs = 100;

// The per-channel settings are written by the window's thread while the
// polling thread reads them.
std::uint32_t Read(const std::uint32_t& field)
{
    // The setting is a plain integer, so the load goes through atomic_ref, which works here on a
    // non-const type; the cast serves the load alone and nothing is written.
    return std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t&>(field)).load();
}

} // namespace

std::span<const SettingKey<CIoManager>> CIoManager::Keys()
{
    static const SettingKey<CIoManager> keys[] = {
        ZeroKey<&CIoManager::m_dwEventRecording>("DigitalIO", "EventRecording"),
        ZeroKey<&CIoManager::m_dwEventSound>("DigitalIO", "EventSound"),
    };
    return keys;
}

CIoManager::CIoManager() = default;

CIoManager::~CIoManager()
{
    Stop();
}

bool CIoManager::Load(const platform::ProfileFile& file)
{
    SettingsOwner::Load(file);
    CRecordModeTable* table = CRecordModeTable::Instance();
    for (int channel = 0; channel < kChannelCount; ++channel) {
        // The request bit is cleared as well as set, so a bit left from an earlier load does not
        // outlive a setting that is now off.
        if (m_dwEventRecording[channel] == 1)
            table->SetBits(channel, kReqSensor);
        else
            table->ClearBits(channel, kReqSensor);
    }
    return true;
}

bool CIoManager::Initialize(CDeviceLayer* device, CDisplayEngine* display, CConfigManager* config)
{
    return Start(true, device, display, config);
}

bool CIoManager::Start(bool on, CDeviceLayer* device, CDisplayEngine* display, CConfigManager* config)
{
    // This check comes before Stop, so a refused call leaves running threads working with their
    // old objects.
    if (on && (!device || !display)) {
        std::lock_guard lock(m_errorLock);
        m_lastError = "Wrong driver or display pointer.";
        return false;
    }
    Stop();
    if (!on) {
        m_pDevice = nullptr;
        m_pDisplay = nullptr;
        m_pConfig = nullptr;
        return true;
    }
    m_pDevice = device;
    m_pDisplay = display;
    m_pConfig = config;
    // The event is manual-reset and still set from Stop; without this reset both new threads would
    // leave at their first look.
    m_stop.Reset();
    m_sensorThread = std::thread([this] { SensorLoop(); });
    m_soundThread = std::thread([this] { SoundLoop(); });
    return true;
}

void CIoManager::Stop()
{
    // Setting the event first ends the waits in both loops, so the joins do not sit through a full
    // idle pace. On an object that was not started, neither thread is joinable and nothing waits.
    m_stop.Set();
    if (m_sensorThread.joinable())
        m_sensorThread.join();
    if (m_soundThread.joinable())
        m_soundThread.join();
}

void CIoManager::SetEventRecording(int channel, std::uint32_t value)
{
    if (IsValidChannel(channel))
        std::atomic_ref<std::uint32_t>(m_dwEventRecording[channel]).store(value);
}

void CIoManager::SetEventSound(int channel, std::uint32_t value)
{
    if (IsValidChannel(channel))
        std::atomic_ref<std::uint32_t>(m_dwEventSound[channel]).store(value);
}

std::uint32_t CIoManager::GetEventRecording(int channel) const
{
    return IsValidChannel(channel) ? Read(m_dwEventRecording[channel]) : 0;
}

bool CIoManager::GetEventSound(int channel) const
{
    return IsValidChannel(channel) && Read(m_dwEventSound[channel]) != 0;
}

void CIoManager::SetMotionAlarm(int channel, bool on)
{
    if (IsValidChannel(channel))
        m_bMotionAlarm[channel] = on;
}

void CIoManager::SetSoundBit(int channel, bool on)
{
    if (!IsValidChannel(channel))
        return;
    // Channel 3 gives 0x0008. The atomic or/and changes this one bit without losing a change that
    // another thread makes to a different bit at the same moment.
    const auto bit = static_cast<std::uint16_t>(1u << channel);
    if (on)
        m_wSoundMask.fetch_or(bit);
    else
        m_wSoundMask.fetch_and(static_cast<std::uint16_t>(~bit));
}

std::string CIoManager::GetLastErrorText() const
{
    std::lock_guard lock(m_errorLock);
    return m_lastError;
}

void CIoManager::EndEvent(int channel)
{
    SetSoundBit(channel, false);
    // These writes have no range check of their own; SensorLoop passes its loop index.
    m_bSensorAlarm[channel] = false;
    m_bSensorRecord[channel] = false;
    m_wRelay[channel] = 0;
}

void CIoManager::SensorLoop()
{
    CRecordModeTable* table = CRecordModeTable::Instance();
    while (!m_stop.IsSet()) {
        // Relay words, sound bits and recording flags are dropped here, but m_bSensorAlarm and the
        // event time are kept. An open event is therefore ended by the hold-time test once polling
        // resumes.
        if (!m_pDevice->IsIoBoardPresent() || !m_pDevice->IsCapturing()) {
            for (int channel = 0; channel < kChannelCount; ++channel) {
                m_wRelay[channel] = 0;
                SetSoundBit(channel, false);
                m_bSensorRecord[channel] = false;
            }
            m_stop.Wait(kIdleMs);
            continue;
        }
        // Returns within the board's tick, with true only for a new word.
        std::uint16_t word = 0;
        const bool changed = m_pDevice->ReadSensors(&word);
        const std::uint64_t now = platform::CurrentClock().MonotonicMs();
        for (int channel = 0; channel < kChannelCount; ++channel) {
            // A channel that is not captured keeps its state.
            if (!m_pDevice->IsChannelEnabled(channel))
                continue;
            const bool scheduled = (table->GetMode(channel) & kReqScheduleSensor) != 0;
            // An input that merely stays active brings no new word and does not renew the hold
            // time. A change on another input does fire this channel again if its bit is still in
            // the word. A schedule with the sensor bit counts even when the input itself is not
            // enabled.
            const bool fired = changed && (m_pDevice->GetStatusDI(channel) & word) != 0 &&
                               (m_pDevice->GetEnableDI(channel) == 1 || scheduled);
            if (fired) {
                m_lastEventMs[channel] = now;
                m_bSensorAlarm[channel] = true;
                if (m_onSensorMail)
                    m_onSensorMail(channel);
                SetSoundBit(channel, GetEventSound(channel));
                m_bSensorRecord[channel] = GetEventRecording(channel) != 0 || scheduled;
                // Outputs are added to the channel's word and stay there until EndEvent clears it.
                m_wRelay[channel] |= m_pDevice->GetStatusDO(channel);
            } else if (m_bSensorAlarm[channel] && now - m_lastEventMs[channel] >= m_pDisplay->m_dwRecTime[channel]) {
                EndEvent(channel);
            }
        }
        // The word is built from zero on each pass, so the outputs of a motion alarm that went off
        // drop at the next write unless a sensor event still holds them.
        std::uint16_t relays = 0;
        for (int channel = 0; channel < kChannelCount; ++channel) {
            relays |= m_wRelay[channel];
            if (m_bMotionAlarm[channel] && m_pDevice->GetEnableDI(channel) == 1)
                relays |= m_pDevice->GetStatusDO(channel);
        }
        m_pDevice->WriteRelays(relays);
    }
}

void CIoManager::SoundLoop()
{
    while (!m_stop.IsSet()) {
        // Without a sound player the mask keeps its bits and the loop just goes on looking.
        if (m_wSoundMask.load() != 0 && m_pSounds) {
            m_bSoundIdle = false;
            m_pDisplay->RedrawSplitScreen();
            PlayAlarm();
            m_pDisplay->RedrawSplitScreen();
            m_bSoundIdle = true;
        }
        // Also after a sound: one that could not start (another was
        // playing) returns at once and must not make this a busy loop.
        m_stop.Wait(kSoundLookMs);
    }
}

void CIoManager::PlayAlarm()
{
    if (m_pConfig && m_pConfig->m_nUseCustomSound == 1)
        m_pSounds->PlayFile(m_pConfig->m_szCustomSoundFile, true);
    else
        m_pSounds->PlayResource(kWaveSensorAlarm, true);
}
