#include "store/CVerifier.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <span>

#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Profile.h"
#include "platform/Registry.h"
#include "store/IDriveManager.h"
#include "store/IVerifierWindow.h"
#include "store/OrbFormat.h"
#include "store/StoreLogging.h"
#include "store/StoreNames.h"

namespace {

using vault::kErrorCode;
using vault::kNoChannel;
constexpr char kDriverEnumKey[] = "SYSTEM\\CurrentControlSet\\Services\\Gullwing\\Enum";
constexpr char kDriverParametersKey[] = "SYSTEM\\CurrentControlSet\\Services\\Gullwing\\Parameters";
constexpr std::size_t kNameLength = 24; // a record file name: "03-202401150705-0000.ORB"

// Counts a header can hold; anything else is no count at all.
constexpr std::uint32_t kMaxCaptions = ORB_MAX_CAPTION;
constexpr std::uint32_t kMaxPictures = ORB_MAX_VIDEO;

struct PictureSize {
    std::uint32_t width;
    std::uint32_t height;
};
// Every picture size the store records (PAL sizes included).
constexpr PictureSize kRecordedSizes[] = {{320, 240}, {384, 288}, {640, 480}, {720, 480}, {720, 576}, {768, 576}};

std::uint64_t Ticks(const FILETIME& t)
{
    return FileTimeTicks(t);
}

// "File<n>" exactly as the installer writes it: no sign, no leading zero.
bool EntrySection(const std::string& name, long* n)
{
    if (name.size() < 5 || name.size() > 14 || name.compare(0, 4, "File") != 0)
        return false;
    const std::string digits = name.substr(4);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        (digits.size() > 1 && digits[0] == '0'))
        return false;
    *n = std::stol(digits);
    return true;
}

// The end of the last record in the data area: the records lie back to back
// in append order, so it is the furthest end of any entry. Counts and entries
// are untrusted: counts are cut to the index, ends to the data area.
std::uint64_t DataEnd(const ORB_FILE_HEADER& area, std::uint64_t capacity)
{
    std::uint64_t end = 0;
    const auto furthest = [&](const auto* entries, std::uint32_t count, std::uint32_t max) {
        for (std::uint32_t i = 0; i < std::min(count, max); ++i)
            end = std::max(end, std::uint64_t{entries[i].offset} + entries[i].size);
    };
    furthest(area.videoEntries, area.videoIndex.entriesInUse, ORB_MAX_VIDEO);
    furthest(area.audioEntries, area.audioIndex.entriesInUse, ORB_MAX_AUDIO);
    furthest(area.captionEntries, area.captionIndex.entriesInUse, ORB_MAX_CAPTION);
    furthest(area.watermarkEntries, area.watermarkIndex.entriesInUse, ORB_MAX_WATERMARK);
    return std::min(end, capacity);
}

// A finalised file's RIFF and movie-list sizes count its records, as the
// writer sets them when it closes the file in order.
void FinalizeSizes(ORB_FILE_HEADER* area)
{
    const std::uint32_t dataStart = area->header.version == ORB_VERSION ? ORB_DATA_START : ORB_DATA_START_V256;
    const auto total = static_cast<std::uint32_t>(DataEnd(*area, ORB_FILE_SIZE - dataStart));
    area->riff.size = total + dataStart - 4;
    area->movi.size = total + dataStart;
}


// Whether the bytes of a video entry begin a coded picture as the encoder
// writes it: PSC (22 bits), TR (8), PTYPE (1, 0, 000, source format 1..6,
// the coding type, 0000), PQUANT 1..31, CPM 0.
bool HoldsPicture(const std::uint8_t* data, std::uint32_t size)
{
    if (size < 7)
        return false;
    std::uint64_t bits = 0;
    for (int i = 0; i < 7; ++i)
        bits = (bits << 8) | data[i];
    const auto field = [&](int at, int n) { return static_cast<std::uint32_t>((bits >> (56 - at - n)) & ((1u << n) - 1)); };
    const std::uint32_t format = field(35, 3);
    const std::uint32_t quant = field(43, 5);
    return field(0, 22) == 0x20 && field(30, 2) == 0x2 && field(32, 3) == 0 && format >= 1 && format <= 6 &&
           field(39, 4) == 0 && quant >= 1 && quant <= 31 && field(48, 1) == 0;
}

