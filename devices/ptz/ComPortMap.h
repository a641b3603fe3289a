#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The settings choose serial ports by their original names, "COM1" to
// "COM256". A small text file in the install folder maps a name to a device
// path, one line per port:
//
//     # comments start with '#' or ';'
//     COM1=/dev/ttyUSB0
//     COM2=/dev/ttyS1
//
// Names are compared without regard to case. A name that the file does not
// list (or every name, when the file is absent) maps to /dev/ttyS<n-1>, the
// first serial port being COM1.

namespace serial {

// The number n of a "COMn" name, or nothing for any other text.
std::optional<int> ComPortNumber(std::string_view portName);

// The device path of a port name, or nothing when the name is not "COMn"
// with n in 1..256 or the file maps it to an empty or relative path.
std::optional<std::string> ResolveComPort(std::string_view portName);

// The map file in use: the one set for tests, else "ComPorts.txt" in the
// install folder.
std::filesystem::path ComPortMapFile();

// Uses `file` as the map (an empty path restores the install folder's file).
void SetComPortMapFile(const std::filesystem::path& file);

} // namespace serial
