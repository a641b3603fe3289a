/*
 * Runs the search program from start to exit code. InitInstance does the whole run: it loads the
 * skin, reads the command line, takes the instance lock, finds the install folder and shows the
 * outer window modally. It returns false after a full run as well as after an early stop, so
 * ExitInstance tells the two apart by m_bDialogRan. The start kind and the data path set by
 * ParseCommandLine decide which checks, lock and folder apply.
 */
#include "search/shell/CSifterApp.h"

#include <atomic>

#include <QString>

#include "outside/logger/Logger.h"
#include "platform/InstanceLock.h"
#include "platform/LocalTime.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "search/panel/CDvrPManager.h"
#include "search/shell/CSifterDlg.h"
#include "search/shell/SifterTestHook.h"
#include "store/StoreNames.h"
#include "ui/MessageBox.h"
#include "ui/Module.h"

namespace {

std::atomic<CSifterApp*> g_app{nullptr};

constexpr char kProgramCaption[] = "Sifter";

void Message(const char* text)
{
    ui::messageBox(QString::fromLatin1(text), QString::fromLatin1(kProgramCaption));
}

// Returns 1 with a path ending in '/', or 0 with *path left as it was, so the caller can put in
// its own default.
int ReadPathValue(const char* key, std::string* path)
{
    const auto value = platform::Registry().ReadString(platform::RegistryHive::CurrentUser, key,
                                                       platform::kInstallPathValue);
    // A path of the original platform ("C:\SENTRY\") names nothing here.
    if (!value || value->empty() || value->front() != '/')
        return 0;
    *path = *value;
    if (path->back() != '/')
        *path += '/';
    return 1;
}

// Checks nothing: the text must be digits that fit an int. "05" gives 5, and an empty text gives
// 0.
int Number(std::string_view digits)
{
    int n = 0;
    for (char c : digits)
        n = n * 10 + (c - '0');
    return n;
}

} // namespace

CSifterApp::CSifterApp(SifterAppHooks hooks) : m_hooks(std::move(hooks)) { g_app = this; }

CSifterApp::~CSifterApp()
{
    // The window was given a pointer to this object, so it goes while the object is still whole
    // and Instance() still finds it.
    m_pMainWnd.reset();
    CSifterApp* self = this;
    // Clears the pointer only if it still names this object; an application constructed later
    // keeps its entry. The exchange writes to its first argument, hence the local copy.
    g_app.compare_exchange_strong(self, nullptr);
}

CSifterApp* CSifterApp::Instance() { return g_app.load(); }

int CSifterApp::ParseCommandLine(const std::vector<std::string>& arguments)
{
    // Just the first argument counts, and an empty one is the same as none.
    const std::string word = arguments.empty() ? std::string() : arguments.front();
    if (word.empty()) {
        m_byStartKind = kStartBackupData;
        m_bHidden = 0;
    } else if (word == "-p" || word == "-P") {
        m_bHidden = 1;
        m_byStartKind = kStartHidden;
    } else if (word == "-R") {
        m_bHidden = 0;
        m_byStartKind = kStartClientRgb;
    } else if (word == "-Y") {
        m_bHidden = 0;
        m_byStartKind = kStartClientYuv;
    } else {
        // The argument as the process received it; quotes only when it is
        // wrapped in them (a caller that kept them).
        std::string path = word;
        // The size test keeps a single '"' from being taken as both the opening and the closing
        // quote.
        if (path.size() >= 2 && path.front() == '"' && path.back() == '"')
            path = path.substr(1, path.size() - 2);
        m_strDataPath = path;
        m_bPathGiven = 1;
        m_byStartKind = kStartDataPath;
    }
    return 1;
}

int CSifterApp::ReadInstallPath(std::string* path) { return ReadPathValue(kRecorderSetupKey, path); }

int CSifterApp::ReadClientInstallPath(std::string* path) { return ReadPathValue(kClientSetupKey, path); }

