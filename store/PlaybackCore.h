#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KvStatus.h"
#include "TimeRecords.h"
#include "platform/WaitableTimer.h"
#include "store/CSortedArray.h"
#include "store/PlaybackRecords.h"
#include "store/SortedEntries.h"
#include "store/StoreStatus.h"

class CMasterORBManager;
class IAddressManager;
class IDriveManager;

// What the local and the network playback managers have in common: one
// read-only record file per channel walking the channel's list of record
// files of one hour, the per-second video cells, the month, date and hour
// lists behind the search calendar, the caption and watermark cursors, the
// pacing step and the alignment of all channels on one time.
//
// Threads: the calling programs pace a channel from one thread while another
// plays and stops it, and read the PLAYER fields directly. Every operation on
// a channel, and every file it opens or moves to, runs under that channel's
// lock, so a file is never closed under a concurrent step. A picture pointer
// handed out stays valid only until the channel's file closes; callers pause
// their decoder before they move a channel. Month and date builds share the
// lists of all channels and must not overlap each other.
//
// Record files are untrusted (backups, copies): every count, index and time
// read from one goes through the record file object's checked accessors.
class PlaybackCore {
public:
    explicit PlaybackCore(CMasterORBManager* manager);
    virtual ~PlaybackCore();
    // The object owns its files, lists and timers; a copy would close them twice.
    PlaybackCore(const PlaybackCore&) = delete;
    PlaybackCore& operator=(const PlaybackCore&) = delete;

    static bool ValidChannel(std::uint32_t ch) { return ch < static_cast<std::uint32_t>(kPlaybackChannels); }

    // --- accessors --------------------------------------------------------
    KVSTATUS SetPlayResolution(std::uint32_t ms);
    platform::WaitableTimer* GetTimerHandle(std::uint32_t ch);
    std::int32_t GetImageStart(std::uint32_t ch);
    std::int32_t GetImageEnd(std::uint32_t ch);
    std::int32_t GetFileNum(std::uint32_t ch);
    // The channel's play time (pacing's origin) and m_lastPlayTime; moves nothing.
    KVSTATUS SetPlayTime(std::uint32_t ch, const SYSTEMTIME& st);
    KVSTATUS SetPlaySpeed(std::uint32_t ch, std::int32_t speed);
    KVSTATUS GetPlaySpeed(std::uint32_t ch, std::int32_t& speed);
    int IsFileOpen(std::uint32_t ch);
    // The open file's picture size; KVSTATUS_FAILED with both 0 without one.
    KVSTATUS GetResolution(std::uint32_t ch, std::uint32_t* width, std::uint32_t* height);
    // The time of picture n of the open file: KVSTATUS_FAILED when n is not
    // below the count (also with no file open), KVSTATUS_PLAYBACK_INVALID_FRAME
    // without a record file object or when the entry has no valid time.
    KVSTATUS GetPlayTime(std::uint32_t ch, std::uint32_t n, SYSTEMTIME& st);
    // 1 for an intra picture of the open file, else 0.
    int IsIFrame(std::uint32_t ch, int n);
    // Pointer into the mapping and size of picture n; KVSTATUS_FAILED with no file open.
    KVSTATUS AcquirePicture(std::uint32_t ch, std::uint32_t n, std::uint8_t** data, std::uint32_t* size);
    void ReleasePicture(std::uint32_t ch, std::uint32_t n, std::uint8_t* data);
    // What a reader that copies every picture out (the AVI export) takes of
    // picture n, under one lock instead of three: AcquirePicture's data and
    // size (released with ReleasePicture), IsIFrame's answer, and the
    // entry's recorded time as stored (`timed` false when the entry has
    // none). Fails as AcquirePicture does.
    struct PictureRecord {
        std::uint8_t* data = nullptr;
        std::uint32_t size = 0;
        bool intra = false;
        bool timed = false;
        FILETIME time{};
    };
    KVSTATUS AcquirePictureRecord(std::uint32_t ch, std::uint32_t n, PictureRecord* record);
    KVSTATUS CheckMemory(std::uint32_t ch, std::uint32_t size);

    // --- files ------------------------------------------------------------
    // Opens for reading when no file is open; KVSTATUS_FAILED otherwise.
    KVSTATUS OpenFile(std::uint32_t ch, const char* path);
    // The same, mapping only the header area with the indexes (table builds).
    KVSTATUS OpenFileForIndex(std::uint32_t ch, const char* path);
    KVSTATUS CloseFile(std::uint32_t ch);
    // The hour-list place of the last file that starts before the minute of
    // `st`, or 0. The drive manager's failure is returned as it is.
    KVSTATUS Search(std::uint32_t ch, const SYSTEMTIME& st, std::uint32_t* orb_no);
    // 1 when the first file of the hour list does not start before the minute
    // of `st`; 0 otherwise and for an empty list.
    KVSTATUS IsValid(std::uint32_t ch, const SYSTEMTIME& st);

