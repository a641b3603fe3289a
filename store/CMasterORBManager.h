#pragma once
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Channels.h"
#include "TimeRecords.h"
#include "platform/FileSystem.h"
#include "platform/MessageBus.h"
#include "store/CLock.h"
#include "store/CSortedArray.h"
#include "store/DayIndex.h"
#include "store/IMasterORBManager.h"

class CAddressManager;
class CDriveManager;
class COrb;
class CTimeManager;
class IAddressManager;
class IDriveManager;
class ITimeManager;

// The write side of the store, owned by the recorder: one record file per
// channel and clock hour on the current store drive, the index entries of
// pictures, sound, captions and watermark records, the day index, and the
// overwrite of the oldest hour when the store drives are full.
//
// A power cut loses at most the last second of each open file: once a second
// the channel's writer thread, after an append, asks the flusher thread to
// make the file's records and then the header naming them durable (the
// records go to the disk while the writer goes on appending; the writer waits
// only while the header goes); a close makes everything durable.
//
// Its one thread is that flusher, started by the constructor and joined by
// the destructor; every other operation runs on its caller's. Each channel is
// recorded by one thread (GetCurrentOrb, the write pointer, UpdateIndex and
// the hour roll's StopSave and StartSave); StartSave takes the start lock
// (and runs any overwrite under it), StopSave the stop lock; the day index
// has a lock of its own, and its event cells are OR-ed atomically.
//
// How the recorder drives it:
//   construct; InitAddress; GetDriveManager -> SetStoreDrive; SetOverWrite;
//   SetThreshold; GetTimeManager -> Init(drive manager);
//   per channel StartSave(channel, width, height, "KVVD", rate, bits);
//   per picture: GetCurrentOrb (null: StopSave + StartSave, ask again);
//     AcquireWritePointer(614,400); encode at the pointer; ReleaseWritePointer;
//     UpdateIndex(channel, size, ORB_TYPE_VIDEO, events, kind);
//   per sound block: GetCurrentOrb; AcquireWritePointer(size); copy;
//     ReleaseWritePointer; UpdateIndex(channel, size);
//   at the end StopSave per channel and destroy.
class CMasterORBManager : public IMasterORBManager {
public:
    CMasterORBManager();
    virtual ~CMasterORBManager();
    CMasterORBManager(const CMasterORBManager&) = delete;
    CMasterORBManager& operator=(const CMasterORBManager&) = delete;

    KVSTATUS GetResolution(std::uint32_t channel, std::uint16_t* width, std::uint16_t* height) override;
    // Always success for a valid channel; `*orb` is null when the channel is
    // stopped or the clock has reached a later hour or day than the file's
    // last use (the caller then stops and starts the channel).
    KVSTATUS GetCurrentOrb(std::uint32_t channel, IOrb** orb) override;
    KVSTATUS StartSave(std::uint32_t channel, std::uint32_t width, std::uint32_t height, std::uint32_t fourCC,
                       std::uint32_t samplesPerSec, std::uint16_t bitsPerSample) override;
    // Closes the channel's file and writes the day index; then whether any
    // chosen store drive still has room (success, or 128 when none has).
    KVSTATUS StopSave(std::uint32_t channel) override;
    KVSTATUS InitAddress() override;

    KVSTATUS GetDriveManager(IDriveManager** driveManager);
    KVSTATUS GetTimeManager(ITimeManager** timeManager);
    KVSTATUS GetAddressManager(IAddressManager** addressManager);
    // The same managers with a share of their ownership: a holder (a
    // playback manager) keeps them alive past this object.
    std::shared_ptr<IDriveManager> SharedDriveManager() const;
    std::shared_ptr<IAddressManager> SharedAddressManager() const;
    KVSTATUS SetOverWrite(bool on);
    KVSTATUS OnDebug(bool on);

    // The entry of a video (16), caption (18) or watermark (19) record just
    // written through the channel's write pointer.
    KVSTATUS UpdateIndex(std::uint32_t channel, std::uint32_t size, std::uint32_t type, std::uint8_t events,
                         std::uint8_t kind);
    // The entry of a sound block just written.
    KVSTATUS UpdateIndex(std::uint32_t channel, std::uint32_t size);

