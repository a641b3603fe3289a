/*
 * Runs a control library in a plain Qt window. RunHost either loads the library to register or
 * unregister it, or finds the registered path, loads it, gets the control from the class factory
 * and creates its window once the event loop runs. The function pointers in ControlLibrary are
 * usable between a successful Load and Unload, so what the library made must be gone before
 * Unload. HostBrowser notes a quit request, which RunHost turns into the exit code. When
 * environment values ask for it, TestHook works the same window from a timer on the GUI thread.
 */
#include "LookoutHost.h"

#include <dirent.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>

#include "platform/Registry.h"
#include "platform/Sinks.h"
#include "ui/Dialog.h"
#include "ui/GuiSetup.h"

#ifndef LOOKOUT_DEFAULT_LIBRARY
// A name without a slash makes dlopen go through the loader's search paths.
#define LOOKOUT_DEFAULT_LIBRARY "libLookout.so"
#endif

namespace lookout_host {
namespace {

// The type of `out` supplies the cast and nothing checks it, so the pointer's declaration must
// match the export's real signature.
template <typename T>
bool Find(void* handle, const char* name, T& out)
{
    out = reinterpret_cast<T>(::dlsym(handle, name));
    return out != nullptr;
}

std::string Hex(lookout::HRESULT result)
{
    // "0x", eight digits and the terminating zero take 11 of the 16 bytes.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(result));
    return text;
}

// The threads of this process, without Qt's idle picture-conversion workers
// (a pool of Qt's own that ends them after a while); `pooled` counts those.
int ThreadCount(int* pooled, std::string* names = nullptr)
{
    // Stays 0 when the folder cannot be opened. `pooled` and `names` are added to, so callers
    // clear them before each call.
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            char name[64] = {};
            // A thread can end between readdir and this open; its name then stays empty and it is
            // still counted.
            if (FILE* comm = std::fopen((std::string("/proc/self/task/") + entry->d_name + "/comm").c_str(), "r")) {
                if (!std::fgets(name, sizeof name, comm))
                    name[0] = '\0';
                std::fclose(comm);
            }
            // Linux keeps 15 characters of a thread name, exactly the length of "Thread (pooled)";
            // the newline after it is not compared.
            if (std::strncmp(name, "Thread (pooled)", 15) == 0)
                ++*pooled;
            else {
                ++count;
                if (names)
                    *names += std::string(" \"") + std::string(name, std::strcspn(name, "\n")) + "\"";
            }
        }
        ::closedir(dir);
    }
    return count;
}

// A variable set to an empty text counts as unset.
const char* Env(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// The test hook's answers to message boxes: each box is printed and answered
// with the hook's choice instead of waiting for a person.
class HookMessageSink : public platform::MessageSink {
public:
    explicit HookMessageSink(int answer) : m_answer(answer) {}
    int Show(std::string_view text, std::string_view caption, unsigned style) override
    {
        // Keeps boxes shown from different threads from mixing their output. The views need not
        // end in a zero, hence the explicit lengths.
        std::lock_guard lock(m_mutex);
        std::printf("message: [%.*s] %.*s\n", static_cast<int>(caption.size()), caption.data(),
                    static_cast<int>(text.size()), text.data());
        std::fflush(stdout);
        // The low four bits select the buttons and higher bits, such as an icon, are masked off:
        // 0x24 compares as 4. Boxes without a yes/no question get OK.
        if ((style & 0xF) == platform::kMbYesNo)
            return m_answer;
        return platform::kIdOk;
    }

private:
    std::mutex m_mutex;
    int m_answer;
};

// Searches the top-level windows and their descendants, so a dialog is found whether or not it has
// a parent. A hidden one counts as absent, which is how StepOnce sees that a dialog has gone.
QWidget* FindWindow(const char* objectName)
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String(objectName) && widget->isVisible())
            return widget;
        if (QWidget* inner = widget->findChild<QWidget*>(QLatin1String(objectName)); inner && inner->isVisible())
            return inner;
    }
    return nullptr;
}

