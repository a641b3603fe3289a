/*
 * Drives a CMurmur through its public calls while a test driver is installed as the current one,
 * then checks either the requests that driver recorded or the bytes the reader got back. The
 * fixture tests use a driver whose blocks, events and failures are set by hand; the last two use
 * one that generates tones. The driver has to be installed before Open and stay alive until the
 * CMurmur is gone. A block reaches a reader only after the driver signals or pumps one, and that
 * reader's next read finds nothing until another arrives.
 */
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "Murmur.h"
#include "RecordingAudioDriver.h"
#include "SimulatedAudioDriver.h"

namespace {

using cochlea::RecordingAudioDriver;
using Request = RecordingAudioDriver::Request;

// Keeps a driver installed for one scope, so that a test left early by a failed ASSERT does not
// leave a pointer to a dead local driver. The driver is not owned and must outlive this object, so
// declare it first. The destructor installs null instead of the driver that was there before,
// which means two of these cannot be nested.
class ScopedAudioDriver {
public:
    explicit ScopedAudioDriver(cochlea::Driver* driver) { cochlea::InstallDriver(driver); }
    ~ScopedAudioDriver() { cochlea::InstallDriver(nullptr); }
};

// (device, code, value) of the requests that carry a single value.
struct Sent {
    int device;
    std::uint32_t code;
    std::uint32_t value;
    // Member by member, so comparing two vectors of Sent checks the count, the order and all three
    // fields at once.
    bool operator==(const Sent&) const = default;
};

// Lets a failed comparison print requests readably, with the code in hex like the literals in the
// tests. The stream is set back to decimal before the value, so {0, 0x222030, 14} does not come
// out with its gain as "e".
std::ostream& operator<<(std::ostream& out, const Sent& s)
{
    return out << "{" << s.device << ", 0x" << std::hex << s.code << ", " << std::dec << s.value << "}";
}

// Drops the sizes, pointers and zero flag of each request but keeps the order. Tests that care
// about those fields read the Request records themselves.
std::vector<Sent> Values(const std::vector<Request>& requests)
{
    std::vector<Sent> sent;
    for (const Request& r : requests)
        sent.push_back({r.device, r.code, r.value});
    return sent;
}

class MurmurFakeTest : public ::testing::Test {
protected:
    // The default argument is what lets the test framework create the fixture without arguments.
    explicit MurmurFakeTest(int devices = 2) : m_driver(devices), m_use(&m_driver) {}

    // Brings m_murmur to the state most reads need. A failed ASSERT in here returns from this
    // helper only, so the calling test would carry on with a device that is not set up.
    void OpenAndSet(SAMPLING_RATE rate, SAMPLE_DEPTH depth = SAMPLE_DEPTH_8BIT)
    {
        unsigned long count = 0;
        ASSERT_EQ(m_murmur.Open(&count), AUDIO_OPENED);
        unsigned long actual = 0;
        ASSERT_EQ(m_murmur.SetParameters(depth, rate, &actual), AUDIO_PARAMETERS_SET);
        // Forgets the set-up traffic, so a test can compare the whole request list with just what
        // it caused.
        m_driver.ClearRequests();
    }

