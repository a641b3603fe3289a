// The User management tab: the list, the administrator's record, rights and
// channel boxes, the password edits, Modify and Delete, and Apply through
// the user manager into the settings file.
#include <fstream>
#include <sstream>

#include <QFocusEvent>

#include "DevicePageTestSupport.h"
#include "recorder/core/CUserManager.h"
#include "recorder/core/CVornManager.h"
#include "recorder/core/PasswordHash.h"
#include "recorder/setup/CConfigUserPage.h"
#include "recorder/setup/DevicePageTexts.h"
#include "ui/SpinButton.h"

namespace {

using Page = CConfigUserPage;
constexpr int kTab = 11;

// Each test drives the page as an operator would and then reads its working records. Users()
// reaches the manager behind the dialog, which shows what Apply handed over.
class UserPageTest : public setuptest::DevicePageTest {
protected:
    Page& OpenPage()
    {
        Open();
        return ShowTab<Page>(kTab);
    }
    // Fills the edits only; a record changes when Modify is clicked afterwards.
    void Type(Page& page, const char* id, const char* password, const char* confirm)
    {
        page.setItemText(Page::kIdUserId, id);
        page.setItemText(Page::kIdPassword, password);
        page.setItemText(Page::kIdConfirm, confirm);
    }
    // The box clicked although it may be disabled (a click message reaching it).
    static void Tick(Page& page, int id, bool ticked)
    {
        // The state is set first because the handler run by command() reads the box as already
        // toggled. setChecked() by itself runs no handler, which other tests use to preset boxes.
        page.setChecked(id, ticked);
        page.command(id);
    }
    CUserManager& Users() { return *rig.Manager().GetUserManager(); }
};

// Record 0 is the administrator: its rights are all ticked but locked, and Delete and the channel
// restriction are disabled. Modify may still change its ID and password.
TEST_F(UserPageTest, TheAdministratorsRecordTakesANewIdAndPasswordButStays)
{
    Page& page = OpenPage();
    EXPECT_EQ(Rows(page, Page::kIdList), 30);
    // The list numbers records from 1, so record 0 shows as "01" and record 2 as "03".
    EXPECT_EQ(Row(page, Page::kIdList, 0), QStringList({"01", "Used", "morel"}));
    EXPECT_EQ(Row(page, Page::kIdList, 2), QStringList({"03", "Not used", ""}));
    EXPECT_EQ(page.SelectedRecord(), 0);
    EXPECT_FALSE(page.item(Page::kIdDelete)->isEnabled());
    EXPECT_FALSE(page.item(Page::kIdRestriction)->isEnabled());
    for (int id : Page::kRightBoxIds) {
        EXPECT_FALSE(page.item(id)->isEnabled()) << id;
        EXPECT_TRUE(page.isChecked(id)) << id;
    }
    EXPECT_TRUE(page.isChecked(Page::kIdUserManagement));
    EXPECT_FALSE(page.item(Page::kIdUserManagement)->isEnabled());

    Type(page, "chief", "N3w-secret", "N3w-secret");
    Click(page, Page::kIdModify);
    EXPECT_TRUE(messages.Boxes().empty());
    EXPECT_EQ(Row(page, Page::kIdList, 0), QStringList({"01", "Used", "chief"}));
    // The record holds a hash, so the password is checked through Matches() and not by comparing
    // text.
    EXPECT_TRUE(password::Matches(page.Record(0).szPassword, "N3w-secret"));
    // Modify rewrites the ID and password but must leave the administrator's rights set.
    EXPECT_EQ(page.Record(0).byRight[0], 1);
    // Still no Delete for it, even when asked.
    page.command(Page::kIdDelete);
    EXPECT_EQ(page.Record(0).bEnable, 1);
    EXPECT_FALSE(page.item(Page::kIdDelete)->isEnabled());
}

TEST_F(UserPageTest, ARightBoxOfASlotNotInUseIsUndone)
{
    Page& page = OpenPage();
    ClickRow(page, Page::kIdList, 5);
    EXPECT_FALSE(page.item(Page::kRightBoxIds[3])->isEnabled());
    // The handler runs despite the disabled box, finds the slot not in use and takes the tick
    // back, so byte 3 stays 0.
    Tick(page, Page::kRightBoxIds[3], true);
    EXPECT_FALSE(page.isChecked(Page::kRightBoxIds[3]));
    EXPECT_EQ(page.Record(5).byRight[3], 0);
    // The page counts as modified even though the tick was undone.
    EXPECT_TRUE(page.IsModified());
}

TEST_F(UserPageTest, ModifyPutsASlotInUseWithTheTickedRights)
{
    Page& page = OpenPage();
    ClickRow(page, Page::kIdList, 5);
    Type(page, "guard", "pw-5", "pw-5");
    // Only the box state is set here. Going through Tick() would run the handler, which undoes
    // ticks while the slot is not in use; Modify collects them instead.
    page.setChecked(Page::kRightBoxIds[3], true);
    page.setChecked(Page::kRightBoxIds[6], true);
    Click(page, Page::kIdModify);
    EXPECT_EQ(Row(page, Page::kIdList, 5), QStringList({"06", "Used", "guard"}));
    const USERINFO& user = page.Record(5);
    EXPECT_EQ(user.bEnable, 1);
    // Boxes 3 and 6 were ticked, so exactly bytes 3 and 6 are 1.
    const std::uint8_t rights[8] = {0, 0, 0, 1, 0, 0, 1, 0};
    for (int right = 0; right < 8; ++right)
        EXPECT_EQ(user.byRight[right], rights[right]) << right;
    EXPECT_TRUE(password::IsHashed(user.szPassword));
    // Now in use: its boxes are live.
    EXPECT_TRUE(page.item(Page::kRightBoxIds[0])->isEnabled());
    EXPECT_TRUE(page.item(Page::kIdDelete)->isEnabled());
    Click(page, Page::kIdDelete);
    // Delete frees the slot but keeps its row: the name goes, the password is emptied and the
    // record can be used again.
    EXPECT_EQ(Row(page, Page::kIdList, 5), QStringList({"06", "Not used", ""}));
    EXPECT_EQ(page.Record(5).bEnable, 0);
    EXPECT_EQ(page.Record(5).szPassword[0], '\0');
}

TEST_F(UserPageTest, ClearingTheChannelRestrictionDisablesTheChannelBoxesAndKeepsTheirBytes)
{
    Page& page = OpenPage();
    ClickRow(page, Page::kIdList, 1);
    EXPECT_FALSE(page.item(kChannelBoxIds[0])->isEnabled());
    // The restriction is off for this user at first, so this click turns it on and enables all the
    // channel boxes.
    Click(page, Page::kIdRestriction);
    EXPECT_EQ(page.Record(1).byRestrict, 1);
    for (int id : kChannelBoxIds)
        EXPECT_TRUE(page.item(id)->isEnabled()) << id;
    // The channel bytes start at 1, so one click unticks the box and byte 2 becomes 0.
    Click(page, kChannelBoxIds[2]);
    EXPECT_EQ(page.Record(1).byChannel[2], 0);
    Click(page, Page::kIdRestriction);
    EXPECT_EQ(page.Record(1).byRestrict, 0);
    for (int channel = 0; channel < 16; ++channel) {
        EXPECT_FALSE(page.item(kChannelBoxIds[channel])->isEnabled()) << channel;
        // Turning the restriction off only disables the boxes. Channel 2 keeps its 0 and the other
        // fifteen keep their 1, ready for when the restriction is turned on again.
        EXPECT_EQ(page.Record(1).byChannel[channel], channel == 2 ? 0 : 1) << channel;
    }
}

TEST_F(UserPageTest, DifferentPasswordAndConfirmAreRefusedOnLeavingConfirm)
{
    Page& page = OpenPage();
    Type(page, "morel", "one", "two");
    // The event is sent straight to the edit, so the test does not depend on real window focus.
    // sendEvent() returns after the handler has run, so the message is already recorded.
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QCoreApplication::sendEvent(page.item(Page::kIdConfirm), &out);
    // Stops the test here if there is no message, since the next lines index the first one.
    ASSERT_EQ(messages.Boxes().size(), 1u);
    EXPECT_EQ(messages.Boxes()[0].text, "Not correct User ID or Password.");
    EXPECT_EQ(messages.Boxes()[0].caption, "General Error");
    EXPECT_EQ(page.itemText(Page::kIdPassword), "");
    EXPECT_EQ(page.itemText(Page::kIdConfirm), "");
}

TEST_F(UserPageTest, AShownUserHasEmptyPasswordEditsAndModifyKeepsTheStoredHash)
{
    Page& page = OpenPage();
    const std::string stored = page.Record(1).szPassword;
    ASSERT_TRUE(password::IsHashed(stored));
    // Leftover text from the previous record, to prove that choosing another row clears it.
    page.setItemText(Page::kIdPassword, "typed");
    ClickRow(page, Page::kIdList, 1);
    EXPECT_EQ(page.itemText(Page::kIdUserId), "tansy");
    EXPECT_EQ(page.itemText(Page::kIdPassword), "");
    EXPECT_EQ(page.itemText(Page::kIdConfirm), "");
    page.setItemText(Page::kIdUserId, "tansy2");
    Click(page, Page::kIdModify);
    // Empty password edits on a user who already has a password mean "keep it", so only the ID
    // changes.
    EXPECT_EQ(std::string(page.Record(1).szPassword), stored);
    EXPECT_STREQ(page.Record(1).szUserID, "tansy2");
}

TEST_F(UserPageTest, AnEmptyIdOrANewSlotWithoutPasswordIsRefused)
{
    Page& page = OpenPage();
    // Record 1 is in use and fails for its empty ID, with or without a password. Record 7 is a
    // free slot: it has an ID, but no stored hash to fall back on.
    const struct {
        int record;
        const char* id;
        const char* password;
    } cases[] = {{1, "", ""}, {1, "", "pw"}, {7, "newbie", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        ClickRow(page, Page::kIdList, c.record);
        // A copy and not a reference, otherwise the comparison below would compare the record with
        // itself.
        const USERINFO before = page.Record(c.record);
        Type(page, c.id, c.password, c.password);
        // Messages add up over the cases, so each case expects one more than before.
        const std::size_t shown = messages.Boxes().size();
        Click(page, Page::kIdModify);
        ASSERT_EQ(messages.Boxes().size(), shown + 1);
        EXPECT_EQ(messages.Boxes().back().text, "Not correct User ID or Password.");
        EXPECT_EQ(messages.Boxes().back().caption, "General Error");
        EXPECT_EQ(std::memcmp(&before, &page.Record(c.record), sizeof before), 0);
    }
    // A refused Modify must not mark the page as changed, in contrast to the undone right box.
    EXPECT_FALSE(page.IsModified());
}

TEST_F(UserPageTest, AfterApplyTheNewAccountLogsInAndTheFileHoldsNoReadablePassword)
{
    Page& page = OpenPage();
    ClickRow(page, Page::kIdList, 5);
    Type(page, "guard", "Gu4rd-pw", "Gu4rd-pw");
    Click(page, Page::kIdModify);
    Click(page, Page::kIdAutoLogOut);
    auto* spin = page.itemAs<ui::SpinButton>(Page::kIdLogOutSpin);
    ASSERT_NE(spin, nullptr);
    EXPECT_EQ(spin->lower(), 1);
    EXPECT_EQ(spin->upper(), 60);
    spin->setPos(12);
    Click(page, Page::kIdAutoLogIn);
    dialog->OnApplyButton();

    // The variables start with the opposite of the expected values, so a getter that wrote nothing
    // would fail the test.
    bool logOut = false;
    int minutes = 0;
    Users().GetAutoLogOut(logOut, minutes);
    EXPECT_TRUE(logOut);
    EXPECT_EQ(minutes, 12);
    bool logIn = true;
    Users().GetAutoLogIn(logIn);
    EXPECT_FALSE(logIn);
    // Ends the current session first, so that the login below rests on the new account alone.
    Users().LogOut();
    EXPECT_TRUE(Users().LogIn("guard", "Gu4rd-pw"));
    EXPECT_FALSE(Users().LogIn("guard", "wrong"));

    std::ifstream in(rig.SettingsPath());
    std::stringstream text;
    text << in.rdbuf();
    const std::string file = text.str();
    // Without this check an empty or unopened file would pass the searches below.
    ASSERT_NE(file.find("[UserManager]"), std::string::npos);
    // The file is searched for the password as typed and for a second form in both letter cases,
    // because find() is case-sensitive.
    for (const std::string& secret : {std::string("Gu4rd-pw"), std::string("47753472642D7077"),
                                      std::string("47753472642d7077")})
        EXPECT_EQ(file.find(secret), std::string::npos) << secret;
}

} // namespace
