#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "TimeRecords.h"
#include "platform/FileSystem.h"

// Names and paths of the store's folder tree, kept in drive form inside the
// store ("D:\ORBDATA\20240115\03-202401150705-0000.ORB") and turned into real
// paths only at the file system.
namespace vault {

inline constexpr char kStoreDirectory[] = "ORBDATA";

// "%4d%02d%02d"
std::string DayFolderName(const SYSTEMTIME& day);
// "%02d-%04d%02d%02d%02d%02d-%04d.ORB"
std::string RecordFileName(std::uint32_t channel, const SYSTEMTIME& start, std::uint32_t number);
// "ID_%04d%02d%02d23.IDX"
std::string DayIndexFileName(const SYSTEMTIME& day);
// "%c:\%s\" and "%c:\%s\%s\" for the folders, "%c:\%s\%s\%s" for a file.
std::string StoreFolder(char letter, std::string_view directory);
std::string DayFolder(char letter, std::string_view directory, std::string_view day);
std::string StoreFilePath(char letter, std::string_view directory, std::string_view day, std::string_view name);

// The parts of a record file name.
struct RecordName {
    std::uint32_t channel = 0;
    std::string_view stamp; // the 12 characters year..minute
    std::uint32_t number = 0;
};

// True for a record file name: two digits (the channel), '-', twelve digits,
// '-', four digits, ".ORB" (the extension in any case). The channel is not
// checked against 15.
bool ParseRecordFileName(std::string_view name, RecordName* parts);
// True for a day index name "ID_" eight digits "23.IDX" (any case).
bool IsDayIndexFileName(std::string_view name);
// True for a day folder name: eight digits.
bool IsDayFolderName(std::string_view name);

// A store path ("X:\..." or "X:/...") through the process's drive table, or
// an absolute POSIX path (the backup and search programs hand those in) with
// any backslash read as '/'. Anything else is InvalidArgument.
platform::FileStatus ResolvePath(std::string_view path, std::string* realPath);

// Formats into a buffer of `capacity` bytes, as the store's components do
// before they log (the text is cut to capacity - 1 characters).
std::string FormatText(std::size_t capacity, const char* format, ...) __attribute__((format(printf, 2, 3)));

} // namespace vault
