// The set-up dialog itself: its frame, tabs, version line, keys, the user
// management tab, the freeze of the live view and its end by Apply or Cancel.
#include <filesystem>

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWindow>

#include "SetupTestSupport.h"
#include "recorder/core/CCaptureEngine.h"
#include "platform/Process.h"
#include "platform/testing/TestSupport.h"
#include "recorder/core/CDeviceLayer.h"
#include "recorder/core/CUserManager.h"
#include "ui/controls/CSkinButton.h"

namespace {

using setuptest::SetupRig;

// Drives the dialog's own frame over a started engine, without relying on what the single pages
// do. Most tests open it without the modal loop and send it commands, keys or events directly,
// then end it by Cancel or Apply and look at its result and at the engine. One test goes through
// the real modal call instead. The on-screen keyboard launcher is tested at the end by counting
// running processes.
class ConfigDialogTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(rig.Start()) << rig.Manager().GetLastErrorText(); }

    // The dialog as the Configuration command opens it, shown without its
    // modal loop so the test can drive it.
    std::unique_ptr<CConfigDlg> Open()
    {
        auto dialog = std::make_unique<CConfigDlg>(rig.owner.get());
        dialog->OnInitDialog();
        dialog->show();
        uitest::pumpEvents();
        return dialog;
    }

    SetupRig rig;
};

TEST_F(ConfigDialogTest, FrameTabsAndButtonsStandWhereTheLayoutPutsThem)
{
    auto dialog = Open();
    EXPECT_EQ(dialog->geometry(), QRect(0, 0, 800, 600));
    EXPECT_EQ(dialog->windowTitle(), "Configuration");
    const char* labels[] = {"General", "Channel", "Store",    "Network", "Schedule", "Maintenance",
                            "Event",   "Receiver", "Preset", "VideoOut", "E-Mail",   "User management"};
    // The numbers run on from 1033 to 1042 and then jump to 1046 and 1047, so the last two tabs
    // cannot be reached by adding the index to 1033.
    const int buttons[] = {1033, 1034, 1035, 1036, 1037, 1038, 1039, 1040, 1041, 1042, 1046, 1047};
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        QWidget* tab = dialog->item(buttons[i]);
        ASSERT_NE(tab, nullptr);
        // Six tabs to a row, each 129 by 20. Tab 7, for example, is in column 1 of the second row:
        // x = 10 + 129 = 139 and y = 20 * 2 = 40.
        EXPECT_EQ(tab->geometry(), QRect(10 + 129 * (i % 6), 20 * (1 + i / 6), 129, 20));
        EXPECT_EQ(dialog->itemText(buttons[i]), labels[i]);
    }
    EXPECT_EQ(dialog->item(1031)->geometry(), QRect(620, 570, 80, 20));
    EXPECT_EQ(dialog->item(1032)->geometry(), QRect(705, 570, 80, 20));
    EXPECT_EQ(dialog->item(1045)->geometry(), QRect(500, 570, 80, 20));
    auto* keyboard = dialog->itemAs<CSkinButton>(1045);
    ASSERT_NE(keyboard, nullptr);
    EXPECT_TRUE(keyboard->HasBitmaps());
    EXPECT_EQ(dialog->item(1044)->geometry(), QRect(10, 569, 600, 20));
    EXPECT_EQ(dialog->itemText(1031), "(&A)pply");
    EXPECT_EQ(dialog->itemText(1032), "(&C)ancel");
    // Nothing has been edited yet, so Apply starts disabled.
    EXPECT_FALSE(dialog->item(1031)->isEnabled());
    EXPECT_FALSE(dialog->item(1044)->isEnabled());
    EXPECT_EQ(dialog->radioIndex(1033), 0);
    dialog->OnCancelButton();
}

// The first two numbers become the version and the third is padded to four digits, so 35 reads
// 0035. An empty or unreadable version must give the fallback line instead of a half-filled one.
TEST_F(ConfigDialogTest, VersionLineReadsTheProductVersion)
{
    const struct {
        const char* product;
        const char* line;
    } cases[] = {{"2,1,35,0", "Sentry Version 2.1 Build 0035a"},
                 {"", "Sentry Unknown Version"},
                 {"garbage", "Sentry Unknown Version"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.product);
        CConfigDlg dialog(rig.owner.get());
        // Must come before OnInitDialog, which fills the version line from it.
        dialog.SetProductVersion(c.product);
        dialog.OnInitDialog();
        EXPECT_EQ(dialog.itemText(1044), c.line);
        dialog.OnCancelButton();
    }
    CConfigDlg dialog(rig.owner.get());
    // A null target is refused with false and an error text.
    EXPECT_FALSE(dialog.GetVersionText(nullptr));
    EXPECT_EQ(dialog.GetLastErrorText(), "Wrong string pointer.");
}

// A stray key or the close box must not end the set-up; only the two buttons do. The result
// therefore stays 0 until Cancel sets it.
TEST_F(ConfigDialogTest, EnterEscapeF1AndTheCloseBoxDoNothing)
{
    auto dialog = Open();
    for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape, Qt::Key_F1}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(dialog.get(), &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QCoreApplication::sendEvent(dialog.get(), &release);
        uitest::pumpEvents();
        EXPECT_TRUE(dialog->isVisible()) << key;
    }
    // The window manager's close box.
    QCloseEvent close;
    // Sent to the native window rather than the widget, which is the way a close request from the
    // window manager comes in.
    QCoreApplication::sendEvent(dialog->windowHandle(), &close);
    uitest::pumpEvents();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), 0);
    dialog->OnCancelButton();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), ui::kIdCancel);
}

