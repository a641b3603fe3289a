// The recorder program end to end: the real Sentry, offscreen, on the
// simulated board, in a temporary installation made by the install step
// (scripts/install.sh), ended by a signal; then its store, log, start mode,
// settings file and window pictures are read back.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QImage>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "outside/logger/Logger.h"
#include "platform/Drives.h"
#include "platform/LocalTime.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/testing/TestSupport.h"
#include "recorder/core/tests/CaptureTestSupport.h"
#include "recorder/screen/tests/e2e/SentryInstallation.h"
#include "store/CMasterORBManager.h"
#include "store/CPlayBackManager.h"
#include "store/DayIndex.h"
#include "store/IDriveManager.h"

namespace {

namespace fs = std::filesystem;
using capturetest::RateRange;
using capturetest::RecordFile;
using namespace std::chrono_literals;

constexpr int kRequest = 30; // every channel's Store FPS
constexpr int kRequestSum = kRequest * kChannelCount;

using sentry_e2e::ChangedShare;
using sentry_e2e::Installation;

// The channel's record files in name order, over every day folder.
std::vector<RecordFile> Files(const Installation& install, int channel)
{
    std::vector<fs::path> paths;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(install.Path("store/ORBDATA"), error)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && entry.path().extension() == ".ORB" && name.size() > 2 &&
            std::stoi(name.substr(0, 2)) == channel)
            paths.push_back(entry.path());
    }
    std::sort(paths.begin(), paths.end(), [](const auto& a, const auto& b) { return a.filename() < b.filename(); });
    std::vector<RecordFile> files;
    for (const auto& path : paths)
        files.push_back({path.parent_path().filename().string() + "/" + path.filename().string(),
                         storetest::ReadFile(path.string())});
    return files;
}

// The budget trace of the program's output: (FILETIME ticks from, budget).
std::vector<std::pair<std::uint64_t, int>> BudgetTrace(const std::string& output)
{
    std::vector<std::pair<std::uint64_t, int>> trace;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        int budget = 0;
        unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
        if (std::sscanf(line.c_str(), "Recording budget %d fps from %u-%u-%u %u:%u:%u.%u", &budget, &year, &month,
                        &day, &hour, &minute, &second, &ms) != 8)
            continue;
        SYSTEMTIME st{};
        st.wYear = std::uint16_t(year), st.wMonth = std::uint16_t(month), st.wDay = std::uint16_t(day);
        st.wHour = std::uint16_t(hour), st.wMinute = std::uint16_t(minute), st.wSecond = std::uint16_t(second);
        st.wMilliseconds = std::uint16_t(ms);
        if (const auto time = platform::ToFileTime(st))
            trace.emplace_back(FileTimeTicks(*time), budget);
    }
    return trace;
}

// ">>> Start Sentry Version ... <tag>".
bool IsStartRecord(const std::string& text, const std::string& tag)
{
    const std::string head = ">>> Start Sentry Version ";
    return text.rfind(head, 0) == 0 && text.size() >= head.size() + tag.size() + 1 &&
           text.compare(text.size() - tag.size() - 1, std::string::npos, " " + tag) == 0;
}

// A channel's allowed rate under a budget (the requests all equal).
int AllowedRate(int budget)
{
    return budget >= kRequestSum ? kRequest : kRequest * budget / kRequestSum;
}

// The allowed rates that may apply to the pictures of the second starting at
// `second` (ticks / 10^7): the allocator's seconds run from its own reset, not
// from the clock's seconds, so one that began a second earlier counts too.
RateRange RatesOf(const std::vector<std::pair<std::uint64_t, int>>& trace, std::uint64_t second)
{
    const std::uint64_t begin = (second - 1) * kTicksPerSecond, end = begin + 2 * kTicksPerSecond;
    int low = 1000, high = -1, current = -1;
    for (const auto& [from, budget] : trace) {
        if (from <= begin)
            current = AllowedRate(budget);
        else if (from < end) {
            low = std::min(low, AllowedRate(budget));
            high = std::max(high, AllowedRate(budget));
        }
    }
    if (current >= 0) {
        low = std::min(low, current);
        high = std::max(high, current);
    }
    return high < 0 ? RateRange{kRequest, kRequest} : RateRange{low, high};
}

std::string DayOf(const RecordFile& file)
{
    return file.name.substr(0, file.name.find('/'));
}