bool AllZero(const std::uint8_t* data, std::uint32_t size)
{
    return std::all_of(data, data + size, [](std::uint8_t b) { return b == 0; });
}

// Restores the fixed fields of a version-336 header area (chunk ids, list
// and chunk sizes, the index headers) from the layout the writer builds;
// the picture size copies, the counts and the sizes that follow the data
// are the file's own. True when something had to be restored.
bool RestoreLayout(ORB_FILE_HEADER* area)
{
    // One reference area per thread, built again for each file: the fields
    // compared are all set below (the rest of the area stays unused).
    static thread_local const std::unique_ptr<ORB_FILE_HEADER> reference = std::make_unique<ORB_FILE_HEADER>();
    ORB_FILE_HEADER& ref = *reference;
    BuildOrbHeaderArea(&ref, area->mainHeader.width, area->mainHeader.height);
    ref.riff.size = area->riff.size;
    ref.header = area->header;
    ref.videoStream.frame[2] = area->videoStream.frame[2];
    ref.videoStream.frame[3] = area->videoStream.frame[3];
    ref.videoFormat.width = area->videoFormat.width;
    ref.videoFormat.height = area->videoFormat.height;
    ref.movi.size = area->movi.size;
    ref.videoIndex.entriesInUse = area->videoIndex.entriesInUse;
    ref.audioIndex.entriesInUse = area->audioIndex.entriesInUse;
    ref.captionIndex.entriesInUse = area->captionIndex.entriesInUse;
    ref.watermarkIndex.entriesInUse = area->watermarkIndex.entriesInUse;

    struct Span {
        std::size_t from;
        std::size_t length;
    };
    const Span fixed[] = {
        {0, offsetof(ORB_FILE_HEADER, videoEntries)},
        {offsetof(ORB_FILE_HEADER, audioIndex), sizeof(ORB_STD_INDEX_HEADER)},
        {offsetof(ORB_FILE_HEADER, captionIndex), sizeof(ORB_STD_INDEX_HEADER)},
        {offsetof(ORB_FILE_HEADER, watermarkIndex), sizeof(ORB_STD_INDEX_HEADER)},
        {offsetof(ORB_FILE_HEADER, hourId), sizeof(std::uint32_t)},
    };
    auto* bytes = reinterpret_cast<std::uint8_t*>(area);
    const auto* wanted = reinterpret_cast<const std::uint8_t*>(&ref);
    bool restored = false;
    for (const Span& span : fixed) {
        if (std::memcmp(bytes + span.from, wanted + span.from, span.length) != 0) {
            std::memcpy(bytes + span.from, wanted + span.from, span.length);
            restored = true;
        }
    }
    return restored;
}


