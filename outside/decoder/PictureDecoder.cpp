#include "outside/decoder/PictureDecoder.h"

#include <algorithm>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "PictureSize.h"
#include "WmPattern.h"
#include "outside/decoder/BitReader.h"
#include "outside/decoder/VlcTables.h"

namespace unpressa {

namespace {

constexpr std::uint32_t kPictureStartCode = 0x20; // 22 bits
// PTYPE bits 1 to 5: 1, 0, no split screen, document camera or freeze release.
constexpr std::uint32_t kPtypeLead = 0b10000;

int Median(int a, int b, int c)
{
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// The chroma vector of a luma vector component, both in half-pel units, as the encoder derives it.
int ChromaVector(int v)
{
    return (v >> 1) | ((v % 4) != 0 ? 1 : 0);
}

// Whether a size x size area at (x + v / 2, y + w / 2), half-pel vector (v, w),
// with its interpolation sample, lies inside a plane of width x height.
bool PredictionInside(int x, int y, int v, int w, int size, int width, int height)
{
    const int left = x + (v >> 1);
    const int top = y + (w >> 1);
    return left >= 0 && top >= 0 && left + size - 1 + (v & 1) < width && top + size - 1 + (w & 1) < height;
}

// Reads one code through a table indexed by the next `bits` bits: its entry,
// or nothing when those bits start no code of this syntax.
template <class Table>
std::optional<typename Table::value_type> ReadCode(BitReader& in, const Table& table, int bits)
{
    const typename Table::value_type entry = table[in.Peek(bits)];
    if (entry.length == 0)
        return std::nullopt;
    in.Skip(entry.length);
    return entry;
}

// 64 zero coefficients in eight aligned stores (a library call costs more).
inline void ClearBlock(std::int16_t* block)
{
#if defined(__SSE2__)
    for (int i = 0; i < 8; ++i)
        _mm_store_si128(reinterpret_cast<__m128i*>(block + 8 * i), _mm_setzero_si128());
#else
    std::memset(block, 0, 64 * sizeof(std::int16_t));
#endif
}

// The TCOEF lookup as the event loop reads it: one entry of four bytes per
// 12-bit index, `length` counting the sign bit. The escape is the entry of
// level 0; length 0 marks bits that start no code.
struct TcoefEvent {
    std::uint8_t length;
    std::uint8_t run;
    std::uint8_t last;
    std::uint8_t level;
};

struct TcoefEvents {
    TcoefEvent of[1 << kTcoefBits] = {};

    constexpr TcoefEvents()
    {
        for (std::size_t i = 0; i < kTcoefTable.size(); ++i) {
            const TcoefEntry& e = kTcoefTable[i];
            if (e.length == 0)
                continue;
            of[i] = e.escape != 0 ? TcoefEvent{e.length, 0, 0, 0}
                                  : TcoefEvent{static_cast<std::uint8_t>(e.length + 1), e.run, e.last, e.level};
        }
    }
};
constexpr TcoefEvents kEvents{};

// Transmission order, local to this library so that reading it costs no indirection.
constexpr std::array<std::uint8_t, 64> MakeOrder()
{
    std::array<std::uint8_t, 64> order{};
    for (int i = 0; i < 64; ++i)
        order[i] = kZigzag[i];
    return order;
}
constexpr std::array<std::uint8_t, 64> kOrder = MakeOrder();

// The TCOEF events of one block into `coef`; `dequant` is indexed by level
// -127..127.
inline bool ReadEvents(BitReader& in, int first, const std::int16_t* dequant, std::int16_t* coef)
{
    int position = first;
    for (;;) {
        // One peek of the longest code (with its sign bit), one lookup, one skip.
        const std::uint32_t bits = in.Peek32();
        const TcoefEvent e = kEvents.of[bits >> (32 - kTcoefBits)];
        if (e.length == 0)
            return false;
        int level;
        int run;
        int last;
        if (e.level != 0) [[likely]] {
            level = ((bits >> (32 - e.length)) & 1) != 0 ? -e.level : e.level;
            run = e.run;
            last = e.last;
            in.Skip(e.length);
        } else {
            // ESCAPE, LAST (1 bit), RUN (6 bits), LEVEL (8 bits).
            last = static_cast<int>((bits >> 24) & 1);
            run = static_cast<int>((bits >> 18) & 63);
            level = static_cast<std::int8_t>((bits >> 10) & 0xFF);
            // Level 0 is no event and -128 is reserved.
            if (level == 0 || level == -128)
                return false;
            in.Skip(22);
        }
        position += run;
        if (position > 63)
            return false;
        coef[kOrder[position]] = dequant[level];
        ++position;
        if (last != 0)
            return true;
    }
}

// The prediction kernel of a half-pel vector: 1 horizontal half, 2 vertical, 3 both.
int HalfPelPosition(int v, int w)
{
    return (v & 1) | ((w & 1) << 1);
}

} // namespace

PictureDecoder::PictureDecoder(int width, int height, std::int32_t cpuType)
    : width_(width), height_(height), mbColumns_(width / 16), mbCount_(width / 16 * (height / 16)),
      sourceFormat_(SourceFormatOf(width, height)), wmLayout_(WmLayoutOfSize(width, height)),
      frameBytes_(static_cast<std::size_t>(width) * height * 3 / 2), cpuType_(cpuType)
{
    SetupQuantDsp(&quantDsp_, cpuType_, 0);
    SetupMbDsp(&mbDsp_, cpuType_);
    for (auto& frame : frames_) {
        frame.reset(static_cast<std::uint8_t*>(::operator new[](frameBytes_, std::align_val_t{16})));
        std::memset(frame.get(), 0, frameBytes_);
    }
    vectorX_ = std::make_unique<int[]>(static_cast<std::size_t>(mbCount_));
    vectorY_ = std::make_unique<int[]>(static_cast<std::size_t>(mbCount_));
}

void PictureDecoder::Forget()
{
    referenceIndex_ = 0;
    haveReference_ = false;
    wmIntact_ = true;
}

PictureDecoder::Planes PictureDecoder::PlanesOf(int index) const
{
    std::uint8_t* base = frames_[index].get();
    const std::size_t luma = static_cast<std::size_t>(width_) * height_;
    return {base, base + luma, base + luma + luma / 4};
}

bool PictureDecoder::Decode(const std::uint8_t* input, std::uint32_t length, std::uint8_t& pictureType)
{
    BitReader in(input, length);

    // Picture layer.
    if (in.Read(22) != kPictureStartCode)
        return false;
    in.Skip(8); // TR: pictures are decoded in the order they come
    if (in.Read(5) != kPtypeLead)
        return false;
    if (static_cast<int>(in.Read(3)) != sourceFormat_)
        return false;
    const bool intra = in.Read(1) == 0;
    if (in.Read(4) != 0) // no optional modes
        return false;
    quant_ = static_cast<int>(in.Read(5));
    if (quant_ == 0)
        return false;
    // H.263 reconstruction: |REC| = Q (2 |L| + 1), less 1 for even Q, kept within -2048..2047.
    for (int level = 1; level <= kMaxLevel; ++level) {
        const int magnitude = quant_ * (2 * level + 1) - ((quant_ & 1) == 0 ? 1 : 0);
        dequant_[kMaxLevel + level] = static_cast<std::int16_t>(std::min(magnitude, 2047));
        dequant_[kMaxLevel - level] = static_cast<std::int16_t>(-std::min(magnitude, 2048));
    }
    if (in.Read(1) != 0) // CPM
        return false;
    while (in.Read(1) != 0) { // PEI: supplemental information that this system never sends
        in.Skip(8);
        if (in.Overrun())
            return false;
    }
    if (in.Overrun())
        return false;
    if (!intra && !haveReference_)
        return false;

    pictureWmIntact_ = true;
    if (!DecodeMacroblocks(in, intra))
        return false;

    referenceIndex_ = 1 - referenceIndex_;
    haveReference_ = true;
    if (intra)
        wmIntact_ = pictureWmIntact_;
    pictureType = intra ? 0 : 1;
    return true;
}

bool PictureDecoder::DecodeMacroblocks(BitReader& in, bool intra)
{
    int mb = 0;
    for (int y = 0; y < height_; y += 16) {
        for (int x = 0; x < width_; x += 16, ++mb) {
            vectorX_[mb] = 0;
            vectorY_[mb] = 0;
            bool ok;
            if (intra) {
                const auto mcbpc = ReadCode(in, kMcbpcIntraPictureTable, kMcbpcIntraPictureBits);
                const auto cbpy = mcbpc ? ReadCode(in, kCbpyTable, kCbpyBits) : std::nullopt;
                if (!cbpy)
                    return false;
                ok = DecodeIntraMacroblock(in, mb, x, y, cbpy->pattern << 2 | mcbpc->cbpc, true);
            } else if (in.Read(1) != 0) { // COD: not coded
                CopySkippedMacroblock(x, y);
                ok = true;
            } else {
                const auto mcbpc = ReadCode(in, kMcbpcInterPictureTable, kMcbpcInterPictureBits);
                const auto cbpy = mcbpc ? ReadCode(in, kCbpyTable, kCbpyBits) : std::nullopt;
                if (!cbpy)
                    return false;
                if (mcbpc->intra) {
                    ok = DecodeIntraMacroblock(in, mb, x, y, cbpy->pattern << 2 | mcbpc->cbpc, false);
                } else {
                    ok = ReadVector(in, mb) &&
                         DecodeInterMacroblock(in, mb, x, y, (cbpy->pattern ^ 15) << 2 | mcbpc->cbpc);
                }
            }
            // Every macroblock's kernels leave a clean state (the returns
            // above come before this macroblock's first kernel call).
            quantDsp_.Emms();
            mbDsp_.Emms();
            if (!ok || in.Overrun())
                return false;
        }
    }

    return true;
}

bool PictureDecoder::DecodeIntraMacroblock(BitReader& in, int mb, int x, int y, int cbp, bool intraPicture)
{
    const Planes target = PlanesOf(1 - referenceIndex_);
    const int chromaStride = width_ / 2;
    alignas(16) std::int16_t coef[64];
    for (int k = 0; k < 6; ++k) {
        ClearBlock(coef);
        const int dcCode = static_cast<int>(in.Read(8));
        const int dcLevel = dcCode == 255 ? 128 : dcCode;
        coef[0] = static_cast<std::int16_t>(8 * dcLevel);
        if ((cbp & (1 << (5 - k))) != 0 && !ReadCoefficients(in, 1, coef))
            return false;
        // Only the luma blocks of intra pictures carry the mark.
        if (intraPicture && k < 4 && !MarkMatches(mb, k, dcLevel))
            pictureWmIntact_ = false;
        quantDsp_.InverseDct(coef);
        if (k < 4) {
            const std::size_t offset = static_cast<std::size_t>(y + 8 * (k / 2)) * width_ + x + 8 * (k % 2);
            mbDsp_.StoreBlock(target.y + offset, coef, width_);
        } else {
            const std::size_t offset = static_cast<std::size_t>(y / 2) * chromaStride + x / 2;
            mbDsp_.StoreBlock((k == 4 ? target.cb : target.cr) + offset, coef, chromaStride);
        }
    }
    return true;
}

bool PictureDecoder::ReadVector(BitReader& in, int mb)
{
    const int column = mb % mbColumns_;
    const bool firstRow = mb < mbColumns_;
    int* vectors[2] = {vectorX_.get(), vectorY_.get()};
    for (int* v : vectors) {
        // Candidates: left, above, above right; outside the picture the left
        // one stands in for the row above and zero for the rest.
        const int mv1 = column == 0 ? 0 : v[mb - 1];
        int mv2 = mv1;
        int mv3 = mv1;
        if (!firstRow) {
            mv2 = v[mb - mbColumns_];
            mv3 = column < mbColumns_ - 1 ? v[mb - mbColumns_ + 1] : 0;
        }
        if (column == mbColumns_ - 1)
            mv3 = 0;

        const std::uint32_t bits = in.Peek32();
        const MvdEntry e = kMvdTable[bits >> (32 - kMvdBits)];
        if (e.length == 0)
            return false;
        int d = e.magnitude;
        if (d == 0) {
            in.Skip(e.length);
        } else {
            if (((bits >> (31 - e.length)) & 1) != 0)
                d = -d;
            in.Skip(e.length + 1);
        }
        // Of the two vectors that the difference can mean, the one within -32..31.
        int vector = Median(mv1, mv2, mv3) + d;
        if (vector < -32)
            vector += 64;
        else if (vector > 31)
            vector -= 64;
        v[mb] = vector;
    }
    return true;
}

bool PictureDecoder::DecodeInterMacroblock(BitReader& in, int mb, int x, int y, int cbp)
{
    const int vx = vectorX_[mb];
    const int vy = vectorY_[mb];
    const int cvx = ChromaVector(vx);
    const int cvy = ChromaVector(vy);
    const int cx = x / 2;
    const int cy = y / 2;
    const int chromaStride = width_ / 2;
    // The syntax has no unrestricted vectors: a prediction from outside the
    // picture is corrupt input.
    if (!PredictionInside(x, y, vx, vy, 16, width_, height_) ||
        !PredictionInside(cx, cy, cvx, cvy, 8, chromaStride, height_ / 2))
        return false;

    const Planes reference = PlanesOf(referenceIndex_);
    const Planes target = PlanesOf(1 - referenceIndex_);

    const std::size_t luma = static_cast<std::size_t>(y) * width_ + x;
    const std::uint8_t* lumaSource =
        reference.y + static_cast<std::ptrdiff_t>(y + (vy >> 1)) * width_ + x + (vx >> 1);
    const McKernel luma16x8 = mbDsp_.McRound->Kernel[HalfPelPosition(vx, vy)];
    luma16x8(target.y + luma, lumaSource, width_);
    luma16x8(target.y + luma + 8 * width_, lumaSource + 8 * width_, width_);

    const std::size_t chroma = static_cast<std::size_t>(cy) * chromaStride + cx;
    const std::ptrdiff_t chromaShift = static_cast<std::ptrdiff_t>(cvy >> 1) * chromaStride + (cvx >> 1);
    const McKernel chroma8x8 = mbDsp_.McRound->Kernel[4 + HalfPelPosition(cvx, cvy)];
    chroma8x8(target.cb + chroma, reference.cb + chroma + chromaShift, chromaStride);
    chroma8x8(target.cr + chroma, reference.cr + chroma + chromaShift, chromaStride);

    alignas(16) std::int16_t coef[64];
    for (int k = 0; k < 6; ++k) {
        if ((cbp & (1 << (5 - k))) == 0)
            continue;
        ClearBlock(coef);
        if (!ReadCoefficients(in, 0, coef))
            return false;
        quantDsp_.InverseDct(coef);
        if (k < 4)
            mbDsp_.AddBlock(target.y + luma + static_cast<std::size_t>(8 * (k / 2)) * width_ + 8 * (k % 2), coef,
                            width_);
        else
            mbDsp_.AddBlock((k == 4 ? target.cb : target.cr) + chroma, coef, chromaStride);
    }
    return true;
}

void PictureDecoder::CopySkippedMacroblock(int x, int y)
{
    const Planes reference = PlanesOf(referenceIndex_);
    const Planes target = PlanesOf(1 - referenceIndex_);
    const std::size_t luma = static_cast<std::size_t>(y) * width_ + x;
    const McKernel copy16x8 = mbDsp_.McRound->Kernel[0];
    const McKernel copy8x8 = mbDsp_.McRound->Kernel[4];
    copy16x8(target.y + luma, reference.y + luma, width_);
    copy16x8(target.y + luma + 8 * width_, reference.y + luma + 8 * width_, width_);
    const int stride = width_ / 2;
    const std::size_t chroma = static_cast<std::size_t>(y / 2) * stride + x / 2;
    copy8x8(target.cb + chroma, reference.cb + chroma, stride);
    copy8x8(target.cr + chroma, reference.cr + chroma, stride);
}

bool PictureDecoder::ReadCoefficients(BitReader& in, int first, std::int16_t* coef) const
{
    // A local reader keeps the bit cache in registers across the events.
    BitReader reader = in;
    const bool ok = ReadEvents(reader, first, dequant_ + kMaxLevel, coef);
    in = reader;
    return ok;
}

bool PictureDecoder::MarkMatches(int mb, int block, int level) const
{
    if (!WmMarksBlock(wmLayout_, block))
        return true;
    WmCell cell{};
    if (!WmCellOfBlock(wmLayout_, mb, block, cell))
        return true;
    // Marking makes the level even for bit 0 and odd for bit 1.
    return (level & 1) == kBuiltInWmPattern[cell.row][cell.column];
}

} // namespace unpressa
