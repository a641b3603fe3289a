/*
 * Connects the recorder to remote viewers through a TCP server and a modem. Create hands both of
 * them static callbacks, which find the object through g_netManager; HandleNetCommand then routes
 * a command to viewer counting, rights checks, the address filter or the camera queue. Pictures
 * travel the other way, through SendNetworkFrame into the live table and SendModemFrame into the
 * modem buffer. Separate locks guard quality, filter, adapter address and camera queue. End
 * detaches the callbacks and shared tables from the server before it frees them.
 */
#include "recorder/core/CNetManager.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "ControlPTZ.h"
#include "net/address/CDynamicIp.h"
#include "net/server/CHarbor.h"
#include "outside/logger/Logger.h"
#include "platform/Sinks.h"
#include "recorder/core/CConfigManager.h"
#include "recorder/core/CUserManager.h"
#include "store/CNetworkPlayBackManager.h"

namespace {

constexpr std::uint32_t kNicLogCode = 0x30000002;
constexpr std::uint32_t kNoChannel = 0xFFFFFFFF;
constexpr std::uint32_t kRestartPauseMs = 1'000;
// Camera commands a viewer may send, besides quality and frame rate.
bool IsCameraCommand(int command)
{
    return (command >= 1 && command <= 19) || (command >= 40 && command <= 42);
}
constexpr int kCameraStop = 19;
constexpr int kCameraStepMs = 20;
// The longest move is 250 * 20 ms = 5 seconds, which bounds how long one command can keep the
// single camera worker busy.
constexpr int kMaxCameraSteps = 250;

// The process's network manager, for the static callbacks.
std::atomic<CNetManager*> g_netManager{nullptr};

// Lowers a count by `by`, never below 0.
void Lower(std::atomic<int>& count, int by)
{
    int now = count.load();
    // A failed exchange reloads now, and the new value is worked out again from it. If two ends
    // meet at a count of 1, one stores 0 and the other then computes max(0 - 1, 0) = 0.
    while (!count.compare_exchange_weak(now, std::max(now - by, 0))) {
    }
}

std::string DottedAddress(const std::uint8_t (&address)[4])
{
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", address[0], address[1], address[2], address[3]);
    return text;
}

using Key = SettingKey<CNetManager>;

template <auto List>
bool TerminateList(CNetManager& net)
{
    // This stands where other keys have their range check, but it repairs instead of refusing:
    // bytes read from a file may lack a terminator, and the later string compares need one.
    for (auto& text : net.*List)
        text[sizeof(text) - 1] = '\0';
    return true;
}

std::span<const Key> DynamicIpKeys()
{
    // These keys are kept out of Keys() so that WriteDynamicIp can store a registration without
    // touching the network settings. The constructor and Load must therefore handle them
    // separately.
    static const Key keys[] = {
        ZeroKey<&CNetManager::m_nRegist>("DynamicIP", "Regist"),
        TextKey<&CNetManager::m_szRegistUserID>("DynamicIP", "UserID"),
    };
    return keys;
}

} // namespace

std::span<const SettingKey<CNetManager>> CNetManager::Keys()
{
    // The checks on the adapter index and the two list counts matter beyond the file: these fields
    // later index or bound arrays of kMaxAdapters and kMaxAddresses entries.
    static const Key keys[] = {
        ZeroKey<&CNetManager::m_byEnable>("Network", "Enable"),
        {"Network", "NetworkPort", FieldBytes<&CNetManager::m_nNetworkPort>,
         [](CNetManager& n) { n.m_nNetworkPort = 20408; }},
        {"Network", "AllowUserCount", FieldBytes<&CNetManager::m_byAllowUserCount>,
         [](CNetManager& n) { n.m_byAllowUserCount = 100; }},
        ZeroKey<&CNetManager::m_nIPShare>("Network", "IPShare"),
        ZeroKey<&CNetManager::m_nForceRegID>("Network", "ForceRegID"),
        {"Network", "CurrentNICIndex", FieldBytes<&CNetManager::m_byCurrentNICIndex>,
         ZeroField<&CNetManager::m_byCurrentNICIndex>,
         [](CNetManager& n) { return n.m_byCurrentNICIndex < kMaxAdapters; }},
        {"Network", "CurrentNICIP", FieldBytes<&CNetManager::m_szCurrentNICIP>,
         [](CNetManager& n) { std::strcpy(n.m_szCurrentNICIP, "127.0.0.1"); },
         TerminateField<&CNetManager::m_szCurrentNICIP>},
        ZeroKey<&CNetManager::m_NICInfo>("Network", "NICInfo"),
        {"Network", "Quality", FieldBytes<&CNetManager::m_nQuality>,
         [](CNetManager& n) { std::fill(std::begin(n.m_nQuality), std::end(n.m_nQuality), 14); }},
        {"Network", "FPS", FieldBytes<&CNetManager::m_nFPS>,
         [](CNetManager& n) { std::fill(std::begin(n.m_nFPS), std::end(n.m_nFPS), 5); }},
        {"Network", "IPManagerType", FieldBytes<&CNetManager::m_nIPManagerType>,
         ZeroField<&CNetManager::m_nIPManagerType>,
         [](CNetManager& n) { return n.m_nIPManagerType >= 0 && n.m_nIPManagerType <= 2; }},
        {"Network", "IPManagerWhiteCount", FieldBytes<&CNetManager::m_nIPManagerWhiteCount>,
         ZeroField<&CNetManager::m_nIPManagerWhiteCount>,
         [](CNetManager& n) { return n.m_nIPManagerWhiteCount >= 0 && n.m_nIPManagerWhiteCount <= kMaxAddresses; }},
        {"Network", "IPManagerBlackCount", FieldBytes<&CNetManager::m_nIPManagerBlackCount>,
         ZeroField<&CNetManager::m_nIPManagerBlackCount>,
         [](CNetManager& n) { return n.m_nIPManagerBlackCount >= 0 && n.m_nIPManagerBlackCount <= kMaxAddresses; }},
        {"Network", "IPManagerWhiteList", FieldBytes<&CNetManager::m_szIPManagerWhiteList>,
         ZeroField<&CNetManager::m_szIPManagerWhiteList>, TerminateList<&CNetManager::m_szIPManagerWhiteList>},
        {"Network", "IPManagerBlackList", FieldBytes<&CNetManager::m_szIPManagerBlackList>,
         ZeroField<&CNetManager::m_szIPManagerBlackList>, TerminateList<&CNetManager::m_szIPManagerBlackList>},
    };
    return keys;
}

