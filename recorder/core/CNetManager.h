#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "Channels.h"
#include "net/address/_AI.h"
#include "net/include/SIMAGE.h"
#include "recorder/core/SettingsFile.h"

class CControlPTZ;
class CMasterORBManager;
class CUserManager;

// The network and modem manager. Here it holds its settings and answers the
// engine's lifecycle calls; the servers come with the network side.
//
// Keys, in save order:
//   [Network] Enable uint8 (1 network, 2 modem, 4 HTTP) 0; NetworkPort int32
//   20408; AllowUserCount uint8 100; IPShare int32 0; ForceRegID int32 0;
//   CurrentNICIndex uint8 (0..7) 0; CurrentNICIP char[16] "127.0.0.1";
//   NICInfo _AI 0; Quality int32[16] 14; FPS int32[16] 5; IPManagerType
//   int32 (0..2) 0; IPManagerWhiteCount, IPManagerBlackCount int32 (0..100)
//   0; IPManagerWhiteList, IPManagerBlackList 100 x char[16] 0.
// Not part of the save (written on each registration, WriteDynamicIp):
//   [DynamicIP] Regist int32 0; UserID char[255] empty.
class CNetManager : public SettingsOwner<CNetManager> {
public:
    static constexpr int kMaxAddresses = 100;

    CNetManager();
    virtual ~CNetManager();

    static std::span<const SettingKey<CNetManager>> Keys();
    // Also reads [Driver] Channel and Resolution, and [DynamicIP].
    bool Load(const platform::ProfileFile& file);
    // [DynamicIP] Regist and UserID, one profile edit.
    bool WriteDynamicIp(const std::string& path);

    // The engine's start: the channel table and codes, the servers' password
    // (a placeholder: the servers only show it), the start itself and the
    // camera place texts.
    void SetChannelInfo(const std::uint32_t (&channel)[kChannelCount], const std::uint8_t (&resolution)[kChannelCount]);
    void SetPassword(const std::string& password);
    virtual bool Create(CMasterORBManager* store, CControlPTZ* ptz, CUserManager* users);
    const std::string& GetLastErrorText() const { return m_lastError; }
    void SetCameraPlaces(const char (*places)[32]);
    // The housekeeping timer's period follows this (600,000 or 60,000 ms).
    virtual bool IsLongHousekeeping() const { return false; }
    virtual void StopServers();
    virtual void End();
    int GetUserCount() const { return m_nUserCount.load(); }
    bool IsModemUserConnected() const { return m_bModemUser.load(); }

    // Live viewers: the number watching each channel, and the number of
    // channels with at least one viewer.
    void SetViewerCount(int channel, int viewers);
    int GetViewerCount(int channel) const { return IsValidChannel(channel) ? m_nViewers[channel].load() : 0; }
    int GetWatchedChannelCount() const { return m_nWatchedChannels.load(); }
    // A channel's network quality (5..14) and frame rate (5 or 10).
    int GetNetworkQuality(int channel) const { return IsValidChannel(channel) ? m_nQuality[channel] : 14; }
    int GetNetworkFrameRate(int channel) const { return IsValidChannel(channel) ? m_nFPS[channel] : 5; }

    // The live-picture table, from Create until End (null outside). The
    // network server reads it; SendNetworkFrame is its only writer.
    SIMAGE* GetLiveTable() { return m_pLiveTable ? m_pLiveTable->Get() : nullptr; }
    // One network picture of the channel (type 0 intra, 1 inter) into the
    // live-picture table, from the channel's encode thread. Nothing while the
    // network server is not there; a picture too large for its slot is
    // dropped (with a trace line). False when nothing was stored.
    virtual bool SendNetworkFrame(int channel, const std::uint8_t* data, std::uint32_t size, int type);

    // The modem viewer of a channel: none, waiting for a picture, or busy
    // sending one. The modem server comes with the network side.
    enum class ModemState { None, Ready, Busy };
    virtual ModemState GetModemState(int channel) const;
    // The modem's picture buffer and its room (102,400 bytes).
    static constexpr std::uint32_t kModemRoom = 102'400;
    virtual std::uint8_t* GetModemBuffer() { return nullptr; }
    // Hands a picture to the modem viewer (kind 1, with the picture) or
    // releases the modem after a picture coded into its buffer (kind 0).
    virtual void SendModemFrame(int kind, int channel, const std::uint8_t* data, std::uint32_t size);

    // Per channel: the camera gives a picture (the capture threads').
    std::atomic<std::uint8_t> m_byVideoPresent[kChannelCount] = {};

    std::uint8_t m_byEnable = 0;
    std::int32_t m_nNetworkPort = 20408;
    std::uint8_t m_byAllowUserCount = 100;
    std::int32_t m_nIPShare = 0;
    std::int32_t m_nForceRegID = 0;
    std::uint8_t m_byCurrentNICIndex = 0;
    char m_szCurrentNICIP[16] = "127.0.0.1";
    _AI m_NICInfo = {};
    std::int32_t m_nQuality[kChannelCount];
    std::int32_t m_nFPS[kChannelCount];
    std::int32_t m_nIPManagerType = 0;
    std::int32_t m_nIPManagerWhiteCount = 0;
    std::int32_t m_nIPManagerBlackCount = 0;
    char m_szIPManagerWhiteList[kMaxAddresses][16] = {};
    char m_szIPManagerBlackList[kMaxAddresses][16] = {};
    std::int32_t m_nRegist = 0;
    char m_szRegistUserID[255] = {};

    std::uint32_t m_dwChannel[kChannelCount] = {};
    std::uint8_t m_byResolution[kChannelCount] = {};
    std::string m_strPassword;

protected:
    std::string m_lastError = "No Error";
    std::atomic<int> m_nUserCount{0};
    std::atomic<bool> m_bModemUser{false};
    std::atomic<bool> m_bServersRunning{false};
    std::unique_ptr<LiveTable> m_pLiveTable;
    std::atomic<int> m_nViewers[kChannelCount] = {};
    std::atomic<int> m_nWatchedChannels{0};
};
