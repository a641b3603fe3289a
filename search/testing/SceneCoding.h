#pragma once
// The scenes of Scenes.h coded as the recorder codes them: key rate 30,
// intra quantiser 3, inter quantiser 6, marked.
#include <cstdint>
#include <vector>

#include "search/testing/Scenes.h"
#include "WmPattern.h"
#include "codec/CKV263Encoder.h"

namespace benchscenes {

// The coded pictures of the scene's frames, the first intra; empty on failure.
// `types` (when given) receives each picture's type (0 intra, 1 inter).
inline std::vector<std::vector<std::uint8_t>> CodeScene(Scene scene, int width, int height,
                                                        std::vector<std::uint8_t>* types = nullptr)
{
    CKV263Encoder encoder;
    encoder.Setup(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    encoder.SetColorFormat(FOURCC_YV12, 2);
    encoder.SetKeyRate(30);
    encoder.SetIQ(3);
    encoder.GetWmValue(1, 0, kBuiltInWmPattern);
    std::vector<std::vector<std::uint8_t>> pictures;
    std::vector<std::uint8_t> out(CKV263Encoder::kStorePictureRoom);
    for (const auto& frame : benchscenes::MakeFrames(width, height, scene)) {
        std::uint8_t type = 0;
        std::uint32_t size = CKV263Encoder::kStorePictureRoom;
        if (encoder.Compress(&type, 0, out.data(), &size, frame.data(), static_cast<std::uint32_t>(frame.size()), 6) != 1)
            return {};
        pictures.emplace_back(out.begin(), out.begin() + size);
        if (types != nullptr)
            types->push_back(type);
    }
    return pictures;
}

} // namespace benchscenes
