#pragma once
#include <cstdint>
#include <string>

#include "KvStatus.h"
#include "TimeRecords.h"

// The store's playback engine for remote viewers, as the network server (and
// the modem server) see it. A remote client learns which days of a month,
// which hours of a day and which seconds of an hour hold recordings of a
// channel, positions a channel on a recorded time and then takes the
// channel's pictures one by one, by picture number, straight out of the
// record files. No timers are armed: the caller paces itself.
//
// Channel arguments are 0 to 15; a larger one (a peer's channel mask can
// name any) is refused with KVSTATUS_FAILED, and GetImageStart gives 0. The
// object starts no thread; each channel's calls run under that channel's
// lock, but the month and date builds share lists, so a caller that uses it
// from several threads keeps those builds from overlapping. The recorder owns
// the object; callers hold this interface only and never delete through it.
class INetworkPlayBackManager {
public:
    // The time stamp of picture `frame` of the channel's open file.
    virtual KVSTATUS GetPlayTime(std::uint32_t ch, std::uint32_t frame, SYSTEMTIME& st) = 0;
    virtual KVSTATUS GetPlaySpeed(std::uint32_t ch, std::int32_t& speed) = 0;
    // The time the next Play(ch) positions the channel at; moves nothing.
    virtual KVSTATUS SetPlayTime(std::uint32_t ch, SYSTEMTIME& st) = 0;
    // Positions the channel on the intra picture at or before its play time;
    // success when the channel is ready to deliver pictures from there.
    virtual KVSTATUS Play(std::uint32_t ch) = 0;
    virtual KVSTATUS Stop(std::uint32_t ch) = 0;
    // Makes the mapped pages of the channel's file readable again after a
    // handed-out picture could not be read.
    virtual KVSTATUS CheckMemory(std::uint32_t ch, std::uint32_t size) = 0;
    // Ends the channel's playback and closes its file.
    virtual KVSTATUS CloseStop(std::uint32_t ch) = 0;
    virtual KVSTATUS SetSearchFolder(std::string folder) = 0;
    // The picture size of the channel's open file; both 0 and a failure without one.
    virtual KVSTATUS GetResolution(std::uint32_t ch, std::uint32_t* width, std::uint32_t* height) = 0;
    // Hands out picture *frame of the open file, moving on to the next file of
    // the hour (and *frame to 0) past its end; KVSTATUS_PLAYBACK_TIME_OUT_OF_RANGE
    // (0x60000000) past the last file. The picture points into the file's
    // mapping and stays valid until the channel's file is closed.
    virtual KVSTATUS MoveToSuelPicture(std::uint32_t ch, int* frame, std::uint8_t** picture, std::uint32_t* size) = 0;
    virtual KVSTATUS SetPlayResolution(std::uint32_t value) = 0;
    virtual KVSTATUS SetPlaySpeed(std::uint32_t ch, std::int32_t speed) = 0;
    // The picture number at the position Play(ch) found.
    virtual std::uint32_t GetImageStart(std::uint32_t ch) = 0;
    // hours: 24 flags, hour h of the date in st has recordings of the channel.
    // Leaves st.wHour at 23.
    virtual KVSTATUS GetDate(std::uint32_t ch, SYSTEMTIME& st, bool* hours) = 0;
    // days: 31 flags, day d-1 of the month in st (year and month used) has recordings.
    virtual KVSTATUS GetMonth(SYSTEMTIME& st, bool* days) = 0;
    // seconds: 3600 flags, second m*60+s of the hour in st has recordings of the
    // channel. Leaves the channel without an open file.
    virtual KVSTATUS GetHour(std::uint32_t ch, SYSTEMTIME& st, bool* seconds) = 0;
    // Gives back a picture MoveToSuelPicture handed out.
    virtual void ReleasePicture(std::uint32_t ch, std::uint32_t frame, std::uint8_t* picture) = 0;

protected:
    ~INetworkPlayBackManager() = default;
};
