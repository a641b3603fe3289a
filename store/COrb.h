#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "store/CLock.h"
#include "store/CMmf.h"
#include "store/IOrb.h"
#include "store/OrbFormat.h"

// One ORB record file opened through its 16 MB mapping (see OrbFormat.h).
// The storage manager keeps one per channel and reuses it hour after hour;
// readers open their own objects on closed or growing files.
class COrb : public CMmf, public IOrb {
public:
    // Object states.
    static constexpr std::uint8_t kClosed = 0;
    static constexpr std::uint8_t kOpenNoHeader = 1;
    static constexpr std::uint8_t kWriting = 2;
    static constexpr std::uint8_t kReading = 4;

    COrb(std::uintptr_t baseHint, std::uint32_t channel);
    ~COrb() override;

    // IOrb
    KVSTATUS Open(const char* path, std::uint32_t mode) override;
    KVSTATUS Close() override;
    KVSTATUS WriteHeader(std::uint32_t version, std::uint32_t width, std::uint32_t height, std::uint32_t fourCC,
                         std::uint32_t fileNumber) override;
    KVSTATUS GetVideoData(std::uint32_t index, std::uint8_t** data, std::uint32_t* size) override;
    void Reserved1(std::uint32_t, std::uint32_t) override {}
    KVSTATUS GetRecordData(std::uint32_t type, std::uint32_t index, std::uint8_t** data,
                           std::uint32_t* size) override;
    void Reserved2(std::uint32_t, std::uint32_t, std::uint32_t) override {}
    KVSTATUS CheckMemory(std::uint32_t length) override;
    bool AppendAudioIndex(std::uint32_t size, const FILETIME* time) override;
    bool AppendIndex(std::uint32_t type, std::uint32_t size, std::uint8_t events, std::uint8_t kind) override;
    KVSTATUS SetWaveFormat(std::uint32_t samplesPerSec, std::uint16_t bitsPerSample) override;
    std::uint32_t GetVersion() override;
    std::uint8_t GetStatus() override;
    const char* GetFileName() override;
    KVSTATUS GetResolution(std::uint32_t* width, std::uint32_t* height) override;
    std::uint32_t GetTotalRecords() override;
    const FILETIME* GetStartTime() override;
    const FILETIME* GetLastTime() override;
    std::uint32_t GetFourCC() override;
    std::uint32_t GetCount(std::uint32_t type) override;
    std::uint32_t GetRecordOffset(std::uint32_t type, std::uint32_t index) override;
    std::uint32_t GetRecordSize(std::uint32_t type, std::uint32_t index) override;
    const FILETIME* GetRecordTime(std::uint32_t type, std::uint32_t index) override;
    std::uint8_t GetRecordEvents(std::uint32_t type, std::uint32_t index) override;
    std::uint8_t GetRecordKind(std::uint32_t type, std::uint32_t index) override;
    std::uint32_t GetRecordOffsetAgain(std::uint32_t type, std::uint32_t index) override;
    std::uint32_t GetRecordSizeAgain(std::uint32_t type, std::uint32_t index) override;
    const FILETIME* GetRecordTimeAgain(std::uint32_t type, std::uint32_t index) override;
    KVSTATUS FindIntraBefore(FILETIME* time, std::uint32_t* index) override;
    KVSTATUS FindIntraAfter(FILETIME* time, std::uint32_t* index) override;
    KVSTATUS FindLastIntra(std::uint32_t* index) override;
    KVSTATUS CheckTime(const FILETIME& time) override;
    std::uint8_t* AcquireWritePointer() override;
    std::uint8_t* AcquireWritePointer(std::uint32_t room) override;
    KVSTATUS ReleaseWritePointer(std::uint8_t* pointer, std::uint32_t size) override;
    KVSTATUS ReleaseWritePointer(std::uint8_t* pointer) override;
    KVSTATUS GetUsedSize(std::uint32_t* used) override;
    KVSTATUS Finalize() override;
    void* GetEntry(std::uint32_t type, std::uint32_t index) override;
    KVSTATUS GetWaveFormat(ORB_WAVEFORMAT* format) override;

