// The overlay board's library on the display driver: the calls reach the
// board models through the driver, the composed picture follows the layout
// and page, and the capture back end shares the model machine.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "CPrismBackend.h"
#include "CVeneerStub.h"
#include "SplitLayout.h"
#include "driver/COspreyBackend.h"
#include "platform/Event.h"
#include "platform/Registry.h"
#include "platform/testing/TestSupport.h"

namespace {

// Polls `condition` for up to five seconds of host time.
template <class F>
bool Eventually(F condition)
{
    // Needed because fields come from other threads, so a result may be some time behind the call
    // that causes it. The condition can run many times and must bear repeating.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One last look after the deadline, so a thread that slept past it does not fail a condition
    // that has come true meanwhile.
    return condition();
}

// Puts a driver back end into a stub and keeps a plain pointer to it for reaching the board model.
// The stub owns the back end, so the pointer is good only until SetBackend(nullptr).
class DriverOverlay : public ::testing::Test {
protected:
    DriverOverlay()
    {
        // Comes before the back end is made, because its constructor reads "CamerasOff" from the
        // registry; the fresh folder keeps settings of the host out of the test.
        platform::SetRegistryFileForTesting(m_folder / "registry.ini");
        auto backend = std::make_unique<CPrismBackend>();
        prism = backend.get();
        board.SetBackend(std::move(backend));
    }
    ~DriverOverlay() override
    {
        // A back end is exchanged only while closed, so Close comes first; the registry path is
        // put back once nothing here uses it.
        board.Close();
        board.SetBackend(nullptr);
        platform::SetRegistryFileForTesting({});
    }
    // Opens, sets up NTSC 720 x 480 RGB565 and starts capture.
    void OpenAndStart()
    {
        // A failed ASSERT leaves only this helper, not the test that called it. The pitch of 1440
        // is 720 pixels of 2 bytes each.
        ASSERT_EQ(board.Open(&event), 0);
        ASSERT_NE(event, nullptr);
        ASSERT_EQ(board.SetCaptureParameter(9, 2, 5, 1440), 0);
        ASSERT_EQ(board.Start(), 0);
    }

