/*
 * Models what a power cut would leave of files written through mappings. For each path the model
 * keeps the pages known to be durable: Track() fills them from the file when the path is first
 * seen, and Flushed() updates them. Cut() copies the pages that differ from their durable content
 * at that moment and stops later flushes from counting. Restore() then rewrites the real files
 * from those two sets and forgets them. One mutex covers this state, and the private helpers run
 * while their caller holds it.
 */
#include "platform/PowerCut.h"

#include <algorithm>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// The whole file, or nothing when it cannot be read.
bool ReadAll(const std::string& path, std::vector<std::uint8_t>* bytes)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    // Only a regular file has a size that can be relied on for the buffer.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        bytes->resize(static_cast<std::size_t>(st.st_size));
        std::size_t done = 0;
        while (ok && done < bytes->size()) {
            const ssize_t n = ::pread(fd, bytes->data() + done, bytes->size() - done, static_cast<off_t>(done));
            // A return of 0, when the file shrank after fstat, counts as failure, so the loop
            // cannot spin. An empty file never enters the loop and is read successfully.
            ok = n > 0;
            if (ok)
                done += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
    return ok;
}

// pwrite may take fewer bytes than asked, so this goes on from where it stopped until all are
// written or a call makes no progress.
bool WriteAt(int fd, std::uint64_t offset, const std::uint8_t* data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(offset + done));
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

// The caller holds m_mutex. The reference stays good while other paths are added, because a
// std::map does not move its nodes.
PowerCutModel::File& PowerCutModel::Track(const std::string& path)
{
    auto [it, added] = m_files.try_emplace(path);
    if (added) {
        // What the file held before this process opened it is on the disk.
        std::vector<std::uint8_t> bytes;
        if (ReadAll(path, &bytes)) {
            for (std::size_t at = 0; at < bytes.size(); at += kPageSize) {
                // The last page may be short: a file of 10000 bytes gives pages of 4096, 4096 and
                // 1808 bytes.
                const std::size_t n = std::min(kPageSize, bytes.size() - at);
                if (std::any_of(bytes.begin() + at, bytes.begin() + at + n, [](std::uint8_t b) { return b != 0; }))
                    it->second.pages[at / kPageSize].assign(bytes.begin() + at, bytes.begin() + at + n);
            }
            // The file was there already, so its directory entry survives the cut without any
            // flush.
            it->second.synced = true;
        } else {
            it->second.created = true;
        }
    }
    return it->second;
}

int PowerCutModel::Fault(MapStep step, std::string_view path)
{
    // Recording the file at this step catches its content before the process writes to it. The
    // model only watches, so the result is 0 for every step.
    if (step == MapStep::Create) {
        std::lock_guard lock(m_mutex);
        Track(std::string(path));
    }
    return 0;
}

void PowerCutModel::Flushed(std::string_view path, std::uint64_t offset, const void* data, std::size_t size)
{
    std::lock_guard lock(m_mutex);
    // From the cut on, the durable pages stay frozen.
    if (m_cut)
        return;
    File& file = Track(std::string(path));
    file.synced = true;
    ++m_flushes;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // Flushes start on a page; the last page may be short at the file's end.
    // A page never stored and still all zeros needs no entry (zeros are the default).
    for (std::size_t at = 0; at < size; at += kPageSize) {
        const std::size_t n = std::min(kPageSize, size - at);
        // With offset 8192 and at 4096 this is 12288 / 4096, page 3.
        const std::uint64_t index = (offset + at) / kPageSize;
        const auto page = file.pages.find(index);
        // A page with an entry is replaced even by zeros; otherwise Restore would bring its older
        // bytes back.
        if (page != file.pages.end())
            page->second.assign(bytes + at, bytes + at + n);
        else if (std::any_of(bytes + at, bytes + at + n, [](std::uint8_t b) { return b != 0; }))
            file.pages[index].assign(bytes + at, bytes + at + n);
    }
}

void PowerCutModel::Synced(std::string_view path)
{
    std::lock_guard lock(m_mutex);
    if (!m_cut)
        Track(std::string(path)).synced = true;
}