CNetManager::CNetManager()
{
    ResetSettings();
    for (const Key& key : DynamicIpKeys())
        key.reset(*this);
    // The frame rate sits in the upper 16 bits and the quality in the lower, here 30 and 10, or
    // 0x001E000A. Create replaces these words with the loaded settings.
    std::fill(std::begin(m_dwQualityWord), std::end(m_dwQualityWord), 30u << 16 | 10u);
    g_netManager = this;
}

CNetManager::~CNetManager()
{
    End();
    CNetManager* self = this;
    // The pointer is cleared only if it still names this object, so a manager built later stays
    // registered. End has already taken the callback away from the server by then.
    g_netManager.compare_exchange_strong(self, nullptr);
}

bool CNetManager::Load(const platform::ProfileFile& file)
{
    CConfigManager::ReadChannelKeys(file, m_dwChannel, m_byResolution);
    SettingsOwner::Load(file);
    LoadSettingKeys<CNetManager>(file, *this, DynamicIpKeys());
    return true;
}

bool CNetManager::WriteDynamicIp(const std::string& path)
{
    return EditSettings(path, [this](platform::ProfileFile& file) {
        return SaveSettingKeys<CNetManager>(file, *this, DynamicIpKeys());
    });
}

void CNetManager::SetChannelInfo(const std::uint32_t (&channel)[kChannelCount],
                                 const std::uint8_t (&resolution)[kChannelCount])
{
    ApplyChannelSettings(channel, resolution);
}

void CNetManager::ApplyChannelSettings(const std::uint32_t (&channel)[kChannelCount],
                                       const std::uint8_t (&resolution)[kChannelCount])
{
    std::copy(std::begin(channel), std::end(channel), m_dwChannel);
    std::copy(std::begin(resolution), std::end(resolution), m_byResolution);
    for (int ch = 0; ch < kChannelCount; ++ch) {
        // The flag is brought to 0 or 1 whatever nonzero value the setting has. StartModem passes
        // this array and m_byVideoPresent to the modem.
        m_nOffered[ch] = m_dwChannel[ch] ? 1 : 0;
        if (!m_dwChannel[ch])
            m_byVideoPresent[ch] = 0;
    }
    if (m_pHarbor) {
        m_pHarbor->SetChannel(static_cast<std::int32_t>(OfferedMask()));
        m_pHarbor->SetResolution(m_byResolution);
    }
}

std::uint32_t CNetManager::OfferedMask() const
{
    // Bit n stands for channel n: channels 0, 2 and 5 give 1 + 4 + 32 = 37.
    std::uint32_t mask = 0;
    for (int ch = 0; ch < kChannelCount; ++ch)
        if (m_dwChannel[ch])
            mask |= 1u << ch;
    return mask;
}

void CNetManager::SetPassword(const std::string& password)
{
    m_strPassword = password;
    // Before Create there is no server or modem to tell; the stored password is passed on when
    // Create runs.
    if (m_pHarbor)
        m_pHarbor->SetPassword(password.c_str(), password.c_str());
    if (m_pCourier)
        m_pCourier->SettingPeriValues(password.c_str(), password.c_str());
}

