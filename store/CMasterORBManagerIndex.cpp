// The day index of CMasterORBManager: one file per day and store drive,
// holding per channel and hour the OR of the event bits of the pictures.
#include <array>
#include <atomic>
#include <cstring>

#include "platform/LocalTime.h"
#include "store/CDriveManager.h"
#include "store/CMasterORBManager.h"
#include "store/StoreLogging.h"
#include "store/StoreNames.h"
#include "store/StoreStatus.h"

namespace {

using vault::kErrorCode;
using vault::kEventCode;
using vault::kNoChannel;

platform::FileOptions IndexFileOptions()
{
    platform::FileOptions options;
    options.lock = platform::FileLock::Shared;
    options.writeThrough = true; // the body is on disk when a channel's stop returns
    options.noFollow = true;
    return options;
}

} // namespace

void CMasterORBManager::OrIndexCell(int row, int hour, std::uint8_t events)
{
    if (row < 0 || row >= DAY_INDEX_ROWS || hour < 0 || hour >= 24)
        return;
    std::atomic_ref<std::uint32_t>(m_indexBody[row][hour]).fetch_or(events, std::memory_order_relaxed);
}

std::uint32_t CMasterORBManager::IndexCell(int row, int hour) const
{
    auto& cell = const_cast<std::uint32_t&>(m_indexBody[row][hour]);
    return std::atomic_ref<std::uint32_t>(cell).load(std::memory_order_relaxed);
}

KVSTATUS CMasterORBManager::StartIndexSave(FILETIME now)
{
    std::lock_guard lock(m_indexLock);
    if (!m_indexClosed) {
        // Open for the day of this start: nothing to do. Open for another day
        // (a start past midnight while other channels record on): that day's
        // index is written and closed, and this day's is opened.
        const std::optional<SYSTEMTIME> day = platform::ToSystemTime(now);
        if (!day || vault::DayIndexFileName(*day) == m_indexFileName)
            return KVSTATUS_FAILED;
        CloseIndexLocked();
    }

    char letter = 0;
    char directory[50] = {};
    KVSTATUS status = m_driveManager->GetCurStorePath(&letter, directory, sizeof(directory));
    status = ErrorHandler(kNoChannel, m_driveManager->ErrorHandler(status));
    if (status != KVSTATUS_SUCCESS) {
        Log(kEventCode, kNoChannel, 1, "Index File Create DISK_FULL Leave...");
        return status;
    }
    m_indexDriveLetter = letter;
    m_indexDirectory = directory;

    status = FillIndexPath(now);
    if (status != KVSTATUS_SUCCESS) {
        Log(kErrorCode, kNoChannel, 1, "Index File Create Create File Path fail Leave...");
        return status;
    }
    MakeIndexDir();
    status = MakeIndexFile();
    if (status != KVSTATUS_SUCCESS) {
        Log(kErrorCode, kNoChannel, 1, "Index File Create Create Real File fail Leave...");
        return status;
    }
    return KVSTATUS_SUCCESS;
}

KVSTATUS CMasterORBManager::FillIndexPath(FILETIME time)
{
    char letter = 0;
    char directory[50] = {};
    const KVSTATUS status = m_driveManager->GetCurStorePath(&letter, directory, sizeof(directory));
    if (status != KVSTATUS_SUCCESS)
        return status;
    m_indexDriveLetter = letter;
    m_indexDirectory = directory;
    const std::optional<SYSTEMTIME> now = platform::ToSystemTime(time);
    if (!now)
        return KVSTATUS_FAILED;
    m_indexDayFolder = vault::DayFolderName(*now);
    m_indexFileName = vault::DayIndexFileName(*now);
    m_indexPath = vault::StoreFilePath(letter, m_indexDirectory, m_indexDayFolder, m_indexFileName);
    const std::uint64_t day = (std::uint64_t{now->wYear} * 100 + now->wMonth) * 100 + now->wDay;
    if (day != m_indexDay.load() && !m_bodyPath.empty())
        SwitchDayLocked(day);
    m_indexDay.store(day);
    return KVSTATUS_SUCCESS;
}

