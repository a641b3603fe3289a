// The capture board's library on the capture driver: the model machine with
// the capture board, its chips opened through the driver, on the
// free-running clock.
#include "BoardCases.h"
#include "CDvrDriver.h"
#include "COspreyBackend.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/Registry.h"
#include "platform/testing/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using boardcases::AnyBoard;

class DriverBoard : public ::testing::Test {
protected:
    DriverBoard() { platform::SetRegistryFileForTesting(m_folder / "registry.ini"); }
    ~DriverBoard() override
    {
        board.SetBackend(nullptr);
        platform::SetRegistryFileForTesting({});
    }
    COspreyBackend& Use(int chips)
    {
        board.SetBackend(nullptr); // one model machine at a time
        auto backend = std::make_unique<COspreyBackend>(COspreyBackend::Options{.chips = chips, .lockTimeoutMs = 2000});
        COspreyBackend& used = *backend;
        board.SetBackend(std::move(backend));
        return used;
    }
    void Configure(std::uint32_t code) { boardcases::CaptureAll(board, 0, code); }
    // Eight chips opened, every channel at 320 x 240, capturing: false when
    // a step failed. The back end is `*used`.
    bool StartEightChips()
    {
        used = &Use(8);
        int chips = 0;
        if (board.Open(&chips) != 0)
            return false;
        Configure(2);
        return board.Start() == 0;
    }

    COspreyBackend* used = nullptr;

    platform::testing::TempFolder m_folder{"capture-backend-test"};
    CDvrDriver board;
};

// The stamp the chip model writes at the start of each luma line.
struct Stamp {
    int camera;
    std::uint32_t frame;
    int line;
};
Stamp StampAt(const std::uint8_t* line)
{
    Stamp stamp{line[1], 0, line[15]};
    std::memcpy(&stamp.frame, line + 2, 4);
    EXPECT_EQ(line[0], 0xA5);
    return stamp;
}

