/*
 * Opens one file on disk, maps it at a fixed length and hands out views into it. Init stores the
 * base address, channel and mode and drops whatever was open. Create then resolves the name and
 * opens the file, and the view, flush and sync calls refuse to work until that has succeeded. The
 * first view taken from offset 0 is remembered, and CheckMemory measures against that view alone.
 * Failures are logged under the channel, and a view that cannot be mapped is also broadcast.
 */
#include "store/CMmf.h"

#include <cstdarg>
#include <cstdio>

#include "store/StoreStatus.h"
#include "store/StoreLogging.h"
#include "store/StoreNames.h"

std::atomic<std::uint32_t> g_dwAllocationGranularity{0};

namespace {

using vault::kErrorCode;
constexpr char kFatalText[] = "System has occured fatal error please shutdown Sentry and restart Sentry.";

// The store's family value for a failed open of the file and its mapping.
KVSTATUS CreateFailure(platform::FileCode code)
{
    // A status from ResolvePath comes through here as well as one from the open itself; a code
    // without a case of its own ends as a plain open failure.
    switch (code) {
    case platform::FileCode::NoSpace:  // the length could not be reserved
    case platform::FileCode::TooShort: // a short file cannot carry the mapping
        return KVSTATUS_MMF_FILE_MAPPING_FAILED;
    case platform::FileCode::AlreadyExists:
        return KVSTATUS_MMF_FILE_ALREADY_EXISTS;
    default:
        return KVSTATUS_MMF_FILE_OPEN_FAILED;
    }
}

} // namespace

CMmf::CMmf() : m_messageId(platform::RegisterMessage("MMF Message")) {}

// Does not call Close: the mapping and the counters are released by the members' own destructors.
CMmf::~CMmf() = default;

void CMmf::LogError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vault::LogFormatted(kErrorCode, "CMmf", m_channel, 1, 256, format, args);
    va_end(args);
}

void CMmf::BroadcastFailure()
{
    platform::BroadcastMessage(m_messageId, 0, 0);
}

// Has to run before Create, which reads the mode stored here and is the one to reject an unknown
// value. Calling it on an object in use closes the earlier file first.
KVSTATUS CMmf::Init(std::uintptr_t baseHint, std::uint32_t channel, std::uint32_t mode)
{
    m_baseHint = baseHint;
    m_channel = channel;
    m_openMode = mode;
    // Not virtual here: a record file's own close would write its header.
    return CMmf::Close();
}

KVSTATUS CMmf::Create(const char* fileName)
{
    // Checked before the file is touched, since the granule count further down divides by it.
    const std::uint32_t granularity = g_dwAllocationGranularity.load(std::memory_order_relaxed);
    if (granularity == 0) {
        LogError("Error : KVSTATUS_MMF_ALLOCATION_GRANULAIRTY_NOT_CONFIGURED");
        return KVSTATUS_MMF_ALLOCATION_GRANULAIRTY_NOT_CONFIGURED;
    }
    if (m_openMode != MMF_MODE_WRITE && m_openMode != MMF_MODE_READ && m_openMode != MMF_MODE_CREATE) {
        LogError("Error : Invalid Openmode....");
        return KVSTATUS_FAILED;
    }
    const char* forWhat = m_openMode == MMF_MODE_READ ? "For Reading" : "For Writing";

    std::string realPath;
    // ResolvePath and Open report into the same status, so a failure of either takes the one error
    // path below.
    platform::FileStatus status = vault::ResolvePath(fileName ? fileName : "", &realPath);
    if (status.ok()) {
        platform::FileOptions options;
        options.lock = platform::FileLock::Shared; // an open record file cannot be deleted
        options.noFollow = true;                   // a link planted in a day folder is never followed
        // The last branch can only mean MMF_MODE_READ, because other values were turned away
        // above.
        const platform::MapMode mode = m_openMode == MMF_MODE_WRITE    ? platform::MapMode::Write
                                       : m_openMode == MMF_MODE_CREATE ? platform::MapMode::WriteNew
                                                                       : platform::MapMode::Read;
        status = m_file.Open(realPath, mode, MMF_MAPPING_SIZE, options);
    }
    // Stored before the test, so LastCreateCode answers for successes and failures alike.
    m_lastCreateCode = status.code();
    if (!status.ok()) {
        const KVSTATUS result = CreateFailure(status.code());
        LogError("Error : %s, %s", MmfStatusName(result), forWhat);
        m_file.Close();
        return result;
    }
    // With a granularity of 0x10000 this gives 0x1000000 / 0x10000 = 256 granules, numbered 0 to
    // 255.
    m_granules = MMF_MAPPING_SIZE / granularity;
    m_pRef = std::make_unique<std::uint32_t[]>(m_granules); // zeroed
    return KVSTATUS_SUCCESS;
}

// Can be called again on a closed object. Forgetting the remembered view matters: CheckMemory
// would otherwise go on approving ranges of a mapping that is gone.
KVSTATUS CMmf::Close()
{
    m_file.Close();
    m_pRef.reset();
    m_granules = 0;
    m_wholeView = nullptr;
    m_wholeLength = 0;
    return KVSTATUS_SUCCESS;
}

