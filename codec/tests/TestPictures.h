/*
 * Makes planar test frames, codes them one at a time and reads the coded bytes back into levels
 * and vectors. A frame goes through Code, whose Picture carries the bytes that Parse takes with
 * the same width and height. Parse pulls its bits from one BitReader in strict syntax order, so a
 * single misread field shifts everything after it. It therefore throws at the first thing it does
 * not expect, including bytes left over at the end.
 */
#pragma once
// Frames, encoders and a reader of the coded picture syntax for the encoder's tests.
#include <cstdint>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "DspCpu.h"
#include "codec/CKV263Encoder.h"
#include "codec/H263Tables.h"

namespace testpic {

struct Size {
    int width;
    int height;
};
inline constexpr Size kSizes[6] = {{320, 240}, {384, 288}, {640, 480}, {720, 480}, {720, 576}, {768, 576}};

inline std::size_t FrameBytes(int width, int height)
{
    // One byte per luma sample plus two chroma planes of a quarter each: 320x240 needs 76800 + 2 *
    // 19200 = 115200 bytes.
    return static_cast<std::size_t>(width) * height * 3 / 2;
}

inline std::vector<std::uint8_t> GreyFrame(int width, int height, std::uint8_t grey)
{
    return std::vector<std::uint8_t>(FrameBytes(width, height), grey);
}

// A textured scene seen through a window that starts at (dx, dy), with
// sensor noise of +-noise grey levels.
inline std::vector<std::uint8_t> SceneFrame(int width, int height, int dx, int dy, int noise, unsigned seed)
{
    std::vector<std::uint8_t> frame(FrameBytes(width, height));
    // The generator is seeded by the caller, so the same arguments give the same noise on each
    // run. Only luma receives it.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> jitter(-noise, noise);
    auto texture = [](int x, int y) {
        const int checker = ((x / 24) + (y / 20)) % 2 == 0 ? 40 : 0;
        const int ramp = ((x * 3 + y * 2) % 160);
        // At non-negative coordinates this lies between 30 and 30 + 40 + 79 + 16 = 165, so
        // moderate noise does not reach the clamp.
        return 30 + checker + ramp / 2 + ((x * y) % 17);
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            frame[static_cast<std::size_t>(y) * width + x] =
                static_cast<std::uint8_t>(std::clamp(texture(x + dx, y + dy) + (noise ? jitter(rng) : 0), 0, 255));
    const std::size_t luma = static_cast<std::size_t>(width) * height;
    for (int y = 0; y < height / 2; ++y)
        for (int x = 0; x < width / 2; ++x) {
            // The chroma planes are half size, so the window moves by dx / 2 in them: a dx of 5
            // shifts luma by 5 samples and chroma by 2.
            frame[luma + static_cast<std::size_t>(y) * (width / 2) + x] =
                static_cast<std::uint8_t>(110 + ((x + dx / 2) / 8 + (y + dy / 2) / 8) % 3 * 10);
            frame[luma + luma / 4 + static_cast<std::size_t>(y) * (width / 2) + x] =
                static_cast<std::uint8_t>(140 - ((x + dx / 2) / 6) % 4 * 6);
        }
    return frame;
}

inline std::vector<std::uint8_t> NoiseFrame(int width, int height, unsigned seed)
{
    std::vector<std::uint8_t> frame(FrameBytes(width, height));
    std::mt19937 rng(seed);
    for (auto& v : frame)
        v = static_cast<std::uint8_t>(rng());
    return frame;
}

// A fine checkerboard (40 and 200) with `lift` added inside the rectangle
// [x0, x1) x [y0, y1): a change that the encoder codes as inter, since the
// checkerboard's own deviation is far above the change's SAD.
inline std::vector<std::uint8_t> CheckerFrame(int width, int height, int lift, int x0 = 0, int y0 = 0,
                                              int x1 = 0, int y1 = 0)
{
    // The fill of 128 is what the chroma planes keep; the loop below overwrites luma only.
    std::vector<std::uint8_t> frame(FrameBytes(width, height), 128);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // With the default arguments x1 and y1 are 0, so the rectangle is empty and lift has
            // no effect.
            const bool inside = x >= x0 && x < x1 && y >= y0 && y < y1;
            // A lift from -40 to 55 keeps both shades within a byte; beyond that the cast wraps,
            // and 200 + 60 would become 4.
            frame[static_cast<std::size_t>(y) * width + x] =
                static_cast<std::uint8_t>(((x + y) % 2 == 0 ? 40 : 200) + (inside ? lift : 0));
        }
    return frame;
}

// The two bitstream families: the plain transforms (CPU types 0 and 1) and
// the SIMD ones (types 2 to 4).
enum class Family { Plain, Simd };
inline constexpr int CpuTypeOf(Family f) { return f == Family::Plain ? kCpuX86 : kCpuSse2; }
inline std::string FamilyName(Family f) { return f == Family::Plain ? "Plain" : "Simd"; }

// An encoder set up as the recorder sets up its recording encoders.
inline void SetUpForRecording(CKV263Encoder& encoder, int width, int height, std::uint32_t keyRate = 30)
{
    // Setup reports success as 1, and a failure is thrown so that no test carries on with an
    // encoder that has no picture size.
    if (encoder.Setup(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)) != 1)
        throw std::runtime_error("Setup failed");
    encoder.SetColorFormat(kFourCcYV12, 2);
    encoder.SetKeyRate(keyRate);
    encoder.SetIQ(3);
}

