// The user accounts: the stored password form, the log-in rules, the
// automatic log-in and log-out, and the rights.
#include <cstring>

#include <gtest/gtest.h>

#include "platform/Profile.h"
#include "platform/Registry.h"
#include "platform/testing/TestSupport.h"
#include "recorder/core/CUserManager.h"
#include "recorder/core/PasswordHash.h"
#include "recorder/core/tests/EngineTestSupport.h"
#include "store/tests/StoreTestSupport.h"

namespace {

using enginetest::FakeEngineTimers;

// Builds a record with access to all channels. The rights and the restriction flag stay zero from
// the initialisation, so tests add what they need. The ID and the password are copied without a
// length check and must fit their fields with the terminator.
USERINFO Account(const char* id, const char* password, bool enabled = true)
{
    USERINFO record{};
    record.bEnable = enabled ? 1 : 0;
    std::strcpy(record.szUserID, id);
    std::strcpy(record.szPassword, password);
    std::fill(std::begin(record.byChannel), std::end(record.byChannel), 1);
    return record;
}

class UserManagerTest : public ::testing::Test {
protected:
    // The logger is shared by the whole process and keeps a pointer to m_log, so TearDown has to
    // take it away before the fixture is destroyed.
    void SetUp() override { CLogger::Instance()->SetRecordSinkForTesting(&m_log); }
    void TearDown() override { CLogger::Instance()->SetRecordSinkForTesting(nullptr); }

    std::string Path() const { return m_folder / "Config/DvrConfig.ini"; }
    // The stored table as the file holds it.
    std::vector<USERINFO> StoredTable() const
    {
        // Reads the raw records without going through CUserManager, so a test sees what is on disk
        // and not what a manager makes of it. If the read fails, the expectation is recorded and
        // the records stay zero.
        std::vector<USERINFO> records(kUserCount);
        EXPECT_TRUE(platform::ReadProfileStruct(Path(), "UserManager", "UserInfo",
                                                std::as_writable_bytes(std::span(records))));
        return records;
    }

    // A manager that loads the saved file logs each of these accounts in.
    void ExpectLogInAfterReload(std::initializer_list<std::pair<const char*, const char*>> accounts)
    {
        // A separate manager knows nothing but the file, so the log-ins cannot succeed on what the
        // saving manager still holds in memory. The accounts are logged in one after another
        // without a log-out between them.
        CUserManager reader(&m_timers);
        reader.LoadConfig(Path());
        for (const auto& [id, password] : accounts)
            EXPECT_TRUE(reader.LogIn(id, password)) << id;
    }

