#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/MappedFile.h"

namespace platform {

// A power cut over the mapped files of this process, for tests: installed as
// the map hook, it keeps for each file it sees opened what a power cut would
// leave of it. A page is durable once a Flush covered it (msync MS_SYNC); a
// file this process created is there after the cut only once it was synced
// (a Flush or a SyncFile); what a file held when first opened is durable.
// Everything else written through a mapping is what the cut may lose.
//
// Use: install (ScopedMapFaultHook), let the code under test write, Cut()
// at the chosen moment (nothing becomes durable after it, so the code under
// test may go on and close its files), then Restore() puts every file back
// to what the cut left. Thread-safe.
class PowerCutModel : public MapFaultHook {
public:
    // What the disk had written back on its own when the power went.
    enum class Writeback {
        None,       // only what was made durable
        RandomHalf, // and each other page changed before the cut with even odds, as it was then
                    // (the kernel writes back in its own order)
    };

    static constexpr std::size_t kPageSize = 4096;

    int Fault(MapStep step, std::string_view path) override;
    void Flushed(std::string_view path, std::uint64_t offset, const void* data, std::size_t size) override;
    void Synced(std::string_view path) override;

    // The power goes: nothing flushed or synced from now on is durable, and
    // nothing written from now on reaches the disk.
    void Cut();
    bool IsCut() const;

    // What Restore did to one file.
    struct FileOutcome {
        std::string path;
        bool vanished = false;    // removed: never synced (or, RandomHalf, its entry not written back)
        std::size_t pagesLost = 0; // pages put back to their durable content
    };
    // Puts every file seen back to what the cut left (Cut first); `seed`
    // picks the pages RandomHalf keeps. Files removed meanwhile stay removed.
    std::vector<FileOutcome> Restore(Writeback writeback, std::uint64_t seed = 0);

    // Pages made durable so far (all files), and how many flushes did it.
    std::size_t DurablePages() const;
    int Flushes() const;

private:
    struct File {
        bool created = false; // did not exist when first seen
        bool synced = false;
        std::map<std::uint64_t, std::vector<std::uint8_t>> pages; // durable pages by index (others: zeros)
        std::map<std::uint64_t, std::vector<std::uint8_t>> atCut; // pages changed and not durable at the cut
    };
    // Calls visit(index, bytes, size) for each page of the open file that
    // differs from its durable content.
    template <typename Visit>
    static void ForEachChangedPage(int fd, const File& file, Visit&& visit);
    File& Track(const std::string& path);

    mutable std::mutex m_mutex;
    std::map<std::string, File> m_files;
    bool m_cut = false;
    int m_flushes = 0;
};

} // namespace platform
