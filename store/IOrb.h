#pragma once
#include <cstdint>

#include "KvStatus.h"
#include "TimeRecords.h"
#include "store/OrbFormat.h"

// One ORB record file as the other components see it. The operations keep
// their fixed order (callers built against an older copy of this declaration
// rely on it). Results are KVSTATUS unless said otherwise.
//
// Writing (one thread per file): AcquireWritePointer(room) takes the file's
// write lock and returns where the next record goes, or null (the lock is
// then free again); the caller writes at most `room` bytes and calls
// ReleaseWritePointer, which leaves the lock; then AppendIndex or
// AppendAudioIndex makes the bytes a record. A release without a granted
// pointer on the calling thread does nothing.
//
// Reading treats the file as untrusted: counts are clamped to the capacities,
// entries past the stored count are refused, and a record that would reach
// beyond the file is refused with KVSTATUS_PLAYBACK_NO_PICTURE.
class IOrb {
public:
    virtual KVSTATUS Open(const char* path, std::uint32_t mode) = 0;                  // 0
    virtual KVSTATUS Close() = 0;                                                      // 1
    virtual KVSTATUS WriteHeader(std::uint32_t version, std::uint32_t width, std::uint32_t height,
                                 std::uint32_t fourCC, std::uint32_t fileNumber) = 0; // 2
    virtual KVSTATUS GetVideoData(std::uint32_t index, std::uint8_t** data, std::uint32_t* size) = 0; // 3
    virtual void Reserved1(std::uint32_t, std::uint32_t) = 0;                                            // 4
    virtual KVSTATUS GetRecordData(std::uint32_t type, std::uint32_t index, std::uint8_t** data,
                                   std::uint32_t* size) = 0;                                     // 5
    virtual void Reserved2(std::uint32_t, std::uint32_t, std::uint32_t) = 0;                     // 6
    virtual KVSTATUS CheckMemory(std::uint32_t length) = 0;                                      // 7
    virtual bool AppendAudioIndex(std::uint32_t size, const FILETIME* time) = 0;                 // 8
    virtual bool AppendIndex(std::uint32_t type, std::uint32_t size, std::uint8_t events,
                             std::uint8_t kind) = 0;                                              // 9
    virtual KVSTATUS SetWaveFormat(std::uint32_t samplesPerSec, std::uint16_t bitsPerSample) = 0; // 10
    virtual std::uint32_t GetVersion() = 0;                                                        // 11
    virtual std::uint8_t GetStatus() = 0;                                                          // 12
    virtual const char* GetFileName() = 0;                                                         // 13
    virtual KVSTATUS GetResolution(std::uint32_t* width, std::uint32_t* height) = 0;               // 14
    virtual std::uint32_t GetTotalRecords() = 0;                                                   // 15
    virtual const FILETIME* GetStartTime() = 0;                                                    // 16
    virtual const FILETIME* GetLastTime() = 0;                                                     // 17
    virtual std::uint32_t GetFourCC() = 0;                                                         // 18
    virtual std::uint32_t GetCount(std::uint32_t type) = 0;                                        // 19
    virtual std::uint32_t GetRecordOffset(std::uint32_t type, std::uint32_t index) = 0;            // 20
    virtual std::uint32_t GetRecordSize(std::uint32_t type, std::uint32_t index) = 0;              // 21
    virtual const FILETIME* GetRecordTime(std::uint32_t type, std::uint32_t index) = 0;            // 22
    virtual std::uint8_t GetRecordEvents(std::uint32_t type, std::uint32_t index) = 0;             // 23
    virtual std::uint8_t GetRecordKind(std::uint32_t type, std::uint32_t index) = 0;               // 24
    // Slots 25 to 27 repeat slots 20 to 22 for callers of the older layout.
    virtual std::uint32_t GetRecordOffsetAgain(std::uint32_t type, std::uint32_t index) = 0;       // 25
    virtual std::uint32_t GetRecordSizeAgain(std::uint32_t type, std::uint32_t index) = 0;         // 26
    virtual const FILETIME* GetRecordTimeAgain(std::uint32_t type, std::uint32_t index) = 0;       // 27
    virtual KVSTATUS FindIntraBefore(FILETIME* time, std::uint32_t* index) = 0;                    // 28
    virtual KVSTATUS FindIntraAfter(FILETIME* time, std::uint32_t* index) = 0;                     // 29
    virtual KVSTATUS FindLastIntra(std::uint32_t* index) = 0;                                      // 30
    virtual KVSTATUS CheckTime(const FILETIME& time) = 0;                                          // 31
    virtual std::uint8_t* AcquireWritePointer() = 0;                                               // 32
    virtual std::uint8_t* AcquireWritePointer(std::uint32_t room) = 0;                             // 33
    virtual KVSTATUS ReleaseWritePointer(std::uint8_t* pointer, std::uint32_t size) = 0;           // 34
    virtual KVSTATUS ReleaseWritePointer(std::uint8_t* pointer) = 0;                               // 35
    virtual KVSTATUS GetUsedSize(std::uint32_t* used) = 0;                                         // 36
    virtual KVSTATUS Finalize() = 0;                                                               // 37
    virtual void* GetEntry(std::uint32_t type, std::uint32_t index) = 0;                           // 38
    virtual KVSTATUS GetWaveFormat(ORB_WAVEFORMAT* format) = 0;                                    // 39

protected:
    ~IOrb() = default; // the owner deletes the record file, never a holder of the interface
};
