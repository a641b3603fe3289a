/*
 * Turns a "COMn" name into a device path. The name is checked first, then looked up in the map
 * file, and only a name without a line there falls back to a numbered default. The file is read
 * anew on each lookup, so edits take effect without a restart. The mutex guards only the override
 * path and is not held while the file is read.
 */
#include "ComPortMap.h"

#include <cctype>
#include <fstream>
#include <mutex>

#include "platform/Paths.h"
#include "platform/Text.h"

namespace serial {
namespace {

constexpr int kMaxComPort = 256;

std::mutex g_mapMutex;
std::filesystem::path g_mapFile; // empty: the install folder's file

std::string_view Trim(std::string_view text) { return platform::TrimChars(text, " \t\n\v\f\r"); }

// The path the map file gives `portName`: nothing when the file or the line is
// absent, an empty text when the line maps the name to nothing usable.
std::optional<std::string> LookUp(const std::filesystem::path& file, std::string_view portName)
{
    std::ifstream in(file);
    if (!in)
        return std::nullopt;
    std::string line;
    while (std::getline(in, line)) {
        const std::string_view text = Trim(line);
        if (text.empty() || text.front() == '#' || text.front() == ';')
            continue;
        const auto equals = text.find('=');
        if (equals == std::string_view::npos)
            continue;
        // The first matching line decides; later ones for the same name are not read.
        if (!platform::EqualsNoCase(Trim(text.substr(0, equals)), portName))
            continue;
        const std::string_view path = Trim(text.substr(equals + 1));
        if (path.empty() || path.front() != '/')
            return std::string();
        return std::string(path);
    }
    return std::nullopt;
}

} // namespace

std::optional<int> ComPortNumber(std::string_view portName)
{
    // Four to six characters cover "COM1" to "COM256" and keep the sum below from overflowing.
    if (portName.size() < 4 || portName.size() > 6 || !platform::EqualsNoCase(portName.substr(0, 3), "COM"))
        return std::nullopt;
    int number = 0;
    for (const char c : portName.substr(3)) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        number = number * 10 + (c - '0');
    }
    // A leading zero is refused, so "COM01" is not another spelling of COM1.
    if (portName[3] == '0' || number < 1 || number > kMaxComPort)
        return std::nullopt;
    return number;
}

std::optional<std::string> ResolveComPort(std::string_view portName)
{
    const auto number = ComPortNumber(portName);
    if (!number)
        return std::nullopt;
    if (auto mapped = LookUp(ComPortMapFile(), portName)) {
        // An unusable mapping ends the search here and does not fall back to the default path.
        if (mapped->empty())
            return std::nullopt;
        return mapped;
    }
    return "/dev/ttyS" + std::to_string(*number - 1);
}

std::filesystem::path ComPortMapFile()
{
    {
        std::lock_guard lock(g_mapMutex);
        if (!g_mapFile.empty())
            return g_mapFile;
    }
    return std::filesystem::path(platform::InstallFolder()) / "ComPorts.txt";
}

void SetComPortMapFile(const std::filesystem::path& file)
{
    std::lock_guard lock(g_mapMutex);
    g_mapFile = file;
}

} // namespace serial
