// The suite as a user gets it: the programs of a build that links as the
// users' Release build does (BUILD_FOLDER: this build, or the Release build
// that SENTRY_RELEASE_BUILD names), installed by the install step into a
// temporary folder and started from there, offscreen or on a private Xvfb
// display.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QImage>
#include <QObject>

#include "platform/LocalTime.h"
#include "recorder/screen/tests/e2e/SentryInstallation.h"
#include "store/OrbFormat.h"
#include "tools/backup/PlayerFiles.h"
#include "ui/testing/ReferencePicture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sentry_e2e::HookDump;
using sentry_e2e::HookPid;
using sentry_e2e::HookSaid;
using sentry_e2e::Installation;

using platform::testing::Shell;

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

std::string ReleaseProgram(const std::string& path) { return std::string(BUILD_FOLDER) + "/" + path; }

// The skin libraries (lib*Art*.so) a program's dynamic section needs.
std::set<std::string> NeededSkins(const std::string& program)
{
    std::set<std::string> skins;
    std::istringstream lines(Shell("readelf -d " + Quoted(program)));
    for (std::string line; std::getline(lines, line);) {
        const auto open = line.find("Shared library: [");
        if (open == std::string::npos)
            continue;
        const std::string name = line.substr(open + 17, line.find(']', open) - open - 17);
        if (name.find("Art") != std::string::npos)
            skins.insert(name);
    }
    return skins;
}

TEST(ReleaseSuite, EachProgramNeedsItsOwnSkinLibraryAndNoOther)
{
    const struct {
        const char* program;
        const char* skin;
    } cases[] = {
        {"recorder/screen/Sentry", "libSentryArt.so"},
        {"search/Sifter", "libSifterArt.so"},
        {"aviexport/Clipper", "libClipperArt.so"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NeededSkins(ReleaseProgram(c.program)), std::set<std::string>{c.skin}) << c.program;
}

// Every program that a program starts from the install folder is there.
TEST(ReleaseSuite, TheInstallStepInstallsTheWholeSuiteAndRegistersTheWebViewerOnce)
{
    Installation install;
    ASSERT_TRUE(install.Install());
    for (const char* name : {"Sentry", "WatchDog", "Medic", "Sifter", "Clipper", "Backup", "Tabula", "Annalist",
                             "Sigilview", "LookoutHost"})
        EXPECT_EQ(::access(install.Path(name).c_str(), X_OK), 0) << name;
    const std::string registry = platform::testing::ReadWholeFile(install.Path("registry.ini"));
    EXPECT_NE(registry.find("libLookout.so"), std::string::npos);
    EXPECT_NE(platform::testing::ReadWholeFile(install.Path("Config/support.txt")).find("Technical support"),
              std::string::npos);
    ASSERT_TRUE(install.Install());
    EXPECT_EQ(platform::testing::ReadWholeFile(install.Path("registry.ini")), registry);
}

// Pictures of the export program's window: its own skin's buttons.
TEST(ReleaseSuite, TheExportProgramShowsItsOwnSkin)
{
    Installation install;
    ASSERT_TRUE(install.Install());
    const std::string shot = install.Path("clipper.png");
    const std::string hook = install.Path("clipper-hook.txt");
    platform::testing::ScopedEnv shots("SENTRY_SCREENSHOT", ("4:" + shot).c_str());
    platform::testing::ScopedEnv sifterHook("SENTRY_SIFTER_TEST_HOOK", hook.c_str());
    platform::ChildProcess clipper;
    ASSERT_TRUE(clipper.Start(install.Path("Clipper")));
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return fs::exists(shot) && fs::file_size(shot) > 0; }, 60s))
        << platform::testing::ReadWholeFile(hook);
    std::this_thread::sleep_for(500ms); // the file written whole
    clipper.End(10s);
    const QImage picture(QString::fromStdString(shot));
    ASSERT_FALSE(picture.isNull());
    ASSERT_EQ(picture.size(), QSize(800, 600));
    // Places of the export program's own skin (the date and time left out):
    // MARK and EXPORT, and the program's name with EXIT.
    const struct {
        QRect place;
        const char* name;
    } parts[] = {
        {QRect(664, 355, 128, 75), "clipper-mark-export.png"},
        {QRect(0, 500, 240, 100), "clipper-name-exit.png"},
    };
    for (const auto& part : parts)
        EXPECT_EQ(uitest::CompareWithReference(picture.copy(part.place),
                                               QStringLiteral(RELEASE_TEST_DATA "/") + QLatin1String(part.name),
                                               QString::fromStdString(install.Path(part.name))),
                  "")
            << part.name;
}

