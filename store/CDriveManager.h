#pragma once
#include <cstdint>

#include "store/CLock.h"
#include "store/IDriveManager.h"

namespace platform {
struct DriveSpace;
}

// The drive manager over the platform's drive table (the letters) and space
// provider (free and total bytes). Free space is judged in 64-bit bytes, so
// volumes of any size compare right against the threshold; the KB fields
// saturate at their 32-bit limit.
class CDriveManager : public IDriveManager {
public:
    static constexpr int kMaxDrives = 32;
    static constexpr double kDefaultThreshold = 0.5; // GB
    static constexpr double kMinimumThreshold = 16.0 / 1024; // GB: one record file
    // A drive no larger than the threshold set could never meet it and would
    // never be written: it is judged by a quarter of its size instead, but
    // never by less than one record file.
    static constexpr double kSmallDriveShare = 0.25;

    struct DriveRecord {
        std::uint32_t status = 0;
        std::uint32_t totalKB = 0;
        std::uint32_t freeKB = 0;
        std::uint64_t totalBytes = 0;
        std::uint64_t freeBytes = 0;
    };

    CDriveManager() = default;
    virtual ~CDriveManager() = default;
    CDriveManager(const CDriveManager&) = delete;
    CDriveManager& operator=(const CDriveManager&) = delete;

    // Finds the fixed disks and their sizes; the handled result of the first
    // failing step, or success.
    KVSTATUS Init();
    // Re-reads free space and updates the space bits (lock D).
    KVSTATUS Refresh();

    KVSTATUS GetDrvFullSize(char letter, std::uint64_t* bytes) override;
    KVSTATUS GetDrvFullSize(char letter, std::uint32_t* kb) override;
    KVSTATUS GetDrvAvailSize(char letter, std::uint64_t* bytes) override;
    KVSTATUS GetDrvAvailSize(char letter, std::uint32_t* kb) override;
    KVSTATUS GetDrvList(char* letters, std::uint8_t* count) override;
    KVSTATUS GetStoreDrive(char* letters, std::uint8_t* count) override;
    KVSTATUS GetStoreDirectory(char* directory) override;
    KVSTATUS SetStoreDrive(const char* letters, std::uint8_t count) override;
    KVSTATUS GetCurStorePath(char* letter, char* directory, std::size_t directorySize) override;
    KVSTATUS GetThreshold(double* gigabytes) override;
    // Thresholds below one record file (16 MB) are refused (32).
    KVSTATUS SetThreshold(double gigabytes) override;
    KVSTATUS GetDrvStatus(char letter, std::uint32_t* status) override;
    KVSTATUS Reserved(std::uint32_t) override { return KVSTATUS_SUCCESS; }
    KVSTATUS IsSpaceLeft() override;
    KVSTATUS GetFreeKB(const char* rootPath, std::uint32_t* kb) override;
    KVSTATUS GetTotalKB(const char* rootPath, std::uint32_t* kb) override;
    KVSTATUS ErrorHandler(KVSTATUS status) override;
    KVSTATUS SetDebug(std::uint32_t on) override;

private:
    KVSTATUS RefreshLocked(); // lock D held
    int IndexOf(char letter) const;
    // Copies one size of a drive's record under lock D, re-reading free space
    // first when `refresh` is set; `missingText` is logged for a null `out`.
    template <class T>
    KVSTATUS ReadDriveSize(char letter, T* out, T DriveRecord::*field, bool refresh, const char* missingText);
    // The threshold a drive's free space is compared with (lock D held).
    double ThresholdFor(const DriveRecord& drive) const;
    static double Gigabytes(std::uint64_t bytes);
    static std::uint32_t Kilobytes(std::uint64_t bytes);
    void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));

    char m_storeDirectory[33] = {};
    char m_letters[kMaxDrives + 1] = {};
    std::uint8_t m_count = 0;
    DriveRecord m_drives[kMaxDrives];
    double m_threshold = kDefaultThreshold;
    CLock m_lockCurrent;   // A: the choice of the current drive
    CLock m_lockThreshold; // B
    CLock m_lockSelection; // C: the choice of store drives
    CLock m_lockRefresh;   // D: every drive record; always taken last
    std::uint32_t m_debug = 1;
};