// Judges the text alone: whether the file exists is not looked at here.
bool CSifterApp::IsRecordFilePath(const std::string& path)
{
    if (path.empty() || path.front() != '/')
        return false;
    const std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
    vault::RecordName parts;
    if (!vault::ParseRecordFileName(name, &parts) || parts.channel > 15)
        return false;
    // The stamp is read as year, month, day, hour and minute: "200405151230" gives 2004, 5, 15, 12
    // and 30.
    const int year = Number(parts.stamp.substr(0, 4));
    const int month = Number(parts.stamp.substr(4, 2));
    const int day = Number(parts.stamp.substr(6, 2));
    const int hour = Number(parts.stamp.substr(8, 2));
    const int minute = Number(parts.stamp.substr(10, 2));
    // The day is checked against its own month, so 29 February passes in 2004 but not in 2003.
    return year >= 1601 && day >= 1 && day <= platform::DaysInMonth(year, month) && hour <= 23 && minute <= 59;
}

bool CSifterApp::InitInstance(const std::vector<std::string>& arguments)
{
    // 1. The skin library.
    m_skin = ui::Module::load(m_hooks.skinLibrary);
    if (!m_skin) {
        Message("'SifterArt.dll' File don't Exist!!");
        return false;
    }
    ui::ResourceChain::add(m_skin);
    // 2. The command line.
    ParseCommandLine(arguments);
    sifter_hook::Note("start " + std::to_string(m_byStartKind));
    if (m_bPathGiven)
        sifter_hook::Note("path " + m_strDataPath);
    // 3. A data path must name a record file by an absolute path.
    if (m_bPathGiven && !IsRecordFilePath(m_strDataPath)) {
        Message(" Invalid Data Path Name. Please Input Absolute Path Name");
        return false;
    }
    // 4. One copy of each kind: the hidden pre-load and the visible program
    // (with the export program, which takes the same name).
    if (m_bHidden) {
        // The two kinds lock different names, so a hidden copy does not keep a visible one from
        // starting. A second hidden copy ends without a message, as nobody asked to see it.
        m_lock = platform::InstanceLock::Acquire(kHiddenSearchMutex);
        if (!m_lock) {
            sifter_hook::Note("already running");
            return false;
        }
    } else {
        m_lock = platform::InstanceLock::Acquire(kSearchMutex);
        if (!m_lock) {
            Message("Already Running Search Program!");
            return false;
        }
    }
    // 5. The install folder; the client's for "-R" and "-Y".
    if (!ReadInstallPath(&m_strInstallPath))
        m_strInstallPath = platform::DefaultInstallFolder();
    // The client's folder replaces the one just read; if it is not registered, the default is
    // used, not the recorder's folder.
    if (m_byStartKind == kStartClientRgb || m_byStartKind == kStartClientYuv) {
        if (!ReadClientInstallPath(&m_strInstallPath))
            m_strInstallPath = platform::DefaultInstallFolder();
    }
    sifter_hook::Note("install " + m_strInstallPath);
    // 6. and 7. The outer window, modally.
    m_pMainWnd = std::make_unique<CSifterDlg>(this);
    // Everything the window needs is handed over before Run, which returns only once the window
    // has ended.
    m_pMainWnd->SetInstallPath(m_strInstallPath);
    m_pMainWnd->SetPathGiven(m_bPathGiven);
    m_pMainWnd->SetStrings(m_strDataPath, m_strSecond, m_strThird);
    const int result = m_pMainWnd->Run();
    // Set whatever the result was: it records that the window ran, not how it ended.
    m_bDialogRan = true;
    sifter_hook::Note("end " + std::to_string(result));
    // 8. The lock and the skin go.
    m_lock.reset();
    ui::ResourceChain::remove(m_skin);
    m_skin.reset();
    return false;
}

int CSifterApp::ExitInstance()
{
    // The window goes before the logger, so its teardown finishes while the logger still exists.
    m_pMainWnd.reset();
    CLogger::Destroy();
    m_lock.reset();
    // 1 means that the start stopped early: no skin, a refused data path or a copy already
    // running.
    return m_bDialogRan ? 0 : 1;
}
