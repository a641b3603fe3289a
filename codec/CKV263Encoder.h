#pragma once
// The H.263 encoder of the recorder: one object turns a stream of planar
// 4:2:0 frames of one fixed size into coded pictures, one per Compress.
#include <cstdint>
#include <memory>

#include "FourCC.h"
#include "WmPattern.h"
#include "codec/AlignedBuffer.h"
#include "codec/RateControl.h"
#include "motion/MdBlockGrid.h"

class CWmEmbed;
class CStir;
class K_BITS;
struct K_QUANT_DSP;
struct K_IMG_DSP;
struct K_MB_DSP;

namespace pressa {
class MotionSearch;
struct motionvector;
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
    int CpuType() const { return cpuType_; }
    // The reconstruction of the last coded picture (the next reference):
    // luma, then Cb, then Cr; null when not set up.
    const std::uint8_t* Reconstruction() const;

private:
    struct Frame {
        std::uint8_t* y;
        std::uint8_t* cb;
        std::uint8_t* cr;
    };
    struct MacroblockCode;

    void FreeBuffers();
    Frame FrameAt(int index) const;
    // The picture loop: false when the picture did not fit.
    bool Encode(bool forceIntra, int interQuant, std::uint8_t* output, std::uint32_t room,
                std::uint8_t& pictureType);
    void WritePictureHeader(bool intra);
    void PrefetchInput(int x, int y) const;
    void CodeIntraMacroblock(int mb, int x, int y, MacroblockCode& code);
    void CodeInterMacroblock(int mb, int x, int y, const pressa::motionvector& mv, MacroblockCode& code);
    void CopySkippedMacroblock(int x, int y);
    void DetectMotion(int mb, const pressa::motionvector& mv);
    void WriteMacroblock(int mb, bool intraPicture, const MacroblockCode& code);
    void WriteMotionVector(int mb);
    // `block` holds levels in raster order, or in transmission order when `zigzagged`.
    void WriteBlock(const std::int16_t* block, bool zigzagged, bool intra, bool coded);
    bool TransformIntraBlock(const std::uint8_t* source, std::uint8_t* target, int stride, std::int16_t* levels);
    bool TransformInterBlock(std::int16_t* residual, std::int16_t* levels);
    void ReconstructInterBlock(std::uint8_t* target, const std::uint8_t* prediction, int stride,
                               const std::int16_t* residual, bool coded);
    // True when the block is coded.
    bool CodeInterChroma(int plane, int x, int y, int vx, int vy, bool tryCoding, std::int16_t* levels);

    // Geometry.
    int width_ = 0;
    int height_ = 0;
    int mbCount_ = 0;
    int mbColumns_ = 0;
    int mbRows_ = 0;
    int sourceFormat_ = 0;

    // Input format and control.
    std::uint32_t fourcc_ = 0;
    std::uint32_t planes_ = 0;
    std::uint32_t keyRate_ = 0;
    std::uint32_t keyCounter_ = 0;
    std::uint32_t dataRate_ = 0;
    std::uint32_t intraQuant_ = 3;
    int quant_ = 3;
    pressa::RateControlState rate_;
    int temporalReference_ = 0;
    bool setUp_ = false;
    // Set when a picture failed, so that the next one starts afresh.
    bool forceIntraNext_ = false;

    // Pictures: the caller's frame while Compress runs and the two reconstructed frames.
    const std::uint8_t* input_ = nullptr;
    pressa::AlignedBuffer<std::uint8_t> frames_[2];
    int referenceIndex_ = 1;
    int newIndex_ = 0;
    std::unique_ptr<int[]> vectorX_; // half-pel units, per macroblock
    std::unique_ptr<int[]> vectorY_;
    pressa::AlignedBuffer<std::int16_t> scratch_;
    pressa::AlignedBuffer<std::uint8_t> quantTables_;
    bool sse2_ = false;
    int cpuType_ = 0;

    // Motion detection.
    int channel_ = -1;
    int layout_ = 0;
    int level_ = 0;
    struct AreaMasks {
        MdBlockGrid cells;
    };
    std::unique_ptr<AreaMasks> masks_;
    bool motionCheckLatch_ = false;
    bool recordLatch_ = false;

    // Watermark.
    bool marking_ = false;
    bool userMark_ = false;
    struct UserPattern {
        WmMask cells;
    };
    std::unique_ptr<UserPattern> userPattern_;

    // Owned objects.
    std::unique_ptr<K_BITS> bits_;
    std::unique_ptr<K_QUANT_DSP> quantDsp_;
    std::unique_ptr<K_IMG_DSP> imgDsp_;
    std::unique_ptr<K_MB_DSP> mbDsp_;
    std::unique_ptr<pressa::MotionSearch> search_;
    std::unique_ptr<CWmEmbed> embed_;
    std::unique_ptr<CStir> stir_;
};