    platform::testing::TempFolder m_folder{"users-test"};
    storetest::CapturedLog m_log;
    // Managers are locals of the tests and point to these timers, so they are gone before the
    // fixture is.
    FakeEngineTimers m_timers;
};

TEST_F(UserManagerTest, TheFileHoldsNoReadablePassword)
{
    // No configuration was loaded, so the table saved here holds the initial accounts, morel and
    // tansy, each with its ID as the password.
    CUserManager users(&m_timers);
    ASSERT_TRUE(users.SaveConfig(Path()));
    // A missing key turns into an empty string, which then fails the length check below with a
    // readable message.
    const std::string value = platform::ProfileFile([&] {
                                  platform::ProfileFile f(Path());
                                  f.Load();
                                  return f;
                              }()).GetString("UserManager", "UserInfo").value_or("");
    // Each stored byte takes two characters. The table has 16320 bytes and the format adds one,
    // which makes 32642 characters.
    EXPECT_EQ(value.size(), 2u * (16320 + 1));
    const std::vector<USERINFO> stored = StoredTable();
    for (int i = 0; i < kUserCount; ++i) {
        SCOPED_TRACE(i);
        const auto* bytes = reinterpret_cast<const char*>(&stored[i]);
        // Takes 255 bytes from offset 256, where the password lies, whatever terminators are among
        // them. Plain text left behind a shorter hash would be found too, which reading the field
        // as a C string would miss.
        const std::string field(bytes + 256, 255);
        EXPECT_EQ(field.find("morel"), std::string::npos);
        EXPECT_EQ(field.find("tansy"), std::string::npos);
        if (i < 2) {
            // rfind with position 0 can match only at the start, so this checks the prefix of the
            // hashed form.
            EXPECT_EQ(field.rfind("$p2$10000$", 0), 0u);
        } else {
            // Unused records must be zero throughout, so that no leftover memory reaches the file.
            EXPECT_EQ(field, std::string(255, '\0'));
        }
    }
    ExpectLogInAfterReload({{"morel", "morel"}, {"tansy", "tansy"}});
}

TEST_F(UserManagerTest, PlainPasswordsOfAnOlderFileLogInAndAreHashedAtTheNextSave)
{
    USERINFO table[kUserCount] = {};
    table[0] = Account("boss", "Secret-1");
    table[1] = Account("clerk", "counter");
    // Written directly, because SaveConfig would hash the passwords and the file would no longer
    // look like an older one.
    ASSERT_TRUE(platform::WriteProfileStruct(Path(), "UserManager", "UserInfo", table));

    CUserManager users(&m_timers);
    users.LoadConfig(Path());
    EXPECT_TRUE(users.LogIn("boss", "Secret-1"));
    // A plain stored password is compared with its case, just as a hashed one is.
    EXPECT_FALSE(users.LogIn("boss", "secret-1"));
    ASSERT_TRUE(users.SaveConfig(Path()));

    const std::vector<USERINFO> stored = StoredTable();
    EXPECT_TRUE(password::IsHashed(stored[0].szPassword));
    EXPECT_TRUE(password::IsHashed(stored[1].szPassword));
    EXPECT_EQ(std::string(stored[0].szPassword).find("Secret"), std::string::npos);
    // That the stored text looks like a hash is not enough; the log-ins prove that it was made
    // from the right password.
    ExpectLogInAfterReload({{"clerk", "counter"}, {"boss", "Secret-1"}});
}

TEST_F(UserManagerTest, TheLogInRules)
{
    USERINFO table[kUserCount] = {};
    // Record 0 is stored hashed and the others plain, so the cases below cover both forms.
    table[0] = Account("morel", password::Hash("morel").c_str());
    table[1] = Account("tansy", "tansy"); // a plain one from an older file
    table[2] = Account("guest", "pw", false);
    table[3] = Account("blank", "");
    // An account without a password cannot be used: even an empty entry does not match it.
    table[4] = Account("viewer", "v"); // network log-in, channels 1 and 3 (indices 0 and 2)
    table[4].byRight[5] = 1;
    table[4].byRestrict = 1;
    std::fill(std::begin(table[4].byChannel), std::end(table[4].byChannel), 0);
    table[4].byChannel[0] = 1;
    table[4].byChannel[2] = 1;
    table[5] = Account("modem", "m"); // camera control, no playback
    table[5].byRight[5] = 1;
    table[5].byRight[3] = 1;
    table[6] = Account("open", "o"); // network log-in, no restriction
    table[6].byRight[5] = 1;
    table[7] = Account("nobody", "n"); // restricted to no channel
    table[7].byRight[5] = 1;
    table[7].byRestrict = 1;
    std::fill(std::begin(table[7].byChannel), std::end(table[7].byChannel), 0);

    struct Case {
        const char* name;
        const char* id;
        const char* password;
        int remote; // -1 local log-in; 0 network; 1 modem
        // For a local log-in 1 is success. For a network log-in it is a channel mask: indices 0
        // and 2 give 1 + 4 = 5, and an unrestricted account gives -1, all bits set. A modem log-in
        // answers differently: its account has all channels, yet the result is 3.
        int result;
        const char* text;
    };
    // A remote result of 0 is ambiguous, since a valid account with no channel gives it as well as
    // a failure; the text tells them apart. A disabled account and one without the remote right
    // are reported like an unknown ID, so the text does not reveal that they exist.
    const Case cases[] = {
        {"ID in other case", "MoReL", "morel", -1, 1, "LogIn OK."},
        {"password in other case", "morel", "MOREL", -1, 0, "Invalid Password."},
        {"plain stored password", "tansy", "tansy", -1, 1, "LogIn OK."},
        {"disabled account", "guest", "pw", -1, 0, "Invalid UserID."},
        {"wrong password", "tansy", "tansi", -1, 0, "Invalid Password."},
        {"unknown ID", "nemo", "x", -1, 0, "Invalid UserID."},
        {"empty stored password", "blank", "", -1, 0, "Invalid Password."},
        {"network, channels 1 and 3", "viewer", "v", 0, 5, "Network LogIn OK."},
        {"network, no restriction", "open", "o", 0, -1, "Network LogIn OK."},
        {"network, no channel", "nobody", "n", 0, 0, "Network LogIn OK."},
        {"modem, camera control only", "modem", "m", 1, 3, "Network LogIn OK."},
        {"network without the remote right", "tansy", "tansy", 0, 0, "Invalid UserID."},
        {"network, wrong password", "viewer", "w", 0, 0, "Invalid Password."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new manager for each case, so that no current user or error text is left from the one
        // before.
        CUserManager users(&m_timers);
        ASSERT_TRUE(users.SetUserTable(table));
        if (c.remote < 0) {
            EXPECT_EQ(users.LogIn(c.id, c.password), c.result == 1);
            EXPECT_EQ(users.IsLoggedIn(), c.result == 1);
        } else {
            EXPECT_EQ(users.RemoteLogIn(c.id, c.password, c.remote == 1), c.result);
            EXPECT_FALSE(users.IsLoggedIn()) << "the local user does not change";
        }
        EXPECT_EQ(users.GetLastErrorText(), c.text);
    }
}

TEST_F(UserManagerTest, AutomaticLogInAndLogOut)
{
    USERINFO table[kUserCount] = {};
    table[0] = Account("morel", "morel", false);
    CUserManager users(&m_timers);
    ASSERT_TRUE(users.SetUserTable(table));

    // Record 0 is logged in even when disabled, and the use is logged.
    users.AutoLogIn(true);
    ASSERT_TRUE(users.IsLoggedIn());
    EXPECT_STREQ(users.GetCurrentUser()->szUserID, "morel");
    EXPECT_EQ(users.GetLastErrorText(), "LogIn OK.");
    EXPECT_EQ(m_log.Count("Automatic log-in of user record 0.", "CUserManager"), 1);
    EXPECT_EQ(m_timers.Period(CUserManager::kAutoLogOutTimerId), -1) << "log-out is off";

    // The second argument is in minutes and the timer in milliseconds. Zero becomes one minute,
    // 60000, since a period of 0 would make no sense; 5 becomes 300000.
    users.SetAutoLogOut(true, 0);
    EXPECT_EQ(m_timers.Period(CUserManager::kAutoLogOutTimerId), 60000);
    users.SetAutoLogOut(true, 5);
    EXPECT_EQ(m_timers.Period(CUserManager::kAutoLogOutTimerId), 300000);
    // Pausing removes the timer but keeps the setting, so resuming brings back the same 300000 ms.
    users.PauseAutoLogOut();
    EXPECT_EQ(m_timers.Period(CUserManager::kAutoLogOutTimerId), -1);
    users.ResumeAutoLogOut();
    EXPECT_EQ(m_timers.Period(CUserManager::kAutoLogOutTimerId), 300000);
    users.LogOut();
    EXPECT_FALSE(users.IsLoggedIn());
    EXPECT_EQ(m_timers.Period(CUserManager::kAutoLogOutTimerId), -1);

    users.AutoLogIn(true);
    EXPECT_EQ(m_log.Count("Automatic log-in of user record 0.", "CUserManager"), 2);
    // The log-out stopped the timer without forgetting the five minutes, so the next log-in starts
    // it again.
    EXPECT_EQ(m_timers.Period(CUserManager::kAutoLogOutTimerId), 300000);
    users.LogOut();
    // With the setting off, AutoLogIn leaves nobody logged in, although record 0 still exists.
    users.SetAutoLogIn(false);
    users.AutoLogIn(true);
    EXPECT_FALSE(users.IsLoggedIn());
    for (const auto& entry : m_log.Entries())
        EXPECT_EQ(entry.text.find("morel"), std::string::npos) << "no password or ID in the log";
}

TEST_F(UserManagerTest, InitialAccountsAreInstallationSettings)
{
    // Points the registry at a file in the temporary folder, so the machine's own settings are
    // neither read nor changed.
    platform::SetRegistryFileForTesting(m_folder / "registry.ini");
    platform::Registry().WriteString(platform::RegistryHive::CurrentUser, "SOFTWARE\\Overseer\\Sentry\\Setup",
                                     "InitialAdminPassword", "gentian");
    const InitialAccounts accounts = InitialAccounts::FromInstallation();
    // Reset as soon as the accounts are read; what follows uses the copy in accounts, and later
    // tests must not find this file.
    platform::SetRegistryFileForTesting({});
    EXPECT_EQ(accounts.adminId, "morel");
    EXPECT_EQ(accounts.adminPassword, "gentian");
    // Just the administrator's password was set, so the other values keep their defaults.
    EXPECT_EQ(accounts.userPassword, "tansy");
    CUserManager users(&m_timers, accounts);
    EXPECT_FALSE(users.LogIn("morel", "morel"));
    EXPECT_TRUE(users.LogIn("morel", "gentian"));
    EXPECT_TRUE(users.IsAdministrator());
    // IsAdministrator also replaces the last error text, here that of the log-in before it.
    EXPECT_EQ(users.GetLastErrorText(), "User is Administrator.");
    EXPECT_TRUE(users.LogIn("tansy", "tansy"));
    EXPECT_FALSE(users.IsAdministrator());
}

TEST_F(UserManagerTest, CheckRightForEveryKindAndChannel)
{
    USERINFO table[kUserCount] = {};
    table[0] = Account("admin", "a");
    std::fill(std::begin(table[0].byRight), std::end(table[0].byRight), 1);
    table[1] = Account("restricted", "r"); // every right, channel 0 only
    std::fill(std::begin(table[1].byRight), std::end(table[1].byRight), 1);
    table[1].byRestrict = 1;
    std::fill(std::begin(table[1].byChannel), std::end(table[1].byChannel), 0);
    table[1].byChannel[0] = 1;
    table[2] = Account("plain", "p"); // no right, no restriction

    // Per kind 0..10, the answers for channels 0, 15 and 255 as "TTF".
    struct Row {
        const char* user;
        const char* answers[11];
    };
    // The restricted row shows how a kind treats the channel. Kinds 1 and 8 refuse 15 but accept
    // 255, kinds 2 and 5 refuse both, and the others ignore it. Kinds 0 and 1 need no right, as
    // the plain row shows. Kind 10 is reversed: it holds for the restricted account and fails for
    // the administrator, who has every right.
    const Row rows[] = {
        {"admin", {"TTT", "TTT", "TTT", "TTT", "TTT", "TTT", "TTT", "TTT", "TTT", "TTT", "FFF"}},
        {"restricted", {"TTT", "TFT", "TFF", "TTT", "TTT", "TFF", "TTT", "TTT", "TFT", "TTT", "TTT"}},
        {"plain", {"TTT", "TTT", "FFF", "FFF", "FFF", "FFF", "FFF", "FFF", "FFF", "FFF", "FFF"}},
        {nullptr, {"FFF", "FFF", "FFF", "FFF", "FFF", "FFF", "FFF", "FFF", "FFF", "FFF", "FFF"}},
    };
    const int channels[3] = {0, 15, 255};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.user ? row.user : "nobody");
        // A manager for each row, so the last one really has nobody logged in.
        CUserManager users(&m_timers);
        ASSERT_TRUE(users.SetUserTable(table));
        if (row.user) {
            // The first letter of the name is enough to pick the password, since the three names
            // begin differently.
            ASSERT_TRUE(users.LogIn(row.user, row.user[0] == 'a' ? "a" : row.user[0] == 'r' ? "r" : "p"));
        }
        for (int kind = 0; kind <= 10; ++kind)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(users.CheckRight(kind, channels[c]), row.answers[kind][c] == 'T')
                    << "kind " << kind << " channel " << channels[c];
        // Kinds outside 0 to 10 are refused, even for the account with every right.
        EXPECT_FALSE(users.CheckRight(11, 0));
        EXPECT_FALSE(users.CheckRight(-1, 0));
    }
}

} // namespace
