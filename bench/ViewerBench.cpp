// The web viewer's live path under load: 16 positions x 30 pictures per
// second of 320x240 (the panning and the noisy scene of search/testing/Scenes.h) from a
// loopback network server through the stream client, the 16 display threads,
// the display engine (YUV and RGB mode) and the final thread.
// Figures: pictures drawn per channel, CPU share of the whole process (server,
// writer and client included) and of a run whose viewer answers every picture
// at once (the network alone), intervals between presentations and the time
// from a picture's arrival to its drawing in the back buffer (p50, p99).
// Targets: under 20 % of one core for the panning scene in YUV mode; no
// presentation interval under 28 ms, p99 under 40 ms; arrival to back buffer
// p99 under 50 ms. Also ConvertToRgb565 and PackYuy2 per picture.
// VIEWER_BENCH_SECONDS sets the length of each run (60 by default).
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <benchmark/benchmark.h>

#include "search/testing/SceneCoding.h"
#include "search/testing/Scenes.h"
#include "ConversionBench.h"
#include "PresentWatch.h"
#include "ViewerBenchSupport.h"
#include "SplitLayout.h"
#include "net/include/NetCommand.h"
#include "net/include/SIMAGE.h"
#include "net/server/CHarbor.h"
#include "ui/VideoWidget.h"
#include "ui/controls/CCoordinateManager.h"
#include "webviewer/CDisplayThread.h"
#include "webviewer/CWebDirectDraw.h"
#include "webviewer/GlobalData.h"

