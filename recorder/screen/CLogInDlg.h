#pragma once
#include <memory>

#include "BTCDialog.h"

class CUserManager;
class CVornWindow;
namespace ui {
class Module;
}

// The log-in dialog (238): user ID and password, logged in through the user
// manager; the surveillance window places its controls (skin records 78 to
// 82) in the skin that is current (the second one after Shift+F1).
class CLogInDlg : public BTCDialog {
    Q_OBJECT
public:
    static constexpr int kUserIdEdit = 1475;
    static constexpr int kPasswordEdit = 1476;
    static constexpr int kKeyboardButton = 3;
    static constexpr int kBackground = 520;

    explicit CLogInDlg(CVornWindow* parent);
    // Without a user manager OK does nothing.
    void SetUserManager(CUserManager* users) { m_pUserManager = users; }
    // The on-screen keyboard program (Debian's "onboard"), when installed.
    static const char* KeyboardProgram() { return "/usr/bin/onboard"; }

private:
    void OnOK();
    void OnKeyboard();

    CVornWindow* m_pWindow;
    CUserManager* m_pUserManager = nullptr;
};
