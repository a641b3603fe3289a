// The control shell: the module's start and end against a display-settings
// service the test sets, self-registration in a temporary registry, the
// class factory, the control's creation in a host window, and the real
// LookoutHost program.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <thread>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTimer>

#include "LookoutHost.h"
#include "LookoutTestSupport.h"
#include "platform/FileSystem.h"
#include "platform/Profile.h"
#include "platform/Registry.h"
#include "webviewer/CLookoutCtrl.h"
#include "webviewer/CWebPanelDlg.h"
#include "webviewer/DisplaySettings.h"
#include "webviewer/LookoutCom.h"

namespace lookout_test {
namespace {

using namespace lookout;
using platform::RegistryHive;

class FakeDisplay : public DisplaySettings {
public:
    bool IsBlankingActive(Blanking which) override { return blanking[which]; }
    void SwitchBlankingOff(Blanking which) override
    {
        blanking[which] = false;
        ++switchedOff;
    }
    GraphicsProbe ProbeGraphics() override { return probe; }
    int BitsPerPixel() override { return depth; }
    bool SetBitsPerPixel(int bits) override
    {
        changes.push_back(bits);
        if (failChange)
            return false;
        depth = bits;
        return true;
    }

    bool blanking[3] = {true, true, true};
    int switchedOff = 0;
    GraphicsProbe probe = GraphicsProbe::Complete;
    int depth = 16;
    bool failChange = false;
    std::vector<int> changes;
};

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::SetRegistryFileForTesting(m_folder / "registry.ini");
        SetDisplayServiceForTesting(m_display);
    }
    void TearDown() override
    {
        SetDisplayServiceForTesting(nullptr);
        platform::SetRegistryFileForTesting("");
    }

    std::optional<std::string> ReadClass(const std::string& key, const char* value = "(Default)")
    {
        return platform::Registry().ReadString(RegistryHive::ClassesRoot, key, value);
    }

    platform::testing::TempFolder m_folder{"lookout-shell"};
    platform::testing::ScopedEnv m_config{"XDG_CONFIG_HOME", m_folder.path().c_str()};
    platform::testing::RecordingMessageSink m_sink{platform::kIdNo};
    std::shared_ptr<FakeDisplay> m_display = std::make_shared<FakeDisplay>();
};

TEST_F(ShellTest, StartFailsOnEveryGraphicsLevelButTheFull)
{
    const char* const needed = "Sentry require DirectX 8.0 or better.\nPlease install DirectX 8.0 or better.";
    struct Case {
        GraphicsProbe probe;
        int level;
        std::string text;
    };
    const Case cases[] = {
        {GraphicsProbe::NoDirectDrawLibrary, 0, std::string("No DirectX installed.\n") + needed},
        {GraphicsProbe::NoDirectDraw2, 0x100, std::string("Low version of DirectX installed(1.0).\n") + needed},
        {GraphicsProbe::NoInputCreate, 0x200, std::string("Low version of DirectX installed(2.0).\n") + needed},
        {GraphicsProbe::NoSurface4, 0x500, std::string("Low version of DirectX installed(5.0).\n") + needed},
        {GraphicsProbe::NoDirectDraw7, 0x601, std::string("Low version of DirectX installed(6.1).\n") + needed},
        {GraphicsProbe::No3D8, 0x700, std::string("Low version of DirectX installed(7.0).\n") + needed},
    };
    for (const Case& c : cases) {
        m_sink.Clear();
        m_display->probe = c.probe;
        EXPECT_EQ(GetDirectXLevel(), c.level);
        m_sink.Clear();
        EXPECT_EQ(LookoutModuleStart(), 0);
        ASSERT_EQ(m_sink.Boxes().size(), 1u);
        EXPECT_EQ(m_sink.Boxes()[0].text, c.text);
        EXPECT_EQ(m_sink.Boxes()[0].caption, "Fatal Error");
        EXPECT_EQ(m_sink.Boxes()[0].style & 0xF0, platform::kMbIconError);
    }
    // The blanking was switched off on the first start and stays off.
    EXPECT_EQ(m_display->switchedOff, 3);
    // A failed start is a library that did not load: registration fails.
    EXPECT_EQ(lookout_host::RegisterControl(LOOKOUT_LIBRARY_FILE, false), 1);
    EXPECT_FALSE(ReadClass("Lookout.LookoutCtrl.1"));
}