// Both the type and the id must match; null when no descendant does.
template <typename T>
T* Control(QWidget* window, int id)
{
    for (T* child : window->findChildren<T*>())
        if (ui::controlId(child) == id)
            return child;
    return nullptr;
}

// Drives the viewer from environment values, as a person would:
//   LOOKOUT_HOOK_USER, _PASSWORD, _PORT, _SAVE  fill the connect dialog and press CONNECT
//   LOOKOUT_HOOK_EXIT                            press X instead
//   LOOKOUT_HOOK_ALL_CONNECT                     press "All Connect" once the panel is up
//   LOOKOUT_HOOK_SHOT, _SHOT_MS                  save a picture of the window that long after
//                                                start (after "All Connect" when asked), then close it;
//                                                several files separated by ';' are saved _SHOT_MS apart
//   LOOKOUT_HOOK_CLOSE_MS                        close the window that long after start
//   LOOKOUT_HOOK_ANSWER=yes|no                   print message boxes and answer questions so
// Steps are reported on standard output with their times.
class TestHook : public QObject {
public:
    // Keeps a reference to the browser, so the hook must be destroyed first. The timer also fires
    // inside nested event loops, which lets the hook work a modal dialog.
    TestHook(HostBrowser& browser) : m_browser(browser), m_start(std::chrono::steady_clock::now())
    {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { Step(); });
        m_timer.start();
    }

    static bool Wanted()
    {
        return Env("LOOKOUT_HOOK_USER") || Env("LOOKOUT_HOOK_EXIT") || Env("LOOKOUT_HOOK_SHOT") ||
               Env("LOOKOUT_HOOK_CLOSE_MS");
    }

private:
    long Elapsed() const
    {
        return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - m_start)
                                     .count());
    }

    void Report(const char* what)
    {
        std::printf("hook: %s at %ld ms\n", what, Elapsed());
        std::fflush(stdout);
    }

    void Step()
    {
        // A click may run a nested event loop in which the timer fires again; that inner call must
        // not start a second step.
        if (m_busy)
            return;
        m_busy = true;
        StepOnce();
        m_busy = false;
    }

    void StepOnce()
    {
        const long now = Elapsed();
        if (const char* shots = Env("LOOKOUT_HOOK_SHOT"); shots && !m_shotsTaken) {
            // Counted from the end of "All Connect" when that was asked for.
            const char* after = Env("LOOKOUT_HOOK_SHOT_MS");
            // Text that is no number gives 0, so pictures are then due at once.
            const long every = after ? std::atol(after) : 10'000;
            const bool waiting = Env("LOOKOUT_HOOK_ALL_CONNECT") && m_allConnectDoneAt < 0;
            const long from = Env("LOOKOUT_HOOK_ALL_CONNECT") ? m_allConnectDoneAt : 0;
            const QStringList files = QString::fromLocal8Bit(shots).split(QLatin1Char(';'), Qt::SkipEmptyParts);
            // With 1000 ms and two files, pictures come at 1000 and 2000 ms; if "All Connect"
            // ended at 3500 ms, at 4500 and 5500. One step takes one picture at most, so overdue
            // ones follow on later ticks.
            if (!waiting && m_shotCount < files.size() && now >= from + every * (m_shotCount + 1)) {
                m_browser.grab().save(files[m_shotCount++]);
                Report("picture saved");
            }
            if (m_shotCount >= files.size()) {
                m_shotsTaken = true;
                // A separate close time takes precedence over closing after the last picture.
                if (!Env("LOOKOUT_HOOK_CLOSE_MS"))
                    m_browser.close();
            }
        }
        if (const char* close = Env("LOOKOUT_HOOK_CLOSE_MS"); close && now >= std::atol(close) && !m_closed) {
            m_closed = true;
            m_browser.close();
            // Leaves at once so that this step presses nothing in a closing window.
            return;
        }
        if (QWidget* connect = FindWindow("CConnectDlg"); connect && !m_connectPressed) {
            if (Env("LOOKOUT_HOOK_EXIT")) {
                m_connectPressed = true;
                if (auto* close = Control<QAbstractButton>(connect, 314))
                    close->click();
                return;
            }
            if (!Env("LOOKOUT_HOOK_USER"))
                return;
            // Set before the click, so the dialog is filled once even if it stays visible
            // afterwards.
            m_connectPressed = true;
            if (auto* edit = Control<QLineEdit>(connect, 251))
                edit->setText(QString::fromLocal8Bit(Env("LOOKOUT_HOOK_USER")));
            // An unset password clears the edit, while an unset port leaves what the dialog put
            // there.
            if (auto* edit = Control<QLineEdit>(connect, 252))
                edit->setText(QString::fromLocal8Bit(Env("LOOKOUT_HOOK_PASSWORD") ? Env("LOOKOUT_HOOK_PASSWORD") : ""));
            if (const char* port = Env("LOOKOUT_HOOK_PORT"))
                if (auto* edit = Control<QLineEdit>(connect, 253))
                    edit->setText(QString::fromLocal8Bit(port));
            if (auto* save = Control<QCheckBox>(connect, 211))
                save->setChecked(Env("LOOKOUT_HOOK_SAVE") != nullptr);
            Report("CONNECT pressed");
            if (auto* button = Control<QAbstractButton>(connect, 209))
                button->click();
            return;
        }
        if (m_connectPressed && !m_allConnectPressed && Env("LOOKOUT_HOOK_ALL_CONNECT") && !FindWindow("CConnectDlg")) {
            if (QWidget* panel = FindWindow("CWebPanelDlg")) {
                m_allConnectPressed = true;
                Report("All Connect pressed");
                if (auto* button = Control<QAbstractButton>(panel, 227))
                    button->click();
                Report("All Connect done");
                // click() returns after its directly connected handlers have run, so this time
                // marks their end. A value of 0 or more lets the pictures start.
                m_allConnectDoneAt = Elapsed();
            }
        }
    }

    HostBrowser& m_browser;
    QTimer m_timer;
    // Hook times count from here, the hook's construction, and not from the start of the process.
    const std::chrono::steady_clock::time_point m_start;
    bool m_busy = false;
    bool m_shotsTaken = false;
    int m_shotCount = 0;
    bool m_closed = false;
    bool m_connectPressed = false;
    bool m_allConnectPressed = false;
    long m_allConnectDoneAt = -1;
};

