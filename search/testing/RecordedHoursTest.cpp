// The recorded-hours library writes what the plan says: the store's player
// finds each channel's seconds, files, sizes, pictures, events, sound,
// captions and watermark records where they were planned.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "outside/decoder/CKV263Decoder.h"
#include "platform/testing/TestSupport.h"
#include "search/testing/RecordedHours.h"
#include "store/CPlayBackManager.h"

namespace {

using platform::testing::MakeSystemTime;
using searchtest::RecordedHours;

// The store is written once for the whole suite and shared, while each test gets its own player
// over it. Tests therefore only read from hours.
class RecordedHoursTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        hours = new RecordedHours("DE");
        RecordedHours& h = *hours;
        // Channel 0: 07:05:00-07:05:30 at 320 x 240, a gap, 07:05:40-07:06:00 at 640 x 480.
        h.Pictures(0, h.At(7, 5, 0), h.At(7, 5, 30));
        h.Pictures(0, h.At(7, 5, 40), h.At(7, 6, 0), {640, 480, 4, 1});
        h.Events(0, h.At(7, 5, 2), h.At(7, 5, 4), 0x02);
        h.Sound(0, h.At(7, 5, 0), h.At(7, 5, 30));
        h.Caption(0, h.At(7, 5, 0), "north gate");
        h.Watermark(0, h.At(7, 5, 0), std::vector<std::uint8_t>(40, 1));
        h.AlterMark(0, h.At(7, 5, 10));
        h.Damage(0, h.At(7, 5, 20, 500));
        // Channel 5: 07:05:10-07:05:20 at 720 x 480, ten a second.
        h.Pictures(5, h.At(7, 5, 10), h.At(7, 5, 20), {720, 480, 10, 0});
        // The plan above must be complete by now, since planning calls made after Write never
        // reach the store.
        ASSERT_TRUE(h.Write());
    }
    static void TearDownTestSuite()
    {
        // Each player belongs to a test object that is already destroyed here, so none still
        // refers to the manager that goes with hours.
        delete hours;
        hours = nullptr;
    }

    RecordedHoursTest() : player(0x40000000, &hours->Master()) {}

    // Loads the day and then hour 7, which holds everything the plan records. A failed ASSERT
    // leaves only this helper, and the calling test goes on.
    void Build(std::uint32_t ch)
    {
        SYSTEMTIME day = MakeSystemTime(2024, 1, 15);
        ASSERT_EQ(player.BuildDate(day), KVSTATUS_SUCCESS);
        SYSTEMTIME hour = MakeSystemTime(2024, 1, 15, 7);
        ASSERT_EQ(player.BuildSecond(ch, hour), KVSTATUS_SUCCESS);
    }

    // Sets position and speed before starting, which opens the file that covers the given second
    // of hour 7.
    void PlayAt(std::uint32_t ch, int minute, int second)
    {
        ASSERT_EQ(player.SetPlayTime(ch, MakeSystemTime(2024, 1, 15, 7, minute, second)), KVSTATUS_SUCCESS);
        ASSERT_EQ(player.SetPlaySpeed(ch, PLAY_SPEED_FORWARD), KVSTATUS_SUCCESS);
        ASSERT_EQ(player.Play(ch), KVSTATUS_SUCCESS);
    }

    // The bytes are copied before the release, because the pointer is only borrowed from the
    // player. A failed acquire gives an empty vector.
    std::vector<std::uint8_t> Stored(std::uint32_t ch, std::uint32_t n)
    {
        std::uint8_t* data = nullptr;
        std::uint32_t size = 0;
        if (player.AcquirePicture(ch, n, &data, &size) != KVSTATUS_SUCCESS)
            return {};
        std::vector<std::uint8_t> bytes(data, data + size);
        player.ReleasePicture(ch, n, data);
        return bytes;
    }

    static RecordedHours* hours;
    CPlayBackManager player;
};

RecordedHours* RecordedHoursTest::hours = nullptr;

TEST_F(RecordedHoursTest, SecondsFilesAndSizesFollowThePlan)
{
    Build(0);
    Build(5);
    // Checks the whole hour, so the gap and the time outside the plan must be empty too. Second
    // 300 is 07:05:00, and the gap on channel 0 covers 330 to 339.
    for (std::uint32_t s = 0; s < 3600; ++s) {
        const bool ch0 = (s >= 300 && s < 330) || (s >= 340 && s < 360);
        EXPECT_EQ(player.IsSecondDataValid(0, s) != 0, ch0) << s;
        EXPECT_EQ(player.IsSecondDataValid(5, s) != 0, s >= 310 && s < 320) << s;
    }
    ASSERT_EQ(hours->Recorded(0).size(), 30u * 4 + 20u * 4);
    ASSERT_EQ(hours->Recorded(5).size(), 100u);

    struct Case {
        std::uint32_t ch;
        int minute, second;
        std::uint32_t width, height;
        std::size_t firstIndex; // of the file in Recorded(ch)
    };
    // The player numbers pictures within a file, while Recorded numbers them across the channel.
    // The second file of channel 0 thus starts at index 120, after 30 seconds of 4 pictures.
    for (const Case& c : {Case{0, 5, 0, 320, 240, 0}, Case{0, 5, 40, 640, 480, 120}, Case{5, 5, 10, 720, 480, 0}}) {
        SCOPED_TRACE(std::to_string(c.ch) + " at " + std::to_string(c.minute * 60 + c.second));
        PlayAt(c.ch, c.minute, c.second);
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        ASSERT_EQ(player.GetResolution(c.ch, &width, &height), KVSTATUS_SUCCESS);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        // Every picture of the file, byte for byte, with its kind; intra every 30.
        const int count = player.GetVIDFrameCount(static_cast<std::uint8_t>(c.ch));
        // The counts are 30 x 4 = 120 and 20 x 4 = 80 for channel 0, and 10 x 10 = 100 for channel
        // 5.
        EXPECT_EQ(count, c.ch == 0 ? (c.second == 0 ? 120 : 80) : 100);
        for (int n = 0; n < count; ++n) {
            const auto& recorded = hours->Recorded(c.ch)[c.firstIndex + static_cast<std::size_t>(n)];
            ASSERT_EQ(Stored(c.ch, static_cast<std::uint32_t>(n)), *recorded.bytes) << n;
            EXPECT_EQ(player.IsIFrame(c.ch, n), n % 30 == 0 ? 1 : 0) << n;
            EXPECT_EQ(recorded.width, c.width);
        }
        // Channel 0 is played twice in this list, so its first file is closed before the second is
        // opened.
        player.CloseStop(c.ch);
    }
}