// A run of the main command's script: nothing on the terminal between its own
// lines but the summary; the window logo where control 1451 lies.
TEST(ReleaseSuite, TheMainCommandPrintsOnlyItsOwnLinesAndTheWindowShowsTheLogo)
{
    Installation install;
    platform::testing::ScopedEnv quiet("SENTRY_TRACE", nullptr);
    platform::testing::ScopedEnv seconds("SENTRY_RUN_SECONDS", "12");
    // A logo with a different colour at every place.
    QImage logo(142, 64, QImage::Format_RGB32);
    for (int y = 0; y < logo.height(); ++y)
        for (int x = 0; x < logo.width(); ++x)
            logo.setPixel(x, y, qRgb((x * 8) & 0xF8, (y * 4) & 0xFC, ((x / 32) * 64 + 8) & 0xF8));
    fs::create_directories(install.Path("Logo"));
    ASSERT_TRUE(logo.save(QString::fromStdString(install.Path("Logo/logo2.bmp")), "BMP"));
    const std::string shot = install.Path("window.png");
    platform::testing::ScopedEnv shots("SENTRY_SCREENSHOT", ("6:" + shot).c_str());
    int status = -1;
    const std::string output = Shell("bash " + Quoted(RUN_RECORDER_SCRIPT) + " " + Quoted(BUILD_FOLDER) + " " +
                                       Quoted(install.Folder()) + " 2>&1",
                                   &status);
    EXPECT_EQ(status, 0) << output;
    // The script's lines up to the stop, with nothing of the programs between.
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line) && line != "Stopping Sentry.";)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u) << output;
    EXPECT_EQ(lines[0].rfind("Installed in ", 0), 0u) << output;
    EXPECT_EQ(lines[1].rfind("No display: Sentry runs offscreen", 0), 0u) << output;

    const QImage window(QString::fromStdString(shot));
    ASSERT_FALSE(window.isNull());
    int wrong = 0;
    for (int y = 0; y < logo.height(); ++y)
        for (int x = 0; x < logo.width(); ++x)
            wrong += window.pixel(10 + x, 518 + y) != logo.pixel(x, y) ? 1 : 0;
    EXPECT_EQ(wrong, 0);
}

// The log records that hold `text`.
int Count(const Installation& install, const std::string& text)
{
    int count = 0;
    for (const std::string& line : install.LogTexts())
        count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
}

// The processes of this installation's programs: those whose environment
// names the installation's registry file. A killed recorder leaves its
// watchdog and search program: EndLeftPrograms ends them.
std::vector<pid_t> ProgramsOf(const Installation& install)
{
    const std::string mark = "SENTRY_REGISTRY=" + install.Path("registry.ini");
    std::vector<pid_t> programs;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos || std::stoi(name) == ::getpid())
            continue;
        std::string environment = platform::testing::ReadWholeFile(entry.path().string() + "/environ");
        std::replace(environment.begin(), environment.end(), '\0', '\n');
        if (("\n" + environment).find("\n" + mark + "\n") != std::string::npos)
            programs.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return programs;
}
void EndLeftPrograms(const Installation& install)
{
    for (const pid_t program : ProgramsOf(install))
        ::kill(program, SIGKILL);
}

// Whether one of the installation's processes runs the program `name` of its
// install folder.
bool Runs(const Installation& install, const std::string& name)
{
    std::error_code error;
    const fs::path program = fs::canonical(install.Path(name), error);
    for (const pid_t pid : ProgramsOf(install))
        if (!error && fs::canonical("/proc/" + std::to_string(pid) + "/exe", error) == program)
            return true;
    return false;
}

// A private X server of the machine's Xvfb, on the first free display number;
// it keeps its settings when its last client leaves (-noreset).
class Xvfb {
public:
    explicit Xvfb(const std::string& screen = "1024x768x24")
    {
        for (int number = 170 + ::getpid() % 100; number < 400 && m_name.empty(); ++number) {
            if (fs::exists("/tmp/.X11-unix/X" + std::to_string(number)) ||
                fs::exists("/tmp/.X" + std::to_string(number) + "-lock"))
                continue;
            platform::ChildProcess server;
            if (!server.Start("/usr/bin/Xvfb", {":" + std::to_string(number), "-screen", "0", screen,
                                                "-nolisten", "tcp", "-noreset"}))
                return;
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
            if (platform::testing::WaitUntil([&] { return fs::exists(socket) || !server.IsRunning(); }, 20s) &&
                server.IsRunning()) {
                m_server = std::move(server);
                m_name = ":" + std::to_string(number);
            }
        }
    }
    ~Xvfb() { m_server.End(10s); }
    const std::string& Name() const { return m_name; }
    // "timeout cycle" of the screen saver as xset reports it.
    std::string Saver() const
    {
        const std::string text = Shell("env DISPLAY=" + m_name + " xset q");
        const auto at = text.find("timeout:");
        if (at == std::string::npos)
            return "?";
        std::istringstream words(text.substr(at));
        std::string word, timeout, cycleWord, cycle;
        words >> word >> timeout >> cycleWord >> cycle;
        return timeout + " " + cycle;
    }

private:
    platform::ChildProcess m_server;
    std::string m_name;
};

