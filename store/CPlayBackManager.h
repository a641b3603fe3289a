#pragma once
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "KvStatus.h"
#include "TimeRecords.h"
#include "store/DayIndex.h"
#include "store/PlaybackCore.h"

class CMasterORBManager;

// The store's playback engine for programs on the recorder's own machine
// (the search program and the AVI export program): up to 16 channels of one
// recorded hour, each with a record file, a periodic timer and a player.
//
// How a caller drives it: construct over its storage manager (call
// SetSearchFolder for backed-up recordings); GetMonth, BuildDate, GetDate and
// BuildSecond build the search tables; SetPlayResolution, SetPlayTime,
// SetPlaySpeed, Play and PlayTimerStart start a channel; a thread waits on the
// channel's timer (GetTimerHandle) and calls Notify after each signal, then
// takes pictures image_start up to image_end with AcquirePicture and
// ReleasePicture; a sound thread reads m_sound and m_bHasSound and calls
// AcquireSoundData; Stop or CloseStop end a channel.
//
// The object is large (the per-second video and sound tables of 16 channels):
// allocate it on the heap. Channel numbers above 15 are refused (KVSTATUS_FAILED,
// 0 or -1 for the operations that give numbers).
class CPlayBackManager : public PlaybackCore {
public:
    // `value` is kept and not used (the callers pass 0x40000000).
    CPlayBackManager(std::uint32_t value, CMasterORBManager* manager);
    ~CPlayBackManager() override;

    // --- search mode and folders --------------------------------------------
    // Folder mode: the day folders are looked for under `root` + `name`
    // (backed-up recordings), and `name` replaces the store directory on the
    // drives too. A name longer than 32 characters is refused (KVSTATUS_FAILED)
    // and nothing changes.
    KVSTATUS SetSearchFolder(const std::string& root, const std::string& name);
    // 1 folder mode, 2 command mode, bit value 4 event search.
    void SetSearchMode(std::uint8_t mode) { m_bySearchMode = mode; }
    std::uint8_t GetSearchMode() const { return m_bySearchMode; }
    std::uint32_t GetIndexSearchFindFlag() const { return m_dwFindFlag; }

    // --- month, date and hour (days: 31 flags, hours: 24 flags) ----------------
    KVSTATUS GetMonth(SYSTEMTIME& st, int* days);
    KVSTATUS GetBackupMonth(SYSTEMTIME& st, int* days);
    // Only days whose day index shows one of `events` in some hour.
    KVSTATUS GetIndexMonth(SYSTEMTIME& st, int* days, std::uint32_t events);
    KVSTATUS GetIndexBackupMonth(SYSTEMTIME& st, int* days, std::uint32_t events);
    KVSTATUS BuildDate(SYSTEMTIME& st);
    KVSTATUS BuildBackupDate(SYSTEMTIME& st);
    // The day-folder list becomes the folder of one record file.
    KVSTATUS CmdBuildDate(const std::string& path);
    // hours[h] = 1 when the channel has files in hour h of the last built
    // date; leaves st.wHour at 23 and the hour list of hour 23.
    KVSTATUS GetDate(std::uint32_t ch, SYSTEMTIME& st, int* hours);

    // --- per-second tables ------------------------------------------------
    // 0: BuildSecond builds the display tables; otherwise the export tables.
    void SetBuildSecondMode(std::uint32_t mode) { m_dwBuildSecondMode = mode; }
    KVSTATUS BuildSecond(std::uint32_t ch, SYSTEMTIME& hour);
    KVSTATUS CmdBuildSecond(std::uint32_t ch, const std::string& path, SYSTEMTIME& hour);
    KVSTATUS BuildSearchSecondForAvi(std::uint32_t ch, SYSTEMTIME& hour);
    int GetNearIFrmaeInSecond(std::uint8_t ch, int second);
    int GetFileNumInSecond(std::uint8_t ch, int second);
    int GetFrameCountInSecond(std::uint8_t ch, int second);
    // The first (last) second at or after (before) `second` with video: its
    // file number, and `found` = that second; -1 when there is none.
    int GetStartFileNum(std::uint8_t ch, int second, int& found);
    int GetEndFileNum(std::uint8_t ch, int second, int& found);

    // --- files and playing --------------------------------------------------------
    using PlaybackCore::OpenFile;
    // Opens file n of the channel's hour list and makes it the current one.
    KVSTATUS OpenFile(std::uint32_t ch, int n);
    KVSTATUS SetPlayTime(std::uint32_t ch, const SYSTEMTIME& st);
    // First signal at once, then every play resolution.
    KVSTATUS PlayTimerStart(std::uint32_t ch);
    KVSTATUS Play(std::uint32_t ch);
    KVSTATUS Play(std::uint32_t ch, std::uint32_t frame, SYSTEMTIME st);
    // Picture `frame` of the open file, or, with none open, picture 0 of the
    // file holding `time`; past the end of a file, picture 0 of the next.
    KVSTATUS MoveToSuelPicture(std::uint32_t ch, int& frame, std::uint8_t** data, std::uint32_t* size,
                               SYSTEMTIME& time);
    KVSTATUS UpdateFile(std::uint32_t ch) override;
    // One pacing step after a timer signal (see PlaybackCore::PaceStep).
    KVSTATUS Notify(std::uint32_t ch);
    KVSTATUS Update(std::uint32_t ch);
    KVSTATUS UpdateForIndexSearch(std::uint32_t ch);

