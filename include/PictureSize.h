#pragma once
#include <optional>

// The three numberings of picture sizes used across the system. Each maps a
// code to a width and height; an unknown code has no size.
struct PictureDimensions {
    int width;
    int height;
    friend constexpr bool operator==(PictureDimensions, PictureDimensions) = default;
};

// Picture size code of the coded pictures (the encoder's source format,
// carried in every picture header): the only sizes the encoder accepts.
enum SourceFormat : int {
    SF_320x240 = 1,
    SF_384x288 = 2,
    SF_640x480 = 3,
    SF_720x480 = 4,
    SF_720x576 = 5,
    SF_768x576 = 6,
};

// Capture resolution code of the recorder's settings.
enum CaptureResolution : int {
    CR_160x120 = 1,
    CR_320x240 = 2,
    CR_384x288 = 3,
    CR_640x480 = 4,
    CR_720x480 = 5,
    CR_720x576 = 6,
    CR_768x576 = 7,
    CR_640x240 = 8,
};

// Network resolution code of the live frame headers.
enum NetworkResolution : int {
    NR_320x240 = 2,
    NR_384x288 = 3,
    NR_640x480 = 4,
    NR_720x480 = 5,
    NR_720x576 = 6,
    NR_768x576 = 7,
};

constexpr std::optional<PictureDimensions> SourceFormatSize(int code)
{
    switch (code) {
    case SF_320x240: return PictureDimensions{320, 240};
    case SF_384x288: return PictureDimensions{384, 288};
    case SF_640x480: return PictureDimensions{640, 480};
    case SF_720x480: return PictureDimensions{720, 480};
    case SF_720x576: return PictureDimensions{720, 576};
    case SF_768x576: return PictureDimensions{768, 576};
    default: return std::nullopt;
    }
}

// The source format of a width and height, or 0 when the encoder does not take that size.
constexpr int SourceFormatOf(int width, int height)
{
    for (int code = SF_320x240; code <= SF_768x576; ++code)
        if (SourceFormatSize(code) == PictureDimensions{width, height})
            return code;
    return 0;
}

constexpr std::optional<PictureDimensions> CaptureResolutionSize(int code)
{
    switch (code) {
    case CR_160x120: return PictureDimensions{160, 120};
    case CR_640x240: return PictureDimensions{640, 240};
    default:
        // Codes 2 to 7 name the six coded sizes, one above their source format.
        return code >= CR_320x240 && code <= CR_768x576 ? SourceFormatSize(code - 1) : std::nullopt;
    }
}

// Network codes 2 to 7 name the same sizes as the capture codes.
constexpr std::optional<PictureDimensions> NetworkResolutionSize(int code)
{
    return code >= NR_320x240 && code <= NR_768x576 ? CaptureResolutionSize(code) : std::nullopt;
}
