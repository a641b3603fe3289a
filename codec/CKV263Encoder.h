#pragma once
// The H.263 encoder of the recorder: one object turns a stream of planar
// 4:2:0 frames of one fixed size into coded pictures, one per Compress.
// Self-contained: it needs only the project root on the include path.
#include <cstdint>
#include <memory>

#include "include/FourCC.h"
#include "include/WmPattern.h"
#include "motion/MdBlockGrid.h"

namespace pressa {
class PictureEncoder;
}

inline constexpr std::uint32_t kFourCcYV12 = FOURCC_YV12;
inline constexpr std::uint32_t kFourCcYUY2 = FOURCC_YUY2;

class CKV263Encoder {
public:
    // The room the store lends for one picture.
    static constexpr std::uint32_t kStorePictureRoom = 614400;

    CKV263Encoder();
    // An encoder owns its buffers and is never copied.
    CKV263Encoder(const CKV263Encoder&) = delete;
    CKV263Encoder& operator=(const CKV263Encoder&) = delete;

    // Virtual operations in the order callers bind them.

    // Sets the encoder up for 320x240, 384x288, 640x480, 720x480, 720x576 or
    // 768x576. Returns 0 for any other size, when already set up, or when the
    // buffers cannot be had; 1 otherwise. Clears the colour format and the key rate.
    virtual int Setup(std::uint32_t width, std::uint32_t height);
    // Stores the input format when it is 'YV12' or 'YUY2' with 2 planes; any
    // other pair is ignored. Only 'YV12' is coded.
    virtual void SetColorFormat(std::uint32_t fourcc, std::uint32_t planes);
    // Non-zero turns rate control on.
    virtual void SetDataRate(std::uint32_t rate);
    // An intra picture every `count` pictures; must be at least 1 before Compress.
    virtual void SetKeyRate(std::uint32_t count);
    // The quantiser of intra pictures while rate control is off, kept within 1..31.
    virtual void SetIQ(std::uint32_t quant);
    // Codes one frame: `frame` holds the luma plane, then the Cb and the Cr
    // plane (frameSize at least width x height x 3 / 2); `quant` (1..14) is
    // the inter quantiser. `*size` is the room of `output` on entry and the
    // picture's byte count on return; `*pictureType` becomes 0 (intra) or 1
    // (inter). Returns 1 on success. Returns 0 and changes nothing when not
    // set up, the format is not 'YV12', the quantiser is 0 or above 14, the
    // key rate is 0, an argument is missing, the room is 0 or the frame is
    // short. A picture that does not fit its room also returns 0: the
    // reference stays the previous picture's, the next picture is intra, and
    // only bytes within the room may have been written.
    virtual int Compress(std::uint8_t* pictureType, int forceIntra, std::uint8_t* output, std::uint32_t* size,
                         const std::uint8_t* frame, std::uint32_t frameSize, std::uint32_t quant);
    virtual std::uint32_t GetDataRate();
    virtual std::uint32_t GetKeyRate();
    // Frees the buffers and the kernel records; 0 when not set up.
    virtual int Endup();
    // Motion detection: channel 0..15 (any other value turns it off), layout
    // code (replaced by the picture size's at the next Compress), sensitivity
    // level 0..9 and the watched-area masks of all channels (copied).
    virtual void SetMdValue(int channel, int layout, int level, const MdBlockGrid& masks);
    // The current layout code.
    virtual int GetMode();
    // Moves the process-wide motion result of [channel][cell] into
    // grid[channel][cell] and clears it; out-of-range cells are ignored.
    virtual void GetMDBlock(MdBlockGrid& grid, int channel, int cell);
    // True once after a picture saw motion in a watched cell.
    virtual bool ReturnMDCheck();
    // True once after the motion detector asked for recording.
    virtual bool ReturnMDRecord();
    // Marking switch (insert), user-mark switch and the user pattern (copied
    // only when both switches are on). Video is always marked with the
    // built-in pattern; the user pattern is only kept.
    virtual void GetWmValue(int insert, int userMark, const WmMask& pattern);
    virtual ~CKV263Encoder();

    // Our own queries, outside the caller's table.

    // The CPU type whose kernel records the encoder runs (after Setup).
    int CpuType() const;
    // The reconstruction of the last coded picture (the next reference):
    // luma, then Cb, then Cr; null when not set up.
    const std::uint8_t* Reconstruction() const;

private:
    std::unique_ptr<pressa::PictureEncoder> encoder_;
};
