#pragma once
// The decoding of one coded picture and the two frames it needs: the
// reference (the last picture decoded whole) and the frame being decoded.
//
// Coded picture, as the recorder's encoder writes it:
//   picture layer  PSC (22 bits, 0000 0000 0000 0000 1000 00), TR (8),
//                  PTYPE (13: 1, 0, 000, source format 1..6, 0 intra / 1
//                  inter, 0000), PQUANT (5, 1..31), CPM (1, 0), PEI (1; a 1
//                  is followed by 8 bits of PSUPP and another PEI), then every
//                  macroblock in raster order (no group-of-blocks headers),
//                  then zero bits to the byte boundary.
//   macroblock     COD (P pictures; 1 = not coded), MCBPC (I pictures: type
//                  INTRA; P pictures: INTER or INTRA), CBPY (inverted for
//                  INTER), MVD pair (INTER), blocks 0..5.
//   block          INTRADC (8 bits, intra; 1111 1111 means 128; 0 occurs,
//                  written by the watermark), TCOEF events of blocks whose
//                  CBP bit is set (from position 1 intra, 0 inter).
// Source formats 1..6 are 320x240, 384x288, 640x480, 720x480, 720x576 and
// 768x576. Reconstruction follows the encoder's exactly (the inverse
// transform and block kernels of the engine record for the same CPU type), so
// an unmarked stream decodes to the encoder's own reference pictures.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "K_MB_DSP.h"
#include "K_QUANT_DSP.h"

namespace unpressa {

class BitReader;

class PictureDecoder {
public:
    // For a size SourceFormatOf knows; `cpuType` picks the engine records as
    // the encoder's Setup does. Throws std::bad_alloc.
    PictureDecoder(int width, int height, std::int32_t cpuType);

    // Decodes one picture. On success the picture becomes the reference, its
    // type is stored and true returned; on failure nothing observable changes.
    bool Decode(const std::uint8_t* input, std::uint32_t length, std::uint8_t& pictureType);
    // Forgets every picture decoded: no reference, the verdict true. The
    // frames keep their bytes; nothing reads them before an intra picture has
    // been decoded whole into one.
    void Forget();

    // The last picture decoded whole: luma, Cb, Cr.
    const std::uint8_t* Reference() const { return frames_[referenceIndex_].get(); }
    std::size_t FrameBytes() const { return frameBytes_; }
    // The watermark verdict of the last intra picture decoded whole (true before any).
    bool WmIntact() const { return wmIntact_; }
    std::int32_t CpuType() const { return cpuType_; }
    int Width() const { return width_; }
    int Height() const { return height_; }

private:
    struct Planes {
        std::uint8_t* y;
        std::uint8_t* cb;
        std::uint8_t* cr;
    };
    struct FreeAligned {
        void operator()(std::uint8_t* p) const { ::operator delete[](p, std::align_val_t{16}); }
    };

    Planes PlanesOf(int index) const;
    // Every macroblock of the picture, in raster order, into the frame after the reference.
    bool DecodeMacroblocks(BitReader& in, bool intra);
    bool DecodeIntraMacroblock(BitReader& in, int mb, int x, int y, int cbp, bool intraPicture);
    bool DecodeInterMacroblock(BitReader& in, int mb, int x, int y, int cbp);
    void CopySkippedMacroblock(int x, int y);
    bool ReadVector(BitReader& in, int mb);
    // Reads the TCOEF events of one block from transmission position `first`
    // into `coef` (zeroed by the caller), dequantised.
    bool ReadCoefficients(BitReader& in, int first, std::int16_t* coef) const;
    bool MarkMatches(int mb, int block, int level) const;

    int width_;
    int height_;
    int mbColumns_;
    int mbCount_;
    int sourceFormat_;
    int wmLayout_;
    std::size_t frameBytes_;
    std::int32_t cpuType_;
    K_QUANT_DSP quantDsp_{};
    K_MB_DSP mbDsp_{};

    std::unique_ptr<std::uint8_t[], FreeAligned> frames_[2];
    int referenceIndex_ = 0;
    bool haveReference_ = false;
    bool wmIntact_ = true;
    std::unique_ptr<int[]> vectorX_; // half-pel units, per macroblock of the picture being decoded
    std::unique_ptr<int[]> vectorY_;

    // Of the picture being decoded: its quantiser and the coefficient of
    // every level -127..127 at that quantiser.
    static constexpr int kMaxLevel = 127;
    int quant_ = 1;
    std::int16_t dequant_[2 * kMaxLevel + 1] = {};
    bool pictureWmIntact_ = true;
};

} // namespace unpressa
