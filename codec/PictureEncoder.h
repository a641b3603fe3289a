#pragma once
// The encoder's state and picture loop behind CKV263Encoder: the buffers,
// the kernel records, motion search, motion detection and marking.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "FourCC.h"
#include "K_BITS.h"
#include "WmPattern.h"
#include "codec/AlignedBuffer.h"
#include "codec/RateControl.h"
#include "motion/MdBlockGrid.h"

class CWmEmbed;
class CStir;
struct K_QUANT_DSP;
struct K_IMG_DSP;
struct K_MB_DSP;

namespace pressa {

class MotionSearch;
struct motionvector;

class PictureEncoder {
public:
    PictureEncoder();
    PictureEncoder(const PictureEncoder&) = delete;
    PictureEncoder& operator=(const PictureEncoder&) = delete;
    ~PictureEncoder();

    // The operations of CKV263Encoder, which documents them.
    int Setup(std::uint32_t width, std::uint32_t height);
    void SetColorFormat(std::uint32_t fourcc, std::uint32_t planes);
    void SetDataRate(std::uint32_t rate);
    void SetKeyRate(std::uint32_t count);
    void SetIQ(std::uint32_t quant);
    int Compress(std::uint8_t* pictureType, int forceIntra, std::uint8_t* output, std::uint32_t* size,
                         const std::uint8_t* frame, std::uint32_t frameSize, std::uint32_t quant);
    std::uint32_t GetDataRate();
    std::uint32_t GetKeyRate();
    int Endup();
    void SetMdValue(int channel, int layout, int level, const MdBlockGrid& masks);
    int GetMode();
    void GetMDBlock(MdBlockGrid& grid, int channel, int cell);
    bool ReturnMDCheck();
    bool ReturnMDRecord();
    void GetWmValue(int insert, int userMark, const WmMask& pattern);
    int CpuType() const { return cpuType_; }
    const std::uint8_t* Reconstruction() const;

private:
    struct Frame {
        std::uint8_t* y;
        std::uint8_t* cb;
        std::uint8_t* cr;
    };
    struct MacroblockCode;

    void FreeBuffers();
    Frame FrameAt(int index) const
    {
        std::uint8_t* base = frames_[index].get();
        const std::size_t lumaBytes = static_cast<std::size_t>(width_) * height_;
        return Frame{base, base + lumaBytes, base + lumaBytes + lumaBytes / 4};
    }
    // The picture loop: false when the picture did not fit.
    bool Encode(bool forceIntra, int interQuant, std::uint8_t* output, std::uint32_t room,
                std::uint8_t& pictureType);
    void WritePictureHeader(bool intra);
    void PrefetchInput(int x, int y) const;
    void CodeIntraMacroblock(int mb, int x, int y, MacroblockCode& code);
    void CodeInterMacroblock(int mb, int x, int y, const motionvector& mv, MacroblockCode& code);
    void CopySkippedMacroblock(int x, int y);
    void DetectMotion(int mb, const motionvector& mv);
    // `column`: the macroblock's column in the picture.
    void WriteMacroblock(int mb, int column, bool intraPicture, const MacroblockCode& code);
    // Inline in WriteMacroblock, so that the cursor stays in registers.
    [[gnu::always_inline]] inline void WriteMotionVector(K_BITS::Cursor& bits, int mb, int column) const;
    // Raster-order levels in transmission order.
    void Zigzag(const std::int16_t* raster, std::int16_t* out) const;
    // `levels` in transmission order.
    static void WriteBlock(K_BITS::Cursor& bits, const std::int16_t* levels, bool intra, bool coded);
    bool TransformIntraBlock(const std::uint8_t* source, std::uint8_t* target, int stride, std::int16_t* levels);
    // Forward transform, levels and the dequantised coefficients in place;
    // true when the block is coded.
    bool TransformInterBlock(std::int16_t* residual, std::int16_t* levels);
    // True when the block is coded. Inline in CodeInterMacroblock, which
    // then works out the planes' addresses once for both blocks.
    [[gnu::always_inline]] inline bool CodeInterChroma(int plane, int x, int y, int vx, int vy, bool tryCoding,
                                                       std::int16_t* levels);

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
    RateControlState rate_;
    int temporalReference_ = 0;
    bool setUp_ = false;
    // Set when a picture failed, so that the next one starts afresh.
    bool forceIntraNext_ = false;

    // Pictures: the caller's frame while Compress runs and the two reconstructed frames.
    const std::uint8_t* input_ = nullptr;
    AlignedBuffer<std::uint8_t> frames_[2];
    int referenceIndex_ = 1;
    int newIndex_ = 0;
    std::unique_ptr<int[]> vectorX_; // half-pel units, per macroblock
    std::unique_ptr<int[]> vectorY_;
    AlignedBuffer<std::int16_t> scratch_;
    AlignedBuffer<std::uint8_t> quantTables_;
    bool sse2_ = false;
    bool ssse3_ = false; // the zigzag by byte shuffles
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
    std::unique_ptr<MotionSearch> search_;
    std::unique_ptr<CWmEmbed> embed_;
    std::unique_ptr<CStir> stir_;
};

} // namespace pressa
