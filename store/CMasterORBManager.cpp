#include "store/CMasterORBManager.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/Clock.h"
#include "platform/LocalTime.h"
#include "platform/MappedFile.h"
#include "store/CAddressManager.h"
#include "store/CDriveManager.h"
#include "store/CMmf.h"
#include "store/COrb.h"
#include "store/CTimeManager.h"
#include "store/StoreLogging.h"
#include "store/StoreNames.h"
#include "store/StoreStatus.h"

namespace {

using vault::kErrorCode;
using vault::kEventCode;
using vault::kNoChannel;
constexpr std::uint32_t kLargestFileNumber = 9999; // the name has four digits for it
// Names taken by another writer, or full drives, one after the other, before a start gives up.
constexpr int kStartRetries = 8;

bool ValidChannel(std::uint32_t channel)
{
    return channel < static_cast<std::uint32_t>(kChannelCount);
}

// Date and hour as one number that grows with time: YYYYMMDDhh.
std::uint64_t HourKey(const SYSTEMTIME& t)
{
    return ((std::uint64_t{t.wYear} * 100 + t.wMonth) * 100 + t.wDay) * 100 + t.wHour;
}

} // namespace

CMasterORBManager::CMasterORBManager()
{
    Log(kEventCode, kNoChannel, 1, "Create Vault...");
    m_driveManager = std::make_shared<CDriveManager>();
    m_driveManager->Init();
    m_timeManager = std::make_unique<CTimeManager>();

    m_indexHeader.headerSize = DAY_INDEX_HEADER_SIZE;
    m_indexHeader.fileSize = DAY_INDEX_FILE_SIZE;
    m_indexHeader.version = DAY_INDEX_VERSION;
    m_indexClosed = true;

    g_dwAllocationGranularity.store(platform::AllocationGranularity());
    m_messageId = platform::RegisterMessage("MMF Message");
    m_flusher = std::thread([this] { FlushLoop(); });
    Log(kEventCode, kNoChannel, 1, "Create Vault Success");
}

CMasterORBManager::~CMasterORBManager()
{
    Log(kEventCode, kNoChannel, 1, "Destroy Vault...");
    {
        std::lock_guard lock(m_flushMutex);
        m_flushStop = true;
    }
    m_flushWake.notify_all();
    m_flusher.join(); // a request left is the close's to do
    StopIndexSave();
    for (StorageChannel& channel : m_channels) {
        if (!channel.orb)
            continue;
        std::uintptr_t hint = 0;
        channel.orb->GetBaseHint(&hint);
        channel.orb.reset(); // closes and finalises an open file
        channel.stopped.store(1);
        if (m_addressManager)
            m_addressManager->ReleaseAddress(hint);
    }
    m_timeManager.reset();
    m_driveManager.reset();
    m_addressManager.reset();
    Log(kEventCode, kNoChannel, 1, "Destroy Vault Success...");
}

KVSTATUS CMasterORBManager::Log(std::uint32_t eventCode, std::uint32_t channel, int flag, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vault::LogFormatted(eventCode, "CMasterORBManager", channel, flag, 200, format, args);
    va_end(args);
    return KVSTATUS_SUCCESS;
}

KVSTATUS CMasterORBManager::InitAddress()
{
    if (!m_addressManager)
        m_addressManager = std::make_shared<CAddressManager>();
    return KVSTATUS_SUCCESS;
}

KVSTATUS CMasterORBManager::GetDriveManager(IDriveManager** driveManager)
{
    if (driveManager == nullptr || !m_driveManager)
        return KVSTATUS_FAILED;
    *driveManager = m_driveManager.get();
    return KVSTATUS_SUCCESS;
}

KVSTATUS CMasterORBManager::GetTimeManager(ITimeManager** timeManager)
{
    if (timeManager == nullptr || !m_timeManager)
        return KVSTATUS_FAILED;
    *timeManager = m_timeManager.get();
    return KVSTATUS_SUCCESS;
}

KVSTATUS CMasterORBManager::GetAddressManager(IAddressManager** addressManager)
{
    if (addressManager == nullptr || !m_addressManager)
        return KVSTATUS_FAILED;
    *addressManager = m_addressManager.get();
    return KVSTATUS_SUCCESS;
}

