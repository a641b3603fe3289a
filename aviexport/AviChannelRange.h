#pragma once
#include <cstdint>

#include "TimeRecords.h"

// One channel's export range in the loaded hour, filled when the operator
// marks the start and the end. The times carry the loaded hour's date and
// hour; frames are picture indexes in their record files, files are places
// in the channel's hour list.
struct AviChannelRange {
    std::uint8_t selected = 0;  // 1: the channel's button was on when the start was marked
    SYSTEMTIME startTime{};     // minute and second of the first second exported
    SYSTEMTIME endTime{};       // minute and second of the last second exported
    std::int32_t startFrame = 0;   // first picture written, in the start file
    std::int32_t endFrame = -1;    // first picture not written, in the end file; -1: to the file's end
    std::int32_t startFile = -1;   // -1: no data
    std::int32_t endFile = -1;     // -1: no data
};