bool CNetManager::Create(CMasterORBManager* store, CControlPTZ* ptz, CUserManager* users)
{
    if (!store || !ptz || !users) {
        m_lastError = "Invalid parameter.";
        return false;
    }
    // A repeated Create first takes down what the earlier one built. The parameter check stands
    // before it, so a bad call leaves running servers alone.
    End();
    m_pPtz = ptz;
    m_pUsers = users;
    m_pHarbor = CHarbor::Instance();
    if (!m_pHarbor) {
        m_lastError = "Failed to create TCPManager.";
        return false;
    }
    m_pCourier = std::make_unique<CCourier>();
    m_modemBuffer.assign(kModemBufferBytes, 0);
    m_modemEvent.Reset();
    m_pCourier->SetCallFromModem(&CNetManager::OnModemCommand);
    m_pHarbor->SetCallFromNet(&CNetManager::OnNetCommand);

    if (!m_pLiveTable)
        m_pLiveTable = std::make_unique<LiveTable>();
    {
        std::lock_guard hold(m_qualityLock);
        UpdateQualityWords();
    }

    m_pPlayBack = std::make_unique<CNetworkPlayBackManager>(store, 0x40000000);
    // Both calls are made before either result is tested, so a refusal by the server does not keep
    // the modem from getting the playback manager. A refusal only warns, and the start goes on.
    const int harborTook = m_pHarbor->SetNetPlayBackManager(m_pPlayBack.get());
    const int courierTook = m_pCourier->SetModemPlayBackManager(m_pPlayBack.get());
    if (!harborTook || !courierTook)
        platform::ShowMessage("TCPManager Image Set Faild NULL Pointer!", "Notification",
                              platform::kMbOk | platform::kMbIconWarning | platform::kMbTopmost);

    // The adapter's address now is the one the network timer compares with:
    // only a change while running restarts the server (the saved address may
    // be another machine's, or the default of a first start).
    _AI table = {};
    if (ReadAdapters(table) && table.count > 0) {
        // A saved index may point past the adapters this machine has now; the first adapter is
        // taken instead, which the count test above guarantees to exist.
        if (m_byCurrentNICIndex >= table.count)
            m_byCurrentNICIndex = 0;
        std::string address;
        if (CurrentAddress(table, m_byCurrentNICIndex, address)) {
            {
                const std::lock_guard<std::mutex> lock(m_nicLock);
                m_startNicAddress = address;
            }
            // The address registration.
            const bool dhcp = table.dhcp[m_byCurrentNICIndex] != 0;
            // An adapter with a fixed address is registered only when m_nForceRegID is set. In
            // both cases an earlier registration with a user ID is needed.
            if ((dhcp || m_nForceRegID) && m_nRegist && m_szRegistUserID[0])
                PutLocalIp(m_szRegistUserID, address);
        }
    }

    m_bServersRunning = true;
    // The worker starts before the server listens, because Control drops camera commands while
    // there is no worker thread.
    StartCameraWorker();
    // A server that cannot listen (its port taken) leaves the recorder
    // recording without it; the failure is kept and traced.
    if ((m_byEnable & 1) && !LaunchServer()) {
        m_lastError = "Failed to start TCP/IP server.";
        platform::Trace("%s\n", m_lastError.c_str());
    }
    if (m_byEnable & 2) {
        if (!StartModem()) {
            m_lastError = "Failed to start modem.";
            return false;
        }
    }
    m_pHarbor->SetPassword(m_strPassword.c_str(), m_strPassword.c_str());
    m_pCourier->SettingPeriValues(m_strPassword.c_str(), m_strPassword.c_str());
    return true;
}

bool CNetManager::LaunchServer()
{
    if (!m_pHarbor)
        m_pHarbor = CHarbor::Instance();
    if (!m_pHarbor)
        return false;
    // The callback, channels, port, resolution and live table are handed over again on each
    // launch, before the network opens. RestartServer relies on this to bring a changed port into
    // use.
    m_pHarbor->SetCallFromNet(&CNetManager::OnNetCommand);
    m_pHarbor->SetChannel(static_cast<std::int32_t>(OfferedMask()));
    m_pHarbor->SetPort(NET_MODE_MONITOR, static_cast<std::uint32_t>(m_nNetworkPort));
    m_pHarbor->SetResolution(m_byResolution);
    m_pHarbor->SetInterface(GetLiveTable());
    m_bNetworkOn = m_pHarbor->LaunchNetwork();
    return m_bNetworkOn;
}

void CNetManager::RestartServer()
{
    // A server that is not running stays down, so callers may ask for a restart without checking
    // first.
    if (!m_pHarbor || !m_bNetworkOn)
        return;
    m_pHarbor->LandNetwork();
    // The pause waits on the abort event instead of sleeping, so StopCameraWorker can cut the
    // second short.
    m_cameraAbort.Wait(kRestartPauseMs);
    LaunchServer();
}

bool CNetManager::StartModem()
{
    if (!m_pCourier)
        return false;
    // The modem side receives addresses of the buffer, counter, event and flags, so these members
    // must outlive it. That is why End destroys m_pCourier before it clears m_modemBuffer.
    m_pCourier->AssignImageBuffer(m_modemBuffer.data(), &m_nModemBytes);
    m_pCourier->AssistTransmission(&m_bModemReady, &m_modemEvent);
    m_pCourier->SettingPeriValues(m_strPassword.c_str(), m_strPassword.c_str(), &m_nModemChannel, &m_bModemConnected);
    m_pCourier->SetChannelInfo(m_nOffered, m_byVideoPresent);
    if (m_pCourier->DmOpen() < 0)
        return false;
    m_bModemOn = true;
    return true;
}

