#pragma once
#include <functional>
#include <optional>

#include "tools/markviewer/CMarkCheckForm.h"
#include "ui/Color.h"
#include "ui/Dialog.h"

class QMenuBar;

// Menu 131 of the main window.
inline constexpr int ID_FILE_OPEN = 1000;
inline constexpr int ID_FILE_CLOSE = 32785;
inline constexpr int ID_APP_EXIT = 32771;
inline constexpr int ID_SETTING_CAPTION_COLOR = 32784;
inline constexpr int ID_HELP_USER_GUIDE = 32782;
// The About box's command (the window menu's item, string 101).
inline constexpr int IDM_ABOUTBOX = 0x0010;
inline constexpr char kAboutItemText[] = "Sigilview \uC815\uBCF4(&A)...";

// The watermark viewer's main window (template 102): the check form, the
// menu, and the caption colour.
class CSigilviewDlg : public ui::Dialog {
    Q_OBJECT
public:
    explicit CSigilviewDlg(QWidget* parent = nullptr);
    ~CSigilviewDlg() override;

    CMarkCheckForm* Form() const { return m_form; }
    QMenuBar* MenuBar() const { return m_menu; }
    // 580 x 500, at 0,0 on an 800 x 600 screen, else a quarter of the
    // screen's width and a fifth of its height from its top left.
    void PlaceWindow();
    // The colour dialog; on OK the caption takes the colour.
    void OnCaptionColor();
    // The About box (dialog 100): the program icon, "Sigilview Ver 1.0", OK.
    void OnAbout();

    // Tests answer the colour dialog themselves.
    using ColorDialogHook = std::function<std::optional<COLORREF>(COLORREF current)>;
    static void SetColorDialogForTesting(ColorDialogHook hook);

private:
    CMarkCheckForm* m_form = nullptr;
    QMenuBar* m_menu = nullptr;
};

// The program: one instance (lock "SIGILVIEW"), the window run modally.
class CSigilviewApp {
public:
    static int Run(int argc, char** argv);
};
