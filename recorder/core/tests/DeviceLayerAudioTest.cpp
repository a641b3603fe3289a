// The device layer's audio half: the board's inputs through the audio library
// (on the recording driver stand-in) and the sound card as the input after
// them (the simulated card on a settable clock).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "Murmur.h"
#include "RecordingAudioDriver.h"
#include "platform/Clock.h"
#include "platform/LocalTime.h"
#include "recorder/core/CDeviceLayer.h"
#include "recorder/core/CSoundCapture.h"
#include "recorder/core/SimulatedSoundCard.h"

namespace {

using Info = CDeviceLayer::AUDIO_INFO;

// Keeps a driver installed in the audio library for one scope. The destructor installs null and
// does not restore an earlier driver, so these scopes must not be nested.
class ScopedDriver {
public:
    explicit ScopedDriver(cochlea::Driver* driver) { cochlea::InstallDriver(driver); }
    ~ScopedDriver() { cochlea::InstallDriver(nullptr); }
    // A copy's destructor would remove the driver while the first object still counts on it.
    ScopedDriver(const ScopedDriver&) = delete;
    ScopedDriver& operator=(const ScopedDriver&) = delete;
};

FILETIME Noon()
{
    SYSTEMTIME st{};
    st.wYear = 2026;
    st.wMonth = 12;
    st.wDay = 17;
    st.wHour = 12;
    // 400 ms into the second, so the next whole second is 600 ms away; the sound card test relies
    // on this when it moves the clock.
    st.wMilliseconds = 400;
    return *platform::ToFileTime(st);
}

// Member order matters: the clock and the driver are declared before the guards that install them,
// so each guard is destroyed first and nothing installed outlives its object. Layers are locals of
// the tests and go before all of these.
class DeviceLayerAudio : public testing::Test {
protected:
    // A layer over two board inputs and a sound card (present or not).
    std::unique_ptr<CDeviceLayer> MakeLayer(bool soundCard)
    {
        sound::SimulatedSoundCard::Options options;
        options.present = soundCard;
        m_card = std::make_shared<sound::SimulatedSoundCard>(options);
        // The capture's waits move the fake clock instead of sleeping, so card time passes without
        // real delay.
        auto capture = std::make_unique<CSoundCapture>(m_card, [this](std::uint32_t ms) { m_clock.AdvanceMs(ms); });
        // Taken before the move. The layer owns the capture, so this pointer is good only while
        // that layer lives.
        m_capture = capture.get();
        return std::make_unique<CDeviceLayer>(false, std::move(capture));
    }
    // The pairs fill the channels from 0 upwards, and the rest of the 16 records stay zero, that
    // is, disabled. {{1, 1}, {2, 1}} gives channel 0 enabled 1 and channel 1 enabled 2, both on
    // input 1. No more than 16 pairs may be given.
    static std::vector<Info> Records(std::initializer_list<std::pair<std::uint32_t, std::uint8_t>> first)
    {
        std::vector<Info> records(16);
        std::size_t ch = 0;
        for (const auto& [enabled, input] : first) {
            records[ch].enabled = enabled;
            records[ch].input = input;
            records[ch].rate = 44100; // the layer sets its own format
            ++ch;
        }
        return records;
    }

