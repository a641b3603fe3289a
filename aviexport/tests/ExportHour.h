#pragma once
// An hour of a store built for an export, as the panel's hour loading leaves
// it: the day's list, every channel's seconds with the export's per-second
// tables, and the panel's tables of the seconds with video.
#include <cstdint>

#include "store/CPlayBackManager.h"

namespace avitest {

// False when the day could not be built. `tables` gets 16 x 3600 entries.
inline bool BuildExportHour(CPlayBackManager& player, SYSTEMTIME hour, std::uint8_t (*tables)[3600])
{
    if (player.BuildDate(hour) != KVSTATUS_SUCCESS)
        return false;
    for (std::uint32_t ch = 0; ch < 16; ++ch) {
        player.BuildSecond(ch, hour);
        for (int s = 0; s < 3600; ++s)
            tables[ch][s] = player.GetFileNumInSecond(static_cast<std::uint8_t>(ch), s) != -1;
    }
    return true;
}

} // namespace avitest
