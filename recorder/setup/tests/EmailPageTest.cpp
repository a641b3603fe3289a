// The E-Mail tab: the recipient lists as comma-joined texts, the interval
// and the mail timer, the typed values across a tab change, and the way to
// the settings file.
#include "DevicePageTestSupport.h"
#include "platform/Profile.h"
#include "recorder/core/CSMTPConnector.h"
#include "recorder/core/CVornManager.h"
#include "recorder/setup/CConfigEmailPage.h"
#include "ui/SpinButton.h"

namespace {

using Page = CConfigEmailPage;
// Types values into the E-Mail page, applies the dialog and follows them into the engine's mail
// connector, the mail timer and the settings file. Apply carries the values only as far as the
// engine; a whole save of the configuration is what puts them into the file. Tests that check the
// way back either open a second dialog or load the file into a separate connector.
constexpr int kTab = 10;

class EmailPageTest : public setuptest::DevicePageTest {
protected:
    CSMTPConnector& Connector() { return *rig.Manager().GetSMTPConnector(); }
};

// "a@x, b@y" is split at the comma and the blanks around each address are dropped, giving two
// recipients. The second dialog builds its text from that list, so it shows "a@x,b@y" without the
// blank that was typed.
TEST_F(EmailPageTest, RecipientsAreParsedAtCommasAndShownJoinedByCommas)
{
    Open();
    Page& page = ShowTab<Page>(kTab);
    EXPECT_EQ(page.itemText(Page::kIdPort), "25");
    page.setItemText(Page::kIdTo, "a@x, b@y");
    page.setItemText(Page::kIdCc, " c@z ");
    EXPECT_TRUE(page.IsModified());
    dialog->OnApplyButton();
    ASSERT_EQ(Connector().GetRecipientCount(CSMTPConnector::kTo), 2);
    EXPECT_EQ(Connector().GetRecipient(0, CSMTPConnector::kTo), "a@x");
    EXPECT_EQ(Connector().GetRecipient(1, CSMTPConnector::kTo), "b@y");
    ASSERT_EQ(Connector().GetRecipientCount(CSMTPConnector::kCc), 1);
    EXPECT_EQ(Connector().GetRecipient(0, CSMTPConnector::kCc), "c@z");
    EXPECT_EQ(Connector().GetRecipientCount(CSMTPConnector::kBcc), 0);

    Open();
    Page& again = ShowTab<Page>(kTab);
    EXPECT_EQ(again.itemText(Page::kIdTo), "a@x,b@y");
    EXPECT_EQ(again.itemText(Page::kIdCc), "c@z");
}

TEST_F(EmailPageTest, AnIntervalOfFifteenRestartsTheMailTimerAtFifteenSeconds)
{
    // The timer has to start from another period, or the 15 seconds at the end would prove
    // nothing.
    ASSERT_EQ(rig.timers.Period(CVornManager::kTimerMail), 60'000);
    Open();
    Page& page = ShowTab<Page>(kTab);
    auto* spin = page.itemAs<ui::SpinButton>(Page::kIdIntervalSpin);
    ASSERT_NE(spin, nullptr);
    EXPECT_EQ(spin->lower(), 15);
    EXPECT_EQ(spin->upper(), 600);
    // From 16 the first step down gives 15, the lower limit, and the second must leave it there.
    spin->setPos(16);
    spin->step(-1);
    spin->step(-1);
    EXPECT_EQ(page.itemInt(Page::kIdInterval), 15);
    EXPECT_TRUE(page.IsModified());
    dialog->OnApplyButton();
    EXPECT_EQ(Connector().m_nInterval, 15);
    EXPECT_EQ(rig.timers.Period(CVornManager::kTimerMail), 15'000);
}

// Leaving the page must neither discard the text nor need an Apply first; the value is still in
// the control on return and reaches the connector with the later Apply.
TEST_F(EmailPageTest, ATypedServerOutlivesATabChange)
{
    Open();
    Page& page = ShowTab<Page>(kTab);
    page.setItemText(Page::kIdServer, "mail.example.org");
    // The base type is enough here, as tab 7 is opened only to leave the E-Mail page.
    ShowTab<CConfigPage>(7);
    EXPECT_FALSE(page.isVisible());
    ShowTab<Page>(kTab);
    EXPECT_EQ(page.itemText(Page::kIdServer), "mail.example.org");
    dialog->OnApplyButton();
    EXPECT_STREQ(Connector().m_szServerAddress, "mail.example.org");
}

TEST_F(EmailPageTest, ANameOverTheLimitIsRefusedWhenRead)
{
    // Put in place before the dialog opens, so that there is a known name to find unchanged after
    // the refusal.
    std::strcpy(Connector().m_szUserName, "Front desk");
    Open();
    Page& page = ShowTab<Page>(kTab);
    // 256 characters is one more than the limit. Apply must show the message once and leave the
    // connector's name alone.
    page.setItemText(Page::kIdSenderName, QString(256, 'n'));
    dialog->OnApplyButton();
    ASSERT_EQ(messages.Boxes().size(), 1u);
    EXPECT_EQ(messages.Boxes()[0].text, "Please enter no more than 255 characters.");
    EXPECT_STREQ(Connector().m_szUserName, "Front desk");
}

TEST_F(EmailPageTest, TheValuesReachTheSmtpSectionAtTheNextWholeSave)
{
    Open();
    Page& page = ShowTab<Page>(kTab);
    page.setItemText(Page::kIdServer, "10.0.0.25");
    page.setItemText(Page::kIdSenderName, "Lobby recorder");
    page.setItemText(Page::kIdSenderAddress, "dvr@site");
    page.setItemText(Page::kIdTo, "a@x, b@y");
    page.setItemText(Page::kIdBcc, "audit@site");
    dialog->OnApplyButton();
    ASSERT_TRUE(rig.Manager().SaveConfig(rig.SettingsPath()));

    platform::ProfileFile file(rig.SettingsPath());
    ASSERT_TRUE(file.Load());
    // A new connector filled from the file alone, so the checks cannot be met by values still in
    // the engine's memory.
    CSMTPConnector stored;
    ASSERT_TRUE(stored.Load(file));
    EXPECT_STREQ(stored.m_szServerAddress, "10.0.0.25");
    EXPECT_STREQ(stored.m_szUserName, "Lobby recorder");
    EXPECT_STREQ(stored.m_szUserAddress, "dvr@site");
    EXPECT_STREQ(stored.m_szTo, "a@x,b@y");
    EXPECT_STREQ(stored.m_szBcc, "audit@site");
    // Loading also has to rebuild the recipient list from the joined text, not just restore the
    // text.
    EXPECT_EQ(stored.GetRecipientCount(CSMTPConnector::kTo), 2);
}

} // namespace