KVSTATUS CMasterORBManager::MakeIndexDir()
{
    for (const std::string& folder : {vault::StoreFolder(m_indexDriveLetter, m_indexDirectory),
                                      vault::DayFolder(m_indexDriveLetter, m_indexDirectory, m_indexDayFolder)}) {
        std::string real;
        if (vault::ResolvePath(folder, &real).ok())
            platform::CreateFolder(real); // a failure shows when the file is made
    }
    return KVSTATUS_SUCCESS;
}

KVSTATUS CMasterORBManager::MakeIndexFile()
{
    std::string real;
    platform::FileStatus status = vault::ResolvePath(m_indexPath, &real);
    if (status.ok())
        status = m_indexFile.Open(real, platform::FileAccess::ReadWrite, platform::FileDisposition::OpenExisting,
                                  IndexFileOptions());
    if (status.ok()) {
        // The body in memory belongs to one file. Another day's file (the
        // clock set back, a drive that holds that day) brings its own bits;
        // the same file keeps the bits in memory, which are the newer ones.
        if (m_bodyPath != m_indexPath) {
            std::uint8_t body[DAY_INDEX_BODY_SIZE] = {};
            m_indexFile.ReadAt(DAY_INDEX_HEADER_SIZE, body, sizeof(body), nullptr); // a short file reads zeros
            for (int r = 0; r < DAY_INDEX_ROWS; ++r) {
                for (int h = 0; h < DAY_INDEX_COLUMNS; ++h) {
                    std::uint32_t cell = 0;
                    std::memcpy(&cell, body + 4 * (DAY_INDEX_COLUMNS * r + h), sizeof(cell));
                    std::atomic_ref<std::uint32_t>(m_indexBody[r][h]).store(cell, std::memory_order_relaxed);
                }
            }
            m_bodyPath = m_indexPath;
        }
        m_indexClosed = false;
        return KVSTATUS_SUCCESS;
    }

    if (!real.empty())
        status = m_indexFile.Open(real, platform::FileAccess::ReadWrite, platform::FileDisposition::OpenOrCreate,
                                  IndexFileOptions());
    if (!status.ok()) {
        Log(kErrorCode, kNoChannel, 0, "Error : IndexFile Opening For Writing ErrorCode %2d", status.error());
        return KVSTATUS_FAILED;
    }
    m_indexHeader = DayIndexHeader{};
    m_indexHeader.headerSize = DAY_INDEX_HEADER_SIZE;
    m_indexHeader.fileSize = DAY_INDEX_FILE_SIZE;
    m_indexHeader.version = DAY_INDEX_VERSION;
    std::strncpy(m_indexHeader.path, m_indexPath.c_str(), sizeof(m_indexHeader.path) - 1);
    for (auto& row : m_indexBody)
        for (auto& cell : row)
            std::atomic_ref<std::uint32_t>(cell).store(0, std::memory_order_relaxed);
    m_bodyPath = m_indexPath;

    std::size_t written = 0;
    if (!m_indexFile.WriteAt(0, &m_indexHeader, sizeof(m_indexHeader), &written).ok() ||
        written < sizeof(m_indexHeader)) {
        Log(kErrorCode, kNoChannel, 0, "Error : IndexFile Writing Header Error");
        m_indexFile.Close();
        m_indexClosed = true;
        return KVSTATUS_FAILED;
    }
    // The empty body at once: a day index is whole from its first start on,
    // and readers never find it short after a crash before the first stop.
    WriteIndexBodyLocked();
    m_indexClosed = false;
    return KVSTATUS_SUCCESS;
}

