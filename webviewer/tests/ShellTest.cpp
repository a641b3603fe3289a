// The control shell: the module's start and end against a display-settings
// service the test sets, self-registration in a temporary registry, the
// class factory, the control's creation in a host window, and the real
// LookoutHost program, alone and against the real recorder program.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTimer>

#include "LookoutHost.h"
#include "Channels.h"
#include "LookoutTestSupport.h"
#include "SplitLayout.h"
#include "platform/FileSystem.h"
#include "platform/Profile.h"
#include "platform/Registry.h"
#include "webviewer/CLookoutCtrl.h"
#include "webviewer/CWebPanelDlg.h"
#include "webviewer/DisplaySettings.h"
#include "webviewer/LookoutCom.h"
#if defined(SENTRY_PROGRAM)
#include "recorder/screen/tests/e2e/SentryInstallation.h"
#endif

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

// The control sizes the browser to 850 x 700 (a browser window's outer size)
// and puts its 800 x 600 window at the page's top left; shown, the host's
// window is just the control's, with no empty band beside or under it.
TEST(HostBrowserTest, TheShownWindowFitsTheControlsWindow)
{
    struct Case {
        QSize asked, control, shown;
    };
    const Case cases[] = {
        {{850, 700}, {800, 600}, {800, 600}},
        {{850, 700}, {900, 650}, {850, 650}}, // never larger than asked
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.control.width()) + " x " + std::to_string(c.control.height()));
        lookout_host::HostBrowser browser("http://127.0.0.1/");
        browser.show();
        auto* control = new QWidget(&browser);
        control->resize(c.control);
        control->show();
        browser.put_Height(c.asked.height());
        browser.put_Width(c.asked.width());
        browser.put_Visible(false);
        browser.put_Visible(true);
        EXPECT_TRUE(browser.isVisible());
        EXPECT_EQ(browser.size(), c.shown);
    }
}

// --- against the recorder program -----------------------------------------------------------

#if defined(SENTRY_PROGRAM)
// A loopback port that nothing listens on now.
int UnusedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

// Whether a TCP socket of this machine listens on `port` (read from the
// kernel's table, without connecting to it).
bool Listening(int port)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the header
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0 && state == "0A")
            return true;
    }
    return false;
}

// The RGB565 pixels of a picture that is RGB565 or 32-bit.
std::uint16_t Pixel565(const QImage& image, int x, int y)
{
    const QRgb rgb = image.pixel(x, y);
    return static_cast<std::uint16_t>(((qRed(rgb) >> 3) << 11) | ((qGreen(rgb) >> 2) << 5) | (qBlue(rgb) >> 3));
}

// The pixels of exactly `colour` in a rectangle.
int CountOf(const QImage& image, const QRect& box, std::uint16_t colour)
{
    int count = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            count += Pixel565(image, x, y) == colour ? 1 : 0;
    return count;
}