TEST_F(ConfigDialogTest, UserManagementTabOnlyForTheUserOfRecordZero)
{
    CUserManager* users = rig.Manager().GetUserManager();
    ASSERT_NE(users, nullptr);
    const struct {
        const char* id;
        bool enabled;
    } cases[] = {{"morel", true}, {"tansy", false}, {nullptr, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id ? c.id : "nobody");
        // Ends the login of the previous case; the last case has no id and so runs with nobody
        // logged in.
        users->LogOut();
        if (c.id) {
            ASSERT_TRUE(users->LogIn(c.id, c.id));
        }
        // A new dialog for each case, because the tab is enabled or disabled for the user who is
        // logged in when it opens.
        auto dialog = Open();
        EXPECT_EQ(dialog->item(1047)->isEnabled(), c.enabled);
        dialog->OnCancelButton();
    }
}

// Opening sets the display's freeze and closing lifts it. Closing also releases a freeze of the
// capture threads that was not the dialog's own, so the owner window must be told once in order to
// bring its flag and button into line.
TEST_F(ConfigDialogTest, OnTheStandardScreenTheLiveViewIsFrozenWhileOpen)
{
    CDisplayEngine* display = rig.Manager().GetDisplayEngine();
    auto dialog = Open();
    EXPECT_FALSE(dialog->IsOnNonStandardScreen());
    EXPECT_EQ(display->m_nFreeze, 1);
    // The operator had frozen the capture threads before.
    rig.Manager().GetCaptureEngine()->SetFreeze(true, false);
    dialog->OnCancelButton();
    EXPECT_EQ(display->m_nFreeze, 0);
    EXPECT_FALSE(rig.Manager().GetCaptureEngine()->IsFrozen());
    // The window hears of it, clears its own frozen flag and shows Freeze On.
    EXPECT_EQ(rig.owner->freezeCleared, 1);
    EXPECT_FALSE(dialog->item(1031)->isEnabled());
}

TEST_F(ConfigDialogTest, ApplyWithoutEditsWritesNothing)
{
    // With the file gone beforehand, its existence afterwards would show that something was
    // written.
    std::filesystem::remove(rig.SettingsPath());
    const bool capturing = rig.Manager().GetDeviceLayer()->IsCapturing();
    auto dialog = Open();
    // Visiting a page loads its controls, and that alone must not count as an edit. The round ends
    // on tab 0, where it began.
    for (int tab : {1, 2, 0}) {
        dialog->setRadioIndex(1033, tab);
        dialog->command(CConfigDlg::TabButton(tab));
    }
    EXPECT_FALSE(dialog->item(1031)->isEnabled());
    // The command goes straight to the dialog, so it is handled although the button is disabled.
    // The dialog must still end with OK.
    dialog->command(1031);
    EXPECT_EQ(dialog->result(), ui::kIdOk);
    EXPECT_FALSE(std::filesystem::exists(rig.SettingsPath()));
    EXPECT_EQ(rig.Manager().GetDeviceLayer()->IsCapturing(), capturing);
}

TEST_F(ConfigDialogTest, TabsWithoutAPageDoNothing)
{
    auto dialog = Open();
    if (dialog->Page(4)) {
        // GTEST_SKIP returns from the test at once, so the dialog is closed first.
        dialog->OnCancelButton();
        GTEST_SKIP() << "every tab has its page";
    }
    // A click moves the radio group before its command is handled, so the group is moved by hand
    // here. The dialog has to set it back to 0 when it finds no page for tab 4.
    dialog->setRadioIndex(1033, 4);
    dialog->command(1037);
    EXPECT_EQ(dialog->SelectedTab(), 0);
    EXPECT_EQ(dialog->radioIndex(1033), 0);
    EXPECT_TRUE(dialog->Page(0)->isVisible());
    dialog->OnCancelButton();
}

TEST_F(ConfigDialogTest, TheConfigurationCommandRunsItModallyUntilCancel)
{
    int result = -1;
    // OpenConfigDialog blocks until the dialog ends, so the work is queued beforehand; the timer
    // fires once the modal loop runs, finds the dialog as the active modal widget and cancels it.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<CConfigDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->isVisible());
        dialog->command(1032);
    });
    result = OpenConfigDialog(*rig.owner);
    EXPECT_EQ(result, ui::kIdCancel);
}

} // namespace

namespace {

// The program is copied under the name "onboard" because running copies are looked up by process
// name. A second launch must report success without adding a process, and a path with no program
// behind it must give false.
TEST(OnScreenKeyboardTest, StartedOnceAndNothingWhenNotInstalled)
{
    platform::testing::TempFolder folder("keyboard");
    const std::string program = folder.path() + "/onboard";
    std::filesystem::copy_file(KEYBOARD_STANDIN, program);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    SetOnScreenKeyboardForTesting(program);
    // The counts below mean something only if no process of that name is running on the machine
    // beforehand.
    ASSERT_TRUE(platform::FindProcesses("onboard").empty());
    EXPECT_TRUE(LaunchOnScreenKeyboard());
    EXPECT_TRUE(uitest::pumpUntil([] { return platform::FindProcesses("onboard").size() == 1; }));
    EXPECT_TRUE(LaunchOnScreenKeyboard());
    EXPECT_EQ(platform::FindProcesses("onboard").size(), 1u);
    SetOnScreenKeyboardForTesting(folder.path() + "/missing/onboard");
    // Setting another path is expected to end the copy that was started, which takes a moment and
    // is therefore waited for.
    EXPECT_TRUE(uitest::pumpUntil([] { return platform::FindProcesses("onboard").empty(); }));
    EXPECT_FALSE(LaunchOnScreenKeyboard());
    SetOnScreenKeyboardForTesting("");
}

} // namespace