    // The order of these three members matters. The driver is built first, then installed, then
    // used; destruction runs backwards, so m_murmur goes while its driver is still installed and
    // alive.
    RecordingAudioDriver m_driver;
    ScopedAudioDriver m_use;
    CMurmur m_murmur;
};

TEST_F(MurmurFakeTest, OpenSendsTheSetUpRequestsInOrder)
{
    // A wrong starting value, so the check below proves that Open wrote the count.
    unsigned long count = 99;
    ASSERT_EQ(m_murmur.Open(&count), AUDIO_OPENED);
    EXPECT_EQ(count, 2u);
    const auto requests = m_driver.Requests();
    // One request on device 0 comes first. The two event requests are then sent device by device,
    // while the remaining three kinds each go to both devices before the next kind begins. An
    // extra, missing or reordered request fails the comparison.
    const std::vector<Sent> expected = {
        {0, 0x222004, 0},
        {0, 0x222008, 0}, {0, 0x222018, 0}, {1, 0x222008, 0}, {1, 0x222018, 0},
        {0, 0x22200C, 0}, {1, 0x22200C, 0},
        {0, 0x222038, 2}, {1, 0x222038, 2},
        {0, 0x222054, 1}, {1, 0x222054, 1},
    };
    EXPECT_EQ(Values(requests), expected);
    ASSERT_EQ(requests.size(), expected.size());
    // The first request carries one byte each way, which Values() does not show.
    EXPECT_EQ(requests[0].inputSize, 1u);
    EXPECT_EQ(requests[0].outputSize, 1u);
    // Each device registers two events of its own.
    std::vector<const void*> events;
    for (const Request& r : requests) {
        if (r.code == 0x222008 || r.code == 0x222018) {
            EXPECT_NE(r.pointer, nullptr);
            events.push_back(r.pointer);
        }
        // The scratch word of the block-address request is sent cleared.
        if (r.code == 0x22200C) {
            EXPECT_EQ(r.inputSize, 4u);
            EXPECT_TRUE(r.inputAllZero);
        }
    }
    // Two devices with two events each make four, and all six pairs must differ: a shared event
    // would let one reader use up another's signal.
    ASSERT_EQ(events.size(), 4u);
    for (std::size_t i = 0; i < events.size(); ++i)
        for (std::size_t j = i + 1; j < events.size(); ++j)
            EXPECT_NE(events[i], events[j]);
    // Events were collected in request order, so 0 and 1 belong to device 0 and 2 is the first of
    // device 1. That one was sent with 0x222008, which makes it the live reader's event.
    EXPECT_EQ(m_driver.LiveEvent(1), static_cast<const void*>(events[2]));
}

TEST_F(MurmurFakeTest, SetParametersReportsTheActualRateAndSendsTheBlockShape)
{
    // The nominal rate (hz) goes to the driver, while the caller is told the rate in actual; the
    // two differ for all codes but the first.
    struct Case {
        SAMPLING_RATE code;
        unsigned long actual;
        std::uint32_t samplesPerLine;
        std::uint32_t hz;
    };
    // A block is 100 lines and is thinned by a power of two. For 11025 the driver gets 1790
    // samples per line; 1790 / 16 is 111.875, and the reported 11200 is 112 * 100. For 8000, 1280
    // / 16 is exactly 80, so the reported and nominal rates agree.
    const Case cases[] = {
        {SAMPLING_RATE_8000, 8000, 1280, 8000},
        {SAMPLING_RATE_11025, 11200, 1790, 11025},
        {SAMPLING_RATE_22050, 22400, 1790, 22050},
        {SAMPLING_RATE_44100, 44800, 1792, 44100},
    };
    unsigned long count = 0;
    ASSERT_EQ(m_murmur.Open(&count), AUDIO_OPENED);
    // All cases run on one opened object, which shows that the rate can be changed again without
    // reopening.
    for (const Case& c : cases) {
        m_driver.ClearRequests();
        unsigned long actual = 0;
        EXPECT_EQ(m_murmur.SetParameters(SAMPLE_DEPTH_8BIT, c.code, &actual), AUDIO_PARAMETERS_SET);
        EXPECT_EQ(actual, c.actual);
        // 0x222050 reaches both devices before any shape value is sent; the three shape values
        // then go out device by device, with 100 lines at every rate.
        const std::vector<Sent> expected = {
            {0, 0x222050, 1},   {1, 0x222050, 1},
            {0, 0x2220BC, 100}, {0, 0x2220C0, c.samplesPerLine}, {0, 0x2220C4, c.hz},
            {1, 0x2220BC, 100}, {1, 0x2220C0, c.samplesPerLine}, {1, 0x2220C4, c.hz},
        };
        EXPECT_EQ(Values(m_driver.Requests()), expected);
    }
}

TEST_F(MurmurFakeTest, BadRateCodeIsRefusedAndTheOldParametersStay)
{
    OpenAndSet(SAMPLING_RATE_11025);
    // The cast gets values past the enum type that match none of the rates. The depth asked for is
    // 16-bit, unlike the one in force, so a call that stored the depth before refusing the rate
    // would show up in the block length below.
    for (const int code : {-1, 4, 99}) {
        unsigned long actual = 12345;
        EXPECT_EQ(m_murmur.SetParameters(SAMPLE_DEPTH_16BIT, static_cast<SAMPLING_RATE>(code), &actual), AUDIO_INVALID);
        // A refused call leaves the caller's variable as it was.
        EXPECT_EQ(actual, 12345u);
    }
    EXPECT_TRUE(m_driver.Requests().empty());
    // Blocks still come out 8-bit at 11200 Hz.
    m_driver.SignalBlock(0);
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    ASSERT_EQ(m_murmur.LockAndGetSound(0, &buffer, &length), AUDIO_BLOCK_DELIVERED);
    // 1790 >> 4 is 111 samples per line, times 100 lines at one byte each. Had the 16-bit depth
    // been kept, this would be 22200.
    EXPECT_EQ(length, 11100u);
}

TEST_F(MurmurFakeTest, StartStopAndCloseReachEveryDevice)
{
    OpenAndSet(SAMPLING_RATE_8000);
    m_murmur.Start();
    m_murmur.Stop();
    m_murmur.Close();
    const auto requests = m_driver.Requests();
    // Start sends 0x222010 to each device and Stop sends 0x222014. Close sends 0x222014 once more
    // even though the devices are already stopped, hence three pairs.
    const std::vector<Sent> expected = {
        {0, 0x222010, 0}, {1, 0x222010, 0}, {0, 0x222014, 0}, {1, 0x222014, 0}, {0, 0x222014, 0}, {1, 0x222014, 0},
    };
    EXPECT_EQ(Values(requests), expected);
    for (const Request& r : requests) {
        // These requests pass a whole cleared record of 164 bytes and leave room for 64 bytes of
        // reply.
        EXPECT_EQ(r.inputSize, 164u);
        EXPECT_TRUE(r.inputAllZero);
        EXPECT_EQ(r.outputSize, 64u);
    }
    EXPECT_EQ(m_driver.OpenHandles(), 0);
    EXPECT_EQ(m_driver.LiveEvent(0), nullptr);
    // Closed: nothing more reaches the driver.
    m_murmur.Start();
    // The count is unchanged from before the extra Start.
    EXPECT_EQ(m_driver.Requests().size(), expected.size());
}

TEST_F(MurmurFakeTest, VolumeLevelsMapToRangeAndGain)
{
    OpenAndSet(SAMPLING_RATE_8000);
    struct Case {
        unsigned long device, level;
        AUDIO_STATUS status;
        std::uint32_t range, gain;
    };
    // The accepted levels fit a gain of twice the level in range 0 below 8, and twice (level - 8)
    // in range 1 from there up: 7 gives 14, 8 starts again at 0, 16 gives 16. Level 17 is the
    // first one refused. Device 2 equals the device count, so it is already out of range.
    const Case cases[] = {
        {0, 0, AUDIO_VOLUME_SET, 0, 0},    {0, 7, AUDIO_VOLUME_SET, 0, 14}, {1, 8, AUDIO_VOLUME_SET, 1, 0},
        {1, 16, AUDIO_VOLUME_SET, 1, 16},  {0, 17, AUDIO_VOLUME_OUT_OF_RANGE, 0, 0},
        {2, 5, AUDIO_INVALID, 0, 0},       {0xFFFFFFFF, 5, AUDIO_INVALID, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("device " + std::to_string(c.device) + " level " + std::to_string(c.level));
        m_driver.ClearRequests();
        EXPECT_EQ(m_murmur.SetVolume(c.device, c.level), c.status);
        if (c.status == AUDIO_VOLUME_SET) {
            const int d = static_cast<int>(c.device);
            // The range goes out before the gain, and only the addressed device hears of it.
            EXPECT_EQ(Values(m_driver.Requests()), (std::vector<Sent>{{d, 0x222030, c.range}, {d, 0x22202C, c.gain}}));
        } else {
            EXPECT_TRUE(m_driver.Requests().empty());
        }
    }
}

// The decimation of every rate and depth: sample j of line i is the raw
// sample j * 2^shift of that line, made signed.
TEST_F(MurmurFakeTest, BlocksAreDecimatedToTheRequestedRate)
{
    // shift is the power of two by which a line is thinned, and length is the expected block size
    // in bytes, so it doubles at 16 bits.
    struct Case {
        SAMPLING_RATE code;
        SAMPLE_DEPTH depth;
        std::size_t samplesPerLine, shift, length;
    };
    // With 1790 samples and shift 4, a line gives 111 outputs taken from raw samples 0, 16 and so
    // on up to 1760. The rest of the line is dropped and the next line starts afresh at raw sample
    // 1790, so the step does not run on across lines.
    const Case cases[] = {
        {SAMPLING_RATE_8000, SAMPLE_DEPTH_8BIT, 1280, 4, 8000},
        {SAMPLING_RATE_11025, SAMPLE_DEPTH_8BIT, 1790, 4, 11100},
        {SAMPLING_RATE_22050, SAMPLE_DEPTH_8BIT, 1790, 3, 22300},
        {SAMPLING_RATE_44100, SAMPLE_DEPTH_8BIT, 1792, 2, 44800},
        {SAMPLING_RATE_8000, SAMPLE_DEPTH_16BIT, 1280, 4, 16000},
        {SAMPLING_RATE_44100, SAMPLE_DEPTH_16BIT, 1792, 2, 89600},
    };
    // A pattern that differs at every raw position.
    std::uint8_t* raw = m_driver.Block(1, 2);
    // k * 31 alone would repeat every 256 bytes, because 31 * 256 is a multiple of 256. Adding k
    // >> 8 shifts each run of 256 by one, so reading from the wrong line or page gives different
    // bytes.
    for (std::size_t k = 0; k < RecordingAudioDriver::kBlockBytes; ++k)
        raw[k] = static_cast<std::uint8_t>(k * 31 + (k >> 8));
    m_driver.SetNewestBlock(1, 2);

    unsigned long count = 0;
    ASSERT_EQ(m_murmur.Open(&count), AUDIO_OPENED);
    for (const Case& c : cases) {
        SCOPED_TRACE("rate code " + std::to_string(c.code) + " depth " + std::to_string(c.depth));
        unsigned long actual = 0;
        ASSERT_EQ(m_murmur.SetParameters(c.depth, c.code, &actual), AUDIO_PARAMETERS_SET);
        m_driver.ClearRequests();
        // Needed in every round, because the read below uses up the signal.
        m_driver.SignalBlock(1);
        unsigned char* out = nullptr;
        unsigned long length = 0;
        ASSERT_EQ(m_murmur.LockAndGetSound(1, &out, &length), AUDIO_BLOCK_DELIVERED);
        ASSERT_EQ(length, c.length);
        const std::size_t perLine = c.samplesPerLine >> c.shift;
        const std::size_t step = std::size_t{1} << c.shift;
        // Mismatches are counted and checked once, so a wrong step gives one failure and not
        // thousands.
        std::size_t mismatches = 0;
        for (std::size_t i = 0; i < 100; ++i) {
            for (std::size_t j = 0; j < perLine; ++j) {
                if (c.depth == SAMPLE_DEPTH_8BIT) {
                    // Adding 0x80 modulo 256 turns unsigned samples into signed ones: the midpoint
                    // 0x80 becomes 0, 0x00 becomes -128 and 0xFF becomes 127.
                    const std::uint8_t want = static_cast<std::uint8_t>(raw[i * c.samplesPerLine + j * step] + 0x80);
                    mismatches += out[i * perLine + j] != want;
                } else {
                    // Positions count samples, so byte offsets are doubled. The value is put
                    // together low byte first, which avoids any alignment demand on either buffer.
                    const std::size_t at = 2 * (i * c.samplesPerLine + j * step);
                    const std::uint16_t rawSample = static_cast<std::uint16_t>(raw[at] | (raw[at + 1] << 8));
                    // The same shift at 16 bits: 0x8000 becomes 0.
                    const std::uint16_t want = static_cast<std::uint16_t>(rawSample + 0x8000);
                    const std::size_t o = 2 * (i * perLine + j);
                    mismatches += static_cast<std::uint16_t>(out[o] | (out[o + 1] << 8)) != want;
                }
            }
        }
        EXPECT_EQ(mismatches, 0u);
        m_murmur.Unlock(1);
        // The newest block was asked for with the cleared request record.
        const auto asked = m_driver.RequestsWith(0x2220C8);
        // One read asks for the newest block exactly once.
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].inputSize, 164u);
        EXPECT_TRUE(asked[0].inputAllZero);
    }
}