// The most frequent colour of a rectangle and its share of the pixels.
std::pair<std::uint16_t, double> Dominant(const QImage& image, const QRect& box)
{
    std::map<std::uint16_t, int> counts;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            ++counts[Pixel565(image, x, y)];
    const auto most = std::max_element(counts.begin(), counts.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    return {most->first, double(most->second) / (box.width() * box.height())};
}

#endif

// The whole viewer against the real recorder program: Sentry, offscreen on
// its simulated board, in an installation made by the install step, with its
// network server on a loopback port; the real LookoutHost, driven by its test
// hook, logs in with the installation's first account, presses "All
// Connect" and saves two pictures of its window. Each of the 16 cells shows
// its own camera (the simulated board paints each camera in a colour of its
// own, its luma growing with the camera number), moving, under the caption
// "Ch:01" to "Ch:16".
TEST(LookoutEndToEnd, AgainstTheRecorderProgram)
{
#if !defined(SENTRY_PROGRAM)
    GTEST_SKIP() << "the recorder program is not built in this tree";
#else
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "two processes of 16 coding and decoding threads each are too slow under ThreadSanitizer";
#endif
    using namespace std::chrono_literals;
    sentry_e2e::Installation install;
    ASSERT_TRUE(install.Install());
    const int port = UnusedPort();
    ASSERT_GT(port, 0);
    const std::string settings = install.Path("Config/DvrConfig.ini");
    ASSERT_TRUE(platform::WriteProfileStruct(settings, "Network", "NetworkPort", static_cast<std::uint32_t>(port)));
    ASSERT_TRUE(install.Start());
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return Listening(port) || !install.Program().IsRunning(); }, 60s));
    ASSERT_TRUE(Listening(port)) << install.Output();

    const std::vector<std::string> environment = {
        "SENTRY_REGISTRY=" + install.Path("registry.ini"), "XDG_CONFIG_HOME=" + install.Path("viewer"),
        "QT_QPA_PLATFORM=offscreen", "ASAN_OPTIONS=detect_leaks=0"};
    HostRun run = RunHost({"--register"}, environment);
    ASSERT_EQ(run.code, 0) << run.output;
    // The viewer draws in YUV mode, as chosen at an earlier run.
    ASSERT_TRUE(platform::CreateFolderTree(install.Path("viewer/Dez-Odavev")).ok());
    ASSERT_TRUE(platform::WriteProfileStruct(install.Path("viewer/Dez-Odavev/ConfigInfo.ini"), "Advance",
                                             "DisplayMode", std::uint8_t{0}));

    const std::string first = install.Path("window-1.png"), second = install.Path("window-2.png"),
                      third = install.Path("window-3.png");
    auto hook = environment;
    hook.insert(hook.end(), {"LOOKOUT_HOOK_USER=morel", "LOOKOUT_HOOK_PASSWORD=morel",
                             "LOOKOUT_HOOK_PORT=" + std::to_string(port), "LOOKOUT_HOOK_ALL_CONNECT=1",
                             "LOOKOUT_HOOK_SHOT=" + first + ";" + second + ";" + third, "LOOKOUT_HOOK_SHOT_MS=1900",
                             "LOOKOUT_HOOK_ANSWER=yes"});
    run = RunHost({"http://127.0.0.1/"}, hook, 60);
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_EQ(run.output.find("message:"), std::string::npos) << run.output;

    ASSERT_TRUE(install.Program().Terminate());
    ASSERT_TRUE(install.Program().Wait(60s)) << install.Output();
    EXPECT_EQ(install.Program().ExitStatus(), 0) << install.Output();

    const QImage before(QString::fromStdString(first)), middle(QString::fromStdString(second)),
        after(QString::fromStdString(third));
    ASSERT_FALSE(before.isNull()) << run.output;
    ASSERT_FALSE(middle.isNull()) << run.output;
    ASSERT_FALSE(after.isNull()) << run.output;
    // The host's window is the panel's, with no empty band beside or under it.
    EXPECT_EQ(after.size(), QSize(800, 600));
    // The panel at the window's top left, its video area at 12, 12; layout 7
    // with every channel in its own cell.
    const SplitGeometry& g = CWebDirectDraw::Geometry();
    std::vector<std::uint16_t> backgrounds;
    for (int cell = 0; cell < kChannelCount; ++cell) {
        SCOPED_TRACE("cell " + std::to_string(cell));
        const QRect area(12 + g.x[SPLIT_16][cell], 12 + g.y[SPLIT_16][cell], g.w[SPLIT_16][cell],
                         g.h[SPLIT_16][cell]);
        // The caption: green text outlined in blue at (3, 3). (Which text it
        // is, the engine's own tests show: in a picture of a live window its
        // pixels depend on when the picture was taken while the cell is
        // drawn.)
        const QRect captionBox(area.left() + 1, area.top() + 1, 40, 16);
        EXPECT_GT(CountOf(after, captionBox, 0x07E0), 10) << "no caption";
        EXPECT_GT(CountOf(after, captionBox, 0x001F), 10) << "no caption";
        // A camera picture: one background colour over most of the cell.
        const QRect picture = area.adjusted(0, 20, 0, 0);
        const auto [colour, share] = Dominant(after, picture);
        EXPECT_GT(share, 0.6) << "no camera picture";
        backgrounds.push_back(colour);
        // Moving: the camera's bar crosses the picture in 2.5 s, so pictures
        // 1.9 s apart always find it elsewhere, unless the recorder sent
        // nothing new in between (on a loaded machine its budget may fall to
        // a picture a second per channel).
        using sentry_e2e::ChangedShare;
        EXPECT_GT(std::max({ChangedShare(before, middle, picture), ChangedShare(middle, after, picture),
                            ChangedShare(before, after, picture)}),
                  0.01)
            << "still";
    }
    // Every cell its own camera, in channel order: the backgrounds' luma grows
    // from cell to cell.
    const auto luma = [](std::uint16_t p) {
        const int r = (p >> 11) << 3, gr = ((p >> 5) & 0x3F) << 2, b = (p & 0x1F) << 3;
        return 299 * r + 587 * gr + 114 * b;
    };
    for (std::size_t cell = 1; cell < backgrounds.size(); ++cell)
        EXPECT_GT(luma(backgrounds[cell]), luma(backgrounds[cell - 1])) << "cell " << cell;
    if (HasFailure()) {
        const std::string recorder = install.Output();
        std::printf("LookoutHost:\n%s\nSentry (end):\n%s\n", run.output.c_str(),
                    recorder.substr(recorder.size() > 3000 ? recorder.size() - 3000 : 0).c_str());
    }
#endif
}

} // namespace
} // namespace lookout_test