TEST(ReleaseSuite, UnderXTheScreenSaverIsOffWhileTheRecorderRunsAndTheUsersValuesComeBack)
{
    if (::access("/usr/bin/Xvfb", X_OK) != 0 || ::access("/usr/bin/xset", X_OK) != 0)
        GTEST_SKIP() << "Xvfb and xset are not installed (packages xvfb, x11-xserver-utils)";
    Xvfb server;
    ASSERT_FALSE(server.Name().empty());
    Shell("env DISPLAY=" + server.Name() + " xset s 420 30");
    ASSERT_EQ(server.Saver(), "420 30");

    Installation install;
    ASSERT_TRUE(install.Install());
    platform::testing::ScopedEnv display("DISPLAY", server.Name().c_str());
    auto start = [&](platform::ChildProcess& sentry) {
        return sentry.Start("/bin/sh", {"-c", "exec \"$0\" >>\"$1\" 2>&1", install.Path("Sentry"),
                                        install.Path("output.txt")});
    };
    auto output = [&] { return platform::testing::ReadWholeFile(install.Path("output.txt")); };
    {
        platform::ChildProcess sentry;
        ASSERT_TRUE(start(sentry));
        ASSERT_TRUE(install.WaitForLog("Run Sifter")) << output();
        EXPECT_EQ(server.Saver(), "0 30");
        ASSERT_TRUE(sentry.Terminate());
        ASSERT_TRUE(sentry.Wait(60s)) << output();
        EXPECT_EQ(server.Saver(), "420 30") << "after a normal exit";
    }
    {
        platform::ChildProcess sentry;
        ASSERT_TRUE(start(sentry));
        ASSERT_TRUE(platform::testing::WaitUntil([&] { return Count(install, "Run Sifter") >= 2; }, 60s)) << output();
        EXPECT_EQ(server.Saver(), "0 30");
        ASSERT_TRUE(sentry.Kill());
        ASSERT_TRUE(sentry.Wait(30s));
        EXPECT_EQ(server.Saver(), "0 30") << "a killed run cannot restore";
        EndLeftPrograms(install);
    }
    {
        platform::ChildProcess sentry;
        ASSERT_TRUE(start(sentry));
        ASSERT_TRUE(install.WaitForLog("[ABNORMAL]")) << output();
        ASSERT_TRUE(platform::testing::WaitUntil([&] { return Count(install, "Run Sifter") >= 3; }, 60s))
            << install.LogDump() << output();
        EXPECT_EQ(server.Saver(), "0 30");
        ASSERT_TRUE(sentry.Terminate());
        ASSERT_TRUE(sentry.Wait(60s)) << output();
        EXPECT_EQ(server.Saver(), "420 30") << "after the restart's exit";
    }
    EndLeftPrograms(install);
}

