/*
 * Tracks the fixed drives and picks the one the next record file goes to. Init must run first: it
 * fills the letter list and the parallel records, and leaves each drive outside the store until
 * SetStoreDrive selects some. From then on most decisions start with RefreshLocked, which turns
 * fresh free space into status bits, and GetCurStorePath then reads those bits to keep or change
 * the current drive. The records are shared under m_lockRefresh, and methods that need a second
 * lock take that one first.
 */
#include "store/CDriveManager.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>

#include "platform/Drives.h"
#include "platform/Sinks.h"
#include "store/StoreLogging.h"
#include "store/StoreNames.h"
#include "store/StoreStatus.h"

namespace {

using vault::kErrorCode;
using vault::kNoChannel;

// A drive holds one role at a time, so a role change clears all three bits before it sets the new
// one.
constexpr std::uint32_t kRoleBits = KVSTATUS_DRV_ON_STORE | KVSTATUS_DRV_WAIT_STORE | KVSTATUS_DRV_OFF_STORE;

platform::FileStatus QueryLetter(char letter, platform::DriveSpace* space)
{
    return platform::CurrentSpaceProvider().GetSpace(letter, space);
}

// The volume of a root path: a drive letter goes to the space provider (so
// tests can size drives); any other absolute path to the volume holding it.
platform::FileStatus QueryPath(const char* rootPath, platform::DriveSpace* space)
{
    // Tested before the string is built, because constructing a std::string from a null pointer is
    // undefined.
    if (rootPath == nullptr)
        return platform::FileStatus::Error(platform::FileCode::InvalidArgument, "statvfs", "", "no path");
    const std::string path(rootPath);
    // Only the first two characters count here: "D:" and "D:/x" both ask for drive D.
    if (path.size() >= 2 && path[1] == ':') {
        const char letter = path[0];
        if (!platform::IsDriveLetter(letter))
            return platform::FileStatus::Error(platform::FileCode::InvalidArgument, "statvfs", path, "bad drive");
        return QueryLetter(letter, space);
    }
    std::string real;
    if (platform::FileStatus status = vault::ResolvePath(path, &real); !status.ok())
        return status;
    return platform::StatvfsSpaceProvider::SpaceOfPath(real, space);
}

} // namespace

void CDriveManager::Log(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vault::LogFormatted(kErrorCode, "CDriveManager", kNoChannel, 1, 200, format, args);
    va_end(args);
}

double CDriveManager::Gigabytes(std::uint64_t bytes)
{
    return static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0);
}

// With the default of 0.5 GB, a 100 GB drive is held to 0.5. A 0.4 GB drive is held to a quarter
// of its size, 0.1. For a 0.04 GB drive the quarter is 0.01, so the minimum of 0.015625 applies. A
// drive exactly as large as the threshold also takes the quarter.
double CDriveManager::ThresholdFor(const DriveRecord& drive) const
{
    const double size = Gigabytes(drive.totalBytes);
    if (m_threshold < size)
        return m_threshold;
    return size * kSmallDriveShare > kMinimumThreshold ? size * kSmallDriveShare : kMinimumThreshold;
}

std::uint32_t CDriveManager::Kilobytes(std::uint64_t bytes)
{
    // The shift rounds down to whole KB. 4 TB is 2^42 bytes, which gives 2^32 KB, one more than 32
    // bits can hold, so it is reported as 4294967295.
    const std::uint64_t kb = bytes >> 10;
    return kb > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                          : static_cast<std::uint32_t>(kb);
}

// The index found is valid for m_letters and m_drives alike. The match is exact, and Init stores
// capitals, so 'c' does not find drive C.
int CDriveManager::IndexOf(char letter) const
{
    for (int i = 0; i < m_count; ++i)
        if (m_letters[i] == letter)
            return i;
    return -1;
}

