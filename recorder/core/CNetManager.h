#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "Channels.h"
#include "net/address/_AI.h"
#include "net/include/NetCommand.h"
#include "net/include/SIMAGE.h"
#include "outside/courier/CCourier.h"
#include "platform/Event.h"
#include "recorder/core/SettingsFile.h"

class CControlPTZ;
class CHarbor;
class CMasterORBManager;
class CNetworkPlayBackManager;
class CUserManager;
class IAdapterSource;
struct IPLIST;

// The network and modem manager: creates and configures the network server
// and the modem server, owns the live-picture table, the modem's picture
// buffer and the network playback object, answers the servers' callbacks
// (log-ins, live and playback starts and ends, quality, frame rate, camera
// commands, the address filter) and keeps the recorder's address registered
// in the directory database.
//
// The callbacks are static and work on the process's network manager (the
// last one constructed). Camera commands from viewers run on a camera worker
// of their own, one command at a time in arrival order, so that a callback
// returns at once.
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
    // Stores the offered channels and the resolution codes (a channel not
    // offered has no video) and gives them to a running network server.
    void ApplyChannelSettings(const std::uint32_t (&channel)[kChannelCount],
                              const std::uint8_t (&resolution)[kChannelCount]);
    void SetPassword(const std::string& password);
    // The settings file the registration writes [DynamicIP] into.
    void SetSettingsPath(const std::string& path) { m_strSettingsPath = path; }
    // Create (TRUE): false, with the last-error text, when a server cannot
    // start. End is Create (FALSE).
    virtual bool Create(CMasterORBManager* store, CControlPTZ* ptz, CUserManager* users);
    const std::string& GetLastErrorText() const { return m_lastError; }
    // The 16 camera captions, for the network server.
    void SetCameraPlaces(const char (*places)[32]);

    // After the Network page changed Enable (bit 0 network, bit 1 modem):
    // runs and keeps the servers of the bits; a modem that fails to start
    // loses its bit (false).
    bool Restart(std::uint8_t enableBits);
    bool SetPort(std::int32_t port);
    std::int32_t GetPort() const { return m_nNetworkPort; }
    // The port the network server listens on while it runs (0 otherwise).
    std::uint16_t GetListeningPort() const;
    bool SetAllowUserCount(int count);
    int GetAllowUserCount() const;
    std::uint8_t GetEnable() const { return m_byEnable; }
    bool IsModemConnected() const { return m_bModemConnected.load(); }
    bool SetIpManagerType(int type);
    int GetIpManagerType();
    bool SetWhiteList(const char (*list)[16], int count);
    bool SetBlackList(const char (*list)[16], int count);
    const char (*GetWhiteList() const)[16] { return m_szIPManagerWhiteList; }
    const char (*GetBlackList() const)[16] { return m_szIPManagerBlackList; }
    int GetWhiteCount() const { return m_nIPManagerWhiteCount; }
    int GetBlackCount() const { return m_nIPManagerBlackCount; }
    const IPLIST* GetIpList();
    void BanishUser(int socket);
    void GetCurrentNic(int& index, std::string& address) const;
    void GetNicInfo(_AI* table) const;
    void SetCurrentNic(int index, const std::string& address);
    bool GetIpShare() const { return m_nIPShare != 0; }
    void SetIpShare(bool share) { m_nIPShare = share ? 1 : 0; }
    bool GetForceRegId() const { return m_nForceRegID != 0; }
    void SetForceRegId(bool force) { m_nForceRegID = force ? 1 : 0; }
    bool GetDynamicIpRegist() const { return m_nRegist != 0; }
    std::string GetDynamicIpUserId() const { return m_szRegistUserID; }
    // Registers the current address under the user id; the text tells the result.
    bool RegisterDynamicIp(bool share, const std::string& userId);
    // The network timer's work: a changed adapter address restarts the
    // server and registers the address again.
    void CheckNicAddress();
    // Where the adapter table is read from (the system's when null; kept,
    // not owned).
    void SetAdapterSource(IAdapterSource* adapters) { m_pAdapters = adapters; }

    bool IsWatched(int channel) const { return GetViewerCount(channel) > 0; }
    bool IsModemWaiting(int channel) const;
    bool IsModemWatching(int channel) const;
    CCourier* GetCourier() { return m_pCourier.get(); }

    // The servers' callbacks, on the process's network manager.
    static std::uint32_t OnNetCommand(NET_COMMAND command);
    static std::uint32_t OnModemCommand(MODEM_COMMAND command);

    // Bounded queue of the camera worker; commands beyond it are ignored.
    static constexpr std::size_t kCameraQueueRoom = 8;
    // Camera commands handed to the receiver so far (for tests).
    int GetCameraCommandsDone() const { return m_nCameraCommandsDone.load(); }
    // The housekeeping timer's period follows this (600,000 or 60,000 ms).
    virtual bool IsLongHousekeeping() const { return false; }
    virtual void StopServers();
    virtual void End();
    int GetUserCount() const { return m_nUserCount.load(); }
    bool IsModemUserConnected() const { return m_bModemConnected.load(); }

    // Live viewers: the number watching each channel, and the number of
    // channels with at least one viewer.
    void SetViewerCount(int channel, int viewers);
    int GetViewerCount(int channel) const { return IsValidChannel(channel) ? m_nViewers[channel].load() : 0; }
    int GetWatchedChannelCount() const { return m_nWatchedChannels.load(); }
    // A channel's network quality (5..14) and frame rate (5 or 10).
    int GetNetworkQuality(int channel) const;
    int GetNetworkFrameRate(int channel) const;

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
    static constexpr std::uint32_t kModemBufferBytes = 614'400;
    virtual std::uint8_t* GetModemBuffer() { return m_modemBuffer.empty() ? nullptr : m_modemBuffer.data(); }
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
    // The address registration's operations (tests replace them).
    virtual long PutLocalIp(const std::string& userId, const std::string& address);
    virtual bool ReadAdapters(_AI& table);
    virtual long ReadShareIp(std::string& address);

    std::uint32_t HandleNetCommand(const NET_COMMAND& command);
    std::uint32_t LiveStart(const NET_COMMAND& command);
    void LiveEnd(std::uint32_t wanted);
    void Control(const NET_COMMAND& command);
    bool AddressAllowed(const char* address) const;
    void RecountWatched();
    // The caller holds m_qualityLock.
    void UpdateQualityWords();
    std::uint32_t OfferedMask() const;
    bool LaunchServer();
    void RestartServer();
    bool StartModem();
    void StopModem();
    // The current address: the router's public one with IPShare, else the adapter's.
    bool CurrentAddress(const _AI& table, int index, std::string& address);
    void StartCameraWorker();
    void StopCameraWorker();
    void CameraWorker();

    std::string m_lastError = "No Error";
    std::string m_strSettingsPath;
    IAdapterSource* m_pAdapters = nullptr;
    // The adapter's address when the server started, or when the minute check
    // last saw it change: what the check compares with. The settings' saved
    // address (what the pages show and register) may be another machine's, or
    // the default of a first start; it stays as it was until the address
    // really changes.
    std::string m_startNicAddress;
    std::mutex m_nicLock; // the start address: the minute check against the page's adapter change
    CHarbor* m_pHarbor = nullptr;
    std::unique_ptr<CCourier> m_pCourier;
    std::unique_ptr<CNetworkPlayBackManager> m_pPlayBack;
    CControlPTZ* m_pPtz = nullptr;
    std::atomic<CUserManager*> m_pUsers{nullptr};
    bool m_bNetworkOn = false;
    bool m_bModemOn = false;
    std::uint32_t m_dwQualityWord[kChannelCount];
    // Guards the quality and frame rate values and words (viewers change
    // them, the encode threads read them) ...
    mutable std::mutex m_qualityLock;
    // ... and the address filter and the user limit (the window changes
    // them, log-ins read them).
    mutable std::mutex m_filterLock;
    std::int32_t m_nOffered[kChannelCount] = {};
    // The modem state shared with the modem server.
    std::vector<std::uint8_t> m_modemBuffer;
    std::int32_t m_nModemBytes = 0;
    std::atomic<bool> m_bModemConnected{false};
    std::atomic<bool> m_bModemReady{false};
    std::atomic<int> m_nModemChannel{-1};
    platform::Event m_modemEvent{platform::ResetMode::Manual};
    // The camera worker.
    struct CameraCommand {
        int channel;
        int command;
        int value;
    };
    std::mutex m_cameraLock;
    std::condition_variable m_cameraWake;
    std::deque<CameraCommand> m_cameraQueue;
    bool m_bCameraStop = false;
    platform::Event m_cameraAbort{platform::ResetMode::Manual};
    std::thread m_cameraThread;
    std::atomic<int> m_nCameraCommandsDone{0};
    std::atomic<int> m_nUserCount{0};
    std::atomic<bool> m_bServersRunning{false};
    std::unique_ptr<LiveTable> m_pLiveTable;
    std::atomic<int> m_nViewers[kChannelCount] = {};
    std::atomic<int> m_nWatchedChannels{0};
};