template <typename Visit>
void PowerCutModel::ForEachChangedPage(int fd, const File& file, Visit&& visit)
{
    static const std::vector<std::uint8_t> zeros(kPageSize, 0);
    struct stat st {};
    // An empty file has no pages to compare, and mmap refuses a length of zero.
    if (::fstat(fd, &st) != 0 || st.st_size <= 0)
        return;
    const auto size = static_cast<std::size_t>(st.st_size);
    // Read through a mapping of the file: the page cache itself, no copies.
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (mapped == MAP_FAILED)
        return;
    const auto* now = static_cast<const std::uint8_t*>(mapped);
    for (std::size_t at = 0; at < size; at += kPageSize) {
        const std::size_t n = std::min(kPageSize, size - at);
        const std::uint64_t index = at / kPageSize;
        const auto page = file.pages.find(index);
        // A stored page shorter than what the file now holds counts as changed. If 100 bytes of
        // the last page were flushed and the file has since grown to 300 there, the other 200 were
        // never made durable.
        const bool same = page == file.pages.end()
                              ? std::memcmp(zeros.data(), now + at, n) == 0
                              : page->second.size() >= n && std::memcmp(page->second.data(), now + at, n) == 0;
        if (!same)
            visit(index, now + at, n);
    }
    ::munmap(mapped, size);
}

void PowerCutModel::Cut()
{
    std::lock_guard lock(m_mutex);
    if (m_cut)
        return;
    m_cut = true;
    // The pages changed but not durable at this moment are those the disk
    // may have written back on its own; whatever is written after the cut
    // never reaches it.
    std::vector<std::uint8_t> page(kPageSize);
    for (auto& [path, file] : m_files) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        ForEachChangedPage(fd, file, [&](std::uint64_t index, const std::uint8_t* bytes, std::size_t n) {
            // The bytes are copied because the mapping is gone once the walk ends.
            file.atCut[index].assign(bytes, bytes + n);
        });
        ::close(fd);
    }
}

std::vector<PowerCutModel::FileOutcome> PowerCutModel::Restore(Writeback writeback, std::uint64_t seed)
{
    std::lock_guard lock(m_mutex);
    // Files are visited in path order and pages in rising order, so the same seed over the same
    // state makes the same choices.
    std::mt19937_64 random(seed);
    const auto coin = [&] { return (random() & 1) != 0; };
    std::vector<FileOutcome> outcomes;
    for (const auto& [path, file] : m_files) {
        FileOutcome outcome;
        outcome.path = path;
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            continue; // removed meanwhile
        // The coin is tossed only for a file never synced under RandomHalf; other files use up no
        // random number here.
        const bool keepEntry = file.synced || (writeback == Writeback::RandomHalf && coin());
        if (!keepEntry) {
            ::close(fd);
            ::unlink(path.c_str());
            outcome.vanished = true;
            outcomes.push_back(outcome);
            continue;
        }
        // Each page that differs from its durable content goes back to it,
        // or (RandomHalf, even odds) to what it held at the cut.
        std::vector<std::uint8_t> durable(kPageSize);
        ForEachChangedPage(fd, file, [&](std::uint64_t index, const std::uint8_t* bytes, std::size_t n) {
            const auto atCut = file.atCut.find(index);
            // A page first changed after the cut has no copy in atCut, so it can only go back to
            // its durable content.
            const bool written = writeback == Writeback::RandomHalf && atCut != file.atCut.end() && coin();
            const std::uint8_t* target = nullptr;
            if (written) {
                target = atCut->second.data();
            } else {
                // Start from zeros: a page without an entry is all zeros, and a stored page
                // shorter than n is filled up with them.
                std::fill(durable.begin(), durable.end(), 0);
                const auto page = file.pages.find(index);
                if (page != file.pages.end())
                    std::memcpy(durable.data(), page->second.data(), std::min(n, page->second.size()));
                target = durable.data();
            }
            // A page that already holds the wanted bytes is neither written nor counted as lost.
            if (std::memcmp(target, bytes, n) != 0) {
                WriteAt(fd, index * kPageSize, target, n);
                ++outcome.pagesLost;
            }
        });
        ::fsync(fd);
        ::close(fd);
        outcomes.push_back(outcome);
    }
    m_files.clear();
    return outcomes;
}

} // namespace platform