TEST_F(ShellTest, DesktopDepthBecomesSixteenAndReturns)
{
    // Already 16: nothing changes, at start or at the end.
    ASSERT_EQ(LookoutModuleStart(), 1);
    LookoutModuleEnd();
    EXPECT_TRUE(m_display->changes.empty());
    // 24: 16 while loaded, 24 again after.
    m_display->depth = 24;
    ASSERT_EQ(LookoutModuleStart(), 1);
    EXPECT_EQ(m_display->depth, 16);
    LookoutModuleEnd();
    EXPECT_EQ(m_display->depth, 24);
    EXPECT_EQ(m_display->changes, (std::vector<int>{16, 24}));
    // A change that fails stops the start.
    m_display->failChange = true;
    EXPECT_EQ(LookoutModuleStart(), 0);
    ASSERT_EQ(m_sink.Boxes().size(), 1u);
    EXPECT_EQ(m_sink.Boxes()[0].text, "Color Mode Change Failed (RGB16)");
    EXPECT_EQ(m_sink.Boxes()[0].caption, "Warnning");
}

TEST_F(ShellTest, RegistrationWritesAndRemovesTheClass)
{
    ASSERT_EQ(DllRegisterServer(), kOk);
    const std::string key = "CLSID\\" + kControlClassId.Text();
    EXPECT_EQ(ReadClass("Lookout.LookoutCtrl.1\\CLSID"), kControlClassId.Text());
    EXPECT_EQ(ReadClass(key), "Lookout Control 2.1");
    EXPECT_EQ(ReadClass(key + "\\ProgID"), "Lookout.LookoutCtrl.1");
    EXPECT_EQ(ReadClass(key + "\\InprocServer32", "ThreadingModel"), "Apartment");
    const auto path = ReadClass(key + "\\InprocServer32");
    ASSERT_TRUE(path);
    EXPECT_TRUE(platform::PathExists(*path));
    EXPECT_EQ(platform::Registry().ReadDword(RegistryHive::ClassesRoot, key + "\\MiscStatus\\1", "(Default)"),
              0x20191u);
    EXPECT_EQ(ReadClass(key + "\\TypeLib"), kTypeLibId.Text());
    EXPECT_EQ(ReadClass("CLSID\\" + kPropPageClassId.Text()), "Lookout Property Page");
    EXPECT_FALSE(ReadClass("CLSID\\" + kPropPageClassId.Text() + "\\ProgID"));
    EXPECT_EQ(ReadClass("TypeLib\\" + kTypeLibId.Text() + "\\1.0"), "Lookout ActiveX Control module");

    ASSERT_EQ(DllUnregisterServer(), kOk);
    EXPECT_TRUE(platform::Registry().Values(RegistryHive::ClassesRoot, key).empty());
    EXPECT_FALSE(ReadClass("Lookout.LookoutCtrl.1"));
    EXPECT_FALSE(ReadClass("TypeLib\\" + kTypeLibId.Text() + "\\1.0"));

    // A registry that cannot be written: the type library is the first to fail.
    platform::CreateFolderTree(m_folder / "blocked.ini");
    platform::SetRegistryFileForTesting(m_folder / "blocked.ini");
    EXPECT_EQ(DllRegisterServer(), kTypeLibNotRegistered);
}

