// Lists what the recorder recorded in an installation: per channel its record
// files with their sizes and pictures, then the newest log records.
//
//   sentry-report INSTALL_FOLDER [--log N]
//
// Ends with 1 when no picture was recorded.
//
// The drives are the installation's drive table ("drives.txt"); the log is the
// install folder's "log" folder. Nothing is written.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Channels.h"
#include "outside/logger/LogRecord.h"
#include "platform/Drives.h"
#include "platform/LocalTime.h"
#include "store/OrbFormat.h"

namespace fs = std::filesystem;

namespace {

// One record file as the report shows it. When the header cannot be read, the counts stay 0 and
// readable stays false, so the file is still listed but adds nothing to the totals.
struct FileSummary {
    std::string name;
    std::uintmax_t size = 0;
    std::uint32_t recorded = 0; // bytes of records
    std::uint32_t pictures = 0;
    bool readable = false;
};

// Takes the size from the file system and the counts from the fixed header alone; the records
// themselves are not read.
FileSummary Summarise(const fs::path& path)
{
    FileSummary summary;
    // The parent folder is part of the name because ListRecordings sorts by this text, which keeps
    // files of one folder together.
    summary.name = path.parent_path().filename().string() + "/" + path.filename().string();
    std::error_code error;
    summary.size = fs::file_size(path, error);
    std::ifstream in(path, std::ios::binary);
    ORB_FILE_HEADER header;
    // A file shorter than the header fails here and returns with its name and size only.
    if (!in.read(reinterpret_cast<char*>(&header), sizeof(header)))
        return summary;
    summary.readable = true;
    const std::uint32_t inUse = header.videoIndex.entriesInUse; // packed: read by value
    // Capped at the size of the index, so a damaged count cannot inflate the channel totals.
    summary.pictures = std::min(inUse, ORB_MAX_VIDEO);
    const std::uint32_t riff = header.riff.size;
    // The comparison comes first because the unsigned subtraction would wrap for a small RIFF
    // size. A size of ORB_DATA_START + 996 gives 1000 bytes of records; ORB_DATA_START - 4 or less
    // gives 0.
    summary.recorded = riff > ORB_DATA_START - 4 ? riff - (ORB_DATA_START - 4) : 0;
    return summary;
}

std::string TimeText(FILETIME time)
{
    const auto st = platform::ToSystemTime(time);
    if (!st)
        return "(no valid time)";
    char text[64];
    std::snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u", unsigned(st->wYear), unsigned(st->wMonth),
                  unsigned(st->wDay), unsigned(st->wHour), unsigned(st->wMinute), unsigned(st->wSecond));
    return text;
}

// Log texts are fixed-size arrays that may be filled to the last byte without a terminator, so the
// length search stops at size.
std::string Field(const char* text, std::size_t size)
{
    return std::string(text, strnlen(text, size));
}

// Walks the drives, groups the record files by channel and prints them. The result is true only if
// some readable header counts a picture; main turns it into the exit code.
bool ListRecordings(const std::string& install)
{
    std::vector<std::string> errors;
    const platform::DriveTable drives = platform::DriveTable::LoadForInstallFolder(install, &errors);
    // Keyed by the zero-based channel, so channels print in ascending order and those without
    // files do not appear.
    std::map<int, std::vector<FileSummary>> channels;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const auto root = drives.Root(letter);
        if (!root)
            continue;
        const fs::path orbdata = fs::path(*root) / "ORBDATA";
        std::error_code error;
        if (!fs::is_directory(orbdata, error))
            continue;
        for (const auto& entry : fs::recursive_directory_iterator(orbdata, error)) {
            const std::string name = entry.path().filename().string();
            // The length test must precede name[2]. The extension is compared with its case, so
            // ".orb" does not match.
            if (!entry.is_regular_file() || entry.path().extension() != ".ORB" || name.size() < 3 || name[2] != '-')
                continue;
            // The two characters before the dash are the zero-based channel: "03-" gives 3, which
            // prints as Ch:04.
            const int channel = std::atoi(name.substr(0, 2).c_str());
            if (channel >= 0 && channel < kChannelCount)
                channels[channel].push_back(Summarise(entry.path()));
        }
    }
    std::printf("Recorded (drive table of %s):\n", install.c_str());
    if (channels.empty())
        std::printf("  no record files\n");
    std::uint64_t totalPictures = 0;
    for (auto& [channel, files] : channels) {
        std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
        std::uint64_t pictures = 0;
        for (const FileSummary& file : files)
            pictures += file.pictures;
        totalPictures += pictures;
        std::printf("  Ch:%02d  %zu file(s), %llu pictures\n", channel + 1, files.size(),
                    static_cast<unsigned long long>(pictures));
        for (const FileSummary& file : files)
            std::printf("         %s  %.1f MB, %.1f KB recorded, %u pictures%s\n", file.name.c_str(),
                        double(file.size) / (1 << 20), file.recorded / 1024.0, file.pictures,
                        file.readable ? "" : " (header unreadable)");
    }
    std::printf("  all channels: %llu pictures\n", static_cast<unsigned long long>(totalPictures));
    return totalPictures > 0;
}

// Reads the regular files in the log folder as plain sequences of LOG_RECORD, merges them by time
// and prints the last count records. count must not be negative, since it is cast to an unsigned
// type.
void ListLog(const std::string& install, int count)
{
    const fs::path folder = fs::path(install) / "log";
    std::vector<LOG_RECORD> records;
    std::error_code error;
    if (fs::is_directory(folder, error))
        for (const auto& entry : fs::directory_iterator(folder, error)) {
            if (!entry.is_regular_file())
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            LOG_RECORD record;
            // An incomplete record at the end of a file fails the read and is dropped.
            while (in.read(reinterpret_cast<char*>(&record), sizeof(record)))
                records.push_back(record);
        }
    // Stable, so records with equal times keep the order in which they were read.
    std::stable_sort(records.begin(), records.end(), [](const LOG_RECORD& a, const LOG_RECORD& b) {
        return FileTimeTicks(a.ftTime) < FileTimeTicks(b.ftTime);
    });
    // With 25 records and a count of 10 printing starts at index 15; with fewer records than count
    // it starts at 0 instead of wrapping.
    const std::size_t first = records.size() > std::size_t(count) ? records.size() - std::size_t(count) : 0;
    std::printf("Last log records (%s):\n", folder.c_str());
    if (records.empty())
        std::printf("  none\n");
    for (std::size_t i = first; i < records.size(); ++i) {
        const LOG_RECORD& r = records[i];
        std::string channel = r.nChannel >= 0 && r.nChannel < kChannelCount ? "Ch:" + std::to_string(r.nChannel + 1)
                                                                             : std::string("-");
        std::printf("  %s  %-12s %-6s %s\n", TimeText(r.ftTime).c_str(),
                    Field(r.szModule, sizeof(r.szModule)).c_str(), channel.c_str(),
                    Field(r.szText, sizeof(r.szText)).c_str());
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: sentry-report INSTALL_FOLDER [--log N]\n");
        return 2;
    }
    std::string install = argv[1];
    if (install.back() != '/')
        install += '/';
    int logCount = 10;
    // Options are taken in pairs, so a final --log without a number is ignored and the default
    // stays.
    for (int i = 2; i + 1 < argc; i += 2)
        if (std::strcmp(argv[i], "--log") == 0)
            logCount = std::clamp(std::atoi(argv[i + 1]), 0, 100000);
    // Kept in a variable so that the log is listed even when no picture was found.
    const bool recorded = ListRecordings(install);
    ListLog(install, logCount);
    return recorded ? 0 : 1;
}