std::shared_ptr<IDriveManager> CMasterORBManager::SharedDriveManager() const
{
    return m_driveManager;
}

std::shared_ptr<IAddressManager> CMasterORBManager::SharedAddressManager() const
{
    return m_addressManager;
}

KVSTATUS CMasterORBManager::SetOverWrite(bool on)
{
    m_overWrite.store(on);
    return KVSTATUS_SUCCESS;
}

KVSTATUS CMasterORBManager::OnDebug(bool on)
{
    m_debug = on ? 1 : 0;
    return KVSTATUS_SUCCESS;
}

KVSTATUS CMasterORBManager::ErrorHandler(std::uint32_t channel, KVSTATUS status)
{
    if (status == KVSTATUS_FAILED) {
        Log(kErrorCode, channel, 1, "Error Unknown...");
        return KVSTATUS_FAILED;
    }
    if (status != KVSTATUS_DRV_DISKFULL)
        return status;
    if (!m_overWrite.load()) {
        Log(kEventCode, channel, 1, "Store Drive is FULL!! But Do NOT OverWrite!");
        return status;
    }
    Log(kEventCode, channel, 1, "Store Drive is FULL!! Do OverWrite!");
    const KVSTATUS result = RunOverWrite();
    if (result == KVSTATUS_SUCCESS)
        Log(kEventCode, channel, 1, "Success OverWrite...");
    else
        Log(kEventCode, channel, 0, "Failed OverWrite...");
    return result;
}

// --- starting and stopping a channel -------------------------------------------

KVSTATUS CMasterORBManager::StartSave(std::uint32_t channel, std::uint32_t width, std::uint32_t height,
                                      std::uint32_t fourCC, std::uint32_t samplesPerSec,
                                      std::uint16_t bitsPerSample)
{
    if (!ValidChannel(channel) || !m_driveManager || !m_timeManager)
        return KVSTATUS_FAILED;
    std::lock_guard start(m_startLock);
    StorageChannel& c = m_channels[channel];
    if (c.stopped.load(std::memory_order_acquire) == 0) {
        // A second writer of a recording channel: the running file is left as it is.
        Log(kErrorCode, channel, 1, "File Create Channel Already Recording Leave...");
        return KVSTATUS_FAILED;
    }
    // A start tried again after a failure logs when it ends otherwise, or
    // when its overwrite deleted files; the same failure again is not logged
    // again (a recorder retries every second while the store stays full).
    const KVSTATUS before = c.lastStart;
    const std::uint64_t deletions = m_overwriteDeletions.load(std::memory_order_relaxed);
    vault::LogHold hold(before != KVSTATUS_SUCCESS);
    const KVSTATUS result = StartSaveLocked(channel, width, height, fourCC, samplesPerSec, bitsPerSample);
    if (result == before && deletions == m_overwriteDeletions.load(std::memory_order_relaxed))
        hold.Discard();
    c.lastStart = result;
    return result;
}

