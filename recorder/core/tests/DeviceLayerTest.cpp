/*
 * Runs the device layer against board objects that record each call as text, then compares the
 * recorded text with the expected sequence. A test first sets up the boards and the layer's public
 * settings, switches recording on, calls the layer, and reads the list back; ClearCalls separates
 * one step from the next. Two helpers filter such lists by prefix where the place of a call does
 * not matter. Failures are checked through the return value together with the last error text.
 * Each test builds its own layer, so no board state passes between tests.
 */
#include "recorder/core/CDeviceLayer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "CDvrDriver.h"
#include "CVeneerStub.h"
#include "recorder/core/SimulatedSoundCard.h"

namespace {

// Takes the list by value, so the erasing touches only this copy. rfind with position 0 can match
// only at the start of a call, which makes it a prefix test.
std::vector<std::string> Without(std::vector<std::string> calls, const std::string& prefix)
{
    std::erase_if(calls, [&](const std::string& call) { return call.rfind(prefix, 0) == 0; });
    return calls;
}

std::vector<std::string> Starting(const std::vector<std::string>& calls, const std::string& prefix)
{
    std::vector<std::string> kept;
    for (const auto& call : calls)
        if (call.rfind(prefix, 0) == 0)
            kept.push_back(call);
    return kept;
}

// The chip counts 1, 2, 4 and 8 give board types 1 to 4; the counts between them are refused and
// leave type 255.
TEST(DeviceLayer, BoardTypesFromTheChipCount)
{
    struct Case {
        int chips;
        bool opens;
        int boardType;
    };
    for (const Case& c : {Case{1, true, 1}, Case{2, true, 2}, Case{4, true, 3}, Case{8, true, 4}, Case{3, false, 255},
                          Case{5, false, 255}, Case{6, false, 255}, Case{7, false, 255}}) {
        SCOPED_TRACE(c.chips);
        // A new layer for each case, so that a type or error text from the case before cannot
        // satisfy the checks.
        CDeviceLayer layer;
        layer.CaptureBoard()->SetChipCount(c.chips);
        EXPECT_EQ(layer.Initialize(true), c.opens);
        EXPECT_EQ(layer.GetBoardType(), c.boardType);
        if (c.opens) {
            // The channel count stays 16 whatever the number of chips.
            EXPECT_EQ(layer.GetChannelCount(), 16);
            EXPECT_EQ(layer.GetMaxChannels(), 16);
            EXPECT_TRUE(layer.IsIoBoardPresent());
        } else {
            EXPECT_EQ(layer.GetLastErrorText(), "Your device is not VORN Series.\nPlease change your device.\nChip : " +
                                                    std::to_string(c.chips));
            // A board that opened but has the wrong chip count must not stay open after the
            // refusal.
            EXPECT_FALSE(layer.CaptureBoard()->IsOpen());
        }
    }
    // Here the open itself fails: the driver's status goes into the text unchanged, sign included.
    CDeviceLayer layer;
    layer.CaptureBoard()->SetOpenStatus(-31);
    EXPECT_FALSE(layer.Initialize(true));
    EXPECT_EQ(layer.GetLastErrorText(), "Failed to open Video device driver.\nVideo device error value : -31");
    EXPECT_EQ(layer.GetBoardType(), 255);
}

TEST(DeviceLayer, WithoutAudioBoardInitializeSucceedsAndSkipsTheGainSetUp)
{
    // A sound card, so that the audio board's text is the last one.
    CDeviceLayer layer(true, std::make_unique<CSoundCapture>(std::make_shared<sound::SimulatedSoundCard>()));
    layer.OverlayBoard()->SetRecording(true);
    // Set beforehand so that the 0 read below shows the entry was cleared, not merely never set.
    layer.m_AudioInfo[3].enabled = 1;
    ASSERT_TRUE(layer.OpenDevices());
    EXPECT_EQ(layer.GetLastErrorText(), "Failed to open Audio device driver.");
    EXPECT_FALSE(layer.ApplyAudioParameters());
    const std::uint32_t enabled = layer.m_AudioInfo[3].enabled;
    EXPECT_EQ(enabled, 0u);
    // A missing audio board is not fatal: Initialize still returns true, and only the error text
    // reports the audio failure.
    EXPECT_TRUE(layer.Initialize(true));
    EXPECT_EQ(layer.GetLastErrorText(), "Failed to initialize Audio parameter.");
    const auto calls = layer.OverlayBoard()->Calls();
    EXPECT_TRUE(Starting(calls, "SetBackColor").empty());
    EXPECT_TRUE(Starting(calls, "SetEdge").empty());
    EXPECT_TRUE(Starting(calls, "SetColorControl").empty());
}

TEST(DeviceLayer, InitializeSendsChannelsCaptureParametersAndColours)
{
    for (std::uint8_t source : {0, 1}) {
        SCOPED_TRACE(int{source});
        CDeviceLayer layer(true);
        layer.m_bySource = source;
        std::fill(std::begin(layer.m_dwChannel), std::end(layer.m_dwChannel), 0u);
        // Entry i is sent to the board as i + 1 when enabled and 0 when not, so entries 0, 2 and
        // 15 appear as 1, 3 and 16 in SetChannel.
        layer.m_dwChannel[0] = layer.m_dwChannel[2] = layer.m_dwChannel[15] = 1;
        layer.m_byResolution[1] = 4;
        layer.m_byResolution[15] = 6;
        layer.m_Color[1] = {-10, 255, 3, 130, 1};
        layer.m_Color[2] = {5, -7, -2, -1, 0};
        layer.SetOverlayPitch(1440);
        // Recording has to be on before Initialize, because the calls checked below are made
        // inside it.
        layer.CaptureBoard()->SetRecording(true);
        layer.OverlayBoard()->SetRecording(true);
        ASSERT_TRUE(layer.Initialize(true));

        const auto board = Without(layer.CaptureBoard()->Calls(), "GetVersion");
        const std::string type = std::to_string(source);
        // An assertion that ends the test, since the lines below index up to element 6.
        ASSERT_GE(board.size(), 7u);
        EXPECT_EQ(board[0], "Open");
        EXPECT_EQ(board[1], "SetIoMode(0,0)");
        EXPECT_EQ(board[2], "SetCaptureParameter(" + type + ",1,2,4,2,2,2,2,2,2,2,2,2,2,2,2,2,6)");
        EXPECT_EQ(board[3], "SetChannel(1,0,3,0,0,0,0,0,0,0,0,0,0,0,0,16)");
        EXPECT_EQ(board[4], "SetColor(0,0,255,0,255,0)");
        EXPECT_EQ(board[5], "SetColor(1,-10,255,3,130,1)");
        EXPECT_EQ(board[6], "SetColor(2,5,-7,-2,-1,0)");

        const auto overlay = layer.OverlayBoard()->Calls();
        ASSERT_GE(overlay.size(), 2u);
        EXPECT_EQ(overlay[0], "Open");
        // The pitch given to SetOverlayPitch before opening arrives as the last argument; the
        // source changes the first and third.
        EXPECT_EQ(overlay[1], source ? "SetCaptureParameter(10,2,6,1440)" : "SetCaptureParameter(9,2,5,1440)");
        // The parenthesis is part of the prefix; without it SetColorControl calls would match too
        // and upset the count of 16.
        const auto colours = Starting(overlay, "SetColor(");
        ASSERT_EQ(colours.size(), 16u);
        EXPECT_EQ(colours[0], "SetColor(0,127,63,0,63)");
        // The display board gets scaled values: -10 + 127 = 117, 255 / 4 = 63, 3 unchanged, 130 /
        // 4 = 32. The capture board above got the same entry unscaled.
        EXPECT_EQ(colours[1], "SetColor(1,117,63,3,32)");
        EXPECT_EQ(colours[2], "SetColor(2,132,-1,-2,0)"); // -7 / 4 and -1 / 4 truncate toward zero
        EXPECT_EQ(Starting(overlay, "BtSetColor"), std::vector<std::string>{"BtSetColor(0,120,0,120)"});

        // SetColor uses + 128 for the board copy.
        layer.OverlayBoard()->ClearCalls();
        layer.CaptureBoard()->ClearCalls();
        // The second and fourth values are quartered for the display board, 100 to 25 and 50 to
        // 12, while the capture board receives all of them as given.
        ASSERT_TRUE(layer.SetColor(4, 10, 100, 5, 50, 2, false));
        EXPECT_EQ(layer.OverlayBoard()->Calls(), std::vector<std::string>{"SetColor(4,138,25,5,12)"});
        EXPECT_EQ(layer.CaptureBoard()->Calls(), std::vector<std::string>{"SetColor(4,10,100,5,50,2)"});
        const std::int32_t stored = layer.m_Color[4].brightness;
        EXPECT_EQ(stored, 0); // not stored
    }
}

TEST(DeviceLayer, MotionDetectionProgramming)
{
    CDeviceLayer layer(true);
    ASSERT_TRUE(layer.OpenDevices());
    CVeneerStub& overlay = *layer.OverlayBoard();
    overlay.SetRecording(true);
    // Twelve rows of sixteen cells; each row becomes one 16-bit word of SetMotionWindow.
    std::int32_t cells[12][16] = {};
    cells[0][0] = 1;  // first cell of a row: bit 15
    cells[0][15] = 1; // last: bit 0
    // Column 4 is bit 15 - 4 = 11, so the last row's word is 0800; the two cells of row 0 give
    // 8001.
    cells[11][4] = 1;
    ASSERT_TRUE(layer.SetupMotionDetection(cells, 3, 1, 0, 5));
    // Detection is switched off before the window and sensitivity are programmed and switched on
    // again after them.
    const std::vector<std::string> programmed = {
        "EnableMotionDetection(3,0)",
        "SetSelectedColor(24,24)",
        "SetMotionColor(150,150)",
        "ShowMotionColor(3,1)",
        "SetMotionVelocity(1,3,0,0)",
        "SetMotionWindow(3,8001,0000,0000,0000,0000,0000,0000,0000,0000,0000,0000,0800)",
        "SetMotionSensitivity(3,3,1,11,1)",
        "EnableMotionDetection(3,1)",
        "EnableMotionFilter(1)",
    };
    EXPECT_EQ(overlay.Calls(), programmed);

    // Mode 0 without flag bit 0: switched off only.
    overlay.ClearCalls();
    // Nothing but switching off reaches the board, yet the cells and the value 2 are kept for
    // channel 4; the schedule step below relies on them.
    ASSERT_TRUE(layer.SetupMotionDetection(cells, 4, 0, 0, 2));
    EXPECT_EQ(overlay.Calls(), (std::vector<std::string>{"ShowMotionColor(4,0)", "EnableMotionDetection(4,0)",
                                                         "EnableMotionDetection(4,0)"}));

    // The schedule programs channel 4's own window after channel 3 was set up.
    ASSERT_TRUE(layer.SetupMotionDetection(cells, 3, 1, 0, 5));
    overlay.ClearCalls();
    layer.SetScheduleMotion(0, 4);
    EXPECT_TRUE(overlay.Calls().empty()); // unchanged
    // Only a change of the schedule state programs the board; repeating the same state sends
    // nothing.
    layer.SetScheduleMotion(1, 4);
    const auto calls = overlay.Calls();
    ASSERT_EQ(calls.size(), 9u);
    EXPECT_EQ(calls[0], "EnableMotionDetection(4,0)");
    EXPECT_EQ(calls[3], "ShowMotionColor(4,0)");
    EXPECT_EQ(calls[5], "SetMotionWindow(4,8001,0000,0000,0000,0000,0000,0000,0000,0000,0000,0000,0800)");
    // 17 follows from channel 4's own value 2; channel 3's value 5 gave 11.
    EXPECT_EQ(calls[6], "SetMotionSensitivity(4,3,1,17,1)");
    overlay.ClearCalls();
    layer.SetScheduleMotion(1, 4);
    EXPECT_TRUE(overlay.Calls().empty());

    overlay.ClearCalls();
    // The board object outlives the shutdown, so the reference taken above can still be read.
    layer.Initialize(false);
    EXPECT_EQ(Without(overlay.Calls(), "Close"),
              (std::vector<std::string>{"EnableMotionDetection(-2,0)", "ShowMotionColor(-2,0)", "EnableMotionFilter(0)"}));
}

TEST(DeviceLayer, SensorsTvOutVersionsAndBadInput)
{
    CDeviceLayer layer;
    std::uint16_t word = 0;
    EXPECT_FALSE(layer.ReadSensors(&word));
    EXPECT_EQ(layer.GetLastErrorText(), "IO Board does not exist.");
    ASSERT_TRUE(layer.Initialize(true));
    EXPECT_FALSE(layer.ReadSensors(nullptr));
    EXPECT_EQ(layer.GetLastErrorText(), "Invalid Data pointer.");
    // ReadSensors returns true only when the word differs from the one read before, so false can
    // also mean no change.
    EXPECT_FALSE(layer.ReadSensors(&word)); // unchanged 0
    layer.CaptureBoard()->SetSensorBits(0x0012);
    EXPECT_TRUE(layer.ReadSensors(&word));
    EXPECT_EQ(word, 0x0012);
    EXPECT_FALSE(layer.ReadSensors(&word));
    EXPECT_TRUE(layer.WriteRelays(0x0300));
    EXPECT_EQ(layer.CaptureBoard()->Relays(), 0x0300);

    const std::uint8_t list[3] = {0, 1, 2};
    ASSERT_TRUE(layer.SetTvOutChannels(list, 3));
    std::vector<int> seen;
    // Four steps over a list of three show the wrap back to the first entry.
    for (int i = 0; i < 4; ++i)
        seen.push_back(layer.NextTvOutChannel());
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 0}));

    // Commas and dots both separate the fields; the third is padded to four digits, and text
    // without such fields comes back unchanged.
    EXPECT_EQ(CDeviceLayer::VersionText("1,2,123,0"), "1.2 Build 0123a");
    EXPECT_EQ(CDeviceLayer::VersionText("Not installed"), "Not installed");
    EXPECT_EQ(CDeviceLayer::VersionText("1.0.0.1 (simulated)"), "1.0 Build 0000a");
    EXPECT_EQ(layer.GetCaptureLibraryVersion(), "1.0 Build 0001a");
    EXPECT_EQ(layer.GetOverlayLibraryVersion(), "Not installed"); // no display board

    std::uint8_t* frame = nullptr;
    std::uint32_t valid = 0;
    // One channel just above and one just below the valid range 0 to 15.
    for (int channel : {16, -1}) {
        EXPECT_FALSE(layer.LockAndGetImage(channel, &frame, &valid));
        EXPECT_EQ(layer.GetLastErrorText(), "Invalid channel.");
        EXPECT_FALSE(layer.SetEnableDI(channel, 1));
        EXPECT_EQ(layer.GetStatusDO(channel), 0);
        EXPECT_EQ(layer.GetLastErrorText(), "Invalid channel.");
    }
    EXPECT_FALSE(layer.LockAndGetImage(0, nullptr, &valid));
    EXPECT_EQ(layer.GetLastErrorText(), "Invalid pointer.");
    EXPECT_FALSE(layer.GetChannelSettings(nullptr, nullptr));
    EXPECT_EQ(layer.GetLastErrorText(), "Invalid pointer.");
}

TEST(DeviceLayer, DeliversFramesWhileStarted)
{
    CDeviceLayer layer;
    ASSERT_TRUE(layer.Initialize(true));
    EXPECT_FALSE(layer.IsCapturing());
    ASSERT_TRUE(layer.Start());
    EXPECT_TRUE(layer.IsCapturing());
    std::uint8_t* frame = nullptr;
    std::uint32_t valid = 0;
    // A successful lock is paired with UnlockImage before the board is stopped.
    ASSERT_TRUE(layer.LockAndGetImage(0, &frame, &valid));
    EXPECT_NE(frame, nullptr);
    EXPECT_EQ(valid, 1u);
    EXPECT_TRUE(layer.UnlockImage(0));
    layer.Stop();
    EXPECT_FALSE(layer.LockAndGetImage(0, &frame, &valid)); // at once on a stopped board
    layer.Initialize(false);
    EXPECT_FALSE(layer.IsCapturing());
    EXPECT_EQ(layer.GetLastErrorText(), "Video Device is not opened.");
}

} // namespace
