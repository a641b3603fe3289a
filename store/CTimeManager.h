#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Channels.h"
#include "store/CSortedArray.h"
#include "store/ITimeManager.h"

// Only names the store writes take part: record file names (by the channel
// in their first two characters) and, in the oldest day, the day index file
// (which joins channel 0). Anything else in a day folder, and anything in the
// store directory that is not an eight-digit folder, is left alone.
class CTimeManager : public ITimeManager {
public:
    CTimeManager() = default;
    ~CTimeManager() override = default;
    CTimeManager(const CTimeManager&) = delete;
    CTimeManager& operator=(const CTimeManager&) = delete;

    KVSTATUS Init(IDriveManager* driveManager) override;
    KVSTATUS GetNextFileNumber(std::uint32_t channel, std::int32_t* number) override;
    KVSTATUS Update(std::uint32_t which) override;
    // A file the store just created: today's numbers stay right without
    // reading the day folder again (a file of another day changes nothing).
    void AddTodayFile(std::uint32_t channel, const std::string& day, const std::string& name);
    KVSTATUS GetOldest(char* oldest) override;

    KVSTATUS ScanToday();
    KVSTATUS ScanOldestDay();
    KVSTATUS RemoveOldestDay();
    // Logs the family's text and gives the value back unchanged.
    KVSTATUS ErrorHandler(KVSTATUS status);

    // The lists as they stand (for tests and diagnostics).
    const CSortedArray<std::string>& OldestList(int channel) const { return m_oldest[channel]; }
    const CSortedArray<std::string>& TodayList(int channel) const { return m_today[channel]; }

private:
    // Day folder names on the store drives, sorted; false when the drive
    // manager would not tell the drives.
    KVSTATUS ListDayFolders(std::vector<std::string>* days, std::string* letters, std::string* directory);
    // Fills `lists` with the store's files of one day on the store drives;
    // true when there is any.
    static bool ScanDay(const std::string& letters, const std::string& directory, const std::string& day,
                        CSortedArray<std::string> (&lists)[kChannelCount]);
    // Removes the day's folder on each store drive where it is empty.
    static void RemoveDayFolders(const std::string& letters, const std::string& directory, const std::string& day);
    void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));

    CSortedArray<std::string> m_oldest[kChannelCount];
    CSortedArray<std::string> m_today[kChannelCount];
    std::string m_todayDate; // the day the today lists were read for
    IDriveManager* m_driveManager = nullptr;
};
