#pragma once
#include <cstdint>

#include "outside/logger/Logger.h"

// How the store library writes a log record: it formats its text itself and
// hands it over through "%s", so a '%' in a file name can never act as a
// format. It asks for the logger anew each time and keeps no pointer.
inline void StoreLog(std::uint32_t eventCode, const char* module, std::uint32_t channel, int flag,
                     const char* text)
{
    CLogger::Instance()->Log(eventCode, module, channel, flag, "%s", text ? text : "");
}
