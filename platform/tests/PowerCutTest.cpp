#include "platform/PowerCut.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/TestSupport.h"

namespace platform {
namespace {

constexpr std::uint64_t kLength = 16 * PowerCutModel::kPageSize;

class PowerCutModelTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return m_folder / name; }

    // Writes `fill` over pages [first, first + count) of an open file's view.
    static void Fill(void* view, std::size_t first, std::size_t count, std::uint8_t fill)
    {
        std::memset(static_cast<std::uint8_t*>(view) + first * PowerCutModel::kPageSize, fill,
                    count * PowerCutModel::kPageSize);
    }

    // The first byte of each page of the file as it is on disk now.
    std::vector<int> Pages(const std::string& path) const
    {
        const std::string bytes = platform::testing::ReadWholeFile(path);
        std::vector<int> pages;
        for (std::size_t at = 0; at < bytes.size(); at += PowerCutModel::kPageSize)
            pages.push_back(static_cast<std::uint8_t>(bytes[at]));
        return pages;
    }

    platform::testing::TempFolder m_folder{"power-cut"};
    PowerCutModel m_model;
};

// Pages flushed before the cut keep what the flush wrote; later writes, and
// flushes after the cut, are gone; a file only synced keeps its length.
TEST_F(PowerCutModelTest, KeepsExactlyWhatWasFlushedBeforeTheCut)
{
    const std::string path = Path("a.ORB");
    {
        ScopedMapFaultHook hook(m_model);
        MappedFile file;
        ASSERT_TRUE(file.Open(path, MapMode::Write, kLength).ok());
        void* view = nullptr;
        ASSERT_TRUE(file.MapView(0, 0, &view).ok());
        Fill(view, 0, 4, 1);
        ASSERT_TRUE(file.Flush(static_cast<std::uint8_t*>(view) + 100, 2 * PowerCutModel::kPageSize).ok()); // pages 0-2
        Fill(view, 1, 1, 2); // page 1 again, never flushed
        Fill(view, 8, 1, 3);
        m_model.Cut();
        ASSERT_TRUE(file.Flush(view, 0).ok()); // after the cut: reaches nothing
        file.Close();
    }
    ASSERT_EQ(Pages(path), std::vector<int>({1, 2, 1, 1, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0})); // before the restore
    const auto outcomes = m_model.Restore(PowerCutModel::Writeback::None);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_FALSE(outcomes[0].vanished);
    EXPECT_EQ(outcomes[0].pagesLost, 3u); // pages 1, 3 and 8
    EXPECT_EQ(Pages(path), std::vector<int>({1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// A file created and never synced is gone; one synced (SyncFile) stays with
// what it held when synced only where flushed; a file that existed before
// keeps its old content where nothing was flushed.
TEST_F(PowerCutModelTest, NeverSyncedFilesVanishAndOldContentIsDurable)
{
    const std::string fresh = Path("fresh.ORB");
    const std::string synced = Path("synced.ORB");
    const std::string old = Path("old.ORB");
    {
        MappedFile file;
        ASSERT_TRUE(file.Open(old, MapMode::Write, kLength).ok());
        void* view = nullptr;
        ASSERT_TRUE(file.MapView(0, 0, &view).ok());
        Fill(view, 0, 16, 7); // before the model: on the disk
    }
    {
        ScopedMapFaultHook hook(m_model);
        MappedFile a, b, c;
        void* va = nullptr;
        void* vb = nullptr;
        void* vc = nullptr;
        ASSERT_TRUE(a.Open(fresh, MapMode::Write, kLength).ok() && a.MapView(0, 0, &va).ok());
        ASSERT_TRUE(b.Open(synced, MapMode::Write, kLength).ok() && b.MapView(0, 0, &vb).ok());
        ASSERT_TRUE(c.Open(old, MapMode::WriteExisting, kLength).ok() && c.MapView(0, 0, &vc).ok());
        Fill(va, 0, 16, 1);
        Fill(vb, 0, 16, 1);
        ASSERT_TRUE(b.SyncFile().ok()); // fsync: everything written so far
        Fill(vc, 0, 16, 1);
        m_model.Cut();
    }
    m_model.Restore(PowerCutModel::Writeback::None);
    EXPECT_FALSE(std::filesystem::exists(fresh));
    EXPECT_EQ(Pages(old), std::vector<int>(16, 7));
    // SyncFile made the file and its length durable; its pages were never flushed.
    EXPECT_EQ(Pages(synced), std::vector<int>(16, 0));
}

// The random half keeps some unflushed pages and loses others, the same way
// for the same seed.
TEST_F(PowerCutModelTest, RandomHalfWritebackKeepsSomePagesByItsSeed)
{
    std::vector<int> first;
    for (int run = 0; run < 2; ++run) {
        const std::string path = Path("half" + std::to_string(run) + ".ORB");
        PowerCutModel model;
        {
            ScopedMapFaultHook hook(model);
            MappedFile file;
            void* view = nullptr;
            ASSERT_TRUE(file.Open(path, MapMode::Write, kLength).ok() && file.MapView(0, 0, &view).ok());
            ASSERT_TRUE(file.SyncFile().ok());
            Fill(view, 0, 16, 9);
            model.Cut();
        }
        model.Restore(PowerCutModel::Writeback::RandomHalf, 42);
        const std::vector<int> pages = Pages(path);
        const auto kept = std::count(pages.begin(), pages.end(), 9);
        EXPECT_GT(kept, 0);
        EXPECT_LT(kept, 16);
        if (run == 0)
            first = pages;
        else
            EXPECT_EQ(pages, first);
    }
}

} // namespace
} // namespace platform
