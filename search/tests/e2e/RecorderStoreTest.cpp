// The playback panel on a store recorded by the real recorder: Sentry records
// its simulated board for a few seconds in an installation made by the
// install step; then the panel, over that installation's store, loads
// today's latest hour and plays it.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <QWidget>

#include <gtest/gtest.h>

#include "recorder/screen/tests/e2e/SentryInstallation.h"
#include "search/panel/CDisplay.h"
#include "search/panel/CDvrPManager.h"
#include "search/panel/CSearchDisplayThread.h"
#include "search/testing/PanelBenchHost.h"
#include "ui/controls/CLedStatic.h"
#include "ui/testing/GuiTestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kChannels = CDvrPManager::kChannels;

// A record file's name: "CC-YYYYMMDDHHMM-NNNN.ORB".
struct FileName {
    int channel = -1;
    std::string day; // "YYYY-MM-DD"
    int hour = -1;
    int minute = -1;
};

std::vector<FileName> RecordFiles(const sentry_e2e::Installation& install)
{
    std::vector<FileName> files;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(install.Path("store/ORBDATA"), error)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || entry.path().extension() != ".ORB" || name.size() < 15 || name[2] != '-')
            continue;
        files.push_back({std::stoi(name.substr(0, 2)),
                         name.substr(3, 4) + "-" + name.substr(7, 2) + "-" + name.substr(9, 2),
                         std::stoi(name.substr(11, 2)), std::stoi(name.substr(13, 2))});
    }
    return files;
}

// The median of the luma plane of a decoded picture.
int MedianLuma(const std::uint8_t* frame, std::size_t pixels)
{
    std::vector<std::uint8_t> y(frame, frame + pixels);
    std::nth_element(y.begin(), y.begin() + static_cast<std::ptrdiff_t>(pixels / 2), y.end());
    return y[pixels / 2];
}

TEST(RecorderStore, TodaysLatestHourPlaysEveryChannel)
{
#if !defined(SENTRY_PROGRAM)
    GTEST_SKIP() << "the recorder program is not built in this tree";
#else
    sentry_e2e::Installation install;
    ASSERT_TRUE(install.Install());
    ASSERT_TRUE(install.Start());
    ASSERT_TRUE(install.WaitForLog("Run Sifter")) << install.Output();
    // A few seconds once every channel records.
    ASSERT_TRUE(platform::testing::WaitUntil(
        [&] {
            std::set<int> channels;
            for (const FileName& f : RecordFiles(install))
                channels.insert(f.channel);
            return channels.size() == kChannels;
        },
        60s))
        << install.Output();
    std::this_thread::sleep_for(4s);
    ASSERT_TRUE(install.Program().Terminate());
    ASSERT_TRUE(install.Program().Wait(60s)) << install.Output();

    // What the file names say: the day, its hours and the minute the latest
    // hour's files began.
    const std::vector<FileName> files = RecordFiles(install);
    ASSERT_FALSE(files.empty());
    const std::string day = files.front().day;
    std::set<int> hours;
    for (const FileName& f : files) {
        ASSERT_EQ(f.day, day) << "recorded across midnight";
        hours.insert(f.hour);
    }
    const int latest = *hours.rbegin();
    int firstMinute = 60, lastMinute = -1;
    for (const FileName& f : files)
        if (f.hour == latest) {
            firstMinute = std::min(firstMinute, f.minute);
            lastMinute = std::max(lastMinute, f.minute);
        }

    // The panel over the installation's store, as the search program makes it.
    sentry_e2e::InstalledStore store(install);
    ASSERT_TRUE(store.IsReady());
    ASSERT_NE(searchtest::SifterSkin(), nullptr);
    searchtest::PanelBenchHost host(&store.Master());
    CSearchDisplayThread::ClearCaptionBuffers();
    QWidget window;
    window.resize(800, 600);
    auto panel = std::make_unique<CDvrPManager>(&window, install.Folder() + "/");
    panel->CreatePanel(0, 0, 800, 600, &window, &host);
    ASSERT_TRUE(panel->IsReady()) << panel->GetLastErrorText();
    panel->GetDisplay()->SetSplitMode(7);

    panel->LoadToday();
    ASSERT_EQ(panel->m_bDataLoaded.load(), 1);
    const int second = panel->m_play.currentSecond.load();
    EXPECT_GE(second / 60, firstMinute);
    EXPECT_LE(second / 60, lastMinute + 1);
    panel->OnClockTimer();
    char time[32];
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", latest, second / 60, second % 60);
    EXPECT_EQ(panel->itemAs<CLedStatic>(CDvrPManager::kIdTime)->GetText().toStdString(), time);
    EXPECT_EQ(panel->itemAs<CLedStatic>(CDvrPManager::kIdDate)->GetText().toStdString(), day);
    for (int hour = 0; hour < 24; ++hour) {
        QWidget* button = panel->item(CDvrPManager::kIdHourFirst + hour);
        EXPECT_EQ(button->isHidden(), hour == latest) << hour;
        EXPECT_EQ(button->isEnabled(), hours.count(hour) != 0) << hour;
    }

    // Every channel plays on from the common start, each of its intra
    // pictures with an intact watermark.
    std::vector<int> started;
    for (int ch = 0; ch < kChannels; ++ch) {
        EXPECT_EQ(panel->m_play.ch[ch].fPlay.load(), 1) << ch;
        started.push_back(panel->m_play.ch[ch].shown.load());
    }
    std::set<int> altered;
    auto everyChannelMoved = [&] {
        bool moved = true;
        for (int ch = 0; ch < kChannels; ++ch) {
            if (!panel->GetDisplayThread()->WatermarkIntact(ch))
                altered.insert(ch);
            moved = moved && panel->m_play.ch[ch].shown.load() > std::max(started[std::size_t(ch)], 0) &&
                    panel->GetDisplay()->GetPictureFlag(ch) == 1;
        }
        return moved;
    };
    uitest::pumpUntil(everyChannelMoved, 30s);
    panel->StopByUser();
    for (int ch = 0; ch < kChannels; ++ch) {
        EXPECT_GT(panel->m_play.ch[ch].shown.load(), std::max(started[std::size_t(ch)], 0)) << ch;
        EXPECT_EQ(panel->GetDisplay()->GetPictureFlag(ch), 1) << ch;
    }
    EXPECT_TRUE(altered.empty()) << "altered watermark on channel " << *altered.begin();

    // Each cell its own camera: the simulated board paints camera n's
    // background at luma 60 + 8 n, under a moving white bar.
    for (int ch = 0; ch < kChannels; ++ch) {
        const auto& c = panel->m_play.ch[ch];
        const std::size_t pixels = std::size_t(c.width.load()) * c.height.load();
        ASSERT_GT(pixels, 0u) << ch;
        EXPECT_NEAR(MedianLuma(panel->GetDecodeBuffer(ch), pixels), 60 + 8 * ch, 3) << ch;
    }
    panel.reset();
#endif
}

} // namespace
