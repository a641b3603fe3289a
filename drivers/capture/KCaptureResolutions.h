#pragma once
#include <cstdint>

// The picture each resolution code gives, and how it is captured: kind 0 one
// field, 1 a frame from two fields, 2 one field into the even lines.
struct CaptureResolution {
    std::uint32_t width, height;
    int kind;
};
constexpr CaptureResolution CaptureResolutionOf(std::uint32_t code)
{
    switch (code) {
    case 4:
    case 6:
        return {640, 480, 1};
    case 5:
    case 7:
        return {720, 480, 1};
    case 8:
        return {640, 240, 0};
    case 9:
        return {320, 480, 1};
    case 10:
        return {640, 480, 2};
    default:
        return {320, 240, 0};
    }
}
