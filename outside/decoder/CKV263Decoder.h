#pragma once
// Our stand-in for the outside picture decoder library: turns one coded
// picture of the recorder's encoder into one planar 4:2:0 frame and tells
// whether the watermark of the last intra picture is intact.
//
// Output frame: the luma plane (width x height bytes), then the Cb plane and
// the Cr plane ((width / 2) x (height / 2) bytes each), as the encoder takes
// its input ('YV12' in this system is luma, Cb, Cr).
//
// Every coded picture is untrusted (it comes from record files and from the
// network): each read is bounded by the given length, and a picture that
// cannot be decoded whole changes nothing.
#include <cstdint>
#include <memory>

#include "FourCC.h"

namespace unpressa {
class PictureDecoder;
}

class CKV263Decoder {
public:
    static constexpr std::uint32_t kFourCcYV12 = FOURCC_YV12;

    CKV263Decoder();
    // A decoder owns its frames and is never copied.
    CKV263Decoder(const CKV263Decoder&) = delete;
    CKV263Decoder& operator=(const CKV263Decoder&) = delete;

    // Virtual operations in the order callers bind them.

    // Prepares for pictures of 320x240, 384x288, 640x480, 720x480, 720x576 or
    // 768x576 and forgets every earlier picture. Returns 1; 0 for any other
    // size or when the frames cannot be had, after which every Decompress
    // fails until a Setup succeeds. A decoder that is already set up is
    // released first, as by Endup, unless it is set up again for the same
    // size and CPU type: then it keeps its frames and only forgets.
    virtual int Setup(std::uint32_t width, std::uint32_t height);
    // The output format. Only 'YV12' with 2 is taken (also the format before
    // any call); any other pair is ignored.
    virtual void SetColorFormat(std::uint32_t fourcc, std::uint32_t count);
    // Decodes the coded picture of `length` bytes at `input` into `output`,
    // which holds at least width x height x 3 / 2 bytes of the set-up size.
    // `outputSize` may be 0 (then it is not looked at); a non-zero size below
    // the frame's refuses the picture. On success stores the picture type (0
    // intra, 1 inter) through `type` when it is not null and returns 1. On
    // failure returns 0 and leaves the output, the type byte, the reference
    // picture and the watermark verdict as they were: when not set up, for
    // a picture of another size than Setup's, an inter picture before the
    // first intra picture, a vector that points outside the picture, and a
    // truncated or corrupt picture.
    virtual int Decompress(std::uint8_t* type, const std::uint8_t* input, std::uint32_t length, std::uint8_t* output,
                           std::uint32_t outputSize);
    // Releases what Setup prepared; 0 when not set up.
    virtual int Endup();
    // True when every marked block of the last intra picture carries the
    // parity of its bit of the built-in pattern; false when one does not.
    // True before the first intra picture after Setup.
    virtual bool ReturnWmResult();
    virtual ~CKV263Decoder();

    // Our own controls, outside the callers' table.

    // Chooses the engine's kernel records from the next Setup on: a CPU type
    // 0 to 4 (tests decode both bitstream families on one machine), or 7 (the
    // default) to ask the processor, as the encoder does.
    void SetCpuType(std::int32_t type);
    // The CPU type whose records the decoder runs (after Setup).
    std::int32_t CpuType() const;

private:
    std::unique_ptr<unpressa::PictureDecoder> picture_;
    std::int32_t requestedCpuType_ = 7;
};
