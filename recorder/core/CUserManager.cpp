/*
 * Keeps the account table, decides who may log in and answers right checks for the local user and
 * for network users. LogIn and RemoteLogIn both search with FindAccount; a local log-in copies the
 * matching record into m_CurrentUser, which CheckRight reads, while CheckRemoteRight goes back to
 * the table. m_lock is not recursive, so FindAccount, SetError and AccountHasRight take no lock
 * and rely on their callers. The log-out timer runs on the timers passed to the constructor.
 */
#include "recorder/core/CUserManager.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "outside/logger/Logger.h"
#include "platform/Registry.h"
#include "recorder/core/EngineHost.h"
#include "recorder/core/PasswordHash.h"

namespace {

using Key = SettingKey<CUserManager>;

constexpr std::uint32_t kLogCode = 0x10000000;
constexpr std::uint32_t kNoChannel = 0xFFFFFFFF;

// Clears the whole field first, so that nothing of a longer earlier text stays in the stored
// bytes, then copies at most size - 1 bytes to keep a terminator. A 300-character ID in a 255-byte
// field keeps 254. The text must not point into the field, since that is wiped before the copy.
void CopyText(char* field, std::size_t size, std::string_view text)
{
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

// Records arrive as raw bytes, and the string functions used on them read up to a terminator; a
// zero in the last byte bounds those reads. It repairs and never rejects, hence the constant true
// where AutoTimeOut has its range test in Keys.
bool TerminateRecords(CUserManager& users)
{
    for (USERINFO& record : users.m_UserInfo) {
        record.szUserID[sizeof(record.szUserID) - 1] = '\0';
        record.szPassword[sizeof(record.szPassword) - 1] = '\0';
    }
    return true;
}

} // namespace

InitialAccounts InitialAccounts::FromInstallation()
{
    InitialAccounts accounts;
    const platform::Registry registry;
    const char* key = "SOFTWARE\\Overseer\\Sentry\\Setup";
    const auto take = [&](const char* value, std::string& target) {
        // An empty value counts like a missing one, so the built-in default stays.
        if (auto text = registry.ReadString(platform::RegistryHive::CurrentUser, key, value); text && !text->empty())
            target = *text;
    };
    take("InitialAdminID", accounts.adminId);
    take("InitialAdminPassword", accounts.adminPassword);
    take("InitialUserID", accounts.userId);
    take("InitialUserPassword", accounts.userPassword);
    return accounts;
}

std::span<const SettingKey<CUserManager>> CUserManager::Keys()
{
    // Static because the returned span only points at the array.
    static const Key keys[] = {
        ZeroKey<&CUserManager::m_nEnableAutoLogOut>("UserManager", "EnableAutoLogOut"),
        {"UserManager", "EnableAutoLogIn", FieldBytes<&CUserManager::m_nEnableAutoLogIn>,
         [](CUserManager& u) { u.m_nEnableAutoLogIn = 1; }},
        {"UserManager", "AutoTimeOut", FieldBytes<&CUserManager::m_nAutoTimeOut>,
         [](CUserManager& u) { u.m_nAutoTimeOut = 5; }, [](CUserManager& u) { return u.m_nAutoTimeOut > 0; }},
        {"UserManager", "UserInfo", FieldBytes<&CUserManager::m_UserInfo>,
         [](CUserManager& u) { u.SetInitialAccounts(); }, TerminateRecords},
    };
    return keys;
}

CUserManager::CUserManager(IEngineTimers* timers, InitialAccounts initial)
    : m_timers(timers), m_initial(std::move(initial))
{
    // Gives the object its two accounts before any settings are loaded; m_initial is already set
    // by the initializer list.
    SetInitialAccounts();
}

CUserManager::~CUserManager()
{
    // With false this only kills the log-out timer, so the timers must outlive this object.
    AutoLogIn(false);
}

void CUserManager::SetInitialAccounts()
{
    // Wipes all 30 records, so applying this default removes every account but the two set below.
    std::memset(m_UserInfo, 0, sizeof(m_UserInfo));
    USERINFO& admin = m_UserInfo[0];
    admin.bEnable = 1;
    CopyText(admin.szUserID, sizeof(admin.szUserID), m_initial.adminId);
    CopyText(admin.szPassword, sizeof(admin.szPassword), password::Hash(m_initial.adminPassword));
    std::fill(std::begin(admin.byRight), std::end(admin.byRight), 1);
    std::fill(std::begin(admin.byChannel), std::end(admin.byChannel), 1);
    std::fill(std::begin(admin.byExtra), std::end(admin.byExtra), 1);
    USERINFO& user = m_UserInfo[1];
    user.bEnable = 1;
    CopyText(user.szUserID, sizeof(user.szUserID), m_initial.userId);
    CopyText(user.szPassword, sizeof(user.szPassword), password::Hash(m_initial.userPassword));
    user.byRight[3] = 1; // camera control
    user.byRight[6] = 1; // recording
    // byRestrict stays 0, so this list has no effect yet. If the restriction is switched on later,
    // the account starts with all channels open.
    std::fill(std::begin(user.byChannel), std::end(user.byChannel), 1);
}

bool CUserManager::Save(platform::ProfileFile& file)
{
    {
        std::lock_guard lock(m_lock);
        // A plain password from an older file is stored hashed from now on.
        for (USERINFO& record : m_UserInfo) {
            const std::string_view stored(record.szPassword);
            // An empty password stays empty, and hashing a stored hash again would make the
            // account's password stop matching.
            if (stored.empty() || password::IsHashed(stored))
                continue;
            const std::string hashed = password::Hash(stored);
            // Gives up the save before anything is written; records converted so far stay hashed
            // in memory.
            if (hashed.empty())
                return false;
            CopyText(record.szPassword, sizeof(record.szPassword), hashed);
        }
    }
    return SettingsOwner::Save(file);
}

bool CUserManager::Initialize()
{
    AutoLogIn(true);
    return true;
}

bool CUserManager::GetUserTable(USERINFO* records) const
{
    if (!records)
        return false;
    std::lock_guard lock(m_lock);
    // The caller provides room for the whole table, 30 * 544 = 16320 bytes.
    std::memcpy(records, m_UserInfo, sizeof(m_UserInfo));
    return true;
}

bool CUserManager::SetUserTable(const USERINFO* records)
{
    if (!records)
        return false;
    std::lock_guard lock(m_lock);
    // m_CurrentUser is a separate copy, so changed rights reach the local user at the next log-in.
    std::memcpy(m_UserInfo, records, sizeof(m_UserInfo));
    TerminateRecords(*this);
    return true;
}

std::string CUserManager::MakeStoredPassword(std::string_view plain) const
{
    return password::Hash(plain);
}

// With false only the log-out timer is cancelled and the log-in state stays. With true, and if the
// setting allows it, record 0 becomes the current user without a search through FindAccount.
void CUserManager::AutoLogIn(bool on)
{
    KillAutoLogOut();
    if (!on || !m_nEnableAutoLogIn)
        return;
    {
        std::lock_guard lock(m_lock);
        m_CurrentUser = m_UserInfo[0];
        m_bLoggedIn = true;
        m_lastError = "LogIn OK.";
    }
    CLogger::Instance()->Log(kLogCode, "CUserManager", kNoChannel, 0, "Automatic log-in of user record 0.");
    // Armed after the lock is released, as in LogIn, so the window's timers are not called with
    // m_lock held.
    if (m_nEnableAutoLogOut == 1)
        ArmAutoLogOut();
}

// Goes through all records because several may share an ID: one that fails a test only moves the
// search on, and the first that passes them all wins. The caller must hold m_lock.
int CUserManager::FindAccount(const char* userId, const char* password, bool needRemoteRight, bool* idKnown) const
{
    *idKnown = false;
    if (!userId || !password)
        return -1;
    for (int i = 0; i < kUserCount; ++i) {
        const USERINFO& record = m_UserInfo[i];
        if (::strcasecmp(record.szUserID, userId) != 0)
            continue;
        // Only a wrong password marks the ID as known. A record that is disabled or lacks the
        // remote right leaves the flag alone, so the callers then report "Invalid UserID."
        if (!password::Matches(record.szPassword, password)) {
            *idKnown = true;
            continue;
        }
        if (record.bEnable == 1 && (!needRemoteRight || record.byRight[5] == 1))
            return i;
    }
    return -1;
}

void CUserManager::SetError(const char* text)
{
    m_lastError = text;
}

bool CUserManager::LogIn(const char* userId, const char* password)
{
    bool armed = false;
    {
        std::lock_guard lock(m_lock);
        bool idKnown = false;
        const int index = FindAccount(userId, password, false, &idKnown);
        if (index < 0) {
            // A failed attempt also ends the session of a user who was logged in.
            m_bLoggedIn = false;
            SetError(idKnown ? "Invalid Password." : "Invalid UserID.");
        } else {
            m_CurrentUser = m_UserInfo[index];
            m_bLoggedIn = true;
            SetError("LogIn OK.");
            armed = m_nEnableAutoLogOut == 1;
        }
    }
    if (armed)
        ArmAutoLogOut();
    return m_bLoggedIn;
}

void CUserManager::LogOut()
{
    KillAutoLogOut();
    std::lock_guard lock(m_lock);
    m_bLoggedIn = false;
}

// Compares the copy taken at log-in with record 0 as it is now, so a new ID or password in that
// record makes the answer false until the next log-in. It also replaces the error text.
bool CUserManager::IsAdministrator()
{
    std::lock_guard lock(m_lock);
    if (!m_bLoggedIn)
        return false;
    const USERINFO& admin = m_UserInfo[0];
    // Case can count here, since the ID was copied from the table and not typed.
    if (std::strcmp(m_CurrentUser.szUserID, admin.szUserID) != 0) {
        SetError("Invalid UserID.");
        return false;
    }
    if (std::strcmp(m_CurrentUser.szPassword, admin.szPassword) != 0) {
        SetError("Invalid Password.");
        return false;
    }
    if (m_CurrentUser.bEnable != 1)
        return false;
    SetError("User is Administrator.");
    return true;
}

bool CUserManager::CheckRight(int kind, int channel) const
{
    std::lock_guard lock(m_lock);
    return m_bLoggedIn && AccountHasRight(m_CurrentUser, kind, channel);
}

// Reads the table on each call, so an edit by SetUserTable applies to network users at once. The
// password is RemoteLogIn's part and is not tested here.
bool CUserManager::CheckRemoteRight(const char* userId, int kind, int channel) const
{
    if (!userId)
        return false;
    std::lock_guard lock(m_lock);
    // The account a network log-in opens: enabled, with the remote right.
    for (const USERINFO& record : m_UserInfo)
        if (::strcasecmp(record.szUserID, userId) == 0 && record.bEnable == 1 && record.byRight[5] == 1)
            return AccountHasRight(record, kind, channel);
    return false;
}

// From kSetup to kNetworkUsers the index into byRight is the kind minus 2: kSetup (2) reads
// byRight[0], kNetworkUsers (9) reads byRight[7].
bool CUserManager::AccountHasRight(const USERINFO& user, int kind, int channel)
{
    if (kind < 0 || kind > kRestriction)
        return false;
    // The channel test: high channel numbers (255 = all) pass for viewing and
    // recording and fail for set-up and camera control when restricted.
    const auto channelPasses = [&](bool highPasses) {
        if (user.byRestrict != 1)
            return true;
        if (channel >= kChannelCount)
            return highPasses;
        // A negative channel fails for a restricted account; with the test above, the index stays
        // inside byChannel.
        return channel >= 0 && user.byChannel[channel] == 1;
    };
    switch (kind) {
    case kLoggedIn: return true;
    case kLiveView: return channelPasses(true);
    case kSetup: return user.byRight[0] == 1 && channelPasses(false);
    case kSearch: return user.byRight[1] == 1;
    case kShutdown: return user.byRight[2] == 1;
    case kCameraControl: return user.byRight[3] == 1 && channelPasses(false);
    case kLogAnalyser: return user.byRight[4] == 1;
    case kRemoteLogIn: return user.byRight[5] == 1;
    case kRecording: return user.byRight[6] == 1 && channelPasses(true);
    case kNetworkUsers: return user.byRight[7] == 1;
    case kRestriction: return user.byRestrict == 1;
    default: return false;
    }
}

int CUserManager::RemoteLogIn(const char* userId, const char* password, bool modem)
{
    std::lock_guard lock(m_lock);
    bool idKnown = false;
    const int index = FindAccount(userId, password, true, &idKnown);
    if (index < 0) {
        SetError(idKnown ? "Invalid Password." : "Invalid UserID.");
        return 0;
    }
    SetError("Network LogIn OK.");
    const USERINFO& user = m_UserInfo[index];
    // The 1 is always included, so an accepted modem user never gets 0. Camera control without
    // search gives 1 + 2 = 3.
    if (modem)
        return 1 + (user.byRight[3] == 1 ? 2 : 0) + (user.byRight[1] == 1 ? 4 : 0);
    // -1 has all bits set and so works as a mask of every channel.
    if (user.byRestrict != 1)
        return -1;
    int mask = 0;
    // Bit n stands for channel n: channels 0 and 2 give 1 + 4 = 5.
    for (int channel = 0; channel < kChannelCount; ++channel)
        if (user.byChannel[channel] == 1)
            mask |= 1 << channel;
    return mask;
}

void CUserManager::ArmAutoLogOut()
{
    if (!m_timers)
        return;
    // Zero or a negative setting counts as one minute, so the timer never gets a length of 0; 5
    // minutes give 300000 ms.
    const int minutes = m_nAutoTimeOut > 0 ? m_nAutoTimeOut : 1;
    m_timers->SetTimer(kAutoLogOutTimerId, static_cast<std::uint32_t>(minutes) * 60000u);
}

void CUserManager::KillAutoLogOut()
{
    if (m_timers)
        m_timers->KillTimer(kAutoLogOutTimerId);
}

void CUserManager::SetAutoLogOut(bool enable, int minutes)
{
    m_nEnableAutoLogOut = enable ? 1 : 0;
    m_nAutoTimeOut = minutes;
    // Killed in either case: a new length has to replace the running one, and switching off has to
    // end it.
    KillAutoLogOut();
    if (enable && m_bLoggedIn)
        ArmAutoLogOut();
}

void CUserManager::GetAutoLogOut(bool& enable, int& minutes) const
{
    enable = m_nEnableAutoLogOut == 1;
    minutes = m_nAutoTimeOut;
}

void CUserManager::SetAutoLogIn(bool enable)
{
    m_nEnableAutoLogIn = enable ? 1 : 0;
}

void CUserManager::GetAutoLogIn(bool& enable) const
{
    enable = m_nEnableAutoLogIn != 0;
}

void CUserManager::PauseAutoLogOut()
{
    if (m_bLoggedIn)
        KillAutoLogOut();
}

void CUserManager::ResumeAutoLogOut()
{
    // Arms the full time again, not what was left at the pause.
    if (m_bLoggedIn && m_nEnableAutoLogOut == 1)
        ArmAutoLogOut();
}

std::string CUserManager::GetLastErrorText() const
{
    // The text is copied under the lock, as a network log-in may replace it at the same time.
    std::lock_guard lock(m_lock);
    return m_lastError;
}