    // Declared first and so destroyed last, after the stub.
    platform::testing::TempFolder m_folder{"overlay-driver-test"};
    CVeneerStub board;
    CPrismBackend* prism = nullptr;
    platform::Event* event = nullptr;
};

TEST_F(DriverOverlay, FieldsArriveAndLockGivesTheFirstFrameBuffer)
{
    std::uint8_t* frame = nullptr;
    char version[CVeneerStub::kVersionBytes] = {};
    ASSERT_EQ(board.Open(&event), 0);
    EXPECT_EQ(board.GetVersion(version), 0);
    EXPECT_STREQ(version, "1,0,918,97");
    EXPECT_EQ(board.Lock(&frame), 0); // no buffers before the set-up
    ASSERT_EQ(board.SetCaptureParameter(9, 2, 5, 1440), 0);
    ASSERT_EQ(board.Start(), 0);
    EXPECT_TRUE(event->Wait(5000));
    // The index of a board surface: 0 and 1 in turn.
    const std::uint32_t first = board.FrameIndex()->load();
    EXPECT_LE(first, 1u);
    EXPECT_TRUE(event->Wait(5000));
    // The index keeps turning while capture runs, so the test waits to see the other value instead
    // of expecting it at one moment.
    EXPECT_TRUE(Eventually([&] { return board.FrameIndex()->load() == (first ^ 1u); }));
    ASSERT_EQ(board.Lock(&frame), 1);
    EXPECT_NE(frame, nullptr);
    EXPECT_EQ(board.Stop(), 0);
    EXPECT_EQ(board.Close(), 0);
    // Close dropped the handle and joined the thread, so this Open has to make both anew; the
    // fixture closes it again.
    EXPECT_EQ(board.Open(&event), 0); // opens again
}

TEST_F(DriverOverlay, MotionInCameraFiveReachesTheMotionMask)
{
    OpenAndStart();
    std::uint16_t window[12];
    // All bits set in all twelve words, so the window itself leaves out no position.
    std::fill(std::begin(window), std::end(window), 0xFFFF);
    ASSERT_EQ(board.EnableMotionDetection(-1, 0), 0);
    ASSERT_EQ(board.SetMotionWindow(5, window), 0);
    prism->Board().SetMotion(5, true);
    // UpdateMotionStatus has to come before MotionMask, which gives the mask last taken. The shift
    // binds tighter than &, so this tests bit 5, 0x20.
    EXPECT_TRUE(Eventually([&] { return board.UpdateMotionStatus() == 0 && (board.MotionMask() & 1u << 5); }));
}

TEST_F(DriverOverlay, CallsReachTheBoardThroughTheDriver)
{
    OpenAndStart();
    EXPECT_EQ(board.SetBackColor(0x10, 0x80, 0x80), 0);
    EXPECT_EQ(board.SetBorderColor(0xEB, 0x80, 0x80), 0);
    EXPECT_EQ(board.EnableBorder(1), 0);
    EXPECT_EQ(prism->Board().SplitRegister(152), 1);
    // The first byte of each colour is looked for: 0xEB of the border colour at 153 and 0x10 of
    // the back colour at 156.
    EXPECT_EQ(prism->Board().SplitRegister(153), 0xEB);
    EXPECT_EQ(prism->Board().SplitRegister(156), 0x10);
    int mode = 0, second = 0, gain = 0;
    EXPECT_EQ(board.SetColorControl(2, 0x40, 0x01, 0x50, 0), 0);
    EXPECT_EQ(board.GetColorControl(2, &mode, &second, &gain), 0);
    // Compares the low seven bits only; the gain sent, 0x50, fits in them, and bit 7 may read back
    // either way.
    EXPECT_EQ(gain & 0x7F, 0x50);
    // Modes end at 7; the back end answers 1 for this without sending a command.
    EXPECT_EQ(board.SetSplitMode(8), 1);
}

// A cell as x, y, width, height in units of 4 pixels and 4 lines (60 Hz).
struct Cell {
    int x, y, w, h;
};

// The board's layout tables: cells 0 to 15 per split mode.
const Cell kLayouts[8][16] = {
    {{0, 0, 45, 30}, {45, 0, 45, 30}, {90, 0, 45, 30}, {135, 0, 45, 30}, {0, 30, 45, 30}, {45, 30, 45, 30},
     {90, 30, 45, 30}, {135, 30, 45, 30}, {0, 60, 45, 30}, {45, 60, 45, 30}, {90, 60, 45, 30}, {135, 60, 45, 30},
     {0, 90, 45, 30}, {45, 90, 45, 30}, {90, 90, 45, 30}, {135, 90, 45, 30}},
    {{0, 0, 90, 60}, {90, 0, 45, 30}, {135, 0, 45, 30}, {90, 30, 45, 30}, {135, 30, 45, 30}, {90, 60, 45, 30},
     {135, 60, 45, 30}, {90, 90, 45, 30}, {0, 0, 90, 60}, {90, 0, 45, 30}, {135, 0, 45, 30}, {135, 90, 45, 30},
     {0, 60, 45, 30}, {45, 60, 45, 30}, {0, 90, 45, 30}, {45, 90, 45, 30}},
    {{45, 0, 90, 60}, {45, 60, 90, 60}, {0, 0, 45, 30}, {0, 30, 45, 30}, {0, 60, 45, 30}, {0, 90, 45, 30},
     {135, 0, 45, 30}, {135, 30, 45, 30}, {135, 60, 45, 30}, {135, 90, 45, 30}, {45, 0, 90, 60}, {45, 60, 90, 60},
     {0, 0, 45, 30}, {0, 30, 45, 30}, {0, 60, 45, 30}, {0, 90, 45, 30}},
    {{0, 0, 60, 40}, {60, 0, 60, 40}, {120, 0, 60, 40}, {0, 40, 60, 40}, {60, 40, 60, 40}, {120, 40, 60, 40},
     {0, 80, 60, 40}, {60, 80, 60, 40}, {120, 80, 60, 40}, {0, 0, 60, 40}, {60, 0, 60, 40}, {120, 0, 60, 40},
     {0, 40, 60, 40}, {60, 40, 60, 40}, {120, 40, 60, 40}, {0, 80, 60, 40}},
    {{0, 0, 135, 90}, {135, 0, 45, 30}, {135, 30, 45, 30}, {135, 60, 45, 30}, {135, 90, 45, 30}, {90, 90, 45, 30},
     {45, 90, 45, 30}, {0, 90, 45, 30}, {0, 0, 135, 90}, {135, 0, 45, 30}, {135, 30, 45, 30}, {135, 60, 45, 30},
     {135, 90, 45, 30}, {90, 90, 45, 30}, {45, 90, 45, 30}, {0, 90, 45, 30}},
    {{120, 0, 60, 40}, {0, 0, 120, 80}, {120, 40, 60, 40}, {120, 80, 60, 40}, {60, 80, 60, 40}, {0, 80, 60, 40},
     {0, 0, 0, 0}, {0, 0, 0, 0}, {120, 0, 60, 40}, {0, 0, 120, 80}, {120, 40, 60, 40}, {120, 80, 60, 40},
     {60, 80, 60, 40}, {0, 80, 60, 40}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {{0, 0, 90, 60}, {90, 0, 90, 60}, {0, 60, 90, 60}, {90, 60, 90, 60}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0},
     {0, 0, 0, 0}, {0, 0, 90, 60}, {90, 0, 90, 60}, {0, 60, 90, 60}, {90, 60, 90, 60}, {0, 0, 0, 0}, {0, 0, 0, 0},
     {0, 0, 0, 0}, {0, 0, 0, 0}},
    {{0, 0, 180, 120}, {0, 0, 180, 120}, {0, 0, 180, 120}, {0, 0, 180, 120}, {0, 0, 180, 120}, {0, 0, 180, 120},
     {0, 0, 180, 120}, {0, 0, 180, 120}, {0, 0, 180, 120}, {0, 0, 180, 120}, {0, 0, 180, 120}, {0, 0, 180, 120},
     {0, 0, 180, 120}, {0, 0, 180, 120}, {0, 0, 180, 120}, {0, 0, 180, 120}},
};
// The cell of channels 0 to 15, per split mode (a page's channels follow
// each other; cells of channels beyond the page's are not looked at).
const int kCellOf[8][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {0, 1, 2, 3, 4, 5, 6, 7, 11, 12, 13, 14, 15, 8, 9, 10},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {1, 0, 2, 3, 4, 5, 1, 0, 10, 11, 12, 13, 9, 8, 10, 11},
    {0, 1, 2, 3, 0, 1, 2, 3, 8, 9, 10, 11, 8, 9, 10, 11},   {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
};

// Every layout and page the recorder shows (its layout index, the board's
// split mode through SplitModeOf, its pages and cells per page).
TEST_F(DriverOverlay, EveryRecorderLayoutAndPagePutsEachCameraInItsCell)
{
    OpenAndStart();
    hwmodel::DisplayBoardModel& model = prism->Board();
    for (int layout = 0; layout < kSplitLayoutCount; ++layout) {
        const int mode = SplitModeOf(layout);
        // The first number is the count of pages, the second the cells on a page.
        const int pages = g_nSplitPages[layout][0], perPage = g_nSplitPages[layout][1];
        for (int page = 0; page < pages; ++page) {
            ASSERT_EQ(board.SetSplitMode(mode), 0);
            ASSERT_EQ(board.SetScreen(page), 0);
            const std::vector<std::uint8_t> picture = model.ComposedPicture();
            // An ASSERT, because the pixel offsets below are only valid for a picture of this
            // size.
            ASSERT_EQ(picture.size(), std::size_t(720 * 480 * 2));
            // The last page may be only partly filled: with 9 cells a page, page 1 would run from
            // channel 9 to 17 and is cut off after 15.
            for (int channel = page * perPage; channel < std::min(16, (page + 1) * perPage); ++channel) {
                // Channels and cells do not always match: in mode 1 channel 8 lies in cell 11,
                // {135, 90, 45, 30}. Its centre is column (135 + 22) * 4 = 628, row (90 + 15) * 4
                // = 420, so its luma is byte (420 * 720 + 628) * 2 = 606056.
                const Cell& cell = kLayouts[mode][kCellOf[mode][channel]];
                // The cell's centre, clear of its frame.
                const int column = (cell.x + cell.w / 2) * 4, row = (cell.y + cell.h / 2) * 4;
                // The expected luma is looked up by channel, so a camera drawn in another's cell
                // shows up wherever their lumas differ.
                EXPECT_EQ(picture[std::size_t(row * 720 + column) * 2], hwmodel::DisplayBoardModel::CameraLuma(channel))
                    << "layout " << layout << " page " << page << " channel " << channel;
            }
        }
    }
}

// The buffer Lock gives receives the composed picture at the pitch set up
// (two bytes per pixel, luma first).
TEST_F(DriverOverlay, TheLockedBufferCarriesTheComposedPicture)
{
    OpenAndStart();
    ASSERT_EQ(board.SetSplitMode(0), 0);
    ASSERT_EQ(board.SetScreen(0), 0);
    std::uint8_t* frame = nullptr;
    ASSERT_TRUE(Eventually([&] { return board.Lock(&frame) == 1; }));
    // Mode 0 maps each channel to the cell of the same number, so kCellOf is not needed. Channel 5
    // has its centre at column 268, row 180, which is byte 180 * 1440 + 268 * 2 = 259736.
    const auto lumaAt = [&](int channel) {
        const Cell& cell = kLayouts[0][channel];
        const int column = (cell.x + cell.w / 2) * 4, row = (cell.y + cell.h / 2) * 4;
        // Capture is running and the buffer may be written during this read, hence the atomic load
        // of the single byte.
        return std::atomic_ref(frame[std::size_t(row) * 1440 + std::size_t(column) * 2]).load();
    };
    // Polled per channel, since the buffer may still hold a picture from before the split mode was
    // set.
    for (int channel = 0; channel < 16; ++channel)
        EXPECT_TRUE(Eventually([&] { return lumaAt(channel) == hwmodel::DisplayBoardModel::CameraLuma(channel); }))
            << "channel " << channel;
}

// Both board libraries run on the one model machine of the process.
TEST_F(DriverOverlay, TheCaptureBackEndSharesTheModelMachine)
{
    // Made while the fixture's back end holds the machine, and destroyed before it, as a local of
    // the test body.
    COspreyBackend capture(COspreyBackend::Options{.chips = 8});
    // The same address means one kernel object, not two that look alike.
    EXPECT_EQ(&capture.Kernel(), &prism->Kernel());
    int chips = 0;
    EXPECT_EQ(capture.Open(&chips), 0);
    EXPECT_EQ(chips, 8);
    OpenAndStart();
    // A field has to arrive while both libraries are open, which shows that neither keeps the
    // other from running.
    EXPECT_TRUE(event->Wait(5000));
    EXPECT_EQ(capture.Close(), 0);
}

// Does without the fixture, which would set the back end by hand; here the registry value and the
// factory have to bring it in.
TEST(DriverOverlaySetting, TheSettingChoosesTheDriver)
{
    platform::testing::TempFolder folder{"overlay-setting-test"};
    platform::SetRegistryFileForTesting(folder / "registry.ini");
    // Value and factory are both in place before the stub is made, so the choice finds them
    // whenever it is taken.
    platform::Registry().WriteDword(platform::RegistryHive::LocalMachine, CVeneerStub::kSettingsKey, "Backend", 1);
    CVeneerStub::SetDriverBackendFactory(&CPrismBackend::Make);
    {
        // The inner scope destroys the stub, and the driver back end with it, before the factory
        // and the registry path are taken back.
        CVeneerStub board;
        platform::Event* event = nullptr;
        char version[CVeneerStub::kVersionBytes] = {};
        // Switched on before Open, so that Open is in the list compared below.
        board.SetRecording(true);
        ASSERT_EQ(board.Open(&event), 0);
        EXPECT_EQ(board.GetVersion(version), 0);
        EXPECT_STREQ(version, "1,0,918,97"); // the driver's, not the simulated board's
        // Calls served by the driver's back end are logged by the stub too, in the order made.
        EXPECT_EQ(board.Calls(), std::vector<std::string>({"Open", "GetVersion"}));
    }
    CVeneerStub::SetDriverBackendFactory(nullptr);
    platform::SetRegistryFileForTesting({});
}

} // namespace