    // --- playing ----------------------------------------------------------
    KVSTATUS Stop(std::uint32_t ch);
    KVSTATUS CloseStop(std::uint32_t ch);
    // Picture image_end; both indexes move one past it. With no file open, or
    // past the open file's last picture, the next file of the hour list is
    // opened and its picture 0 handed out.
    KVSTATUS MoveToNextPicture(std::uint32_t ch, std::uint8_t** data, std::uint32_t* size);
    // Open the next / previous file of the hour list (the open one is closed):
    // KVSTATUS_PLAYBACK_TIME_OUT_OF_RANGE past either end, 1 when it does not open.
    virtual KVSTATUS UpdateFile(std::uint32_t ch);
    KVSTATUS UpdateBackFile(std::uint32_t ch);
    KVSTATUS UpdatePlayer(std::uint32_t ch);
    KVSTATUS UpdateBackPlayer(std::uint32_t ch);

    // --- captions and watermark records of the open file -------------------
    KVSTATUS UpdateCaption(std::uint32_t ch);
    KVSTATUS UpdateWM(std::uint32_t ch);
    KVSTATUS CheckCaption(std::uint32_t ch);
    KVSTATUS CheckWM(std::uint32_t ch);
    KVSTATUS IsCaptionChanged(std::uint32_t* flags);
    KVSTATUS IsWMChanged(std::uint32_t* flags);
    // Copies the current record (at most TimedBlobEntry::kCapacity bytes) and
    // clears its changed flag; KVSTATUS_FAILED when there is none.
    KVSTATUS GetCaption(std::uint32_t ch, std::uint8_t* data, std::uint32_t* size);
    KVSTATUS GetWM(std::uint32_t ch, std::uint8_t* data, std::uint32_t* size);

    // --- search tables ----------------------------------------------------
    KVSTATUS IsSecondDataValid(std::uint32_t ch, std::uint32_t second);
    KVSTATUS IsHourDataValid(std::uint32_t ch, const SYSTEMTIME& st);

    // Aligns every channel with files in the built hour on the channel whose
    // intra picture lies nearest its play time: start[c] is the intra picture
    // a decoder starts from, end[c] the picture that brings it to `sync`.
    // Channels left out keep their entries; with none, nothing is written.
    void DecodeFrameSync(int* start, int* end, SYSTEMTIME& sync);

    // --- members the calling programs read --------------------------------
    SYSTEMTIME m_lastPlayTime{};
    std::uint32_t m_bTrace = 1;
    IDriveManager* m_pDriveManager = nullptr;
    IAddressManager* m_pAddressManager = nullptr;
    // The storage manager's drive and address managers are shared, so a
    // playback manager may outlive the storage manager it was made over.
    std::shared_ptr<IDriveManager> m_driveOwner;
    std::shared_ptr<IAddressManager> m_addressOwner;
    std::uint32_t m_dwPlayResolution = 0;
    platform::WaitableTimer m_hTimer[kPlaybackChannels];
    PLAYER m_player[kPlaybackChannels];
    SECOND_CELL m_second[kPlaybackChannels][kPlaybackSeconds];
    std::unique_ptr<CSortedArray<std::uint32_t>> m_pDayList;
    std::unique_ptr<CSortedArray<std::string>> m_pDayFolderList;
    std::unique_ptr<CSortedArray<PathEntry>> m_pHourList[kPlaybackChannels];
    std::unique_ptr<CSortedArray<TimedBlobEntry>> m_pCaptionList[kPlaybackChannels];
    std::unique_ptr<CSortedArray<TimedBlobEntry>> m_pWmList[kPlaybackChannels];
    std::string m_strSearchRoot;

protected:
    using ChannelLock = std::unique_lock<std::recursive_mutex>;
    ChannelLock LockChannel(std::uint32_t ch) { return ChannelLock(m_channelLock[ch]); }

    // Developer trace lines; each manager decides where they go.
    virtual void Trace(const std::string& text) = 0;
    // The folder under a drive's root (or the search root) that holds the day
    // folders; the store directory unless the manager searches elsewhere.
    virtual std::string SearchFolderName(const std::string& storeDirectory) { return storeDirectory; }

    // Hour-list entry n of the channel opened (orb_no is not changed).
    KVSTATUS OpenEntry(std::uint32_t ch, std::uint32_t n);
    int HourCount(std::uint32_t ch) const { return m_pHourList[ch]->GetSize(); }
    std::uint32_t VideoCount(std::uint32_t ch);
    // The play time, the start of the channel's play_time clock.
    FILETIME PlayTime(std::uint32_t ch) const;