TEST_F(DriverBoard, OpenReportsTheChipCountAndALockOnAStoppedBoardAnswersAtOnce)
{
    for (int chips : {1, 2, 4, 8}) {
        SCOPED_TRACE(chips);
        Use(chips);
        int reported = 0;
        ASSERT_EQ(board.Open(&reported), 0);
        EXPECT_EQ(reported, chips);
        std::uint8_t* frame = nullptr;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_NE(board.LockAndGetImage(0, &frame), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
        char version[CDvrDriver::kVersionBytes] = {};
        EXPECT_EQ(board.GetVersion(version), 0);
        EXPECT_STREQ(version, "0,0,0,0");
        EXPECT_EQ(board.Close(), 0);
    }
}

TEST_F(DriverBoard, CodesWithoutADriverSizeAreRefused)
{
    Use(8);
    int chips = 0;
    ASSERT_EQ(board.Open(&chips), 0);
    for (std::uint32_t code : {1u, 3u, 6u, 7u, 11u}) {
        std::uint32_t resolution[16];
        std::fill(std::begin(resolution), std::end(resolution), 2u);
        resolution[5] = code;
        EXPECT_NE(board.SetCaptureParameter(0, 1, resolution), 0) << code;
    }
    std::uint32_t resolution[16];
    std::fill(std::begin(resolution), std::end(resolution), 4u);
    EXPECT_EQ(board.SetCaptureParameter(0, 1, resolution), 0);
}

// Sixteen channels on eight chips, each taken by its own thread as the
// recorder does: every picture is its own camera's, whole, and newer than
// the one before.
TEST_F(DriverBoard, EveryChannelsPicturesArriveInOrderWholeAndFromItsOwnCamera)
{
    ASSERT_TRUE(StartEightChips());
    COspreyBackend& backend = *used;
    constexpr int kFrames = 8;
    std::array<int, 16> good{};
    std::vector<std::thread> threads;
    for (int ch = 0; ch < 16; ++ch)
        threads.emplace_back([&, ch] {
            std::uint32_t last = 0;
            for (int i = 0; i < kFrames; ++i) {
                std::uint8_t* frame = nullptr;
                if (board.LockAndGetImage(ch, &frame) != 0 || !frame)
                    continue;
                const Stamp first = StampAt(frame);
                const Stamp end = StampAt(frame + 320 * 239);
                const bool ok = first.camera == ch && end.camera == ch && first.frame == end.frame
                    && end.line - first.line == 239 && (i == 0 || first.frame > last);
                EXPECT_TRUE(ok) << "channel " << ch << " camera " << first.camera << " frames " << first.frame << "/"
                                << end.frame << " after " << last;
                EXPECT_EQ(frame[320 * 240], 0x80 + ch); // Cb of camera ch
                last = first.frame;
                good[std::size_t(ch)] += ok ? 1 : 0;
                board.UnlockImage(ch);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(board.Stop(), 0);
    for (int ch = 0; ch < 16; ++ch)
        EXPECT_EQ(good[std::size_t(ch)], kFrames) << ch;
    EXPECT_EQ(backend.HeldBufferWrites(), 0u);
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(backend.Board().Chip(k).Halts(), 0);
        EXPECT_EQ(backend.Board().Chip(k).StrayWrites(), 0);
    }
}

// Sixteen readers that take, hold and release pictures while the board is
// stopped, started again and closed: each channel has its own lock, and the
// board's calls pass every channel's in turn, so no reader copies from a
// buffer the close unmapped, and ThreadSanitizer sees every change of a
// channel's state ordered with the readers'.
TEST_F(DriverBoard, ReadersRunOnWhileTheBoardIsStoppedRestartedAndClosed)
{
    ASSERT_TRUE(StartEightChips());
    COspreyBackend& backend = *used;
    std::array<std::atomic<int>, 16> pictures{};
    std::atomic<int> foreign{0}, unexpected{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int ch = 0; ch < 16; ++ch)
        threads.emplace_back([&, ch] {
            while (!done) {
                std::uint8_t* frame = nullptr;
                const int answer = board.LockAndGetImage(ch, &frame);
                if (answer == 0 && frame) {
                    foreign += StampAt(frame).camera == ch && frame[320 * 240] == 0x80 + ch ? 0 : 1;
                    board.HoldImage(ch, frame);
                    board.UnlockImage(ch);
                    board.LockedFrame(ch);
                    board.ReleaseImage(ch, frame);
                    ++pictures[std::size_t(ch)];
                } else if (answer != 2) {
                    ++unexpected;
                } else {
                    std::this_thread::yield();
                }
            }
        });
    // Until every channel has `count` pictures, at most 30 s.
    auto reach = [&](int count) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        for (;;) {
            bool all = true;
            for (const auto& taken : pictures)
                all = all && taken >= count;
            if (all || std::chrono::steady_clock::now() > deadline)
                return all;
            std::this_thread::sleep_for(5ms);
        }
    };
    EXPECT_TRUE(reach(2));
    EXPECT_EQ(board.Stop(), 0);
    EXPECT_EQ(board.Start(), 0);
    EXPECT_TRUE(reach(4));
    EXPECT_EQ(board.Close(), 0);
    std::uint8_t* frame = nullptr;
    EXPECT_EQ(board.LockAndGetImage(5, &frame), 2);
    done = true;
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(foreign, 0);
    EXPECT_EQ(unexpected, 0);
    EXPECT_EQ(board.HeldImages(), 0);
    EXPECT_EQ(backend.HeldBufferWrites(), 0u);
}

// The recorder holds up to two pictures of a channel (the one being coded
// and the one waiting): the third buffer, also the one handed out last,
// still brings every new picture. With all three held nothing is written:
// the lock times out and the delivery counts as skipped.
TEST_F(DriverBoard, TwoHeldPicturesLeaveTheThirdBufferAndThreeHeldStopTheCopies)
{
    ASSERT_TRUE(StartEightChips());
    COspreyBackend& backend = *used;
    const std::size_t bytes = 320 * 240 * 3 / 2;
    std::uint8_t* held[2] = {};
    std::vector<std::uint8_t> copies[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(board.LockAndGetImage(3, &held[i]), 0);
        ASSERT_EQ(board.HoldImage(3, held[i]), 0);
        copies[i].assign(held[i], held[i] + bytes);
        board.UnlockImage(3);
    }
    ASSERT_NE(held[0], held[1]);
    std::uint32_t last = StampAt(held[1]).frame;
    std::uint8_t* third = nullptr;
    for (int i = 0; i < 4; ++i) {
        std::uint8_t* frame = nullptr;
        ASSERT_EQ(board.LockAndGetImage(3, &frame), 0);
        EXPECT_TRUE(frame != held[0] && frame != held[1]);
        EXPECT_GT(StampAt(frame).frame, last);
        EXPECT_EQ(StampAt(frame).camera, 3);
        last = StampAt(frame).frame;
        third = frame;
        board.UnlockImage(3);
    }
    ASSERT_EQ(board.HoldImage(3, third), 0);
    EXPECT_EQ(board.HeldImages(), 3);
    board.SetLockTimeout(200ms);
    std::uint8_t* frame = nullptr;
    EXPECT_EQ(board.LockAndGetImage(3, &frame), 2);
    EXPECT_GT(backend.SkippedFrames(), 0u);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(std::memcmp(copies[i].data(), held[i], bytes), 0);
    EXPECT_EQ(StampAt(third).frame, last);
    for (std::uint8_t* picture : {held[0], held[1], third})
        EXPECT_EQ(board.ReleaseImage(3, picture), 0);
    board.SetLockTimeout(2s);
    ASSERT_EQ(board.LockAndGetImage(3, &frame), 0);
    EXPECT_GT(StampAt(frame).frame, last);
    EXPECT_EQ(backend.HeldBufferWrites(), 0u);
    board.Stop();
}

TEST_F(DriverBoard, RelaysAndSensorsTravelThroughTheIoController)
{
    ASSERT_TRUE(StartEightChips()); // the controller moves its bytes at vertical syncs
    COspreyBackend& backend = *used;
    hwmodel::IoControllerModel& io = *backend.Board().IoController();
    ASSERT_EQ(board.SetIoData(0x1234), 0);
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return io.Relays() == 0x1234; }));
    io.SetSensors(0x0180);
    std::uint16_t word = 0;
    for (int i = 0; i < 20 && word != 0x0180; ++i)
        ASSERT_EQ(board.LockAndWaitIo(&word), 0);
    EXPECT_EQ(word, 0x0180);
    EXPECT_EQ(board.EnableWatchDog(), 0);
    EXPECT_EQ(io.Mode(), 1);
    EXPECT_EQ(board.PulseWatchDog(), 0);
    EXPECT_EQ(board.DisableWatchDog(), 0);
    EXPECT_EQ(io.Mode(), 0);
    board.Stop();
}