TEST_F(MurmurFakeTest, EachReaderSeesEveryBlockOnce)
{
    OpenAndSet(SAMPLING_RATE_8000);
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    EXPECT_EQ(m_murmur.LockAndGetSound(0, &buffer, &length), AUDIO_NO_NEW_BLOCK);
    // One signal serves both readers of the device: the live read below uses up its own event, and
    // the recording read still finds the other one set.
    m_driver.SignalBlock(0);
    ASSERT_EQ(m_murmur.LockAndGetSound(0, &buffer, &length), AUDIO_BLOCK_DELIVERED);
    // Kept so that the recording reader's buffer can be shown to be a different one.
    unsigned char* live = buffer;
    m_murmur.Unlock(0);
    EXPECT_EQ(m_murmur.LockAndGetSound(0, &buffer, &length), AUDIO_NO_NEW_BLOCK);
    // The recording reader has its own event and buffer.
    ASSERT_EQ(m_murmur.LockAndGetSoundForRecording(0, &buffer, &length), AUDIO_BLOCK_DELIVERED);
    EXPECT_NE(buffer, live);
    m_murmur.UnlockForRecording(0);
    EXPECT_EQ(m_murmur.LockAndGetSoundForRecording(0, &buffer, &length), AUDIO_NO_NEW_BLOCK);
    // Device 1 had no block.
    EXPECT_EQ(m_murmur.LockAndGetSound(1, &buffer, &length), AUDIO_NO_NEW_BLOCK);
}