KVSTATUS CDriveManager::Init()
{
    std::lock_guard refresh(m_lockRefresh);
    m_debug = 1;
    std::snprintf(m_storeDirectory, sizeof(m_storeDirectory), "%s", vault::kStoreDirectory);
    // Everything from an earlier run is cleared first, so Init can be called again; the store
    // selection is lost with it.
    std::memset(m_letters, 0, sizeof(m_letters));
    m_count = 0;
    for (DriveRecord& drive : m_drives)
        drive = DriveRecord{};
    m_threshold = kDefaultThreshold;

    const auto table = platform::CurrentDriveTable();
    // A missing table is treated like one without drives. Past the check below, a nonzero mask
    // also proves that the table pointer can be used in the loop.
    const std::uint32_t mask = table ? table->PresentMask() : 0;
    if (mask == 0)
        return ErrorHandler(KVSTATUS_DRV_NO_LOGICAL_DRVS);
    // Bit 0 stands for A, so a mask of 0xC means C and D. The letters are therefore stored in
    // alphabetical order, which later decides which waiting drive is taken first.
    for (int i = 0; i < 32 && m_count < kMaxDrives; ++i) {
        const char letter = static_cast<char>('A' + i);
        if ((mask & (1u << i)) && platform::IsDriveLetter(letter) && table->IsFixedDrive(letter))
            m_letters[m_count++] = letter;
    }

    for (int i = 0; i < m_count; ++i) {
        platform::DriveSpace space;
        // ErrorHandler turns this code into KVSTATUS_FAILED, so the caller learns the failing step
        // only from the log and the message. The letters found stay listed, with a status of 0.
        if (!QueryLetter(m_letters[i], &space).ok())
            return ErrorHandler(KVSTATUS_DRV_GET_TOTAL_DISK_SPACE);
        // Totals are read only in Init; a refresh updates free space alone.
        m_drives[i].totalKB = Kilobytes(space.totalBytes);
        m_drives[i].totalBytes = space.totalBytes;
    }
    for (int i = 0; i < m_count; ++i) {
        platform::DriveSpace space;
        if (!QueryLetter(m_letters[i], &space).ok())
            return ErrorHandler(KVSTATUS_DRV_GET_FREE_DISK_SPACE);
        m_drives[i].freeKB = Kilobytes(space.freeBytes);
        m_drives[i].freeBytes = space.freeBytes;
    }
    for (int i = 0; i < m_count; ++i) {
        // There is no earlier space bit to keep here, so free space equal to the threshold has to
        // be decided, and it counts as room.
        const bool room = Gigabytes(m_drives[i].freeBytes) >= ThresholdFor(m_drives[i]);
        m_drives[i].status = KVSTATUS_DRV_OFF_STORE | (room ? KVSTATUS_DRV_HAS_SPACE : KVSTATUS_DRV_NO_SPACE);
    }
    Log("Init, Success!!");
    return KVSTATUS_SUCCESS;
}

KVSTATUS CDriveManager::Refresh()
{
    std::lock_guard refresh(m_lockRefresh);
    return RefreshLocked();
}

// Works in two passes: all free sizes are read before any status changes. A failed query therefore
// leaves every status as it was, though drives read before it already hold new sizes.
KVSTATUS CDriveManager::RefreshLocked()
{
    for (int i = 0; i < m_count; ++i) {
        platform::DriveSpace space;
        if (!QueryLetter(m_letters[i], &space).ok())
            return KVSTATUS_DRV_GET_FREE_DISK_SPACE;
        m_drives[i].freeKB = Kilobytes(space.freeBytes);
        m_drives[i].freeBytes = space.freeBytes;
    }
    for (int i = 0; i < m_count; ++i) {
        DriveRecord& drive = m_drives[i];
        const double free = Gigabytes(drive.freeBytes);
        const double threshold = ThresholdFor(drive);
        // Free space exactly equal to the threshold matches neither branch and keeps the bits from
        // the previous refresh.
        if (threshold > free) {
            drive.status = (drive.status & ~KVSTATUS_DRV_HAS_SPACE) | KVSTATUS_DRV_NO_SPACE;
            // A current drive that runs low drops back to waiting. With a threshold of 0.5 GB and
            // 0.4 GB free it loses its place; at 0.6 GB it has space again but stays waiting until
            // GetCurStorePath picks it.
            if (drive.status & KVSTATUS_DRV_ON_STORE)
                drive.status = (drive.status & ~KVSTATUS_DRV_ON_STORE) | KVSTATUS_DRV_WAIT_STORE;
        } else if (threshold < free) {
            drive.status = (drive.status & ~KVSTATUS_DRV_NO_SPACE) | KVSTATUS_DRV_HAS_SPACE;
        }
    }
    return KVSTATUS_SUCCESS;
}

