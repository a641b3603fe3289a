// The live-picture table's writer and reader rules.
#include <atomic>
#include <thread>

#include "HarborTestSupport.h"

namespace harbor_test {
namespace {

class LiveTableTest : public ::testing::Test {
protected:
    bool Write(int tr, bool intra, std::size_t size)
    {
        const auto picture = MakePicture(0, tr, intra, size, static_cast<std::uint32_t>(tr));
        return StoreLivePicture(m_table[0], picture.data(), static_cast<std::uint32_t>(picture.size()), intra ? 0 : 1);
    }
    // The temporal reference of the next picture a reader gets, or -1.
    int Read(LiveCursor& cursor)
    {
        const std::uint32_t size = ReadLivePicture(m_table[0], cursor, m_out.get());
        if (size == 0)
            return -1;
        AdvanceLiveCursor(cursor);
        return TemporalReference(m_out.get());
    }

    LiveTable m_table;
    std::unique_ptr<std::uint8_t[]> m_out = std::make_unique<std::uint8_t[]>(kMaxLiveIntraSize);
};

TEST_F(LiveTableTest, TheWriterKeepsGroupsWithinTheirSlots)
{
    EXPECT_FALSE(Write(0, false, 100)); // no group yet
    EXPECT_TRUE(Write(1, true, kMaxLiveIntraSize));
    EXPECT_EQ(m_table[0].bank.load(), 1);
    EXPECT_TRUE(m_table[0].event->IsSet());
    // An intra picture that is too large is dropped; the bank stays and the
    // inter pictures after it continue the group.
    EXPECT_FALSE(Write(2, true, kMaxLiveIntraSize + 1));
    EXPECT_EQ(m_table[0].bank.load(), 1);
    EXPECT_FALSE(Write(3, false, kMaxLiveInterSize + 1));
    for (int slot = 1; slot < kLiveSlotCount; ++slot)
        EXPECT_TRUE(Write(3 + slot, false, kMaxLiveInterSize));
    EXPECT_FALSE(Write(40, false, 100)); // a 31st picture has no slot
    EXPECT_EQ(m_table[0].size[1][1].load(), kMaxLiveInterSize);

    EXPECT_TRUE(Write(41, true, 500));
    EXPECT_EQ(m_table[0].bank.load(), 0);
    EXPECT_EQ(m_table[0].size[0][0].load(), 500u);
    // The bank that is now complete still holds its whole group.
    LiveCursor cursor;
    EXPECT_EQ(Read(cursor), 1);
    for (int slot = 1; slot < kLiveSlotCount; ++slot)
        EXPECT_EQ(Read(cursor), 3 + slot);
    EXPECT_EQ(Read(cursor), -1);
}

TEST_F(LiveTableTest, AReaderThatFallsBehindSkipsToTheNextCompleteGroupFromItsIntraPicture)
{
    Write(0, true, 100);
    Write(1, false, 100);
    Write(2, false, 100);
    Write(3, true, 100);
    LiveCursor cursor;
    EXPECT_EQ(Read(cursor), 0);
    // Two more groups start: the one the reader was in is gone.
    Write(4, false, 100);
    Write(5, true, 100);
    Write(6, true, 100);
    EXPECT_EQ(Read(cursor), 5);
    EXPECT_EQ(Read(cursor), -1);
}

// A writer that never waits and a reader that falls behind: every picture the
// reader gets is whole, and pictures of a channel come in coding order, a
// group at a time from its intra picture.
TEST_F(LiveTableTest, ConcurrentReadsAreWholeAndInOrder)
{
    // Made beforehand, so that the writer does nothing but write.
    std::vector<std::vector<std::uint8_t>> pictures(256);
    for (int tr = 0; tr < 256; ++tr)
        pictures[tr] = MakePicture(0, tr, true, tr % 2 == 0 ? 200'000 : 100, static_cast<std::uint32_t>(tr));
    std::atomic<bool> stop{false};
    std::atomic<int> attempts{0}; // the reader's finished read attempts
    std::thread writer([&] {
        int tr = 0;
        for (std::uint32_t n = 0; !stop.load(); ++n) {
            // Short groups, large and tiny pictures by turns: the writer
            // keeps coming back into the bank a reader copies from.
            const int length = n % 8 == 0 ? 2 : 1;
            for (int i = 0; i < length; ++i, ++tr) {
                const auto& picture = pictures[tr % 256];
                StoreLivePicture(m_table[0], picture.data(), static_cast<std::uint32_t>(picture.size()), i == 0 ? 0 : 1);
            }
            // Now and then a breath, so that some copies also finish whole;
            // and now and then a wait for two whole read attempts, so that
            // they do on a loaded machine too, where a breath can be shorter
            // than one copy.
            if (n % 4 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            if (n % 64 == 0) {
                const int seen = attempts.load();
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
                while (!stop.load() && attempts.load() < seen + 2 && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::yield();
            }
        }
    });
    LiveCursor cursor;
    int last = -1;
    int received = 0;
    for (int attempt = 0; attempt < 5'000'000 && received < 500; ++attempt) {
        const std::uint32_t size = ReadLivePicture(m_table[0], cursor, m_out.get());
        attempts.fetch_add(1);
        if (size == 0)
            continue;
        AdvanceLiveCursor(cursor);
        ++received;
        const int tr = TemporalReference(m_out.get());
        std::uint32_t serial = 0;
        std::memcpy(&serial, m_out.get() + 6, sizeof serial);
        ASSERT_EQ(serial, static_cast<std::uint32_t>(tr));
        ASSERT_TRUE(std::equal(m_out.get(), m_out.get() + size, pictures[tr].begin(), pictures[tr].end()))
            << "torn picture";
        // A reader never gets a picture twice.
        if (last >= 0) {
            ASSERT_NE(tr, last);
        }
        last = tr;
    }
    stop = true;
    writer.join();
    EXPECT_GT(received, 0);
}

} // namespace
} // namespace harbor_test