// Pixels of the caption colour (Normal 0xFFFF00 as a COLORREF: cyan) in a box.
int CaptionPixels(const QImage& picture, const QRect& box)
{
    int count = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            count += c.red() < 40 && c.green() > 215 && c.blue() > 215 ? 1 : 0;
        }
    return count;
}

TEST(SentryEndToEnd, RecordsSixteenCamerasShowsThemAndExitsInOrderOnSigterm)
{
    Installation install;
    ASSERT_TRUE(install.Install());
    const std::vector<std::string> shots = install.WindowShots();
    ASSERT_TRUE(install.Start(Installation::ShotHook(shots)));
    ASSERT_TRUE(install.WaitForLog("Run Sifter")) << install.Output();
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return fs::exists(shots.back()); }, 60s)) << install.Output();
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(install.Program().Terminate());
    ASSERT_TRUE(install.Program().Wait(60s)) << install.Output();
    EXPECT_EQ(install.Program().ExitStatus(), 0) << install.Output();
    const std::string output = install.Output();

    // The log, the start mode and the settings file.
    const std::vector<std::string> log = install.LogTexts();
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(IsStartRecord(log.front(), "[FIRST]")) << log.front();
    EXPECT_EQ(log.back(), "<<< Exit Sentry [NORMAL]") << install.LogDump();
    EXPECT_EQ(install.StartMode(), 1u);
    const std::string settings = platform::testing::ReadWholeFile(install.Path("Config/DvrConfig.ini"));
    EXPECT_EQ(settings.rfind("[System]\r\nConfigVersion=0201000003\r\n", 0), 0u) << settings.substr(0, 80);
    EXPECT_NE(settings.find("[Display]"), std::string::npos) << "not rewritten";

    // 16 record files, each opened by the caption, the watermark and an intra
    // picture; every picture decodes with a true watermark verdict; the rate
    // of every second is the allowed rate of the budget then in force.
    const auto trace = BudgetTrace(output);
    ASSERT_FALSE(trace.empty()) << output;
    EXPECT_EQ(trace.front().second, 480);
    std::set<std::string> days;
    std::set<std::pair<std::string, int>> recordedHours; // day, hour
    for (int ch = 0; ch < kChannelCount; ++ch) {
        SCOPED_TRACE("channel " + std::to_string(ch));
        const auto files = Files(install, ch);
        ASSERT_GE(files.size(), 1u);
        ASSERT_LE(files.size(), 2u); // one more when an hour began meanwhile
        std::vector<ORB_INDEX_ENTRY> pictures;
        for (const RecordFile& file : files) {
            EXPECT_EQ(file.name.substr(file.name.find('/') + 1, 3), (ch < 10 ? "0" : "") + std::to_string(ch) + "-");
            capturetest::ExpectFileStart(file, 0x01, 0x01);
            capturetest::ExpectDecodes(file, 320, 240);
            const auto more = file.Pictures();
            pictures.insert(pictures.end(), more.begin(), more.end());
            days.insert(DayOf(file));
            recordedHours.emplace(DayOf(file), std::stoi(file.name.substr(file.name.find('-') + 9, 2)));
        }
        const auto seconds = capturetest::PicturesBySecond(pictures);
        ASSERT_GE(seconds.counts.size(), 5u);
        const auto rateOf = [&](std::size_t i) { return RatesOf(trace, seconds.firstSecond + i); };
        if (trace.size() == 1) {
            // The machine kept up (the budget stayed): the allowed rate, to one picture.
            capturetest::ExpectRates(seconds.counts, rateOf, "channel " + std::to_string(ch));
        } else {
            // An overloaded machine: the budget fell, the threads may lag behind
            // even the lower rate and the pictures reach the store unevenly; on
            // average never more than allowed, and at least half of it.
            double sum = 0, low = 0, high = 0;
            for (std::size_t i = 0; i < seconds.counts.size(); ++i) {
                sum += seconds.counts[i];
                low += rateOf(i).low;
                high += rateOf(i).high;
            }
            const double n = static_cast<double>(seconds.counts.size());
            EXPECT_LE(sum / n, high / n + 1) << "channel " << ch;
            EXPECT_GE(sum / n, low / n / 2) << "channel " << ch;
        }
    }
    if (trace.size() > 1) {
        std::string budgets;
        for (const auto& [from, budget] : trace)
            budgets += std::to_string(budget) + " ";
        RecordProperty("budget_trace", budgets);
        std::printf("The machine was overloaded: the recording budget went %s\n", budgets.c_str());
    }

    // The day index: the event bit 0x01 in rows 0 to 15 and in row 16 for
    // every hour recorded.
    for (const std::string& day : days) {
        const auto index = storetest::ReadFile(install.Path("store/ORBDATA/" + day + "/ID_" + day + "23.IDX"));
        ASSERT_EQ(index.size(), DAY_INDEX_FILE_SIZE) << day;
        for (const auto& [recordedDay, hour] : recordedHours) {
            if (recordedDay != day)
                continue;
            for (int row = 0; row <= DAY_INDEX_ALL_ROW; ++row)
                EXPECT_EQ(storetest::At<std::uint32_t>(index, DayIndexCellOffset(row, hour)) & 0x01u, 0x01u)
                    << "row " << row << " hour " << hour;
        }
    }

    // The window: layout 1 with cameras 1 to 4 moving and their captions. The
    // video area begins at (12, 17) of the window; the cells at 1 and 321, 1
    // and 241 of it.
    // The capture threads draw a cell's picture and then its captions while
    // the display thread presents: a caption may be missing from one picture.
    std::vector<QImage> pictures;
    for (const std::string& shot : shots) {
        pictures.emplace_back(QString::fromStdString(shot));
        ASSERT_EQ(pictures.back().size(), QSize(800, 600)) << shot;
    }
    for (int cell = 0; cell < 4; ++cell) {
        const int x = 12 + 1 + 320 * (cell % 2), y = 17 + 1 + 240 * (cell / 2);
        EXPECT_GT(ChangedShare(pictures.front(), pictures.back(), QRect(x + 60, y + 40, 250, 190)), 0.05)
            << "camera " << cell + 1 << " still";
        int captioned = 0;
        for (const QImage& picture : pictures)
            captioned += CaptionPixels(picture, QRect(x + 3, y + 3, 40, 14)) > 20 ? 1 : 0;
        EXPECT_GE(captioned, 1) << "no caption on camera " << cell + 1;
    }
}