namespace {

using Clock = std::chrono::steady_clock;
using benchscenes::Scene;

using viewerbench::App;
using viewerbench::Recorder;

// Adds the user and the system time of the whole process, so every thread counts: server, writer,
// client, relays and display. One reading means little by itself; Pipeline subtracts two of them.
double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// atoi gives 0 for text that does not start with a number, so an unset variable, "abc", "0" and
// "-5" all lead to 60 seconds.
int RunSeconds()
{
    const char* text = std::getenv("VIEWER_BENCH_SECONDS");
    const int seconds = text ? std::atoi(text) : 60;
    return seconds > 0 ? seconds : 60;
}

// Owns the shared data and the engine, and hands out plain pointers to them. The display threads
// and the final thread hold the panel's address, so they must be joined before it goes. The engine
// is declared last and is therefore destroyed before the data.
class Panel : public IDisplayPanel {
public:
    CWebDirectDraw* GetDisplayEngine() override { return engine.get(); }
    GlobalData* GetGlobalData() override { return data.get(); }
    bool HasBrowser() override { return true; }
    std::unique_ptr<GlobalData> data;
    std::unique_ptr<CWebDirectDraw> engine;
};

// One run. `display` false: the viewer answers every picture at once.
void Pipeline(benchmark::State& state, Scene scene, std::uint8_t mode, bool display)
{
    // Qt needs its application object before the first widget is built, so this comes ahead of the
    // VideoWidget below.
    App();
    // The pictures are coded once, ahead of the loop, so that the encoder's work stays out of the
    // CPU figure.
    const auto pictures = benchscenes::CodeScene(scene, 320, 240);
    if (pictures.empty()) {
        state.SkipWithError("coding failed");
        return;
    }
    for (auto _ : state) {
        // The server is given this table through SetInterface and the writer fills it, so both
        // must have ended before the iteration's scope closes.
        LiveTable live;
        std::uint8_t codes[kChannelCount];
        std::fill_n(codes, kChannelCount, 2);
        CHarbor* server = CHarbor::Instance();
        server->SetCallFromNet(&Recorder);
        server->SetChannel(0xFFFF);
        // Port 0 names no fixed port; the client later takes the real one from GetListeningPort,
        // which is why the server must be launched first.
        server->SetPort(NET_MODE_MONITOR, 0);
        server->SetResolution(codes);
        server->SetInterface(live.Get());
        if (!server->LaunchNetwork()) {
            state.SkipWithError("server did not start");
            // The server is a single shared instance that outlives this scope, so the early return
            // has to destroy it as the normal path does.
            CHarbor::Destroy();
            return;
        }

        ui::VideoWidget widget;
        widget.resize(640, 480);
        CCoordinateManager layout;
        Panel panel;
        panel.data = GlobalData::Create();
        panel.engine = std::make_unique<CWebDirectDraw>(&widget, &layout, nullptr, "");
        CWebDirectDraw& engine = *panel.engine;
        GlobalData& data = *panel.data;
        // The colour mode is stored before the surfaces are made, and the same mode goes to both
        // InitSurfaces calls. The teardown at the end undoes the three set-ups in reverse order.
        engine.m_nColorMode.store(mode);
        engine.InitDirectDraw(true);
        engine.InitSurfaces(true, mode);
        engine.InitSourceSurfaces(true, mode);
        engine.LoadNoPicture();
        engine.SetSplitMode(SPLIT_16);

        // Relays between the client and the display threads: they time each
        // picture from its arrival (the client's frame event) to the display
        // thread's answer (after the draw into the back buffer).
        platform::Event* clientReady[kTetherPositionCount] = {};
        platform::Event* clientConsumed[kTetherPositionCount] = {};
        // Owns the events behind the two pointer arrays. Each event has its own allocation, so the
        // raw pointers stay valid while the vector grows.
        std::vector<std::unique_ptr<platform::Event>> events;
        for (int p = 0; p < kTetherPositionCount; ++p) {
            events.push_back(std::make_unique<platform::Event>(platform::ResetMode::Manual));
            clientReady[p] = events.back().get();
            events.push_back(std::make_unique<platform::Event>(platform::ResetMode::Manual));
            clientConsumed[p] = events.back().get();
        }
        // Ends the relays and the writer. Their waits are bounded, so each sees the change soon
        // after it is cleared.
        std::atomic<bool> running{true};
        std::mutex latencyLock;
        std::vector<double> latencies;
        std::atomic<long> drawn[kViewerPositionCount] = {};
        std::vector<std::thread> relays;
        for (int p = 0; p < kViewerPositionCount; ++p)
            relays.emplace_back([&, p] {
                std::vector<double> mine;
                while (running.load()) {
                    // The 100 ms limit only lets an idle relay look at the flag again; a timeout
                    // counts no picture.
                    if (!clientReady[p]->Wait(100))
                        continue;
                    // The event is of the manual kind and would stay set: without this reset the
                    // next Wait would return at once and count the same picture again.
                    clientReady[p]->Reset();
                    const auto t0 = Clock::now();
                    if (display) {
                        data.frameEvents[p]->Set();
                        // Waits for the display thread's answer, however long the drawing takes.
                        // The flag is tested too because at shutdown the display threads are gone
                        // first, and an answer may then never come.
                        while (running.load() && !data.successEvents[p]->Wait(100)) {
                        }
                        data.successEvents[p]->Reset();
                    }
                    mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                    drawn[p].fetch_add(1);
                    // The client gets its answer only after the time and the count are taken. In
                    // the network-only run this follows the arrival directly, with no display
                    // thread involved.
                    clientConsumed[p]->Set();
                }
                // Each relay gathers its times privately and merges them once as it ends, so no
                // lock is taken per picture. The full list therefore exists only after the relays
                // are joined.
                std::lock_guard lock(latencyLock);
                latencies.insert(latencies.end(), mine.begin(), mine.end());
            });

        CTether& tether = data.Tether();
        for (NET_CONNECT_REQ* request : data.requests) {
            *request = NET_CONNECT_REQ{};
            // The request has just been zeroed, so copying at most size - 1 bytes leaves a
            // terminating zero. Name and password must match those that Recorder accepts.
            std::strncpy(request->id, "admin", sizeof request->id - 1);
            std::strncpy(request->password, "1234", sizeof request->password - 1);
            request->version = kNetProtocolVersion;
        }
        tether.SetPort(server->GetListeningPort());
        tether.SetThreadInfo(&data.liveInfo, &data.playbackInfo);
        tether.SetDataInteface(kTetherLive, data.liveImage.Get());
        tether.SetInterface(kTetherLive, data.requests, clientReady, clientConsumed, data.streamGate.get());
        // Once a position is logged in, it asks for the channel of the same number as a bit:
        // position 5 sets 1 << 5 = 32. The range test also keeps the shift count valid.
        tether.SetCallbackProc(kTetherLive, [&](int status, int position, std::uint32_t) {
            if (status == TETHER_STATUS_LOGGED_IN && position >= 0 && position < kViewerPositionCount) {
                tether.SetChannelData(position, 1 << position);
                tether.SetChannelEvent();
            }
        });

        std::vector<std::unique_ptr<CDisplayThread>> threads;
        for (int p = 0; p < kViewerPositionCount; ++p) {
            threads.push_back(std::make_unique<CDisplayThread>(&panel, kDisplayLive));
            // Channel and frame event are set before Start, so the new thread never runs without
            // them. The event is the one that relay p sets.
            threads.back()->m_nChannel = p;
            threads.back()->m_hFrameEvent = data.frameEvents[p].get();
            threads.back()->Start();
        }
        CDisplayFinalThread final(&panel);
        final.Start();

        // The recorder: every channel's next picture 30 times a second.
        std::thread writer([&] {
            auto next = Clock::now();
            std::size_t frame = 0;
            while (running.load()) {
                for (int c = 0; c < kChannelCount; ++c) {
                    // Each channel starts one picture further into the sequence, so the channels
                    // do not all store the same picture in a round: at frame 0, channel 3 takes
                    // picture 3. The index wraps at the end of the sequence.
                    const auto& bytes = pictures[(frame + static_cast<std::size_t>(c)) % pictures.size()];
                    // The type is 0 at every thirtieth index and for each channel's first picture.
                    // Channel 5 stores picture 5 with type 0 at frame 0, then picture 6 with type
                    // 1 at frame 1.
                    const bool intra = (frame + static_cast<std::size_t>(c)) % pictures.size() % 30 == 0 || frame == 0;
                    StoreLivePicture(live[c], bytes.data(), static_cast<std::uint32_t>(bytes.size()), intra ? 0 : 1);
                }
                ++frame;
                // The deadline advances from the previous deadline, not from the current time. A
                // late round thus shortens the next sleep instead of lowering the rate.
                next += std::chrono::microseconds(33'333);
                std::this_thread::sleep_until(next);
            }
        });
        for (int p = 0; p < kViewerPositionCount; ++p) {
            data.wantedChannels[p] = p;
            std::strncpy(data.liveInfo.hostName[p], "127.0.0.1", kTetherHostNameSize - 1);
            tether.SetChannelData(p, p);
            tether.FlightingConnect(p, kTetherLive);
        }

        // Let the streams start, then measure.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        // Pictures drawn while the streams were starting would otherwise raise the rates, which
        // are divided by the measured time alone.
        for (auto& count : drawn)
            count.store(0);
        {
            std::lock_guard lock(latencyLock);
            latencies.clear();
        }
        auto front = widget.frontBuffer();
        // CPU time and clock are read next to each other here and again after the watch, so that
        // both differences cover the same stretch.
        const double cpu0 = CpuSeconds();
        const auto start = Clock::now();
        const PresentIntervals watched = WatchPresents(*front, start + std::chrono::seconds(RunSeconds()));
        const std::vector<double>& intervals = watched.ms;
        const long skipped = watched.skipped;
        state.counters["present_intervals_kept"] = static_cast<double>(intervals.size());
        state.counters["present_intervals_skipped"] = static_cast<double>(skipped);
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        const double cpu = CpuSeconds() - cpu0;
        // Starts above any count a run can reach, so the first channel always replaces it.
        long minDrawn = 1L << 40, maxDrawn = 0;
        for (auto& count : drawn) {
            minDrawn = std::min(minDrawn, count.load());
            maxDrawn = std::max(maxDrawn, count.load());
        }

        final.Stop();
        // All threads are told to stop before the first is joined, so they wind down together
        // rather than one after another.
        for (auto& thread : threads)
            thread->Stop();
        for (auto& thread : threads)
            thread->Join();
        // Cleared only after the display threads are joined; it frees a relay still waiting for an
        // answer from one of them.
        running.store(false);
        writer.join();
        for (int p = 0; p < kTetherPositionCount; ++p)
            tether.LandingConnect(kTetherLive, p);
        for (auto& relay : relays)
            relay.join();
        // The server is shut down while the live table still exists, and after the client's
        // positions are closed.
        server->LandNetwork();
        CHarbor::Destroy();
        engine.InitSourceSurfaces(false, mode);
        engine.InitSurfaces(false, mode);
        engine.InitDirectDraw(false);

        std::vector<double> all;
        {
            std::lock_guard lock(latencyLock);
            all = latencies;
        }
        state.counters["drawn_per_ch_per_s_min"] = static_cast<double>(minDrawn) / wall;
        state.counters["drawn_per_ch_per_s_max"] = static_cast<double>(maxDrawn) / wall;
        // 12 s of CPU time in a 60 s run give 20 %. Several busy threads can take the figure above
        // 100.
        state.counters["cpu_pct_of_core"] = 100.0 * cpu / wall;
        if (display) {
            // With no interval kept, min_element would return the end iterator, which must not be
            // dereferenced; 0 is reported instead.
            state.counters["present_ms_min"] = intervals.empty() ? 0 : *std::min_element(intervals.begin(), intervals.end());
            state.counters["present_ms_p99"] = Percentile(intervals, 0.99);
            state.counters["arrival_to_backbuffer_ms_p50"] = Percentile(all, 0.5);
            state.counters["arrival_to_backbuffer_ms_p99"] = Percentile(all, 0.99);
        }
        std::printf("%s %s%s: %.1f s, drawn per channel %.1f to %.1f per s, CPU %.1f %% of one core",
                    benchscenes::kSceneNames[scene], display ? (mode == kDisplayModeYuv ? "YUV" : "RGB") : "network only",
                    display ? " mode" : "", wall, static_cast<double>(minDrawn) / wall,
                    static_cast<double>(maxDrawn) / wall, 100.0 * cpu / wall);
        if (display)
            std::printf(", presentation interval (%zu kept, %ld skipped) min %.1f ms p99 %.1f ms, arrival to back buffer p50 %.2f ms p99 %.2f ms",
                        intervals.size(), skipped,
                        intervals.empty() ? 0 : *std::min_element(intervals.begin(), intervals.end()),
                        Percentile(intervals, 0.99), Percentile(all, 0.5), Percentile(all, 0.99));
        std::printf("\n");
    }
}

void Conversion(benchmark::State& state)
{
    // The second argument picks the converter, 0 for PackYuy2 and 1 for ConvertToRgb565; the first
    // is passed on to TimePictureConversion.
    if (state.range(1) != 0)
        TimePictureConversion(state, static_cast<int>(state.range(0)), "ConvertToRgb565",
                              [](std::uint8_t* out, const std::uint8_t* frame, int width, int height) {
                                  // The planes lie one after another. At 320x240 luma takes 76800
                                  // bytes, so Cb starts at 76800 and Cr, 19200 bytes later, at
                                  // 96000.
                                  const std::uint8_t* cb = frame + width * height;
                                  const std::uint8_t* cr = cb + width * height / 4;
                                  ConvertToRgb565(reinterpret_cast<std::uint16_t*>(out), width, frame, cb, cr,
                                                  width / 2, width, width, height);
                              });
    else
        TimePictureConversion(state, static_cast<int>(state.range(0)), "PackYuy2",
                              [](std::uint8_t* out, const std::uint8_t* frame, int width, int height) {
                                  // YUY2 takes two bytes per pixel, so a row of 320 pixels is 640
                                  // bytes long.
                                  PackYuy2(out, width * 2, frame, width, height);
                              });
}

} // namespace

BENCHMARK(Conversion)->Args({320, 0})->Args({320, 1})->Args({640, 0})->Args({640, 1});
// One iteration is enough, as each lasts the full run length. Real time is reported because the
// work happens on other threads while this one mostly waits.
BENCHMARK_CAPTURE(Pipeline, panning_yuv, benchscenes::kPanning, kDisplayModeYuv, true)
    ->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(Pipeline, panning_rgb, benchscenes::kPanning, kDisplayModeRgb, true)
    ->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(Pipeline, noisy_yuv, benchscenes::kNoisy, kDisplayModeYuv, true)
    ->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(Pipeline, noisy_rgb, benchscenes::kNoisy, kDisplayModeRgb, true)
    ->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
// The surfaces and display threads are still set up here, but the relays never set the frame
// events, so the difference from the panning YUV run shows the cost of display.
BENCHMARK_CAPTURE(Pipeline, panning_network_only, benchscenes::kPanning, kDisplayModeYuv, false)
    ->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(Pipeline, noisy_network_only, benchscenes::kNoisy, kDisplayModeYuv, false)
    ->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
