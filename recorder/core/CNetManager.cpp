#include "recorder/core/CNetManager.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/Sinks.h"
#include "recorder/core/CConfigManager.h"

namespace {

using Key = SettingKey<CNetManager>;

template <auto List>
bool TerminateList(CNetManager& net)
{
    for (auto& text : net.*List)
        text[sizeof(text) - 1] = '\0';
    return true;
}

std::span<const Key> DynamicIpKeys()
{
    static const Key keys[] = {
        ZeroKey<&CNetManager::m_nRegist>("DynamicIP", "Regist"),
        TextKey<&CNetManager::m_szRegistUserID>("DynamicIP", "UserID"),
    };
    return keys;
}

} // namespace

std::span<const SettingKey<CNetManager>> CNetManager::Keys()
{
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
}

CNetManager::~CNetManager()
{
    End();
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
    std::copy(std::begin(channel), std::end(channel), m_dwChannel);
    std::copy(std::begin(resolution), std::end(resolution), m_byResolution);
}

void CNetManager::SetPassword(const std::string& password)
{
    m_strPassword = password;
}

bool CNetManager::Create(CMasterORBManager*, CControlPTZ*, CUserManager*)
{
    if (!m_pLiveTable)
        m_pLiveTable = std::make_unique<LiveTable>();
    m_bServersRunning = true;
    return true;
}

void CNetManager::SetViewerCount(int channel, int viewers)
{
    if (!IsValidChannel(channel))
        return;
    m_nViewers[channel] = std::max(viewers, 0);
    int watched = 0;
    for (const auto& count : m_nViewers)
        watched += count.load() > 0 ? 1 : 0;
    m_nWatchedChannels = watched;
}

bool CNetManager::SendNetworkFrame(int channel, const std::uint8_t* data, std::uint32_t size, int type)
{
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

CNetManager::ModemState CNetManager::GetModemState(int) const
{
    return ModemState::None;
}

void CNetManager::SendModemFrame(int, int, const std::uint8_t*, std::uint32_t) {}

void CNetManager::SetCameraPlaces(const char (*)[32]) {}

void CNetManager::StopServers()
{
    m_bServersRunning = false;
}

void CNetManager::End()
{
    StopServers();
    m_pLiveTable.reset();
}