TEST_F(ShellTest, TheTypeLibraryDescribesTheControl)
{
    const TypeLibrary& library = LookoutTypeLibrary();
    EXPECT_EQ(library.name, "LookoutLib");
    EXPECT_EQ(library.major, 1);
    EXPECT_EQ(library.minor, 0);
    EXPECT_EQ(library.helpFile, "Lookout.hlp");
    ASSERT_EQ(library.interfaces.size(), 2u);
    EXPECT_EQ(library.interfaces[0].name, "_DLookout");
    ASSERT_EQ(library.interfaces[0].methods.size(), 1u);
    EXPECT_EQ(library.interfaces[0].methods[0].name, "AboutBox");
    EXPECT_EQ(library.interfaces[0].methods[0].dispId, -552);
    EXPECT_EQ(library.interfaces[1].name, "_DLookoutEvents");
    EXPECT_TRUE(library.interfaces[1].methods.empty());
    ASSERT_EQ(library.classes.size(), 1u);
    EXPECT_EQ(library.classes[0].name, "Lookout");
    EXPECT_EQ(library.classes[0].defaultInterface, "_DLookout");
    EXPECT_EQ(library.classes[0].defaultSource, "_DLookoutEvents");
    // Five ids of our own, all different.
    const Guid ids[] = {kTypeLibId, kDispatchId, kEventsId, kControlClassId, kPropPageClassId};
    for (std::size_t i = 0; i < 5; ++i)
        for (std::size_t j = i + 1; j < 5; ++j)
            EXPECT_FALSE(ids[i] == ids[j]);
    EXPECT_EQ(kControlClassId.Text().size(), 38u);
}

// A host site without a browser.
class NoBrowserSite : public IClientSite {
public:
    IWebBrowser2* QueryWebBrowser() override { return nullptr; }
    void QuitBrowser(int) override { quit = true; }
    bool quit = false;
};

TEST_F(ShellTest, ClassFactoryAndAControlWithoutABrowser)
{
    void* object = nullptr;
    const Guid other{};
    EXPECT_EQ(DllGetClassObject(&other, &kClassFactoryIid, &object), kClassNotAvailable);
    ASSERT_EQ(DllGetClassObject(&kControlClassId, &kClassFactoryIid, &object), kOk);
    auto* factory = static_cast<IClassFactory*>(object);
    EXPECT_EQ(DllCanUnloadNow(), kFalse);
    ASSERT_EQ(factory->CreateInstance(kControlIid, &object), kOk);
    auto* control = static_cast<ILookoutControl*>(object);
    NoBrowserSite site;
    control->SetClientSite(&site);
    QWidget window;
    EXPECT_EQ(control->CreateControlWindow(&window), -1);
    ASSERT_EQ(m_sink.Boxes().size(), 1u);
    EXPECT_EQ(m_sink.Boxes()[0].text, "Failed WebBrowser Pointer.");
    EXPECT_EQ(control->Invoke(1), kNoInterface);
    control->DestroyControlWindow();
    control->Release();
    factory->Release();
    EXPECT_EQ(DllCanUnloadNow(), kOk);
}

TEST_F(ShellTest, AboutBoxAndPropertyPage)
{
    void* object = nullptr;
    ASSERT_EQ(DllGetClassObject(&kControlClassId, &kClassFactoryIid, &object), kOk);
    auto* factory = static_cast<IClassFactory*>(object);
    ASSERT_EQ(factory->CreateInstance(kControlIid, &object), kOk);
    auto* control = static_cast<ILookoutControl*>(object);
    std::vector<std::string> seen;
    // Each modal box is read and closed as soon as it is up.
    QTimer closer;
    closer.setInterval(20);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        // A box already closed may still be the active one for a moment.
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible()) {
            std::string texts = modal->windowTitle().toStdString();
            for (QLabel* label : modal->findChildren<QLabel*>())
                texts += "|" + label->text().toStdString();
            seen.push_back(texts);
            static_cast<QDialog*>(modal)->done(1);
        }
    });
    closer.start();
    EXPECT_EQ(control->Invoke(kDispIdAboutBox), kOk);
    EXPECT_EQ(control->DoVerb(kVerbProperties), kOk);
    closer.stop();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[0].find("About Lookout Control"), std::string::npos);
    EXPECT_NE(seen[0].find("Lookout Control, Version 1.0"), std::string::npos);
    EXPECT_NE(seen[1].find("General"), std::string::npos) << seen[1];
    EXPECT_NE(seen[1].find("TODO: Place controls to manipulate properties of Lookout Control on this dialog."),
              std::string::npos);
    control->Release();
    factory->Release();
}

