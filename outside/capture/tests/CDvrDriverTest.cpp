#include "CDvrDriver.h"
#include "BoardCases.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using boardcases::AnyBoard;

// All channels captured at one resolution code.
class Board : public ::testing::Test {
protected:
    void SetUp() override
    {
        int chips = 0;
        ASSERT_EQ(board.Open(&chips), 0);
        board.SetLockTimeout(10s);
    }
    void Configure(std::uint32_t inputType, std::uint32_t code) { boardcases::CaptureAll(board, inputType, code); }
    // Copies of a channel's next frames: Y, Cb, Cr of w x h.
    std::vector<std::vector<std::uint8_t>> Frames(int channel, int count, std::size_t bytes)
    {
        std::vector<std::vector<std::uint8_t>> frames;
        for (int i = 0; i < count; ++i) {
            std::uint8_t* frame = nullptr;
            EXPECT_EQ(board.LockAndGetImage(channel, &frame), 0);
            if (!frame)
                break;
            frames.emplace_back(frame, frame + bytes);
            board.UnlockImage(channel);
        }
        return frames;
    }
    CDvrDriver board;
};

TEST(CDvrDriverOpen, ReportsTheChipCountOrTheFailureStatus)
{
    for (int chips : {1, 2, 3, 4, 5, 6, 7, 8}) {
        CDvrDriver board;
        board.SetChipCount(chips);
        int reported = 0;
        EXPECT_EQ(board.Open(&reported), 0);
        EXPECT_EQ(reported, chips);
        EXPECT_TRUE(board.IsOpen());
    }
    CDvrDriver board;
    board.SetOpenStatus(-5);
    int reported = 0;
    EXPECT_EQ(board.Open(&reported), -5);
    EXPECT_FALSE(board.IsOpen());
    char version[CDvrDriver::kVersionBytes] = "Not installed";
    EXPECT_EQ(board.GetVersion(version), 0);
    EXPECT_STREQ(version, "1,0,1,0");
}

// Background of channel c: Y 60 + 8c, Cb 96 + 4c, Cr 160 - 4c; the bar white
// (235, 128, 128) at x 0 in still mode, 320 / 16 = 20 pixels wide.
TEST_F(Board, StillPicturesShowTheChannelColoursTheBarAndFollowSetColor)
{
    Configure(0, 2);
    board.SetStill(true);
    ASSERT_EQ(board.Start(), 0);
    const std::size_t ySize = 320 * 240, cSize = 160 * 120;
    for (int ch : {0, 5, 15}) {
        SCOPED_TRACE(ch);
        const auto frames = Frames(ch, 2, ySize + 2 * cSize);
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0], frames[1]);
        const auto& f = frames[0];
        const int at = 200 * 320 + 200; // below the text, away from the bar
        EXPECT_EQ(f[at], 60 + 8 * ch);
        EXPECT_EQ(f[ySize + 100 * 160 + 100], 96 + 4 * ch);
        EXPECT_EQ(f[ySize + cSize + 100 * 160 + 100], 160 - 4 * ch);
        EXPECT_EQ(f[200 * 320 + 5], 235);
        EXPECT_EQ(f[200 * 320 + 19], 235);
        EXPECT_EQ(f[200 * 320 + 20], 60 + 8 * ch);
        EXPECT_EQ(f[ySize + 100 * 160 + 5], 128);
    }
    // Brightness + 20, contrast and saturation halved (127 / 255).
    // The third frame from now is the first one begun after the call.
    ASSERT_EQ(board.SetColor(3, 20, 127, 0, 127, 0), 0);
    const auto frames = Frames(3, 3, ySize + 2 * cSize);
    ASSERT_EQ(frames.size(), 3u);
    const auto& f = frames[2];
    EXPECT_EQ(f[200 * 320 + 200], 16 + (84 - 16) * 127 / 255 + 20);
    EXPECT_EQ(f[ySize + 100 * 160 + 100], 128 + (108 - 128) * 127 / 255);
}