// The install step run again over a start mode the recorder refuses (another
// type, out of 1..4) writes a first start's 4; a mode the recorder takes
// stays. The settings file it writes names no adapter address: the recorder
// takes the adapter's own at its start.
TEST(SentryInstallStep, ADamagedStartModeIsReplacedAndAGoodOneKept)
{
    struct Case {
        const char* value;
        std::uint32_t mode;
    };
    for (const Case& c : {Case{"\"4\"", 4}, Case{"dword:00000009", 4}, Case{"dword:00000000", 4},
                          Case{"dword:0000000z", 4}, Case{"hex:04,00,00,00", 4}, Case{"", 4},
                          Case{"dword:00000001", 1}, Case{"dword:00000002", 2}, Case{"DWORD:00000003", 3}, Case{"dword:1", 1}}) {
        SCOPED_TRACE(c.value);
        Installation install;
        ASSERT_TRUE(install.Install());
        EXPECT_EQ(install.StartMode(), 4u);
        const std::string registry = install.Path("registry.ini");
        std::string text = platform::testing::ReadWholeFile(registry);
        const std::string written = "\"ErrorCheck\"=dword:00000004";
        const std::size_t at = text.find(written);
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at, written.size(), std::string("\"ErrorCheck\"=") + c.value);
        std::ofstream(registry, std::ios::trunc) << text;
        ASSERT_TRUE(install.Install());
        EXPECT_EQ(install.StartMode(), c.mode);
        // Nothing else changes.
        std::string expected = text;
        if (c.mode == 4)
            expected.replace(at, written.size() + std::strlen(c.value) - std::strlen("dword:00000004"), written);
        EXPECT_EQ(platform::testing::ReadWholeFile(registry), expected);
        EXPECT_EQ(platform::testing::ReadWholeFile(install.Path("Config/DvrConfig.ini")).find("CurrentNICIP"),
                  std::string::npos);
    }
}