void CNetManager::StopModem()
{
    if (m_pCourier)
        m_pCourier->DmClose();
    // With the connected flag down, IsModemWatching is false for each channel, and SendModemFrame
    // stops filling the buffer.
    m_bModemConnected = false;
    m_bModemReady = false;
    m_modemEvent.Reset();
    m_bModemOn = false;
}

bool CNetManager::Restart(std::uint8_t enableBits)
{
    // The bits are kept, so that the next save stores what runs; a modem that
    // fails to start loses its bit.
    m_byEnable = enableBits;
    if (enableBits & 1) {
        // A server that already runs is left alone, so applying unchanged settings does not
        // disconnect its viewers.
        if (!m_bNetworkOn)
            LaunchServer();
    } else {
        if (m_pHarbor)
            m_pHarbor->LandNetwork();
        m_bNetworkOn = false;
    }
    if (enableBits & 2) {
        if (!m_bModemOn && m_pCourier && !StartModem()) {
            platform::ShowMessage("Modem initialize failed.\nYou have no modem or modem has some errors.",
                                  "Notification", platform::kMbOk | platform::kMbIconWarning);
            m_byEnable = static_cast<std::uint8_t>(m_byEnable & ~2);
            return false;
        }
    } else {
        StopModem();
    }
    return true;
}

int CNetManager::GetNetworkQuality(int channel) const
{
    std::lock_guard hold(m_qualityLock);
    // The fallback of 14 equals the default quality of the settings. The lock is needed because a
    // viewer's command can change the array from the server's callback.
    return IsValidChannel(channel) ? m_nQuality[channel] : 14;
}

int CNetManager::GetNetworkFrameRate(int channel) const
{
    std::lock_guard hold(m_qualityLock);
    return IsValidChannel(channel) ? m_nFPS[channel] : 5;
}

int CNetManager::GetAllowUserCount() const
{
    std::lock_guard hold(m_filterLock);
    return m_byAllowUserCount;
}

void CNetManager::UpdateQualityWords()
{
    // The caller must hold m_qualityLock, as nothing is locked here. A frame rate of 5 with
    // quality 14 packs to 5 * 65536 + 14 = 327694.
    for (int ch = 0; ch < kChannelCount; ++ch)
        m_dwQualityWord[ch] = static_cast<std::uint32_t>(m_nFPS[ch]) << 16 | static_cast<std::uint32_t>(m_nQuality[ch]);
    if (m_pHarbor)
        m_pHarbor->SetImageQuality(m_dwQualityWord);
}

std::uint16_t CNetManager::GetListeningPort() const
{
    return m_pHarbor ? m_pHarbor->GetListeningPort() : 0;
}

bool CNetManager::SetPort(std::int32_t port)
{
    if (port < 1024 || port > 65535) {
        m_lastError = "Invalid port number. Port is in 1024~65535";
        return false;
    }
    // The comparison must come before the assignment, or no change would be seen. Setting the same
    // port again then passes without a restart that would drop the viewers.
    const bool changed = port != m_nNetworkPort;
    m_nNetworkPort = port;
    if (m_pHarbor) {
        m_pHarbor->SetPort(NET_MODE_MONITOR, static_cast<std::uint32_t>(port));
        if (changed && (m_byEnable & 1))
            RestartServer();
    }
    return true;
}

bool CNetManager::SetAllowUserCount(int count)
{
    if (count <= 0) {
        m_lastError = "User count is too small.";
        return false;
    }
    if (count > 100) {
        m_lastError = "User count is too big.";
        return false;
    }
    std::lock_guard hold(m_filterLock);
    // The checks above leave 1 to 100, so the cast to eight bits loses nothing. LiveStart reads
    // the limit through GetAllowUserCount under the same lock.
    m_byAllowUserCount = static_cast<std::uint8_t>(count);
    return true;
}

bool CNetManager::SetIpManagerType(int type)
{
    if (type < 0 || type > 2) {
        m_lastError = "Unknown Type";
        return false;
    }
    std::lock_guard hold(m_filterLock);
    m_nIPManagerType = type;
    return true;
}

int CNetManager::GetIpManagerType()
{
    std::lock_guard hold(m_filterLock);
    if (m_nIPManagerType < 0 || m_nIPManagerType > 2)
        m_nIPManagerType = 0;
    return m_nIPManagerType;
}

namespace {

bool CopyList(const char (*list)[16], int count, char (&to)[CNetManager::kMaxAddresses][16], std::int32_t& toCount)
{
    // A refused list changes neither the stored entries nor the stored count.
    if (!list || count < 0 || count > CNetManager::kMaxAddresses)
        return false;
    // The loop copies kMaxAddresses entries whatever the count says, so the caller's array must
    // have that full length, with the unused entries readable too.
    for (int i = 0; i < CNetManager::kMaxAddresses; ++i) {
        std::memcpy(to[i], list[i], sizeof to[i]);
        to[i][sizeof to[i] - 1] = '\0';
    }
    toCount = count;
    return true;
}

} // namespace

