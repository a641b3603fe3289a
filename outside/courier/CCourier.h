#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "net/include/NetCommand.h"
#include "platform/Event.h"

class INetworkPlayBackManager;

// What the modem server hands to the recorder's callback: the network
// server's record; the recorder reads only the user id and the password.
using MODEM_COMMAND = NET_COMMAND;

using MODEM_CALLBACK = std::uint32_t (*)(MODEM_COMMAND command);

// The modem server, as a stand-in: no modem is ever found on this system, so
// DmOpen answers negative unless a test declares a modem present. The
// recorder shares its fields with it (connected flag, watched channel, ready
// flag, the picture buffer and its byte count, and the event it sets when a
// picture is there); a test plays a modem viewer through them.
class CCourier {
public:
    CCourier();
    ~CCourier();
    CCourier(const CCourier&) = delete;
    CCourier& operator=(const CCourier&) = delete;

    void SetCallFromModem(MODEM_CALLBACK callback);
    // Nonzero on success (a non-null object).
    int SetModemPlayBackManager(INetworkPlayBackManager* playBack);
    // The recorder's picture buffer and its byte count (kept, not owned).
    void AssignImageBuffer(std::uint8_t* buffer, std::int32_t* byteCount);
    // The ready flag the server sets when it wants the next picture and the
    // event the recorder sets when the picture is in the buffer.
    void AssistTransmission(std::atomic<bool>* ready, platform::Event* pictureEvent);
    // The password texts and the shared viewer fields.
    void SettingPeriValues(const char* password, const char* confirmation, std::atomic<int>* watchedChannel,
                           std::atomic<bool>* connected);
    void SettingPeriValues(const char* password, const char* confirmation);
    // The channels offered and the channels with video (16 each, kept).
    void SetChannelInfo(const std::int32_t* offered, const std::atomic<std::uint8_t>* videoPresent);
    // Negative when there is no modem to open.
    int DmOpen();
    void DmClose();
    bool IsOpen() const { return m_open.load(); }

    // Test hooks. A modem is present (DmOpen then succeeds).
    void SetModemPresentForTesting(bool present) { m_modemPresent = present; }
    // A viewer logs in through the callback; true when it was accepted.
    bool ConnectViewerForTesting(const char* userId, const char* password, int channel);
    void DisconnectViewerForTesting();
    // Asks for the next picture (sets the ready flag) and waits for
    // "ModemEvent"; the picture's bytes, or empty when none came in time.
    std::vector<std::uint8_t> TakePictureForTesting(std::uint32_t timeoutMs);

private:
    std::atomic<MODEM_CALLBACK> m_callback{nullptr};
    std::atomic<INetworkPlayBackManager*> m_playBack{nullptr};
    std::mutex m_lock;
    std::uint8_t* m_buffer = nullptr;
    std::int32_t* m_byteCount = nullptr;
    std::atomic<bool>* m_ready = nullptr;
    platform::Event* m_event = nullptr;
    std::atomic<int>* m_watchedChannel = nullptr;
    std::atomic<bool>* m_connected = nullptr;
    const std::int32_t* m_offered = nullptr;
    const std::atomic<std::uint8_t>* m_videoPresent = nullptr;
    std::atomic<bool> m_open{false};
    std::atomic<bool> m_modemPresent{false};
};