// The defaults describe a picture that was not coded; 0xEE is neither of the types 0 (intra) and 1
// (inter), so a type that was not written stands out.
struct Picture {
    int ok = 0;
    std::uint8_t type = 0xEE;
    std::vector<std::uint8_t> bytes;
};

inline Picture Code(CKV263Encoder& encoder, const std::vector<std::uint8_t>& frame, std::uint32_t qp,
                    int forceIntra = 0, std::uint32_t room = CKV263Encoder::kStorePictureRoom)
{
    Picture p;
    p.bytes.assign(room, 0xCD);
    // Compress takes the capacity of the buffer in size and leaves the coded length there, which
    // is what the resize below relies on.
    std::uint32_t size = room;
    p.ok = encoder.Compress(&p.type, forceIntra, p.bytes.data(), &size, frame.data(),
                            static_cast<std::uint32_t>(frame.size()), qp);
    // After a failure bytes is empty, so the 0xCD filler cannot be mistaken for coded data.
    p.bytes.resize(p.ok ? size : 0);
    return p;
}

// ---- Reading the syntax back ------------------------------------------------

class BitReader {
public:
    // Only a reference is kept, so the byte vector must outlive the reader.
    BitReader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
    int Bit()
    {
        if (pos_ >= bytes_.size() * 8)
            throw std::runtime_error("read past the picture");
        // Bits are taken from the top of each byte down: position 0 is shifted by 7, position 10
        // is byte 1 shifted by 5.
        const int bit = (bytes_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
        ++pos_;
        return bit;
    }
    std::uint32_t Bits(int n)
    {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 1) | static_cast<std::uint32_t>(Bit());
        return v;
    }
    std::size_t Position() const { return pos_; }

private:
    const std::vector<std::uint8_t>& bytes_;
    std::size_t pos_ = 0;
};

// Index of the code of `table` that the next bits hold.
template <typename Codes>
int MatchVlc(BitReader& in, const Codes& codes, int count)
{
    // Grows the candidate by one bit per round and looks for a code of exactly that length and
    // value. The length has to match too, since 1 and 01 hold the same number. No bit is read past
    // the matching code, so the reader stands at the next field when the index is returned.
    std::uint32_t value = 0;
    for (int length = 1; length <= 16; ++length) {
        value = (value << 1) | static_cast<std::uint32_t>(in.Bit());
        for (int i = 0; i < count; ++i)
            if (codes(i).length == length && codes(i).code == value)
                return i;
    }
    throw std::runtime_error("no code matches");
}

// An intra block may have coded false and still hold its DC, in both intraDc and levels[0]; coded
// tells only whether run and level codes followed.
struct ParsedBlock {
    int intraDc = -1;        // level as read (0xFF read as 128); -1 when absent
    bool coded = false;
    std::int16_t levels[64] = {}; // raster order
};

struct ParsedMacroblock {
    bool notCoded = false;
    bool intra = false;
    int cbp = 0;
    int mvx = 0; // half-pel
    int mvy = 0;
    ParsedBlock blocks[6];
};

struct ParsedPicture {
    int tr = -1;
    int sourceFormat = 0;
    int type = -1;
    int quant = 0;
    std::vector<ParsedMacroblock> macroblocks;
    int escapes = 0;
};