    // --- counts, events and sound -----------------------------------------------
    int GetVIDFrameCount(std::uint8_t ch);
    int GetAUDFrameCount(std::uint8_t ch);
    std::uint32_t GetFrameEvent(std::uint32_t ch, int n);
    KVSTATUS GetSoundTime(std::uint32_t ch, std::uint32_t n, SYSTEMTIME& st);
    // The open file's 18-byte WAVEFORMATEX.
    KVSTATUS GetWaveHeader(std::uint32_t ch, void* out);
    // Entry `n` of the open file; kCarriedSoundEntry is the hour's last
    // second kept at the start of the next hour's file (see m_sound).
    KVSTATUS AcquireSoundData(std::uint32_t ch, std::uint32_t n, std::uint8_t** data, std::uint32_t* size);
    KVSTATUS ReleaseSoundData(std::uint32_t ch, std::uint32_t n, std::uint8_t* data);

    // --- members the calling programs read -----------------------------------
    // Set by the window's thread, read by the pacing of the decode thread.
    std::atomic<std::uint8_t> m_bySearchMode{0};
    std::uint32_t m_dwFindFlag = 0;
    std::uint8_t m_abyDriveEvent[33] = {};
    std::uint8_t m_abyEventReached[kPlaybackChannels] = {};
    struct DayIndexImage {
        DayIndexHeader header;
        std::uint32_t body[DAY_INDEX_ROWS][DAY_INDEX_COLUMNS];
    } m_dayIndex{};
    std::uint32_t m_dwBuildSecondMode = 0;
    // The sound of each second of the built hour. The last second's sound may
    // lie at the start of the next hour's first file (it ended after the
    // channel had started that file): its cell then names the hour's last
    // file and the entry kCarriedSoundEntry, whose bytes the build kept.
    static constexpr std::uint32_t kCarriedSoundEntry = 0xFFFFFFFE;
    SOUND_CELL m_sound[kPlaybackChannels][kPlaybackSeconds];
    std::uint32_t m_bHasSound[kPlaybackChannels] = {};
    std::uint32_t m_dwFolderMode = 0;
    char m_szFolderName[33] = {};

protected:
    void Trace(const std::string& text) override;
    std::string SearchFolderName(const std::string& storeDirectory) override;

    KVSTATUS BuildSearchMonth(const SYSTEMTIME& st);
    KVSTATUS BuildBackupMonth(const SYSTEMTIME& st);
    KVSTATUS BuildIndexSearchMonth(const SYSTEMTIME& st, std::uint32_t events);
    KVSTATUS BuildIndexSearchBackupMonth(const SYSTEMTIME& st, std::uint32_t events);
    KVSTATUS BuildSearchDate(const SYSTEMTIME& st);
    KVSTATUS BuildSearchBackupDate(const SYSTEMTIME& st);
    KVSTATUS BuildSearchHour(std::uint32_t ch, const SYSTEMTIME& st);
    KVSTATUS CmdBuildSearchHour(std::uint32_t ch, const std::string& path);
    KVSTATUS BuildSearchSecond(std::uint32_t ch, const SYSTEMTIME& hour);
    // Reads a day index file into m_dayIndex; success only when the whole
    // body was read.
    KVSTATUS OpenIndexSearchFile(const std::string& path);

private:
    bool EventSearch() const { return (m_bySearchMode & 4) != 0; }
    KVSTATUS FillDays(KVSTATUS built, int* days);
    KVSTATUS BuildIndexMonth(const SYSTEMTIME& st, std::uint32_t events, bool backup);
    // Zeroes the channel's video cells, sets its sound cells to 0xFF bytes,
    // clears m_bHasSound; the hour's origin, or nullopt for an invalid time.
    std::optional<std::uint64_t> ClearSecondTables(std::uint32_t ch, const SYSTEMTIME& hour);
    // Entries before `origin` (the hour's start) belong to the hour before.
    void FillSoundCells(std::uint32_t ch, std::uint32_t n, bool withPath, std::optional<std::uint64_t> origin);
    // The hour's last second from the start of the next hour's first file,
    // when the hour's own files have no sound there.
    void CarryLastSecondSound(std::uint32_t ch, const SYSTEMTIME& hour, std::uint64_t origin, bool withPath);
    // Marks the seconds of file `n`'s video pictures from `origin` on, with
    // the intra picture each starts from; `wanted`, when given, keeps only
    // pictures with one of those events; `countFrames` counts them per second.
    void MarkVideoSeconds(std::uint32_t ch, std::uint32_t n, std::uint64_t origin,
                          std::optional<std::uint8_t> wanted, bool countFrames);

    std::vector<std::uint8_t> m_carriedSound[kPlaybackChannels];

public:
    // The first constructor argument, kept for the caller; nothing reads it.
    const std::uint32_t m_dwConstructionValue;
};