// Reduces a status to what a caller can act on. A full disk is only logged and keeps its code, so
// that the caller can make room and try again; any other failure is also shown as a message and
// becomes KVSTATUS_FAILED.
KVSTATUS CDriveManager::ErrorHandler(KVSTATUS status)
{
    if (status == KVSTATUS_SUCCESS)
        return status;
    Log("%s", DriveStatusText(status));
    if (status == KVSTATUS_DRV_DISKFULL)
        return status;
    char text[200];
    std::snprintf(text, sizeof(text), "Fatal Error!!!, Check HDD Please... ErrorCode = 0x%x", status);
    // Goes to the program's message sink; a recording thread never waits on it.
    platform::ShowMessage(text, "Vault", platform::kMbOk | platform::kMbIconError);
    return KVSTATUS_FAILED;
}

// The member pointer selects which size is copied, so the four public getters share one set of
// checks, and T keeps the output type and the field type the same.
template <class T>
KVSTATUS CDriveManager::ReadDriveSize(char letter, T* out, T DriveRecord::*field, bool refresh,
                                      const char* missingText)
{
    if (out == nullptr) {
        Log("%s", missingText);
        return KVSTATUS_DRV_INVALID_PARAMETER;
    }
    std::lock_guard lock(m_lockRefresh);
    // Looked up before the refresh, so an unknown letter returns without querying any drive.
    const int i = IndexOf(letter);
    if (i < 0)
        return KVSTATUS_DRV_INVALID_DRIVE;
    // The refresh covers all drives, so a failed query on another drive fails this call too, and
    // *out is left unwritten.
    if (refresh) {
        if (const KVSTATUS status = ErrorHandler(RefreshLocked()); status != KVSTATUS_SUCCESS)
            return status;
    }
    *out = m_drives[i].*field;
    return KVSTATUS_SUCCESS;
}

KVSTATUS CDriveManager::GetDrvFullSize(char letter, std::uint64_t* bytes)
{
    return ReadDriveSize(letter, bytes, &DriveRecord::totalBytes, false,
                         "GetDrvFullSize, pqwSize == NULL, or Invalid Write Access!");
}

KVSTATUS CDriveManager::GetDrvFullSize(char letter, std::uint32_t* kb)
{
    return ReadDriveSize(letter, kb, &DriveRecord::totalKB, false,
                         "GetDrvFullSize, pdwSize == NULL, or Invalid Write Access!");
}

KVSTATUS CDriveManager::GetDrvAvailSize(char letter, std::uint64_t* bytes)
{
    return ReadDriveSize(letter, bytes, &DriveRecord::freeBytes, true,
                         "GetDrvAvailSize, pqwSize == NULL, Invalid Write Access!");
}

KVSTATUS CDriveManager::GetDrvAvailSize(char letter, std::uint32_t* kb)
{
    return ReadDriveSize(letter, kb, &DriveRecord::freeKB, true,
                         "GetDrvAvailSize, pdwSize == NULL, Invalid Write Access!");
}

// On entry *count is the size of the buffer, on return the number of letters. No lock is taken:
// the list changes only in Init, which must not run at the same time.
KVSTATUS CDriveManager::GetDrvList(char* letters, std::uint8_t* count)
{
    if (count == nullptr) {
        Log("GetDrvList, pbDrvCount == NULL or Invalid Read Access!");
        return KVSTATUS_DRV_INVALID_PARAMETER;
    }
    const std::uint8_t size = *count;
    // The extra byte is for the terminator: three drives need a buffer of at least 4.
    if (letters == nullptr || size < m_count + 1) {
        Log("GetDrvList, szDrvList == NULL or Needed [%d] Bytes... BUT NOT ENOUGH space allocated!", size);
        return KVSTATUS_DRV_INVALID_PARAMETER;
    }
    std::memcpy(letters, m_letters, m_count);
    letters[m_count] = '\0';
    *count = m_count;
    return KVSTATUS_SUCCESS;
}

