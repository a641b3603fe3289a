// The web viewer as a user runs it, against a loopback network server fed
// with 16 channels x 30 pictures per second of 320x240 (the panning scene):
// - ConnectToLastPosition: the panel and the connect dialog in this process;
//   from pressing CONNECT (the probe log-in), then "All Connect" (16
//   positions, 300 ms apart by design), to the first picture of position 16
//   arriving in the viewer. Reported, no target.
// - HostCpu: the real LookoutHost program (a process of its own, offscreen)
//   logged in by its test hook with "All Connect"; its CPU share over
//   LOOKOUT_BENCH_SECONDS (60 by default) once all 16 positions run. Target:
//   under 25 % of one core.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <benchmark/benchmark.h>

#include "search/testing/SceneCoding.h"
#include "search/testing/Scenes.h"
#include "ProcessCpu.h"
#include "ViewerBenchSupport.h"
#include "net/include/NetCommand.h"
#include "net/include/SIMAGE.h"
#include "net/server/CHarbor.h"
#include "platform/Event.h"
#include "platform/Sinks.h"
#include "platform/testing/TestSupport.h"
#include "webviewer/CConnectDlg.h"
#include "webviewer/CWebPanelDlg.h"
#include "webviewer/LookoutCom.h"
#include "webviewer/LookoutIds.h"
#include "webviewer/ViewerSettings.h"

// Measures the web viewer twice against an in-process server: once with the panel and connect
// dialog driven directly, once as a spawned host process. In both cases a LoopbackRecorder is
// started first, and its port is handed to the viewer, through a dialog field or an environment
// variable. The first case times the arrival of a picture by polling the viewer's buffers from a
// second thread. The second case waits for a line of the host's output before it takes two CPU
// readings around a sleep. Each pass builds its own recorder and tears it down after the viewer is
// finished.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

using viewerbench::App;
using viewerbench::Recorder;

// Text that atoi reads as zero or less, such as "abc", "0" or "-5", falls back to 60, so the CPU
// share is never divided by an empty span.
int RunSeconds()
{
    const char* text = std::getenv("LOOKOUT_BENCH_SECONDS");
    const int seconds = text ? std::atoi(text) : 60;
    return seconds > 0 ? seconds : 60;
}

