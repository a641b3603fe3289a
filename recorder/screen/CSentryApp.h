#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <QObject>
#include <QPointer>

#include "recorder/screen/CPasswordDlg.h"
#include "recorder/screen/CSentryDlg.h"
#include "recorder/screen/ScreenKeeper.h"
#include "recorder/screen/ScreenSaverInhibit.h"

class EngineFactory;
class IPowerService;
namespace platform {
class InstanceLock;
}
namespace ui {
class Module;
}

// What a test replaces in the application object.
struct SentryAppHooks {
    EngineFactory* factory = nullptr;        // null: the real engine objects
    int graphicsVersion = 0x800;             // what the graphics probe of the start reports
    const char* skinLibrary = "SentryArt.dll";
    // Runs on the GUI thread once the main dialog is up (a test drives it from there).
    std::function<void(CSentryDlg&)> onMainDialog;
    IAlarmSounds* sounds = nullptr; // null: the engine's own sound player
};

// The recorder's application object, around Qt's QApplication (which the
// program makes first): the start with its checks and its start/exit mode in
// the registry stand-in, the main dialog run modally, the end with the exit
// mode and the reboot or power-off it asks for, and the program-wide hot
// keys (an event filter on the application).
class CSentryApp : public QObject {
    Q_OBJECT
public:
    static constexpr char kInstanceName[] = "VORN_40";

    explicit CSentryApp(SentryAppHooks hooks = {});
    ~CSentryApp() override;
    // The application object of the process, while one exists.
    static CSentryApp* Instance();

    // The whole start; `commandLine` is the program's arguments joined by
    // blanks. Runs the main dialog and returns false when it has ended (or
    // the start was refused), as the program then ends.
    bool InitInstance(const std::string& commandLine);
    // The whole end; the program's exit status (0 after a run of the main
    // dialog, 1 when the start was refused).
    int ExitInstance();

    // Start: reads the mode, logs the start, writes 2; false (string 26
    // shown) for a broken installation. Exit: logs the end, writes 1 or 3.
    bool UpdateStartMode(bool atStart);
    static bool GetVersionText(std::string* text);
    bool SetDisplayMode(bool switchResolution, bool restore);
    bool ShutdownWindows(std::uint32_t flags);
    // Steps 1 to 9 of the start (before the main dialog); false ends it.
    bool Prepare(const std::string& commandLine);

    std::shared_ptr<ui::Module> SkinLibrary() const { return m_skin; }
    CSentryDlg* MainDialog() const { return m_pMainDialog.data(); }
    void SetMainDialog(CSentryDlg* dialog) { m_pMainDialog = dialog; }
    const std::string& InstallPath() const { return m_strInstallPath; }
    const SentryAppHooks& Hooks() const { return m_hooks; }
    // Makes the main dialog (step 10) without running it.
    std::unique_ptr<CSentryDlg> MakeMainDialog();

    // The hot keys: Ctrl+M, Shift+F1, Ctrl+F5, Ctrl+F11.
    bool HandleHotKey(int key, Qt::KeyboardModifiers modifiers);
    bool IsPasswordDialogOpen() const { return !m_pPasswordDlg.isNull(); }

    int m_nOsKind = 0;
    bool m_bTestMode = false;
    bool m_bStartModeWritten = false;
    bool m_bDisplayChanged = false;
    int m_nSavedWidth = 800, m_nSavedHeight = 600, m_nSavedBits = 16;
    bool m_bAutoReboot = false;
    bool m_bFullSize = false;
    int m_nCheckMode = 1, m_nCheckStart = 1;
    int m_nExitMode = 0;
    bool m_bSecondSkin = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool PrepareSystem();
    void ToggleTestMode();
    void ToggleFullSize();

    SentryAppHooks m_hooks;
    std::unique_ptr<platform::InstanceLock> m_instance;
    std::unique_ptr<ScreenKeeper> m_screen;
    std::unique_ptr<ScreenSaverInhibit> m_saverInhibit;
    std::shared_ptr<ui::Module> m_skin;
    QPointer<CSentryDlg> m_pMainDialog;
    QPointer<CPasswordDlg> m_pPasswordDlg;
    std::string m_strInstallPath;
    bool m_bDialogRan = false;
};