KVSTATUS CMasterORBManager::StartSaveLocked(std::uint32_t channel, std::uint32_t width, std::uint32_t height,
                                            std::uint32_t fourCC, std::uint32_t samplesPerSec,
                                            std::uint16_t bitsPerSample)
{
    StorageChannel& c = m_channels[channel];

    char letter = 0;
    char directory[50] = {};
    KVSTATUS status = m_driveManager->GetCurStorePath(&letter, directory, sizeof(directory));
    status = ErrorHandler(channel, m_driveManager->ErrorHandler(status));
    if (status != KVSTATUS_SUCCESS) {
        Log(kEventCode, channel, 1, "File Create DISK_FULL Leave...");
        return status;
    }

    const KVSTATUS filled = FillPath(channel, 0);
    if (filled != KVSTATUS_SUCCESS) {
        status = ErrorHandler(channel, filled);
        Log(kErrorCode, channel, 1, "File Create Create File Path fail Leave...");
        // Even when the overwrite made room, this start has no path of its own.
        return status != KVSTATUS_SUCCESS ? status : filled;
    }
    MakeDir(channel);
    StartIndexSave(c.nameTime);

    if (!c.orb) {
        std::uintptr_t hint = 0;
        if (!m_addressManager || m_addressManager->GetAddress(&hint) != KVSTATUS_SUCCESS) {
            Log(kErrorCode, channel, 1, "File Create Create File Handler fail Leave...");
            return KVSTATUS_FAILED;
        }
        c.orb = std::make_unique<COrb>(hint, channel);
    }

    // The file is created exclusively: a name another writer took meanwhile
    // is never opened and reset; the numbers are read again and the start
    // takes the next one. A drive with no room for the file is a full store.
    KVSTATUS opened = c.orb->Open(c.path.c_str(), MMF_MODE_CREATE);
    for (int retry = 0; opened != KVSTATUS_SUCCESS && retry < kStartRetries; ++retry) {
        std::uint32_t atLeast = 0;
        if (opened == KVSTATUS_MMF_FILE_ALREADY_EXISTS) {
            m_timeManager->Update(0);
            atLeast = c.fileNumber + 1;
        } else if (c.orb->LastCreateCode() == platform::FileCode::NoSpace) {
            // No room for one more file although the drive was above its
            // threshold: the store is full, and the overwrite makes room.
            if (const KVSTATUS full = ErrorHandler(channel, KVSTATUS_DRV_DISKFULL); full != KVSTATUS_SUCCESS) {
                Log(kEventCode, channel, 1, "File Create DISK_FULL Leave...");
                return full;
            }
        } else {
            break;
        }
        if (FillPath(channel, atLeast) != KVSTATUS_SUCCESS)
            break;
        MakeDir(channel);
        StartIndexSave(c.nameTime); // the same day's index, unless midnight passed meanwhile
        opened = c.orb->Open(c.path.c_str(), MMF_MODE_CREATE);
    }
    status = ErrorHandler(channel, opened);
    if (status != KVSTATUS_SUCCESS) {
        Log(kErrorCode, channel, 1, "File Create Open File Handler fail Leave...");
        return status;
    }
    m_timeManager->AddTodayFile(channel, c.dayFolder, c.fileName);
    c.orb->WriteHeaderAt(width, height, fourCC, c.fileNumber, c.nameTime);
    if (samplesPerSec != 0 && bitsPerSample != 0)
        c.orb->SetWaveFormat(samplesPerSec, bitsPerSample);

    // The clock is read once per start (in FillPath): the file's name, its
    // header, its day index and the hour it serves all come from that one
    // time, so a start at the end of an hour cannot serve the next hour.
    const std::uint64_t named = HourKey(platform::ToSystemTime(c.nameTime).value_or(SYSTEMTIME{}));
    c.fileHour.store(named, std::memory_order_relaxed);
    c.lastAccess.store(named, std::memory_order_relaxed);
    c.width = width;
    c.height = height;
    c.fourCC = fourCC;
    c.lastFlushMs = platform::CurrentClock().MonotonicMs(); // the new file's first second starts now
    c.firstFlushAsked = false;
    c.stopped.store(0, std::memory_order_release);
    return KVSTATUS_SUCCESS;
}

KVSTATUS CMasterORBManager::FillPath(std::uint32_t channel, std::uint32_t atLeast)
{
    StorageChannel& c = m_channels[channel];
    char letter = 0;
    char directory[50] = {};
    KVSTATUS status = m_driveManager->ErrorHandler(
        m_driveManager->GetCurStorePath(&letter, directory, sizeof(directory)));
    if (status != KVSTATUS_SUCCESS)
        return status;
    c.driveLetter = letter;
    c.storeDirectory = directory;

    std::int32_t next = 0;
    status = m_timeManager->GetNextFileNumber(channel, &next);
    if (status != KVSTATUS_SUCCESS)
        return status;

    // One time names the file on disk and in its header.
    const FILETIME now = platform::LocalFileTime();
    const SYSTEMTIME t = platform::ToSystemTime(now).value_or(SYSTEMTIME{});
    const std::string day = vault::DayFolderName(t);
    const std::uint32_t number = std::max(static_cast<std::uint32_t>(next), atLeast);
    if (number > kLargestFileNumber)
        return KVSTATUS_FAILED;
    const std::string name = vault::RecordFileName(channel, t, number);
    const std::string path = vault::StoreFilePath(letter, directory, day, name);
    c.dayFolder = day;
    c.fileName = name;
    c.path = path;
    c.fileNumber = number;
    c.nameTime = now;
    return KVSTATUS_SUCCESS;
}