// The recorder's side: the server on a free loopback port and a writer of 16
// channels at 30 pictures per second.
class LoopbackRecorder {
public:
    // Returns false when no pictures were coded or the network did not launch. The writer thread
    // starts only after both succeed, and the destructor copes with either early return.
    bool Start()
    {
        m_pictures = benchscenes::CodeScene(benchscenes::kPanning, 320, 240);
        if (m_pictures.empty())
            return false;
        std::uint8_t codes[kChannelCount];
        std::fill_n(codes, kChannelCount, 2);
        m_server = CHarbor::Instance();
        m_server->SetCallFromNet(&Recorder);
        m_server->SetChannel(0xFFFF);
        // Port 0 leaves the choice of port open, so callers must ask Port() for the real one after
        // Start().
        m_server->SetPort(NET_MODE_MONITOR, 0);
        m_server->SetResolution(codes);
        m_server->SetInterface(m_live.Get());
        if (!m_server->LaunchNetwork())
            return false;
        m_writer = std::thread([this] {
            // Each due time is derived from the previous one, not from the current time, so a late
            // wake-up does not lower the average rate of about 30 pictures per second.
            auto next = Clock::now();
            for (std::size_t frame = 0; !m_stop.load(); ++frame) {
                const auto& picture = m_pictures[frame % m_pictures.size()];
                // All channels get the same picture in one step. The last argument is 0 whenever
                // the sequence wraps to its first picture and 1 otherwise: with 30 pictures,
                // frames 0, 30 and 60 pass 0.
                for (int channel = 0; channel < kChannelCount; ++channel)
                    StoreLivePicture(m_live[channel], picture.data(), static_cast<std::uint32_t>(picture.size()),
                                     frame % m_pictures.size() == 0 ? 0 : 1);
                next += std::chrono::microseconds(33'333);
                std::this_thread::sleep_until(next);
            }
        });
        return true;
    }
    // The writer is joined before the server is destroyed, and m_live, which both use, goes last
    // as a member. The join can take about one picture period, because the stop flag is tested
    // once per round.
    ~LoopbackRecorder()
    {
        m_stop.store(true);
        if (m_writer.joinable())
            m_writer.join();
        if (m_server)
            CHarbor::Destroy();
    }
    // Valid only after Start() has succeeded, since m_server is null until then.
    std::uint16_t Port() const { return m_server->GetListeningPort(); }

private:
    std::vector<std::vector<std::uint8_t>> m_pictures;
    LiveTable m_live;
    CHarbor* m_server = nullptr;
    std::atomic<bool> m_stop{false};
    std::thread m_writer;
};

class FakeBrowser : public lookout::IWebBrowser2 {
public:
    std::string LocationURL() override { return "http://127.0.0.1/"; }
    void put_AddressBar(bool) override {}
    void put_MenuBar(bool) override {}
    void put_ToolBar(bool) override {}
    void put_Height(int) override {}
    void put_Width(int) override {}
    void put_Visible(bool) override {}
};

void ConnectToLastPosition(benchmark::State& state)
{
    App();
    platform::testing::TempFolder folder("lookout-bench");
    platform::testing::ScopedEnv config("XDG_CONFIG_HOME", folder.path().c_str());
    platform::testing::RecordingMessageSink sink;
    // The password store is a file in the temporary folder for the length of the run. The reset
    // after the loop is also reached when a pass breaks out early.
    lookout::SetPasswordStoreForTesting(lookout::MakeFileStore(folder / "secret"));
    for (auto _ : state) {
        LoopbackRecorder recorder;
        if (!recorder.Start()) {
            state.SkipWithError("server did not start");
            break;
        }
        FakeBrowser browser;
        QWidget host;
        host.resize(800, 600);
        auto* panel = new CWebPanelDlg(&host);
        panel->Create(&host);
        panel->SetWebBrowser(&browser);
        host.show();
        {
            CConnectDlg connect("127.0.0.1", panel);
            connect.show();
            connect.setItemText(lookout::kIdUserId, QStringLiteral("admin"));
            connect.setItemText(lookout::kIdPassword, QStringLiteral("1234"));
            connect.setItemText(lookout::kIdPort, QString::number(recorder.Port()));
            // Watches position 16's buffers for its first picture.
            GlobalData* data = panel->GetGlobalData();
            std::atomic<bool> watching{true};
            // A value of -1 means no picture has been seen yet. The wait loop tests for it, and it
            // is also what gets reported if the deadline passes.
            std::atomic<double> lastMs{-1};
            // Both figures count from this moment, so the time to the last picture includes the
            // probe.
            const auto t0 = Clock::now();
            // Polling runs on its own thread because this one is busy inside the two command
            // calls. The 200 microsecond sleep limits how finely the arrival is timed.
            std::thread watcher([&] {
                while (watching.load()) {
                    const int last = kViewerPositionCount - 1;
                    // A picture may land in either of the position's two buffers, so a size in one
                    // of them is enough.
                    if (data->liveImage->size[last][0] != 0 || data->liveImage->size[last][1] != 0) {
                        lastMs.store(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                        return;
                    }
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            });
            connect.command(lookout::kIdConnect);
            const double probeMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            panel->command(lookout::kIdAllConnect);
            const auto deadline = Clock::now() + std::chrono::seconds(20);
            // Qt events are pumped by hand because no event loop runs here. The 20 second limit
            // leaves ample room for the 4.5 seconds of pauses between positions.
            while (lastMs.load() < 0 && Clock::now() < deadline) {
                QApplication::processEvents();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // The flag must be cleared before the join, or a watcher that never saw a picture
            // would loop forever. The join also ends its use of the panel's data before the panel
            // is deleted.
            watching.store(false);
            watcher.join();
            state.counters["probe_ms"] = probeMs;
            state.counters["connect_to_last_picture_ms"] = lastMs.load();
            std::printf("CONNECT to the first picture of position 16: %.0f ms (probe %.0f ms; 15 x 300 ms of it "
                        "are the panel's pauses between positions)\n",
                        lastMs.load(), probeMs);
        }
        // The dialog built on the panel is already gone with the inner scope, while the browser,
        // host window and recorder still exist.
        delete panel;
    }
    lookout::SetPasswordStoreForTesting(nullptr);
}

// Reads the host's output until `line` appears or the guard passes.
bool WaitForLine(int fd, const std::string& line, std::string& seen, int guardSeconds)
{
    const auto end = Clock::now() + std::chrono::seconds(guardSeconds);
    char buffer[512];
    // The search covers everything read so far, so text split across two reads is still found. It
    // matches anywhere in the output, not just a whole line.
    while (seen.find(line) == std::string::npos) {
        if (Clock::now() > end)
            return false;
        // The 200 ms limit lets the guard time be checked again even while the host prints
        // nothing.
        pollfd readable{fd, POLLIN, 0};
        if (::poll(&readable, 1, 200) != 1)
            continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // Zero means every write end of the pipe is closed, usually because the host has exited,
        // so further waiting is pointless.
        if (n <= 0)
            return false;
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

// Returns the child's process id, or -1 on failure. Once the pipe exists, the caller owns its read
// end through output and must close it, even if the spawn failed.
pid_t Spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment, int* output)
{
    int pipeFds[2];
    // Close-on-exec keeps the original pipe ends out of the new program. The copies made on
    // descriptors 1 and 2 do not inherit the flag, so standard output and error both reach the
    // pipe.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    std::vector<char*> argv, envp;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    env.insert(env.end(), environment.begin(), environment.end());
    // Pointers are taken only once env is complete, because growing the vector could move the
    // strings and leave earlier pointers dangling.
    for (auto& value : env)
        envp.push_back(value.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    // The parent must also give up its write end, or reading would never report the end of output
    // after the child exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    *output = pipeFds[0];
    return pid;
}

// Gives the exit code, or -1 if the child ended by a signal or had to be killed at the guard time.
// The blocking wait after the kill reaps it, so no zombie remains.
int WaitExit(pid_t pid, int guardSeconds)
{
    const auto end = Clock::now() + std::chrono::seconds(guardSeconds);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the program twice per pass: first with --register, which must exit with 0, then as the
// measured viewer. Both runs get the same registry file and configuration folder through base.
void HostCpu(benchmark::State& state)
{
    platform::testing::TempFolder folder("lookout-host-bench");
    const std::vector<std::string> base = {"SENTRY_REGISTRY=" + folder / "registry.ini",
                                           "XDG_CONFIG_HOME=" + folder.path(), "QT_QPA_PLATFORM=offscreen"};
    const int seconds = RunSeconds();
    for (auto _ : state) {
        LoopbackRecorder recorder;
        if (!recorder.Start()) {
            state.SkipWithError("server did not start");
            break;
        }
        int output = -1;
        pid_t pid = Spawn({LOOKOUT_HOST_EXE, "--register"}, base, &output);
        const int registered = pid > 0 ? WaitExit(pid, 60) : -1;
        ::close(output);
        if (registered != 0) {
            state.SkipWithError("LookoutHost --register failed");
            break;
        }
        std::vector<std::string> environment = base;
        environment.push_back("LOOKOUT_HOOK_USER=admin");
        environment.push_back("LOOKOUT_HOOK_PASSWORD=1234");
        environment.push_back("LOOKOUT_HOOK_PORT=" + std::to_string(recorder.Port()));
        environment.push_back("LOOKOUT_HOOK_ALL_CONNECT=1");
        environment.push_back("LOOKOUT_HOOK_ANSWER=yes");
        // Allows 60 seconds beyond the measured span for connecting: the default of 60 gives
        // 120000.
        environment.push_back("LOOKOUT_HOOK_CLOSE_MS=" + std::to_string((seconds + 60) * 1000));
        pid = Spawn({LOOKOUT_HOST_EXE, "http://127.0.0.1/"}, environment, &output);
        std::string seen;
        if (pid <= 0 || !WaitForLine(output, "All Connect done", seen, 60)) {
            state.SkipWithError(("the host did not connect: " + seen).c_str());
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
            ::close(output);
            break;
        }
        // A second for the last positions' first pictures, then the measured span.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // Only the difference between two readings counts, which leaves start-up and connecting
        // out of the share.
        const double cpu0 = ProcessCpuSeconds(pid);
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double cpu = ProcessCpuSeconds(pid) - cpu0;
        // The elapsed time is measured because a sleep may overrun. As an example, 12 CPU seconds
        // over 60 give 20 % of one core, and several busy threads could exceed 100 %.
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        ::kill(pid, SIGTERM);
        // The host gets 30 seconds to end after SIGTERM before it is killed, and it is gone before
        // the recorder is destroyed at the end of the pass.
        WaitExit(pid, 30);
        ::close(output);
        state.counters["host_cpu_pct_of_core"] = 100.0 * cpu / wall;
        std::printf("LookoutHost with 16 x 30 pictures/s for %.0f s: %.1f %% of one core (target under 25 %%), "
                    "%ld cores\n",
                    wall, 100.0 * cpu / wall, ::sysconf(_SC_NPROCESSORS_ONLN));
    }
}

// One iteration is fixed because a pass takes seconds. The counters carry the results, since the
// benchmark's own time also includes starting and stopping the server.
BENCHMARK(ConnectToLastPosition)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(HostCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