// The processes of this user that run the installation's helper `name`
// with `arguments`.
std::vector<pid_t> Helpers(const Installation& install, const std::string& name,
                           const std::vector<std::string>& arguments = {})
{
    std::vector<std::string> wanted = {install.Path(name)};
    wanted.insert(wanted.end(), arguments.begin(), arguments.end());
    std::vector<pid_t> found;
    for (const pid_t pid : platform::FindProcesses(name))
        if (platform::ProcessArguments(pid) == wanted)
            found.push_back(pid);
    return found;
}

// Exactly one hidden search program and one watchdog program of the
// installation run, both the recorder's own.
bool OneOfEachHelper(const Installation& install, pid_t recorder)
{
    const auto search = Helpers(install, "Sifter", {"-p"});
    const auto watchDog = Helpers(install, "WatchDog");
    return search.size() == 1 && watchDog.size() == 1 && platform::ParentProcess(search[0]) == recorder &&
           platform::ParentProcess(watchDog[0]) == recorder;
}

std::string OffscreenFile(pid_t pid)
{
    return (fs::temp_directory_path() / ("sentry-offscreen-" + std::to_string(pid) + ".json")).string();
}

TEST(SentryEndToEnd, AKilledRecorderIsRepairedAtItsNextStartAndItsRecordingPlaysToTheEnd)
{
    Installation install;
    ASSERT_TRUE(install.Install());
    ASSERT_TRUE(install.Start());
    ASSERT_TRUE(install.WaitForLog("Run Sifter")) << install.Output();
    std::this_thread::sleep_for(10s);
    const pid_t killed = install.Program().Id();
    ASSERT_TRUE(OneOfEachHelper(install, killed));
    ASSERT_TRUE(install.Program().Kill());
    ASSERT_TRUE(install.Program().Wait(30s));
    EXPECT_EQ(install.StartMode(), 2u); // still "running"
    EXPECT_TRUE(fs::exists(OffscreenFile(killed)));

    // What the killed run left: each channel's file and the pictures its index held.
    std::string killedName[kChannelCount];
    std::size_t killedPictures[kChannelCount] = {};
    for (int ch = 0; ch < kChannelCount; ++ch) {
        const auto files = Files(install, ch);
        ASSERT_GE(files.size(), 1u) << "channel " << ch;
        killedName[ch] = files.front().name;
        killedPictures[ch] = files.front().Pictures().size();
    }

    ASSERT_TRUE(install.Start());
    ASSERT_TRUE(install.WaitForLog("[ABNORMAL]")) << install.Output();
    ASSERT_TRUE(install.WaitForLog("Run Sifter")) << install.LogDump() << install.Output();
    // The killed recorder's helpers were ended; the new one runs its own.
    const pid_t restarted = install.Program().Id();
    EXPECT_TRUE(platform::testing::WaitUntil([&] { return OneOfEachHelper(install, restarted); }, 30s))
        << "hidden search programs " << Helpers(install, "Sifter", {"-p"}).size() << ", watchdogs "
        << Helpers(install, "WatchDog").size() << "\n"
        << install.LogDump();
    EXPECT_FALSE(fs::exists(OffscreenFile(killed)));
    ASSERT_TRUE(install.Program().Terminate());
    ASSERT_TRUE(install.Program().Wait(60s)) << install.Output();
    EXPECT_EQ(install.StartMode(), 1u);
    EXPECT_TRUE(platform::testing::WaitUntil(
        [&] { return Helpers(install, "Sifter", {"-p"}).empty() && Helpers(install, "WatchDog").empty(); }, 30s));
    const std::vector<std::string> log = install.LogTexts();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                            [](const std::string& line) { return IsStartRecord(line, "[ABNORMAL]"); }))
        << install.LogDump();
    EXPECT_TRUE(install.HasLog("Start Medic.")) << install.LogDump();
    EXPECT_TRUE(install.HasLog(": Cure OK.")) << install.LogDump();

    // The store's local playback reads every channel's killed file to its last picture.
    {
        sentry_e2e::InstalledStore store(install);
        ASSERT_TRUE(store.IsReady());
        auto player = std::make_unique<CPlayBackManager>(0x40000000, &store.Master());
        for (int ch = 0; ch < kChannelCount; ++ch) {
            SCOPED_TRACE("channel " + std::to_string(ch));
            // The repaired file on disk now.
            const auto now = Files(install, ch);
            auto repaired =
                std::find_if(now.begin(), now.end(), [&](const RecordFile& f) { return f.name == killedName[ch]; });
            ASSERT_NE(repaired, now.end());
            const auto pictures = repaired->Pictures();
            ASSERT_GE(pictures.size(), 100u) << killedName[ch];
            EXPECT_GE(pictures.size(), killedPictures[ch]) << "pictures lost in the repair";
            const auto last = platform::ToSystemTime(pictures.back().time);
            ASSERT_TRUE(last);
            SYSTEMTIME day = *last;
            ASSERT_EQ(player->BuildDate(day), KVSTATUS_SUCCESS);
            SYSTEMTIME hour = *last;
            ASSERT_EQ(player->BuildSecond(std::uint32_t(ch), hour), KVSTATUS_SUCCESS);
            ASSERT_EQ(player->OpenFile(std::uint32_t(ch), 0), KVSTATUS_SUCCESS);
            ASSERT_EQ(player->GetVIDFrameCount(std::uint8_t(ch)), int(pictures.size()));
            for (std::uint32_t i = 0; i < pictures.size(); ++i) {
                std::uint8_t* data = nullptr;
                std::uint32_t size = 0;
                ASSERT_EQ(player->AcquirePicture(std::uint32_t(ch), i, &data, &size), KVSTATUS_SUCCESS) << i;
                const std::uint32_t stored = pictures[i].size; // packed: read by value
                ASSERT_EQ(size, stored) << i;
                EXPECT_EQ(std::memcmp(data, repaired->Data(pictures[i]), size), 0) << i;
                player->ReleasePicture(std::uint32_t(ch), i, data);
            }
            player->CloseStop(std::uint32_t(ch));
        }
    }
}