TEST_F(MurmurFakeTest, UnlockReleasesAThreadWaitingOnTheBlockEvent)
{
    OpenAndSet(SAMPLING_RATE_8000);
    platform::Event* live = m_driver.LiveEvent(0);
    ASSERT_NE(live, nullptr);
    std::atomic<bool> released{false};
    std::thread waiter([&] {
        live->Wait();
        released = true;
    });
    // A pulse frees only threads that are already waiting. Calling Unlock before the waiter has
    // reached Wait() would leave it blocked and the join below would hang.
    while (live->WaiterCount() == 0)
        std::this_thread::yield();
    // No block was locked beforehand; Unlock pulses the event all the same.
    m_murmur.Unlock(0);
    waiter.join();
    EXPECT_TRUE(released);
    // With nobody waiting, the pulse leaves the event cleared.
    m_murmur.Unlock(0);
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    // Had the pulse left the event set, this read would take it for a new block.
    EXPECT_EQ(m_murmur.LockAndGetSound(0, &buffer, &length), AUDIO_NO_NEW_BLOCK);
}

TEST_F(MurmurFakeTest, BadDevicesAndBlocksAreRefusedCleanly)
{
    OpenAndSet(SAMPLING_RATE_8000);
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    // A device index equal to the count, or far beyond it.
    EXPECT_EQ(m_murmur.LockAndGetSound(2, &buffer, &length), AUDIO_INVALID);
    EXPECT_EQ(m_murmur.LockAndGetSoundForRecording(8, &buffer, &length), AUDIO_INVALID);
    EXPECT_EQ(m_murmur.LockAndGetSound(0xFFFFFFFF, &buffer, &length), AUDIO_INVALID);
    // Nothing is returned to check; the call just has to come back without touching a device that
    // does not exist.
    m_murmur.Unlock(0xFFFFFFFF);

    // A block index the driver should never give.
    for (const std::uint32_t index : {4u, 0xFFFFFFFFu}) {
        m_driver.SetNewestBlock(0, index);
        m_driver.SignalBlock(0);
        EXPECT_EQ(m_murmur.LockAndGetSound(0, &buffer, &length), AUDIO_WAIT_FAILED);
    }
    // Index 3 is accepted where 4 was not, so device 0 can deliver again below.
    m_driver.SetNewestBlock(0, 3);

    // A device that vanishes fails its reads; the other one goes on.
    m_driver.Vanish(1);
    m_driver.SignalBlock(0);
    m_driver.SignalBlock(1);
    EXPECT_EQ(m_murmur.LockAndGetSound(1, &buffer, &length), AUDIO_WAIT_FAILED);
    EXPECT_EQ(m_murmur.LockAndGetSound(0, &buffer, &length), AUDIO_BLOCK_DELIVERED);
    EXPECT_EQ(m_murmur.SetVolume(1, 4), AUDIO_VOLUME_SET); // requests fail silently
    m_murmur.Close();
    // The handle of the vanished device is closed too.
    EXPECT_EQ(m_driver.OpenHandles(), 0);
    // Closed: every device is out of range.
    EXPECT_EQ(m_murmur.LockAndGetSound(0, &buffer, &length), AUDIO_INVALID);
}

