/*
 * Starts the export program, runs its window and takes everything down again. InitInstance
 * acquires the lock, then the skin, then checks the arguments, and each refusal releases what was
 * acquired so far. ExitInstance must follow, as it deletes the window and turns m_bDialogRan into
 * the exit status.
 */
#include "aviexport/CClipperApp.h"

#include <QString>

#include "aviexport/CClipperDlg.h"
#include "outside/logger/Logger.h"
#include "platform/InstanceLock.h"
#include "platform/Paths.h"
#include "platform/Sinks.h"
#include "search/shell/CSifterApp.h"
#include "ui/MessageBox.h"
#include "ui/Module.h"

namespace {

void Message(const char* text) { ui::messageBox(QString::fromLatin1(text), QStringLiteral("Clipper")); }

} // namespace

CClipperApp::CClipperApp() = default;

// Defined here because deleting the window needs the complete CClipperDlg, which the header only
// declares.
CClipperApp::~CClipperApp() { m_pMainWnd.reset(); }

bool CClipperApp::ParseArguments(const std::vector<std::string>& arguments)
{
    int count = 0;
    bool endedOnEmpty = true;
    for (const std::string& word : arguments) {
        if (count == 2) {
            endedOnEmpty = false;
            break;
        }
        if (word.empty())
            break;
        std::string piece = word;
        // The length test keeps a lone quote as it is and keeps size() - 2 from wrapping. A word
        // of just two quotes is not empty, so it counts as an argument and is stored as an empty
        // text.
        if (piece.size() >= 2 && piece.front() == '"' && piece.back() == '"')
            piece = piece.substr(1, piece.size() - 2);
        m_strArgument[count] = piece;
        platform::Trace("\n %2d th Param %s Paramater", count, piece.c_str());
        ++count;
    }
    m_bOneArgument = (endedOnEmpty && count == 1) ? 1 : 0;
    return true;
}

bool CClipperApp::InitInstance(const std::vector<std::string>& arguments)
{
    // 1. One copy, shared with the search program.
    m_lock = platform::InstanceLock::Acquire(CSifterApp::kSearchMutex);
    if (!m_lock) {
        Message("Already Running Search Program!");
        return false;
    }
    // 2. The skin library.
    m_skin = ui::Module::load(kSkinLibrary);
    if (!m_skin) {
        Message("'ClipperArt.dll' File don't Exist!!");
        m_lock.reset();
        return false;
    }
    // From here on, every way out must remove the skin from the chain before dropping it.
    ui::ResourceChain::add(m_skin);
    // 3. One argument must name a record file by an absolute path.
    ParseArguments(arguments);
    if (m_bOneArgument && !CSifterApp::IsRecordFilePath(m_strArgument[0])) {
        Message(" Invalid Data Path Name. Please Input Absolute Path Name");
        ui::ResourceChain::remove(m_skin);
        m_skin.reset();
        m_lock.reset();
        return false;
    }
    // 4. The install folder.
    std::string installPath;
    // Without a stored install path the platform's default folder serves, so this step cannot
    // refuse the start.
    if (!CSifterApp::ReadInstallPath(&installPath))
        installPath = platform::DefaultInstallFolder();
    SetColorDepth();
    // 5. The outer window, modally.
    m_pMainWnd = std::make_unique<CClipperDlg>();
    m_pMainWnd->SetInstallPath(installPath);
    m_pMainWnd->SetPathGiven(m_bOneArgument);
    m_pMainWnd->SetStrings(m_strArgument[0], m_strArgument[1], m_strArgument[2]);
    m_pMainWnd->Run();
    m_bDialogRan = true;
    // 6. The lock and the skin go.
    m_lock.reset();
    ui::ResourceChain::remove(m_skin);
    m_skin.reset();
    // The result is false after a full run as well as after a refusal; only m_bDialogRan tells
    // them apart.
    return false;
}

int CClipperApp::ExitInstance()
{
    m_pMainWnd.reset();
    CLogger::Destroy();
    // Changes nothing after InitInstance, which has released the lock on each of its paths.
    m_lock.reset();
    return m_bDialogRan ? 0 : 1;
}