// The output is nulled first, so a caller that gets an error never keeps an old pointer.
KVSTATUS CMmf::MapView(void** view, std::uint32_t offset, std::uint32_t length)
{
    if (view)
        *view = nullptr;
    if (!m_file.IsOpen()) {
        LogError(" Error : Memory map is Not Created...");
        LogError("%s", kFatalText);
        BroadcastFailure();
        return KVSTATUS_MMF_MAP_NOT_CREATED;
    }
    void* mapped = nullptr;
    // A null output is turned into an InvalidArgument status, so it is logged and broadcast like a
    // mapping the system refused.
    const platform::FileStatus status = view ? m_file.MapView(offset, length, &mapped)
                                             : platform::FileStatus::Error(platform::FileCode::InvalidArgument,
                                                                           "map", m_file.path(), "no output");
    if (!status.ok()) {
        LogError("MapViewOfFile is Error returned... Code is 0x%x", static_cast<unsigned>(status.error()));
        LogError("%s", kFatalText);
        BroadcastFailure();
        return KVSTATUS_MMF_MAP_FAILED;
    }
    *view = mapped;
    // Only the first view from offset 0 is kept; later ones leave it alone until it is unmapped. A
    // length of 0 is recorded as the full 16 MB.
    if (offset == 0 && m_wholeView == nullptr) {
        m_wholeView = static_cast<std::uint8_t*>(mapped);
        m_wholeLength = length == 0 ? MMF_MAPPING_SIZE : length;
    }
    return KVSTATUS_SUCCESS;
}

// Maps at the base address given to Init plus the offset, or not at all. The view is not
// remembered, so CheckMemory does not count it.
KVSTATUS CMmf::MapViewAt(void** view, std::uint32_t offset, std::uint32_t length)
{
    if (view)
        *view = nullptr;
    if (!m_file.IsOpen()) {
        LogError("Error : Memory map is Not Created...");
        return KVSTATUS_MMF_MAP_EX_NOTEXIST;
    }
    void* address = reinterpret_cast<void*>(m_baseHint + offset);
    const platform::FileStatus status = m_file.MapViewAt(address, offset, length);
    if (!status.ok()) {
        LogError("MapViewOfFile is Error returned... Code is 0x%x", static_cast<unsigned>(status.error()));
        LogError("%s", kFatalText);
        BroadcastFailure();
        // The broadcast has already gone out; the two return values only let the caller tell an
        // occupied address from other failures.
        if (status.code() == platform::FileCode::AddressInUse) {
            LogError("Map address is overlapped but available memory address, is success");
            return KVSTATUS_MMF_MAP_EX_OVERLAP;
        }
        LogError("Map address is not available... is failure");
        return KVSTATUS_MMF_MAP_EX_FAILURE;
    }
    if (view)
        *view = address;
    return KVSTATUS_SUCCESS;
}

KVSTATUS CMmf::UnmapView(void* view)
{
    if (!m_file.IsOpen()) {
        LogError("Error : Memory map is Not Created...");
        return KVSTATUS_FAILED;
    }
    if (!m_file.UnmapView(view).ok())
        return KVSTATUS_FAILED;
    // From here on CheckMemory reports every range that is not empty, until offset 0 is mapped
    // again.
    if (view == m_wholeView) {
        m_wholeView = nullptr;
        m_wholeLength = 0;
    }
    return KVSTATUS_SUCCESS;
}

// A failed flush shows only in the return value; unlike a failed mapping it is not broadcast.
KVSTATUS CMmf::FlushView(void* view, std::uint32_t length)
{
    if (!m_file.IsOpen() || view == nullptr) {
        LogError("Error : Memory map is Not Created...");
        return KVSTATUS_FAILED;
    }
    return m_file.Flush(view, length).ok() ? KVSTATUS_SUCCESS : KVSTATUS_FAILED;
}

KVSTATUS CMmf::SyncFile()
{
    if (!m_file.IsOpen()) {
        LogError("Error : Memory map is Not Created...");
        return KVSTATUS_FAILED;
    }
    return m_file.SyncFile().ok() ? KVSTATUS_SUCCESS : KVSTATUS_FAILED;
}

// KVSTATUS_FAILED means only that no file is open. A range outside the view is logged and still
// returns success, so the result does not prove that the range can be read.
KVSTATUS CMmf::CheckMemory(std::uint32_t offset, std::uint32_t length)
{
    if (!m_pRef) {
        LogError("Error : During CheckMemory m_pRef Not Exist....");
        return KVSTATUS_FAILED;
    }
    // Added in 64 bits: offset 0xFFFFFFF0 with length 0x20 would wrap to 0x10 in 32 bits and pass
    // as inside the view.
    const std::uint64_t end = std::uint64_t{offset} + length;
    if (m_wholeView != nullptr && end <= m_wholeLength)
        return KVSTATUS_SUCCESS;

    // Only a stretch beyond the view gets here; such granules cannot be
    // mapped again (the view already covers all the file there is), so they
    // are reported and left to the caller's own bounds.
    LogError("Error : Some of Mapped Memory Area is Invailable... -_-;; OOPS!!!");
    const std::uint32_t g = g_dwAllocationGranularity.load(std::memory_order_relaxed);
    if (g == 0)
        return KVSTATUS_SUCCESS;
    // With g = 0x10000 and the full 16 MB view, offset 0xFF8000 and length 0x10000 end at
    // 0x1008000, so granules 255 and 256 are visited. 255 ends exactly at 0x1000000 and counts as
    // mapped; 256 is reported.
    const std::uint64_t first = offset / g;
    const std::uint64_t last = end / g;
    for (std::uint64_t i = first; i <= last; ++i) {
        const std::uint64_t granuleStart = i * g;
        const bool mapped = m_wholeView != nullptr && granuleStart + g <= m_wholeLength;
        if (mapped)
            continue;
        // The range comes from the caller and can run past the file, so the index is checked
        // before the counter is written.
        if (i < m_granules)
            m_pRef[i] = 0;
        LogError("Error : %d Th Memory is Unmapped!! OOPS!! -_) Address = 0x%x", static_cast<int>(i),
                 static_cast<unsigned>(m_baseHint + granuleStart));
    }
    return KVSTATUS_SUCCESS;
}