bool CNetManager::SetWhiteList(const char (*list)[16], int count)
{
    std::lock_guard hold(m_filterLock);
    return CopyList(list, count, m_szIPManagerWhiteList, m_nIPManagerWhiteCount);
}

bool CNetManager::SetBlackList(const char (*list)[16], int count)
{
    std::lock_guard hold(m_filterLock);
    return CopyList(list, count, m_szIPManagerBlackList, m_nIPManagerBlackCount);
}

const IPLIST* CNetManager::GetIpList()
{
    return m_pHarbor ? m_pHarbor->GetIpList() : nullptr;
}

void CNetManager::BanishUser(int socket)
{
    if (m_pHarbor)
        m_pHarbor->BanishUser(socket);
}

void CNetManager::GetCurrentNic(int& index, std::string& address) const
{
    index = m_byCurrentNICIndex;
    address = m_szCurrentNICIP;
}

void CNetManager::GetNicInfo(_AI* table) const
{
    if (table)
        *table = m_NICInfo;
}

void CNetManager::SetCurrentNic(int index, const std::string& address)
{
    if (index < 0 || index >= kMaxAdapters)
        return;
    m_byCurrentNICIndex = static_cast<std::uint8_t>(index);
    {
        const std::lock_guard<std::mutex> lock(m_nicLock);
        std::snprintf(m_szCurrentNICIP, sizeof m_szCurrentNICIP, "%s", address.c_str());
        // The chosen address becomes the known one, so CheckNicAddress does not take the choice
        // for a change and restart the server a second time.
        m_startNicAddress = address;
    }
    // The restart runs after the lock is released, since it can pause for a second and the network
    // check needs the same lock.
    RestartServer();
}

// --- Address registration ---------------------------------------------------------------------

long CNetManager::PutLocalIp(const std::string& userId, const std::string& address)
{
    // A fresh object with freshly loaded directory settings is made for each call, so edited
    // settings count from the next registration on.
    CDynamicIp registration(LoadDirectorySettings(), m_pAdapters);
    return registration.PutLocalIp(userId, address);
}

bool CNetManager::ReadAdapters(_AI& table)
{
    CDynamicIp registration(LoadDirectorySettings(), m_pAdapters);
    return registration.GetApaterInformation(&table);
}

long CNetManager::ReadShareIp(std::string& address)
{
    CDynamicIp registration(LoadDirectorySettings(), m_pAdapters);
    return registration.GetShareDeviceIp(address);
}

bool CNetManager::CurrentAddress(const _AI& table, int index, std::string& address)
{
    // The index is tested against the array size as well as the reported count, so a count larger
    // than the table cannot lead past its end.
    if (index < 0 || index >= table.count || index >= kMaxAdapters)
        return false;
    // With sharing on, the share device's address replaces the adapter's own; if it cannot be
    // read, the call fails and does not fall back to the adapter.
    if (m_nIPShare)
        return ReadShareIp(address) == SHARE_IP_OK;
    address = DottedAddress(table.address[index]);
    return true;
}

bool CNetManager::RegisterDynamicIp(bool share, const std::string& userId)
{
    std::string address = m_szCurrentNICIP;
    // If the share device gives no address, the request still goes out with an empty one, and
    // PutLocalIp's result decides the message.
    if (share && ReadShareIp(address) != SHARE_IP_OK)
        address.clear();
    const long result = PutLocalIp(userId, address);
    // A registration whose count the table could not raise is registered.
    if (result == DYNAMIC_IP_REGISTERED || result == DYNAMIC_IP_REGISTERED_UNCOUNTED) {
        m_nRegist = 1;
        std::snprintf(m_szRegistUserID, sizeof m_szRegistUserID, "%s", userId.c_str());
        m_lastError = "Registered successfully.\nThank you.";
        if (!m_strSettingsPath.empty())
            WriteDynamicIp(m_strSettingsPath);
        return true;
    }
    // A failed attempt also drops an earlier registration. Flag and ID are cleared and saved, so
    // neither the next start nor an address change registers by itself until a later attempt
    // succeeds.
    m_nRegist = 0;
    m_szRegistUserID[0] = '\0';
    if (!m_strSettingsPath.empty())
        WriteDynamicIp(m_strSettingsPath);
    switch (result) {
    case DYNAMIC_IP_DATABASE_FAILED: m_lastError = "Failed to connect DB.\nTry again please."; break;
    case DYNAMIC_IP_NO_RECORDER: m_lastError = "Failed to register your ID.\nTry again please."; break;
    case DYNAMIC_IP_WRONG_KEY: m_lastError = "Wrong MAC Address.\nTry again please."; break;
    case -3: m_lastError = "You don't use dynamic IP.\nYou need not to use this service."; break;
    case DYNAMIC_IP_NO_ADAPTERS: m_lastError = "Failed to get adapter information.\nTry again please."; break;
    default: m_lastError = "Unknown Error"; break;
    }
    return false;
}

