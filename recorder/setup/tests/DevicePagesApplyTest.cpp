// The dialog with every page: each page that exists is created, and Apply
// applies the modified pages in the fixed order (the User management page
// saves the settings file after the Receiver and VideoOut pages and before
// the E-Mail and Preset pages). A later whole save then holds every value.
#include <cstring>

#include "DevicePageTestSupport.h"
#include "platform/Profile.h"
#include "recorder/core/CDeviceLayer.h"
#include "recorder/core/CSMTPConnector.h"
#include "recorder/core/CUserManager.h"
#include "recorder/core/CVornManager.h"
#include "recorder/core/PasswordHash.h"
#include "recorder/setup/CConfigEmailPage.h"
#include "recorder/setup/CConfigPresetPage.h"
#include "recorder/setup/CConfigReceiverPage.h"
#include "recorder/setup/CConfigUserPage.h"
#include "recorder/setup/CConfigVideoOutPage.h"
#include "recorder/setup/ConfigPages.h"
#include "ui/SpinButton.h"

namespace {

// What the settings file holds of the five pages' values.
struct Stored {
    // The -1 and 255 starting values differ from everything the test expects, so they cannot pass
    // for a value that was saved.
    std::int32_t swapHorizontal = -1;
    tagRECEIVERTYPE receiver{-1, -1};
    CVornManager::SCENARIO scenario[16] = {};
    std::uint32_t reverse[16] = {};
    std::uint8_t tvCurrent = 255;
    std::int32_t tvSwitchTime = -1;
    std::string server;
    std::string to;
    USERINFO users[kUserCount] = {};