// Cuts each index of a version-336 file to the entries whose bytes it can
// vouch for: inside the data area, after the kind's previous record, and for
// pictures a picture header, for sound (when the file records sound) bytes
// that are not all zero. Counts beyond an index's capacity are left to the
// later checks. Returns the entries dropped per kind (video, audio, caption,
// watermark); a dropped entry's slot is cleared.
std::array<std::uint32_t, 4> DropUnbackedEntries(ORB_FILE_HEADER* area, bool wholeFile)
{
    const std::uint8_t* data = reinterpret_cast<const std::uint8_t*>(area) + ORB_DATA_START;
    constexpr std::uint64_t kCapacity = ORB_FILE_SIZE - ORB_DATA_START;
    const bool sound = area->header.formatTag == 1;
    std::array<std::uint32_t, 4> dropped{};

    // The counts sit unaligned in the packed layout: read and written by value.
    const auto cut = [&](auto* entries, std::uint32_t count, std::uint32_t capacity, auto&& holds,
                         auto&& store) -> std::uint32_t {
        if (count > capacity)
            return 0;
        const auto backed = [&](std::uint32_t i, std::uint64_t previousEnd) {
            const std::uint64_t end = std::uint64_t{entries[i].offset} + entries[i].size;
            return entries[i].offset >= previousEnd && end <= kCapacity && holds(data + entries[i].offset, entries[i].size);
        };
        // A file closed in order made its records durable before the header
        // that names them: its last entry and a sample vouch for the rest,
        // unless they fail.
        if (!wholeFile && count > 0) {
            bool sampled = true;
            for (std::uint32_t i = 0; i < count && sampled; i += 32)
                sampled = backed(i, 0);
            if (sampled && backed(count - 1, 0))
                return 0;
        }
        std::uint64_t previousEnd = 0;
        std::uint32_t kept = 0;
        while (kept < count && backed(kept, previousEnd)) {
            previousEnd = std::uint64_t{entries[kept].offset} + entries[kept].size;
            ++kept;
        }
        const std::uint32_t lost = count - kept;
        std::memset(static_cast<void*>(entries + kept), 0, sizeof(entries[0]) * lost);
        store(kept);
        return lost;
    };
    const auto anything = [](const std::uint8_t*, std::uint32_t) { return true; };
    dropped[0] = cut(area->videoEntries, area->videoIndex.entriesInUse, ORB_MAX_VIDEO, HoldsPicture,
                     [&](std::uint32_t n) { area->videoIndex.entriesInUse = n; });
    dropped[1] = cut(
        area->audioEntries, area->audioIndex.entriesInUse, ORB_MAX_AUDIO,
        [&](const std::uint8_t* bytes, std::uint32_t size) { return !sound || !AllZero(bytes, size); },
        [&](std::uint32_t n) { area->audioIndex.entriesInUse = n; });
    dropped[2] = cut(area->captionEntries, area->captionIndex.entriesInUse, ORB_MAX_CAPTION, anything,
                     [&](std::uint32_t n) { area->captionIndex.entriesInUse = n; });
    dropped[3] = cut(area->watermarkEntries, area->watermarkIndex.entriesInUse, ORB_MAX_WATERMARK, anything,
                     [&](std::uint32_t n) { area->watermarkIndex.entriesInUse = n; });
    return dropped;
}

// The per-second table as the kept pictures set it (a count beyond the
// index leaves it); true when it differed.
bool RebuildSecondTable(ORB_FILE_HEADER* area)
{
    std::vector<std::uint8_t> seen(ORB_SECONDS_PER_HOUR, 0);
    const std::uint32_t pictures = area->videoIndex.entriesInUse;
    if (pictures > ORB_MAX_VIDEO)
        return false;
    for (std::uint32_t i = 0; i < pictures; ++i)
        seen[(Ticks(area->videoEntries[i].time) / kTicksPerSecond) % ORB_SECONDS_PER_HOUR] = 1;
    bool changed = false;
    for (std::uint32_t s = 0; s < ORB_SECONDS_PER_HOUR; ++s) {
        ORB_SECOND_CELL wanted{};
        wanted.hasVideo = seen[s];
        if (std::memcmp(&area->seconds[s], &wanted, sizeof(wanted)) != 0) {
            area->seconds[s] = wanted;
            changed = true;
        }
    }
    return changed;
}

// The latest time of any entry kept (0 when none).
std::uint64_t LatestEntry(const ORB_FILE_HEADER& area)
{
    std::uint64_t latest = 0;
    const auto scan = [&](const auto* entries, std::uint32_t count, std::uint32_t capacity) {
        for (std::uint32_t i = 0; i < std::min(count, capacity); ++i)
            latest = std::max(latest, Ticks(entries[i].time));
    };
    scan(area.videoEntries, area.videoIndex.entriesInUse, ORB_MAX_VIDEO);
    scan(area.audioEntries, area.audioIndex.entriesInUse, ORB_MAX_AUDIO);
    scan(area.captionEntries, area.captionIndex.entriesInUse, ORB_MAX_CAPTION);
    scan(area.watermarkEntries, area.watermarkIndex.entriesInUse, ORB_MAX_WATERMARK);
    return latest;
}

std::uint32_t SumOfCounts(const ORB_FILE_HEADER& area)
{
    return area.videoIndex.entriesInUse + area.audioIndex.entriesInUse + area.captionIndex.entriesInUse +
           area.watermarkIndex.entriesInUse;
}

} // namespace

CVerifier::CVerifier(IDriveManager* drives, IVerifierWindow* window, IAddressManager* addresses)
    : m_pDriveManager(drives), m_pWindow(window), m_pAddressManager(addresses),
      m_pDayFolderList(std::make_unique<CSortedArray<std::string>>()),
      m_pFileList(std::make_unique<CSortedArray<std::string>>())
{
}