// The recorder's search button shows the installed search program; under X
// (Xvfb and xdotool installed) a click on its "Detect WM" starts the installed
// watermark viewer; its "View Mode" brings the recorder back. Both buttons of
// the hand-over through their test signals.
TEST(ReleaseSuite, TheRecordersSearchButtonShowsTheSearchProgramWhoseButtonsStartTheViewerAndBringTheRecorderBack)
{
    std::optional<Xvfb> server;
    if (::access("/usr/bin/Xvfb", X_OK) == 0 && ::access("/usr/bin/xdotool", X_OK) == 0) {
        server.emplace("800x600x24");
        ASSERT_FALSE(server->Name().empty());
    }
    Installation install;
    ASSERT_TRUE(install.Install());
    const std::string hook = install.Path("sifter-hook.txt");
    platform::testing::ScopedEnv sifterHook("SENTRY_SIFTER_TEST_HOOK", hook.c_str());
    platform::testing::ScopedEnv searchSignal("SENTRY_SEARCH_SIGNAL", "1");
    platform::testing::ScopedEnv display("DISPLAY", server ? server->Name().c_str() : nullptr);
    ASSERT_TRUE(install.Start());
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return HookSaid(hook, "ready hidden"); }, 60s))
        << install.Output() << HookDump(hook);
    const pid_t sifter = HookPid(hook);
    ASSERT_GT(sifter, 0);
    EXPECT_EQ(fs::canonical("/proc/" + std::to_string(sifter) + "/exe"), fs::canonical(install.Path("Sifter")));

    ASSERT_EQ(::kill(install.Program().Id(), SIGUSR1), 0);
    ASSERT_TRUE(install.WaitForLog("Start Search and Playback Mode")) << install.LogDump();
    EXPECT_TRUE(platform::testing::WaitUntil([&] { return HookSaid(hook, "shown"); }, 60s)) << HookDump(hook);

    if (server) {
        // "Detect WM" at the middle of its place in the search program's
        // skin (740, 449, 40 x 25); the program covers the 800 x 600 screen.
        EXPECT_FALSE(Runs(install, "Sigilview"));
        Shell("env DISPLAY=" + server->Name() + " xdotool mousemove 760 461 click 1");
        EXPECT_TRUE(platform::testing::WaitUntil([&] { return Runs(install, "Sigilview"); }, 60s))
            << install.LogDump() << HookDump(hook);
    }

    ASSERT_EQ(::kill(sifter, SIGUSR1), 0);
    EXPECT_TRUE(install.WaitForLog("Start Surveillance Mode")) << install.LogDump() << HookDump(hook);
    EXPECT_TRUE(platform::testing::WaitUntil([&] { return HookSaid(hook, "from search"); }, 60s)) << HookDump(hook);

    ASSERT_TRUE(install.Program().Terminate());
    ASSERT_TRUE(install.Program().Wait(60s)) << install.Output();
    EXPECT_TRUE(platform::testing::WaitUntil([&] { return !platform::IsProcessRunning(sifter); }, 30s));
    EndLeftPrograms(install);
}

// Under X (Xvfb and xdotool installed): the recorder's Configuration button,
// the Maintenance page's tab and its "Launch Annalist" button, clicked at
// their places, start the log analyser of the install folder; a second press
// brings the running one to the front.
TEST(ReleaseSuite, UnderXTheMaintenancePagesLogButtonStartsTheInstalledLogAnalyserAndThenBringsItToTheFront)
{
    if (::access("/usr/bin/Xvfb", X_OK) != 0 || ::access("/usr/bin/xdotool", X_OK) != 0)
        GTEST_SKIP() << "Xvfb and xdotool are not installed (packages xvfb, xdotool)";
    Xvfb server("800x600x24");
    ASSERT_FALSE(server.Name().empty());
    Installation install;
    ASSERT_TRUE(install.Install());
    const std::string hook = install.Path("annalist-hook.txt");
    platform::testing::ScopedEnv annalistHook("SENTRY_ANNALIST_TEST_HOOK", hook.c_str());
    platform::testing::ScopedEnv display("DISPLAY", server.Name().c_str());
    ASSERT_TRUE(install.Start());
    ASSERT_TRUE(install.WaitForLog("Run Sifter")) << install.Output();
    const std::string xdotool = "env DISPLAY=" + server.Name() + " timeout 10 xdotool ";
    auto lines = [&](const std::string& text) {
        const auto all = sentry_e2e::HookLines(hook);
        return std::count(all.begin(), all.end(), text);
    };
    // Pressed until the press has its effect: the window may take its
    // clicks a moment after it is shown. At most 20 presses.
    auto pressUntil = [&](const std::string& place, const std::function<bool()>& done) {
        for (int press = 0; press < 20; ++press) {
            Shell(xdotool + "mousemove " + place + " click 1");
            if (done())
                return true;
        }
        return false;
    };

    // Configuration (245, 525, 42 x 42 in the recorder's skin); its dialog
    // covers the screen: the Maintenance tab (655, 20, 129 x 20) and the
    // page's button (10 + 402, 63 + 428, 200 x 26), low in the button where
    // the log analyser's window leaves it free.
    ASSERT_TRUE(pressUntil("266 546", [&] {
        return Shell(xdotool + "search --sync --onlyvisible --name '^Configuration$'").find_first_of("0123456789") !=
               std::string::npos;
    })) << install.LogDump();
    EXPECT_FALSE(Runs(install, "Annalist"));
    Shell(xdotool + "mousemove 719 30 click 1");
    ASSERT_TRUE(pressUntil("512 512", [&] {
        return platform::testing::WaitUntil([&] { return lines("ready") >= 1; }, 3s);
    })) << install.LogDump() << install.Output();
    EXPECT_TRUE(Runs(install, "Annalist"));
    EXPECT_EQ(Count(install, "Execute Annalist."), 1) << install.LogDump();

    // Pressed again (the first click after the analyser came up may only
    // give the dialog back its focus).
    EXPECT_TRUE(pressUntil("512 512", [&] {
        return platform::testing::WaitUntil([&] { return lines("front") >= 1; }, 3s);
    })) << platform::testing::ReadWholeFile(hook);
    EXPECT_EQ(lines("ready"), 1) << "no second log analyser";
    EXPECT_EQ(Count(install, "Execute Annalist."), 1) << install.LogDump();
    ASSERT_TRUE(install.Program().Terminate());
    EXPECT_TRUE(install.Program().Wait(60s)) << install.Output();
    EndLeftPrograms(install);
}