void CNetManager::CheckNicAddress()
{
    _AI table = {};
    if (!ReadAdapters(table) || m_byCurrentNICIndex >= table.count)
        return;
    std::string address;
    {
        const std::lock_guard<std::mutex> lock(m_nicLock);
        // If Create could not read an address, the saved one is the yardstick. Comparing and
        // storing under one lock means that one change is acted on once, even if the adapter is
        // set at the same time.
        const std::string known = m_startNicAddress.empty() ? std::string(m_szCurrentNICIP) : m_startNicAddress;
        if (!CurrentAddress(table, m_byCurrentNICIndex, address) || address == known)
            return;
        m_startNicAddress = address;
    }
    std::snprintf(m_szCurrentNICIP, sizeof m_szCurrentNICIP, "%s", address.c_str());
    m_NICInfo = table;
    CLogger::Instance()->Log(kNicLogCode, "CNetManager", kNoChannel, 0, "Changed NIC IP.");
    if (m_bNetworkOn) {
        CLogger::Instance()->Log(kNicLogCode, "CNetManager", kNoChannel, 0, "Restart TCP/IP Server.");
        RestartServer();
    }
    // Registration follows the restart, so the server is asked to listen again before the new
    // address is passed on. A failure leaves the earlier registration in place and is not logged
    // here.
    const bool dhcp = table.dhcp[m_byCurrentNICIndex] != 0;
    if (m_nRegist == 1 && m_szRegistUserID[0] && (dhcp || m_nForceRegID)) {
        const long result = PutLocalIp(m_szRegistUserID, address);
        if (result == DYNAMIC_IP_REGISTERED || result == DYNAMIC_IP_REGISTERED_UNCOUNTED)
            CLogger::Instance()->Log(kNicLogCode, "CNetManager", kNoChannel, 0,
                                     "Changed NIC IP. Auto Register DynamicIP UserID.");
    }
}

// --- Callbacks ----------------------------------------------------------------------------------

std::uint32_t CNetManager::OnNetCommand(NET_COMMAND command)
{
    // The callback carries no object, so the global supplies it. With no manager alive the answer
    // is 0, which refuses the command.
    CNetManager* self = g_netManager.load();
    return self ? self->HandleNetCommand(command) : 0;
}

std::uint32_t CNetManager::OnModemCommand(MODEM_COMMAND command)
{
    CNetManager* self = g_netManager.load();
    CUserManager* users = self ? self->m_pUsers.load() : nullptr;
    if (!users)
        return 0;
    return users->RemoteLogIn(command.id, command.text, true) != 0 ? 1u + 2u + 4u : 0u;
}

std::uint32_t CNetManager::HandleNetCommand(const NET_COMMAND& command)
{
    CUserManager* users = m_pUsers.load();
    std::uint32_t answer = 0;
    // The lower 16 bits form the channel mask for live and playback commands; Control reads the
    // same field as a channel number.
    const std::uint32_t wanted = static_cast<std::uint32_t>(command.a) & 0xFFFFu;
    switch (command.code) {
    case NET_COMMAND_LIVE_START:
        answer = LiveStart(command);
        break;
    case NET_COMMAND_LIVE_END:
        LiveEnd(wanted);
        break;
    case NET_COMMAND_PLAYBACK_START: {
        // Playback needs the search right of the user the server names.
        const int allowed = users ? users->RemoteLogIn(command.id, command.text, false) : 0;
        if (allowed != 0 && users->CheckRemoteRight(command.id, CUserManager::kSearch, 255)) {
            // The answer is what the viewer asked for, cut down to what the login allows: 0x000F
            // wanted and 0x0005 allowed give 0x0005. An empty result is a refusal and is not
            // counted.
            answer = wanted & static_cast<std::uint32_t>(allowed) & 0xFFFFu;
            if (answer)
                ++m_nUserCount;
        }
        break;
    }
    case NET_COMMAND_PLAYBACK_END:
        Lower(m_nUserCount, 1);
        break;
    case NET_COMMAND_CONTROL:
        Control(command);
        break;
    case NET_COMMAND_LOGIN:
        // Login and address checks return straight away, as they change no viewer count and need
        // no recount.
        return users && users->RemoteLogIn(command.id, command.text, true) != 0 ? 1 : 0;
    case NET_COMMAND_ADDRESS:
        return AddressAllowed(command.text) ? 1 : 0;
    default:
        return 0;
    }
    RecountWatched();
    return answer;
}

std::uint32_t CNetManager::LiveStart(const NET_COMMAND& command)
{
    const std::uint32_t wanted = static_cast<std::uint32_t>(command.a) & 0xFFFFu;
    // Counted as the live end uncounts (the server sends the end after a
    // refused start too): users by the channels offered, viewers by the mask.
    m_nUserCount += std::popcount(wanted & OfferedMask());
    for (int ch = 0; ch < kChannelCount; ++ch)
        if (wanted & (1u << ch))
            ++m_nViewers[ch];
    CUserManager* users = m_pUsers.load();
    const int allowed = users ? users->RemoteLogIn(command.id, command.text, false) : 0;
    // The request is already counted when it is compared. With 99 users, a limit of 100 and two
    // offered channels wanted, the count is 101 and the answer 0; the count stays raised until
    // LiveEnd lowers it.
    if (allowed == 0 || m_nUserCount.load() > GetAllowUserCount())
        return 0;
    return wanted & static_cast<std::uint32_t>(allowed) & 0xFFFFu;
}

