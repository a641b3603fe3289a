// The log-in and password dialogs, the test mode behind Ctrl+F11, and the
// reference pictures of the splash, the main dialog with its window, the
// log-in dialog and the shutdown progress.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QTimer>

#include "ScreenTestSupport.h"
#include "recorder/core/CDisplayEngine.h"
#include "recorder/core/CUserManager.h"
#include "recorder/screen/CLogInDlg.h"
#include "recorder/screen/CPasswordDlg.h"
#include "recorder/screen/CShutdownProgressDlg.h"
#include "ui/controls/CLedStatic.h"
#include "ui/controls/CSplashScreenEx.h"
#include "ui/controls/CTextProgressCtrl.h"
#include "ui/testing/ReferencePicture.h"

namespace {

// An empty result means the pictures match, which is why the callers compare with ""; a mismatch
// gives text that the failing check prints. The reference comes from the data folder, and the
// second path lies in the output folder.
std::string CompareWithReference(const QImage& shot, const char* name)
{
    return uitest::CompareWithReference(shot, QStringLiteral(SCREEN_TEST_DATA "/") + QString::fromLatin1(name),
                                        QStringLiteral(SCREEN_TEST_OUTPUT "/") + QString::fromLatin1(name));
}

// Tests that need a running recorder call Start; the others leave app and dialog null. Members are
// destroyed in reverse order, so the rig outlives the application and the dialog that use it.
class Dialogs : public ::testing::Test {
protected:
    void Start() { screentest::StartMainDialog(rig, app, dialog); }
    void TearDown() override
    {
        // The dialog is destroyed while its application is still up, and the exit follows. The
        // null check covers tests that did not call Start.
        dialog.reset();
        if (app)
            app->ExitInstance();
    }
    std::vector<platform::testing::RecordingMessageSink::Box> Boxes() const { return rig.env.messages.Boxes(); }