TEST_F(MurmurFakeTest, VersionTextIsTheLastListedAndFitsTheBuffer)
{
    // The 8 extra bytes lie beyond the size GetVersion may fill. They hold '#' so that an overrun
    // can be seen.
    char text[CMurmur::kVersionTextSize + 8];
    std::memset(text, '#', sizeof text);
    std::strcpy(text, "Not installed");
    // GetVersion works here without Open having been called, and leaves the text alone when it
    // finds no version.
    m_murmur.GetVersion(text);
    EXPECT_STREQ(text, "Not installed"); // the driver file has no version

    m_driver.SetVersionTexts({"1.0.0.3", "2.1.0.7"});
    m_murmur.GetVersion(text);
    EXPECT_STREQ(text, "2.1.0.7");

    // Longer than the buffer takes: the text is cut to kVersionTextSize - 1 characters, which
    // leaves the last byte for the terminator.
    m_driver.SetVersionTexts({std::string(70, 'v')});
    m_murmur.GetVersion(text);
    EXPECT_EQ(std::strlen(text), CMurmur::kVersionTextSize - 1);
    for (std::size_t i = CMurmur::kVersionTextSize; i < sizeof text; ++i)
        EXPECT_EQ(text[i], '#');
}

TEST(MurmurOpenTest, NoDriverGivesNotFoundAndLeavesTheVersionAlone)
{
    cochlea::InstallDriver(nullptr);
    CMurmur murmur;
    unsigned long count = 5;
    EXPECT_EQ(murmur.Open(&count), AUDIO_DEVICE_NOT_FOUND);
    // A failed open still writes the count, as zero, so the caller does not go on with a stale
    // number.
    EXPECT_EQ(count, 0u);
    char text[CMurmur::kVersionTextSize] = "Not installed";
    murmur.GetVersion(text);
    EXPECT_STREQ(text, "Not installed");
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    EXPECT_EQ(murmur.LockAndGetSound(0, &buffer, &length), AUDIO_INVALID);
    // Close must also cope with an object that never opened.
    murmur.Close();
}