// Lists current and waiting drives alike, in drive order. The incoming *count is not read, so the
// buffer must have room for every known drive and the terminator.
KVSTATUS CDriveManager::GetStoreDrive(char* letters, std::uint8_t* count)
{
    if (letters == nullptr || count == nullptr)
        return KVSTATUS_DRV_INVALID_PARAMETER;
    std::lock_guard refresh(m_lockRefresh);
    std::uint8_t n = 0;
    for (int i = 0; i < m_count; ++i)
        if (m_drives[i].status & (KVSTATUS_DRV_ON_STORE | KVSTATUS_DRV_WAIT_STORE))
            letters[n++] = m_letters[i];
    letters[n] = '\0';
    *count = n;
    return KVSTATUS_SUCCESS;
}

KVSTATUS CDriveManager::GetStoreDirectory(char* directory)
{
    if (directory == nullptr) {
        Log("GetStoreDirectory, szDirectory == NULL, Invalid Write Access!");
        return KVSTATUS_DRV_INVALID_PARAMETER;
    }
    // Copies the whole array, not just the text, so the caller's buffer must be at least as large
    // as m_storeDirectory.
    std::memcpy(directory, m_storeDirectory, sizeof(m_storeDirectory));
    return KVSTATUS_SUCCESS;
}

// Replaces the whole selection. If C is current and D waiting, choosing "CE" leaves C current,
// takes D out and makes E wait. Letters that match no drive are skipped, and a count of 0 takes
// every drive out of the store.
KVSTATUS CDriveManager::SetStoreDrive(const char* letters, std::uint8_t count)
{
    std::lock_guard selection(m_lockSelection);
    if (letters == nullptr || count > m_count)
        return KVSTATUS_DRV_INVALID_PARAMETER;
    std::lock_guard refresh(m_lockRefresh);
    // Refreshing first means a current drive that has run low is already waiting when the loop
    // below looks for it, so it is not put back as current.
    if (const KVSTATUS status = ErrorHandler(RefreshLocked()); status != KVSTATUS_SUCCESS)
        return status;
    // The current drive is remembered before the roles are cleared; otherwise choosing it again
    // would turn it into a waiting drive and could move recording elsewhere.
    char current = '\0';
    for (int i = 0; i < m_count; ++i) {
        DriveRecord& drive = m_drives[i];
        if (drive.status & KVSTATUS_DRV_ON_STORE)
            current = m_letters[i];
        if (drive.status & (KVSTATUS_DRV_ON_STORE | KVSTATUS_DRV_WAIT_STORE))
            drive.status = (drive.status & ~(KVSTATUS_DRV_ON_STORE | KVSTATUS_DRV_WAIT_STORE)) |
                           KVSTATUS_DRV_OFF_STORE;
    }
    for (std::uint8_t k = 0; k < count; ++k) {
        for (int i = 0; i < m_count; ++i) {
            if (m_letters[i] != letters[k])
                continue;
            DriveRecord& drive = m_drives[i];
            // Only the role is replaced; the space bits from the refresh stay.
            drive.status &= ~kRoleBits;
            drive.status |= m_letters[i] == current ? KVSTATUS_DRV_ON_STORE : KVSTATUS_DRV_WAIT_STORE;
        }
    }
    return KVSTATUS_SUCCESS;
}

// Keeps the current drive while it has room, else promotes the first waiting drive that has. If C
// runs low and D has space, D becomes current and stays so on later calls, even once C has room
// again.
KVSTATUS CDriveManager::GetCurStorePath(char* letter, char* directory, std::size_t directorySize)
{
    std::lock_guard current(m_lockCurrent);
    if (letter == nullptr || directory == nullptr || directorySize < std::strlen(m_storeDirectory) + 1)
        return KVSTATUS_DRV_INVALID_PARAMETER;
    std::lock_guard refresh(m_lockRefresh);
    if (const KVSTATUS status = ErrorHandler(RefreshLocked()); status != KVSTATUS_SUCCESS)
        return status;
    constexpr std::uint32_t kCurrentWithRoom = KVSTATUS_DRV_ON_STORE | KVSTATUS_DRV_HAS_SPACE;
    constexpr std::uint32_t kWaitingWithRoom = KVSTATUS_DRV_WAIT_STORE | KVSTATUS_DRV_HAS_SPACE;
    int chosen = -1;
    // Whole values can be compared because a drive carries one role bit and one space bit. The
    // test on chosen ends the loop at the first match and skips the next loop entirely.
    for (int i = 0; i < m_count && chosen < 0; ++i)
        if (m_drives[i].status == kCurrentWithRoom)
            chosen = i;
    for (int i = 0; i < m_count && chosen < 0; ++i) {
        if (m_drives[i].status == kWaitingWithRoom) {
            m_drives[i].status = kCurrentWithRoom;
            chosen = i;
        }
    }
    // Returned without ErrorHandler, so nothing is logged here; the caller decides how to handle a
    // full store.
    if (chosen < 0)
        return KVSTATUS_DRV_DISKFULL;
    *letter = m_letters[chosen];
    std::snprintf(directory, directorySize, "%s", m_storeDirectory);
    return KVSTATUS_SUCCESS;
}