inline int Median3(int a, int b, int c)
{
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

inline ParsedPicture Parse(const std::vector<std::uint8_t>& bytes, int width, int height)
{
    using namespace pressa;
    BitReader in(bytes);
    ParsedPicture pic;
    // Sixteen zeros, a one and five more zeros make up these 22 bits.
    if (in.Bits(22) != 0x20)
        throw std::runtime_error("no picture start code");
    pic.tr = static_cast<int>(in.Bits(8));
    if (in.Bits(2) != 2 || in.Bits(3) != 0)
        throw std::runtime_error("bad PTYPE");
    pic.sourceFormat = static_cast<int>(in.Bits(3));
    pic.type = static_cast<int>(in.Bits(1));
    if (in.Bits(4) != 0)
        throw std::runtime_error("optional modes set");
    // No later quantiser change is read, so this value holds for all macroblocks of the picture.
    pic.quant = static_cast<int>(in.Bits(5));
    if (in.Bits(2) != 0)
        throw std::runtime_error("CPM or PEI set");

    const int columns = width / 16;
    const int count = columns * (height / 16);
    pic.macroblocks.resize(static_cast<std::size_t>(count));
    for (int m = 0; m < count; ++m) {
        ParsedMacroblock& mb = pic.macroblocks[static_cast<std::size_t>(m)];
        if (pic.type == 1 && in.Bit() == 1) {
            // A skipped macroblock keeps its zero vector, which later macroblocks still use as a
            // neighbour when they predict theirs.
            mb.notCoded = true;
            continue;
        }
        int cbpc = 0;
        if (pic.type == 0) {
            cbpc = MatchVlc(in, [](int i) { return kMcbpcIntraPicture[i]; }, 4);
            mb.intra = true;
        } else {
            // The two tables are searched as one list: indices 0 to 3 are inter and 4 to 7 intra,
            // and the remainder is the chroma pattern. Index 6 is thus intra with pattern 2.
            const int i = MatchVlc(in, [](int i) { return i < 4 ? kMcbpcInter[i] : kMcbpcIntraInP[i - 4]; }, 8);
            mb.intra = i >= 4;
            cbpc = i % 4;
        }
        int cbpy = MatchVlc(in, [](int i) { return kCbpy[i]; }, 16);
        if (!mb.intra)
            cbpy ^= 15;
        // Four luma bits sit above two chroma bits, so block k is found at bit 5 - k: block 0 at
        // bit 5, block 5 at bit 0.
        mb.cbp = (cbpy << 2) | cbpc;
        if (!mb.intra) {
            const int column = m % columns;
            const int row = m / columns;
            for (int comp = 0; comp < 2; ++comp) {
                auto vec = [&](int idx) {
                    const ParsedMacroblock& o = pic.macroblocks[static_cast<std::size_t>(idx)];
                    return comp == 0 ? o.mvx : o.mvy;
                };
                // The candidates are the vectors to the left, above and above right. Left of the
                // picture counts as zero, and in the first row the two missing ones above copy the
                // left one.
                const int mv1 = column == 0 ? 0 : vec(m - 1);
                int mv2 = mv1, mv3 = mv1;
                if (row > 0) {
                    mv2 = vec(m - columns);
                    mv3 = column < columns - 1 ? vec(m - columns + 1) : 0;
                }
                // This also covers the first row, where mv3 would otherwise still hold the left
                // vector.
                if (column == columns - 1)
                    mv3 = 0;
                const int a = MatchVlc(in, [](int i) { return kMvd[i]; }, 33);
                // A sign bit follows only a non-zero difference; reading one after zero would put
                // the parser a bit ahead.
                const int d = (a != 0 && in.Bit() == 1) ? -a : a;
                int v = Median3(mv1, mv2, mv3) + d;
                // Vectors live in -32..31 and wrap by 64, so a prediction of 30 with a difference
                // of 5 gives 35 and is stored as -29.
                if (v < -32)
                    v += 64;
                else if (v > 31)
                    v -= 64;
                (comp == 0 ? mb.mvx : mb.mvy) = v;
            }
        }
        for (int k = 0; k < 6; ++k) {
            ParsedBlock& block = mb.blocks[k];
            block.coded = (mb.cbp & (1 << (5 - k))) != 0;
            int pos = 0;
            if (mb.intra) {
                const int dc = static_cast<int>(in.Bits(8));
                block.intraDc = dc == 0xFF ? 128 : dc;
                block.levels[0] = static_cast<std::int16_t>(block.intraDc);
                pos = 1;
            }
            if (!block.coded)
                continue;
            for (bool last = false; !last;) {
                // Index 102 lies just past the table and stands for the escape code, whose run and
                // level follow in fixed-length fields.
                const int i = MatchVlc(
                    in, [](int i) { return i < 102 ? kTcoef[i].vlc : kTcoefEscape; }, 103);
                int run, level;
                if (i == 102) {
                    ++pic.escapes;
                    last = in.Bit() == 1;
                    run = static_cast<int>(in.Bits(6));
                    // The cast restores the sign of the eight bits, so 0xFD is read as -3.
                    level = static_cast<std::int8_t>(in.Bits(8));
                    if (level == 0 || level == -128)
                        throw std::runtime_error("bad escaped level");
                } else {
                    last = kTcoef[i].last == 1;
                    run = kTcoef[i].run;
                    level = in.Bit() == 1 ? -kTcoef[i].level : kTcoef[i].level;
                }
                // run counts the zeros skipped before this level. In an intra block, which starts
                // at 1 after the DC, a run of 2 puts the level at scan position 3, and the next
                // code counts on from 4.
                pos += run;
                if (pos > 63)
                    throw std::runtime_error("coefficient past the block");
                block.levels[kZigzag[pos]] = static_cast<std::int16_t>(level);
                ++pos;
            }
        }
    }
    // Only zero padding to the byte boundary may follow.
    if ((in.Position() + 7) / 8 != bytes.size())
        throw std::runtime_error("picture length does not match its content");
    while (in.Position() % 8 != 0)
        if (in.Bit() != 0)
            throw std::runtime_error("padding not zero");
    return pic;
}

} // namespace testpic