    KVSTATUS CloseAllFiles();
    // Waits until the flushes asked for so far are done (a test cuts the
    // power at a moment it chose this way). False after `timeoutMs`.
    bool WaitFlushed(std::uint32_t timeoutMs);
    KVSTATUS ErrorHandler(std::uint32_t channel, KVSTATUS status);
    KVSTATUS Log(std::uint32_t eventCode, std::uint32_t channel, int flag, const char* format, ...)
        __attribute__((format(printf, 5, 6)));

protected:
    // StartSave under the start lock, for a stopped channel.
    KVSTATUS StartSaveLocked(std::uint32_t channel, std::uint32_t width, std::uint32_t height, std::uint32_t fourCC,
                             std::uint32_t samplesPerSec, std::uint16_t bitsPerSample);
    // Names the channel's next file (number at least `atLeast`) by one
    // reading of the clock.
    KVSTATUS FillPath(std::uint32_t channel, std::uint32_t atLeast);
    KVSTATUS MakeDir(std::uint32_t channel);
    // The day index of the day `now` falls in (the time the starting file is
    // named by, so that the file and its day index agree on the day).
    KVSTATUS StartIndexSave(FILETIME now);
    KVSTATUS FillIndexPath(FILETIME now);
    KVSTATUS MakeIndexDir();
    KVSTATUS MakeIndexFile();
    KVSTATUS StopIndexSave();
    // m_indexLock held: writes the body in memory into the open file; then
    // also closes it.
    KVSTATUS WriteIndexBodyLocked();
    KVSTATUS CloseIndexLocked();
    // m_indexLock held: the index in memory moves on to another day; the
    // body so far becomes the last day's.
    void SwitchDayLocked(std::uint64_t day);
    // m_indexLock held: writes the last day's body when marks came late.
    KVSTATUS WriteLastDayLocked();
    KVSTATUS RunOverWrite();
    // Parts of the overwrite: the record files of one hour ("YYYYMMDDhh") of
    // a day on the store drives `letters`; the day indexes of a day; whether
    // a day still holds a record file on any of them; and the deletion of a
    // list of store paths (a file that cannot go is logged and announced by
    // "MMF Message", and the result is a failure).
    KVSTATUS DeleteHour(const std::string& letters, const std::string& directory, const std::string& day,
                        const std::string& hour);
    KVSTATUS DeleteDayIndexes(const std::string& letters, const std::string& directory, const std::string& day);
    bool DayHoldsRecordFiles(const std::string& letters, const std::string& directory, const std::string& day);
    KVSTATUS DeleteStoreFiles(const CSortedArray<std::string>& paths);
    // Whether a channel is recording into the file at this store path.
    bool IsRecording(const std::string& path) const;

private:
    struct StorageChannel {
        char driveLetter = 0;
        std::string storeDirectory;
        std::string dayFolder;
        std::string fileName;
        std::string path;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint32_t fourCC = 0;
        std::uint32_t fileNumber = 0;
        FILETIME nameTime{}; // the time the file is named by, written into its header too
        // The date and hour of the file's last use, as one ordered number
        // (YYYYMMDDhh), so it compares in one step.
        std::atomic<std::uint64_t> lastAccess{0};
        // The date and hour the file is named by (YYYYMMDDhh): its day index cells.
        std::atomic<std::uint64_t> fileHour{0};
        std::unique_ptr<COrb> orb;
        std::atomic<std::uint32_t> stopped{1};
        std::uint64_t lastFlushMs = 0; // the monotonic time of the file's last flush (its writer's thread)
        bool firstFlushAsked = false;  // the file's first record asked for its first flush (its writer's thread)
        KVSTATUS lastStart = KVSTATUS_SUCCESS; // the result of the channel's last start (start lock)
    };

    // The channel's file when it may take an entry stamped `now` (running,
    // and `now` not in a later hour or day than the file's last use); null
    // otherwise. Marks the file used at `now`.
    COrb* OrbForTime(std::uint32_t channel, const SYSTEMTIME& now);
    // ORs a picture's events into the day index cells of the channel's file
    // hour, when the day index in memory is of the file's day.
    void MarkIndexEvents(std::uint32_t channel, std::uint8_t events);
    // On the channel's writer thread after an append: asks the flusher to
    // make the file durable at its first record, and then when a second has
    // passed since its last flush.
    void FlushIfDue(std::uint32_t channel);
    // Asks the flusher to make the channel's file durable.
    void RequestFlush(std::uint32_t channel);
    // The flusher thread: flushes the files of the channels that asked, until
    // the destructor stops it.
    void FlushLoop();
    void OrIndexCell(int row, int hour, std::uint8_t events);
    std::uint32_t IndexCell(int row, int hour) const;

    std::shared_ptr<CDriveManager> m_driveManager;
    std::unique_ptr<CTimeManager> m_timeManager;

    // The day index (one lock for its state and file; the cells are atomic).
    std::mutex m_indexLock;
    DayIndexHeader m_indexHeader{};
    alignas(std::uint32_t) std::uint32_t m_indexBody[DAY_INDEX_ROWS][DAY_INDEX_COLUMNS] = {};
    char m_indexDriveLetter = 0;
    std::string m_indexDirectory;
    std::string m_indexDayFolder;
    std::string m_indexFileName;
    std::string m_indexPath;
    std::string m_bodyPath; // the file the body in memory belongs to
    std::array<std::uint8_t, DAY_INDEX_BODY_SIZE> m_writtenBody{}; // the body last written, and its file
    std::string m_writtenBodyPath;
    platform::SharedFile m_indexFile;
    std::atomic<std::uint64_t> m_indexDay{0}; // YYYYMMDD of the day index in memory
    // The day before the one in memory, while channels may still record
    // into its last hour: its file, its body (with the marks that came after
    // the next day's index was opened) and whether those still have to be
    // written (at the next stop).
    std::string m_lastDayPath;
    std::atomic<std::uint64_t> m_lastDay{0};
    alignas(std::uint32_t) std::uint32_t m_lastDayBody[DAY_INDEX_ROWS][DAY_INDEX_COLUMNS] = {};
    std::atomic<bool> m_lastDayDirty{false};
    bool m_indexClosed = true;

    StorageChannel m_channels[kChannelCount];
    std::atomic<bool> m_overWrite{false};
    // Files the overwrite deleted since construction (a start tried again
    // logs what it did when it deleted any).
    std::atomic<std::uint64_t> m_overwriteDeletions{0};
    CLock m_startLock;
    CLock m_stopLock;
    std::uint32_t m_debug = 1;
    std::shared_ptr<CAddressManager> m_addressManager;
    platform::MessageId m_messageId = 0;

    // The flusher's requests (one flag per channel) and its state.
    std::mutex m_flushMutex;
    std::condition_variable m_flushWake; // a request came, or the stop
    std::condition_variable m_flushDone; // a pass of the flusher ended
    std::array<bool, kChannelCount> m_flushDue{};
    bool m_flushing = false;
    bool m_flushStop = false;
    std::thread m_flusher; // last: it starts when everything it uses is built
};
