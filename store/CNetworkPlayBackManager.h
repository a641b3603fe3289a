#pragma once
#include <cstdint>
#include <string>

#include "KvStatus.h"
#include "TimeRecords.h"
#include "store/INetworkPlayBackManager.h"
#include "store/PlaybackCore.h"

class CMasterORBManager;

// The store's playback engine for remote viewers (the network server and the
// modem server, through INetworkPlayBackManager). A remote client asks which
// days, hours and seconds hold recordings, positions a channel on a time and
// then takes its pictures one by one by number; the caller paces itself, so
// the timers are never armed. No sound, no event search, no export tables.
//
// Channel numbers come from peers: any above 15 is refused (KVSTATUS_FAILED,
// 0 for the operations that give numbers). Times from peers are checked
// before they are used. The object is large: allocate it on the heap.
class CNetworkPlayBackManager : public INetworkPlayBackManager, public PlaybackCore {
public:
    // `value` is kept and not used (the recorder passes 0x40000000).
    CNetworkPlayBackManager(CMasterORBManager* manager, std::uint32_t value);
    virtual ~CNetworkPlayBackManager();

    // INetworkPlayBackManager
    KVSTATUS GetPlayTime(std::uint32_t ch, std::uint32_t frame, SYSTEMTIME& st) override;
    KVSTATUS GetPlaySpeed(std::uint32_t ch, std::int32_t& speed) override;
    KVSTATUS SetPlayTime(std::uint32_t ch, SYSTEMTIME& st) override;
    KVSTATUS Play(std::uint32_t ch) override;
    KVSTATUS Stop(std::uint32_t ch) override;
    KVSTATUS CheckMemory(std::uint32_t ch, std::uint32_t size) override;
    KVSTATUS CloseStop(std::uint32_t ch) override;
    KVSTATUS SetSearchFolder(std::string folder) override;
    KVSTATUS GetResolution(std::uint32_t ch, std::uint32_t* width, std::uint32_t* height) override;
    KVSTATUS MoveToSuelPicture(std::uint32_t ch, int* frame, std::uint8_t** picture, std::uint32_t* size) override;
    KVSTATUS SetPlayResolution(std::uint32_t value) override;
    KVSTATUS SetPlaySpeed(std::uint32_t ch, std::int32_t speed) override;
    std::uint32_t GetImageStart(std::uint32_t ch) override;
    KVSTATUS GetDate(std::uint32_t ch, SYSTEMTIME& st, bool* hours) override;
    KVSTATUS GetMonth(SYSTEMTIME& st, bool* days) override;
    KVSTATUS GetHour(std::uint32_t ch, SYSTEMTIME& st, bool* seconds) override;
    void ReleasePicture(std::uint32_t ch, std::uint32_t frame, std::uint8_t* picture) override;

    // The class's own operations.
    virtual int IsIFrame(std::uint32_t ch, int frame);
    virtual KVSTATUS Play(std::uint32_t ch, std::uint32_t frame, SYSTEMTIME st);
    virtual KVSTATUS MoveToNextPicture(std::uint32_t ch, std::uint8_t** picture, std::uint32_t* size);

    KVSTATUS GetBackupMonth(SYSTEMTIME& st, bool* days);
    KVSTATUS BuildDate(const SYSTEMTIME& st);
    KVSTATUS BuildBackupDate(const SYSTEMTIME& st);
    KVSTATUS BuildSecond(std::uint32_t ch, const SYSTEMTIME& st);
    // One pacing step as the local manager's timer would drive it; speed 12
    // plays forward here, and only speed 8 goes back at a file's end.
    KVSTATUS Notify(std::uint32_t ch);
    KVSTATUS Update(std::uint32_t ch);

    // Trace lines of Log go to the debugger output while this and m_bTrace are 1.
    std::uint8_t m_bDebugOutput = 1;

protected:
    void Trace(const std::string& text) override;
    KVSTATUS BuildSearchMonth(const SYSTEMTIME& st);
    KVSTATUS BuildBackupMonth(const SYSTEMTIME& st);
    KVSTATUS BuildSearchDate(const SYSTEMTIME& st);
    KVSTATUS BuildSearchBackupDate(const SYSTEMTIME& st);
    KVSTATUS BuildSearchHour(std::uint32_t ch, const SYSTEMTIME& st);
    KVSTATUS BuildSearchSecond(std::uint32_t ch, const SYSTEMTIME& st);
    KVSTATUS Log(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    KVSTATUS FillDays(KVSTATUS built, bool* days);

public:
    // The second constructor argument, kept for the caller; nothing reads it.
    const std::uint32_t m_dwConstructionValue;
};
