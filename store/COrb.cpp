#include "store/COrb.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/LocalTime.h"
#include "store/StoreLogging.h"
#include "store/StoreNames.h"
#include "store/StoreStatus.h"

namespace {

using vault::kErrorCode;
constexpr std::uint32_t kRiffSizeBase = ORB_DATA_START - 4; // the RIFF size counts from offset 8
constexpr std::uint64_t kDataCapacity = ORB_FILE_SIZE - ORB_DATA_START;

// Second of the hour of a local FILETIME: 1601-01-01 00:00 starts an hour and
// FILETIME has no leap seconds, so the ticks count whole hours exactly.
std::uint32_t SecondOfHour(FILETIME time)
{
    return static_cast<std::uint32_t>((FileTimeTicks(time) / kTicksPerSecond) % ORB_SECONDS_PER_HOUR);
}

std::uint64_t Ticks(const FILETIME& time)
{
    return FileTimeTicks(time);
}

// The header's last time is the latest time of any appended entry: a sound
// block is stamped a second before its append, after pictures of that second
// were appended, so an entry never moves it back.
void KeepLatest(FILETIME& last, const FILETIME& entry)
{
    if (Ticks(entry) > Ticks(last))
        last = entry;
}

// The first of `count` entries in time order that is not earlier than `t`;
// `count` when every entry is earlier.
std::uint32_t FirstEntryAtOrAfter(const ORB_INDEX_ENTRY* entries, std::uint32_t count, std::uint64_t t)
{
    std::uint32_t lo = 0;
    std::uint32_t hi = count;
    while (lo < hi) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        if (Ticks(entries[mid].time) < t)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

} // namespace

COrb::COrb(std::uintptr_t baseHint, std::uint32_t channel) : m_channel(channel), m_baseHint(baseHint)
{
    Reset();
}

COrb::~COrb()
{
    if (m_state != kClosed)
        Close();
}

void COrb::Reset()
{
    m_state = kClosed;
    m_videoCount = m_audioCount = m_captionCount = m_watermarkCount = 0;
    m_total = 0;
    m_mode = MMF_MODE_WRITE;
    m_pView = nullptr;
    m_viewLength = 0;
    m_durableTotal = 0;
    m_fileSynced = false;
}

void COrb::Log(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vault::LogFormatted(kErrorCode, "COrb", m_channel, 1, 256, format, args);
    va_end(args);
}

KVSTATUS COrb::ErrorHandler(KVSTATUS status)
{
    switch (status) {
    case KVSTATUS_FAILED:
    case KVSTATUS_MMF_FILE_MAPPING_FAILED:
    case KVSTATUS_MMF_FILE_ALREADY_EXISTS:
    case KVSTATUS_MMF_FILE_OPEN_FAILED:
    case KVSTATUS_MMF_ALLOCATION_GRANULAIRTY_NOT_CONFIGURED:
        Log("Error : %s", MmfStatusName(status));
        Log("This Error Must System Halt!!!");
        break;
    case KVSTATUS_MMF_MAP_EX_OVERLAP:
    case KVSTATUS_MMF_MAP_EX_FAILURE:
    case KVSTATUS_MMF_MAP_EX_NOTEXIST:
        Log("Error : %s", MmfStatusName(status));
        Log("This Error File Change");
        break;
    default: // success, a full file (16) and values of no family: nothing
        break;
    }
    return status;
}

// --- opening and closing -----------------------------------------------------

KVSTATUS COrb::Open(const char* path, std::uint32_t mode)
{
    return OpenMapped(path, mode, ORB_FILE_SIZE);
}

KVSTATUS COrb::OpenForIndex(const char* path, std::uint32_t mode)
{
    const KVSTATUS status = OpenMapped(path, mode, ORB_DATA_START);
    if (status == KVSTATUS_SUCCESS)
        m_indexOnly = 1;
    return status;
}

KVSTATUS COrb::OpenMapped(const char* path, std::uint32_t mode, std::uint32_t viewLength)
{
    std::lock_guard flushing(m_flushLock);
    std::lock_guard lock(m_writeLock);
    m_mode = mode;
    if (m_state != kClosed) {
        Log("Error : Open Failed Leave - Already opened %s.", path ? path : "");
        return KVSTATUS_MMF_ALLOCATION_GRANULAIRTY_NOT_CONFIGURED;
    }
    CMmf::Init(m_baseHint, m_channel, mode);
    KVSTATUS status = ErrorHandler(CMmf::Create(path));
    if (status != KVSTATUS_SUCCESS) {
        Log("Error : Open Failed Leave...");
        Reset();
        return status;
    }
    void* view = nullptr;
    status = ErrorHandler(CMmf::MapView(&view, 0, viewLength));
    if (status != KVSTATUS_SUCCESS) {
        Log("Error : Open Failed Leave...");
        CMmf::Close(); // the next open starts clean
        Reset();
        return status;
    }
    m_pView = static_cast<std::uint8_t*>(view);
    m_viewLength = viewLength;
    m_indexOnly = 0;
    m_state = mode == MMF_MODE_READ ? kReading : kOpenNoHeader;
    if (m_state == kOpenNoHeader) {
        // Until the header is written the file has no "RIFF" id, so a file
        // left behind by a failed start is plainly not a recording.
        Area()->riff.id = 0;
    }
    return KVSTATUS_SUCCESS;
}

void COrb::FinalizeFields()
{
    ORB_FILE_HEADER* area = Area();
    area->riff.size = m_total + kRiffSizeBase;
    area->movi.size = m_total + ORB_DATA_START;
    area->videoIndex.entriesInUse = m_videoCount;
    area->audioIndex.entriesInUse = m_audioCount;
    area->captionIndex.entriesInUse = m_captionCount;
    area->watermarkIndex.entriesInUse = m_watermarkCount;
    area->header.status = ORB_STATUS_FINALIZED;
    area->header.totalEntries = m_videoCount + m_audioCount + m_captionCount + m_watermarkCount;
}

bool COrb::MakeDurableLocked()
{
    // Records first: a durable header never names bytes that are not.
    bool ok = true;
    if (m_total > m_durableTotal) {
        const std::uint32_t from = ORB_DATA_START + m_durableTotal; // the flush starts on its page
        ok = CMmf::FlushView(m_pView + from, m_total - m_durableTotal) == KVSTATUS_SUCCESS;
    }
    // Then the header area: counts, entries, sizes, the per-second table.
    ok = ok && CMmf::FlushView(m_pView, ORB_DATA_START) == KVSTATUS_SUCCESS;
    // Then the file: its length and its entry in the day folder (once: the
    // flushes above carry what a later change of the file needs).
    if (ok && !m_fileSynced) {
        ok = CMmf::SyncFile() == KVSTATUS_SUCCESS;
        m_fileSynced = ok;
    }
    if (ok)
        m_durableTotal = m_total;
    return ok;
}

KVSTATUS COrb::FlushWritten()
{
    // The flush lock keeps the file open and mapped while its records go to
    // the disk outside the write lock, so the writer appends meanwhile.
    std::lock_guard flushing(m_flushLock);
    std::uint32_t from = 0;
    std::uint32_t to = 0;
    {
        std::lock_guard lock(m_writeLock);
        if (m_mode == MMF_MODE_READ || m_state != kWriting || !m_pView)
            return KVSTATUS_FAILED;
        if (m_total == m_durableTotal && m_fileSynced)
            return KVSTATUS_SUCCESS; // nothing appended since
        from = m_durableTotal;
        to = m_total;
    }
    // Records below `to` are written and stay as they are; the writer only
    // writes behind them (the page holding `to` goes again next time). The
    // records a fast writer appended meanwhile go the same way, until what
    // is left for the part under the write lock is a few pages.
    constexpr std::uint32_t kLockedRecordsMost = 64 * 1024;
    constexpr int kUnlockedPasses = 4;
    bool ok = true;
    for (int pass = 0; ok && to > from && pass < kUnlockedPasses; ++pass) {
        ok = CMmf::FlushView(m_pView + ORB_DATA_START + from, to - from) == KVSTATUS_SUCCESS;
        if (!ok)
            break;
        from = to;
        std::lock_guard lock(m_writeLock);
        to = m_total;
        if (to - from <= kLockedRecordsMost)
            break;
    }
    std::lock_guard lock(m_writeLock);
    if (ok) {
        // Close and Open wait for the flush lock: the file is the same one.
        m_durableTotal = from;
        // Under the write lock: what came since (a few records), then the
        // header naming all of them, then the file.
        ok = MakeDurableLocked();
    }
    if (!ok) {
        Log("Error : Flush Failed %s", Area()->header.fileName);
        return KVSTATUS_FAILED;
    }
    return KVSTATUS_SUCCESS;
}

KVSTATUS COrb::Close()
{
    std::lock_guard flushing(m_flushLock);
    std::lock_guard lock(m_writeLock);
    KVSTATUS result = KVSTATUS_SUCCESS;
    if (m_mode != MMF_MODE_READ) {
        if (m_state == kWriting && m_pView) {
            FinalizeFields();
            // The records, then the header that names them, then the file
            // reach the disk before the file is let go: a power cut after
            // the close loses nothing of it.
            if (!MakeDurableLocked()) {
                Log("Error : Flush Failed At Close %s", Area()->header.fileName);
                result = KVSTATUS_FAILED;
            }
        }
        if (m_pView) {
            CMmf::UnmapView(m_pView);
            CMmf::Close();
            Reset();
        }
        m_state = kClosed;
    } else if (m_state != kClosed) {
        m_state = kClosed;
        if (m_pView) {
            CMmf::UnmapView(m_pView);
            m_indexOnly = 0;
            CMmf::Close();
            Reset();
        }
    }
    return result;
}

KVSTATUS COrb::Finalize()
{
    std::lock_guard flushing(m_flushLock);
    std::lock_guard lock(m_writeLock);
    if (m_mode == MMF_MODE_READ || m_state != kWriting || !m_pView)
        return KVSTATUS_FAILED;
    FinalizeFields();
    return ErrorHandler(MakeDurableLocked() ? KVSTATUS_SUCCESS : KVSTATUS_FAILED);
}

// --- the header --------------------------------------------------------------

KVSTATUS COrb::WriteHeader(std::uint32_t, std::uint32_t width, std::uint32_t height, std::uint32_t fourCC,
                           std::uint32_t fileNumber)
{
    return WriteHeaderAt(width, height, fourCC, fileNumber, platform::LocalFileTime());
}

KVSTATUS COrb::WriteHeaderAt(std::uint32_t width, std::uint32_t height, std::uint32_t fourCC,
                             std::uint32_t fileNumber, FILETIME startTime)
{
    std::lock_guard lock(m_writeLock);
    if (m_state != kOpenNoHeader || !m_pView)
        return KVSTATUS_FAILED;
    const SYSTEMTIME start = platform::ToSystemTime(startTime).value_or(SYSTEMTIME{});

    // Bytes that no field names are zero, also in a file that held something
    // before. A file this object created reads as zeros already: writing them
    // would only give the close hundreds of pages to flush.
    if (m_mode != MMF_MODE_CREATE)
        std::memset(m_pView, 0, ORB_DATA_START);
    ORB_FILE_HEADER* area = Area();
    BuildOrbHeaderArea(area, width, height);

    ORB_HEADER header{};
    header.version = ORB_VERSION;
    const std::string name = vault::RecordFileName(m_channel, start, fileNumber);
    std::memcpy(header.fileName, name.data(), std::min(name.size(), sizeof(header.fileName) - 1));
    header.fileNumber = fileNumber;
    header.channel = m_channel;
    header.status = ORB_STATUS_HEADER;
    header.startTime = startTime;
    header.lastTime = startTime;
    header.width = width;
    header.height = height;
    header.fourCC = fourCC;
    area->header = header;

    m_videoCount = m_audioCount = m_captionCount = m_watermarkCount = 0;
    m_total = 0;
    m_durableTotal = 0;
    m_state = kWriting;
    return KVSTATUS_SUCCESS;
}

KVSTATUS COrb::SetWaveFormat(std::uint32_t samplesPerSec, std::uint16_t bitsPerSample)
{
    std::lock_guard lock(m_writeLock);
    if (m_state != kWriting || !m_pView)
        return KVSTATUS_FAILED;
    ORB_HEADER& header = Area()->header;
    const std::uint32_t bytesPerSample = bitsPerSample / 8u;
    header.formatTag = 1;
    header.channels = 1;
    header.samplesPerSec = samplesPerSec;
    header.avgBytesPerSec = samplesPerSec * bytesPerSample;
    header.blockAlign = static_cast<std::uint16_t>(bytesPerSample);
    header.bitsPerSample = bitsPerSample;
    return KVSTATUS_SUCCESS;
}

// --- writing -----------------------------------------------------------------

std::uint8_t* COrb::AcquireWritePointer()
{
    return AcquireWritePointer(g_dwAllocationGranularity.load(std::memory_order_relaxed));
}

std::uint8_t* COrb::AcquireWritePointer(std::uint32_t room)
{
    m_writeLock.Lock();
    const bool writable = m_mode != MMF_MODE_READ && (m_state == kOpenNoHeader || m_state == kWriting) &&
                          m_pView != nullptr && m_viewLength == ORB_FILE_SIZE;
    if (!writable || std::uint64_t{m_total} + room + ORB_DATA_START >= ORB_FILE_SIZE) {
        m_writeLock.Unlock(); // KVSTATUS_MMF_FILE_FULL, not logged
        return nullptr;
    }
    m_pointerOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    ++m_pointerDepth;
    return m_pView + ORB_DATA_START + m_total;
}

KVSTATUS COrb::ReleaseWritePointer(std::uint8_t*, std::uint32_t)
{
    return ReleaseWritePointer(nullptr);
}

KVSTATUS COrb::ReleaseWritePointer(std::uint8_t*)
{
    // Only the thread that was granted a pointer leaves the lock; a release
    // after a refused request (or from another thread) changes nothing.
    if (m_pointerOwner.load(std::memory_order_relaxed) != std::this_thread::get_id())
        return KVSTATUS_SUCCESS;
    if (--m_pointerDepth == 0)
        m_pointerOwner.store(std::thread::id{}, std::memory_order_relaxed);
    m_writeLock.Unlock();
    return KVSTATUS_SUCCESS;
}

bool COrb::AppendIndex(std::uint32_t type, std::uint32_t size, std::uint8_t events, std::uint8_t kind)
{
    return AppendIndexAt(type, size, events, kind, platform::LocalFileTime());
}

bool COrb::AppendIndexAt(std::uint32_t type, std::uint32_t size, std::uint8_t events, std::uint8_t kind,
                         FILETIME now)
{
    std::lock_guard lock(m_writeLock);
    if (m_state != kWriting || !m_pView)
        return true;
    std::uint32_t* count = nullptr;
    std::uint32_t capacity = 0;
    ORB_INDEX_ENTRY* entries = nullptr;
    ORB_STD_INDEX_HEADER* index = nullptr;
    ORB_FILE_HEADER* area = Area();
    switch (type) {
    case ORB_TYPE_VIDEO:
        count = &m_videoCount, capacity = ORB_MAX_VIDEO, entries = area->videoEntries, index = &area->videoIndex;
        break;
    case ORB_TYPE_CAPTION:
        count = &m_captionCount, capacity = ORB_MAX_CAPTION, entries = area->captionEntries,
        index = &area->captionIndex;
        break;
    case ORB_TYPE_WATERMARK:
        count = &m_watermarkCount, capacity = ORB_MAX_WATERMARK, entries = area->watermarkEntries,
        index = &area->watermarkIndex;
        break;
    default:
        return true;
    }
    // A record larger than the room left could only come from a caller that
    // wrote past its grant; it would point beyond the file, so it gets no entry.
    if (*count >= capacity || std::uint64_t{m_total} + size > kDataCapacity)
        return false;

    ORB_INDEX_ENTRY& entry = entries[*count];
    entry.offset = m_total;
    entry.size = size;
    entry.time = now;
    entry.events = events;
    if (type == ORB_TYPE_VIDEO) {
        entry.kind = kind;
        area->seconds[SecondOfHour(now)].hasVideo = 1;
    }
    KeepLatest(area->header.lastTime, now);
    ++*count;
    // A reader of the growing file sees the new count only after the entry.
    std::atomic_thread_fence(std::memory_order_release);
    index->entriesInUse = *count;
    m_total += size;
    area->riff.size = m_total + kRiffSizeBase;
    area->header.status = ORB_STATUS_APPENDED;
    area->header.totalEntries = m_videoCount + m_audioCount + m_captionCount + m_watermarkCount;
    return true;
}

bool COrb::AppendAudioIndex(std::uint32_t size, const FILETIME* time)
{
    std::lock_guard lock(m_writeLock);
    if (m_state != kWriting || !m_pView)
        return true;
    if (m_audioCount >= ORB_MAX_AUDIO || time == nullptr || std::uint64_t{m_total} + size > kDataCapacity)
        return false;
    ORB_FILE_HEADER* area = Area();
    ORB_AUDIO_ENTRY& entry = area->audioEntries[m_audioCount];
    entry.offset = m_total;
    entry.size = size;
    entry.time = *time;
    KeepLatest(area->header.lastTime, *time);
    ++m_audioCount;
    std::atomic_thread_fence(std::memory_order_release); // the entry before its count
    area->audioIndex.entriesInUse = m_audioCount;
    m_total += size;
    area->riff.size = m_total + kRiffSizeBase;
    area->header.status = ORB_STATUS_APPENDED;
    area->header.totalEntries = m_videoCount + m_audioCount + m_captionCount + m_watermarkCount;
    return true;
}

KVSTATUS COrb::GetUsedSize(std::uint32_t* used)
{
    if ((m_state != kWriting && m_state != kReading) || used == nullptr)
        return KVSTATUS_FAILED;
    *used = m_pView ? Area()->riff.size + 4 : 0;
    return KVSTATUS_SUCCESS;
}

KVSTATUS COrb::CheckMemory(std::uint32_t length)
{
    return CMmf::CheckMemory(m_total + ORB_DATA_START, length);
}

// --- reading -----------------------------------------------------------------

std::uint32_t COrb::DataStart() const
{
    return Area()->header.version == ORB_VERSION ? ORB_DATA_START : ORB_DATA_START_V256;
}

ORB_STD_INDEX_HEADER* COrb::IndexHeader(std::uint32_t type) const
{
    ORB_FILE_HEADER* area = Area();
    switch (type) {
    case ORB_TYPE_VIDEO: return &area->videoIndex;
    case ORB_TYPE_AUDIO: return &area->audioIndex;
    case ORB_TYPE_CAPTION: return &area->captionIndex;
    case ORB_TYPE_WATERMARK: return &area->watermarkIndex;
    default: return nullptr;
    }
}

std::uint32_t COrb::StoredCount(std::uint32_t type) const
{
    if (!IsOpen())
        return 0;
    const ORB_STD_INDEX_HEADER* index = IndexHeader(type);
    if (!index)
        return 0;
    std::uint32_t capacity = 0;
    switch (type) {
    case ORB_TYPE_VIDEO: capacity = ORB_MAX_VIDEO; break;
    case ORB_TYPE_AUDIO: capacity = ORB_MAX_AUDIO; break;
    case ORB_TYPE_CAPTION: capacity = ORB_MAX_CAPTION; break;
    default: capacity = ORB_MAX_WATERMARK; break;
    }
    // The counts sit at offsets the format leaves unaligned, so they cannot be
    // atomic objects; the fences pair with the writer's (entries below a
    // count seen are complete). Every capacity fits in 16 bits, so a count
    // never changes its upper half and is read whole.
    const std::uint32_t count = index->entriesInUse;
    std::atomic_thread_fence(std::memory_order_acquire);
    return count < capacity ? count : capacity;
}

ORB_INDEX_ENTRY* COrb::IndexEntry(std::uint32_t type, std::uint32_t index) const
{
    if (type == ORB_TYPE_AUDIO || index >= StoredCount(type))
        return nullptr;
    ORB_FILE_HEADER* area = Area();
    switch (type) {
    case ORB_TYPE_VIDEO: return &area->videoEntries[index];
    case ORB_TYPE_CAPTION: return &area->captionEntries[index];
    case ORB_TYPE_WATERMARK: return &area->watermarkEntries[index];
    default: return nullptr;
    }
}

ORB_AUDIO_ENTRY* COrb::AudioEntry(std::uint32_t index) const
{
    if (index >= StoredCount(ORB_TYPE_AUDIO))
        return nullptr;
    return &Area()->audioEntries[index];
}

KVSTATUS COrb::GetRecordData(std::uint32_t type, std::uint32_t index, std::uint8_t** data, std::uint32_t* size)
{
    if (data)
        *data = nullptr;
    if (size)
        *size = 0;
    if (!IsOpen() || data == nullptr || size == nullptr)
        return KVSTATUS_PLAYBACK_NO_PICTURE;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    if (type == ORB_TYPE_AUDIO) {
        const ORB_AUDIO_ENTRY* entry = AudioEntry(index);
        if (!entry)
            return KVSTATUS_PLAYBACK_NO_PICTURE;
        offset = entry->offset;
        length = entry->size;
    } else {
        const ORB_INDEX_ENTRY* entry = IndexEntry(type, index);
        if (!entry)
            return KVSTATUS_PLAYBACK_NO_PICTURE;
        offset = entry->offset;
        length = entry->size;
    }
    const std::uint64_t start = DataStart();
    const std::uint64_t end = start + offset + length;
    if (end >= ORB_FILE_SIZE || end > m_viewLength)
        return KVSTATUS_PLAYBACK_NO_PICTURE;
    *data = m_pView + start + offset;
    *size = length;
    return KVSTATUS_SUCCESS;
}

KVSTATUS COrb::GetVideoData(std::uint32_t index, std::uint8_t** data, std::uint32_t* size)
{
    return GetRecordData(ORB_TYPE_VIDEO, index, data, size);
}

std::uint32_t COrb::GetVersion()
{
    return IsOpen() ? Area()->header.version : 0xFFFFFFFF;
}

std::uint8_t COrb::GetStatus()
{
    return IsOpen() ? Area()->header.status : 255;
}

const char* COrb::GetFileName()
{
    return IsOpen() ? Area()->header.fileName : nullptr;
}

KVSTATUS COrb::GetResolution(std::uint32_t* width, std::uint32_t* height)
{
    const bool open = IsOpen();
    if (width)
        *width = open ? Area()->header.width : 0xFFFFFFFF;
    if (height)
        *height = open ? Area()->header.height : 0xFFFFFFFF;
    return open ? KVSTATUS_SUCCESS : KVSTATUS_FAILED;
}

std::uint32_t COrb::GetTotalRecords()
{
    return IsOpen() ? Area()->header.totalEntries : 0xFFFFFFFF;
}

const FILETIME* COrb::GetStartTime()
{
    return IsOpen() ? &Area()->header.startTime : nullptr;
}

const FILETIME* COrb::GetLastTime()
{
    return IsOpen() ? &Area()->header.lastTime : nullptr;
}

std::uint32_t COrb::GetFourCC()
{
    return IsOpen() ? Area()->header.fourCC : 0xFFFFFFFF;
}

std::uint32_t COrb::GetCount(std::uint32_t type)
{
    return StoredCount(type);
}

std::uint32_t COrb::GetRecordOffset(std::uint32_t type, std::uint32_t index)
{
    if (type == ORB_TYPE_AUDIO) {
        const ORB_AUDIO_ENTRY* entry = AudioEntry(index);
        return entry ? entry->offset : 0;
    }
    const ORB_INDEX_ENTRY* entry = IndexEntry(type, index);
    return entry ? entry->offset : 0;
}

std::uint32_t COrb::GetRecordSize(std::uint32_t type, std::uint32_t index)
{
    if (type == ORB_TYPE_AUDIO) {
        const ORB_AUDIO_ENTRY* entry = AudioEntry(index);
        return entry ? entry->size : 0;
    }
    const ORB_INDEX_ENTRY* entry = IndexEntry(type, index);
    return entry ? entry->size : 0;
}

const FILETIME* COrb::GetRecordTime(std::uint32_t type, std::uint32_t index)
{
    if (type == ORB_TYPE_AUDIO) {
        const ORB_AUDIO_ENTRY* entry = AudioEntry(index);
        return entry ? &entry->time : nullptr;
    }
    const ORB_INDEX_ENTRY* entry = IndexEntry(type, index);
    return entry ? &entry->time : nullptr;
}

std::uint8_t COrb::GetRecordEvents(std::uint32_t type, std::uint32_t index)
{
    const ORB_INDEX_ENTRY* entry = IndexEntry(type, index);
    return entry ? entry->events : 0;
}

std::uint8_t COrb::GetRecordKind(std::uint32_t type, std::uint32_t index)
{
    const ORB_INDEX_ENTRY* entry = IndexEntry(type, index);
    return entry ? entry->kind : 0;
}

std::uint32_t COrb::GetRecordOffsetAgain(std::uint32_t type, std::uint32_t index)
{
    return GetRecordOffset(type, index);
}

std::uint32_t COrb::GetRecordSizeAgain(std::uint32_t type, std::uint32_t index)
{
    return GetRecordSize(type, index);
}

const FILETIME* COrb::GetRecordTimeAgain(std::uint32_t type, std::uint32_t index)
{
    return GetRecordTime(type, index);
}

void* COrb::GetEntry(std::uint32_t type, std::uint32_t index)
{
    if (!IsOpen())
        return nullptr;
    ORB_FILE_HEADER* area = Area();
    switch (type) {
    case ORB_TYPE_VIDEO: return index < ORB_MAX_VIDEO ? &area->videoEntries[index] : nullptr;
    case ORB_TYPE_AUDIO: return index < ORB_MAX_AUDIO ? &area->audioEntries[index] : nullptr;
    case ORB_TYPE_CAPTION: return index < ORB_MAX_CAPTION ? &area->captionEntries[index] : nullptr;
    case ORB_TYPE_WATERMARK: return index < ORB_MAX_WATERMARK ? &area->watermarkEntries[index] : nullptr;
    default: return nullptr;
    }
}

KVSTATUS COrb::GetWaveFormat(ORB_WAVEFORMAT* format)
{
    if (!IsOpen() || format == nullptr)
        return KVSTATUS_FAILED;
    const ORB_HEADER& header = Area()->header;
    format->formatTag = header.formatTag;
    format->channels = header.channels;
    format->samplesPerSec = header.samplesPerSec;
    format->avgBytesPerSec = header.avgBytesPerSec;
    format->blockAlign = header.blockAlign;
    format->bitsPerSample = header.bitsPerSample;
    format->extraSize = 0;
    return KVSTATUS_SUCCESS;
}

KVSTATUS COrb::CheckTime(const FILETIME& time)
{
    if (!IsOpen())
        return KVSTATUS_FAILED;
    const std::uint64_t t = Ticks(time);
    const ORB_HEADER& header = Area()->header;
    if (Ticks(header.startTime) <= t && t <= Ticks(header.lastTime))
        return KVSTATUS_SUCCESS;
    return KVSTATUS_PLAYBACK_TIME_OUT_OF_RANGE;
}

KVSTATUS COrb::FindIntraAfter(FILETIME* time, std::uint32_t* index)
{
    if (!IsOpen() || time == nullptr || index == nullptr)
        return KVSTATUS_FAILED;
    if (const KVSTATUS range = CheckTime(*time); range != KVSTATUS_SUCCESS)
        return range;
    const std::uint64_t t = Ticks(*time);
    const std::uint32_t count = StoredCount(ORB_TYPE_VIDEO);
    const ORB_INDEX_ENTRY* entries = Area()->videoEntries;
    const std::uint32_t lo = FirstEntryAtOrAfter(entries, count, t);
    for (std::uint32_t i = lo; i < count; ++i) {
        if (entries[i].kind == 0) {
            *time = entries[i].time;
            *index = i;
            return KVSTATUS_SUCCESS;
        }
    }
    *index = 0;
    return KVSTATUS_PLAYBACK_NO_I_PICTURE;
}

KVSTATUS COrb::FindIntraBefore(FILETIME* time, std::uint32_t* index)
{
    if (!IsOpen() || time == nullptr || index == nullptr)
        return KVSTATUS_FAILED;
    if (const KVSTATUS range = CheckTime(*time); range != KVSTATUS_SUCCESS)
        return range;
    const std::uint64_t t = Ticks(*time);
    const std::uint32_t count = StoredCount(ORB_TYPE_VIDEO);
    const ORB_INDEX_ENTRY* entries = Area()->videoEntries;
    const std::uint32_t lo = FirstEntryAtOrAfter(entries, count, t);
    if (count > 0) {
        for (std::uint32_t i = lo < count ? lo + 1 : count; i-- > 0;) {
            if (entries[i].kind == 0 && Ticks(entries[i].time) <= t) {
                *time = entries[i].time;
                *index = i;
                return KVSTATUS_SUCCESS;
            }
        }
    }
    *index = 0;
    return KVSTATUS_PLAYBACK_NO_I_PICTURE;
}

KVSTATUS COrb::FindLastIntra(std::uint32_t* index)
{
    if (index == nullptr)
        return KVSTATUS_FAILED;
    const std::uint32_t count = StoredCount(ORB_TYPE_VIDEO);
    if (IsOpen()) {
        const ORB_INDEX_ENTRY* entries = Area()->videoEntries;
        for (std::uint32_t i = count; i-- > 0;) {
            if (entries[i].kind == 0) {
                *index = i;
                return KVSTATUS_SUCCESS;
            }
        }
    }
    *index = 0;
    return KVSTATUS_FAILED;
}

KVSTATUS COrb::GetBaseHint(std::uintptr_t* hint) const
{
    if (hint)
        *hint = m_baseHint;
    return KVSTATUS_SUCCESS;
}

ORB_SECOND_CELL* COrb::GetSecondTable()
{
    if (!IsOpen() || Area()->header.version != ORB_VERSION)
        return nullptr;
    return Area()->seconds;
}