TEST(MurmurOpenTest, BadDeviceCountsAndMissingDevices)
{
    // The first driver argument is the count it reports and the second the devices really present.
    // With one device present the count can be asked for, so the refusal comes from the number
    // itself, and no handle may stay open afterwards.
    for (const int reported : {0, 9, 255}) {
        RecordingAudioDriver driver(reported, 1);
        ScopedAudioDriver use(&driver);
        CMurmur murmur;
        unsigned long count = 7;
        EXPECT_EQ(murmur.Open(&count), AUDIO_INVALID) << reported;
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(driver.OpenHandles(), 0);
    }
    // Three reported, two present: the open fails on the third.
    RecordingAudioDriver driver(3, 2);
    ScopedAudioDriver use(&driver);
    CMurmur murmur;
    unsigned long count = 7;
    EXPECT_EQ(murmur.Open(&count), AUDIO_DEVICE_NOT_FOUND);
    EXPECT_EQ(count, 0u);
    // The two handles that did open are kept after the failure, until Close or another Open.
    EXPECT_EQ(driver.OpenHandles(), 2);
    // A retry does not pile up handles.
    EXPECT_EQ(murmur.Open(&count), AUDIO_DEVICE_NOT_FOUND);
    // Without releasing the earlier handles first, the second attempt would bring this to 4.
    EXPECT_EQ(driver.OpenHandles(), 2);
    murmur.Close();
    EXPECT_EQ(driver.OpenHandles(), 0);
}