// The first --library with a value wins, then LOOKOUT_LIBRARY, then the built-in name. A trailing
// --library without a value is passed over.
std::string LibraryArgument(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--library") == 0)
            return argv[i + 1];
    if (const char* path = Env("LOOKOUT_LIBRARY"))
        return path;
    return LOOKOUT_DEFAULT_LIBRARY;
}

} // namespace

// --- the library --------------------------------------------------------------------------

ControlLibrary::~ControlLibrary() { Unload(); }

bool ControlLibrary::Load(const std::string& path, std::string* error)
{
    // RTLD_NOW resolves undefined functions here, so a missing one fails the load instead of a
    // later call. Call Load on an object that holds no library, since the handle is overwritten.
    m_handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        if (error)
            *error = ::dlerror();
        return false;
    }
    if (!Find(m_handle, "LookoutModuleStart", moduleStart) || !Find(m_handle, "LookoutModuleEnd", moduleEnd) ||
        !Find(m_handle, "DllRegisterServer", registerServer) ||
        !Find(m_handle, "DllUnregisterServer", unregisterServer) ||
        !Find(m_handle, "DllGetClassObject", getClassObject) || !Find(m_handle, "DllCanUnloadNow", canUnloadNow)) {
        if (error)
            *error = "the library lacks the control's exports";
        ::dlclose(m_handle);
        m_handle = nullptr;
        return false;
    }
    // A module that fails its start does not load.
    if (!moduleStart()) {
        if (error)
            *error = "its start failed";
        ::dlclose(m_handle);
        // The null handle also keeps the destructor from calling moduleEnd for a module that never
        // started.
        m_handle = nullptr;
        return false;
    }
    return true;
}