KVSTATUS CMasterORBManager::MakeDir(std::uint32_t channel)
{
    const StorageChannel& c = m_channels[channel];
    for (const std::string& folder : {vault::StoreFolder(c.driveLetter, c.storeDirectory),
                                      vault::DayFolder(c.driveLetter, c.storeDirectory, c.dayFolder)}) {
        std::string real;
        if (vault::ResolvePath(folder, &real).ok())
            platform::CreateFolder(real); // an existing folder is fine; a failure shows at the open
    }
    return KVSTATUS_SUCCESS;
}

KVSTATUS CMasterORBManager::StopSave(std::uint32_t channel)
{
    if (!ValidChannel(channel) || !m_driveManager)
        return KVSTATUS_FAILED;
    StorageChannel& c = m_channels[channel];
    bool closing = false;
    {
        std::lock_guard stop(m_stopLock);
        if (c.orb && c.stopped.load(std::memory_order_acquire) == 0) {
            c.stopped.store(1, std::memory_order_release);
            closing = true;
        }
    }
    if (closing) {
        // The close waits for its header to reach the disk: outside the stop
        // lock, so channels rolling together flush side by side.
        c.orb->Close();
        StopIndexSave();
    }
    return m_driveManager->IsSpaceLeft();
}

KVSTATUS CMasterORBManager::CloseAllFiles()
{
    std::lock_guard start(m_startLock);
    std::lock_guard stop(m_stopLock);
    for (StorageChannel& c : m_channels) {
        if (c.orb && c.stopped.load(std::memory_order_acquire) == 0) {
            c.orb->Close();
            c.stopped.store(1, std::memory_order_release);
        }
    }
    return KVSTATUS_SUCCESS;
}

// --- recording -----------------------------------------------------------------

COrb* CMasterORBManager::OrbForTime(std::uint32_t channel, const SYSTEMTIME& now)
{
    StorageChannel& c = m_channels[channel];
    if (c.stopped.load(std::memory_order_acquire) != 0)
        return nullptr;
    const std::uint64_t key = HourKey(now);
    if (key > c.lastAccess.load(std::memory_order_relaxed))
        return nullptr; // a new hour or day: the caller rolls the file
    c.lastAccess.store(key, std::memory_order_relaxed);
    return c.orb.get();
}

KVSTATUS CMasterORBManager::GetCurrentOrb(std::uint32_t channel, IOrb** orb)
{
    if (orb == nullptr || !ValidChannel(channel))
        return KVSTATUS_FAILED;
    *orb = OrbForTime(channel, platform::LocalSystemTime());
    return KVSTATUS_SUCCESS;
}

void CMasterORBManager::MarkIndexEvents(std::uint32_t channel, std::uint8_t events)
{
    const std::uint64_t fileHour = m_channels[channel].fileHour.load(std::memory_order_relaxed);
    const std::uint64_t fileDay = fileHour / 100;
    const int hour = static_cast<int>(fileHour % 100);
    const std::uint64_t day = m_indexDay.load();
    if (day == fileDay) {
        OrIndexCell(static_cast<int>(channel), hour, events);
        OrIndexCell(DAY_INDEX_ALL_ROW, hour, events);
        if (m_indexDay.load() == day)
            return;
        // Another channel moved the index on to the next day meanwhile: the
        // marks may have missed the body it handed on, so they go there too.
    }
    // A channel still in yesterday's last hour (another has started today's
    // index): yesterday's body takes the marks, and the next stop writes it.
    if (m_lastDay.load() != fileDay || hour < 0 || hour >= 24)
        return;
    bool added = false;
    for (const int row : {static_cast<int>(channel), DAY_INDEX_ALL_ROW}) {
        const std::uint32_t before =
            std::atomic_ref<std::uint32_t>(m_lastDayBody[row][hour]).fetch_or(events, std::memory_order_relaxed);
        added = added || (before | events) != before;
    }
    if (added)
        m_lastDayDirty.store(true);
}