// The lines the search program's test hook wrote (search/shell/SifterTestHook.h).
std::vector<std::string> HookLines(const std::string& file)
{
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string HookDump(const std::string& file)
{
    std::string text;
    for (const std::string& line : HookLines(file))
        text += line + "\n";
    return text;
}

bool HookSaid(const std::string& file, const std::string& line)
{
    const auto lines = HookLines(file);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(SentryEndToEnd, TheSearchProgramTakesTheScreenAndGivesItBack)
{
    Installation install;
    ASSERT_TRUE(install.Install());
    const std::string hook = install.Path("sifter-hook.txt");
    platform::testing::ScopedEnv sifterHook("SENTRY_SIFTER_TEST_HOOK", hook.c_str());
    platform::testing::ScopedEnv searchSignal("SENTRY_SEARCH_SIGNAL", "1");
    ASSERT_TRUE(install.Start());
    ASSERT_TRUE(install.WaitForLog("Run Sifter")) << install.Output();
    // The installed search program, pre-loaded and hidden.
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return HookSaid(hook, "ready hidden"); }, 60s))
        << install.Output();
    EXPECT_TRUE(HookSaid(hook, "start 6"));
    pid_t sifter = 0;
    for (const std::string& line : HookLines(hook))
        if (line.rfind("pid ", 0) == 0)
            sifter = static_cast<pid_t>(std::stol(line.substr(4)));
    ASSERT_GT(sifter, 0);

    // The search button: the search program at the recorder's window place.
    ASSERT_EQ(::kill(install.Program().Id(), SIGUSR1), 0);
    ASSERT_TRUE(install.WaitForLog("Start Search and Playback Mode")) << install.LogDump();
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return HookSaid(hook, "shown"); }, 60s)) << install.Output();
    // The window's steps in order (its start hides it again at some point).
    auto lines = HookLines(hook);
    std::erase(lines, "hidden");
    const auto position = std::find(lines.begin(), lines.end(), "position 0 0");
    ASSERT_NE(position, lines.end());
    ASSERT_GE(lines.end() - position, 4);
    EXPECT_EQ(*(position + 1), "size 800 600");
    EXPECT_EQ(*(position + 2), "place 0 0 800 600");
    EXPECT_EQ(*(position + 3), "shown");

    // "View Mode" in the search program: back to surveillance; it stays.
    ASSERT_EQ(::kill(sifter, SIGUSR1), 0);
    ASSERT_TRUE(install.WaitForLog("Start Surveillance Mode")) << install.LogDump() << HookDump(hook);
    EXPECT_TRUE(HookSaid(hook, "from search"));
    EXPECT_TRUE(platform::IsProcessRunning(sifter));

    // The recorder's exit ends it.
    ASSERT_TRUE(install.Program().Terminate());
    ASSERT_TRUE(install.Program().Wait(60s)) << install.Output();
    EXPECT_EQ(install.Program().ExitStatus(), 0) << install.Output();
    EXPECT_TRUE(platform::testing::WaitUntil([&] { return !platform::IsProcessRunning(sifter); }, 30s));
    EXPECT_TRUE(HookSaid(hook, "quit"));
    EXPECT_TRUE(HookSaid(hook, "end 1"));
}