CVerifier::~CVerifier()
{
    m_file.Close();
}

void CVerifier::SetVersionSource(IVersionSource* source)
{
    m_pVersions = source ? source : &m_noVersions;
}

KVSTATUS CVerifier::Log(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vault::LogFormatted(kErrorCode, "CVerifier", kNoChannel, 1, 200, format, args);
    va_end(args);
    return KVSTATUS_SUCCESS;
}

void CVerifier::Report(const char* format, const std::string& path)
{
    Show(format, path);
    Log(format, path.c_str());
}

void CVerifier::Show(const char* format, const std::string& path)
{
    if (m_pWindow)
        m_pWindow->AddMessage(format, path.c_str());
}

KVSTATUS CVerifier::Verify()
{
    UiClear();
    CheckRegistry();
    CheckDependancy();
    GetDays();
    GetFiles();
    CheckIntegrity();
    if (m_pWindow)
        m_pWindow->SetItemState(IVerifierWindow::kItemWhole, IVerifierWindow::kStateDone);
    return KVSTATUS_SUCCESS;
}

KVSTATUS CVerifier::UiClear()
{
    if (!m_pWindow)
        return KVSTATUS_SUCCESS;
    m_pWindow->Clear();
    for (std::uint32_t item : {IVerifierWindow::kItemRegistry, IVerifierWindow::kItemDependencies,
                               IVerifierWindow::kItemRecordFiles, IVerifierWindow::kItemWhole})
        m_pWindow->SetItemState(item, IVerifierWindow::kStateNotRun);
    m_pWindow->SetProgress(0);
    return KVSTATUS_SUCCESS;
}

KVSTATUS CVerifier::CheckRegistry()
{
    if (m_pWindow)
        m_pWindow->SetItemState(IVerifierWindow::kItemRegistry, IVerifierWindow::kStateRunning);
    const platform::Registry registry;
    // Read and not judged: the step reports done whatever they hold.
    [[maybe_unused]] const std::uint32_t count =
        registry.ReadDword(platform::RegistryHive::LocalMachine, kDriverEnumKey, "Count").value_or(0);
    if (m_pWindow)
        m_pWindow->SetProgress(50);
    [[maybe_unused]] const std::uint32_t chips =
        registry.ReadDword(platform::RegistryHive::LocalMachine, kDriverParametersKey, "ChipCount").value_or(0);
    if (m_pWindow) {
        m_pWindow->SetProgress(100);
        m_pWindow->SetItemState(IVerifierWindow::kItemRegistry, IVerifierWindow::kStateDone);
        m_pWindow->SetProgress(0);
    }
    return KVSTATUS_SUCCESS;
}

KVSTATUS CVerifier::GetDir(char* out)
{
    const auto folder =
        platform::Registry().ReadString(platform::RegistryHive::CurrentUser, platform::kSetupKey,
                                        platform::kInstallPathValue);
    if (!folder || folder->size() >= 260 || folder->find('\0') != std::string::npos)
        return KVSTATUS_FAILED;
    std::memcpy(out, folder->c_str(), folder->size() + 1);
    return KVSTATUS_SUCCESS;
}

KVSTATUS CVerifier::GetVersionInfo(const std::string& path, std::string* version)
{
    if (version == nullptr)
        return KVSTATUS_FAILED;
    int parts[4] = {};
    if (const auto text = m_pVersions->ProductVersion(path))
        std::sscanf(text->c_str(), "%d,%d,%d,%d", &parts[0], &parts[1], &parts[2], &parts[3]);
    *version = vault::FormatText(64, "%04d.%04d.%04d.%04d", parts[0], parts[1], parts[2], parts[3]);
    return KVSTATUS_SUCCESS;
}

