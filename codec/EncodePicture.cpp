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
#include <bit>
#include <climits>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#if !defined(DSPK_PORTABLE_ONLY)
#define PRESSA_HAVE_SSSE3_ZIGZAG 1
#include <tmmintrin.h>
#endif
#endif

#include "K_BITS.h"
#include "K_MB_DSP.h"
#include "K_QUANT_DSP.h"
#include "codec/PictureEncoder.h"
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
// Luma residuals are kept within +-127; chroma ones need no limit.
constexpr int kLumaResidualLimit = 127;
constexpr int kChromaResidualLimit = 255;

// block = clamp(in - prediction, -limit, limit) over 8x8 samples of one stride.
void Residual(std::int16_t* block, const std::uint8_t* in, const std::uint8_t* prediction, int stride, int limit)
{
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i high = _mm_set1_epi16(static_cast<std::int16_t>(limit));
    const __m128i low = _mm_set1_epi16(static_cast<std::int16_t>(-limit));
    for (int row = 0; row < 8; ++row) {
        const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + row * stride));
        const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(prediction + row * stride));
        const __m128i d = _mm_sub_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * row), _mm_min_epi16(_mm_max_epi16(d, low), high));
    }
#else
    for (int row = 0; row < 8; ++row)
        for (int col = 0; col < 8; ++col)
            block[8 * row + col] = static_cast<std::int16_t>(
                std::clamp(in[row * stride + col] - prediction[row * stride + col], -limit, limit));
#endif
}

// Bit i set when block[i] is non-zero.
std::uint64_t NonZeroMask(const std::int16_t* block)
{
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    std::uint64_t zeros = 0;
    for (int i = 0; i < 4; ++i) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i + 8));
        const __m128i bytes = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
        zeros |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(bytes))) << (16 * i);
    }
    return ~zeros;
#else
    std::uint64_t mask = 0;
    for (int i = 0; i < 64; ++i)
        mask |= static_cast<std::uint64_t>(block[i] != 0) << i;
    return mask;
#endif
}

// Levels in transmission order: out[k] = raster[kZigzag[k]].
void ZigzagPlain(const std::int16_t* raster, std::int16_t* out)
{
    for (int k = 0; k < 64; ++k)
        out[k] = raster[pressa::kZigzag[k]];
}

#if defined(PRESSA_HAVE_SSSE3_ZIGZAG)
// The same order by byte shuffles of levels of `Bytes` bytes (16 / Bytes to
// a vector): output vector o (positions o * lanes onward) gathers from each
// input vector that holds one of its levels.
template <int Bytes>
struct ZigzagShuffle {
    static constexpr int kLanes = 16 / Bytes;
    static constexpr int kVectors = 64 / kLanes;
    alignas(16) std::uint8_t control[kVectors][kVectors][16] = {}; // [o][i]: bytes of input i, 0x80 for none
    std::uint8_t inputs[kVectors] = {};                             // bit i: output o draws on input i

    constexpr ZigzagShuffle()
    {
        for (auto& o : control)
            for (auto& i : o)
                for (auto& byte : i)
                    byte = 0x80;
        for (int k = 0; k < 64; ++k) {
            const int o = k / kLanes, lane = k % kLanes;
            const int i = pressa::kZigzag[k] / kLanes, column = pressa::kZigzag[k] % kLanes;
            for (int byte = 0; byte < Bytes; ++byte)
                control[o][i][Bytes * lane + byte] = static_cast<std::uint8_t>(Bytes * column + byte);
            inputs[o] = static_cast<std::uint8_t>(inputs[o] | (1 << i));
        }
    }
};
constexpr ZigzagShuffle<2> kZigzagShuffle{};
constexpr ZigzagShuffle<1> kZigzagBytes{};

__attribute__((target("ssse3"))) void ZigzagSsse3(const std::int16_t* raster, std::int16_t* out)
{
    __m128i in[8];
    for (int i = 0; i < 8; ++i)
        in[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raster + 8 * i));
#pragma GCC unroll 8
    for (int o = 0; o < 8; ++o) {
        __m128i row = _mm_setzero_si128();
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i)
            if ((kZigzagShuffle.inputs[o] >> i) & 1)
                row = _mm_or_si128(row, _mm_shuffle_epi8(in[i], _mm_load_si128(reinterpret_cast<const __m128i*>(
                                                                   kZigzagShuffle.control[o][i]))));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * o), row);
    }
}