// The setting chooses the back end; the call log records the calls as the
// simulated board's does.
TEST_F(DriverBoard, TheSettingChoosesTheDriverAndTheCallsAreLogged)
{
    platform::Registry registry;
    ASSERT_TRUE(registry.WriteDword(platform::RegistryHive::LocalMachine, CDvrDriver::kSettingsKey, "Backend", 1));
    ASSERT_TRUE(registry.WriteDword(platform::RegistryHive::LocalMachine, CDvrDriver::kSettingsKey, "Chips", 2));
    {
        CDvrDriver simulated; // no factory installed: the simulated board (with the Chips setting)
        int chips = 0;
        ASSERT_EQ(simulated.Open(&chips), 0);
        EXPECT_EQ(chips, 2);
        char version[CDvrDriver::kVersionBytes] = {};
        EXPECT_EQ(simulated.GetVersion(version), 0);
        EXPECT_STREQ(version, CDvrDriver::kVersion);
    }
    CDvrDriver::SetDriverBackendFactory(&COspreyBackend::Make);
    {
        CDvrDriver driver;
        driver.SetRecording(true);
        int chips = 0;
        ASSERT_EQ(driver.Open(&chips), 0);
        EXPECT_EQ(chips, 2);
        std::uint8_t* frame = nullptr;
        EXPECT_EQ(driver.LockAndGetImage(3, &frame), 2); // stopped: at once
        EXPECT_EQ(driver.SetIoData(5), 0);
        driver.Close();
        EXPECT_EQ(driver.Calls(), (std::vector<std::string>{"Open", "LockAndGetImage(3)", "SetIoData(5)", "Close"}));
    }
    CDvrDriver::SetDriverBackendFactory(nullptr);
}

// The library's shared cases on the driver: sixteen channels on eight chips.
std::unique_ptr<IDvrBackend> EightChips()
{
    return std::make_unique<COspreyBackend>(COspreyBackend::Options{.chips = 8, .lockTimeoutMs = 2000});
}
INSTANTIATE_TEST_SUITE_P(Driver, AnyBoard, ::testing::Values(boardcases::Backend{"Driver", &EightChips}),
                         boardcases::NameOf);

} // namespace