KVSTATUS CVerifier::CheckDependancy()
{
    char dir[260] = {};
    if (GetDir(dir) != KVSTATUS_SUCCESS)
        return KVSTATUS_FAILED;
    std::string folder = dir;
    if (folder.empty() || (folder.back() != '\\' && folder.back() != '/'))
        folder += folder.find('/') != std::string::npos ? "/" : "\\";
    std::string listPath;
    if (vault::ResolvePath(folder + "fileinfo.ini", &listPath).ok()) {
        // One load of the list; a missing file reads as an empty one.
        platform::ProfileFile list(listPath);
        list.Load();
        char countText[255] = {};
        long count = 0;
        if (list.GetStruct("FileInfo", "Count", std::as_writable_bytes(std::span(countText)))) {
            countText[sizeof(countText) - 1] = '\0';
            count = std::strtol(countText, nullptr, 10);
        }
        // Entries are read in number order; numbers without a section would be
        // skipped anyway, so only the sections present are visited, whatever
        // the count claims.
        std::map<long, std::string> entries;
        for (const std::string& section : list.Sections()) {
            long n = 0;
            if (EntrySection(section, &n) && n < count)
                entries.emplace(n, section);
        }
        for (const auto& [n, section] : entries) {
            char name[255] = {};
            char expected[20] = {};
            if (!list.GetStruct(section, "FileName", std::as_writable_bytes(std::span(name))) ||
                !list.GetStruct(section, "FileVersion", std::as_writable_bytes(std::span(expected))))
                continue;
            const std::string path = folder + std::string(name, strnlen(name, sizeof(name)));
            std::string actual;
            GetVersionInfo(path, &actual);
            if (actual != std::string(expected, strnlen(expected, sizeof(expected))) && m_pWindow)
                m_pWindow->AddMessage("%s : %s, Invalid File Version", path.c_str(), actual.c_str());
        }
    }
    if (m_pWindow) {
        m_pWindow->SetItemState(IVerifierWindow::kItemDependencies, IVerifierWindow::kStateDone);
        m_pWindow->SetProgress(0);
    }
    return KVSTATUS_SUCCESS;
}

KVSTATUS CVerifier::GetDays()
{
    if (m_pDriveManager == nullptr)
        return KVSTATUS_FAILED;
    std::string letters;
    std::string directory;
    if (const KVSTATUS status = ReadDrivesAndDirectory(*m_pDriveManager, &letters, &directory);
        status != KVSTATUS_SUCCESS)
        return status;
    m_pDayFolderList->RemoveAll();
    for (const char letter : letters) {
        const std::string base = vault::FormatText(64, "%c:\\%s", letter, directory.c_str());
        std::string real;
        std::vector<platform::FolderEntry> entries;
        if (!vault::ResolvePath(base, &real).ok() || !platform::ListFolder(real, "*", &entries).ok())
            continue;
        for (const platform::FolderEntry& entry : entries)
            if (entry.isFolder)
                m_pDayFolderList->Add(base + "\\" + entry.name);
    }
    m_pDayFolderList->Sort();
    return KVSTATUS_SUCCESS;
}

KVSTATUS CVerifier::GetFiles()
{
    for (const std::string& folder : *m_pDayFolderList) {
        std::string real;
        std::vector<platform::FolderEntry> entries;
        if (!vault::ResolvePath(folder, &real).ok() || !platform::ListFolder(real, "*.orb", &entries).ok())
            continue;
        for (const platform::FolderEntry& entry : entries)
            m_pFileList->Add(folder + "\\" + entry.name);
    }
    return KVSTATUS_SUCCESS;
}

