#pragma once
#include <cstdio>
#include <string>

#include "platform/Drives.h"

// Texts and paths the backup form and engine share.
namespace backup {

// printf into a text (the program's texts are short).
template <typename... Args>
std::string FormatText(const char* format, Args... args)
{
    char text[256];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

// "C:\..." names a store drive's folder; anything else is a folder of this
// system.
inline bool IsStorePath(const std::string& path)
{
    return path.size() >= 2 && platform::IsDriveLetter(path[0]) && path[1] == ':';
}

// The real folder of a target text: a store path through the drive table,
// else the text itself; empty when a store path names no drive.
inline std::string RealPathOf(const std::string& path)
{
    if (!IsStorePath(path))
        return path;
    std::string real;
    return platform::ToRealPath(path, &real).ok() ? real : std::string();
}

} // namespace backup