void ControlLibrary::Unload()
{
    // Makes a second call harmless: RunHost unloads explicitly and the destructor calls this
    // again.
    if (!m_handle)
        return;
    moduleEnd();
    // Objects the library's windows left for deletion go before its code.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ::dlclose(m_handle);
    m_handle = nullptr;
}

// --- the browser window ---------------------------------------------------------------------

HostBrowser::HostBrowser(std::string pageAddress) : m_address(std::move(pageAddress))
{
    setObjectName(QStringLiteral("LookoutHost"));
    // Reads the member because pageAddress has already been moved from.
    setWindowTitle(QString::fromStdString(m_address));
    resize(800, 600);
}

void HostBrowser::put_Height(int height) { resize(width(), height); }

void HostBrowser::put_Width(int width) { resize(width, height()); }

void HostBrowser::put_Visible(bool visible)
{
    if (visible) {
        // The asked size is a browser window's outer size, which held its
        // frame, status bar and page margins around the page's control. This
        // window has none of them: it fits the control's window, no larger
        // than asked, and leaves no empty band beside or under it.
        const QRect page = childrenRect();
        // QRect::right() is inclusive: a child at 0 with width 640 ends at 639, so 1 is added. In
        // an 800 x 600 window, a 640 x 700 child gives 640 x 600. Without visible children the
        // asked size stays.
        if (!page.isEmpty())
            resize(QSize(page.right() + 1, page.bottom() + 1).boundedTo(size()));
    }
    setVisible(visible);
}

// Only records the request, as the control may still be inside CreateControlWindow; RunHost looks
// at it when that call returns.
void HostBrowser::QuitBrowser(int code)
{
    quitAsked = true;
    exitCode = code;
}

// --- the program ------------------------------------------------------------------------------

std::string RegisteredLibrary()
{
    return platform::Registry()
        .ReadString(platform::RegistryHive::ClassesRoot,
                    "CLSID\\" + lookout::kControlClassId.Text() + "\\InprocServer32", "(Default)")
        .value_or(std::string());
}

int RegisterControl(const std::string& path, bool unregister)
{
    ControlLibrary library;
    std::string error;
    if (!library.Load(path, &error)) {
        std::fprintf(stderr, "LookoutHost: the control library %s was not loaded: %s\n", path.c_str(), error.c_str());
        return 1;
    }
    const lookout::HRESULT result = unregister ? library.unregisterServer() : library.registerServer();
    library.Unload();
    // Compares with kOk itself, so a different success code is reported as a failure too.
    if (result != lookout::kOk) {
        std::fprintf(stderr, "LookoutHost: %s failed: %s\n", unregister ? "DllUnregisterServer" : "DllRegisterServer",
                     Hex(result).c_str());
        return 1;
    }
    return 0;
}