    // The steps that bring the file holding `t` open. `moveOnAfterEnd` false
    // keeps a file whose last picture lies before `t`.
    KVSTATUS OpenFileFor(std::uint32_t ch, const FILETIME& t, bool moveOnAfterEnd);
    // Play(ch): positions on the intra picture at or before the play time.
    // `backwardStart` starts a backward play whose time lies before the
    // hour's first file at that file's last picture.
    // `reloadRecords` reloads the caption and watermark lists.
    KVSTATUS PlayAtPlayTime(std::uint32_t ch, bool moveOnAfterEnd, bool backwardStart, bool reloadRecords);
    // Play(ch, frame, time); `seekIntra` positions on the intra picture when a
    // file had to be opened.
    KVSTATUS PlayAtFrame(std::uint32_t ch, std::uint32_t frame, const SYSTEMTIME& st, bool seekIntra,
                         bool reloadRecords);

    // One pacing step. `twelveBackward`: speed 12 plays backward (local) or
    // forward at single speed (network). With `eventFilter` the step shows
    // only seconds whose cells are set and stops before pictures carrying a
    // wanted event bit; `eventReached` alternates the searching and the
    // playing steps.
    KVSTATUS PaceStep(std::uint32_t ch, bool twelveBackward, const std::uint8_t* eventFilter,
                      std::uint8_t* eventReached);

    // The drive list and the folder that holds the day folders, each through
    // the drive manager's error handler.
    KVSTATUS DrivesAndFolder(std::string* letters, std::string* folder);
    // Month: fills m_pDayList from "<base>\YYYYMM*" on every drive (or under the
    // search root); `keep` (position, day folder, day) may refuse a day.
    KVSTATUS BuildMonthList(const SYSTEMTIME& st, bool backup,
                            const std::function<bool(int, const std::string&, std::uint32_t)>& keep);
    // Date: fills m_pDayFolderList with the existing day folders; `keep`
    // (position) may refuse one.
    KVSTATUS BuildDateList(const SYSTEMTIME& st, bool backup, const std::function<bool(int)>& keep);
    // Hour: fills the channel's hour list from every day folder; `keep`
    // (day folder) may refuse a folder.
    KVSTATUS BuildHourList(std::uint32_t ch, const SYSTEMTIME& st, const std::function<bool(const std::string&)>& keep);
    // Opens each file of the hour list for its index in turn and calls
    // `visit` (file number) on it; a file that does not open leaves the list
    // for good. The channel ends with no file open.
    void ForEachHourFile(std::uint32_t ch, const std::function<void(std::uint32_t)>& visit);

    // Names matching the last part of a store pattern ("D:\ORBDATA\202401*"),
    // without "." and ".."; empty when the folder cannot be listed.
    static std::vector<std::string> ListMatches(const std::string& storePattern);
    static bool StorePathExists(const std::string& storePath);
    // The decimal number at the start of `text` (0 when none).
    static std::uint32_t LeadingNumber(const char* text);
    // Second of the clock hour of a local time.
    static std::uint32_t SecondOfHour(const FILETIME& t);
    static std::uint64_t Ticks(const FILETIME& t) { return FileTimeTicks(t); }

private:
    KVSTATUS OpenWith(std::uint32_t ch, const char* path, bool indexOnly);
    KVSTATUS ReloadRecords(std::uint32_t ch, std::uint32_t type);
    KVSTATUS CheckRecords(std::uint32_t ch, std::uint32_t type);
    KVSTATUS CopyRecord(std::uint32_t ch, std::uint32_t type, std::uint8_t* data, std::uint32_t* size);
    KVSTATUS CopyChangedFlags(std::uint32_t type, std::uint32_t* flags);
    // A channel whose file is open but that Play did not position (a Play
    // that returned early) is positioned as Play would, and its stopwatch
    // starts now.
    KVSTATUS PositionUnplayed(std::uint32_t ch);

    // PaceStep by mode, under the channel's lock: speed 12 of the local
    // player (back to the file's first picture), backward and forward
    // pacing; each with the event search when a filter is given.
    struct PaceContext {
        std::uint32_t ch;
        std::int32_t count; // the file's video pictures
        std::int64_t elapsed; // play time since the last step, scaled by the speed
        const std::uint8_t* eventFilter;
        std::uint8_t* eventReached;
    };
    KVSTATUS PaceToFileStart(std::uint32_t ch);
    KVSTATUS PaceBackward(const PaceContext& pace);
    KVSTATUS PaceForward(const PaceContext& pace);
    const FILETIME* PaceTime(std::uint32_t ch, std::int32_t i);
    bool PaceHasEvent(const PaceContext& pace, std::int32_t i);
    bool PaceOutsideEvents(const PaceContext& pace, std::int32_t i);

    std::recursive_mutex m_channelLock[kPlaybackChannels];
};
