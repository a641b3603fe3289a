#pragma once
#include <array>
#include <memory>
#include <string>

#include <QRect>

#include "recorder/setup/CConfigPage.h"
#include "recorder/setup/SkinnedDialog.h"

class CSkinButton;
class CVornManager;
class IConfigOwner;

// The recorder's set-up dialog (template 226): a modal 800 x 600 window over
// the surveillance window with twelve pages behind two rows of six tab
// buttons, a version line, the on-screen keyboard button, Apply and Cancel.
// The pages write their values into the engine objects themselves on Apply;
// the dialog only creates, switches, applies, cancels and destroys them.
// Enter, Escape, F1 and the close box do nothing: only Apply and Cancel end
// it. Pages plug in as CConfigPage.h says.
class CConfigDlg : public SkinnedDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 226;
    static constexpr int kPageCount = 12;
    static constexpr int kWidth = 800;
    static constexpr int kHeight = 600;
    // Controls of template 226.
    static constexpr int kIdApply = 1031;
    static constexpr int kIdCancelButton = 1032;
    static constexpr int kIdFirstTab = 1033;
    static constexpr int kIdLine = 1043;
    static constexpr int kIdVersion = 1044;
    static constexpr int kIdKeyboard = 1045;
    static constexpr int kIdTabEmail = 1046;
    static constexpr int kIdTabUser = 1047;
    // Every page's rectangle in the dialog.
    static constexpr int kPageX = 10, kPageY = 63, kPageWidth = 775, kPageHeight = 497;

    // Tab index to tab button (1033 to 1042, then 1046 and 1047) and label.
    static int TabButton(int tab);
    static int TabLabel(int tab);

    // The owner's window rectangle is taken here; tab 0, no page yet.
    explicit CConfigDlg(IConfigOwner* owner);
    ~CConfigDlg() override;

    // Creates the pages and lays the dialog out (InitFrame(true)); true.
    bool OnInitDialog();
    // OnInitDialog, then the modal run; the result (kIdOk after Apply,
    // kIdCancel after Cancel).
    int DoModal();

    bool CreatePages(bool create);
    void InitFrame(bool open);
    // "Version %d.%d Build %04d%c" of the program's product version, or
    // "Unknown Version"; false only without a text to fill.
    bool GetVersionText(std::string* text);
    // The build's product version "a,b,c,d" by default.
    void SetProductVersion(std::string version) { m_strProductVersion = std::move(version); }

    IConfigOwner* GetOwner() const { return m_pOwner; }
    CVornManager* GetOwnerManager() const;
    void EnableApply();
    void ApplyAll();
    void CancelAll();

    void OnApplyButton();
    void OnCancelButton();
    void OnSelectPage(int id);
    // F1: no help.
    bool OnHelpInfo() { return false; }

    // The page of a tab (null while it does not exist) and the selected tab.
    CConfigPage* Page(int tab) const;
    int SelectedTab() const { return m_nSelectedTab; }
    bool IsOnNonStandardScreen() const { return m_bNonStandardScreen; }
    const std::string& GetLastErrorText() const { return m_strLastError; }

protected:
    // The band moves the dialog on a non-standard screen.
    bool Movable() const override { return m_bNonStandardScreen; }
    QString Title() const override;
    void DrawFrames(ui::Dc& dc) const override;
    bool event(QEvent* event) override;

private:
    // Pages in the order Apply, Cancel and the destruction visit them.
    static const std::array<int, kPageCount>& ApplyOrder();

    IConfigOwner* m_pOwner;
    QRect m_rcOwner;
    int m_nSelectedTab = 0;
    std::string m_strLastError = "No Error";
    bool m_bNonStandardScreen = false;
    std::string m_strProductVersion;
    std::array<std::unique_ptr<CConfigPage>, kPageCount> m_pPages;
    CSkinButton* m_pKeyboardButton = nullptr;
};

// TRUE unless the current screen is exactly 800 x 600.
bool IsNonStandardScreen();

// The on-screen keyboard ("onboard"): a running one is shown again, none is
// started twice; false when it is not installed.
bool LaunchOnScreenKeyboard();
// Another keyboard program for tests (its file name is what is looked for
// among the running processes; empty: the real one); a keyboard this
// process started ends first.
void SetOnScreenKeyboardForTesting(const std::string& program);

// The surveillance window's Configuration command: makes the dialog with the
// window as owner, runs it modally and deletes it; its result.
int OpenConfigDialog(IConfigOwner& owner);