    // As Open, mapping only the header area (the indexes) for playback.
    KVSTATUS OpenForIndex(const char* path, std::uint32_t mode);
    // WriteHeader with the time the caller named the file by, so the name in
    // the header and the name on disk are the same.
    KVSTATUS WriteHeaderAt(std::uint32_t width, std::uint32_t height, std::uint32_t fourCC,
                           std::uint32_t fileNumber, FILETIME startTime);
    // AppendIndex with the time the caller read for the entry.
    bool AppendIndexAt(std::uint32_t type, std::uint32_t size, std::uint8_t events, std::uint8_t kind,
                       FILETIME now);
    // Makes what was appended durable in the order a power cut needs: the
    // records since the last flush, then the header area that names them,
    // then (the first time) the file itself. The header stays "appended"
    // (status 2). The records up to the total found at the start go to the
    // disk without the write lock, so a writer appends meanwhile; the write
    // lock is held only for what came since and the header. Success, or
    // KVSTATUS_FAILED when not writing or the disk refused.
    KVSTATUS FlushWritten();
    KVSTATUS GetBaseHint(std::uintptr_t* hint) const;
    // The first per-second cell, when open and of version 336; else null.
    ORB_SECOND_CELL* GetSecondTable();
    KVSTATUS ErrorHandler(KVSTATUS status);

    std::uint8_t State() const { return m_state; }

private:
    KVSTATUS OpenMapped(const char* path, std::uint32_t mode, std::uint32_t viewLength);
    void Reset();
    void FinalizeFields();
    // The write lock held: the records from the last durable total to the
    // current one, then the header area, then (the first time) the file.
    // False when any step failed.
    bool MakeDurableLocked();
    void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));

    bool IsOpen() const { return (m_state == kWriting || m_state == kReading) && m_pView != nullptr; }
    ORB_FILE_HEADER* Area() const { return reinterpret_cast<ORB_FILE_HEADER*>(m_pView); }
    ORB_STD_INDEX_HEADER* IndexHeader(std::uint32_t type) const;
    // The stored count of a kind clamped to its capacity (0 for another type).
    std::uint32_t StoredCount(std::uint32_t type) const;
    // The entry of a video, caption or watermark record below the stored count.
    ORB_INDEX_ENTRY* IndexEntry(std::uint32_t type, std::uint32_t index) const;
    ORB_AUDIO_ENTRY* AudioEntry(std::uint32_t index) const;
    std::uint32_t DataStart() const;

    std::uint32_t m_channel;
    std::uint32_t m_mode = MMF_MODE_WRITE;
    std::uintptr_t m_baseHint;
    std::uint8_t m_state = kClosed;
    std::uint32_t m_videoCount = 0;
    std::uint32_t m_audioCount = 0;
    std::uint32_t m_captionCount = 0;
    std::uint32_t m_watermarkCount = 0;
    std::uint32_t m_total = 0;
    std::uint8_t* m_pView = nullptr;
    std::uint32_t m_viewLength = 0;
    CLock m_writeLock;
    // Held by a flush for its whole run, and by Open, Close and Finalize: the
    // file stays open and mapped while a flush writes records outside the
    // write lock. Always taken before the write lock, never while holding it.
    std::mutex m_flushLock;
    std::uint32_t m_indexOnly = 0;
    std::uint32_t m_durableTotal = 0; // data bytes the last flush made durable
    bool m_fileSynced = false;        // the file (size, folder entry) is durable

    // The thread holding a granted write pointer and how many it holds; a
    // release by any other thread must not leave a lock it does not own.
    std::atomic<std::thread::id> m_pointerOwner{};
    int m_pointerDepth = 0;
};
