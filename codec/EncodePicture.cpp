// The picture loop and the coded picture syntax.
//
// Picture layer: PSC (22 bits 0000 0000 0000 0000 1000 00), TR (8), PTYPE
// (1, 0, 000, source format in 3 bits, 0 intra / 1 inter, 0000), PQUANT (5),
// CPM 0, PEI 0, then every macroblock in raster order without group-of-blocks
// headers, then zero bits to the byte boundary. Macroblocks: COD (P pictures),
// MCBPC, CBPY, MVD (inter), then the blocks: INTRADC (8 bits, 128 written as
// 1111 1111) for intra blocks, TCOEF events for blocks whose CBP bit is set.
// Departures from baseline H.263: source formats 1..6 name this system's six
// sizes, there are no GOB headers, and the watermark may write INTRADC 0.
#include <algorithm>
#include <climits>
#include <cstdlib>

#include "K_BITS.h"
#include "K_MB_DSP.h"
#include "K_QUANT_DSP.h"
#include "codec/CKV263Encoder.h"
#include "codec/H263Tables.h"
#include "codec/MotionResults.h"
#include "codec/MotionSearch.h"
#include "codec/QuantTables.h"
#include "motion/CStir.h"
#include "watermark/CWmEmbed.h"

namespace {

// Blocks whose 8x8 SAD (luma) or macroblock error (chroma) is below this are not coded.
constexpr int kNotCodedSad = 270;
constexpr int kPictureStartCode = 0x20; // 22 bits

// Scratch blocks: levels of blocks 0..5, then the work, zigzag and marked blocks.
constexpr int kWorkBlock = 6;
constexpr int kZigzagBlock = 7;
constexpr int kMarkedBlock = 8;
constexpr int kPredictionBlock = 9; // 64 bytes of chroma prediction

int Median(int a, int b, int c)
{
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// The chroma vector of a luma vector component (both in half-pel units).
int ChromaVector(int v)
{
    return (v >> 1) | ((v % 4) != 0 ? 1 : 0);
}

} // namespace

struct CKV263Encoder::MacroblockCode {
    bool intra = false;
    int cbp = 0; // bit 5 block 0 .. bit 0 block 5
};

bool CKV263Encoder::Encode(bool forceIntra, int interQuant, std::uint8_t* output, std::uint32_t room,
                           std::uint8_t& pictureType)
{
    bits_->Init(output, static_cast<std::int32_t>(std::min<std::uint32_t>(room, INT_MAX)));
    layout_ = WmLayoutOfSize(width_, height_);

    const std::uint32_t c = (forceIntra || forceIntraNext_) ? 0 : keyCounter_;
    const bool intra = c == 0;
    if (dataRate_ == 0)
        quant_ = intra ? static_cast<int>(intraQuant_) : interQuant;
    else
        quant_ = rate_.qp;
    keyCounter_ = (c + 1) % keyRate_;

    WritePictureHeader(intra);
    temporalReference_ = (temporalReference_ + 1) % 256;

    const Frame reference = FrameAt(referenceIndex_);
    int mb = 0;
    for (int y = 0; y < height_ && !bits_->Overflowed(); y += 16) {
        for (int x = 0; x < width_; x += 16, ++mb) {
            MacroblockCode code;
            vectorX_[mb] = 0;
            vectorY_[mb] = 0;
            if (intra) {
                CodeIntraMacroblock(mb, x, y, code);
                WriteMacroblock(mb, true, code);
                continue;
            }
            pressa::motionvector mv;
            if (search_->MotionEstimationPicture(input_.get(), reference.y, mv, y / 16, x / 16)) {
                bits_->PutBits(1, 1); // COD: not coded
                CopySkippedMacroblock(x, y);
                continue;
            }
            if (mv.mode == pressa::kModeIntra) {
                CodeIntraMacroblock(mb, x, y, code);
                WriteMacroblock(mb, false, code);
                continue;
            }
            vectorX_[mb] = 2 * mv.x;
            vectorY_[mb] = 2 * mv.y;
            DetectMotion(mb, mv);
            CodeInterMacroblock(mb, x, y, mv, code);
            if (code.cbp == 0 && mv.x == 0 && mv.y == 0) {
                // Its reconstruction, the plain prediction, is already in place.
                bits_->PutBits(1, 1);
                continue;
            }
            WriteMacroblock(mb, false, code);
        }
    }
    bits_->Flush();
    if (bits_->Overflowed())
        return false;

    std::swap(referenceIndex_, newIndex_);
    forceIntraNext_ = false;
    pictureType = intra ? 0 : 1;
    const auto bits = static_cast<std::uint32_t>(bits_->GetByteCount()) * 8u;
    quant_ = pressa::GetNewQP(rate_, dataRate_, keyRate_, bits);
    return true;
}

void CKV263Encoder::WritePictureHeader(bool intra)
{
    bits_->PutBits(kPictureStartCode, 22);
    bits_->PutBits(static_cast<std::uint32_t>(temporalReference_), 8);
    // PTYPE: 1, 0, no split screen, document camera or freeze release, the
    // source format, the coding type, no optional modes.
    const std::uint32_t ptype = (0b10u << 11) | (static_cast<std::uint32_t>(sourceFormat_) << 5) |
                                ((intra ? 0u : 1u) << 4);
    bits_->PutBits(ptype, 13);
    // PQUANT, CPM 0, PEI 0.
    bits_->PutBits(static_cast<std::uint32_t>(quant_) << 2, 7);
}

void CKV263Encoder::CodeIntraMacroblock(int mb, int x, int y, MacroblockCode& code)
{
    const Frame target = FrameAt(newIndex_);
    const std::uint8_t* lumaIn = input_.get();
    const std::size_t lumaBytes = static_cast<std::size_t>(width_) * height_;
    const std::uint8_t* chromaIn[2] = {lumaIn + lumaBytes, lumaIn + lumaBytes + lumaBytes / 4};
    std::uint8_t* chromaOut[2] = {target.cb, target.cr};
    const int chromaStride = width_ / 2;

    code.intra = true;
    code.cbp = 0;
    for (int k = 0; k < 4; ++k) {
        const std::size_t offset = static_cast<std::size_t>(y + 8 * (k / 2)) * width_ + x + 8 * (k % 2);
        if (TransformIntraBlock(lumaIn + offset, target.y + offset, width_, scratch_.get() + 64 * k))
            code.cbp |= 1 << (5 - k);
    }
    const std::size_t chromaOffset = static_cast<std::size_t>(y / 2) * chromaStride + x / 2;
    for (int p = 0; p < 2; ++p) {
        if (TransformIntraBlock(chromaIn[p] + chromaOffset, chromaOut[p] + chromaOffset, chromaStride,
                                scratch_.get() + 64 * (4 + p)))
            code.cbp |= 1 << (1 - p);
    }
    (void)mb;
}

bool CKV263Encoder::TransformIntraBlock(const std::uint8_t* source, std::uint8_t* target, int stride,
                                        std::int16_t* levels)
{
    std::int16_t* work = scratch_.get() + 64 * kWorkBlock;
    mbDsp_->LoadBlock(work, source, stride);
    mbDsp_->Emms();
    quantDsp_->ForwardDct(work);
    quantDsp_->Emms();

    const std::int8_t* table = pressa::initqtable().intra[quant_ - 1];
    levels[0] = static_cast<std::int16_t>(pressa::IntraDcLevel(work[0]));
    bool coded = false;
    for (int i = 1; i < 64; ++i) {
        levels[i] = table[pressa::TableIndex(work[i])];
        coded |= levels[i] != 0;
    }
    work[0] = static_cast<std::int16_t>(8 * levels[0]);
    for (int i = 1; i < 64; ++i)
        work[i] = static_cast<std::int16_t>(pressa::DequantLevel(levels[i], quant_));
    quantDsp_->InverseDct(work);
    quantDsp_->Emms();
    mbDsp_->StoreBlock(target, work, stride);
    mbDsp_->Emms();
    return coded;
}

bool CKV263Encoder::TransformInterBlock(std::int16_t* residual, std::int16_t* levels)
{
    quantDsp_->ForwardDct(residual);
    quantDsp_->Emms();
    const std::int8_t* table = pressa::initqtable().inter[quant_ - 1];
    bool coded = false;
    for (int i = 0; i < 64; ++i) {
        levels[i] = table[pressa::TableIndex(residual[i])];
        coded |= levels[i] != 0;
    }
    if (!coded)
        return false;
    for (int i = 0; i < 64; ++i)
        residual[i] = static_cast<std::int16_t>(pressa::DequantLevel(levels[i], quant_));
    quantDsp_->InverseDct(residual);
    quantDsp_->Emms();
    return true;
}

void CKV263Encoder::ReconstructInterBlock(std::uint8_t* target, const std::uint8_t* prediction, int stride,
                                          const std::int16_t* residual, bool coded)
{
    mbDsp_->McRound->Kernel[4](target, prediction, stride);
    if (coded)
        mbDsp_->AddBlock(target, residual, stride);
    mbDsp_->Emms();
}

void CKV263Encoder::CodeInterMacroblock(int mb, int x, int y, const pressa::motionvector& mv, MacroblockCode& code)
{
    const Frame reference = FrameAt(referenceIndex_);
    const Frame target = FrameAt(newIndex_);
    const std::uint8_t* lumaIn = input_.get();
    std::int16_t* work = scratch_.get() + 64 * kWorkBlock;

    code.intra = false;
    code.cbp = 0;
    for (int k = 0; k < 4; ++k) {
        const std::size_t offset = static_cast<std::size_t>(y + 8 * (k / 2)) * width_ + x + 8 * (k % 2);
        const std::uint8_t* prediction = reference.y + offset + static_cast<std::ptrdiff_t>(mv.y) * width_ + mv.x;
        bool coded = false;
        if (mv.blockSad[k] >= kNotCodedSad) {
            const std::uint8_t* in = lumaIn + offset;
            for (int row = 0; row < 8; ++row)
                for (int col = 0; col < 8; ++col)
                    work[8 * row + col] = static_cast<std::int16_t>(
                        std::clamp(in[row * width_ + col] - prediction[row * width_ + col], -127, 127));
            coded = TransformInterBlock(work, scratch_.get() + 64 * k);
        }
        ReconstructInterBlock(target.y + offset, prediction, width_, work, coded);
        if (coded)
            code.cbp |= 1 << (5 - k);
    }
    const bool codeChroma = mv.error >= kNotCodedSad;
    const int vx = ChromaVector(2 * mv.x);
    const int vy = ChromaVector(2 * mv.y);
    for (int p = 0; p < 2; ++p) {
        bool coded = false;
        CodeInterChroma(p, x / 2, y / 2, vx, vy, codeChroma, scratch_.get() + 64 * (4 + p), coded);
        if (coded)
            code.cbp |= 1 << (1 - p);
    }
    (void)mb;
}

void CKV263Encoder::CodeInterChroma(int plane, int cx, int cy, int vx, int vy, bool tryCoding, std::int16_t* levels,
                                    bool& coded)
{
    const Frame reference = FrameAt(referenceIndex_);
    const Frame target = FrameAt(newIndex_);
    const int stride = width_ / 2;
    const std::size_t lumaBytes = static_cast<std::size_t>(width_) * height_;
    const std::uint8_t* in = input_.get() + lumaBytes + (plane == 0 ? 0 : lumaBytes / 4);
    const std::uint8_t* refPlane = plane == 0 ? reference.cb : reference.cr;
    std::uint8_t* out = (plane == 0 ? target.cb : target.cr) + static_cast<std::size_t>(cy) * stride + cx;
    in += static_cast<std::size_t>(cy) * stride + cx;
    std::int16_t* work = scratch_.get() + 64 * kWorkBlock;

    const bool fullPel = (vx & 1) == 0 && (vy & 1) == 0;
    const std::uint8_t* prediction;
    int predictionStride;
    if (fullPel) {
        prediction = refPlane + static_cast<std::ptrdiff_t>(cy + vy / 2) * stride + cx + vx / 2;
        predictionStride = stride;
    } else {
        auto* buffer = reinterpret_cast<std::uint8_t*>(scratch_.get() + 64 * kPredictionBlock);
        PredictChroma(refPlane, cx, cy, vx, vy, buffer);
        prediction = buffer;
        predictionStride = 8;
    }

    coded = false;
    if (tryCoding) {
        for (int row = 0; row < 8; ++row)
            for (int col = 0; col < 8; ++col)
                work[8 * row + col] =
                    static_cast<std::int16_t>(in[row * stride + col] - prediction[row * predictionStride + col]);
        coded = TransformInterBlock(work, levels);
    }
    if (fullPel) {
        ReconstructInterBlock(out, prediction, stride, work, coded);
        return;
    }
    for (int row = 0; row < 8; ++row)
        for (int col = 0; col < 8; ++col) {
            const int p = prediction[row * 8 + col];
            out[row * stride + col] =
                static_cast<std::uint8_t>(coded ? std::clamp(p + work[8 * row + col], 0, 255) : p);
        }
}

void CKV263Encoder::PredictChroma(const std::uint8_t* reference, int cx, int cy, int vx, int vy,
                                  std::uint8_t* out) const
{
    const int stride = width_ / 2;
    // Full-pel offset truncated towards zero; the half-pel flag points one
    // sample further in the vector's direction.
    const int hx = vx % 2;
    const int hy = vy % 2;
    const std::uint8_t* base = reference + static_cast<std::ptrdiff_t>(cy + vy / 2) * stride + cx + vx / 2;
    for (int row = 0; row < 8; ++row) {
        const std::uint8_t* a = base + row * stride;
        const std::uint8_t* c = a + hy * stride;
        for (int col = 0; col < 8; ++col) {
            int p;
            if (hx != 0 && hy != 0)
                p = (a[col] + a[col + hx] + c[col] + c[col + hx] + 2) >> 2;
            else if (hx != 0)
                p = (a[col] + a[col + hx] + 1) >> 1;
            else
                p = (a[col] + c[col] + 1) >> 1;
            out[row * 8 + col] = static_cast<std::uint8_t>(p);
        }
    }
}

void CKV263Encoder::CopySkippedMacroblock(int x, int y)
{
    const Frame reference = FrameAt(referenceIndex_);
    const Frame target = FrameAt(newIndex_);
    const std::size_t luma = static_cast<std::size_t>(y) * width_ + x;
    const McKernel copy16x8 = mbDsp_->McRound->Kernel[0];
    const McKernel copy8x8 = mbDsp_->McRound->Kernel[4];
    copy16x8(target.y + luma, reference.y + luma, width_);
    copy16x8(target.y + luma + 8 * width_, reference.y + luma + 8 * width_, width_);
    const int stride = width_ / 2;
    const std::size_t chroma = static_cast<std::size_t>(y / 2) * stride + x / 2;
    copy8x8(target.cb + chroma, reference.cb + chroma, stride);
    copy8x8(target.cr + chroma, reference.cr + chroma, stride);
    mbDsp_->Emms();
}

void CKV263Encoder::DetectMotion(int mb, const pressa::motionvector& mv)
{
    if (channel_ < 0 || channel_ >= kMdChannels)
        return;
    for (int k = 0; k < 4; ++k) {
        stir_->ReturnMdBlock(pressa::MotionResults(), channel_, layout_, mb, k, mv.blockSad[k], level_, masks_->cells);
        if (stir_->bReturnMotionCheck())
            motionCheckLatch_ = true;
        if (stir_->bGetMDRecord() != 0)
            recordLatch_ = true;
    }
}

void CKV263Encoder::WriteMacroblock(int mb, bool intraPicture, const MacroblockCode& code)
{
    const int cbpc = code.cbp & 3;
    const int cbpy = code.cbp >> 2;
    if (!intraPicture)
        bits_->PutBits(0, 1); // COD: coded
    const pressa::Vlc mcbpc = intraPicture ? pressa::kMcbpcIntraPicture[cbpc]
                              : code.intra ? pressa::kMcbpcIntraInP[cbpc]
                                           : pressa::kMcbpcInter[cbpc];
    bits_->PutBits(mcbpc.code, mcbpc.length);
    const pressa::Vlc cbpyCode = pressa::kCbpy[code.intra ? cbpy : cbpy ^ 15];
    bits_->PutBits(cbpyCode.code, cbpyCode.length);
    if (!code.intra)
        WriteMotionVector(mb);

    std::int16_t* zigzag = scratch_.get() + 64 * kZigzagBlock;
    std::int16_t* marked = scratch_.get() + 64 * kMarkedBlock;
    for (int k = 0; k < 6; ++k) {
        const bool coded = (code.cbp & (1 << (5 - k))) != 0;
        if (!coded && !code.intra)
            continue;
        const std::int16_t* levels = scratch_.get() + 64 * k;
        for (int i = 0; i < 64; ++i)
            zigzag[i] = levels[pressa::kZigzag[i]];
        const std::int16_t* out = zigzag;
        // The reference keeps the unmarked level: marking happens after reconstruction.
        if (intraPicture && marking_ && k < 4 && WmMarksBlock(layout_, k)) {
            embed_->wmUserEncoding(marked, layout_, kBuiltInWmPattern, mb, k, zigzag);
            out = marked;
        }
        WriteBlock(out, code.intra, coded);
    }
}

void CKV263Encoder::WriteMotionVector(int mb)
{
    const int column = mb % mbColumns_;
    const int row = mb / mbColumns_;
    const int* vectors[2] = {vectorX_.get(), vectorY_.get()};
    for (const int* v : vectors) {
        const int mv1 = column == 0 ? 0 : v[mb - 1];
        int mv2 = mv1;
        int mv3 = mv1;
        if (row > 0) {
            mv2 = v[mb - mbColumns_];
            mv3 = column < mbColumns_ - 1 ? v[mb - mbColumns_ + 1] : 0;
        }
        if (column == mbColumns_ - 1)
            mv3 = 0;
        int d = v[mb] - Median(mv1, mv2, mv3);
        if (d < -32)
            d += 64;
        else if (d > 31)
            d -= 64;
        const pressa::Vlc code = pressa::kMvd[std::abs(d)];
        if (d == 0)
            bits_->PutBits(code.code, code.length);
        else
            bits_->PutBits((static_cast<std::uint32_t>(code.code) << 1) | (d < 0 ? 1u : 0u), code.length + 1);
    }
}

void CKV263Encoder::WriteBlock(const std::int16_t* zigzag, bool intra, bool coded)
{
    if (intra) {
        const int dc = zigzag[0];
        bits_->PutBits(dc == 128 ? 0xFFu : static_cast<std::uint32_t>(dc) & 0xFFu, 8);
    }
    if (!coded)
        return;
    const int first = intra ? 1 : 0;
    int last = 63;
    while (last >= first && zigzag[last] == 0)
        --last;
    int run = 0;
    for (int i = first; i <= last; ++i) {
        const int level = zigzag[i];
        if (level == 0) {
            ++run;
            continue;
        }
        const int isLast = i == last ? 1 : 0;
        const int magnitude = std::abs(level);
        const std::uint32_t sign = level < 0 ? 1u : 0u;
        pressa::Vlc vlc{0, 0};
        if (magnitude < pressa::TcoefLookup::kMaxLevel)
            vlc = pressa::kTcoefLookup.code[isLast][run][magnitude];
        if (vlc.length != 0) {
            bits_->PutBits((static_cast<std::uint32_t>(vlc.code) << 1) | sign, vlc.length + 1);
        } else {
            const std::uint32_t escape = (static_cast<std::uint32_t>(pressa::kTcoefEscape.code) << 15) |
                                         (static_cast<std::uint32_t>(isLast) << 14) |
                                         (static_cast<std::uint32_t>(run) << 8) |
                                         (static_cast<std::uint32_t>(level) & 0xFFu);
            bits_->PutBits(escape, 22);
        }
        run = 0;
    }
}