// --- the program ---------------------------------------------------------------------------

struct HostRun {
    int code = -1;
    std::string output;
};

// Runs LookoutHost with extra environment values; output and exit code.
HostRun RunHost(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
            int guardSeconds = 60)
{
    // No desktop session: the remembered password goes to the file store.
    std::string command = "env -u DBUS_SESSION_BUS_ADDRESS";
    for (const std::string& value : environment)
        command += " '" + value + "'";
    command += " timeout " + std::to_string(guardSeconds) + " " LOOKOUT_HOST_EXE;
    for (const std::string& argument : arguments)
        command += " '" + argument + "'";
    command += " 2>&1";
    HostRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return run;
    std::array<char, 512> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe))
        run.output += buffer.data();
    const int status = ::pclose(pipe);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

class HostProgramTest : public ::testing::Test {
protected:
    std::vector<std::string> Environment() const
    {
        return {"SENTRY_REGISTRY=" + m_folder / "registry.ini", "XDG_CONFIG_HOME=" + m_folder.path(),
                "QT_QPA_PLATFORM=offscreen", "ASAN_OPTIONS=detect_leaks=0"};
    }
    std::optional<std::uint32_t> MiscStatus() const
    {
        return platform::Registry(m_folder / "registry.ini")
            .ReadDword(RegistryHive::ClassesRoot, "CLSID\\" + kControlClassId.Text() + "\\MiscStatus\\1",
                       "(Default)");
    }
    platform::testing::TempFolder m_folder{"lookout-host"};
};

TEST_F(HostProgramTest, RegistersAndUnregisters)
{
    HostRun run = RunHost({"--register"}, Environment());
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_EQ(MiscStatus(), 0x20191u);
    EXPECT_EQ(platform::Registry(m_folder / "registry.ini")
                  .ReadString(RegistryHive::ClassesRoot, "Lookout.LookoutCtrl.1\\CLSID", "(Default)"),
              kControlClassId.Text());
    run = RunHost({"--unregister"}, Environment());
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_FALSE(MiscStatus());
    // Not registered: the host says so.
    run = RunHost({"http://127.0.0.1/"}, Environment());
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.output.find("not registered"), std::string::npos) << run.output;
}

TEST_F(HostProgramTest, YesToTheExitQuestionEndsTheHost)
{
    ASSERT_EQ(RunHost({"--register"}, Environment()).code, 0);
    auto environment = Environment();
    environment.push_back("LOOKOUT_HOOK_EXIT=1");
    environment.push_back("LOOKOUT_HOOK_ANSWER=yes");
    const HostRun run = RunHost({"http://127.0.0.1/"}, environment);
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_NE(run.output.find("message: [DezOdavev] Are You Exit?"), std::string::npos) << run.output;
#if !defined(__SANITIZE_THREAD__)
    // (ThreadSanitizer starts a thread of its own along the way.)
    EXPECT_NE(run.output.find(ThreadsAsAtStart(run.output)), std::string::npos) << run.output;
#endif
}

// The whole viewer against the real recorder program: needs the recorder's
// capture, display and network manager, which are not built yet. It will run
// LookoutHost with the test hook (LOOKOUT_HOOK_USER, _PASSWORD, _PORT,
// _ALL_CONNECT, _SHOT, _SHOT_MS) against Sentry on a loopback port and check
// the 16 moving cameras "Ch:01" to "Ch:16" in the saved picture.
TEST(LookoutEndToEnd, DISABLED_AgainstTheRecorderProgram)
{
    GTEST_SKIP() << "needs the recorder program Sentry with its network server";
}

} // namespace
} // namespace lookout_test