// One channel's stored pictures of an hour, in the order of its record
// files (their names sort by start time), as the files' own index gives them:
// the second of the hour (-1 for a picture of another hour), whether it is an
// intra picture, its size.
struct StoredPicture {
    int second = -1;
    bool intra = false;
    std::uint32_t size = 0;
};
std::vector<StoredPicture> StoredPictures(const std::string& store, int channel, const std::string& day, int hour)
{
    const std::vector<fs::path> paths = sentry_e2e::RecordFiles(store, channel, day);
    std::vector<StoredPicture> pictures;
    for (const fs::path& path : paths) {
        ORB_FILE_HEADER header;
        std::ifstream file(path, std::ios::binary);
        if (!file.read(reinterpret_cast<char*>(&header), sizeof header))
            continue;
        for (std::uint32_t i = 0; i < header.videoIndex.entriesInUse && i < ORB_MAX_VIDEO; ++i) {
            const ORB_INDEX_ENTRY& e = header.videoEntries[i];
            const auto time = platform::ToSystemTime(e.time);
            StoredPicture p;
            if (time && time->wHour == hour)
                p.second = time->wMinute * 60 + time->wSecond;
            p.intra = e.kind == 0;
            p.size = e.size;
            pictures.push_back(p);
        }
    }
    return pictures;
}