TEST(SentryEndToEnd, ABoardOfThreeChipsEndsTheStartWithItsText)
{
    Installation install;
    ASSERT_TRUE(install.Install());
    ASSERT_TRUE(platform::Registry().WriteDword(platform::RegistryHive::LocalMachine, "SOFTWARE\\Ospreycap", "Chips", 3));
    ASSERT_TRUE(install.Start());
    ASSERT_TRUE(install.Program().Wait(60s)) << install.Output();
    EXPECT_NE(install.Output().find("Failed to initialize device driver.\n\nDescription:\nYour device is not VORN "
                                    "Series.\nPlease change your device.\nChip : 3"),
              std::string::npos)
        << install.Output();
    EXPECT_EQ(install.StartMode(), 1u);
    EXPECT_TRUE(Files(install, 0).empty());
}

// The display board model's composed picture has 2 bytes a pixel, luma and
// then Cb (even pixels) or Cr (odd ones); camera n is flat at luma 0x10 +
// 12 n, Cb 0x80 + n and Cr 0x80 - n, a camera without video black (0x10,
// 0x80, 0x80). The window takes the words as RGB565: two colours a cell.
constexpr int kDarkCamera = 5;

QColor Rgb565(std::uint16_t word)
{
    const int r = word >> 11, g = (word >> 5) & 63, b = word & 31;
    return QColor((r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2));
}

bool Near(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) <= 8 && std::abs(a.green() - b.green()) <= 8 &&
           std::abs(a.blue() - b.blue()) <= 8;
}

// The share of a box's pixels that show camera n as the board composes it.
double CameraShare(const QImage& picture, const QRect& box, int camera, bool dark)
{
    const int luma = dark ? 0x10 : 0x10 + 12 * camera;
    const QColor even = Rgb565(std::uint16_t(luma | (dark ? 0x80 : 0x80 + camera) << 8));
    const QColor odd = Rgb565(std::uint16_t(luma | (dark ? 0x80 : 0x80 - camera) << 8));
    int shown = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            shown += Near(c, even) || Near(c, odd) ? 1 : 0;
        }
    return double(shown) / (box.width() * box.height());
}

