// The two small skinned dialogs of the recorder: log-in and password.
#include <cstring>

#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>

#include "recorder/core/CUserManager.h"
#include "recorder/core/ChildProgram.h"
#include "recorder/screen/CLogInDlg.h"
#include "recorder/screen/CPasswordDlg.h"
#include "recorder/screen/CSentryApp.h"
#include "recorder/screen/CVornWindow.h"
#include "recorder/screen/SentryStrings.h"
#include "ui/MessageBox.h"
#include "ui/Module.h"
#include "ui/controls/CSkinButton.h"

namespace {

constexpr int kDialogWidth = 296, kDialogHeight = 186;

// Topmost at (screen width / 3, screen height / 3), 296 x 186.
void PlaceDialog(QWidget* dialog)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect s = screen ? screen->geometry() : QRect(0, 0, 800, 600);
    // Changing a window flag hides a widget that is already shown, so this has to run before the
    // dialog appears. On a 1920 x 1080 screen the corner lands at (640, 360).
    dialog->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    dialog->setGeometry(s.width() / 3, s.height() / 3, kDialogWidth, kDialogHeight);
    dialog->setFixedSize(kDialogWidth, kDialogHeight);
}

QLineEdit* MakeEdit(ui::Dialog* dialog, int id, bool password)
{
    auto* edit = new QLineEdit(dialog);
    // With one byte per character, 255 characters and a terminating zero just fill the 256-byte
    // buffers of CLogInDlg::OnOK.
    edit->setMaxLength(255);
    edit->setFrame(false);
    if (password)
        edit->setEchoMode(QLineEdit::Password);
    dialog->addItem(id, edit);
    return edit;
}

void WrongEntry()
{
    ui::messageBox(kStrNotCorrectUser, kStrGeneralError, platform::kMbOk | platform::kMbIconError);
}

} // namespace

CPasswordDlg::CPasswordDlg(QWidget* parent) : BTCDialog(parent)
{
    CSentryApp* app = CSentryApp::Instance();
    ui::ScopedResourceModule skin(app ? app->SkinLibrary() : nullptr);
    Initialize(ui::loadBitmap(470), ui::kColorKey);
    struct {
        int id, bitmap, x;
    } buttons[] = {{ui::kIdOk, 472, 67}, {ui::kIdCancel, 471, 167}};
    // Both buttons are 62 wide: OK covers x 67 to 129 and CANCEL 167 to 229, which leaves 67 free
    // at either side of the dialog.
    for (const auto& b : buttons) {
        auto* button = new CSkinButton(this);
        button->setText(b.id == ui::kIdOk ? QStringLiteral("OK") : QStringLiteral("CANCEL"));
        button->SetBitmaps(b.bitmap, 62, 22, ui::kColorKey);
        button->setGeometry(b.x, 136, 62, 22);
        addItem(b.id, button);
    }
    QLineEdit* edit = MakeEdit(this, kEditId, true);
    edit->setGeometry(65, 83, 165, 20);
    PlaceDialog(this);
    edit->setFocus();
    onCommand(ui::kIdOk, [this] { OnOK(); });
}

// Compares the entry, as UTF-8, with m_strExpected, which has to be set before the user presses
// OK. A match closes the dialog and leaves the entry in m_strEntered; a mismatch clears both it
// and the field, and the dialog stays open for another try.
void CPasswordDlg::OnOK()
{
    m_strEntered = itemText(kEditId).toStdString();
    if (m_strEntered == m_strExpected) {
        endDialog(ui::kIdOk);
        return;
    }
    WrongEntry();
    m_strEntered.clear();
    setItemText(kEditId, QString());
    if (QWidget* edit = item(kEditId))
        edit->setFocus();
}

CLogInDlg::CLogInDlg(CVornWindow* parent) : BTCDialog(parent), m_pWindow(parent)
{
    CSentryApp* app = CSentryApp::Instance();
    std::shared_ptr<ui::Module> module;
    if (app && app->m_bSecondSkin)
        module = ui::Module::load("SentryArt2.dll");
    else if (app)
        module = app->SkinLibrary();
    ui::ResourceChain::setCurrent(module);
    Initialize(ui::loadBitmap(kBackground, module.get()), ui::kColorKey);
    const char* labels[] = {"OK", "CANCEL", "Keyboard"};
    // The ids count from 1 in the order of the labels and have to agree with kIdOk, kIdCancel and
    // kKeyboardButton, by which the buttons are looked up below.
    for (int id = 1; id <= 3; ++id) {
        auto* button = new CSkinButton(this);
        button->setText(QString::fromLatin1(labels[id - 1]));
        addItem(id, button);
    }
    MakeEdit(this, kUserIdEdit, false);
    MakeEdit(this, kPasswordEdit, true);
    const int controls[5] = {ui::kIdOk, ui::kIdCancel, kKeyboardButton, kUserIdEdit, kPasswordEdit};
    // Skin items 78 to 82 follow the order of the array: 78 goes to OK, 80 to the keyboard button,
    // 82 to the password field. Without a parent window none is applied.
    if (m_pWindow)
        for (int i = 0; i < 5; ++i)
            m_pWindow->ApplySkinItem(78 + i, item(controls[i]));
    PlaceDialog(this);
    if (QWidget* edit = item(kUserIdEdit))
        edit->setFocus();
    // Done only now, because the skin items above are applied while the skin is the current
    // resource module.
    ui::ResourceChain::setCurrent(ui::ResourceChain::executable());
    onCommand(ui::kIdOk, [this] { OnOK(); });
    onCommand(kKeyboardButton, [this] { OnKeyboard(); });
    // F1 asks for help, which this dialog answers with nothing.
    setKeyFilter({0x70});
}

void CLogInDlg::OnOK()
{
    if (!m_pUserManager)
        return;
    char id[256] = {}, password[256] = {};
    // The cut is made in bytes after the conversion, since one character can take several: 200
    // characters of two bytes give 400, of which 255 are kept. The zeroed arrays then still end in
    // a zero.
    const QByteArray idText = itemText(kUserIdEdit).toLocal8Bit().left(255);
    const QByteArray passwordText = itemText(kPasswordEdit).toLocal8Bit().left(255);
    std::memcpy(id, idText.constData(), static_cast<std::size_t>(idText.size()));
    std::memcpy(password, passwordText.constData(), static_cast<std::size_t>(passwordText.size()));
    const bool ok = m_pUserManager->LogIn(id, password);
    std::memset(password, 0, sizeof password);
    if (ok) {
        endDialog(ui::kIdOk);
        return;
    }
    // Emptied before the message box opens, so the rejected entries do not stay behind it.
    setItemText(kUserIdEdit, QString());
    setItemText(kPasswordEdit, QString());
    WrongEntry();
    if (QWidget* edit = item(kUserIdEdit))
        edit->setFocus();
}

void CLogInDlg::OnKeyboard()
{
    // Not waited for; a missing program gives no message. One keyboard at a
    // time, ended with the program.
    static ChildProgram keyboard;
    if (!keyboard.IsRunning())
        keyboard.Start("/usr/bin/", "onboard");
}