// The simulated board, pumped block by block: the output holds the tone at
// the reported rate, and its loudness follows the volume.
TEST(MurmurSimulatedTest, BlocksCarryTheToneAtTheReportedRateAndVolume)
{
    // With manual timing a block appears only when Pump is called, so the test does not depend on
    // the clock.
    cochlea::SimulatedAudioDriver driver(2, cochlea::SimulatedAudioDriver::Timing::Manual);
    ScopedAudioDriver use(&driver);
    CMurmur murmur;
    unsigned long count = 0;
    ASSERT_EQ(murmur.Open(&count), AUDIO_OPENED);
    ASSERT_EQ(count, 2u);
    // The tones differ so that a mix-up of the two devices shows in the measured frequency.
    driver.SetTone(0, 1000.0);
    driver.SetTone(1, 300.0);

    struct Case {
        SAMPLE_DEPTH depth;
        SAMPLING_RATE code;
        unsigned long level;
        unsigned long length;
    };
    const Case cases[] = {
        {SAMPLE_DEPTH_8BIT, SAMPLING_RATE_8000, 16, 8000},    {SAMPLE_DEPTH_8BIT, SAMPLING_RATE_11025, 4, 11100},
        {SAMPLE_DEPTH_8BIT, SAMPLING_RATE_22050, 10, 22300},  {SAMPLE_DEPTH_8BIT, SAMPLING_RATE_44100, 8, 44800},
        {SAMPLE_DEPTH_16BIT, SAMPLING_RATE_8000, 12, 16000},  {SAMPLE_DEPTH_16BIT, SAMPLING_RATE_44100, 2, 89600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("depth " + std::to_string(c.depth) + " rate code " + std::to_string(c.code) + " level " +
                     std::to_string(c.level));
        unsigned long actual = 0;
        ASSERT_EQ(murmur.SetParameters(c.depth, c.code, &actual), AUDIO_PARAMETERS_SET);
        for (unsigned long d = 0; d < 2; ++d)
            ASSERT_EQ(murmur.SetVolume(d, c.level), AUDIO_VOLUME_SET);
        murmur.Start();
        for (int d = 0; d < 2; ++d) {
            const double tone = d == 0 ? 1000.0 : 300.0;
            driver.Pump(d);
            unsigned char* out = nullptr;
            unsigned long length = 0;
            ASSERT_EQ(murmur.LockAndGetSound(static_cast<unsigned long>(d), &out, &length), AUDIO_BLOCK_DELIVERED);
            ASSERT_EQ(length, c.length);
            const bool wide = c.depth != SAMPLE_DEPTH_8BIT;
            const std::size_t samples = wide ? length / 2 : length;
            // Scales a sample to -1..1. The output is already signed, so the casts only restore
            // the sign that the byte buffer hides.
            auto sample = [&](std::size_t k) -> double {
                if (wide)
                    return static_cast<std::int16_t>(out[2 * k] | (out[2 * k + 1] << 8)) / 32767.0;
                return static_cast<std::int8_t>(out[k]) / 127.0;
            };
            // Frequency from the rising zero crossings over the block, read
            // at the reported rate; the samples a line leaves over make it
            // up to 1% higher.
            int crossings = 0;
            double peak = 0;
            for (std::size_t k = 1; k < samples; ++k) {
                crossings += sample(k - 1) < 0 && sample(k) >= 0;
                peak = std::max(peak, std::fabs(sample(k)));
            }
            // At 8000 this is exactly one second; at 11025 it is 11100 / 11200, about 0.99.
            const double seconds = static_cast<double>(samples) / static_cast<double>(actual);
            // The 3% leaves room for that 1% and for a cycle cut off at either end of the block.
            EXPECT_NEAR(crossings / seconds, tone, tone * 0.03);
            // The peak grows by a sixteenth of full scale per level: level 16 gives 1.0 and level
            // 2 gives 0.125.
            EXPECT_NEAR(peak, 2.0 * static_cast<double>(c.level) / 32.0, 0.03);
            murmur.Unlock(static_cast<unsigned long>(d));
        }
        murmur.Stop();
    }
    murmur.Close();
}

// Two devices running in (shortened) real time, each read by a live and a
// recording reader on their own threads, as the recorder does.
TEST(MurmurSimulatedTest, ReadersOnTheirOwnThreadsEachGetTheBlocks)
{
    cochlea::SimulatedAudioDriver driver(2, cochlea::SimulatedAudioDriver::Timing::RealTime, 50.0);
    ScopedAudioDriver use(&driver);
    CMurmur murmur;
    unsigned long count = 0;
    ASSERT_EQ(murmur.Open(&count), AUDIO_OPENED);
    unsigned long actual = 0;
    ASSERT_EQ(murmur.SetParameters(SAMPLE_DEPTH_8BIT, SAMPLING_RATE_8000, &actual), AUDIO_PARAMETERS_SET);
    murmur.Start();

    constexpr int kBlocksWanted = 5;
    // Threads only count failures here; the total is checked once on the main thread after the
    // joins.
    std::atomic<int> failures{0};
    // Polls as one reader until it has its blocks. A status other than delivered or no new block
    // counts as a failure, but the loop goes on.
    auto reader = [&](unsigned long device, bool recording) {
        int got = 0;
        // The time limit turns a stalled driver into a failure instead of an endless loop.
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (got < kBlocksWanted && std::chrono::steady_clock::now() < guard) {
            unsigned char* buffer = nullptr;
            unsigned long length = 0;
            const AUDIO_STATUS status = recording ? murmur.LockAndGetSoundForRecording(device, &buffer, &length)
                                                  : murmur.LockAndGetSound(device, &buffer, &length);
            if (status == AUDIO_BLOCK_DELIVERED) {
                if (length != 8000)
                    ++failures;
                ++got;
                // Each kind of read has its own unlock, and the two must be paired.
                recording ? murmur.UnlockForRecording(device) : murmur.Unlock(device);
            } else if (status == AUDIO_NO_NEW_BLOCK) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            } else {
                ++failures;
            }
        }
        if (got < kBlocksWanted)
            ++failures;
    };
    std::vector<std::thread> threads;
    for (unsigned long d = 0; d < 2; ++d) {
        threads.emplace_back(reader, d, false);
        threads.emplace_back(reader, d, true);
    }
    for (auto& t : threads)
        t.join();
    // Stop and Close come after the joins, so no reader is still inside a call or using a buffer
    // when the devices go.
    murmur.Stop();
    murmur.Close();
    EXPECT_EQ(failures.load(), 0);
    // The driver runs on its own clock and may fill more blocks than the readers wanted, hence at
    // least and not exactly.
    EXPECT_GE(driver.BlocksFilled(0), static_cast<std::uint64_t>(kBlocksWanted));
}

} // namespace