KVSTATUS CVerifier::OpenFile(const char* path, void** view)
{
    *view = nullptr;
    const std::string shown = path;
    enum class Outcome { Opened, OpenFailed, Delete } outcome = Outcome::OpenFailed;
    std::string real;
    platform::SharedFile file;
    if (vault::ResolvePath(shown, &real).ok()) {
        // Sole use, or nothing: a repair must never rewrite a file that a
        // recorder or a player holds. Links and devices are refused.
        platform::FileOptions options;
        options.lock = platform::FileLock::ExclusiveNoWait;
        options.writeThrough = true;
        options.noFollow = true;
        if (file.Open(real, platform::FileAccess::ReadWrite, platform::FileDisposition::OpenExisting, options).ok()) {
            std::uint64_t size = 0;
            if (!file.Size(&size).ok()) {
                Report("%s : Get file size error. Delete file", shown);
                outcome = Outcome::Delete;
            } else if (size < 10) {
                Report("%s : Actual file size is Zero. Delete file", shown);
                outcome = Outcome::Delete;
            } else if (m_file.Open(std::move(file), platform::MapMode::WriteExisting, ORB_FILE_SIZE).ok() &&
                       m_file.MapView(0, 0, view).ok()) { // the whole file: entries are checked against their bytes
                outcome = Outcome::Opened;
            }
        } else {
            Report("%s : File open failed...", shown);
        }
    } else {
        Report("%s : File open failed...", shown);
    }
    if (outcome == Outcome::Opened)
        return KVSTATUS_SUCCESS;
    *view = nullptr;
    file.Close();
    m_file.Close();
    if (outcome == Outcome::Delete) {
        platform::DeleteFile(real);
        Log("Medic : Data file has critical error. Delete file...");
        Log("Medic : Deleted file name ==> %s", path);
    } else {
        Log("Medic : Data file open failed.");
        Log("Medic : Open failed file name ==> %s", path);
    }
    return KVSTATUS_FAILED;
}

KVSTATUS CVerifier::CloseFile(void* view)
{
    if (m_file.IsOpen() && view) {
        m_file.Flush(view, 0);
        m_file.UnmapView(view);
    }
    m_file.Close();
    return KVSTATUS_SUCCESS;
}

void CVerifier::DeleteRecordFile(const std::string& path)
{
    std::string real;
    if (vault::ResolvePath(path, &real).ok())
        platform::DeleteFile(real);
}

