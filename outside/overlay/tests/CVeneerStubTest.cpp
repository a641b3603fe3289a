/*
 * Exercises a capture board stub from the caller's side. The first test covers opening, its
 * failure forms and the calls that work without capture. The second sets up a board per case,
 * starts it and samples one pixel of a locked frame, because the pixel's colour tells which
 * channel was drawn there. The third compares the recorded call log, argument by argument, with a
 * fixed list.
 */
#include "CVeneerStub.h"

#include <set>

#include <gtest/gtest.h>

namespace {

TEST(CVeneerStub, OpenGivesTheCaptureEventOrTheFailure)
{
    CVeneerStub board;
    platform::Event* event = nullptr;
    EXPECT_EQ(board.Open(&event), 0);
    EXPECT_NE(event, nullptr);
    EXPECT_NE(board.Open(nullptr), 0);

    CVeneerStub failing;
    // The status set here must come back unchanged from Open, and the board must then count as
    // closed.
    failing.SetOpenStatus(7);
    EXPECT_EQ(failing.Open(&event), 7);
    EXPECT_FALSE(failing.IsOpen());

    CVeneerStub nullEvent;
    nullEvent.SetNullEvent(true);
    // Any non-null address serves here: it is never dereferenced, and it proves that Open itself
    // writes the null.
    event = reinterpret_cast<platform::Event*>(&board);
    EXPECT_EQ(nullEvent.Open(&event), 0);
    EXPECT_EQ(event, nullptr);

    char version[CVeneerStub::kVersionBytes] = "Not installed";
    EXPECT_EQ(board.GetVersion(version), 0);
    EXPECT_STREQ(version, "1,0,2,0");
    std::uint8_t* frame = nullptr;
    EXPECT_EQ(board.Lock(&frame), 0); // not capturing
}

// Channel colours in RGB565: red 2c, green 63 - 4c, blue 31 for odd channels, else 8.
TEST(CVeneerStub, ComposesTheSplitModeAndPage)
{
    struct Case {
        int videoFormat, splitMode, page, x, y;
        std::uint16_t expected;
    };
    // Page 2 of a 6-cell mode starts at channel 2 * 6 = 12. On 3 x 3 each cell is 240 x 160, so
    // (360, 240) lies in column 1, row 1, which is cell 4 and so channel 16.
    const Case cases[] = {
        {9, 7, 3, 400, 300, 0x367F},  // one cell: channel 3 full screen
        {9, 6, 1, 10, 10, 0x45E8},    // 2 x 2, page 1: channel 4 top left
        {9, 6, 1, 370, 250, 0x747F},  // channel 7 bottom right
        {9, 0, 0, 700, 470, 0xF07F},  // 4 x 4: channel 15 bottom right
        {9, 5, 2, 10, 10, 0xC1E8},    // 6 cells on 3 x 3, page 2: channel 12 first
        {9, 5, 2, 360, 240, 0x0000},  // channel 16 does not exist: black
        {10, 0, 0, 700, 570, 0xF07F}, // PAL: 576 lines
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.splitMode << " page " << c.page << " at " << c.x << "," << c.y);
        // A fresh board for each case keeps the mode and page of one from reaching the next.
        CVeneerStub board;
        platform::Event* event = nullptr;
        ASSERT_EQ(board.Open(&event), 0);
        ASSERT_EQ(board.SetCaptureParameter(c.videoFormat, 2, c.videoFormat == 9 ? 5 : 6, 1440), 0);
        ASSERT_EQ(board.SetSplitMode(c.splitMode), 0);
        ASSERT_EQ(board.SetScreen(c.page), 0);
        ASSERT_EQ(board.Start(), 0);
        ASSERT_TRUE(event->Wait(10000));
        ASSERT_TRUE(event->Wait(10000)); // a frame begun after the set-up
        std::uint8_t* frame = nullptr;
        ASSERT_EQ(board.Lock(&frame), 1);
        const auto* pixels = reinterpret_cast<const std::uint16_t*>(frame);
        // Rows are 720 pixels long, so (700, 470) is element 470 * 720 + 700 = 339100.
        EXPECT_EQ(pixels[c.y * 720 + c.x], c.expected);
        // The display has two board surfaces: the index names one of them,
        // each in turn.
        std::set<std::uint32_t> indices;
        // The set keeps distinct values only; an index that never changes leaves one element after
        // ten rounds and fails the comparison.
        for (int i = 0; i < 10 && indices.size() < 2; ++i) {
            indices.insert(board.FrameIndex()->load());
            ASSERT_TRUE(event->Wait(10000));
        }
        EXPECT_EQ(indices, (std::set<std::uint32_t>{0, 1}));
        board.Stop();
    }
}

TEST(CVeneerStub, LogsTheCallsAndReportsTheAutomaticGain)
{
    CVeneerStub board;
    platform::Event* event = nullptr;
    ASSERT_EQ(board.Open(&event), 0);
    // Recording starts after Open, which is why the expected list has no entry for it.
    board.SetRecording(true);
    board.SetAutomaticGain(77);
    board.SetColorControl(2, 40, 5, 120, 1);
    int mode = 0, second = 0, gain = 0;
    // With 1 as the last argument set, the gain read back is the automatic 77, not the 120 passed
    // in; with 0 it is 120 again.
    ASSERT_EQ(board.GetColorControl(2, &mode, &second, &gain), 0);
    EXPECT_EQ(gain, 77);
    board.SetColorControl(2, 40, 5, 120, 0);
    ASSERT_EQ(board.GetColorControl(2, &mode, &second, &gain), 0);
    EXPECT_EQ(mode, 40);
    EXPECT_EQ(second, 5);
    EXPECT_EQ(gain, 120);
    // The ten elements not listed are zero, and the log must show all twelve as four hex digits.
    const std::uint16_t window[12] = {0x8000, 0x0001};
    board.SetMotionWindow(3, window);
    board.SetMotionSensitivity(3, 3, 1, 15, 1);
    board.EnableMotionDetection(-2, 0);
    const std::vector<std::string> expected = {
        "SetColorControl(2,40,5,120,1)",
        "GetColorControl(2)",
        "SetColorControl(2,40,5,120,0)",
        "GetColorControl(2)",
        "SetMotionWindow(3,8000,0001,0000,0000,0000,0000,0000,0000,0000,0000,0000,0000)",
        "SetMotionSensitivity(3,3,1,15,1)",
        "EnableMotionDetection(-2,0)",
    };
    EXPECT_EQ(board.Calls(), expected);
}

} // namespace
