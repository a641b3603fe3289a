// The maintenance tools' loads: Annalist reading seven full log files of
// 20,000 records each (42 MB) and filling its three lists offscreen (target:
// under 2 s), and Sigilview's trailer and pixel checks of a 320 x 240 and a
// 640 x 480 marked snapshot.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <QTreeWidget>

#include "WmPattern.h"
#include "outside/logger/LogRecord.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/testing/TestSupport.h"
#include "tools/loganalyser/CAnnalistDlg.h"
#include "tools/markviewer/MarkCheck.h"
#include "OffscreenMain.h"

namespace {

// Times two separate maintenance jobs on data made up here. For the log load, LogFolder writes the
// files below a temporary install folder and points the test registry at it; it must exist before
// the dialog is created and outlive it. For the snapshot checks, Marked builds a picture from the
// built-in pattern, which the pixel check must then accept, while the trailer check gets the
// pattern itself. Setup stays outside the timed loops.
constexpr int kRecordsPerFile = 20000;

class LogFolder {
public:
    LogFolder()
    {
        // The registry is redirected before the install path is written, so the value goes to the
        // temporary file and not to the user's own settings.
        platform::SetRegistryFileForTesting(m_install / "registry.ini");
        platform::Registry().WriteString(platform::RegistryHive::CurrentUser, platform::kSetupKey,
                                         platform::kInstallPathValue, m_install.path());
        const std::string folder = m_install.path() + "/log/";
        std::filesystem::create_directories(folder);
        static const std::uint32_t codes[] = {0x10000000, 0x10000003, 0x20000000, 0x20000001, 0x30000000, 0x30000002};
        std::vector<LOG_RECORD> records(kRecordsPerFile);
        for (int n = 0; n < kLogFileCount; ++n) {
            for (int i = 0; i < kRecordsPerFile; ++i) {
                LOG_RECORD& r = records[static_cast<std::size_t>(i)];
                // The buffer is reused for every file and snprintf writes only up to the
                // terminator, so without this the tails of older texts would stay in the records.
                std::memset(&r, 0, sizeof r);
                r.dwEventCode = codes[i % 6];
                // One record a second, one day per file: the last record, 19999, falls at
                // 05:33:19, so the hour never wraps.
                r.ftTime = platform::testing::MakeFileTime(2024, 1, 1 + n, i / 3600 % 24, i / 60 % 60, i % 60);
                r.nFlag = i % 10 == 0;
                std::snprintf(r.szModule, sizeof r.szModule, "CModule%d", i % 7);
                r.dwThreadId = 0x1000u + static_cast<unsigned>(i % 16);
                // Runs from -1 to 15, so records with a negative channel are loaded too.
                r.nChannel = i % 17 - 1;
                std::snprintf(r.szText, sizeof r.szText, "Record %d of file %d: something happened on the way", i, n);
            }
            char name[16];
            std::snprintf(name, sizeof name, kLogFileNameFormat, n);
            std::ofstream out(folder + name, std::ios::binary);
            out.write(reinterpret_cast<const char*>(records.data()),
                      static_cast<std::streamsize>(records.size() * sizeof(LOG_RECORD)));
        }
    }
    // Ends the redirection while the folder still exists; m_install is removed only after this
    // body.
    ~LogFolder() { platform::SetRegistryFileForTesting(""); }

private:
    platform::testing::TempFolder m_install{"annalist-bench"};
};

void LoadSevenFullLogFiles(benchmark::State& state)
{
    LogFolder folder;
    int rows = 0;
    for (auto _ : state) {
        auto dlg = std::make_unique<CAnnalistDlg>();
        // The dialog's own load timer is stopped so that the files are read once, by the direct
        // call below.
        dlg->stopTimer(kLoadTimerId);
        dlg->LoadAll();
        rows = dlg->List(0)->topLevelItemCount() + dlg->List(1)->topLevelItemCount() +
               dlg->List(2)->topLevelItemCount();
        benchmark::DoNotOptimize(rows);
        state.PauseTiming(); // the dialog's teardown is not part of the load
        dlg.reset();
        state.ResumeTiming();
    }
    state.counters["rows"] = rows;
    state.counters["MB"] = kLogFileCount * kRecordsPerFile * sizeof(LOG_RECORD) / 1e6;
}
BENCHMARK(LoadSevenFullLogFiles)->Unit(benchmark::kMillisecond)->Iterations(1);

// A picture marked by the stills rule (blocks of 8 or 16 pixels).
std::vector<std::uint8_t> Marked(int width, int height)
{
    std::vector<std::uint8_t> p(static_cast<std::size_t>(width) * height * 3);
    // Both sizes divide into 40 by 30 cells: 320 / 8 = 640 / 16 = 40 and 240 / 8 = 480 / 16 = 30.
    // Another size could index outside the pattern.
    const int block = width == 320 ? 8 : 16;
    for (int i = 0; i < height; ++i) {
        unsigned bit = 0;
        for (int j = 0; j < width; ++j) {
            // The pattern is used bottom up: the top block row takes pattern row 29, the lowest
            // takes row 0.
            const unsigned cell = kBuiltInWmPattern[29 - i / block][j / block] ? 1u : 0u;
            // Starts each row as the inverse of its first cell and then flips at every pixel,
            // ignoring later cells: a first cell of 1 gives 0, 1, 0, 1.
            bit = j == 0 ? 1u - cell : bit ^ 1u;
            std::uint8_t* px = &p[(static_cast<std::size_t>(i) * width + j) * 3];
            // Clearing the lowest bit first leaves room for the mark: the outer two bytes carry
            // the alternating bit, the middle one the cell.
            px[0] = static_cast<std::uint8_t>((i * 7 + j) & 0xFE) | bit;
            px[1] = static_cast<std::uint8_t>((i + j * 3) & 0xFE) | cell;
            px[2] = static_cast<std::uint8_t>((i ^ j) & 0xFE) | bit;
        }
    }
    return p;
}

void CheckPixels(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = width * 3 / 4;
    const auto pixels = Marked(width, height);
    QImage canvas(580, 500, QImage::Format_RGB32);
    // Gathers the result over all iterations, so one rejected pass is enough to fail the run after
    // the loop.
    bool abused = false;
    for (auto _ : state) {
        markcheck::AbusedBlocks blocks = {};
        abused |= markcheck::CheckPixels(pixels.data(), width, height, blocks, &canvas);
        benchmark::DoNotOptimize(blocks);
    }
    if (abused)
        state.SkipWithError("the marked picture did not pass");
}
BENCHMARK(CheckPixels)->Arg(320)->Arg(640)->Unit(benchmark::kMicrosecond);

void CheckTrailer(benchmark::State& state)
{
    QImage canvas(580, 500, QImage::Format_RGB32);
    for (auto _ : state) {
        bool headerDeleted = false;
        benchmark::DoNotOptimize(markcheck::CheckTrailer(kBuiltInWmPattern, &canvas, headerDeleted));
    }
}
BENCHMARK(CheckTrailer)->Unit(benchmark::kMicrosecond);

} // namespace

// A main of its own, because the log benchmark creates a dialog and Qt needs an application object
// before any widget.
int main(int argc, char** argv)
{
    return RunOffscreenBenchmarks(argc, argv);
}