bool CVerifier::CheckHeader(const std::string& path, ORB_FILE_HEADER* area)
{
    ORB_HEADER& header = area->header;

    if (area->riff.size == 0 || area->riff.size > ORB_FILE_SIZE) {
        Report("%s : FileSize Error. Delete file", path);
        return false;
    }

    if (header.version != ORB_VERSION_OLD && header.version != ORB_VERSION) {
        Report("%s : Data Version Error", path);
        header.version = area->hourId == MakeFourCC("HOUR") ? ORB_VERSION : ORB_VERSION_OLD;
        Report("%s : Data Version Cure OK.", path);
    }

    const std::string name = path.size() > kNameLength ? path.substr(path.size() - kNameLength) : path;
    const auto writeName = [&] {
        std::memset(header.fileName, 0, sizeof(header.fileName));
        std::memcpy(header.fileName, name.data(), std::min(name.size(), sizeof(header.fileName) - 1));
    };
    if (header.fileName[0] == '\0') {
        Report("%s : Not exist file name", path);
        writeName();
        Report("%s : Generate file name OK.", path);
    } else if (std::string(header.fileName, strnlen(header.fileName, sizeof(header.fileName))) != name) {
        Report("%s : Filename Error", path);
        writeName();
        Report("%s : Filename Cure OK.", path);
    }

    // Version 336, the layout this store writes: its fixed fields, and
    // every entry against the bytes it names (a power cut may have kept an
    // index whose records never reached the disk).
    bool whole = true;
    if (header.version == ORB_VERSION) {
        if (RestoreLayout(area)) {
            Report("%s : Header structure Error", path);
            Report("%s : Header structure Cure OK.", path);
        }
        const std::array<std::uint32_t, 4> dropped =
            DropUnbackedEntries(area, header.status != ORB_STATUS_FINALIZED);
        whole = dropped == std::array<std::uint32_t, 4>{};
        if (!whole) {
            Report("%s", vault::FormatText(400, "%s : Lost data, index cut: %u pictures, %u sound blocks, %u captions, "
                                                "%u watermarks dropped",
                                           path.c_str(), dropped[0], dropped[1], dropped[2], dropped[3]));
            if (const std::uint64_t latest = LatestEntry(*area); latest != 0)
                header.lastTime = FileTimeFromTicks(latest);
        }
        // The per-second table follows the pictures kept, for a file cut
        // here or not closed in order (its table may be older or newer
        // than its index).
        if (!whole || header.status != ORB_STATUS_FINALIZED)
            RebuildSecondTable(area);
    }

    if (header.status != ORB_STATUS_FINALIZED) {
        Report("%s : File abnormal termination...", path);
        FinalizeSizes(area);
        header.totalEntries = SumOfCounts(*area);
        header.status = ORB_STATUS_FINALIZED;
        Report(whole ? "%s : Cure OK." : "%s : Cure Partial, lost data dropped...", path);
    } else if (header.version == ORB_VERSION && !whole) {
        FinalizeSizes(area); // the sizes and the total follow the records kept
        header.totalEntries = SumOfCounts(*area);
    }

    // A header holds at most 100 captions and 30,000 pictures; a full file is
    // a valid file.
    const std::uint32_t captions = area->captionIndex.entriesInUse;
    const std::uint32_t pictures = area->videoIndex.entriesInUse;
    const bool captionsValid = captions >= 1 && captions <= kMaxCaptions;
    const bool picturesValid = pictures >= 1 && pictures <= kMaxPictures;
    if (!captionsValid && !picturesValid) {
        Report("%s : File has no data. Cure Failed...", path);
        return false;
    }
    std::uint64_t expectedStart = UINT64_MAX;
    std::uint64_t expectedEnd = 0;
    if (captionsValid) {
        expectedStart = std::min(expectedStart, Ticks(area->captionEntries[0].time));
        expectedEnd = std::max(expectedEnd, Ticks(area->captionEntries[captions - 1].time));
    }
    if (picturesValid) {
        expectedStart = std::min(expectedStart, Ticks(area->videoEntries[0].time));
        expectedEnd = std::max(expectedEnd, Ticks(area->videoEntries[pictures - 1].time));
    }
    const std::uint64_t start = Ticks(header.startTime);
    if (start == 0) {
        Show("%s : Start time Not exist", path);
        header.startTime = FileTimeFromTicks(expectedStart);
        Report("%s : Start time Cure OK.", path);
    } else if (start > expectedStart) {
        Report("%s : Start time mismatch", path);
        header.startTime = FileTimeFromTicks(expectedStart);
        Report("%s : Start time Cure OK.", path);
    }
    const std::uint64_t last = Ticks(header.lastTime);
    if (last == 0) {
        Show("%s : End time Not exist", path);
        header.lastTime = FileTimeFromTicks(expectedEnd);
        Report("%s : End time Cure OK.", path);
    } else if (last < expectedEnd) {
        Report("%s : End time mismatch", path);
        header.lastTime = FileTimeFromTicks(expectedEnd);
        Report("%s : End time Cure OK.", path);
    }

    const bool recordedSize = std::any_of(std::begin(kRecordedSizes), std::end(kRecordedSizes), [&](const PictureSize& s) {
        return s.width == header.width && s.height == header.height;
    });
    if (!recordedSize) {
        Show("%s : Image resolution Not Exist", path);
        return false;
    }

    if (header.fourCC != FOURCC_YV12 && header.fourCC != FOURCC_KVVD) {
        Show("%s : Codec Info Not Exist", path);
        header.fourCC = FOURCC_KVVD;
    }

    // A kept file of this layout: its sizes and its total of entries follow
    // its records, as the writer sets them when it closes the file.
    if (header.version == ORB_VERSION) {
        FinalizeSizes(area);
        header.totalEntries = SumOfCounts(*area);
    }
    return true;
}

KVSTATUS CVerifier::CheckIntegrity()
{
    if (m_pWindow)
        m_pWindow->SetItemState(IVerifierWindow::kItemRecordFiles, IVerifierWindow::kStateRunning);
    const int files = m_pFileList->GetSize();
    for (int i = 0; i < files; ++i) {
        if (m_pWindow)
            m_pWindow->SetProgress(static_cast<std::uint32_t>(static_cast<std::uint64_t>(i) * 100 / files));
        const std::string path = (*m_pFileList)[i];
        void* view = nullptr;
        if (OpenFile(path.c_str(), &view) != KVSTATUS_SUCCESS)
            continue;
        const bool keep = CheckHeader(path, static_cast<ORB_FILE_HEADER*>(view));
        if (keep)
            CollectEvents(path, *static_cast<const ORB_FILE_HEADER*>(view));
        CloseFile(view);
        if (!keep)
            DeleteRecordFile(path);
    }
    CheckDayIndexes();
    if (m_pWindow) {
        m_pWindow->SetProgress(0);
        m_pWindow->SetItemState(IVerifierWindow::kItemRecordFiles, IVerifierWindow::kStateDone);
    }
    return KVSTATUS_SUCCESS;
}