KVSTATUS CMasterORBManager::WriteIndexBodyLocked()
{
    std::array<std::uint8_t, DAY_INDEX_BODY_SIZE> body;
    for (int r = 0; r < DAY_INDEX_ROWS; ++r) {
        for (int h = 0; h < DAY_INDEX_COLUMNS; ++h) {
            const std::uint32_t cell = IndexCell(r, h);
            std::memcpy(body.data() + 4 * (DAY_INDEX_COLUMNS * r + h), &cell, sizeof(cell));
        }
    }
    // Each write waits for the disk; channels that stop one after the other
    // with no new marks between them write it once.
    if (m_writtenBodyPath == m_indexPath && body == m_writtenBody)
        return KVSTATUS_SUCCESS;
    std::size_t written = 0;
    if (!m_indexFile.WriteAt(DAY_INDEX_HEADER_SIZE, body.data(), body.size(), &written).ok() ||
        written < body.size()) {
        Log(kErrorCode, kNoChannel, 0, " StopIndexSave:: Write Index Data Failed!!!..");
        m_writtenBodyPath.clear();
        return KVSTATUS_FAILED;
    }
    m_writtenBody = body;
    m_writtenBodyPath = m_indexPath;
    return KVSTATUS_SUCCESS;
}

void CMasterORBManager::SwitchDayLocked(std::uint64_t day)
{
    // The last day first, then the day in memory: a mark of the old day made
    // before the switch is in the body handed on below, one made after it
    // sees the new day and goes to the last day's body itself.
    for (auto& row : m_lastDayBody)
        for (auto& cell : row)
            std::atomic_ref<std::uint32_t>(cell).store(0, std::memory_order_relaxed);
    m_lastDayPath = m_bodyPath;
    m_lastDay.store(m_indexDay.load());
    m_indexDay.store(day);
    std::array<std::uint8_t, DAY_INDEX_BODY_SIZE> body;
    for (int r = 0; r < DAY_INDEX_ROWS; ++r) {
        for (int h = 0; h < DAY_INDEX_COLUMNS; ++h) {
            const std::uint32_t handed = IndexCell(r, h);
            const std::uint32_t cell =
                std::atomic_ref<std::uint32_t>(m_lastDayBody[r][h]).fetch_or(handed, std::memory_order_relaxed) |
                handed;
            std::memcpy(body.data() + 4 * (DAY_INDEX_COLUMNS * r + h), &cell, sizeof(cell));
        }
    }
    // Written already when the body on disk is this one.
    if (m_writtenBodyPath != m_lastDayPath || body != m_writtenBody)
        m_lastDayDirty.store(true);
}

KVSTATUS CMasterORBManager::WriteLastDayLocked()
{
    if (!m_lastDayDirty.exchange(false) || m_lastDayPath.empty())
        return KVSTATUS_SUCCESS;
    std::array<std::uint8_t, DAY_INDEX_BODY_SIZE> body;
    for (int r = 0; r < DAY_INDEX_ROWS; ++r) {
        for (int h = 0; h < DAY_INDEX_COLUMNS; ++h) {
            const std::uint32_t cell =
                std::atomic_ref<std::uint32_t>(m_lastDayBody[r][h]).load(std::memory_order_relaxed);
            std::memcpy(body.data() + 4 * (DAY_INDEX_COLUMNS * r + h), &cell, sizeof(cell));
        }
    }
    std::string real;
    platform::SharedFile file;
    std::size_t written = 0;
    if (!vault::ResolvePath(m_lastDayPath, &real).ok() ||
        !file.Open(real, platform::FileAccess::ReadWrite, platform::FileDisposition::OpenExisting, IndexFileOptions())
             .ok() ||
        !file.WriteAt(DAY_INDEX_HEADER_SIZE, body.data(), body.size(), &written).ok() || written < body.size()) {
        Log(kErrorCode, kNoChannel, 0, " StopIndexSave:: Write Index Data Failed!!!..");
        return KVSTATUS_FAILED;
    }
    return KVSTATUS_SUCCESS;
}

KVSTATUS CMasterORBManager::CloseIndexLocked()
{
    const KVSTATUS result = WriteIndexBodyLocked();
    m_indexFile.Close();
    m_indexClosed = true;
    return result;
}

KVSTATUS CMasterORBManager::StopIndexSave()
{
    std::lock_guard lock(m_indexLock);
    const KVSTATUS last = WriteLastDayLocked();
    if (m_indexClosed)
        return last;
    const KVSTATUS result = CloseIndexLocked();
    return result != KVSTATUS_SUCCESS ? result : last;
}