TEST_F(Board, MotionAndSignalHooks)
{
    Configure(0, 2);
    board.SetStill(true);
    board.SetMotion(2, true);
    board.SetSignal(4, false);
    ASSERT_EQ(board.Start(), 0);
    const std::size_t bytes = 320 * 240 * 3 / 2;
    const int centre = 120 * 320 + 160;
    auto frames = Frames(2, 2, bytes);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_NE(frames[0][centre], frames[1][centre]);
    EXPECT_TRUE(frames[0][centre] == 16 || frames[0][centre] == 235);
    frames = Frames(4, 1, bytes);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(board.IsValid(4), 0u);
    EXPECT_EQ(frames[0][centre], 16);
    EXPECT_EQ(frames[0][320 * 240 + 10], 128);
    board.SetSignal(4, true);
    EXPECT_EQ(board.IsValid(4), 1u);
}

// Every moving picture shows the bar where its counter puts it, x = 4n mod
// (320 - 20), even, and no trace of an earlier bar or motion area: the board
// repaints only what moved in a buffer that held an earlier picture.
TEST_F(Board, MovingPicturesShowTheBarWhereTheCounterPutsItAndNothingOlder)
{
    Configure(0, 2);
    ASSERT_EQ(board.Start(), 0);
    const int ch = 7;
    const std::uint8_t backY = 60 + 8 * ch, backCb = 96 + 4 * ch, backCr = 160 - 4 * ch;
    const std::size_t ySize = 320 * 240, cSize = 160 * 120;
    int motionFrames = 0;
    for (int i = 0; i < 24; ++i) {
        if (i == 6 || i == 16)
            board.SetMotion(ch, i == 6); // on for a while, then off
        std::uint8_t* frame = nullptr;
        ASSERT_EQ(board.LockAndGetImage(ch, &frame), 0);
        const std::uint64_t n = board.LockedFrame(ch).sequence;
        const std::vector<std::uint8_t> f(frame, frame + ySize + 2 * cSize);
        board.UnlockImage(ch);
        SCOPED_TRACE(n);
        const int barX = static_cast<int>(n * 4 % 300) & ~1;
        const auto inBar = [&](int x) { return x >= barX && x < barX + 20; };
        for (int x = 0; x < 320; ++x)
            ASSERT_EQ(f[200 * 320 + x], inBar(x) ? 235 : backY) << x;
        for (int x = 0; x < 160; ++x) {
            ASSERT_EQ(f[ySize + 100 * 160 + x], inBar(2 * x) ? 128 : backCb) << x;
            ASSERT_EQ(f[ySize + cSize + 100 * 160 + x], inBar(2 * x) ? 128 : backCr) << x;
        }
        // The middle row crosses the motion area (x 120 to 199): all of it
        // the frame's level, or none of it.
        const std::uint8_t level = n % 2 ? 235 : 16;
        const bool motion = f[120 * 320 + 120] == level && f[120 * 320 + 199] == level;
        motionFrames += motion;
        for (int x = 0; x < 320; ++x) {
            const bool area = x >= 120 && x < 200;
            ASSERT_EQ(f[120 * 320 + x], motion && area ? level : inBar(x) ? 235 : backY) << x;
        }
    }
    EXPECT_GT(motionFrames, 0);
    EXPECT_LT(motionFrames, 24);
}

TEST_F(Board, TheSensorWordComesAtTheTickOrAtOnceWhenItChanges)
{
    std::uint16_t word = 0xFFFF;
    EXPECT_EQ(board.LockAndWaitIo(&word), 0); // the tick
    EXPECT_EQ(word, 0);
    board.SetSensorBits(0x0005);
    EXPECT_EQ(board.LockAndWaitIo(&word), 0);
    EXPECT_EQ(word, 0x0005);
    std::thread setter([&] {
        std::this_thread::sleep_for(20ms);
        board.SetSensorBits(0x0100);
    });
    std::uint16_t seen = 0x0005;
    for (int i = 0; i < 100 && seen == 0x0005; ++i)
        ASSERT_EQ(board.LockAndWaitIo(&seen), 0);
    setter.join();
    EXPECT_EQ(seen, 0x0100);
    EXPECT_NE(board.LockAndWaitIo(nullptr), 0);
    board.Close();
    EXPECT_NE(board.LockAndWaitIo(&word), 0);
}

INSTANTIATE_TEST_SUITE_P(Simulated, AnyBoard, ::testing::Values(boardcases::Backend{"Simulated", nullptr}),
                         boardcases::NameOf);

} // namespace
