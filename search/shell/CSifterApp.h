#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CDvrPManager;
class CSifterDlg;
class QWidget;
namespace platform {
class InstanceLock;
}
namespace ui {
class Module;
}

// What a test replaces in the application object.
struct SifterAppHooks {
    const char* skinLibrary = "SifterArt.dll";
    // Makes the panel (parent window, install path); null: the real panel.
    std::function<std::unique_ptr<CDvrPManager>(QWidget*, const std::string&)> makePanel;
    // Runs on the GUI thread once the outer window has been initialised.
    std::function<void(CSifterDlg&)> onMainDialog;
};

// The search program's application object: how the program runs (after the
// backup-data folder dialog, on a record file, or hidden and pre-loaded for
// the recorder), one running copy of each kind, the install folder, and the
// outer window run modally; when it ends, the program ends.
class CSifterApp {
public:
    // Start kinds; other parts test bit value 1 (the folder dialog ran).
    static constexpr std::uint8_t kStartBackupData = 1;
    static constexpr std::uint8_t kStartDataPath = 2;
    static constexpr std::uint8_t kStartLocalData = 3;
    static constexpr std::uint8_t kStartHidden = 6;
    static constexpr std::uint8_t kStartClientRgb = 26;
    static constexpr std::uint8_t kStartClientYuv = 42;

    static constexpr char kSearchMutex[] = "KORVEL_SEARCH";
    static constexpr char kHiddenSearchMutex[] = "KORVEL_HIDE_SEARCH";
    static constexpr char kRecorderSetupKey[] = "SOFTWARE\\Overseer\\Sentry\\Setup";
    static constexpr char kClientSetupKey[] = "SOFTWARE\\Overseer\\Outpost\\Setup";

    explicit CSifterApp(SifterAppHooks hooks = {});
    ~CSifterApp();
    CSifterApp(const CSifterApp&) = delete;
    CSifterApp& operator=(const CSifterApp&) = delete;
    // The application object of the process, while one exists.
    static CSifterApp* Instance();

    // The whole start with the program's arguments (without the program's
    // name); runs the outer window and returns false, as the program then ends.
    bool InitInstance(const std::vector<std::string>& arguments);
    // Deletes the outer window and releases the logger; the exit status (0
    // after a run of the outer window, 1 when the start was refused).
    int ExitInstance();

    // Sets the start kind, the hidden flag and the data path from the first
    // argument; returns 1.
    int ParseCommandLine(const std::vector<std::string>& arguments);
    // "InstallPath" of the recorder's and of the client's key; 1 when the
    // value holds an absolute path (a final '/' appended), else 0.
    static int ReadInstallPath(std::string* path);
    static int ReadClientInstallPath(std::string* path);
    // Whether `path` names a record file: an absolute path whose file name is
    // "%02d-%04d%02d%02d%02d%02d-%04d.ORB" with channel 0 to 15, a real
    // date, hour 0 to 23 and minute 0 to 59.
    static bool IsRecordFilePath(const std::string& path);

    const SifterAppHooks& Hooks() const { return m_hooks; }
    std::shared_ptr<ui::Module> SkinLibrary() const { return m_skin; }
    CSifterDlg* MainDialog() const { return m_pMainWnd.get(); }
    const std::string& InstallPath() const { return m_strInstallPath; }
    bool HoldsInstanceLock() const { return m_lock != nullptr; }

    // The three strings for the outer window (the first the data path).
    std::string m_strDataPath;
    std::string m_strSecond;
    std::string m_strThird;
    // The folder that the backup-data folder dialog chose, with its final '/'.
    std::string m_strDataFolder;
    int m_bPathGiven = 0;
    int m_bHidden = 0;
    std::uint8_t m_byStartKind = kStartBackupData;

private:
    SifterAppHooks m_hooks;
    std::shared_ptr<ui::Module> m_skin;
    std::unique_ptr<platform::InstanceLock> m_lock;
    std::unique_ptr<CSifterDlg> m_pMainWnd;
    std::string m_strInstallPath;
    bool m_bDialogRan = false;
};
