#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>

#include "tools/backup/CBackupFormDlg.h"
#include "ui/Dialog.h"

// Starts a program by path, without a shell and without arguments; true
// when it started. The default spawns it and reaps it once it has ended.
using ProgramStarter = std::function<bool(const std::string& path)>;

// The backup program's window: "DVR Safekeep", always 800 x 600, filled by
// the backup form.
class CBackupMainDlg : public ui::Dialog, public IBackupShell {
    Q_OBJECT
public:
    explicit CBackupMainDlg(std::string installFolder);
    ~CBackupMainDlg() override;

    bool OnInitDialog();
    bool CreateForm(bool create);
    bool SetUpWindow(bool setUp);
    void StartSearchProgram() override;
    void CloseAll() override;
    // The Windows version number the program once chose features by; no
    // feature depends on it here.
    static int GetOsVersion() { return 0; }

    CBackupFormDlg* Form() const { return m_form; }
    const std::string& InstallFolder() const { return m_installFolder; }

    static void SetProgramStarterForTesting(ProgramStarter starter);
    // Makes CreateForm or the window's placement fail, for the tests.
    static void SetFailuresForTesting(bool formFails, bool windowFails);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::string m_installFolder;
    QPointer<CBackupFormDlg> m_form;
    bool m_closed = false;
};

// The application: the install folder, then the main window, modally.
class CBackupApp {
public:
    // Registry value "InstallPath", else the current folder; ends with '/'.
    static std::string ReadInstallPath();
    static int Run(int argc, char** argv);
};
