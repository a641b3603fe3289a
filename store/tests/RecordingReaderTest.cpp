// A reader steps through a record file while its channel records into it:
// every entry it sees below the published count is complete, and so is the
// picture it points at. Run under ThreadSanitizer in CI.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/testing/TestSupport.h"
#include "store/COrb.h"
#include "store/OrbFormat.h"
#include "store/tests/RecordedStore.h"
#include "store/tests/RecorderDriver.h"
#include "store/tests/StoreTestSupport.h"

namespace {

using storetest::RecordedStore;

constexpr std::uint32_t kChannel = 2;
constexpr std::uint32_t kPictures = 600;

std::uint32_t PictureSize(std::uint32_t seq)
{
    return 1000 + (seq * 37) % 700;
}

// True when the bytes are exactly those FillPicture wrote for the picture.
bool Intact(const std::uint8_t* data, std::uint32_t size, std::uint32_t seq)
{
    if (size != PictureSize(seq) || RecordedStore::SequenceOf(data, size) != seq)
        return false;
    for (std::uint32_t i = storetest::kPictureHeaderSize + 8; i < size; ++i) // after header, channel and number
        if (data[i] != static_cast<std::uint8_t>(seq + i))
            return false;
    return true;
}

TEST(StoreConcurrencyTest, AReaderStepsThroughAFileWhileItsChannelRecordsIntoIt)
{
    storetest::StoreEnvironment env("D");
    env.Clock().Set(2024, 1, 15, 10, 0, 0);
    storetest::RecorderDriver driver(storetest::RecorderSettings{.storeDrives = "D"});
    ASSERT_EQ(driver.StartChannel(kChannel), KVSTATUS_SUCCESS);
    ASSERT_EQ(driver.RecordPicture(kChannel, PictureSize(0), 0, 0,
                                   [](std::uint8_t* p) { RecordedStore::FillPicture(p, PictureSize(0), kChannel, 0); }),
              KVSTATUS_SUCCESS);

    std::atomic<bool> writerFailed{false};
    std::thread writer([&] {
        for (std::uint32_t seq = 1; seq < kPictures; ++seq) {
            env.Clock().AdvanceMs(40);
            const KVSTATUS status =
                driver.RecordPicture(kChannel, PictureSize(seq), 0, seq % 8 == 0 ? 0 : 1, [seq](std::uint8_t* p) {
                    RecordedStore::FillPicture(p, PictureSize(seq), kChannel, seq);
                });
            if (status != KVSTATUS_SUCCESS)
                writerFailed = true;
        }
    });

    // The reader opens the growing file by itself and takes each picture as
    // soon as its entry is published.
    COrb reader(0, kChannel);
    ASSERT_EQ(reader.Open("D:\\ORBDATA\\20240115\\02-202401151000-0000.ORB", MMF_MODE_READ), KVSTATUS_SUCCESS);
    std::uint32_t next = 0;
    std::uint32_t damaged = 0;
    const bool all = platform::testing::WaitUntil(
        [&] {
            const std::uint32_t count = reader.GetCount(ORB_TYPE_VIDEO);
            for (; next < count; ++next) {
                std::uint8_t* data = nullptr;
                std::uint32_t size = 0;
                if (reader.GetVideoData(next, &data, &size) != KVSTATUS_SUCCESS || !Intact(data, size, next) ||
                    reader.GetRecordKind(ORB_TYPE_VIDEO, next) != (next % 8 == 0 ? 0 : 1))
                    ++damaged;
            }
            return next >= kPictures || writerFailed;
        },
        std::chrono::seconds(120));
    writer.join();
    EXPECT_TRUE(all);
    EXPECT_FALSE(writerFailed);
    EXPECT_EQ(next, kPictures);
    EXPECT_EQ(damaged, 0u);
    reader.Close();
}

} // namespace
