/*
 * Builds the backup window, runs it modally and tears it down again. Run finds the install folder,
 * and the modal loop is entered only after OnInitDialog has created the form and then laid out the
 * window around it. A failed start, the closing of the window and the destructor lead to CloseAll,
 * which does its work once. Process ids of started programs sit in a list under a mutex until they
 * can be collected.
 */
#include "tools/backup/CBackupMainDlg.h"

#include <mutex>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>

#include "outside/logger/Logger.h"
#include "platform/Sinks.h"
#include "tools/backup/CDiscBurnDlg.h"
#include "tools/common/InstallPath.h"
#include "tools/common/ToolIcon.h"
#include "ui/GuiSetup.h"
#include "ui/MessageBox.h"

extern char** environ;

namespace {

// Programs started for "Play"; each is reaped without waiting once it has
// ended (at the next start and when the window closes).
std::mutex g_childrenMutex;
std::vector<pid_t> g_children;

void ReapEnded()
{
    std::lock_guard lock(g_childrenMutex);
    // With WNOHANG waitpid gives 0 for a program still running, which stays listed; the pid of an
    // ended one, or -1 on error, drops the entry.
    std::erase_if(g_children, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
}

bool SpawnProgram(const std::string& path)
{
    // ReapEnded takes the same non-recursive mutex, so it has to run before the lock below.
    ReapEnded();
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0)
        return false;
    std::lock_guard lock(g_childrenMutex);
    g_children.push_back(pid);
    return true;
}

ProgramStarter& Starter()
{
    static ProgramStarter starter = SpawnProgram;
    return starter;
}

bool g_formFails = false;
bool g_windowFails = false;

} // namespace

CBackupMainDlg::CBackupMainDlg(std::string installFolder) : ui::Dialog(nullptr), m_installFolder(std::move(installFolder))
{
    // The slash lets a program name be appended directly: "/opt/dvr" becomes "/opt/dvr/" and then
    // "/opt/dvr/Sifter". An empty folder stays empty.
    if (!m_installFolder.empty() && m_installFolder.back() != '/')
        m_installFolder += '/';
    setWindowTitle("Safekeep");
    setWindowIcon(tools::ToolIcon(QStringLiteral("B"), ui::rgb(30, 90, 170)));
    setKeyFilter({13, 27});
}

CBackupMainDlg::~CBackupMainDlg() { CloseAll(); }

void CBackupMainDlg::SetProgramStarterForTesting(ProgramStarter starter)
{
    Starter() = starter ? std::move(starter) : ProgramStarter(SpawnProgram);
}

void CBackupMainDlg::SetFailuresForTesting(bool formFails, bool windowFails)
{
    g_formFails = formFails;
    g_windowFails = windowFails;
}

bool CBackupMainDlg::OnInitDialog()
{
    // The form comes first because SetUpWindow uses m_form and its engine without a null check.
    if (!CreateForm(true)) {
        platform::ShowMessage("Failed to Create Safekeep OBJ...", backup::kCaption);
        CloseAll();
        return false;
    }
    if (!SetUpWindow(true)) {
        platform::ShowMessage("Failed to Initialize GUI.....", backup::kCaption);
        CloseAll();
        return false;
    }
    move(0, 0);
    return true;
}

bool CBackupMainDlg::CreateForm(bool create)
{
    if (!create) {
        if (m_form) {
            m_form->hide();
            // The form may be the caller (its Exit): it goes once the handler
            // has returned.
            m_form->deleteLater();
            m_form = nullptr;
        }
        return true;
    }
    if (g_formFails)
        return false;
    auto* form = new CBackupFormDlg(this);
    // Stored before Create, so that after a failure CloseAll still finds the form and disposes of
    // it.
    m_form = form;
    if (!form->Create(0, 0, 800, 600, this) || !form->IsCreated())
        return false;
    form->setGeometry(0, 0, 800, 600);
    return true;
}

bool CBackupMainDlg::SetUpWindow(bool setUp)
{
    if (!setUp) {
        if (m_form)
            m_form->hide();
        return true;
    }
    setWindowTitle("DVR Safekeep");
    m_form->SetCdBackupAvailable(m_form->Engine()->HasRecorder());
    if (g_windowFails)
        return false;
    setWindowFlag(Qt::WindowStaysOnTopHint, false);
    setFixedSize(800, 600);
    move(0, 0);
    m_form->show();
    return true;
}

void CBackupMainDlg::StartSearchProgram() { Starter()(m_installFolder + "Sifter"); }

void CBackupMainDlg::CloseAll()
{
    if (m_closed)
        return;
    // Set before the steps below, so a call made during them, or later by the destructor, returns
    // at once.
    m_closed = true;
    SetUpWindow(false);
    CreateForm(false);
    CLogger::Destroy();
    // Programs still running are neither stopped nor waited for.
    ReapEnded();
    endDialog(ui::kIdOk);
}

void CBackupMainDlg::closeEvent(QCloseEvent* event)
{
    if (m_form && m_form->Engine())
        m_form->OnExit();
    else
        CloseAll();
    event->accept();
}

std::string CBackupApp::ReadInstallPath()
{
    if (auto folder = tools::RegistryInstallFolder())
        return *folder;
    char buffer[4096] = {};
    // If getcwd fails the folder is ".", which ends up as "./".
    std::string folder = ::getcwd(buffer, sizeof buffer) ? buffer : ".";
    if (folder.back() != '/')
        folder += '/';
    return folder;
}

int CBackupApp::Run(int argc, char** argv)
{
    QApplication app(argc, argv);
    ui::applyStandardLook(app);
    ui::installQtMessageSink();
    CBackupMainDlg dialog(ReadInstallPath());
    if (!dialog.OnInitDialog())
        return 0;
    dialog.doModal();
    return 0;
}