TEST_F(RecordedHoursTest, EventsSoundCaptionsAndMarks)
{
    Build(0);
    PlayAt(0, 5, 0);
    // Events on the pictures of 07:05:02 and 07:05:03 (four a second).
    for (int n = 0; n < 24; ++n)
        EXPECT_EQ(player.GetFrameEvent(0, n), n >= 8 && n < 16 ? 0x02u : 0u) << n;
    // One sound block a second, each 16-bit word its second of the hour.
    ASSERT_EQ(player.GetAUDFrameCount(0), 30);
    // The first block, one from the middle and the last of the 30.
    for (std::uint32_t n : {0u, 7u, 29u}) {
        std::uint8_t* sound = nullptr;
        std::uint32_t size = 0;
        ASSERT_EQ(player.AcquireSoundData(0, n, &sound, &size), KVSTATUS_SUCCESS);
        ASSERT_EQ(size, RecordedHours::kSoundBlockBytes);
        const std::uint32_t second = 300 + n;
        EXPECT_EQ(sound[0] | (sound[1] << 8), static_cast<int>(second));
        // The block has 11025 bytes, an odd number, so its final byte is half a word. The last
        // whole word starts at 11022, which is size - 3.
        EXPECT_EQ(sound[size - 3] | (sound[size - 2] << 8), static_cast<int>(second));
        player.ReleaseSoundData(0, n, sound);
    }
    std::uint8_t record[6920] = {};
    std::uint32_t length = 0;
    ASSERT_EQ(player.GetCaption(0, record, &length), KVSTATUS_SUCCESS);
    // The record has no terminator, so the string is built from the returned length.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record), length), "north gate");
    ASSERT_EQ(player.GetWM(0, record, &length), KVSTATUS_SUCCESS);
    EXPECT_EQ(length, 40u);
    EXPECT_EQ(record[0], 1);

    // The altered picture is the intra picture of 07:05:10 (picture 40 would
    // be inter: the first intra at or after it is 60); the damaged one is
    // picture 82 (07:05:20.500).
    const auto& list = hours->Recorded(0);
    // Checks the flags of every picture, so a mark or a cut that hit a second picture would show
    // up as well.
    for (std::size_t n = 0; n < list.size(); ++n) {
        EXPECT_EQ(list[n].altered, n == 60) << n;
        EXPECT_EQ(list[n].damaged, n == 82) << n;
    }
    EXPECT_EQ(list[82].bytes->size(), RecordedHours::kDamagedBytes);
    // Ten seconds at 4 a second give index 40. The second stretch starts at 120 because the gap
    // adds no pictures, and a time after the last picture gives the list size.
    EXPECT_EQ(hours->IndexAt(0, hours->At(7, 5, 10)), 40u);
    EXPECT_EQ(hours->IndexAt(0, hours->At(7, 5, 40)), 120u);
    EXPECT_EQ(hours->IndexAt(0, hours->At(8, 0, 0)), list.size());

    // The decoder's verdict: intact at 30, altered at 60; the damaged picture refused.
    CKV263Decoder decoder;
    ASSERT_EQ(decoder.Setup(320, 240), 1);
    std::vector<std::uint8_t> out(320 * 240 * 3 / 2);
    // One decoder takes the pictures in order from the first. All of them lie in the first
    // stretch, so the size set above holds throughout.
    for (std::size_t n = 0; n <= 82; ++n) {
        std::uint8_t type = 0;
        const int decoded = decoder.Decompress(&type, list[n].bytes->data(),
                                               static_cast<std::uint32_t>(list[n].bytes->size()), out.data(), 0);
        EXPECT_EQ(decoded, n == 82 ? 0 : 1) << n;
        if (n == 59) {
            EXPECT_TRUE(decoder.ReturnWmResult());
        }
        // Picture 61 is inter and was not altered itself, yet the verdict of the intra picture
        // before it still stands.
        if (n == 60 || n == 61) {
            EXPECT_FALSE(decoder.ReturnWmResult()) << n;
        }
    }
    // After the loop out must still hold picture 81, so this also checks that the refused picture
    // left the buffer alone. Decoded starts at picture 60 with a fresh decoder and has to reach
    // the same pixels as the run from picture 0.
    EXPECT_EQ(hours->Decoded(0, 81), out);
    EXPECT_TRUE(hours->Decoded(0, 82).empty());
    EXPECT_EQ(hours->Decoded(5, 0).size(), 720u * 480 * 3 / 2);
}

} // namespace
