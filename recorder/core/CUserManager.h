#pragma once
#include <cstddef>
#include <cstdint>
#include <atomic>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "Channels.h"
#include "recorder/core/SettingsFile.h"

class IEngineTimers;

// One user account as the settings value "UserInfo" stores it (30 of them).
//   0    uint8      enabled       1 = the account may log in
//   1    char[255]  user ID       compared without regard to case
//   256  char[255]  password      its stored form (PasswordHash.h), never the password itself
//   511  uint8[8]   rights        1 = allowed (see CUserManager::CheckRight)
//   519  uint8      restricted    1 = only the channels below
//   520  uint8[16]  channels      1 = the channel is accessible
//   536  uint8[8]   extra         1 for the initial administrator; not read
#pragma pack(push, 1)
struct USERINFO {
    std::uint8_t bEnable;
    char szUserID[255];
    char szPassword[255];
    std::uint8_t byRight[8];
    std::uint8_t byRestrict;
    std::uint8_t byChannel[kChannelCount];
    std::uint8_t byExtra[8];
};
#pragma pack(pop)
static_assert(sizeof(USERINFO) == 544);
static_assert(offsetof(USERINFO, szPassword) == 256);
static_assert(offsetof(USERINFO, byRight) == 511);
static_assert(offsetof(USERINFO, byChannel) == 520);

inline constexpr int kUserCount = 30;

// The two accounts an installation starts with; an installation may name
// others (InitialAccounts::FromInstallation).
struct InitialAccounts {
    std::string adminId = "morel";
    std::string adminPassword = "morel";
    std::string userId = "tansy";
    std::string userPassword = "tansy";

    // The defaults above, each replaced by the registry stand-in's value of
    // the same name under HKEY_CURRENT_USER "SOFTWARE\Overseer\Sentry\Setup"
    // when present: "InitialAdminID", "InitialAdminPassword",
    // "InitialUserID", "InitialUserPassword".
    static InitialAccounts FromInstallation();
};

// The user accounts, the logged-in local user, and the automatic log-in and
// log-out settings.
//
// Keys, in save order: [UserManager] EnableAutoLogOut int32 0;
// EnableAutoLogIn int32 1; AutoTimeOut int32 (minutes, above 0) 5; UserInfo
// 30 x USERINFO (the initial accounts). A save stores every password in its
// hashed form; plain passwords of an older file still log in until then.
//
// Local calls come from the window thread; RemoteLogIn from the network
// threads (the table is guarded).
class CUserManager : public SettingsOwner<CUserManager> {
public:
    // The automatic log-out timer's id on the owner window's timers.
    static constexpr int kAutoLogOutTimerId = 128;
    // Right kinds of CheckRight.
    enum RightKind {
        kLoggedIn = 0,
        kLiveView = 1,
        kSetup = 2,
        kSearch = 3,
        kShutdown = 4,
        kCameraControl = 5,
        kLogAnalyser = 6,
        kRemoteLogIn = 7,
        kRecording = 8,
        kNetworkUsers = 9,
        kRestriction = 10,
    };

    // `timers` (may be null) are the owner window's.
    explicit CUserManager(IEngineTimers* timers, InitialAccounts initial = {});
    virtual ~CUserManager();

    static std::span<const SettingKey<CUserManager>> Keys();
    bool Save(platform::ProfileFile& file);

    // The engine's start: the automatic log-in. FALSE when it failed.
    virtual bool Initialize();

    bool GetUserTable(USERINFO* records) const;
    bool SetUserTable(const USERINFO* records);
    // The stored form of a newly typed password (the text the password field
    // of a record holds); empty when it cannot be made.
    std::string MakeStoredPassword(std::string_view plain) const;

    void AutoLogIn(bool on);
    bool LogIn(const char* userId, const char* password);
    void LogOut();
    bool IsLoggedIn() const { return m_bLoggedIn; }
    // The logged-in user's record, or null.
    const USERINFO* GetCurrentUser() const { return m_bLoggedIn ? &m_CurrentUser : nullptr; }
    bool IsAdministrator();
    bool CheckRight(int kind, int channel) const;
    // The same check for the account of a network user id (enabled, with
    // the remote log-in right); false for an unknown id.
    bool CheckRemoteRight(const char* userId, int kind, int channel) const;
    // 0 refused; for the network -1 (all channels) or the channel mask; for
    // the modem 1 + 2 (camera control) + 4 (search and playback).
    int RemoteLogIn(const char* userId, const char* password, bool modem);

    void SetAutoLogOut(bool enable, int minutes);
    void GetAutoLogOut(bool& enable, int& minutes) const;
    void SetAutoLogIn(bool enable);
    void GetAutoLogIn(bool& enable) const;
    void PauseAutoLogOut();
    void ResumeAutoLogOut();

    std::string GetLastErrorText() const;
    // The initial password of record 0 is not handed out; the network
    // servers get this placeholder (they only show it in a diagnostic text).
    static constexpr const char* kServerPasswordPlaceholder = "********";

    std::int32_t m_nEnableAutoLogOut = 0;
    std::int32_t m_nEnableAutoLogIn = 1;
    std::int32_t m_nAutoTimeOut = 0;
    USERINFO m_UserInfo[kUserCount] = {};

private:
    void SetInitialAccounts();
    void ArmAutoLogOut();
    void KillAutoLogOut();
    // Which record the ID and password open; -1, and whether some record had
    // that ID, otherwise.
    static bool AccountHasRight(const USERINFO& user, int kind, int channel);
    int FindAccount(const char* userId, const char* password, bool needRemoteRight, bool* idKnown) const;
    void SetError(const char* text);

    IEngineTimers* m_timers;
    InitialAccounts m_initial;
    mutable std::mutex m_lock; // the table, the current user and the text
    USERINFO m_CurrentUser = {};
    std::atomic<bool> m_bLoggedIn{false};
    std::string m_lastError = "No Error";
};
