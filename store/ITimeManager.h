#pragma once
#include <cstdint>

#include "KvStatus.h"

class IDriveManager;

// The store's folder tree by time: today's record files of every channel
// (which give the next file number) and the files of the oldest day on the
// store drives (which give the oldest recorded hour for the overwrite).
// Results are KVSTATUS values of the time-manager family (StoreStatus.h).
class ITimeManager {
public:
    // Keeps the drive manager and scans both views. 4 for a null pointer.
    virtual KVSTATUS Init(IDriveManager* driveManager) = 0;              // 0
    // One more than the largest file number of the channel's files today; 0
    // when it has none.
    virtual KVSTATUS GetNextFileNumber(std::uint32_t channel, std::int32_t* number) = 0; // 1
    // Non-zero: rescan the oldest day; zero: rescan today.
    virtual KVSTATUS Update(std::uint32_t which) = 0; // 2
    // The oldest recorded hour as 12 characters "YYYYMMDDhhmm" into a buffer
    // of 256 bytes (the day index gives its date and "23.I").
    virtual KVSTATUS GetOldest(char* oldest) = 0; // 3
    virtual ~ITimeManager() = default;            // 4
};
