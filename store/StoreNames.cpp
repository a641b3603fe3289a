/*
 * Builds the store's folder and file names from times and numbers, joins them into drive-form
 * paths, and recognises the same names again by their fixed layout. The name builders go through
 * FormatText; StoreFolder is the base that the other two path builders extend. Code holding such a
 * path passes it to ResolvePath to get one the file system accepts. No function here keeps state
 * between calls.
 */
#include "store/StoreNames.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "platform/Drives.h"
#include "platform/Text.h"

namespace vault {

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool AllDigits(std::string_view text)
{
    for (char c : text)
        if (!IsDigit(c))
            return false;
    // Empty text passes the loop untouched, so it has to be refused here.
    return !text.empty();
}

// Does no checking of its own: callers pass two or four characters that AllDigits has accepted, so
// the sum cannot overflow.
std::uint32_t Number(std::string_view digits)
{
    std::uint32_t n = 0;
    for (char c : digits)
        n = n * 10 + static_cast<std::uint32_t>(c - '0');
    return n;
}

} // namespace

std::string DayFolderName(const SYSTEMTIME& day)
{
    return FormatText(50, "%4d%02d%02d", day.wYear, day.wMonth, day.wDay);
}

// The widths are minimums: channel 100 or number 10000 makes a name longer than the 24 characters
// ParseRecordFileName accepts.
std::string RecordFileName(std::uint32_t channel, const SYSTEMTIME& start, std::uint32_t number)
{
    return FormatText(50, "%02u-%04d%02d%02d%02d%02d-%04u.ORB", channel, start.wYear, start.wMonth, start.wDay,
                      start.wHour, start.wMinute, number);
}

std::string DayIndexFileName(const SYSTEMTIME& day)
{
    return FormatText(50, "ID_%04d%02d%02d23.IDX", day.wYear, day.wMonth, day.wDay);
}

std::string StoreFolder(char letter, std::string_view directory)
{
    std::string path(1, letter);
    path.append(":\\").append(directory).append("\\");
    return path;
}

std::string DayFolder(char letter, std::string_view directory, std::string_view day)
{
    std::string path = StoreFolder(letter, directory);
    path.append(day).append("\\");
    return path;
}

std::string StoreFilePath(char letter, std::string_view directory, std::string_view day, std::string_view name)
{
    std::string path = StoreFolder(letter, directory);
    path.append(day).append("\\").append(name);
    return path;
}

bool ParseRecordFileName(std::string_view name, RecordName* parts)
{
    // The length is tested first, which keeps the fixed positions below in range: 2 + 1 + 12 + 1 +
    // 4 + 1 + 3 = 24.
    if (name.size() != 24 || name[2] != '-' || name[15] != '-' || name[20] != '.')
        return false;
    if (!AllDigits(name.substr(0, 2)) || !AllDigits(name.substr(3, 12)) || !AllDigits(name.substr(16, 4)))
        return false;
    if (!platform::EqualsNoCase(name.substr(21), "ORB"))
        return false;
    // A null `parts` only asks whether the name fits; on a refusal `parts` is left untouched.
    if (parts) {
        parts->channel = Number(name.substr(0, 2));
        // A view into `name`, not a copy: it is valid only while the caller's characters live.
        parts->stamp = name.substr(3, 12);
        parts->number = Number(name.substr(16, 4));
    }
    return true;
}

bool IsDayIndexFileName(std::string_view name)
{
    // 3 + 8 + 6 = 17 characters; the digits are not checked as a date.
    return name.size() == 17 && platform::EqualsNoCase(name.substr(0, 3), "ID_") && AllDigits(name.substr(3, 8)) &&
           platform::EqualsNoCase(name.substr(11), "23.IDX");
}

bool IsDayFolderName(std::string_view name)
{
    return name.size() == 8 && AllDigits(name);
}

platform::FileStatus ResolvePath(std::string_view path, std::string* realPath)
{
    if (path.size() >= 2 && path[1] == ':')
        return platform::ToRealPath(path, realPath);
    // An embedded NUL would end the path early in a system call and so name a different file.
    if (!path.empty() && path[0] == '/' && path.find('\0') == std::string_view::npos) {
        // Store code appends "\day\name" to a root it was handed, so a POSIX
        // path may carry backslashes as separators; no store name holds one.
        realPath->assign(path);
        for (char& c : *realPath)
            if (c == '\\')
                c = '/';
        return {};
    }
    return platform::FileStatus::Error(platform::FileCode::InvalidArgument, "path", path,
                                       "neither a drive path nor an absolute path");
}

std::string FormatText(std::size_t capacity, const char* format, ...)
{
    // At least one byte, so that vsnprintf always has room for the terminator.
    std::vector<char> buffer(capacity > 0 ? capacity : 1);
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    va_end(args);
    // Copies up to the terminator, leaving out the unused rest of the buffer.
    return std::string(buffer.data());
}

} // namespace vault
