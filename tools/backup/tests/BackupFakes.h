/*
 * Lets tests run backup code without a drive or files on disk. A test fills one Faults object and
 * gives it to both doubles, which keep a reference and look at it on each call, so a fault can be
 * changed midway. Counters and handle sets belong to the test and are reached through pointers;
 * they and the Faults object must outlive the doubles.
 */
#pragma once
// Test doubles of the burn layer: a disc master and an image that fail where
// a test says, and an image that counts every release.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tools/backup/CDiscMaster.h"

namespace backuptest {

using backup::HRESULT;

// Results the doubles give; S_OK everywhere at first.
struct Faults {
    HRESULT open = backup::S_OK;
    HRESULT setActive = backup::S_OK;
    HRESULT clear = backup::S_OK;
    HRESULT addData = backup::S_OK;
    HRESULT record = backup::S_OK;
    HRESULT createRoot = backup::S_OK;
    // A listed name returns its value as it stands and creates no handle, so success cases are
    // left out of the map.
    std::map<std::string, HRESULT> createStorage; // by name
    HRESULT createStream = backup::S_OK;
    // Narrows createStream and has no effect while that result is a success.
    std::string streamName;                       // fails only this stream ("" all)
    HRESULT write = backup::S_OK;
    // Independent of `write`: the call can return S_OK and still report one byte too few, for
    // example 511 of 512.
    bool shortWrite = false;
};

class FakeDiscMaster : public backup::CDiscMaster {
public:
    FakeDiscMaster(std::vector<backup::RecorderInfo> recorders, const Faults& faults, int* recordings)
        : m_recorders(std::move(recorders)), m_faults(faults), m_recordings(recordings)
    {
    }
    HRESULT Open() override { return m_faults.open; }
    HRESULT SetActiveRecorder(const backup::RecorderInfo&) override { return m_faults.setActive; }
    HRESULT GetActiveFormat(backup::DiscFormat* format) override
    {
        *format = backup::DiscFormat::Joliet;
        return backup::S_OK;
    }
    HRESULT SetActiveFormat(backup::DiscFormat) override { return backup::S_OK; }
    HRESULT ClearFormatContent() override { return m_faults.clear; }
    // Keeps the sink but never calls it, so a recording on this double reports no progress.
    HRESULT ProgressAdvise(backup::IDiscProgressSink* sink, int* cookie) override
    {
        m_sink = sink;
        *cookie = 7;
        return backup::S_OK;
    }
    HRESULT ProgressUnadvise(int) override { return backup::S_OK; }
    HRESULT GetTotalDataBlocks(std::uint64_t* blocks) override
    {
        *blocks = 3'000'000; // a DVD's worth: more than 32 bits of bytes
        return backup::S_OK;
    }
    HRESULT GetUsedDataBlocks(std::uint64_t* blocks) override
    {
        *blocks = 0;
        return backup::S_OK;
    }
    // With the block count above, the capacity is 3,000,000 * 2048 = 6,144,000,000 bytes, beyond
    // the 4,294,967,295 that 32 bits can hold.
    HRESULT GetDataBlockSize(std::uint32_t* bytes) override
    {
        *bytes = 2048;
        return backup::S_OK;
    }
    HRESULT AddData(backup::IImageBuilder&, bool) override { return m_faults.addData; }
    // Counts successful recordings only; `m_recordings` may be null when a test does not need the
    // count.
    HRESULT RecordDisc(bool, bool) override
    {
        if (backup::Succeeded(m_faults.record) && m_recordings)
            ++*m_recordings;
        return m_faults.record;
    }

protected:
    HRESULT ListRecorders(std::vector<backup::RecorderInfo>* recorders) override
    {
        *recorders = m_recorders;
        return backup::S_OK;
    }

private:
    // Separate from the base class's private list of the same name; ListRecorders copies this one
    // out.
    std::vector<backup::RecorderInfo> m_recorders;
    const Faults& m_faults;
    int* m_recordings;
    backup::IDiscProgressSink* m_sink = nullptr;
};

// An image in memory: storages and streams by handle, every release counted.
class FakeImage : public backup::IImageBuilder {
public:
    // Both pointers are used unchecked and must not be null. After a correct run `live` is empty
    // and each count in `releases` is 1; a leak stays in `live`, and a double release shows as 2.
    FakeImage(const Faults& faults, std::map<Handle, int>* releases, std::set<Handle>* live)
        : m_faults(faults), m_releases(releases), m_live(live)
    {
    }
    HRESULT CreateRoot(Handle* root) override
    {
        if (backup::Failed(m_faults.createRoot))
            return m_faults.createRoot;
        *root = New();
        return backup::S_OK;
    }
    HRESULT CreateStorage(Handle, std::string_view name, Handle* storage) override
    {
        auto it = m_faults.createStorage.find(std::string(name));
        if (it != m_faults.createStorage.end())
            return it->second;
        *storage = New();
        return backup::S_OK;
    }
    HRESULT CreateStream(Handle, std::string_view name, Handle* stream) override
    {
        if (backup::Failed(m_faults.createStream) && (m_faults.streamName.empty() || m_faults.streamName == name))
            return m_faults.createStream;
        *stream = New();
        return backup::S_OK;
    }
    // The byte count is set even when the result is a failure.
    HRESULT Write(Handle, const void*, std::size_t size, std::size_t* written) override
    {
        *written = m_faults.shortWrite && size > 0 ? size - 1 : size;
        return m_faults.write;
    }
    void Release(Handle handle) override
    {
        // Indexing starts an unknown handle at zero, so releasing one that was never created, 0
        // included, is counted as well.
        ++(*m_releases)[handle];
        m_live->erase(handle);
    }
    std::string ContentFolder() const override { return {}; }

private:
    // Increments first, so handles start at 1 and 0 remains free to mean none.
    Handle New()
    {
        Handle handle = ++s_last;
        m_live->insert(handle);
        return handle;
    }
    // Shared by all images of the test program, so handles stay distinct when several images
    // report into one map. Tests should not expect particular numbers.
    static inline Handle s_last = 0;
    const Faults& m_faults;
    std::map<Handle, int>* m_releases;
    std::set<Handle>* m_live;
};

} // namespace backuptest
