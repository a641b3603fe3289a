/*
 * Keeps pointers to fields owned by the caller and plays a modem viewer through them. The setters
 * store the pointers under m_lock without copying or freeing anything, so the targets must outlive
 * their use here. A login needs a successful DmOpen, a callback and the viewer fields; a picture
 * request needs the buffer, byte count, ready flag and event.
 */
#include "outside/courier/CCourier.h"

#include "Channels.h"

CCourier::CCourier() = default;

CCourier::~CCourier()
{
    // Writes through the registered flag pointers, so those flags must still exist when this
    // object is destroyed.
    DmClose();
}

void CCourier::SetCallFromModem(MODEM_CALLBACK callback)
{
    m_callback = callback;
}

int CCourier::SetModemPlayBackManager(INetworkPlayBackManager* playBack)
{
    m_playBack = playBack;
    return playBack ? 1 : 0;
}

void CCourier::AssignImageBuffer(std::uint8_t* buffer, std::int32_t* byteCount)
{
    std::lock_guard hold(m_lock);
    m_buffer = buffer;
    m_byteCount = byteCount;
}

void CCourier::AssistTransmission(std::atomic<bool>* ready, platform::Event* pictureEvent)
{
    std::lock_guard hold(m_lock);
    m_ready = ready;
    m_event = pictureEvent;
}

void CCourier::SettingPeriValues(const char*, const char*, std::atomic<int>* watchedChannel,
                                 std::atomic<bool>* connected)
{
    std::lock_guard hold(m_lock);
    m_watchedChannel = watchedChannel;
    m_connected = connected;
}

// The modem server keeps no copy of the password texts.
void CCourier::SettingPeriValues(const char*, const char*) {}

void CCourier::SetChannelInfo(const std::int32_t* offered, const std::atomic<std::uint8_t>* videoPresent)
{
    std::lock_guard hold(m_lock);
    m_offered = offered;
    m_videoPresent = videoPresent;
}

int CCourier::DmOpen()
{
    if (!m_modemPresent)
        return -1;
    m_open = true;
    return 0;
}

void CCourier::DmClose()
{
    // Only the flags are reset; the registered pointers stay, so a later DmOpen can go on with
    // them.
    m_open = false;
    std::lock_guard hold(m_lock);
    if (m_connected)
        *m_connected = false;
    if (m_ready)
        *m_ready = false;
}

bool CCourier::ConnectViewerForTesting(const char* userId, const char* password, int channel)
{
    // Loaded once, so the pointer tested for null is the one called even if SetCallFromModem runs
    // meanwhile.
    const MODEM_CALLBACK callback = m_callback;
    if (!m_open || !callback || !IsValidChannel(channel))
        return false;
    // Called before m_lock is taken: the mutex is not recursive, so a callback that used a locking
    // method here would otherwise deadlock.
    if (callback(MODEM_COMMAND{0, 0, 0, 0, userId, password}) == 0)
        return false;
    std::lock_guard hold(m_lock);
    if (!m_watchedChannel || !m_connected)
        return false;
    *m_watchedChannel = channel;
    *m_connected = true;
    return true;
}

void CCourier::DisconnectViewerForTesting()
{
    std::lock_guard hold(m_lock);
    if (m_connected)
        *m_connected = false;
    if (m_ready)
        *m_ready = false;
}

std::vector<std::uint8_t> CCourier::TakePictureForTesting(std::uint32_t timeoutMs)
{
    platform::Event* event = nullptr;
    {
        std::lock_guard hold(m_lock);
        if (!m_ready || !m_event || !m_buffer || !m_byteCount)
            return {};
        event = m_event;
        // Reset comes before the flag is raised: a signal left from an earlier picture would end
        // the wait at once, and a later reset could erase the new one.
        event->Reset();
        *m_ready = true;
    }
    // Waits with the lock released, so setters and DmClose are not held up for the whole timeout.
    if (!event->Wait(timeoutMs))
        return {};
    std::lock_guard hold(m_lock);
    event->Reset();
    const std::int32_t count = *m_byteCount;
    if (count <= 0)
        return {};
    return std::vector<std::uint8_t>(m_buffer, m_buffer + count);
}