    // Reads the file once, on construction, so each object is a picture of the file at that
    // moment. The results of the reads are not checked here; the test judges the values.
    explicit Stored(const std::string& path)
    {
        platform::ReadProfileStruct(path, "RECEIVER", "SwapHorizontal", swapHorizontal);
        platform::ReadProfileStruct(path, "RECEIVER", "RECEIVER TYPE", receiver);
        platform::ReadProfileStruct(path, "Preset", "Scenario", scenario);
        platform::ReadProfileStruct(path, "Preset", "Reverse", reverse);
        platform::ReadProfileStruct(path, "Driver", "TVOUT Current Channel", tvCurrent);
        platform::ReadProfileStruct(path, "Driver", "TVOUT switchTime", tvSwitchTime);
        platform::ProfileFile file(path);
        file.Load();
        // The mail values are read through a connector of its own, which leaves the engine's
        // connector untouched.
        CSMTPConnector smtp;
        smtp.Load(file);
        server = smtp.m_szServerAddress;
        to = smtp.m_szTo;
        platform::ReadProfileStruct(path, "UserManager", "UserInfo", users);
    }
};

class DevicePagesApplyTest : public setuptest::DevicePageTest {};

// The save made by the User management page in the middle of Apply serves as a snapshot. Values of
// pages applied earlier are already in that file, while values of pages applied later have reached
// the engine only. Every page is given an edit, since an unmodified one would not be applied and
// would show nothing about the order.
TEST_F(DevicePagesApplyTest, EveryPageIsMadeAndApplyKeepsTheFixedOrder)
{
    Open();
    for (int tab = 0; tab < CConfigDlg::kPageCount; ++tab) {
        // Asks the factory directly, so a tab it makes no page for is not demanded of the dialog.
        // From tab 7 on, the loop below demands a page in any case.
        if (MakeConfigPage(tab)) {
            EXPECT_NE(dialog->Page(tab), nullptr) << tab;
        }
    }
    for (int tab = 7; tab < CConfigDlg::kPageCount; ++tab)
        EXPECT_NE(dialog->Page(tab), nullptr) << tab;

    auto& receiver = ShowTab<CConfigReceiverPage>(7);
    // List index 4 is port 5: the list counts from 0 and the ports from 1.
    Choose(receiver, CConfigReceiverPage::kIdPortList, 4);
    Click(receiver, CConfigReceiverPage::kIdSwapHorizontal);

    auto& preset = ShowTab<CConfigPresetPage>(8);
    // Channel index 2 selects m_Scenario[2], whereas preset index 2 stands for preset 3. Add uses
    // the dwell time shown on the page, which is expected to be 5.
    Choose(preset, CConfigPresetPage::kIdChannel, 2);
    Choose(preset, CConfigPresetPage::kIdPreset, 2);
    Click(preset, CConfigPresetPage::kIdAdd);
    Click(preset, CConfigPresetPage::kIdReverse);

    auto& videoOut = ShowTab<CConfigVideoOutPage>(9);
    Choose(videoOut, CConfigVideoOutPage::kIdChannel, 5);
    auto* gap = videoOut.itemAs<ui::SpinButton>(CConfigVideoOutPage::kIdTimeGapSpin);
    // setPos only gives the starting point; step(1) acts as the operator's click on the arrow and
    // brings the gap to 7.
    gap->setPos(6);
    gap->step(1);

    auto& email = ShowTab<CConfigEmailPage>(10);
    email.setItemText(CConfigEmailPage::kIdServer, "smtp.site");
    email.setItemText(CConfigEmailPage::kIdTo, "ops@site");

    auto& user = ShowTab<CConfigUserPage>(11);
    // The row comes first, since Modify works on the selected user; row 3 is record 3 of the user
    // table. The password is entered in both fields so that the confirmation agrees.
    ClickRow(user, CConfigUserPage::kIdList, 3);
    user.setItemText(CConfigUserPage::kIdUserId, "night");
    user.setItemText(CConfigUserPage::kIdPassword, "N1ght-pw");
    user.setItemText(CConfigUserPage::kIdConfirm, "N1ght-pw");
    Click(user, CConfigUserPage::kIdModify);

    dialog->OnApplyButton();
    // A page that refused its values would have shown a message, so an empty list means that all
    // five were accepted.
    EXPECT_TRUE(messages.Boxes().empty());

    // Every value is in the engine.
    CVornManager& engine = rig.Manager();
    EXPECT_EQ(engine.m_nSwapHorizontal, 1);
    EXPECT_EQ(engine.m_ReceiverType.port, 5);
    EXPECT_EQ(engine.m_Scenario[2].preset[0], 3);
    EXPECT_EQ(engine.m_Scenario[2].dwell[0], 5);
    EXPECT_EQ(engine.m_dwReverse[2], 1u);
    EXPECT_EQ(engine.GetDeviceLayer()->GetTvOutChannel(), 5);
    EXPECT_EQ(engine.GetDeviceLayer()->GetTvOutSwitchTime(), 7);
    EXPECT_STREQ(engine.GetSMTPConnector()->m_szServerAddress, "smtp.site");

    // The User management page saved after Receiver and VideoOut, before
    // E-Mail and Preset.
    {
        // Has to be read before the whole save below, which overwrites the file and with it the
        // evidence of the order.
        const Stored file(rig.SettingsPath());
        EXPECT_EQ(file.swapHorizontal, 1);
        EXPECT_EQ(file.receiver.port, 5);
        EXPECT_EQ(file.tvCurrent, 5);
        EXPECT_EQ(file.tvSwitchTime, 7);
        EXPECT_STREQ(file.users[3].szUserID, "night");
        EXPECT_EQ(file.server, "");
        EXPECT_EQ(file.scenario[2].dwell[0], 0);
        EXPECT_EQ(file.reverse[2], 0u);
    }

    // The next whole save holds them all, and they load back the same.
    ASSERT_TRUE(engine.SaveConfig(rig.SettingsPath()));
    // Read again after the whole save; the object above still holds the earlier contents.
    const Stored file(rig.SettingsPath());
    EXPECT_EQ(file.swapHorizontal, engine.m_nSwapHorizontal);
    EXPECT_EQ(file.receiver.receiver, engine.m_ReceiverType.receiver);
    EXPECT_EQ(file.receiver.port, engine.m_ReceiverType.port);
    // Compares all 16 channels byte by byte, so a save that damaged a channel nobody edited would
    // fail too.
    EXPECT_EQ(std::memcmp(file.scenario, engine.m_Scenario, sizeof file.scenario), 0);
    EXPECT_EQ(std::memcmp(file.reverse, engine.m_dwReverse, sizeof file.reverse), 0);
    EXPECT_EQ(file.tvCurrent, engine.GetDeviceLayer()->GetTvOutChannel());
    EXPECT_EQ(file.server, "smtp.site");
    EXPECT_EQ(file.to, "ops@site");
    USERINFO users[kUserCount];
    // Copies the table out of the user manager, to be compared with the file as a whole, untouched
    // users included.
    engine.GetUserManager()->GetUserTable(users);
    EXPECT_EQ(std::memcmp(file.users, users, sizeof users), 0);
    // The typed password is checked through the hash helper, not by comparing it with the stored
    // field as text.
    EXPECT_TRUE(password::Matches(file.users[3].szPassword, "N1ght-pw"));
}

} // namespace