// The AC levels of a raster block (each within -127..127) as bytes in
// transmission order, by byte shuffles of the block packed to bytes, and the
// mask of the non-zero ones (bit k for position k). Byte 0 holds the DC
// level saturated: callers take the DC from the raster block.
__attribute__((target("ssse3"))) std::uint64_t ZigzagToBytes(const std::int16_t* raster, std::int8_t* out)
{
    __m128i packed[4];
    for (int i = 0; i < 4; ++i)
        packed[i] = _mm_packs_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(raster + 16 * i)),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(raster + 16 * i + 8)));
    std::uint64_t zeros = 0;
#pragma GCC unroll 4
    for (int o = 0; o < 4; ++o) {
        __m128i v = _mm_setzero_si128();
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i)
            if ((kZigzagBytes.inputs[o] >> i) & 1)
                v = _mm_or_si128(v, _mm_shuffle_epi8(packed[i], _mm_load_si128(reinterpret_cast<const __m128i*>(
                                                                    kZigzagBytes.control[o][i]))));
        _mm_store_si128(reinterpret_cast<__m128i*>(out + 16 * o), v);
        zeros |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(
                     _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()))))
                 << (16 * o);
    }
    return ~zeros;
}
#endif

// TCOEF codes by (LAST, RUN, LEVEL + 16) with the sign bit appended: the
// code in bits 5 and up, its length (sign included) in bits 0 to 4; 0 for an
// event that takes the escape. Levels outside -16..15 always escape.
struct EventCodes {
    static constexpr int kLevelBias = 16;
    static constexpr int kLengthBits = 5;
    std::uint32_t code[2][64][32] = {};

    constexpr EventCodes()
    {
        for (const auto& e : pressa::kTcoef)
            for (std::uint32_t sign = 0; sign < 2; ++sign) {
                const int level = sign != 0 ? -e.level : e.level;
                code[e.last][e.run][level + kLevelBias] =
                    (((static_cast<std::uint32_t>(e.vlc.code) << 1) | sign) << kLengthBits) | (e.vlc.length + 1u);
            }
    }
};
constexpr EventCodes kEventCodes{};

// One TCOEF event: its table code, or the escape with a 6-bit run and an 8-bit level.
__attribute__((always_inline)) inline void PutEvent(K_BITS::Cursor& bits, int last, int run, int level)
{
    const auto index = static_cast<unsigned>(level + EventCodes::kLevelBias);
    const std::uint32_t entry = index < 32 ? kEventCodes.code[last][run][index] : 0;
    if (entry != 0) [[likely]] {
        bits.PutField(entry >> EventCodes::kLengthBits, static_cast<int>(entry & ((1u << EventCodes::kLengthBits) - 1)));
        return;
    }
    const std::uint32_t escape = (static_cast<std::uint32_t>(pressa::kTcoefEscape.code) << 15) |
                                 (static_cast<std::uint32_t>(last) << 14) | (static_cast<std::uint32_t>(run) << 8) |
                                 (static_cast<std::uint32_t>(level) & 0xFFu);
    bits.Put(escape, 22);
}

// The events of a block's levels in transmission order, one per set bit of
// `mask` (bit k: level k is non-zero; bit 0 is ignored in intra blocks): the
// run is the gap to the previous one, and every event but the highest is not
// the last.
template <typename Level>
__attribute__((always_inline)) inline void PutEvents(K_BITS::Cursor& bits, const Level* levels, std::uint64_t mask,
                                                    bool intra)
{
    if (intra)
        mask &= ~std::uint64_t{1};
    if (mask == 0)
        return;
    int next = intra ? 1 : 0; // the position a run of 0 would code
    for (std::uint64_t rest = mask & (mask - 1); rest != 0; mask = rest, rest &= rest - 1) {
        const int i = std::countr_zero(mask);
        PutEvent(bits, 0, i - next, levels[i]);
        next = i + 1;
    }
    const int i = std::countr_zero(mask);
    PutEvent(bits, 1, i - next, levels[i]);
}

// INTRADC: 8 bits, 128 written as 1111 1111.
inline void PutIntraDc(K_BITS::Cursor& bits, int dc)
{
    bits.Put(dc == 128 ? 0xFFu : static_cast<std::uint32_t>(dc) & 0xFFu, 8);
}

