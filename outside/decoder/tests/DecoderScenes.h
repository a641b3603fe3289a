#pragma once
// Frame sequences for the decoder's tests and benchmark: the three kinds of
// input the encoder is measured on (a still scene with sensor noise, a
// panning scene, a noisy scene), coded by the recorder's encoder.
#include <algorithm>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/CKV263Encoder.h"

namespace decodertest {

struct Size {
    int width;
    int height;
};
inline constexpr Size kSizes[6] = {{320, 240}, {384, 288}, {640, 480}, {720, 480}, {720, 576}, {768, 576}};

enum class Scene { Still, Panning, Noisy };
inline const char* SceneName(Scene s)
{
    return s == Scene::Still ? "Still" : s == Scene::Panning ? "Panning" : "Noisy";
}

inline std::size_t FrameBytes(int width, int height)
{
    return static_cast<std::size_t>(width) * height * 3 / 2;
}

// Frame `index` of a scene: a textured picture with smooth and sharp parts;
// the still scene adds +-2 of sensor noise, the panning scene moves the
// window 3 pixels right and 1 down per frame (odd steps give half-pel chroma
// vectors), the noisy scene is random.
inline std::vector<std::uint8_t> SceneFrame(Scene scene, int width, int height, int index)
{
    std::vector<std::uint8_t> frame(FrameBytes(width, height));
    std::mt19937 rng(static_cast<unsigned>(1000 + index));
    if (scene == Scene::Noisy) {
        for (auto& v : frame)
            v = static_cast<std::uint8_t>(rng());
        return frame;
    }
    const int dx = scene == Scene::Panning ? 3 * index : 0;
    const int dy = scene == Scene::Panning ? index : 0;
    const int noise = scene == Scene::Still ? 2 : 0;
    std::uniform_int_distribution<int> jitter(-noise, noise);
    auto texture = [](int x, int y) {
        const int checker = ((x / 24) + (y / 20)) % 2 == 0 ? 50 : 0;
        const int ramp = (x * 3 + y * 2) % 160;
        const int edge = (x / 7 + y / 11) % 5 == 0 ? 60 : 0;
        return 20 + checker + ramp / 2 + edge + ((x * y) % 13);
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            frame[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>(
                std::clamp(texture(x + dx, y + dy) + (noise != 0 ? jitter(rng) : 0), 0, 255));
    const std::size_t luma = static_cast<std::size_t>(width) * height;
    for (int y = 0; y < height / 2; ++y)
        for (int x = 0; x < width / 2; ++x) {
            const int u = x + dx / 2;
            const int v = y + dy / 2;
            frame[luma + static_cast<std::size_t>(y) * (width / 2) + x] =
                static_cast<std::uint8_t>(100 + (u / 8 + v / 8) % 3 * 15 + (u * 5 + v) % 9);
            frame[luma + luma / 4 + static_cast<std::size_t>(y) * (width / 2) + x] =
                static_cast<std::uint8_t>(150 - (u / 6) % 4 * 10 - v % 7);
        }
    return frame;
}

struct CodedPicture {
    std::vector<std::uint8_t> bytes; // exactly the picture, no room behind it
    std::uint8_t type = 0;
    std::vector<std::uint8_t> reconstruction; // the encoder's reference after this picture
};

// An encoder set up as the recorder sets up its recording encoders: key rate
// 30, intra quantiser 3; marking as asked.
inline void SetUpEncoder(CKV263Encoder& encoder, Size size, bool marking, std::uint32_t keyRate = 30)
{
    if (encoder.Setup(static_cast<std::uint32_t>(size.width), static_cast<std::uint32_t>(size.height)) != 1)
        throw std::runtime_error("encoder Setup failed");
    encoder.SetColorFormat(kFourCcYV12, 2);
    encoder.SetKeyRate(keyRate);
    encoder.SetIQ(3);
    static const WmMask noPattern = {};
    encoder.GetWmValue(marking ? 1 : 0, 0, noPattern);
}

inline CodedPicture CodeFrame(CKV263Encoder& encoder, Size size, const std::vector<std::uint8_t>& frame,
                              std::uint32_t quant, int forceIntra = 0)
{
    // Room for the largest picture the syntax allows (about 1,060 bytes per
    // macroblock), more than the store lends: noise coded intra at the
    // finest quantiser outgrows the store's room at 640x480 and above.
    CodedPicture picture;
    std::uint32_t room = static_cast<std::uint32_t>(size.width / 16 * (size.height / 16) * 1100 + 64);
    picture.bytes.resize(room);
    if (encoder.Compress(&picture.type, forceIntra, picture.bytes.data(), &room, frame.data(),
                         static_cast<std::uint32_t>(frame.size()), quant) != 1)
        throw std::runtime_error("encoder Compress failed");
    picture.bytes.resize(room);
    picture.bytes.shrink_to_fit();
    picture.reconstruction.assign(encoder.Reconstruction(), encoder.Reconstruction() + FrameBytes(size.width, size.height));
    return picture;
}

// `count` pictures of a scene, the first intra, with inter quantiser `quant`.
inline std::vector<CodedPicture> CodeScene(Scene scene, Size size, int count, std::uint32_t quant, bool marking,
                                           std::uint32_t keyRate = 30)
{
    CKV263Encoder encoder;
    SetUpEncoder(encoder, size, marking, keyRate);
    std::vector<CodedPicture> pictures;
    for (int i = 0; i < count; ++i)
        pictures.push_back(CodeFrame(encoder, size, SceneFrame(scene, size.width, size.height, i), quant));
    return pictures;
}

} // namespace decodertest
