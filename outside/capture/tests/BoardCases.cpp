/*
 * Runs one set of tests against whichever capture board back end the test program passes in as the
 * parameter, so the back ends must agree on what they promise. The fixture opens the board on a
 * registry file of its own. A test then configures the channels while the board is stopped, starts
 * it, and takes pictures by lock, look and unlock. A picture's bytes may be relied on only while
 * it is locked or held, so tests that compare pictures later copy them first. Cases that depend on
 * the simulated board alone ask Simulated().
 */
#include "BoardCases.h"

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/Registry.h"

namespace boardcases {

using namespace std::chrono_literals;

void AnyBoard::SetUp()
{
    // Comes before the back end is made and opened, so that settings read from then on come from
    // the temporary folder and not from the machine's registry.
    platform::SetRegistryFileForTesting(m_folder / "registry.ini");
    if (GetParam().make)
        board.SetBackend(GetParam().make());
    int chips = 0;
    ASSERT_EQ(board.Open(&chips), 0);
    // Long enough that a slow machine does not fail a lock that is merely waiting for its picture;
    // tests about time-outs set their own.
    board.SetLockTimeout(10s);
}

void AnyBoard::TearDown()
{
    // The back end goes first, while the test's registry file is still in force; only then is the
    // redirection lifted.
    board.SetBackend(nullptr);
    platform::SetRegistryFileForTesting({});
}

// A failed ASSERT here returns from this helper only: the calling test is marked as failed but
// runs on.
void CaptureAll(CDvrDriver& board, std::uint32_t inputType, std::uint32_t code)
{
    std::uint32_t channels[16], resolution[16];
    for (std::uint32_t ch = 0; ch < 16; ++ch) {
        // Camera numbers count from 1 because 0 switches a channel off: channel 0 gets 1, channel
        // 15 gets 16.
        channels[ch] = ch + 1;
        resolution[ch] = code;
    }
    ASSERT_EQ(board.SetCaptureParameter(inputType, 1, resolution), 0);
    ASSERT_EQ(board.SetChannel(channels), 0);
}

namespace {

TEST_P(AnyBoard, ALockOnAStoppedOrClosedBoardAnswersAtOnce)
{
    // With an hour's time-out, a lock that waited instead of refusing would hang the test, so
    // reaching the end shows that the answers came at once.
    board.SetLockTimeout(std::chrono::hours(1));
    std::uint8_t* frame = nullptr;
    EXPECT_NE(board.LockAndGetImage(0, &frame), 0); // open, not started
    ASSERT_EQ(board.Start(), 0);
    ASSERT_EQ(board.Stop(), 0);
    EXPECT_NE(board.LockAndGetImage(0, &frame), 0); // stopped
    EXPECT_EQ(frame, nullptr);
    EXPECT_NE(board.LockAndGetImage(16, &frame), 0);
    EXPECT_NE(board.LockAndGetImage(-1, &frame), 0);
    EXPECT_NE(board.LockAndGetImage(0, nullptr), 0);
    EXPECT_EQ(board.UnlockImage(0), 0); // without a lock
    board.Close();
    EXPECT_NE(board.LockAndGetImage(0, &frame), 0); // closed
}

TEST_P(AnyBoard, ALockWaitsForTheNextFrameAndStopWakesIt)
{
    Configure(0, 2);
    // The other fifteen entries are zero, so channel 1, locked below, never gets a picture.
    std::uint32_t channels[16] = {1}; // only channel 0
    ASSERT_EQ(board.SetChannel(channels), 0);
    ASSERT_EQ(board.Start(), 0);
    board.SetLockTimeout(50ms);
    std::uint8_t* frame = nullptr;
    EXPECT_NE(board.LockAndGetImage(1, &frame), 0); // never captured: times out
    board.SetLockTimeout(std::chrono::hours(1));
    std::atomic<int> status{-1};
    std::thread waiter([&] { status = board.LockAndGetImage(1, &frame); });
    // Gives the waiter time to be inside the lock when Stop comes. Should it start later, it meets
    // a stopped board and still gets a non-zero answer.
    std::this_thread::sleep_for(20ms);
    board.Stop();
    waiter.join();
    EXPECT_NE(status.load(), 0);
}

// The driver captures only its own sizes (320 x 240, 640 x 480, 720 x 480,
// 640 x 240): 160 x 120 and the PAL sizes are the simulated board's alone.
TEST_P(AnyBoard, FramesArriveInOrderAtEachChannelsSize)
{
    struct Case { std::uint32_t inputType, code; int width, height; bool driver; };
    for (const Case& c : {Case{0, 2, 320, 240, true}, Case{1, 6, 720, 576, false}, Case{0, 1, 160, 120, false},
                          Case{0, 8, 640, 240, true}}) {
        if (!c.driver && !Simulated())
            continue;
        SCOPED_TRACE(c.code);
        Configure(c.inputType, c.code);
        ASSERT_EQ(board.Start(), 0);
        // Fresh for each size, since the numbering need not carry on across a Stop and Start.
        // Starting from 0 also requires the first picture's sequence to be at least 1.
        std::uint64_t last[16] = {};
        for (int round = 0; round < 3; ++round) {
            for (int ch = 0; ch < 16; ++ch) {
                std::uint8_t* frame = nullptr;
                ASSERT_EQ(board.LockAndGetImage(ch, &frame), 0);
                const auto info = board.LockedFrame(ch);
                EXPECT_GT(info.sequence, last[ch]);
                last[ch] = info.sequence;
                EXPECT_EQ(info.width, c.width);
                EXPECT_EQ(info.height, c.height);
                // Looking the picture up by its address must give the same record as asking for
                // the locked one.
                EXPECT_EQ(board.FrameInfoOf(ch, frame).sequence, info.sequence);
                EXPECT_EQ(board.IsValid(ch), 1u);
                board.UnlockImage(ch);
            }
        }
        board.Stop();
    }
    EXPECT_NE(board.SetCaptureParameter(0, 1, std::vector<std::uint32_t>(16, 9).data()), 0);
    EXPECT_NE(board.SetCaptureParameter(2, 1, std::vector<std::uint32_t>(16, 2).data()), 0);
}

TEST_P(AnyBoard, MovingPicturesChange)
{
    Configure(0, 2);
    ASSERT_EQ(board.Start(), 0);
    // One byte of Y per pixel and a quarter of that for Cb and Cr each: 76800 + 2 * 19200 =
    // 115200.
    const std::size_t bytes = 320 * 240 * 3 / 2;
    std::vector<std::vector<std::uint8_t>> frames;
    for (int i = 0; i < 2; ++i) {
        std::uint8_t* frame = nullptr;
        ASSERT_EQ(board.LockAndGetImage(7, &frame), 0);
        // Copied before the unlock, after which the board may refill the buffer.
        frames.emplace_back(frame, frame + bytes);
        board.UnlockImage(7);
    }
    EXPECT_NE(frames[0], frames[1]);
}

// Readers hold each frame for a while and check that its bytes stay as they
// were; the board keeps writing every channel meanwhile.
TEST_P(AnyBoard, AHeldBufferIsNeverRefilled)
{
    Configure(0, 2);
    ASSERT_EQ(board.Start(), 0);
    const std::size_t bytes = 320 * 240 * 3 / 2;
    std::atomic<int> changed{0};
    std::vector<std::thread> readers;
    for (int ch = 0; ch < 16; ++ch) {
        // The channel number is captured by value, because the loop goes on changing its own while
        // the readers run.
        readers.emplace_back([&, ch] {
            for (int i = 0; i < 4; ++i) {
                std::uint8_t* frame = nullptr;
                if (board.LockAndGetImage(ch, &frame) != 0)
                    continue;
                std::vector<std::uint8_t> copy(frame, frame + bytes);
                std::this_thread::sleep_for(80ms); // more than two frame periods
                if (std::memcmp(copy.data(), frame, bytes) != 0)
                    ++changed;
                board.UnlockImage(ch);
            }
        });
    }
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(changed.load(), 0);
    // The back end's own count of writes into held buffers must agree with what the readers saw.
    EXPECT_EQ(board.HeldBufferWrites(), 0u);
}

// A frame held past its unlock (the encode thread's hold) keeps its bytes
// while the capture side locks newer frames; the release gives it back.
TEST_P(AnyBoard, AFrameHeldAfterItsUnlockIsNotRefilledUntilReleased)
{
    Configure(0, 2);
    ASSERT_EQ(board.Start(), 0);
    const std::size_t bytes = 320 * 240 * 3 / 2;
    std::uint8_t* held = nullptr;
    ASSERT_EQ(board.LockAndGetImage(0, &held), 0);
    // The hold has to be taken while the lock still stands; between an unlock and a later hold the
    // buffer could be refilled.
    ASSERT_EQ(board.HoldImage(0, held), 0);
    board.UnlockImage(0);
    const auto info = board.FrameInfoOf(0, held);
    EXPECT_GT(info.sequence, 0u);
    const std::vector<std::uint8_t> copy(held, held + bytes);
    // Newer frames come through the two other buffers.
    for (int i = 0; i < 6; ++i) {
        std::uint8_t* frame = nullptr;
        ASSERT_EQ(board.LockAndGetImage(0, &frame), 0);
        EXPECT_NE(frame, held);
        EXPECT_GT(board.LockedFrame(0).sequence, info.sequence);
        board.UnlockImage(0);
    }
    EXPECT_EQ(std::memcmp(copy.data(), held, bytes), 0);
    EXPECT_EQ(board.FrameInfoOf(0, held).sequence, info.sequence);
    EXPECT_EQ(board.HeldImages(), 1);
    EXPECT_EQ(board.ReleaseImage(0, held), 0);
    EXPECT_EQ(board.HeldImages(), 0);
    EXPECT_NE(board.ReleaseImage(0, held), 0); // not held any more
    // The copy has the same bytes at another address: buffers are recognised by address, not by
    // content.
    EXPECT_NE(board.HoldImage(0, copy.data()), 0); // not a buffer of the board
    // Sequence 0 is the answer for an address that is no buffer of the channel.
    EXPECT_EQ(board.FrameInfoOf(0, copy.data()).sequence, 0u);
    EXPECT_EQ(board.HeldBufferWrites(), 0u);
}

// The call log is the library's, the same over every back end.
TEST_P(AnyBoard, RecordingModeLogsTheCalls)
{
    // Switched on after SetUp has opened the board, which is why the expected list has no "Open".
    board.SetRecording(true);
    std::uint32_t channels[16] = {1, 0, 3};
    std::uint32_t resolution[16];
    std::fill(std::begin(resolution), std::end(resolution), 2u);
    // One code differs, so the log shows that the codes are written per channel and in order:
    // 2,4,2 and so on after the input type and the pixel format.
    resolution[1] = 4;
    board.SetIoMode(1, 2);
    board.SetCaptureParameter(1, 1, resolution);
    board.SetChannel(channels);
    board.SetColor(0, 127, 63, 0, 63, 0);
    board.SetTvOutput(5);
    // Logged in decimal: 0x8001 is 32768 + 1 = 32769.
    board.SetIoData(0x8001);
    board.EnableWatchDog();
    board.PulseWatchDog();
    board.DisableWatchDog();
    const std::vector<std::string> expected = {
        "SetIoMode(1,2)",
        "SetCaptureParameter(1,1,2,4,2,2,2,2,2,2,2,2,2,2,2,2,2,2)",
        "SetChannel(1,0,3,0,0,0,0,0,0,0,0,0,0,0,0,0)",
        "SetColor(0,127,63,0,63,0)",
        "SetTvOutput(5)",
        "SetIoData(32769)",
        "EnableWatchDog",
        "PulseWatchDog",
        "DisableWatchDog",
    };
    EXPECT_EQ(board.Calls(), expected);
    if (Simulated()) { // the simulated board's own record of them
        EXPECT_EQ(board.Relays(), 0x8001);
        EXPECT_EQ(board.TvOutChannel(), 5);
        EXPECT_EQ(board.WatchDogPulses(), 1);
        EXPECT_FALSE(board.WatchDogEnabled());
    }
}

} // namespace
} // namespace boardcases