// Returns 2 for wrong usage and 1 when registering, loading or creating the control fails;
// otherwise the control's quit code or the event loop's result.
int RunHost(int argc, char** argv)
{
    bool doRegister = false, doUnregister = false;
    std::string page;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--register") == 0)
            doRegister = true;
        else if (std::strcmp(argv[i], "--unregister") == 0)
            doUnregister = true;
        else if (std::strcmp(argv[i], "--library") == 0)
            ++i;
        else
            page = argv[i];
    }
    if (!doRegister && !doUnregister && page.empty()) {
        std::fprintf(stderr, "usage: LookoutHost <page address> | --register | --unregister [--library <path>]\n");
        return 2;
    }
    // Threads of the runtime itself (a sanitizer's, say) are there from the start.
    int pooledAtStart = 0;
    // Counted before QApplication exists, since Qt may start threads of its own.
    const int threadsAtStart = ThreadCount(&pooledAtStart);
    // The platform has to be chosen before QApplication is constructed, which loads it.
    if (!Env("DISPLAY") && !Env("WAYLAND_DISPLAY") && !Env("QT_QPA_PLATFORM"))
        ui::useOffscreenPlatform();
    // Qt sees the program name alone and does not parse the page address or the options.
    // QApplication keeps a reference to this count, so it is declared first.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    ui::applyStandardLook(app);
    std::unique_ptr<HookMessageSink> hookSink;
    if (const char* answer = Env("LOOKOUT_HOOK_ANSWER")) {
        hookSink = std::make_unique<HookMessageSink>(std::strcmp(answer, "no") == 0 ? platform::kIdNo
                                                                                    : platform::kIdYes);
        // The sink is handed over as a raw pointer, so `finish` takes it back before hookSink is
        // destroyed.
        platform::SetMessageSink(hookSink.get());
    }
    auto finish = [&](int code) {
        if (hookSink)
            platform::SetMessageSink(nullptr);
        if (Env("LOOKOUT_HOOK_ANSWER")) {
            // Qt's own idle workers (picture conversions) end first.
            QThreadPool::globalInstance()->waitForDone();
            // A joined thread may linger in the process's list for a moment.
            int pooled = 0;
            std::string names;
            int count = ThreadCount(&pooled, &names);
            // Waits at most 50 times 20 ms, one second, for the count to fall back to the starting
            // one.
            for (int wait = 0; wait < 50 && count > threadsAtStart; ++wait) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                pooled = 0;
                names.clear();
                count = ThreadCount(&pooled, &names);
            }
            std::printf("threads at exit: %d of %d at start\nQt's idle pool workers: %d\nthreads:%s\n", count,
                        threadsAtStart, pooled, names.c_str());
        }
        std::fflush(stdout);
        return code;
    };

    // With both options given, unregistering wins; a page address is ignored here.
    if (doRegister || doUnregister)
        return finish(RegisterControl(LibraryArgument(argc, argv), doUnregister));

    const std::string path = RegisteredLibrary();
    if (path.empty()) {
        std::fprintf(stderr, "LookoutHost: the Lookout control is not registered\n");
        return finish(1);
    }
    // Declared after `app`, so on an early return the library is unloaded while QApplication still
    // exists.
    ControlLibrary library;
    std::string error;
    if (!library.Load(path, &error)) {
        std::fprintf(stderr, "LookoutHost: the control library %s was not loaded: %s\n", path.c_str(), error.c_str());
        return finish(1);
    }
    int code = 0;
    {
        // The block ends before Unload, so the browser and child widgets whose code may lie in the
        // library are destroyed while that code is still mapped.
        lookout::IClassFactory* factory = nullptr;
        lookout::ILookoutControl* control = nullptr;
        void* object = nullptr;
        if (library.getClassObject(&lookout::kControlClassId, &lookout::kClassFactoryIid, &object) == lookout::kOk)
            factory = static_cast<lookout::IClassFactory*>(object);
        // `object` is reused; the factory pointer was copied out above.
        if (factory && factory->CreateInstance(lookout::kControlIid, &object) == lookout::kOk)
            control = static_cast<lookout::ILookoutControl*>(object);
        if (!control) {
            std::fprintf(stderr, "LookoutHost: the control could not be created\n");
            if (factory)
                factory->Release();
            return finish(1);
        }
        HostBrowser browser(page);
        // The site is in place before the control's window is created.
        control->SetClientSite(&browser);
        browser.show();
        std::unique_ptr<TestHook> hook;
        if (TestHook::Wanted())
            hook = std::make_unique<TestHook>(browser);
        // app.exit() has no effect before exec() runs, so creation waits for the loop's first
        // turn. The captured locals outlive the loop.
        QTimer::singleShot(0, &browser, [&] {
            if (control->CreateControlWindow(&browser) != 0) {
                code = 1;
                app.exit(1);
                return;
            }
            if (browser.quitAsked) {
                code = browser.exitCode;
                app.exit(code);
            }
        });
        const int loop = app.exec();
        // A code set by the lambda is kept; otherwise the loop's own result counts.
        if (code == 0)
            code = loop;
        // The hook goes first so that no timer step meets a half-destroyed window. The control's
        // window goes before the reference to the control is given up.
        hook.reset();
        control->DestroyControlWindow();
        control->Release();
        factory->Release();
    }
    // Unloaded here and not by the destructor, so that `finish` counts threads after the module's
    // end.
    library.Unload();
    return finish(code);
}

} // namespace lookout_host