    platform::FakeClock m_clock{Noon()};
    platform::ScopedClock m_scoped{m_clock};
    cochlea::RecordingAudioDriver m_driver{2};
    ScopedDriver m_installed{&m_driver};
    std::shared_ptr<sound::SimulatedSoundCard> m_card;
    CSoundCapture* m_capture = nullptr;
};

TEST_F(DeviceLayerAudio, RecordsKeepOnlyInputsThatExist)
{
    struct Case {
        bool soundCard;
        std::uint32_t keptEnabled[4]; // channels 0..3: inputs 0, 1, 2 (the sound card), 3 (none)
    };
    // The sound card takes the number after the board's two inputs, so input 2 exists only with a
    // card, and input 3 in neither case.
    for (const Case& c : {Case{true, {1, 1, 1, 0}}, Case{false, {1, 1, 0, 0}}}) {
        SCOPED_TRACE(c.soundCard);
        auto layer = MakeLayer(c.soundCard);
        ASSERT_TRUE(layer->Initialize(true));
        EXPECT_EQ(layer->GetAudioChannelCount(), 2);
        EXPECT_EQ(layer->IsSoundCardReady(), c.soundCard);
        const auto records = Records({{1, 0}, {1, 1}, {1, 2}, {1, 3}});
        ASSERT_TRUE(layer->SetAudioInfo(records.data()));
        ASSERT_TRUE(layer->ApplyAudioParameters());
        std::vector<Info> got(16);
        ASSERT_TRUE(layer->GetAudioInfo(got.data()));
        for (int ch = 0; ch < 4; ++ch) {
            SCOPED_TRACE(ch);
            EXPECT_EQ(got[ch].enabled, c.keptEnabled[ch]);
            if (c.keptEnabled[ch]) {
                EXPECT_EQ(got[ch].input, ch);
                EXPECT_EQ(got[ch].rate, 11025u);
                EXPECT_EQ(got[ch].bits, 8u);
                EXPECT_EQ(got[ch].channels, 1u);
            }
        }
        // A missing card makes none of the calls above fail; it shows only in the last error text.
        if (!c.soundCard) {
            EXPECT_EQ(layer->GetLastErrorText(), "Failed to open SoundCard device driver.");
        }
    }
}

TEST_F(DeviceLayerAudio, VolumesVersionAndBadInput)
{
    auto layer = MakeLayer(true);
    EXPECT_FALSE(layer->SetAudioVolume(1, 5));
    EXPECT_EQ(layer->GetLastErrorText(), "Audio device is not opened.");
    ASSERT_TRUE(layer->Initialize(true));

    // Drops what Initialize sent, so that the list below holds only requests caused by volume
    // changes.
    m_driver.ClearRequests();
    // For volumes the sound card has index 8, whereas in the audio records it is input 2 here.
    EXPECT_TRUE(layer->SetAudioVolume(8, 7)); // the sound card: stored only
    EXPECT_EQ(layer->GetAudioVolume(8), 7u);
    EXPECT_TRUE(m_driver.Requests().empty());
    EXPECT_TRUE(layer->SetAudioVolume(1, 12));
    EXPECT_EQ(layer->GetAudioVolume(1), 12u);
    const auto requests = m_driver.Requests();
    // Without this check the loop below would pass on an empty list.
    ASSERT_FALSE(requests.empty());
    for (const auto& request : requests)
        EXPECT_EQ(request.device, 1);

    // Each pair breaks one limit: index 9 lies just past the sound card's 8, value 16 is too large
    // for a valid index, and index -1 is negative.
    for (auto [index, value] : {std::pair{9, 3u}, std::pair{0, 16u}, std::pair{-1, 0u}}) {
        EXPECT_FALSE(layer->SetAudioVolume(index, value));
        EXPECT_EQ(layer->GetLastErrorText(), "Invalid Value.");
    }
    EXPECT_EQ(layer->GetAudioVolume(9), 0u);
    EXPECT_EQ(layer->GetLastErrorText(), "Invalid Value.");

    std::uint8_t* block = nullptr;
    std::uint32_t length = 0;
    for (int channel : {16, -1}) {
        EXPECT_FALSE(layer->LockAndGetSoundForRecording(channel, &block, &length));
        EXPECT_EQ(layer->GetLastErrorText(), "Invalid channel.");
        EXPECT_FALSE(layer->LockAndGetSound(channel, &block, &length));
        EXPECT_EQ(layer->GetLastErrorText(), "Invalid channel.");
        // Nothing is asserted for the unlocks: with a bad channel they just have to return.
        layer->UnlockSound(channel);
        layer->UnlockSoundForRecording(channel);
    }
    // Channel 0 is valid, so the refusal comes from the null pointer and not from the channel
    // check.
    EXPECT_FALSE(layer->LockAndGetSoundForRecording(0, nullptr, &length));
    EXPECT_EQ(layer->GetLastErrorText(), "Invalid pointer.");
    EXPECT_FALSE(layer->SetAudioInfo(nullptr));
    EXPECT_FALSE(layer->GetAudioInfo(nullptr));
    EXPECT_EQ(layer->GetLastErrorText(), "Invalid pointer.");

    // The first two fields become 1.2 and the third is padded to four digits, 123 to 0123.
    m_driver.SetVersionTexts({"1,2,123,0"});
    EXPECT_EQ(layer->GetAudioLibraryVersion(), "1.2 Build 0123a");
    cochlea::InstallDriver(nullptr);
    EXPECT_EQ(layer->GetAudioLibraryVersion(), "Not installed");
    // Put back because the layer is destroyed at the end of this test and should find the driver
    // it was initialized with.
    cochlea::InstallDriver(&m_driver);
}

TEST_F(DeviceLayerAudio, BoardBlocksForRecordingAndForTheLiveMonitor)
{
    auto layer = MakeLayer(true);
    ASSERT_TRUE(layer->Initialize(true));
    ASSERT_TRUE(layer->Start());
    // Both channels listen to board input 1: channel 0 for recording (enabled 1), channel 1 for
    // the live monitor alone (enabled 2).
    const auto records = Records({{1, 1}, {2, 1}});
    ASSERT_TRUE(layer->SetAudioInfo(records.data()));

    // Board samples: 100 lines of 1790, of which every 16th is kept at the
    // 11025 setting: 111 per line, 11,100 per block.
    std::uint8_t* board = m_driver.Block(1, 2);
    // The values repeat only every 251 bytes, which fits neither the line length of 1790 nor the
    // step of 16, so a wrong line or column gives a wrong value.
    for (std::size_t i = 0; i < 100 * 1790; ++i)
        board[i] = static_cast<std::uint8_t>(i * 7 % 251);
    // The samples and the newest block number must be in place before the signal, since a reader
    // may act on it at once.
    m_driver.SetNewestBlock(1, 2);
    m_driver.SignalBlock(1);
    auto boardSample = [&](std::size_t k) { return board[k / 111 * 1790 + k % 111 * 16]; };

    std::uint8_t* block = nullptr;
    std::uint32_t length = 0;
    ASSERT_TRUE(layer->LockAndGetSoundForRecording(0, &block, &length));
    ASSERT_EQ(length, 11100u);
    // Adding 0x80 modulo 256 moves the midpoint from 128 to 0: 84 becomes 212, which is -44 as a
    // signed byte.
    for (std::size_t k = 0; k < length; ++k)
        ASSERT_EQ(block[k], static_cast<std::uint8_t>(boardSample(k) + 0x80)) << k; // signed, as recorded
    layer->UnlockSoundForRecording(0);
    EXPECT_FALSE(layer->LockAndGetSoundForRecording(0, &block, &length)) << "each block once";
    EXPECT_FALSE(layer->LockAndGetSoundForRecording(1, &block, &length)) << "recording needs enabled = 1";

    // The live monitor hears channel 1 (enabled 2) in the output's unsigned form.
    ISoundBlockSource& source = *layer;
    const std::uint8_t* live = nullptr;
    std::size_t liveLength = 0;
    // Recording has already taken this block for channel 0, yet channel 1 still gets it: each
    // channel uses up its own copy of the news.
    ASSERT_TRUE(source.LockAndGetSound(1, &live, &liveLength));
    ASSERT_EQ(liveLength, 11100u);
    for (std::size_t k = 0; k < liveLength; ++k)
        ASSERT_EQ(live[k], boardSample(k)) << k;
    source.UnlockSound(1);
    EXPECT_FALSE(source.LockAndGetSound(1, &live, &liveLength));
    EXPECT_FALSE(source.LockAndGetSound(5, &live, &liveLength)) << "a channel without sound";

    layer->Initialize(false);
    EXPECT_FALSE(layer->IsSoundCardReady());
    EXPECT_EQ(layer->GetAudioChannelCount(), 0);
}

TEST_F(DeviceLayerAudio, SoundCardBlocksGoToRecordingOnly)
{
    auto layer = MakeLayer(true);
    ASSERT_TRUE(layer->Initialize(true));
    const auto records = Records({{1, 2}});
    ASSERT_TRUE(layer->SetAudioInfo(records.data()));
    ASSERT_TRUE(layer->ApplyAudioParameters());
    ASSERT_TRUE(layer->Start()); // the sound card starts at the next whole second

    // Read before the clock moves, so the wait below needs a block finished after this point.
    const auto want = m_capture->BlocksCaptured() + 1;
    // From 12:00:00.400 this reaches 12:00:01.400, past the whole second at which the card starts.
    m_clock.AdvanceMs(1000);
    // Real time, because the blocks come from another thread and the fake clock would not limit a
    // hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (m_capture->BlocksCaptured() < want && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_GE(m_capture->BlocksCaptured(), want);

    std::uint8_t* block = nullptr;
    std::uint32_t length = 0;
    // The refused live call must not use up the block, as recording fetches it next.
    EXPECT_FALSE(layer->LockAndGetSound(0, &block, &length)) << "the live monitor plays board sound only";
    ASSERT_TRUE(layer->LockAndGetSoundForRecording(0, &block, &length));
    // One second of 8-bit mono at 11025 samples, unlike the board's 11,100 bytes.
    EXPECT_EQ(length, 11025u);
    layer->UnlockSoundForRecording(0);
    layer->Stop();
}

// Uses no fixture, so no driver is installed. Initialize and Start still return true without any
// audio device, and only the error text tells what is absent.
TEST(DeviceLayerWithoutAudio, NoAudioBoardAndNoSoundCard)
{
    sound::SimulatedSoundCard::Options none;
    none.present = false;
    CDeviceLayer layer(false, std::make_unique<CSoundCapture>(std::make_shared<sound::SimulatedSoundCard>(none)));
    ASSERT_TRUE(layer.Initialize(true));
    EXPECT_EQ(layer.GetAudioChannelCount(), 0);
    EXPECT_FALSE(layer.IsSoundCardReady());
    EXPECT_EQ(layer.GetLastErrorText(), "Failed to initialize Audio parameter.");
    EXPECT_TRUE(layer.Start());
    EXPECT_EQ(layer.GetLastErrorText(), "SoundCard Device is not opened.");
    std::uint8_t* block = nullptr;
    std::uint32_t length = 0;
    CDeviceLayer::AUDIO_INFO records[16] = {};
    records[0] = {0, 0, 0, 1, 0, {}};
    ASSERT_TRUE(layer.SetAudioInfo(records));
    // The channel and pointers are valid, so what is refused here is the unopened device.
    EXPECT_FALSE(layer.LockAndGetSoundForRecording(0, &block, &length));
    EXPECT_EQ(layer.GetLastErrorText(), "Audio device is not opened.");
    EXPECT_EQ(layer.GetAudioLibraryVersion(), "Not installed");
}

} // namespace