    screentest::ScreenRig rig;
    std::unique_ptr<CSentryApp> app;
    std::unique_ptr<CSentryDlg> dialog;
};

TEST_F(Dialogs, LogInIsPlacedAtAThirdOfTheScreenAndRefusesAWrongPair)
{
    Start();
    CUserManager* users = dialog->Window()->Engine()->GetUserManager();
    CLogInDlg logIn(dialog->Window());
    logIn.SetUserManager(users);
    logIn.show();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Whole-number division: a 1024 x 768 screen gives a top left of (341, 256).
    EXPECT_EQ(logIn.geometry(), QRect(screen.width() / 3, screen.height() / 3, 296, 186));
    // Records 78 to 82 place its controls.
    EXPECT_EQ(logIn.item(ui::kIdOk)->geometry(), QRect(77, 131, 42, 20));
    EXPECT_EQ(logIn.item(ui::kIdCancel)->geometry(), QRect(128, 131, 42, 20));
    EXPECT_EQ(logIn.item(CLogInDlg::kKeyboardButton)->geometry(), QRect(179, 131, 42, 20));
    EXPECT_EQ(logIn.item(CLogInDlg::kUserIdEdit)->geometry(), QRect(91, 79, 128, 14));
    EXPECT_EQ(logIn.item(CLogInDlg::kPasswordEdit)->geometry(), QRect(91, 100, 128, 14));

    logIn.setItemText(CLogInDlg::kUserIdEdit, QStringLiteral("nobody"));
    logIn.setItemText(CLogInDlg::kPasswordEdit, QStringLiteral("wrong"));
    logIn.command(ui::kIdOk);
    ASSERT_FALSE(Boxes().empty());
    EXPECT_EQ(Boxes().back().text, "Not correct User ID or Password.");
    EXPECT_EQ(Boxes().back().caption, "General Error");
    // A refusal clears both fields but keeps the dialog open; result 0 shows that neither Ok nor
    // Cancel has ended it.
    EXPECT_TRUE(logIn.itemText(CLogInDlg::kUserIdEdit).isEmpty());
    EXPECT_TRUE(logIn.itemText(CLogInDlg::kPasswordEdit).isEmpty());
    EXPECT_TRUE(logIn.isVisible());
    EXPECT_EQ(logIn.result(), 0);

    // F1 reaches nothing.
    const std::size_t boxes = Boxes().size();
    QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    QApplication::sendEvent(logIn.item(CLogInDlg::kUserIdEdit), &f1);
    uitest::pumpEvents();
    EXPECT_TRUE(logIn.isVisible());
    EXPECT_EQ(Boxes().size(), boxes);
}

TEST_F(Dialogs, LogInShowsTheSecondSkinWhenItIsOn)
{
    Start();
    const auto second = ui::Module::load("SentryArt2.dll");
    ASSERT_TRUE(second);
    const QImage first520 = app->SkinLibrary()->bitmap(CLogInDlg::kBackground);
    const QImage second520 = second->bitmap(CLogInDlg::kBackground);
    // If both skins held the same picture, the checks below would pass whichever one was used.
    ASSERT_NE(first520, second520);
    {
        // The scope ends this dialog before the flag changes, so the one after it is built
        // entirely under the second skin.
        CLogInDlg logIn(dialog->Window());
        // Both sides are converted to one format because QImage's comparison also looks at the
        // format, not just the colours.
        EXPECT_EQ(logIn.GetSkinImage().convertToFormat(QImage::Format_RGB32), first520.convertToFormat(QImage::Format_RGB32));
    }
    app->m_bSecondSkin = true;
    CLogInDlg logIn(dialog->Window());
    EXPECT_EQ(logIn.GetSkinImage().convertToFormat(QImage::Format_RGB32), second520.convertToFormat(QImage::Format_RGB32));
    // Fetching from the second skin must not leave it as the current resource source for later
    // lookups.
    EXPECT_EQ(ui::ResourceChain::current(), ui::ResourceChain::executable());
}

TEST_F(Dialogs, ThePasswordMustMatchExactly)
{
    CSentryApp application;
    // Letter case and length both count, and an empty expected password accepts an empty entry but
    // not "x".
    const struct {
        const char* expected;
        const char* entered;
        bool accepted;
    } cases[] = {
        {"A1b2C3d4E5f", "A1b2C3d4E5f", true}, {"A1b2C3d4E5f", "a1b2c3d4e5f", false},
        {"A1b2C3d4E5f", "A1b2C3d4E5", false}, {"", "", true},
        {"", "x", false},
    };
    for (const auto& c : cases) {
        CPasswordDlg password;
        password.m_strExpected = c.expected;
        password.show();
        EXPECT_EQ(password.size(), QSize(296, 186));
        EXPECT_EQ(password.item(CPasswordDlg::kEditId)->geometry(), QRect(65, 83, 165, 20));
        EXPECT_EQ(password.item(ui::kIdOk)->geometry(), QRect(67, 136, 62, 22));
        EXPECT_EQ(password.item(ui::kIdCancel)->geometry(), QRect(167, 136, 62, 22));
        password.setItemText(CPasswordDlg::kEditId, QString::fromLatin1(c.entered));
        // Boxes pile up over the cases, so each refusal is checked as exactly one more than
        // before.
        const std::size_t before = Boxes().size();
        password.command(ui::kIdOk);
        EXPECT_EQ(password.result(), c.accepted ? ui::kIdOk : 0) << c.expected << " / " << c.entered;
        if (!c.accepted) {
            ASSERT_EQ(Boxes().size(), before + 1);
            EXPECT_EQ(Boxes().back().text, "Not correct User ID or Password.");
            EXPECT_EQ(Boxes().back().caption, "General Error");
            EXPECT_TRUE(password.itemText(CPasswordDlg::kEditId).isEmpty());
        }
    }
}

TEST_F(Dialogs, TestModeNeedsTheInstalledAccessCode)
{
    Start();
    CDisplayEngine* display = dialog->Window()->Engine()->GetDisplayEngine();
    // Noted before the switch so the test can check that the overlay changes with the mode and
    // returns to this value.
    const int overlay = display->m_nFpsOverlay;
    // No access code installed: the key does nothing.
    EXPECT_TRUE(app->HandleHotKey(Qt::Key_F11, Qt::ControlModifier));
    EXPECT_FALSE(app->m_bTestMode);
    EXPECT_EQ(rig.Count("TestMode On"), 0);

    ASSERT_TRUE(platform::Registry().WriteString(platform::RegistryHive::CurrentUser, platform::kSetupKey,
                                                 kTestModeCodeValue, "A1b2C3d4E5f"));
    // Answers the test mode question with Yes. The question is then looked up in this sink and not
    // in the rig's.
    platform::testing::RecordingMessageSink yes(platform::kIdYes);
    int passwordDialogs = 0;
    // Queued beforehand because the key press below does not return while the password dialog is
    // open: this runs inside that dialog's loop, tries the key again, fills in the code and
    // presses Ok, which lets the outer call go on.
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            passwordDialogs += qobject_cast<CPasswordDlg*>(w) && w->isVisible();
        // A second press while it is open opens no second one.
        EXPECT_TRUE(app->HandleHotKey(Qt::Key_F11, Qt::ControlModifier));
        int after = 0;
        CPasswordDlg* open = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* p = qobject_cast<CPasswordDlg*>(w); p && p->isVisible()) {
                ++after;
                open = p;
            }
        // Counted after the second press, so a second dialog would make this 2.
        EXPECT_EQ(after, 1);
        ASSERT_NE(open, nullptr);
        open->setItemText(CPasswordDlg::kEditId, QStringLiteral("A1b2C3d4E5f"));
        open->command(ui::kIdOk);
    });
    EXPECT_TRUE(app->HandleHotKey(Qt::Key_F11, Qt::ControlModifier));
    EXPECT_EQ(passwordDialogs, 1);
    ASSERT_FALSE(yes.Boxes().empty());
    EXPECT_EQ(yes.Boxes().back().text, "Change to the Test Mode.\nDo you want to be continue?");
    EXPECT_EQ(yes.Boxes().back().caption, "Notification");
    EXPECT_TRUE(app->m_bTestMode);
    EXPECT_EQ(rig.Count("TestMode On", "CSentryApp"), 1);
    EXPECT_NE(display->m_nFpsOverlay, overlay);
    // Leaving test mode asks for no code: nothing is queued this time to fill in a dialog, and the
    // call still returns.
    EXPECT_TRUE(app->HandleHotKey(Qt::Key_F11, Qt::ControlModifier));
    EXPECT_FALSE(app->m_bTestMode);
    EXPECT_EQ(rig.Count("TestMode Off", "CSentryApp"), 1);
    EXPECT_EQ(display->m_nFpsOverlay, overlay);
}