void CVerifier::CollectEvents(const std::string& path, const ORB_FILE_HEADER& area)
{
    // The channel and the hour come from the file's name ("03-202401150705-0000.ORB"),
    // the day from its folder, as the recorder files them.
    const std::size_t slash = path.find_last_of('\\');
    if (slash == std::string::npos)
        return;
    vault::RecordName name;
    if (!vault::ParseRecordFileName(std::string_view(path).substr(slash + 1), &name) || name.channel >= 16)
        return;
    const int hour = (name.stamp[8] - '0') * 10 + (name.stamp[9] - '0');
    if (hour >= 24)
        return;
    std::uint32_t events = 0;
    const std::uint32_t count = area.videoIndex.entriesInUse;
    const std::uint32_t pictures = count <= kMaxPictures ? count : 0;
    for (std::uint32_t i = 0; i < pictures; ++i)
        events |= area.videoEntries[i].events;
    if (events == 0)
        return;
    DayCells& cells = m_dayEvents[path.substr(0, slash)];
    cells.cell[name.channel][hour] |= events;
    cells.cell[DAY_INDEX_ALL_ROW][hour] |= events;
}

void CVerifier::CheckDayIndexes()
{
    for (const auto& [folder, cells] : m_dayEvents) {
        const std::string day = folder.substr(folder.find_last_of('\\') + 1);
        if (!vault::IsDayFolderName(day))
            continue;
        const std::string path = folder + "\\ID_" + day + "23.IDX";
        std::string real;
        if (!vault::ResolvePath(path, &real).ok())
            continue;
        // Sole use, as for the record files: a recorder holds today's index.
        platform::FileOptions options;
        options.lock = platform::FileLock::ExclusiveNoWait;
        options.writeThrough = true;
        options.noFollow = true;
        platform::SharedFile file;
        if (!file.Open(real, platform::FileAccess::ReadWrite, platform::FileDisposition::OpenOrCreate, options).ok()) {
            Report("%s : File open failed...", path);
            continue;
        }
        std::uint8_t bytes[DAY_INDEX_FILE_SIZE] = {};
        std::size_t read = 0;
        file.ReadAt(0, bytes, sizeof(bytes), &read); // a short file reads zeros
        bool lacking = read < DAY_INDEX_FILE_SIZE;
        for (int r = 0; r < DAY_INDEX_ROWS; ++r) {
            for (int h = 0; h < 24; ++h) {
                std::uint32_t cell = 0;
                std::memcpy(&cell, bytes + DayIndexCellOffset(r, h), sizeof(cell));
                if ((cell | cells.cell[r][h]) != cell) {
                    lacking = true;
                    cell |= cells.cell[r][h];
                    std::memcpy(bytes + DayIndexCellOffset(r, h), &cell, sizeof(cell));
                }
            }
        }
        if (!lacking)
            continue;
        Report("%s : Day index event mismatch", path);
        if (read < DAY_INDEX_HEADER_SIZE) {
            // No header (a file made here, or cut short): the one the recorder writes.
            DayIndexHeader header{};
            header.headerSize = DAY_INDEX_HEADER_SIZE;
            header.fileSize = DAY_INDEX_FILE_SIZE;
            header.version = DAY_INDEX_VERSION;
            std::memcpy(header.path, path.c_str(), std::min(path.size(), sizeof(header.path) - 1));
            std::memcpy(bytes, &header, sizeof(header));
        }
        std::size_t written = 0;
        if (file.WriteAt(0, bytes, sizeof(bytes), &written).ok() && written == sizeof(bytes))
            Report("%s : Day index Cure OK.", path);
        else
            Report("%s : Day index Cure Failed...", path);
    }
    m_dayEvents.clear();
}

KVSTATUS CVerifier::VerifyVideoFrame(const std::uint8_t* data, std::uint32_t, std::uint8_t type)
{
    // The H.263 picture start code, then the picture coding type of PTYPE.
    if (data && data[0] == 0 && data[1] == 0 && (data[2] & 0x80) != 0 && ((data[4] >> 1) & 1) == type)
        return KVSTATUS_SUCCESS;
    return KVSTATUS_FAILED;
}