// A few seconds recorded by the installed recorder; under X (Xvfb and
// xdotool installed) the installed export program, on the hour it loads and
// plays, gets two channel buttons, MARK twice while it plays, EXPORT, a folder
// typed into the folder dialog and the progress dialog's OK: each channel's
// AVI file, read by ffprobe, holds H.263 pictures that are the store's
// pictures of that channel from the intra picture at or before the start.
TEST(ReleaseSuite, UnderXTheExportProgramExportsTwoChannelsOfTheRecordersStoreAsRecorded)
{
    if (::access("/usr/bin/Xvfb", X_OK) != 0 || ::access("/usr/bin/xdotool", X_OK) != 0 ||
        ::access("/usr/bin/ffprobe", X_OK) != 0)
        GTEST_SKIP() << "Xvfb, xdotool and ffprobe are not installed (packages xvfb, xdotool, ffmpeg)";
    // Recording and export within one hour.
    const SYSTEMTIME now = platform::LocalSystemTime();
    if (now.wMinute == 59 && now.wSecond >= 10)
        std::this_thread::sleep_for(std::chrono::seconds(62 - now.wSecond));
    Installation install;
    ASSERT_TRUE(install.Install());
    ASSERT_TRUE(install.Start());
    ASSERT_TRUE(install.WaitForLog("Run Sifter")) << install.Output();
    std::this_thread::sleep_for(20s); // the seconds recorded
    ASSERT_TRUE(install.Program().Terminate());
    ASSERT_TRUE(install.Program().Wait(60s)) << install.Output();

    Xvfb server("800x600x24");
    ASSERT_FALSE(server.Name().empty());
    const std::string hook = install.Path("clipper-hook.txt");
    platform::testing::ScopedEnv sifterHook("SENTRY_SIFTER_TEST_HOOK", hook.c_str());
    platform::testing::ScopedEnv display("DISPLAY", server.Name().c_str());
    platform::ChildProcess clipper;
    ASSERT_TRUE(clipper.Start(install.Path("Clipper")));
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return HookSaid(hook, "ready visible"); }, 60s)) << HookDump(hook);
    const std::string xdotool = "env DISPLAY=" + server.Name() + " timeout 10 xdotool ";
    auto press = [&](const std::string& place) { Shell(xdotool + "mousemove " + place + " sleep 0.3 click 1 sleep 0.3"); };
    // Channels 5 and 10 (673 + 29 column, 175 + 29 row, 20 x 20 in the
    // export program's skin), MARK (671, 359, 110 x 28) at two moments of
    // the playback, EXPORT (671, 396, 110 x 28).
    ASSERT_FALSE(Shell(xdotool + "search --sync --onlyvisible --name '^Clipper Manager$'").empty()) << HookDump(hook);
    // The window may take its clicks a moment after it is shown: a MARK
    // with no channel chosen says so, and both channels are pressed again.
    auto said = [&](const std::string& line) {
        const auto all = sentry_e2e::HookLines(hook);
        return std::count(all.begin(), all.end(), line);
    };
    const std::string noChannel = "message Please Select Channel Button";
    // The window's first click may only give it the focus: a click on the
    // date first (684, 23, 89 x 16), which does nothing.
    press("728 31");
    bool marked = false;
    for (int tries = 0; tries < 10 && !marked; ++tries) {
        const auto refused = said(noChannel);
        press("683 214");
        press("712 243");
        press("726 373");
        marked = !platform::testing::WaitUntil([&] { return said(noChannel) > refused; }, 2s);
    }
    ASSERT_TRUE(marked) << HookDump(hook);
    std::this_thread::sleep_for(2s); // the playback moves on
    press("726 373");
    press("726 410");
    ASSERT_FALSE(Shell(xdotool + "search --sync --onlyvisible --name '^Please Select Folder$'").empty())
        << HookDump(hook);
    const std::string out = install.Path("avi");
    fs::create_directories(out);
    Shell(xdotool + "type --delay 5 " + Quoted(out));
    Shell(xdotool + "key Return");
    // The progress dialog's OK (its place on the 800 x 600 screen), pressed
    // until the export program says the export has ended.
    bool ended = false;
    for (int presses = 0; presses < 20 && !ended; ++presses) {
        press("416 284");
        ended = platform::testing::WaitUntil([&] { return HookSaid(hook, "message Avi Converting End."); }, 3s);
    }
    ASSERT_TRUE(ended) << HookDump(hook);
    clipper.End(10s);

    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(out))
        files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 2u) << HookDump(hook);
    const int channels[] = {4, 9};
    for (std::size_t i = 0; i < 2; ++i) {
        // "YYYYMMDD-HHMMSS-CH-NN.AVI": the day, the hour, the start's second.
        const std::string name = files[i].filename().string();
        SCOPED_TRACE(name);
        ASSERT_EQ(name.size(), 25u);
        EXPECT_EQ(std::stoi(name.substr(19, 2)), channels[i]);
        const int hour = std::stoi(name.substr(9, 2));
        const int start = std::stoi(name.substr(11, 2)) * 60 + std::stoi(name.substr(13, 2));
        const std::string probe = "ffprobe -v error -select_streams v:0 ";
        EXPECT_EQ(Shell(probe + "-show_entries stream=codec_tag_string -of csv=p=0 " + Quoted(files[i]) + " 2>&1"),
                  "h263\n");
        std::vector<std::uint32_t> sizes;
        std::istringstream packets(
            Shell(probe + "-show_entries packet=size -of csv=p=0 " + Quoted(files[i]) + " 2>&1"));
        for (std::string line; std::getline(packets, line);)
            sizes.push_back(static_cast<std::uint32_t>(std::stoul(line)));
        ASSERT_GE(sizes.size(), 2u);

        const std::vector<StoredPicture> stored =
            StoredPictures(install.Path("store"), channels[i], name.substr(0, 8), hour);
        std::size_t first = stored.size();
        for (std::size_t p = 0; p < stored.size(); ++p)
            if (stored[p].intra && stored[p].second >= 0 && stored[p].second <= start)
                first = p;
        ASSERT_LT(first, stored.size()) << "no intra picture at or before the start";
        ASSERT_LE(first + sizes.size(), stored.size());
        std::vector<std::uint32_t> expected;
        for (std::size_t p = first; p < first + sizes.size(); ++p)
            expected.push_back(stored[p].size);
        EXPECT_EQ(sizes, expected);
        EXPECT_GT(stored[first + sizes.size() - 1].second, start) << "the range ends after its start";
    }
    EndLeftPrograms(install);
}

// The id and geometry "x y width height" of the first visible window titled
// exactly `title` on `display`, waiting for it up to a minute; empty when none
// came.
std::vector<int> VisibleWindow(const std::string& display, const std::string& title)
{
    const std::string list = "sh -c " + Quoted("for w in $(env DISPLAY=" + display +
                                               " xdotool search --onlyvisible --name .); do echo \"$w $(env DISPLAY=" +
                                               display + " xdotool getwindowname $w)\"; done");
    std::vector<int> window;
    platform::testing::WaitUntil(
        [&] {
            std::istringstream lines(Shell(list));
            for (std::string line; std::getline(lines, line);) {
                const auto space = line.find(' ');
                if (space == std::string::npos || line.substr(space + 1) != title)
                    continue;
                const std::string id = line.substr(0, space);
                const std::string shell = Shell("env DISPLAY=" + display + " xdotool getwindowgeometry --shell " + id);
                window = {std::stoi(id)};
                for (const char* key : {"X=", "Y=", "WIDTH=", "HEIGHT="}) {
                    const auto at = shell.find(std::string("\n") + key);
                    if (at == std::string::npos)
                        return false;
                    window.push_back(std::stoi(shell.substr(at + 1 + std::strlen(key))));
                }
                return true;
            }
            window.clear();
            return false;
        },
        60s);
    return window;
}

