#pragma once
// The five picture sliders (brightness, contrast, hue, saturation,
// sharpness) of the Channel page and the quick setting dialog: each slider's
// range, and the mapping between its position and the picture value, which
// is its own inverse (brightness shown reversed, contrast and saturation
// counted down from 511, sharpness down from 3, hue as it is).

inline constexpr int kPictureSliderCount = 5;

struct PictureSliderRange {
    int minimum, maximum;
};
inline constexpr PictureSliderRange kPictureSliderRanges[kPictureSliderCount] = {
    {-127, 127}, {0, 511}, {-127, 127}, {0, 511}, {0, 3}};

// The slider position of a value, or the value of a position.
constexpr int PictureSliderPosition(int slider, int value)
{
    switch (slider) {
    case 0: return -value;
    case 1:
    case 3: return 511 - value;
    case 4: return 3 - value;
    default: return value;
    }
}