// The recorder on the drivers, chosen by the settings: the capture board
// through the capture driver (eight chips), the display board through the
// display driver, one model machine under both. Every channel records its
// own camera; at the end both drivers have let everything go.
TEST(SentryEndToEnd, OnTheCaptureAndDisplayDriversRecordsEachCameraAndTheDriversLeaveNothing)
{
    Installation install;
    ASSERT_TRUE(install.Install());
    platform::Registry registry;
    const auto machine = platform::RegistryHive::LocalMachine;
    ASSERT_TRUE(registry.WriteDword(machine, "System\\CurrentControlSet\\Services\\Prism\\Parameters", "DisplayBoard", 1));
    ASSERT_TRUE(registry.WriteDword(machine, "SOFTWARE\\Ospreycap", "Backend", 1));
    ASSERT_TRUE(registry.WriteDword(machine, "SOFTWARE\\Ospreycap", "Chips", 8));
    ASSERT_TRUE(registry.WriteDword(machine, "SOFTWARE\\VeneerStub", "Backend", 1));
    // Camera 5 gives the display board no video.
    ASSERT_TRUE(registry.WriteDword(machine, "SOFTWARE\\VeneerStub", "CamerasOff", 1u << kDarkCamera));
    // The sixteen-cell layout ([Display] Channel Mode 7: the value's bytes and
    // their sum).
    {
        std::ofstream settings(install.Path("Config/DvrConfig.ini"), std::ios::app | std::ios::binary);
        settings << "[Display]\r\nChannel Mode=0700000007\r\n";
    }
    const std::vector<std::string> shots = install.WindowShots();
    ASSERT_TRUE(install.Start(Installation::ShotHook(shots)));
    ASSERT_TRUE(install.WaitForLog("Run Sifter")) << install.Output();
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return fs::exists(shots.back()); }, 60s)) << install.Output();
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(install.Program().Terminate());
    ASSERT_TRUE(install.Program().Wait(60s)) << install.Output();
    EXPECT_EQ(install.Program().ExitStatus(), 0) << install.Output();
    const std::string output = install.Output();
    const std::vector<std::string> log = install.LogTexts();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "<<< Exit Sentry [NORMAL]") << install.LogDump();
    EXPECT_NE(output.find("Model machine ends: 0 devices besides the 9 bus devices, 0 pool blocks, 0 requests, "
                          "0 memory descriptors, 0 user mappings"),
              std::string::npos)
        << output;

    // What the capture board's chips delivered per camera while capturing,
    // as the capture library traced it at the stop.
    const std::size_t at = output.find("Capture board delivered in ");
    ASSERT_NE(at, std::string::npos) << output;
    std::istringstream delivered(output.substr(at + std::strlen("Capture board delivered in ")));
    double seconds = 0;
    std::string unit, per, camera;
    delivered >> seconds >> unit >> per >> camera;
    std::vector<double> deliveredRate;
    for (int ch = 0; ch < kChannelCount; ++ch) {
        long long count = -1;
        delivered >> count;
        deliveredRate.push_back(double(count) / seconds);
    }
    ASSERT_TRUE(delivered && seconds > 5) << output.substr(at, 200);
    std::printf("%s\n", output.substr(at, output.find('\n', at) - at).c_str());

    for (int ch = 0; ch < kChannelCount; ++ch) {
        SCOPED_TRACE("channel " + std::to_string(ch));
        const auto files = Files(install, ch);
        ASSERT_GE(files.size(), 1u);
        // Every picture delivered was recorded (Store FPS 30 is above what
        // one chip's two cameras get): the stored rate of the whole seconds
        // is the delivered rate, to one picture a second.
        std::vector<ORB_INDEX_ENTRY> stored;
        for (const RecordFile& file : files) {
            const auto more = file.Pictures();
            stored.insert(stored.end(), more.begin(), more.end());
        }
        const auto bySecond = capturetest::PicturesBySecond(stored);
        ASSERT_GE(bySecond.counts.size(), 4u);
        double sum = 0;
        for (int count : bySecond.counts)
            sum += count;
        const double storedRate = sum / double(bySecond.counts.size());
        std::printf("channel %d: stored %.2f a second, delivered %.2f\n", ch, storedRate, deliveredRate[std::size_t(ch)]);
        EXPECT_NEAR(storedRate, deliveredRate[std::size_t(ch)], 1.0);
        for (const RecordFile& file : files) {
            capturetest::ExpectFileStart(file, 0x01, 0x01);
            int wrong = 0;
            capturetest::ExpectDecodes(file, 320, 240, [&](std::size_t, const std::vector<std::uint8_t>& picture) {
                wrong += capturetest::CameraOf(picture) == ch ? 0 : 1;
            });
            EXPECT_EQ(wrong, 0) << file.name;
            EXPECT_GT(file.Pictures().size(), 30u) << file.name;
        }
    }

    // The window: the board's sixteen cells (720 x 480, each 180 x 120)
    // stretched over the video area at (12, 17) of the window, 640 x 480;
    // each cell shows its camera, camera 5 the board's no-video black, with
    // the caption layer keyed over the picture (the channel's name at the
    // cell's top left).
    std::vector<QImage> pictures;
    for (const std::string& shot : shots) {
        pictures.emplace_back(QString::fromStdString(shot));
        ASSERT_EQ(pictures.back().size(), QSize(800, 600)) << shot;
    }
    for (int cell = 0; cell < kChannelCount; ++cell) {
        SCOPED_TRACE("cell " + std::to_string(cell));
        const int x = 12 + 160 * (cell % 4), y = 17 + 120 * (cell / 4);
        int captioned = 0;
        for (const QImage& picture : pictures) {
            EXPECT_GT(CameraShare(picture, QRect(x + 40, y + 40, 80, 50), cell, cell == kDarkCamera), 0.9);
            captioned += CaptionPixels(picture, QRect(x + 3, y + 3, 40, 14)) > 20 ? 1 : 0;
        }
        EXPECT_GE(captioned, 1);
    }
}

} // namespace