// Under X, the export program's EXIT and the log analyser's OK end their
// processes at once: from the click or key to the process's end within the
// deadline (generous for a sanitized build on a loaded machine; a Release
// build takes 0.1 to 0.3 s).
TEST(ReleaseSuite, UnderXTheExportProgramsExitAndTheLogAnalysersOkEndTheProcessPromptly)
{
    if (::access("/usr/bin/Xvfb", X_OK) != 0 || ::access("/usr/bin/xdotool", X_OK) != 0)
        GTEST_SKIP() << "Xvfb and xdotool are not installed (packages xvfb, xdotool)";
    static constexpr auto kDeadline = 3s;
    Xvfb server("1024x768x24");
    ASSERT_FALSE(server.Name().empty());
    const std::string x = "env DISPLAY=" + server.Name() + " xdotool ";
    Installation install;
    ASSERT_TRUE(install.Install());
    platform::testing::ScopedEnv display("DISPLAY", server.Name().c_str());
    // Runs `input` and waits for the program's end from just before it.
    const auto endsAfter = [&](platform::ChildProcess& program, const std::string& input) {
        const auto start = std::chrono::steady_clock::now();
        Shell(x + input);
        const bool ended = program.Wait(
            std::chrono::duration_cast<std::chrono::milliseconds>(kDeadline - (std::chrono::steady_clock::now() - start)));
        std::printf("ended after %lld ms\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                       std::chrono::steady_clock::now() - start)
                                                                       .count()));
        return ended;
    };

    {
        SCOPED_TRACE("Clipper");
        const std::string hook = install.Path("clipper-hook.txt");
        platform::testing::ScopedEnv sifterHook("SENTRY_SIFTER_TEST_HOOK", hook.c_str());
        platform::ChildProcess clipper;
        ASSERT_TRUE(clipper.Start(install.Path("Clipper")));
        // EXIT at (194, 546) in the 800 x 600 window.
        const std::vector<int> window = VisibleWindow(server.Name(), "Clipper Manager");
        ASSERT_EQ(window.size(), 5u);
        ASSERT_EQ(window[3], 800);
        Shell(x + "mousemove " + std::to_string(window[1] + 194) + " " + std::to_string(window[2] + 546));
        ASSERT_TRUE(clipper.IsRunning());
        EXPECT_TRUE(endsAfter(clipper, "click 1")) << HookDump(hook);
        clipper.End(10s);
    }
    {
        SCOPED_TRACE("Annalist");
        platform::ChildProcess annalist;
        ASSERT_TRUE(annalist.Start(install.Path("Annalist")));
        const std::vector<int> window = VisibleWindow(server.Name(), "Annalist");
        ASSERT_EQ(window.size(), 5u);
        Shell(x + "windowfocus --sync " + std::to_string(window[0]));
        ASSERT_TRUE(annalist.IsRunning());
        EXPECT_TRUE(endsAfter(annalist, "key Return")); // the default button, OK
        annalist.End(10s);
    }
    EndLeftPrograms(install);
}

// The desktop's screen-saver service on a private session bus: what the
// recorder asked of it.
class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    std::vector<std::string> calls;
public slots:
    uint Inhibit(const QString& application, const QString& reason)
    {
        calls.push_back("Inhibit " + application.toStdString() + (reason.isEmpty() ? " without reason" : ""));
        return 41;
    }
    void UnInhibit(uint cookie) { calls.push_back("UnInhibit " + std::to_string(cookie)); }
};

