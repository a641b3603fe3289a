#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "KvStatus.h"

// The machine's fixed disks (the letters of the drive table), the operator's
// choice of store drives among them, the drive being written now, and the
// free-space threshold under which a drive counts as full. Drives are named
// by upper-case letter. Results are KVSTATUS values of the drive family
// (StoreStatus.h) unless said otherwise.
class IDriveManager {
public:
    // Total size of a drive in bytes or KB. 32 for a null output, 64 for a
    // letter that is not a fixed disk.
    virtual KVSTATUS GetDrvFullSize(char letter, std::uint64_t* bytes) = 0; // 0
    virtual KVSTATUS GetDrvFullSize(char letter, std::uint32_t* kb) = 0;    // 1
    // Free space after a refresh, in bytes or KB.
    virtual KVSTATUS GetDrvAvailSize(char letter, std::uint64_t* bytes) = 0; // 2
    virtual KVSTATUS GetDrvAvailSize(char letter, std::uint32_t* kb) = 0;    // 3
    // `*count` comes in as the size of `letters` and goes out as the number
    // of fixed disks; the letters are written zero-terminated.
    virtual KVSTATUS GetDrvList(char* letters, std::uint8_t* count) = 0; // 4
    // The chosen store drives (current or waiting) in drive order, zero-
    // terminated, and their number. `letters` must hold 27 bytes.
    virtual KVSTATUS GetStoreDrive(char* letters, std::uint8_t* count) = 0; // 5
    // "ORBDATA" into a buffer of at least 33 bytes.
    virtual KVSTATUS GetStoreDirectory(char* directory) = 0; // 6
    virtual KVSTATUS SetStoreDrive(const char* letters, std::uint8_t count) = 0; // 7
    // The drive to write to now and the store directory (a buffer of
    // `directorySize` bytes); 128 when no chosen drive has room.
    virtual KVSTATUS GetCurStorePath(char* letter, char* directory, std::size_t directorySize) = 0; // 8
    virtual KVSTATUS GetThreshold(double* gigabytes) = 0;  // 9
    virtual KVSTATUS SetThreshold(double gigabytes) = 0;   // 10
    virtual KVSTATUS GetDrvStatus(char letter, std::uint32_t* status) = 0; // 11
    virtual KVSTATUS Reserved(std::uint32_t) = 0;                          // 12
    // Success while some chosen store drive has room; else 128.
    virtual KVSTATUS IsSpaceLeft() = 0; // 13
    // Free and total KB of the volume holding a root path ("D:\").
    virtual KVSTATUS GetFreeKB(const char* rootPath, std::uint32_t* kb) = 0;  // 14
    virtual KVSTATUS GetTotalKB(const char* rootPath, std::uint32_t* kb) = 0; // 15
    // Logs a value of the drive family and maps it: success passes, 128 stays
    // 128, everything else becomes KVSTATUS_FAILED after a message to the operator.
    virtual KVSTATUS ErrorHandler(KVSTATUS status) = 0; // 16
    virtual KVSTATUS SetDebug(std::uint32_t on) = 0;     // 17

protected:
    ~IDriveManager() = default;
};

// Every fixed disk's letter and the store directory, as the searches walk
// them; a failing step's value is passed through ErrorHandler.
inline KVSTATUS ReadDrivesAndDirectory(IDriveManager& drives, std::string* letters, std::string* directory)
{
    char list[33] = {};
    std::uint8_t count = sizeof(list);
    KVSTATUS status = drives.ErrorHandler(drives.GetDrvList(list, &count));
    if (status != KVSTATUS_SUCCESS)
        return status;
    char folder[33] = {};
    status = drives.ErrorHandler(drives.GetStoreDirectory(folder));
    if (status != KVSTATUS_SUCCESS)
        return status;
    letters->assign(list, count < sizeof(list) ? count : sizeof(list) - 1);
    directory->assign(folder);
    return KVSTATUS_SUCCESS;
}