// Gives the value that was set, not the smaller one a small drive is judged by.
KVSTATUS CDriveManager::GetThreshold(double* gigabytes)
{
    if (gigabytes == nullptr)
        return KVSTATUS_DRV_INVALID_PARAMETER;
    std::lock_guard refresh(m_lockRefresh);
    *gigabytes = m_threshold;
    return KVSTATUS_SUCCESS;
}

// The condition is written as a negated comparison so that NaN, which compares false with
// everything, is refused as well.
KVSTATUS CDriveManager::SetThreshold(double gigabytes)
{
    // Below one record file a drive can pass the threshold with no room for
    // the next file: refused, the threshold stays as it was.
    if (!(gigabytes >= kMinimumThreshold)) {
        Log("SetThreshold, %.4f GB Refused: The Threshold Must Be At Least One Record File (16 MB)", gigabytes);
        return KVSTATUS_DRV_INVALID_PARAMETER;
    }
    std::lock_guard threshold(m_lockThreshold);
    std::lock_guard refresh(m_lockRefresh);
    m_threshold = gigabytes;
    // Applies the new limit at once: raising it from 0.5 to 1 GB makes a large current drive with
    // 0.7 GB free a waiting one. If the refresh fails, the new threshold is still kept.
    return ErrorHandler(RefreshLocked());
}

// Reports the bits as of the last refresh, without querying the drive.
KVSTATUS CDriveManager::GetDrvStatus(char letter, std::uint32_t* status)
{
    if (status == nullptr)
        return KVSTATUS_DRV_INVALID_PARAMETER;
    std::lock_guard refresh(m_lockRefresh);
    const int i = IndexOf(letter);
    if (i < 0)
        return KVSTATUS_FAILED;
    *status = m_drives[i].status;
    return KVSTATUS_SUCCESS;
}

// Changes no drive to current; it only tells whether GetCurStorePath could find one. A failed
// refresh counts as full and bypasses ErrorHandler, so no message is shown.
KVSTATUS CDriveManager::IsSpaceLeft()
{
    std::lock_guard refresh(m_lockRefresh);
    if (RefreshLocked() != KVSTATUS_SUCCESS)
        return KVSTATUS_DRV_DISKFULL;
    for (int i = 0; i < m_count; ++i) {
        const std::uint32_t status = m_drives[i].status;
        if ((status & KVSTATUS_DRV_HAS_SPACE) && (status & (KVSTATUS_DRV_ON_STORE | KVSTATUS_DRV_WAIT_STORE)))
            return KVSTATUS_SUCCESS;
    }
    return KVSTATUS_DRV_DISKFULL;
}

// Asks the volume directly and uses neither the drive records nor their lock, so it also answers
// for paths outside the drive list.
KVSTATUS CDriveManager::GetFreeKB(const char* rootPath, std::uint32_t* kb)
{
    platform::DriveSpace space;
    // The null test comes first, so no volume is queried when there is nowhere to put the answer.
    if (kb == nullptr || !QueryPath(rootPath, &space).ok())
        return KVSTATUS_DRV_GET_FREE_DISK_SPACE;
    *kb = Kilobytes(space.freeBytes);
    return KVSTATUS_SUCCESS;
}

KVSTATUS CDriveManager::GetTotalKB(const char* rootPath, std::uint32_t* kb)
{
    platform::DriveSpace space;
    if (kb == nullptr || !QueryPath(rootPath, &space).ok())
        return KVSTATUS_DRV_GET_TOTAL_DISK_SPACE;
    *kb = Kilobytes(space.totalBytes);
    return KVSTATUS_SUCCESS;
}

KVSTATUS CDriveManager::SetDebug(std::uint32_t on)
{
    m_debug = on;
    return KVSTATUS_SUCCESS;
}