TEST(ReleaseSuite, WhileTheRecorderRunsTheDesktopsScreenSaverServiceIsInhibited)
{
    if (::access("/usr/bin/Xvfb", X_OK) != 0 || ::access("/usr/bin/dbus-daemon", X_OK) != 0)
        GTEST_SKIP() << "Xvfb and dbus-daemon are not installed (packages xvfb, dbus-daemon)";
    Xvfb server;
    ASSERT_FALSE(server.Name().empty());
    Installation install;
    ASSERT_TRUE(install.Install());
    const std::string socket = install.Path("session-bus");
    platform::ChildProcess daemon;
    ASSERT_TRUE(daemon.Start("/usr/bin/dbus-daemon",
                             {"--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket}));
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return fs::exists(socket); }, 30s));
    const std::string address = "unix:path=" + socket;
    FakeScreenSaver saver;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(address), "release-saver");
        ASSERT_TRUE(bus.isConnected());
        ASSERT_TRUE(bus.registerObject("/org/freedesktop/ScreenSaver", &saver, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(bus.registerService("org.freedesktop.ScreenSaver"));
    }
    auto served = [&](std::size_t count) {
        return platform::testing::WaitUntil(
            [&] {
                QCoreApplication::processEvents();
                return saver.calls.size() >= count;
            },
            60s);
    };

    platform::testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", address.c_str());
    platform::testing::ScopedEnv display("DISPLAY", server.Name().c_str());
    ASSERT_TRUE(install.Start());
    ASSERT_TRUE(served(1)) << install.Output();
    EXPECT_EQ(saver.calls, std::vector<std::string>{"Inhibit Sentry"});
    ASSERT_TRUE(install.WaitForLog("Run Sifter")) << install.Output();
    EXPECT_EQ(saver.calls.size(), 1u) << "held while it runs";
    ASSERT_TRUE(install.Program().Terminate());
    // The exit waits for the reply: the service answers while it waits.
    ASSERT_TRUE(served(2)) << install.Output();
    ASSERT_TRUE(install.Program().Wait(60s)) << install.Output();
    EXPECT_EQ(install.Program().ExitStatus(), 0) << install.Output();
    EXPECT_EQ(saver.calls, (std::vector<std::string>{"Inhibit Sentry", "UnInhibit 41"}));
    QDBusConnection::disconnectFromBus("release-saver");
    EndLeftPrograms(install);
    daemon.End(10s);
}

// The player folder of a backup disc, made from the installation the way the
// backup program makes it: started from an empty folder holding only those
// files, with no build folder in its environment, the search program loads
// every library from beside itself and starts.
TEST(ReleaseSuite, ThePlayerFolderRunsWithoutTheBuildFolder)
{
    Installation install;
    ASSERT_TRUE(install.Install());
    const std::vector<std::string> files = backup::PlayerFiles(install.Folder() + "/");
    platform::testing::TempFolder player{"release-player"};
    platform::testing::TempFolder home{"release-home"};
    std::set<std::string> names;
    for (const std::string& file : files) {
        names.insert(fs::path(file).filename().string());
        fs::copy_file(file, player.path() + "/" + fs::path(file).filename().string());
    }
    for (const char* name : {"Sifter", "Sigilview", "libSifterArt.so", "libUnpressa.so", "libVault.so",
                             "libSigil.so", "libLogger.so", "libplatform.so"})
        EXPECT_TRUE(names.count(name)) << name;
    for (const char* name : {"libPressa.so", "libTether.so", "libBeacon.so", "libSentryArt.so", "libClipperArt.so"})
        EXPECT_FALSE(names.count(name)) << name;
    for (const char* program : {"Sifter", "Sigilview"})
        ::chmod((player.path() + "/" + program).c_str(), 0755);

    // What the loader resolves there: each of the folder's libraries from the folder, nothing missing.
    const std::string env = "env -i PATH=/usr/bin:/bin HOME=" + Quoted(home.path());
    for (const char* program : {"Sifter", "Sigilview"}) {
        const std::string ldd = Shell(env + " ldd " + Quoted(player.path() + "/" + program));
        EXPECT_EQ(ldd.find("not found"), std::string::npos) << ldd;
        std::istringstream lines(ldd);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string name, arrow, path;
            if (words >> name >> arrow >> path && names.count(name)) {
                EXPECT_EQ(fs::path(path).parent_path(), fs::path(player.path())) << line;
            }
        }
    }

    // The search program starts from there (its window is up).
    const std::string hook = home.path() + "/hook.txt";
    const std::string runtime = home.path() + "/run";
    fs::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    platform::ChildProcess sifter;
    ASSERT_TRUE(sifter.Start("/usr/bin/env", {"-i", "PATH=/usr/bin:/bin", "HOME=" + home.path(),
                                             "XDG_RUNTIME_DIR=" + runtime, "QT_QPA_PLATFORM=offscreen",
                                             "SENTRY_SIFTER_TEST_HOOK=" + hook, player.path() + "/Sifter", "-p"}));
    EXPECT_TRUE(platform::testing::WaitUntil(
        [&] { return platform::testing::ReadWholeFile(hook).find("ready hidden") != std::string::npos; }, 60s))
        << platform::testing::ReadWholeFile(hook);
    sifter.End(10s);
}

} // namespace

#include "ReleaseSuiteTest.moc"