void CNetManager::LiveEnd(std::uint32_t wanted)
{
    Lower(m_nUserCount, std::popcount(wanted & OfferedMask()));
    for (int ch = 0; ch < kChannelCount; ++ch)
        if (wanted & (1u << ch))
            Lower(m_nViewers[ch], 1);
}

void CNetManager::Control(const NET_COMMAND& command)
{
    const int channel = command.a;
    const int code = command.b;
    const int value = command.c;
    CUserManager* users = m_pUsers.load();
    const bool quality = code == 100 || code == 101 || code == 110 || code == 111;
    if (!quality && !IsCameraCommand(code))
        return;
    // Codes 100 and 110 act on all channels and take no channel number. Codes 101 and 111 and the
    // camera commands use the number as an index or camera, so it must be valid.
    if ((code == 101 || code == 111 || !quality) && !IsValidChannel(channel))
        return;
    // Quality and frame rate change every viewer's stream: they need the
    // camera right, like the camera commands.
    const int rightChannel = IsValidChannel(channel) ? channel : 255;
    if (!users || !users->CheckRemoteRight(command.id, CUserManager::kCameraControl, rightChannel)) {
        CLogger::Instance()->Log(kNicLogCode, "CNetManager", kNoChannel, 0,
                                 "Camera command %d of a viewer without the camera right ignored.", code);
        return;
    }
    if (quality) {
        const bool isQuality = code == 100 || code == 101;
        // Quality must lie between 5 and 14, and a frame rate must be exactly 5 or 10; other
        // values are dropped without an answer or a log entry.
        if (isQuality ? (value < 5 || value > 14) : (value != 5 && value != 10))
            return;
        std::lock_guard hold(m_qualityLock);
        std::int32_t* field = isQuality ? m_nQuality : m_nFPS;
        if (code == 100 || code == 110)
            std::fill(field, field + kChannelCount, value);
        else
            field[channel] = value;
        UpdateQualityWords();
        return;
    }
    std::lock_guard hold(m_cameraLock);
    // A full queue drops the command instead of waiting, so the server's callback is not held up
    // by a slow camera. Commands that arrive during shutdown are dropped as well.
    if (!m_cameraThread.joinable() || m_bCameraStop || m_cameraQueue.size() >= kCameraQueueRoom)
        return;
    // A value of 300 becomes 250, and a negative one becomes 0, which gives a move followed at
    // once by the stop.
    m_cameraQueue.push_back({channel, code, std::clamp(value, 0, kMaxCameraSteps)});
    m_cameraWake.notify_one();
}

bool CNetManager::AddressAllowed(const char* address) const
{
    if (!address)
        return false;
    const auto listed = [&](const char (*list)[16], int count) {
        // The stored count is clamped again here, so the search stays within the array whatever
        // the field holds. Comparing 16 characters covers a whole entry.
        for (int i = 0; i < std::clamp(count, 0, kMaxAddresses); ++i)
            if (std::strncmp(list[i], address, 16) == 0)
                return true;
        return false;
    };
    std::lock_guard hold(m_filterLock);
    // With an empty list, type 1 admits no address and type 2 admits each one given. A missing
    // address was refused above, even for type 0.
    switch (m_nIPManagerType) {
    case 0: return true;
    case 1: return listed(m_szIPManagerWhiteList, m_nIPManagerWhiteCount);
    case 2: return !listed(m_szIPManagerBlackList, m_nIPManagerBlackCount);
    default: return false;
    }
}

void CNetManager::RecountWatched()
{
    int watched = 0;
    // This counts channels, not viewers: counts of 3, 0 and 1 give two watched channels.
    for (const auto& count : m_nViewers)
        watched += count.load() > 0 ? 1 : 0;
    m_nWatchedChannels = watched;
}

// --- Camera worker ------------------------------------------------------------------------------

void CNetManager::StartCameraWorker()
{
    std::lock_guard hold(m_cameraLock);
    if (m_cameraThread.joinable() || !m_pPtz)
        return;
    // The stop flag and abort event are left over from the last stop. Unless both are reset before
    // the thread starts, the worker would leave at once or its moves would be cut short.
    m_bCameraStop = false;
    m_cameraAbort.Reset();
    m_cameraThread = std::thread([this] { CameraWorker(); });
}

void CNetManager::StopCameraWorker()
{
    {
        // Setting the flag under the lock keeps the worker from missing it between testing its
        // condition and going to sleep. Moves still in the queue are thrown away.
        std::lock_guard hold(m_cameraLock);
        m_bCameraStop = true;
        m_cameraQueue.clear();
    }
    m_cameraAbort.Set();
    m_cameraWake.notify_all();
    // The join is outside the lock, because the worker must take that lock to see the flag and
    // leave.
    if (m_cameraThread.joinable())
        m_cameraThread.join();
}