// Each entry reads the clock once: the time that decides whether the file
// may take it is the time it is stamped with.
KVSTATUS CMasterORBManager::UpdateIndex(std::uint32_t channel, std::uint32_t size, std::uint32_t type,
                                        std::uint8_t events, std::uint8_t kind)
{
    if (!ValidChannel(channel))
        return KVSTATUS_FAILED;
    const FILETIME time = platform::LocalFileTime();
    const std::optional<SYSTEMTIME> now = platform::ToSystemTime(time);
    COrb* orb = now ? OrbForTime(channel, *now) : nullptr;
    if (orb == nullptr)
        return KVSTATUS_FAILED;
    if (!orb->AppendIndexAt(type, size, events, kind, time))
        return KVSTATUS_FAILED;
    if (type == ORB_TYPE_VIDEO && events != 0)
        MarkIndexEvents(channel, events);
    FlushIfDue(channel);
    return KVSTATUS_SUCCESS;
}

void CMasterORBManager::FlushIfDue(std::uint32_t channel)
{
    constexpr std::uint64_t kFlushPeriodMs = 1000;
    StorageChannel& c = m_channels[channel];
    const std::uint64_t now = platform::CurrentClock().MonotonicMs();
    // A new file's first record makes the file itself (its size, its name in
    // the day folder) durable at once, on the flusher: the close of a file a
    // power cut must keep then has only records left to flush.
    if (c.firstFlushAsked && now >= c.lastFlushMs && now - c.lastFlushMs < kFlushPeriodMs)
        return;
    c.firstFlushAsked = true;
    c.lastFlushMs = now;
    RequestFlush(channel);
}

void CMasterORBManager::RequestFlush(std::uint32_t channel)
{
    {
        std::lock_guard lock(m_flushMutex);
        m_flushDue[channel] = true;
    }
    m_flushWake.notify_one();
}

void CMasterORBManager::FlushLoop()
{
    std::unique_lock lock(m_flushMutex);
    for (;;) {
        m_flushWake.wait(lock, [this] {
            return m_flushStop || std::find(m_flushDue.begin(), m_flushDue.end(), true) != m_flushDue.end();
        });
        if (m_flushStop)
            return;
        const std::array<bool, kChannelCount> due = m_flushDue;
        m_flushDue.fill(false);
        m_flushing = true;
        lock.unlock();
        // A channel asks only once its file is made, and the file object
        // lives until the destructor has joined this thread.
        for (int channel = 0; channel < kChannelCount; ++channel)
            if (due[channel] && m_channels[channel].orb)
                m_channels[channel].orb->FlushWritten(); // a failure is logged; the next second tries again
        lock.lock();
        m_flushing = false;
        m_flushDone.notify_all();
    }
}

bool CMasterORBManager::WaitFlushed(std::uint32_t timeoutMs)
{
    std::unique_lock lock(m_flushMutex);
    return m_flushDone.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
        return !m_flushing && std::find(m_flushDue.begin(), m_flushDue.end(), true) == m_flushDue.end();
    });
}

KVSTATUS CMasterORBManager::UpdateIndex(std::uint32_t channel, std::uint32_t size)
{
    if (!ValidChannel(channel))
        return KVSTATUS_FAILED;
    SYSTEMTIME now = platform::LocalSystemTime();
    COrb* orb = OrbForTime(channel, now);
    if (orb == nullptr)
        return KVSTATUS_FAILED;
    now.wMilliseconds = 0;
    // The block ends now and began a second ago. In the hour's first second
    // it is the sound of the last second of the hour before, whose file the
    // channel has closed already: it is kept at the start of this file with
    // its own time, the hour before's last second.
    const std::optional<FILETIME> end = platform::ToFileTime(now);
    if (!end)
        return KVSTATUS_FAILED;
    const FILETIME time = FileTimeFromTicks(FileTimeTicks(*end) - kTicksPerSecond);
    if (!orb->AppendAudioIndex(size, &time))
        return KVSTATUS_FAILED;
    FlushIfDue(channel);
    return KVSTATUS_SUCCESS;
}

KVSTATUS CMasterORBManager::GetResolution(std::uint32_t channel, std::uint16_t* width, std::uint16_t* height)
{
    if (!ValidChannel(channel) || width == nullptr || height == nullptr)
        return KVSTATUS_FAILED;
    StorageChannel& c = m_channels[channel];
    if (!c.orb)
        return KVSTATUS_FAILED;
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    c.orb->GetResolution(&w, &h);
    *width = static_cast<std::uint16_t>(w);
    *height = static_cast<std::uint16_t>(h);
    return KVSTATUS_SUCCESS;
}