// MVD codes by difference + 32 (-32..31), the sign bit of a non-zero one
// appended: the code in bits 5 and up, its length in bits 0 to 4.
struct MvdCodes {
    static constexpr int kLengthBits = 5;
    std::uint32_t code[64] = {};

    constexpr MvdCodes()
    {
        for (int d = -32; d < 32; ++d) {
            const pressa::Vlc vlc = pressa::kMvd[d < 0 ? -d : d];
            code[d + 32] = d == 0 ? (static_cast<std::uint32_t>(vlc.code) << kLengthBits) | vlc.length
                                  : (((static_cast<std::uint32_t>(vlc.code) << 1) | (d < 0 ? 1u : 0u)) << kLengthBits) |
                                        (vlc.length + 1u);
        }
    }
};
constexpr MvdCodes kMvdCodes{};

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

namespace pressa {

struct PictureEncoder::MacroblockCode {
    bool intra = false;
    int cbp = 0; // bit 5 block 0 .. bit 0 block 5
};

bool PictureEncoder::Encode(bool forceIntra, int interQuant, std::uint8_t* output, std::uint32_t room,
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
            PrefetchInput(x + 16 < width_ ? x + 16 : 0, x + 16 < width_ ? y : y + 16);
            MacroblockCode code;
            vectorX_[mb] = 0;
            vectorY_[mb] = 0;
            if (intra) {
                CodeIntraMacroblock(mb, x, y, code);
                WriteMacroblock(mb, x / 16, true, code);
                continue;
            }
            pressa::motionvector mv;
            if (search_->MotionEstimationPicture(input_, reference.y, mv, y / 16, x / 16)) {
                bits_->PutBits(1, 1); // COD: not coded
                CopySkippedMacroblock(x, y);
                continue;
            }
            if (mv.mode == pressa::kModeIntra) {
                CodeIntraMacroblock(mb, x, y, code);
                WriteMacroblock(mb, x / 16, false, code);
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
            WriteMacroblock(mb, x / 16, false, code);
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

void PictureEncoder::PrefetchInput(int x, int y) const
{
    // The caller's frame is usually cold: asking for the next macroblock's
    // samples now hides their latency behind this macroblock's work.
    if (y >= height_)
        return;
    const std::uint8_t* luma = input_ + static_cast<std::size_t>(y) * width_ + x;
    for (int row = 0; row < 16; ++row)
        __builtin_prefetch(luma + static_cast<std::size_t>(row) * width_);
    const std::size_t lumaBytes = static_cast<std::size_t>(width_) * height_;
    const int stride = width_ / 2;
    const std::uint8_t* cb = input_ + lumaBytes + static_cast<std::size_t>(y / 2) * stride + x / 2;
    for (int row = 0; row < 8; ++row) {
        __builtin_prefetch(cb + static_cast<std::size_t>(row) * stride);
        __builtin_prefetch(cb + lumaBytes / 4 + static_cast<std::size_t>(row) * stride);
    }
}

void PictureEncoder::WritePictureHeader(bool intra)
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

void PictureEncoder::CodeIntraMacroblock(int mb, int x, int y, MacroblockCode& code)
{
    const Frame target = FrameAt(newIndex_);
    const std::uint8_t* lumaIn = input_;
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
    // The macroblock's kernels run back to back; their MMX state is cleared
    // once, before any other code runs.
    mbDsp_->Emms();
    (void)mb;
}

bool PictureEncoder::TransformIntraBlock(const std::uint8_t* source, std::uint8_t* target, int stride,
                                        std::int16_t* levels)
{
    std::int16_t* work = scratch_.get() + 64 * kWorkBlock;
    mbDsp_->LoadBlock(work, source, stride);
    quantDsp_->ForwardDct(work);

    const bool coded = pressa::QuantiseIntraBlock(work, levels, quant_);
    pressa::DequantiseBlock(levels, work, quant_, true);
    quantDsp_->InverseDctPut(work, target, stride);
    return coded;
}

bool PictureEncoder::TransformInterBlock(std::int16_t* residual, std::int16_t* levels)
{
    quantDsp_->ForwardDct(residual);
    return pressa::QuantiseReconstructInterBlock(residual, levels, quant_);
}

inline bool PictureEncoder::CodeInterChroma(int plane, int cx, int cy, int vx, int vy, bool tryCoding,
                                            std::int16_t* levels)
{
    const Frame reference = FrameAt(referenceIndex_);
    const Frame target = FrameAt(newIndex_);
    const int stride = width_ / 2;
    const std::size_t lumaBytes = static_cast<std::size_t>(width_) * height_;
    const std::size_t offset = static_cast<std::size_t>(cy) * stride + cx;
    const std::uint8_t* in = input_ + lumaBytes + (plane == 0 ? 0 : lumaBytes / 4) + offset;
    const std::uint8_t* refPlane = plane == 0 ? reference.cb : reference.cr;
    std::uint8_t* out = (plane == 0 ? target.cb : target.cr) + offset;
    std::int16_t* work = scratch_.get() + 64 * kWorkBlock;

    // The prediction goes straight into the new picture: the full-pel part
    // of the vector rounded down, the half-pel sample one further along it.
    const std::uint8_t* source = refPlane + offset + static_cast<std::ptrdiff_t>(vy >> 1) * stride + (vx >> 1);
    mbDsp_->McRound->Kernel[4 + ((vx & 1) | ((vy & 1) << 1))](out, source, stride);
    bool coded = false;
    if (tryCoding) {
        Residual(work, in, out, stride, kChromaResidualLimit);
        coded = TransformInterBlock(work, levels);
    }
    if (coded)
        quantDsp_->InverseDctAdd(work, out, stride);
    return coded;
}

void PictureEncoder::CodeInterMacroblock(int mb, int x, int y, const pressa::motionvector& mv, MacroblockCode& code)
{
    const Frame reference = FrameAt(referenceIndex_);
    const Frame target = FrameAt(newIndex_);
    const std::uint8_t* lumaIn = input_;
    std::int16_t* work = scratch_.get() + 64 * kWorkBlock;

    code.intra = false;
    code.cbp = 0;
    // The luma prediction goes into the new picture as two 16x8 halves; each
    // coded block's inverse transform is then added to its quarter.
    const std::ptrdiff_t vector = static_cast<std::ptrdiff_t>(mv.y) * width_ + mv.x;
    const std::size_t corner = static_cast<std::size_t>(y) * width_ + x;
    const McKernel copy16x8 = mbDsp_->McRound->Kernel[0];
    copy16x8(target.y + corner, reference.y + corner + vector, width_);
    copy16x8(target.y + corner + 8 * width_, reference.y + corner + 8 * width_ + vector, width_);
    for (int k = 0; k < 4; ++k) {
        if (mv.blockSad[k] < kNotCodedSad)
            continue;
        const std::size_t offset = static_cast<std::size_t>(y + 8 * (k / 2)) * width_ + x + 8 * (k % 2);
        Residual(work, lumaIn + offset, reference.y + offset + vector, width_, kLumaResidualLimit);
        if (TransformInterBlock(work, scratch_.get() + 64 * k)) {
            quantDsp_->InverseDctAdd(work, target.y + offset, width_);
            code.cbp |= 1 << (5 - k);
        }
    }
    const bool codeChroma = mv.error >= kNotCodedSad;
    const int vx = ChromaVector(2 * mv.x);
    const int vy = ChromaVector(2 * mv.y);
    for (int p = 0; p < 2; ++p) {
        if (CodeInterChroma(p, x / 2, y / 2, vx, vy, codeChroma, scratch_.get() + 64 * (4 + p)))
            code.cbp |= 1 << (1 - p);
    }
    mbDsp_->Emms(); // once for the macroblock's kernels, as in CodeIntraMacroblock
    (void)mb;
}

void PictureEncoder::CopySkippedMacroblock(int x, int y)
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

void PictureEncoder::DetectMotion(int mb, const pressa::motionvector& mv)
{
    if (channel_ < 0 || channel_ >= kMdChannels)
        return;
    pressa::MdResults& results = pressa::MotionResults();
    for (int k = 0; k < 4; ++k)
        stir_->ReturnMdBlock(results, channel_, layout_, mb, k, mv.blockSad[k], level_, masks_->cells);
    // The block calls only ever raise the two flags, so one read after the
    // four latches what four reads would.
    if (stir_->bReturnMotionCheck())
        motionCheckLatch_ = true;
    if (stir_->bGetMDRecord() != 0)
        recordLatch_ = true;
}

void PictureEncoder::Zigzag(const std::int16_t* raster, std::int16_t* out) const
{
#if defined(PRESSA_HAVE_SSSE3_ZIGZAG)
    if (ssse3_) {
        ZigzagSsse3(raster, out);
        return;
    }
#endif
    ZigzagPlain(raster, out);
}

inline void PictureEncoder::WriteMotionVector(K_BITS::Cursor& bits, int mb, int column) const
{
    const bool firstRow = mb < mbColumns_;
    const bool lastColumn = column == mbColumns_ - 1;
    const int* vectors[2] = {vectorX_.get(), vectorY_.get()};
    for (const int* v : vectors) {
        const int mv1 = column == 0 ? 0 : v[mb - 1];
        const int mv2 = firstRow ? mv1 : v[mb - mbColumns_];
        const int mv3 = lastColumn ? 0 : firstRow ? mv1 : v[mb - mbColumns_ + 1];
        // The difference wrapped into -32..31.
        const int d = ((v[mb] - Median(mv1, mv2, mv3) + 32) & 63) - 32;
        const std::uint32_t code = kMvdCodes.code[d + 32];
        bits.PutField(code >> MvdCodes::kLengthBits, static_cast<int>(code & ((1u << MvdCodes::kLengthBits) - 1)));
    }
}

void PictureEncoder::WriteMacroblock(int mb, int column, bool intraPicture, const MacroblockCode& code)
{
    K_BITS::Cursor bits = bits_->Begin();
    const int cbpc = code.cbp & 3;
    const int cbpy = code.cbp >> 2;
    if (!intraPicture)
        bits.Put(0, 1); // COD: coded
    const pressa::Vlc mcbpc = intraPicture ? pressa::kMcbpcIntraPicture[cbpc]
                              : code.intra ? pressa::kMcbpcIntraInP[cbpc]
                                           : pressa::kMcbpcInter[cbpc];
    bits.Put(mcbpc.code, mcbpc.length);
    const pressa::Vlc cbpyCode = pressa::kCbpy[code.intra ? cbpy : cbpy ^ 15];
    bits.Put(cbpyCode.code, cbpyCode.length);
    if (!code.intra)
        WriteMotionVector(bits, mb, column);

    std::int16_t* zigzag = scratch_.get() + 64 * kZigzagBlock;
    std::int16_t* marked = scratch_.get() + 64 * kMarkedBlock;
    for (int k = 0; k < 6; ++k) {
        const bool coded = (code.cbp & (1 << (5 - k))) != 0;
        if (!coded && !code.intra)
            continue;
        const std::int16_t* raster = scratch_.get() + 64 * k;
        // The reference keeps the unmarked level: marking happens after reconstruction.
        if (intraPicture && marking_ && k < 4 && WmMarksBlock(layout_, k)) {
            Zigzag(raster, zigzag);
            embed_->wmUserEncoding(marked, layout_, kBuiltInWmPattern, mb, k, zigzag);
            WriteBlock(bits, marked, code.intra, coded);
            continue;
        }
#if defined(PRESSA_HAVE_SSSE3_ZIGZAG)
        if (ssse3_) {
            // Unmarked AC levels are within -127..127; the intra DC goes first on its own.
            if (code.intra)
                PutIntraDc(bits, raster[0]);
            if (coded) {
                alignas(16) std::int8_t bytes[64];
                const std::uint64_t mask = ZigzagToBytes(raster, bytes);
                // A copy whose address stays here, so that the block's puts
                // keep it in registers.
                K_BITS::Cursor block = bits;
                PutEvents(block, bytes, mask, code.intra);
                bits = block;
            }
            continue;
        }
#endif
        Zigzag(raster, zigzag);
        WriteBlock(bits, zigzag, code.intra, coded);
    }
    bits_->End(bits);
}

void PictureEncoder::WriteBlock(K_BITS::Cursor& cursor, const std::int16_t* levels, bool intra, bool coded)
{
    K_BITS::Cursor bits = cursor; // in registers for the block
    if (intra)
        PutIntraDc(bits, levels[0]);
    if (!coded) {
        cursor = bits;
        return;
    }
    PutEvents(bits, levels, NonZeroMask(levels), intra);
    cursor = bits;
}

} // namespace pressa
