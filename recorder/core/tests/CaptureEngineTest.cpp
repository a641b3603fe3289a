// The capture engine recording the simulated board's cameras through the real
// encoder into the real store: record files, index entries, rates, motion,
// hour changes, a full store, size changes, lamps and the live-picture table.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "FourCC.h"
#include "ControlPTZ.h"
#include "outside/decoder/CKV263Decoder.h"
#include "platform/Registry.h"
#include "recorder/core/AlarmSound.h"
#include "recorder/core/CNetManager.h"
#include "recorder/core/CUserManager.h"
#include "store/CMasterORBManager.h"
#include "recorder/core/tests/CaptureTestSupport.h"

namespace {

using capturetest::CaptureRig;
using capturetest::ExpectDecodes;
using capturetest::ExpectFileStart;
using capturetest::ExpectRate;
using capturetest::PicturesPerSecond;
using capturetest::RecordFile;

constexpr std::uint8_t kNoModes[kChannelCount] = {};
constexpr std::int32_t kFps30[kChannelCount] = {30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30};

template <std::size_t N>
void Fill(std::uint8_t (&modes)[N], std::initializer_list<std::pair<int, std::uint8_t>> values)
{
    for (auto [channel, mode] : values)
        modes[channel] = mode;
}

TEST(CaptureEngineTest, OneManualChannelRecordsThirtyPicturesASecondIntoOneHourlyFile)
{
    CaptureRig rig;
    std::uint8_t modes[kChannelCount] = {};
    Fill(modes, {{0, kReqManual}});
    // Channel 1 is off: no picture, lamp 2, its encode thread never wakes.
    ASSERT_TRUE(rig.Start(0x0001, modes, kFps30));
    rig.Sleep(5000);
    // Frozen, the live pictures stop; the recording does not.
    rig.Capture().SetFreeze(true, false);
    rig.Sleep(5000);
    rig.Capture().SetFreeze(false, false);
    EXPECT_EQ(rig.window.Lamp(0), 0);
    EXPECT_EQ(rig.window.Lamp(1), 2);
    EXPECT_EQ(rig.engine->GetNetManager()->m_byVideoPresent[0].load(), 1);
    EXPECT_EQ(rig.engine->GetNetManager()->m_byVideoPresent[1].load(), 0);
    EXPECT_EQ(rig.engine->GetDisplayEngine()->m_byRecStatus[0].load(), kReqManual);
    EXPECT_GT(rig.engine->GetDisplayEngine()->m_byRecordFps[0].load(), 0);
    EXPECT_GT(rig.Capture().GetPresentCount(), 200u);

    rig.StopThreads();
    EXPECT_FALSE(rig.Capture().IsDisplayThreadRunning());
    EXPECT_EQ(rig.Board().HeldImages(), 0);
    rig.End();

    const auto files = rig.Files(0);
    ASSERT_EQ(files.size(), 1u);
    // "%02d-%04d%02d%02d%02d%02d-%04d.ORB" in the day's folder, named at the
    // first picture (the start took a moment of 10:20).
    EXPECT_TRUE(files[0].name == "20260314/00-202603141020-0000.ORB") << files[0].name;
    EXPECT_TRUE(rig.Files(1).empty());
    ExpectFileStart(files[0], kReqManual, kReqManual);
    const auto pictures = files[0].Pictures();
    for (const auto& picture : pictures)
        EXPECT_EQ(picture.events, kReqManual);
    const auto perSecond = PicturesPerSecond(pictures);
    ASSERT_GE(perSecond.size(), 8u);
    ExpectRate(perSecond, 30, "channel 0");
    ExpectDecodes(files[0], 320, 240);
    EXPECT_EQ(rig.DayIndexCell("20260314", 0, 10), kReqManual);
}

TEST(CaptureEngineTest, TheBudgetIsSharedInProportionAndARequestOfZeroStoresOneASecond)
{
    CaptureRig rig;
    std::uint8_t modes[kChannelCount] = {};
    Fill(modes, {{0, kReqManual}, {1, kReqManual}, {2, kReqManual}, {3, kReqManual}, {4, kReqManual}});
    std::int32_t fps[kChannelCount] = {30, 30, 30, 30, 0};
    ASSERT_TRUE(rig.Start(0x001F, modes, fps));
    CFrameRateAllocator::Instance()->SetTotal(60);
    rig.Sleep(5500);
    rig.End();
    for (int ch = 0; ch < 5; ++ch) {
        const auto files = rig.Files(ch);
        ASSERT_EQ(files.size(), 1u) << ch;
        auto perSecond = PicturesPerSecond(files[0].Pictures());
        // The first second may still have had the start's budget.
        ASSERT_GE(perSecond.size(), 3u) << ch;
        perSecond.erase(perSecond.begin());
        ExpectRate(perSecond, ch < 4 ? 15 : 1, "channel " + std::to_string(ch));
    }
}

// Motion: the board's motion area (the middle of a still picture) in a watched
// zone of the channel's motion cells.
void WatchMiddle(CaptureRig& rig, int channel, std::uint32_t holdMs)
{
    struct Grid {
        MdBlockGrid cells = {};
    };
    auto grid = std::make_unique<Grid>();
    // 8 x 8 blocks of a 320 x 240 picture, 40 a row: the middle quarter.
    for (int row = 11; row < 19; ++row)
        for (int column = 15; column < 25; ++column)
            grid->cells[channel][row * 40 + column] = 1;
    rig.Encode(channel).SetMdValue(2, 5, grid->cells);
    rig.engine->GetDisplayEngine()->m_dwRecTime[channel] = holdMs;
    rig.engine->GetIoManager()->m_dwEventSound[channel] = 1;
}

// Channel 0 alone with `request`, still pictures, the middle watched with a
// hold of 1,000 ms and the alarm sound on.
bool StartOnMotion(CaptureRig& rig, std::uint8_t request)
{
    std::uint8_t modes[kChannelCount] = {};
    modes[0] = request;
    if (!rig.Start(0x0001, modes, kFps30))
        return false;
    rig.Board().SetStill(true);
    WatchMiddle(rig, 0, 1000);
    return true;
}

// Waits until channel 0's status byte is `status`.
bool StatusBecomes(CaptureRig& rig, std::uint8_t status)
{
    return rig.WaitFor([&] { return rig.engine->GetDisplayEngine()->m_byRecStatus[0].load() == status; });
}

TEST(CaptureEngineTest, MotionDisplayStoresNothingAndSoundsTheAlarmOncePerHold)
{
    CaptureRig rig;
    ASSERT_TRUE(StartOnMotion(rig, kReqMotionDisplay));
    rig.Sleep(1500);
    EXPECT_EQ(rig.window.SoundCount(202), 0);
    EXPECT_EQ(rig.engine->GetDisplayEngine()->m_byRecStatus[0].load(), 0);

    rig.Board().SetMotion(0, true);
    ASSERT_TRUE(StatusBecomes(rig, 0x04));
    EXPECT_TRUE(rig.engine->GetIoManager()->IsMotionAlarm(0));
    rig.Sleep(2000); // motion goes on: one sound
    EXPECT_EQ(rig.window.SoundCount(202), 1);
    rig.Board().SetMotion(0, false);
    ASSERT_TRUE(StatusBecomes(rig, 0));
    EXPECT_FALSE(rig.engine->GetIoManager()->IsMotionAlarm(0));
    rig.Board().SetMotion(0, true); // after the hold: the next sound
    ASSERT_TRUE(rig.WaitFor([&] { return rig.window.SoundCount(202) == 2; }));
    EXPECT_FALSE(rig.window.waited);
    rig.End();
    EXPECT_TRUE(rig.Files(0).empty());
}

// The alarm on the engine's own sound device, a WAV file written as it plays:
// tone 202 once for the first motion, once more after the hold ran out.
TEST(CaptureEngineTest, TheMotionAlarmPlaysOnTheWavDeviceOncePerHold)
{
    CaptureRig rig;
    rig.engineSounds = true;
    const std::string wav = rig.Store().Folder() + "/alarm.wav";
    platform::Registry registry;
    ASSERT_TRUE(registry.WriteString(platform::RegistryHive::LocalMachine, "Software\\Sentry\\Sound", "Output", "wav"));
    ASSERT_TRUE(
        registry.WriteString(platform::RegistryHive::LocalMachine, "Software\\Sentry\\Sound", "AlarmWavFile", wav));
    // The live monitor's device follows the same choice: its file stays here too.
    ASSERT_TRUE(registry.WriteString(platform::RegistryHive::LocalMachine, "Software\\Sentry\\Sound", "WavFile",
                                     rig.Store().Folder() + "/sound.wav"));
    ASSERT_TRUE(StartOnMotion(rig, kReqMotionDisplay));
    rig.Sleep(1000);
    rig.Board().SetMotion(0, true);
    ASSERT_TRUE(StatusBecomes(rig, 0x04));
    rig.Sleep(1500);
    rig.Board().SetMotion(0, false);
    ASSERT_TRUE(StatusBecomes(rig, 0));
    rig.Board().SetMotion(0, true);
    rig.Sleep(1500);
    rig.End();

    // The tone's samples (8-bit mono at 11,025 a second, as the device plays).
    const unsigned char* data = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(FindAlarmWave(ui::kResourceWave, kWaveMotionAlarm, &data, &size), 1);
    const std::string image(reinterpret_cast<const char*>(data), size);
    const auto dataChunk = image.find("data");
    ASSERT_NE(dataChunk, std::string::npos);
    const std::string tone = image.substr(dataChunk + 8);
    ASSERT_GT(tone.size(), 3000u);
    const auto bytes = storetest::ReadFile(wav);
    const std::string played(bytes.begin(), bytes.end());
    int plays = 0;
    for (auto at = played.find(tone.substr(0, 3000)); at != std::string::npos;
         at = played.find(tone.substr(0, 3000), at + 1))
        ++plays;
    EXPECT_EQ(plays, 2);
}

TEST(CaptureEngineTest, MotionRecordingGoesOnForTheHoldAndStartsAgainWithAnIntraPicture)
{
    CaptureRig rig;
    ASSERT_TRUE(StartOnMotion(rig, kReqMotion));
    rig.Sleep(1000);
    rig.Board().SetMotion(0, true);
    ASSERT_TRUE(StatusBecomes(rig, 0x02));
    rig.Sleep(1000);
    rig.Board().SetMotion(0, false);
    ASSERT_TRUE(StatusBecomes(rig, 0));
    rig.Sleep(1000);
    rig.Board().SetMotion(0, true);
    rig.Sleep(1000);
    rig.End();

    const auto files = rig.Files(0);
    ASSERT_EQ(files.size(), 1u);
    const auto pictures = files[0].Pictures();
    // Two runs of pictures: a gap of more than a second between them, and
    // each run starts with an intra picture.
    std::size_t gapAt = 0;
    for (std::size_t i = 1; i < pictures.size(); ++i)
        if (FileTimeTicks(pictures[i].time) - FileTimeTicks(pictures[i - 1].time) > 500 * kTicksPerMillisecond)
            gapAt = i;
    ASSERT_GT(gapAt, 0u);
    EXPECT_EQ(pictures[0].kind, 0);
    EXPECT_EQ(pictures[gapAt].kind, 0);
    // The first run lasts the motion and the hold after it (about 2 s).
    EXPECT_GT(FileTimeTicks(pictures[gapAt - 1].time) - FileTimeTicks(pictures[0].time), 1500 * kTicksPerMillisecond);
    for (const auto& picture : pictures)
        EXPECT_EQ(picture.events & 0x04, 0);
    ExpectDecodes(files[0], 320, 240);
}

TEST(CaptureEngineTest, AnHourChangeOpensAFileThatStartsWithCaptionWatermarkAndIntraPicture)
{
    CaptureRig rig(storetest::LocalTime(2026, 3, 14, 10, 59, 57));
    std::uint8_t modes[kChannelCount] = {};
    Fill(modes, {{0, kReqManual}, {1, kReqSchedule}});
    ASSERT_TRUE(rig.Start(0x0003, modes, kFps30));
    rig.Sleep(5500);
    rig.End();
    for (int ch = 0; ch < 2; ++ch) {
        const auto files = rig.Files(ch);
        ASSERT_EQ(files.size(), 2u) << ch;
        EXPECT_NE(files[1].name.find("-202603141100-"), std::string::npos) << files[1].name;
        const std::uint8_t request = ch == 0 ? kReqManual : kReqSchedule;
        ExpectFileStart(files[0], request, request);
        ExpectFileStart(files[1], request, request);
        ExpectDecodes(files[1], 320, 240);
        EXPECT_EQ(rig.DayIndexCell("20260314", ch, 10), request);
        EXPECT_EQ(rig.DayIndexCell("20260314", ch, 11), request);
    }
}

TEST(CaptureEngineTest, AFullStoreStopsTheRequestsAndGivesThemBackOnceWhenRoomReturns)
{
    CaptureRig rig(storetest::LocalTime(2026, 3, 14, 10, 59, 55));
    std::uint8_t modes[kChannelCount] = {};
    Fill(modes, {{0, kReqManual | kReqSchedule}});
    ASSERT_TRUE(rig.Start(0x0001, modes, kFps30, 0));
    CRecordModeTable* table = CRecordModeTable::Instance();
    ASSERT_TRUE(rig.WaitFor([&] { return rig.window.recordingLamp == 1; }));
    EXPECT_TRUE(rig.engine->m_bManualRecord[0]);

    // No room at the next hour.
    rig.Store().Space().SetCapacity('C', 1ull << 20);
    ASSERT_TRUE(rig.WaitFor([&] { return rig.window.storageFailure.load(); }));
    rig.Sleep(1000);
    EXPECT_EQ(rig.window.SoundCount(303), 1);
    EXPECT_EQ(table->GetMode(0), 0);
    EXPECT_EQ(table->GetSavedMode(0), kReqManual | kReqSchedule);
    EXPECT_TRUE(rig.engine->m_bStorageFailure);
    EXPECT_EQ(rig.window.recordingLamp, 0);
    EXPECT_FALSE(rig.engine->m_bManualRecord[0]);
    EXPECT_FALSE(rig.window.Manual(0));
    EXPECT_EQ(rig.engine->GetDisplayEngine()->m_byRecStatus[0].load(), 0);
    // A save now keeps the requests for the next start.
    ASSERT_TRUE(rig.engine->SaveConfig(rig.engine->GetSettingsPath()));
    std::uint8_t saved[kChannelCount] = {};
    ASSERT_TRUE(platform::ReadProfileStruct(rig.engine->GetSettingsPath(), "RECORD", "RECORD MODE", saved));
    EXPECT_EQ(saved[0], kReqManual | kReqSchedule);

    // Room again: the requests come back once, with the manual button.
    rig.Store().Space().SetCapacity('C', 64ull << 30);
    ASSERT_TRUE(rig.WaitFor([&] { return !rig.window.storageFailure.load(); }));
    EXPECT_EQ(table->GetMode(0), kReqManual | kReqSchedule);
    EXPECT_EQ(table->GetSavedMode(0), 0);
    EXPECT_TRUE(rig.window.Manual(0));
    EXPECT_TRUE(rig.engine->m_bManualRecord[0]);
    EXPECT_EQ(rig.window.recordingLamp, 1);
    EXPECT_EQ(rig.window.SoundCount(303), 1);

    // Manual recording switched off stays off across the next hour.
    table->ClearBits(0, kReqManual);
    rig.Clock().SetLocal(storetest::LocalTime(2026, 3, 14, 11, 59, 59));
    rig.Sleep(2500);
    EXPECT_EQ(table->GetMode(0), kReqSchedule);
    rig.End();
    const auto files = rig.Files(0);
    ASSERT_GE(files.size(), 2u);
    EXPECT_NE(files.back().name.find("-202603141200-"), std::string::npos) << files.back().name;
    ExpectFileStart(files.back(), kReqSchedule, kReqSchedule);
}

TEST(CaptureEngineTest, AChangeOfSizeWhileRecordingStartsAFileOfTheNewSizeWithAnIntraPicture)
{
    CaptureRig rig;
    std::uint8_t modes[kChannelCount] = {};
    Fill(modes, {{0, kReqManual}});
    ASSERT_TRUE(rig.Start(0x0001, modes, kFps30));
    rig.Sleep(1500);
    rig.Encode(0).ChangeFrameSize(640, 480, 0);
    rig.Sleep(1500);
    rig.End();
    const auto files = rig.Files(0);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(+files[0].Header().header.width, 320u);
    EXPECT_EQ(+files[1].Header().header.width, 640u);
    EXPECT_EQ(+files[1].Header().header.height, 480u);
    ExpectFileStart(files[1], kReqManual, kReqManual);
    ExpectDecodes(files[0], 320, 240);
    ExpectDecodes(files[1], 640, 480);
}

TEST(CaptureEngineTest, AFrameWithoutSignalIsNotCountedAndNothingIsRecorded)
{
    CaptureRig rig;
    std::uint8_t modes[kChannelCount] = {};
    Fill(modes, {{0, kReqManual}, {1, kReqManual}});
    ASSERT_TRUE(rig.Start(0x0003, modes, kFps30));
    rig.Board().SetSignal(1, false);
    // A frame already handed over may still be coded.
    rig.Sleep(200);
    const std::uint64_t signalGone = FileTimeTicks(rig.Clock().LocalNow());
    rig.Sleep(2500);
    EXPECT_EQ(rig.window.Lamp(1), 2);
    EXPECT_EQ(rig.engine->GetDisplayEngine()->m_byCaptureFps[1].load(), 0);
    EXPECT_GT(rig.engine->GetDisplayEngine()->m_byCaptureFps[0].load(), 0);
    EXPECT_EQ(rig.engine->GetNetManager()->m_byVideoPresent[1].load(), 0);
    rig.StopThreads();
    EXPECT_EQ(rig.Board().HeldImages(), 0);
    rig.End();
    EXPECT_FALSE(rig.Files(0).empty());
    // The channel may have recorded before the signal went; nothing after.
    for (const auto& file : rig.Files(1))
        for (const auto& picture : file.Pictures())
            EXPECT_LT(FileTimeTicks(picture.time), signalGone);
}

TEST(CaptureEngineTest, SixteenChannelsRecordAndStopAllJoinsEveryThread)
{
    CaptureRig rig;
    std::uint8_t modes[kChannelCount];
    std::fill(std::begin(modes), std::end(modes), kReqManual);
    ASSERT_TRUE(rig.Start(0xFFFF, modes, kFps30));
    rig.Sleep(10000);
    rig.StopThreads();
    for (int ch = 0; ch < kChannelCount; ++ch) {
        EXPECT_FALSE(rig.Capture().GetCaptureThread(ch)->IsRunning()) << ch;
        EXPECT_FALSE(rig.Encode(ch).IsRunning()) << ch;
    }
    EXPECT_FALSE(rig.Capture().IsDisplayThreadRunning());
    EXPECT_EQ(rig.Board().HeldImages(), 0);
    EXPECT_EQ(rig.Board().HeldBufferWrites(), 0u);
    rig.End();
    for (int ch = 0; ch < kChannelCount; ++ch) {
        const auto files = rig.Files(ch);
        ASSERT_EQ(files.size(), 1u) << ch;
        EXPECT_GT(files[0].Pictures().size(), 100u) << ch;
    }
}

// The window thread changes every channel's quality and rate (as the Store
// page's Apply does) while the clock thread moves the budget under a changing
// load and 16 channels record. Run under ThreadSanitizer; afterwards the
// allocation is the one of the last total and the last requests.
TEST(EngineSharedFieldsTest, QualityAndRatesChangeWhileTheClockMovesTheBudgetAndSixteenChannelsRecord)
{
    CaptureRig rig;
    std::uint8_t modes[kChannelCount];
    std::fill(std::begin(modes), std::end(modes), kReqManual);
    ASSERT_TRUE(rig.Start(0xFFFF, modes, kFps30));
    CFrameRateAllocator* allocator = CFrameRateAllocator::Instance();
    std::atomic<bool> run{true};
    std::thread clock([&] {
        SYSTEMTIME now{2026, 3, 6, 14, 10, 20, 0, 0};
        for (int tick = 0; run; ++tick) {
            *rig.factory.load = (tick / 20) % 2 ? 10 : 96;
            rig.engine->OnClockTick(now);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    constexpr std::int32_t kCodes[] = {3, 4, 6, 11, 14};
    for (int round = 0; round < 400; ++round) {
        for (int ch = 0; ch < kChannelCount; ++ch) {
            rig.engine->m_nCompressQuality[ch] = kCodes[(round + ch) % 5];
            allocator->m_nRequestRate[ch] = 5 + (round * 7 + ch) % 26;
        }
        allocator->Allocate();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    run = false;
    clock.join();
    long long sum = 0;
    for (int ch = 0; ch < kChannelCount; ++ch)
        sum += 5 + (399 * 7 + ch) % 26;
    const int total = allocator->GetTotal();
    for (int ch = 0; ch < kChannelCount; ++ch) {
        const int requested = 5 + (399 * 7 + ch) % 26;
        const int expected = total >= sum ? requested : static_cast<int>(requested * (double(total) / double(sum)));
        EXPECT_EQ(allocator->GetAllowedRate(ch), expected) << ch;
    }
    rig.StopThreads();
    rig.End();
    for (int ch = 0; ch < kChannelCount; ++ch) {
        const auto files = rig.Files(ch);
        ASSERT_EQ(files.size(), 1u) << ch;
        EXPECT_GT(files[0].Pictures().size(), 0u) << ch;
    }
}

} // namespace

TEST(LivePictureTableTest, SendNetworkFrameKeepsEachPictureInItsBankAndSlot)
{
    CNetManager net;
    std::vector<std::uint8_t> picture(204'801, 0x5A);
    // No server yet: nothing is stored.
    EXPECT_FALSE(net.SendNetworkFrame(0, picture.data(), 100, 0));
    EXPECT_FALSE(net.Create(nullptr, nullptr, nullptr));
    CMasterORBManager store;
    CControlPTZ ptz;
    CUserManager users(nullptr);
    ASSERT_TRUE(net.Create(&store, &ptz, &users));
    SIMAGE* table = net.GetLiveTable();
    ASSERT_NE(table, nullptr);
    SIMAGE& channel = table[2];
    EXPECT_EQ(channel.bank.load(), 0);

    // Too large for slot 0: dropped, the bank stays, no event.
    EXPECT_FALSE(net.SendNetworkFrame(2, picture.data(), 204'801, 0));
    EXPECT_EQ(channel.bank.load(), 0);
    EXPECT_FALSE(channel.event->IsSet());
    // An intra picture flips the bank into its slot 0; inter pictures follow.
    picture[0] = 1;
    ASSERT_TRUE(net.SendNetworkFrame(2, picture.data(), 204'800, 0));
    EXPECT_EQ(channel.bank.load(), 1);
    EXPECT_EQ(channel.size[0][1].load(), 204'800u);
    EXPECT_EQ(channel.buffer[0][1][0], 1);
    EXPECT_TRUE(channel.event->IsSet());
    channel.event->Reset();
    EXPECT_FALSE(net.SendNetworkFrame(2, picture.data(), 153'601, 1));
    EXPECT_FALSE(channel.event->IsSet());
    picture[0] = 2;
    ASSERT_TRUE(net.SendNetworkFrame(2, picture.data(), 153'600, 1));
    EXPECT_EQ(channel.size[1][1].load(), 153'600u);
    EXPECT_EQ(channel.buffer[1][1][0], 2);
    picture[0] = 3;
    ASSERT_TRUE(net.SendNetworkFrame(2, picture.data(), 1000, 0));
    EXPECT_EQ(channel.bank.load(), 0);
    EXPECT_EQ(channel.buffer[0][0][0], 3);
    EXPECT_EQ(channel.size[0][0].load(), 1000u);
    // Other channels are untouched.
    EXPECT_FALSE(table[3].event->IsSet());
    EXPECT_EQ(table[3].size[0][1].load(), 0u);

    net.End();
    EXPECT_EQ(net.GetLiveTable(), nullptr);
    EXPECT_FALSE(net.SendNetworkFrame(2, picture.data(), 1000, 0));
}

TEST(LivePictureTableTest, WatchedChannelsShareSixtyPicturesASecondAndRateFiveSendsOnlyIntraPictures)
{
    EXPECT_EQ(CPosixEncodeThread::NetworkSpacingMs(0), 16u);
    EXPECT_EQ(CPosixEncodeThread::NetworkSpacingMs(1), 16u);
    EXPECT_EQ(CPosixEncodeThread::NetworkSpacingMs(4), 66u);
    EXPECT_EQ(CPosixEncodeThread::NetworkSpacingMs(16), 333u);

    CaptureRig rig;
    // Channels 0 to 3 watched (channel 3 at network frame rate 5), channel 4
    // captured but not watched.
    std::int32_t rates[kChannelCount];
    std::fill(std::begin(rates), std::end(rates), 10);
    rates[3] = 5;
    ASSERT_TRUE(rig.Start(0x001F, kNoModes, kFps30, 1, [&](enginetest::EngineRig& engineRig) {
        engineRig.SetValue("Network", "FPS", rates);
    }));
    SIMAGE* table = rig.engine->GetNetManager()->GetLiveTable();
    ASSERT_NE(table, nullptr);
    // The encode threads' clock moves only when the test moves it.
    rig.Clock().FreezeMonotonic();
    for (int ch = 0; ch < 4; ++ch)
        rig.Net().SetViewerCount(ch, 1);
    ASSERT_EQ(rig.Net().GetWatchedChannelCount(), 4);
    const auto sentEach = [&](std::size_t count) {
        return rig.WaitFor([&] {
            for (int ch = 0; ch < 4; ++ch)
                if (rig.Net().SentTo(ch).size() < count)
                    return false;
            return true;
        });
    };
    ASSERT_TRUE(sentEach(1));
    // 66 ms after a channel's picture: frames come, no picture is sent.
    rig.Sleep(300);
    rig.Clock().AdvanceMonotonic(66);
    rig.Sleep(300);
    for (int ch = 0; ch < 4; ++ch)
        EXPECT_EQ(rig.Net().SentTo(ch).size(), 1u) << ch;
    // A millisecond more: the next picture of each channel, and so on.
    for (std::size_t count = 2; count <= 8; ++count) {
        rig.Clock().AdvanceMonotonic(count == 2 ? 1 : 67);
        ASSERT_TRUE(sentEach(count)) << count;
    }
    rig.Sleep(300);
    rig.StopThreads();

    for (int ch = 0; ch < 4; ++ch) {
        const auto sent = rig.Net().SentTo(ch);
        ASSERT_EQ(sent.size(), 8u) << ch;
        EXPECT_EQ(sent.front().type, 0) << ch;
        int inter = 0;
        for (const auto& picture : sent) {
            EXPECT_TRUE(picture.stored) << ch;
            inter += picture.type;
        }
        if (ch == 3) {
            EXPECT_EQ(inter, 0);
        } else {
            EXPECT_GT(inter, 0) << ch;
        }
        EXPECT_TRUE(table[ch].event->IsSet()) << ch;
    }
    EXPECT_TRUE(rig.Net().SentTo(4).empty());
    EXPECT_FALSE(table[4].event->IsSet());

    // The complete group in the bank not being written decodes from its
    // intra picture on.
    CKV263Decoder decoder;
    ASSERT_NE(decoder.Setup(320, 240), 0);
    std::vector<std::uint8_t> in(kMaxLiveIntraSize), out(320 * 240 * 3 / 2);
    LiveCursor cursor;
    int decoded = 0;
    while (std::uint32_t size = ReadLivePicture(table[0], cursor, in.data())) {
        std::uint8_t type = 9;
        ASSERT_NE(decoder.Decompress(&type, in.data(), size, out.data(), static_cast<std::uint32_t>(out.size())), 0);
        EXPECT_EQ(type, decoded == 0 ? 0 : 1);
        AdvanceLiveCursor(cursor);
        ++decoded;
    }
    EXPECT_GT(decoded, 1);
}