void CNetManager::CameraWorker()
{
    for (;;) {
        CameraCommand next{};
        {
            std::unique_lock hold(m_cameraLock);
            m_cameraWake.wait(hold, [this] { return m_bCameraStop || !m_cameraQueue.empty(); });
            if (m_bCameraStop)
                return;
            // The command is copied out and the lock released before the camera is driven, so
            // Control can queue more during a move. With one worker, moves run one after another
            // in the order received.
            next = m_cameraQueue.front();
            m_cameraQueue.pop_front();
        }
        const auto camera = static_cast<std::uint8_t>(next.channel);
        m_pPtz->SendPTZCommandTo(camera, static_cast<std::uint8_t>(next.command), 0);
        // The move lasts value x 20 ms; an end of the recorder cuts the wait
        // short, but the camera is always stopped.
        m_cameraAbort.Wait(static_cast<std::uint32_t>(next.value * kCameraStepMs));
        m_pPtz->SendPTZCommandTo(camera, kCameraStop, 0);
        ++m_nCameraCommandsDone;
    }
}

// --- Modem ----------------------------------------------------------------------------------------

bool CNetManager::IsModemWaiting(int channel) const
{
    return IsModemWatching(channel) && m_bModemReady.load();
}

bool CNetManager::IsModemWatching(int channel) const
{
    return m_bModemConnected.load() && m_nModemChannel.load() == channel;
}

void CNetManager::SetViewerCount(int channel, int viewers)
{
    if (!IsValidChannel(channel))
        return;
    // A negative count is stored as 0, in line with Lower, which also keeps the counts from going
    // below zero.
    m_nViewers[channel] = std::max(viewers, 0);
    int watched = 0;
    for (const auto& count : m_nViewers)
        watched += count.load() > 0 ? 1 : 0;
    m_nWatchedChannels = watched;
}

bool CNetManager::SendNetworkFrame(int channel, const std::uint8_t* data, std::uint32_t size, int type)
{
    // StopServers clears m_bServersRunning before anything else, so later pictures are turned away
    // before End frees the live table.
    if (!m_bServersRunning || !m_pLiveTable || !IsValidChannel(channel) || !data)
        return false;
    if (type == 0 && size > kMaxLiveIntraSize) {
        platform::TraceText("\nNetwork I frame size is too big.");
        return false;
    }
    if (type != 0 && size > kMaxLiveInterSize) {
        platform::TraceText("\nNetwork P frame size is too big.");
        return false;
    }
    return StoreLivePicture((*m_pLiveTable)[channel], data, size, type == 0 ? 0 : 1);
}

CNetManager::ModemState CNetManager::GetModemState(int channel) const
{
    if (!IsModemWatching(channel))
        return ModemState::None;
    return m_bModemReady.load() ? ModemState::Ready : ModemState::Busy;
}

void CNetManager::SendModemFrame(int kind, int channel, const std::uint8_t* data, std::uint32_t size)
{
    if (m_modemBuffer.empty() || !IsModemWatching(channel))
        return;
    // Kind 0 copies nothing and leaves the buffer and byte count as they were, but the event is
    // still signalled.
    if (kind != 0) {
        if (!data)
            return;
        if (size > kModemRoom) {
            platform::TraceText("\nModem frame size is too big.");
            return;
        }
        std::memcpy(m_modemBuffer.data(), data, size);
        m_nModemBytes = static_cast<std::int32_t>(size);
    }
    // The picture and its size are in place before the event wakes the modem side. With the ready
    // flag down, GetModemState reports Busy until the flag is raised again.
    m_bModemReady = false;
    m_modemEvent.Set();
}

void CNetManager::SetCameraPlaces(const char (*places)[32])
{
    if (!m_pHarbor || !places)
        return;
    std::string captions[kChannelCount];
    // strnlen stops at 32, so a place name that fills its whole field without a terminator is
    // still read within bounds.
    for (int ch = 0; ch < kChannelCount; ++ch)
        captions[ch].assign(places[ch], strnlen(places[ch], 32));
    m_pHarbor->SetChannelInfo(captions);
}

void CNetManager::StopServers()
{
    // The flag falls first, so no new pictures enter, then the camera worker ends and the server
    // closes. Camera commands that still arrive in between find the stop flag set and are dropped.
    m_bServersRunning = false;
    StopCameraWorker();
    if (m_pHarbor)
        m_pHarbor->LandNetwork();
    m_bNetworkOn = false;
    if (m_pCourier)
        StopModem();
}

void CNetManager::End()
{
    // Both servers must be down before the objects they use are taken away. On an object that was
    // not created, or was already ended, the null checks make this call harmless.
    StopServers();
    m_pCourier.reset();
    if (m_pHarbor) {
        m_pHarbor->SetCallFromNet(nullptr);
        m_pHarbor->SetNetPlayBackManager(nullptr);
        m_pHarbor->SetInterface(nullptr);
        m_pHarbor = nullptr;
        CHarbor::Destroy();
    }
    // The modem buffer, the playback manager and the live table are freed last, when the modem
    // object is gone and the server has been given null in their place.
    m_modemBuffer.clear();
    m_pPlayBack.reset();
    m_pLiveTable.reset();
    m_modemEvent.Reset();
}