TEST_F(Dialogs, ReferencePictures)
{
    Start();
    // The splash with a step's text.
    dialog->ShowSplash(true);
    dialog->SetSplashText("\nInitialize Object");
    ASSERT_NE(dialog->Splash(), nullptr);
    // The version is put in front of the step's text, whose leading line break moves it to the
    // second row.
    EXPECT_EQ(dialog->Splash()->GetText(), QStringLiteral("Version 2.7 Build 0514b\nInitialize Object"));
    EXPECT_EQ(CompareWithReference(dialog->Splash()->Render(), "splash.png"), "");
    dialog->ShowSplash(false);

    // The main dialog with the surveillance window (fixed clock texts).
    CVornWindow* window = dialog->Window();
    // A live date and time would differ from run to run and not match the stored picture.
    const std::pair<int, const char*> texts[] = {{1058, "2026-12-17"}, {1063, "12:00:00"}, {1305, "000"}, {1308, "000"}};
    for (const auto& [id, text] : texts)
        window->itemAs<CLedStatic>(id)->SetText(QString::fromLatin1(text));
    EXPECT_EQ(CompareWithReference(dialog->grab().toImage(), "main_dialog.png"), "");

    CLogInDlg logIn(window);
    logIn.show();
    EXPECT_EQ(CompareWithReference(uitest::onDesktop(logIn), "login.png"), "");

    CShutdownProgressDlg progress(dialog.get());
    // Set before the dialog is shown, so its first painting already has the bar at 50.
    progress.SetPos(50);
    progress.show();
    EXPECT_EQ(progress.GetPos(), 50);
    EXPECT_EQ(progress.Bar()->geometry(), QRect(78, 115, 135, 25));
    EXPECT_EQ(CompareWithReference(uitest::onDesktop(progress), "shutdown_50.png"), "");
}

} // namespace
