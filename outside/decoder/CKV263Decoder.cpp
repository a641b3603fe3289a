/*
 * Wraps a PictureDecoder, with picture_ being null as the mark of a decoder that is not set up.
 * Setup builds or reuses the engine, Decompress runs one picture through it and copies the frame
 * out, and Endup frees it. Exceptions from building the engine or decoding become a return of 0.
 */
#include "outside/decoder/CKV263Decoder.h"

#include <cstring>
#include <new>

#include "DspCpu.h"
#include "PictureSize.h"
#include "outside/decoder/PictureDecoder.h"

CKV263Decoder::CKV263Decoder() = default;

CKV263Decoder::~CKV263Decoder() = default;

int CKV263Decoder::Setup(std::uint32_t width, std::uint32_t height)
{
    // Values above 0xFFFF become 0 before narrowing, so 4294967295 is looked up as 0 and not as
    // -1.
    const int w = width > 0xFFFF ? 0 : static_cast<int>(width);
    const int h = height > 0xFFFF ? 0 : static_cast<int>(height);
    if (SourceFormatOf(w, h) == 0) {
        picture_.reset();
        return 0;
    }
    // The encoder asks the processor once per Setup; so does the decoder, so
    // that both run the same inverse transform.
    const std::int32_t cpuType = requestedCpuType_ == kCpuDetect ? GetCpuType() : requestedCpuType_;
    // Set up again for the same pictures: the frames are kept, the pictures
    // forgotten.
    if (picture_ && picture_->Width() == w && picture_->Height() == h && picture_->CpuType() == cpuType) {
        picture_->Forget();
        return 1;
    }
    // Frees the old frames before allocating new ones, so two sets are not held at once.
    picture_.reset();
    try {
        picture_ = std::make_unique<unpressa::PictureDecoder>(w, h, cpuType);
    } catch (...) {
        picture_.reset();
        return 0;
    }
    return 1;
}

void CKV263Decoder::SetColorFormat(std::uint32_t fourcc, std::uint32_t count)
{
    // Planar luma, Cb, Cr is the only output this decoder makes.
    (void)fourcc;
    (void)count;
}

int CKV263Decoder::Decompress(std::uint8_t* type, const std::uint8_t* input, std::uint32_t length,
                              std::uint8_t* output, std::uint32_t outputSize)
{
    unpressa::PictureDecoder* picture = picture_.get();
    if (picture == nullptr || input == nullptr || output == nullptr)
        return 0;
    // For 320x240 a frame takes 320 * 240 * 3 / 2 = 115200 bytes, so a size of 115199 is refused.
    if (outputSize != 0 && outputSize < picture->FrameBytes())
        return 0;
    try {
        std::uint8_t pictureType = 0;
        if (!picture->Decode(input, length, pictureType))
            return 0;
        // Decode switches frames only on success, so the reference is now this picture. Copying it
        // keeps the caller's buffer apart from the frame the next inter picture predicts from.
        std::memcpy(output, picture->Reference(), picture->FrameBytes());
        if (type != nullptr)
            *type = pictureType;
        return 1;
    } catch (...) {
        return 0;
    }
}

int CKV263Decoder::Endup()
{
    if (!picture_)
        return 0;
    picture_.reset();
    return 1;
}

bool CKV263Decoder::ReturnWmResult()
{
    return picture_ ? picture_->WmIntact() : true;
}

void CKV263Decoder::SetCpuType(std::int32_t type)
{
    // A running engine keeps its type; a different one makes the next Setup rebuild it.
    requestedCpuType_ = (type >= kCpuPlain && type <= kCpuSse2) ? type : kCpuDetect;
}

std::int32_t CKV263Decoder::CpuType() const
{
    return picture_ ? picture_->CpuType() : 0;
}
