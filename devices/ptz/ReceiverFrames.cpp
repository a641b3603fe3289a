/*
 * Turns one camera command for one receiver model into a list of steps: bytes to write, pauses and
 * parity changes. BuildFrames looks up the row's frame set in kFrameSetOfRow and calls that set's
 * function, which appends to a Steps object whose list is then handed back. Nothing is sent or
 * waited for here, and no state is kept between calls. Most sets switch on the command number,
 * whereas sets 1, 26 and 31 put the code byte itself into the frame. The order of the steps
 * matters, and the list may be empty when a set has nothing to send.
 */
#include "ReceiverFrames.h"

#include <array>
#include <cstdio>
#include <initializer_list>
#include <string_view>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Command numbers as the codes arrive for the rows whose codes equal them.
constexpr int kStop = 19;

// Collects steps in the order in which they must be carried out. Wait and Parity share the last
// member of a step: it holds milliseconds for the one and the parity code for the other.
class Steps {
public:
    // Takes the bytes by value, so a caller may pass a temporary or keep its own frame unchanged.
    void Write(Bytes bytes) { m_steps.push_back({FrameStep::Kind::Write, std::move(bytes), 0}); }
    void Wait(std::uint32_t ms) { m_steps.push_back({FrameStep::Kind::Wait, {}, ms}); }
    void Parity(std::uint32_t parityCode) { m_steps.push_back({FrameStep::Kind::Parity, {}, parityCode}); }
    // Moves the list out, so this must be the last call on the object.
    FrameSteps Take() { return std::move(m_steps); }

private:
    FrameSteps m_steps;
};

// Adds the bytes from `first` to `last`, both included, and keeps the low 8 bits. `last` must lie
// inside the frame, as nothing checks it. Callers build the frame with a 0 in the check position
// and leave that position out of the range.
std::uint8_t Sum(const Bytes& b, std::size_t first, std::size_t last)
{
    unsigned sum = 0;
    for (std::size_t i = first; i <= last; ++i)
        sum += b[i];
    return static_cast<std::uint8_t>(sum);
}

// Covers both ends like Sum, but combines the bytes by exclusive or, so there is no carry to drop.
std::uint8_t Xor(const Bytes& b, std::size_t first, std::size_t last)
{
    std::uint8_t x = 0;
    for (std::size_t i = first; i <= last; ++i)
        x ^= b[i];
    return x;
}

// The cast is needed because ~ works on a promoted int: Not(0x68) is 0x97, not a negative number.
std::uint8_t Not(std::uint8_t v) { return static_cast<std::uint8_t>(~v); }

// Copies `values` into `frame` from index `at` on; the rest stays as it is.
void Put(Bytes& frame, std::size_t at, std::initializer_list<std::uint8_t> values)
{
    // The frame is not enlarged, so `at` plus the number of values must not exceed its size.
    for (const std::uint8_t v : values)
        frame[at++] = v;
}

// ---------------------------------------------------------------- frame set 1
void FrameSet1(Steps& s, std::uint8_t a, std::uint8_t code)
{
    // The code goes out unchanged, whatever the row's table holds. Address 1 and code 0x13 give 41
    // 01 13 and the check 0x41 + 0x01 + 0x13 = 0x55.
    Bytes f{0x41, a, code, 0};
    f[3] = Sum(f, 0, 2);
    s.Write(f);
}

// ---------------------------------------------------------------- frame set 2
// Text frames "*AAGGDDDD" plus the sum as two hex digits. The address has two
// digits; an address of 100 or more would not fit the frame and is not sent.
bool TextFrame2(Steps& s, std::uint8_t a, std::uint8_t group, const char* data)
{
    // False means that nothing was appended.
    if (a > 99)
        return false;
    // The first print makes 9 characters, the second adds 2 and a terminator, so 12 of the 16
    // places are used.
    char text[16];
    std::snprintf(text, sizeof text, "*%02u%02X%.4s", static_cast<unsigned>(a), static_cast<unsigned>(group), data);
    // Address 1, group E7 and data "0000" give "*01E70000", whose characters add up to 455 =
    // 0x1C7. The low byte goes out as "C7", so the frame is "*01E70000C7".
    unsigned sum = 0;
    for (int i = 0; i < 9; ++i)
        sum += static_cast<unsigned char>(text[i]);
    // Starts at index 9, over the terminator left by the first print. The mask keeps the sum to
    // two digits; a third would be cut off from the 11 bytes sent.
    std::snprintf(text + 9, sizeof text - 9, "%02X", sum & 0xFF);
    s.Write(Bytes(text, text + 11));
    return true;
}

// Looks up group and data by code and lets TextFrame2 do the formatting. Entry 0 has a null text
// and is never reached, because the range test starts at 1.
void FrameSet2(Steps& s, std::uint8_t a, std::uint8_t code)
{
    struct Entry {
        std::uint8_t group;
        const char* data;
    };
    static constexpr Entry kEntries[19] = {
        {0, nullptr},     {0xE7, "00U0"}, {0xE7, "000D"}, {0xE7, "L000"}, {0xE7, "0R00"},
        {0xE7, "L0U0"},   {0xE7, "L00D"}, {0xE7, "0RU0"}, {0xE7, "0R0D"}, {0x75, "0100"},
        {0x75, "0300"},   {0x75, "0500"}, {0x75, "0600"}, {0x76, "0100"}, {0x76, "0000"},
        {0xE1, "00U0"},   {0xE1, "0000"}, {0xE1, "L000"}, {0xE1, "0000"},
    };
    if (code == kStop) {
        // Tested here as well as in TextFrame2, so that an address that cannot be sent leaves an
        // empty list instead of two bare pauses.
        if (a > 99)
            return;
        s.Wait(100);
        TextFrame2(s, a, 0x75, "0900");
        s.Wait(100);
        TextFrame2(s, a, 0xE7, "0000");
    } else if (code >= 1 && code <= 18) {
        TextFrame2(s, a, kEntries[code].group, kEntries[code].data);
    } else {
        // An unlisted code still sends a frame of the usual length, filled with zeros.
        s.Write(Bytes(11, 0));
    }
}

// ------------------------------------------------------ frame sets 3 and 19
// (d1 d2) of the Pelco P layout for codes 1 to 18; stop and others 00 00.
std::array<std::uint8_t, 2> PelcoData(std::uint8_t code)
{
    // Codes 5 to 8 are two single movements joined by or: 5 is 1 with 3 (08 | 04 = 0C), 6 is 2
    // with 3, 7 is 1 with 4 and 8 is 2 with 4. Several other sets use the same pairing, so change
    // a single movement and its diagonals together.
    switch (code) {
    case 1: return {0x00, 0x08};
    case 2: return {0x00, 0x10};
    case 3: return {0x00, 0x04};
    case 4: return {0x00, 0x02};
    case 5: return {0x00, 0x0C};
    case 6: return {0x00, 0x14};
    case 7: return {0x00, 0x0A};
    case 8: return {0x00, 0x12};
    case 9: return {0x00, 0x20};
    case 10: return {0x00, 0x40};
    case 11: return {0x01, 0x00};
    case 12: return {0x02, 0x00};
    case 13: return {0x40, 0x00};
    case 14: return {0x10, 0x00};
    case 17: return {0x20, 0x00};
    default: return {0x00, 0x00};
    }
}

// The check is the exclusive or of the seven bytes before it. For address 1 and code 1 these are
// A0 01 00 08 30 30 AF; the two 30s cancel out and the result is 06.
void FrameSet3(Steps& s, std::uint8_t a, std::uint8_t code)
{
    const auto d = PelcoData(code);
    Bytes f{0xA0, a, d[0], d[1], 0x30, 0x30, 0xAF, 0};
    f[7] = Xor(f, 0, 6);
    s.Write(f);
}

// Shares the data bytes with frame set 3 but stops at code 16, so code 17, which has a value in
// PelcoData, goes out here as 00 00. The check is the complement of the sum: address 1 and code 1
// add up to 0x168, and Not(0x68) is 0x97.
void FrameSet19(Steps& s, std::uint8_t a, std::uint8_t code)
{
    const auto d = (code >= 1 && code <= 16) ? PelcoData(code) : std::array<std::uint8_t, 2>{0, 0};
    Bytes f{0xA0, a, d[0], d[1], 0x00, 0x10, 0xAF, 0};
    f[7] = Not(Sum(f, 0, 6));
    s.Write(f);
}

// ---------------------------------------------------------------- frame set 4
void FrameSet4(Steps& s, std::uint8_t a, std::uint8_t code)
{
    // Three bytes without a check. Movements and lens commands are bits of d1, while stop and
    // codes 17 and 18 use d2 instead. Codes 13 to 16 are not listed and send two zero data bytes.
    std::uint8_t d1 = 0, d2 = 0;
    switch (code) {
    case kStop: d2 = 0xFF; break;
    case 1: d1 = 0x04; break;
    case 2: d1 = 0x08; break;
    case 3: d1 = 0x02; break;
    case 4: d1 = 0x01; break;
    case 5: d1 = 0x06; break;
    case 6: d1 = 0x0A; break;
    case 7: d1 = 0x05; break;
    case 8: d1 = 0x09; break;
    case 9: d1 = 0x10; break;
    case 10: d1 = 0x20; break;
    case 11: d1 = 0x40; break;
    case 12: d1 = 0x80; break;
    case 17:
    case 18: d2 = 0x0A; break;
    default: break;
    }
    s.Write(Bytes{a, d1, d2});
}

// ---------------------------------------------------------------- frame set 5
void FrameSet5(Steps& s, std::uint8_t a, std::uint8_t code)
{
    // Byte 5 serves codes 3 and 4, byte 6 codes 1 and 2, so a diagonal fills both. The values 32
    // and B2 differ only in the top bit, which picks one of the two opposite movements. Stop has
    // no case of its own and goes out with zero data.
    Bytes f{0xF0, a, 0, 0, 0, 0, 0, 0, 0};
    switch (code) {
    case 1: f[6] = 0xB2; break;
    case 2: f[6] = 0x32; break;
    case 3: f[5] = 0x32; break;
    case 4: f[5] = 0xB2; break;
    case 5: f[5] = 0x32; f[6] = 0xB2; break;
    case 6: f[5] = 0x32; f[6] = 0x32; break;
    case 7: f[5] = 0xB2; f[6] = 0xB2; break;
    case 8: f[5] = 0xB2; f[6] = 0x32; break;
    case 9: f[7] = 0xB2; break;
    case 10: f[7] = 0x32; break;
    case 11: f[3] = 0x08; break;
    case 12: f[4] = 0x04; break;
    default: break;
    }
    // The mask keeps the top bit of the check clear. Address 1 and code 1 give F0 + 01 + B2 =
    // 0x1A3, so the low byte A3 becomes 23.
    f[8] = Sum(f, 0, 7) & 0x7F;
    s.Write(f);
}

// ------------------------------------------- the 11-byte layout beginning 55
// 55, h, A, b3..b7, b8, AA, check; the check is 20 minus the sum of bytes 0
// to 9 unless the caller fixes it.
Bytes Frame55(std::uint8_t header, std::uint8_t a, std::array<std::uint8_t, 5> b, std::uint8_t b8 = 0)
{
    // The fixed bytes 55 and AA add up to FF, so the check equals 0x21 minus the header, the
    // address and the data bytes. With address 1 and everything else zero it is 0x20.
    Bytes f{0x55, header, a, b[0], b[1], b[2], b[3], b[4], b8, 0xAA, 0};
    f[10] = static_cast<std::uint8_t>(0x20 - Sum(f, 0, 9));
    return f;
}

// Frame sets 6, 8 and 9 differ only in their zoom/focus byte, movement speed
// and power/light bytes.
enum class Variant { Set6, Set8, Set9 };

// The variant only changes three constants, which the one switch then uses for the three sets. A
// change to a case therefore reaches the rows of frame sets 6, 8 and 9 alike.
void FrameSet6Family(Steps& s, Variant v, std::uint8_t a, std::uint8_t code)
{
    const std::uint8_t lens = v == Variant::Set6 ? 0xDD : 0x0D;
    const std::uint8_t speed = v == Variant::Set9 ? 0xBF : 0xA0;
    const std::uint8_t power = v == Variant::Set9 ? 0x80 : 0x00;
    std::array<std::uint8_t, 5> b{};
    switch (code) {
    case 1: b = {0x00, 0x08, 0x00, speed, 0x00}; break;
    case 2: b = {0x00, 0x10, 0x00, speed, 0x00}; break;
    case 3: b = {0x00, 0x04, speed, 0x00, 0x00}; break;
    case 4: b = {0x00, 0x02, speed, 0x00, 0x00}; break;
    case 5: b = {0x00, 0x0C, speed, speed, 0x00}; break;
    case 6: b = {0x00, 0x14, speed, speed, 0x00}; break;
    case 7: b = {0x00, 0x0A, speed, speed, 0x00}; break;
    case 8: b = {0x00, 0x12, speed, speed, 0x00}; break;
    case 9: b = {0x00, 0x20, 0x00, 0x00, lens}; break;
    case 10: b = {0x00, 0x40, 0x00, 0x00, lens}; break;
    case 11: b = {0x01, 0x00, 0x00, 0x00, lens}; break;
    case 12: b = {0x02, 0x00, 0x00, 0x00, lens}; break;
    // The low two bits tell codes 13 to 16 apart and `power` supplies the top bit. Code 15 thus
    // gives 0x03 in sets 6 and 8 but 0x83 in set 9.
    case 13: b = {0x00, 0x4F, 0x00, static_cast<std::uint8_t>(power | 0x01), 0x00}; break;
    case 14: b = {0x00, 0x4F, 0x00, static_cast<std::uint8_t>(power | 0x00), 0x00}; break;
    case 15: b = {0x00, 0x4F, 0x00, static_cast<std::uint8_t>(power | 0x03), 0x00}; break;
    case 16: b = {0x00, 0x4F, 0x00, static_cast<std::uint8_t>(power | 0x02), 0x00}; break;
    case 17: b = {0x00, 0x1B, 0x00, 0x00, 0x80}; break;
    case 18:
        // Code 18 sends two frames: this one, and then the frame with zero data from the end of
        // the function, since `b` is left untouched.
        s.Write(Frame55(0, a, {0x00, 0x1F, 0x00, 0x00, 0x00}));
        break;
    default: break; // stop, and codes the set does not list: all zero
    }
    s.Write(Frame55(0, a, b));
}

// --------------------------------------------------------------- frame set 10
void FrameSet10(Steps& s, std::uint8_t a, std::uint8_t code)
{
    // The check is the exclusive or of the first five bytes: address 1 and code 1 give 01 ^ 00 ^
    // 18 ^ 02 ^ 04 = 1F.
    auto frame = [&](std::uint8_t c, std::uint8_t d, std::uint8_t e) {
        Bytes f{a, 0x00, c, d, e, 0};
        f[5] = Xor(f, 0, 4);
        s.Write(f);
    };
    switch (code) {
    // Stopping takes four frames with 100 ms between them and no pause after the last.
    case kStop:
        frame(0x13, 0x00, 0x00);
        s.Wait(100);
        frame(0x14, 0x00, 0x00);
        s.Wait(100);
        frame(0x24, 0x04, 0x00);
        s.Wait(100);
        frame(0x25, 0x04, 0x00);
        break;
    case 1: frame(0x18, 0x02, 0x04); break;
    case 2: frame(0x18, 0x03, 0x04); break;
    case 3: frame(0x18, 0x01, 0x04); break;
    case 4: frame(0x18, 0x00, 0x04); break;
    // This layout has room for one movement per frame, so a diagonal is two frames 100 ms apart:
    // the frame of code 3 or 4 first, then that of code 1 or 2.
    case 5: frame(0x18, 0x01, 0x04); s.Wait(100); frame(0x18, 0x02, 0x04); break;
    case 6: frame(0x18, 0x01, 0x04); s.Wait(100); frame(0x18, 0x03, 0x04); break;
    case 7: frame(0x18, 0x00, 0x04); s.Wait(100); frame(0x18, 0x02, 0x04); break;
    case 8: frame(0x18, 0x00, 0x04); s.Wait(100); frame(0x18, 0x03, 0x04); break;
    case 9: frame(0x24, 0x01, 0x00); break;
    case 10: frame(0x24, 0x00, 0x00); break;
    case 11: frame(0x25, 0x06, 0x00); break;
    case 12: frame(0x25, 0x05, 0x00); break;
    case 13: frame(0x03, 0x00, 0x00); break;
    case 14: frame(0x03, 0x01, 0x00); break;
    case 17: frame(0x26, 0x03, 0x00); break;
    case 18: frame(0x26, 0x00, 0x00); break;
    default: frame(0x00, 0x00, 0x00); break;
    }
}

// --------------------------------------------------------------- frame set 11
void FrameSet11(Steps& s, std::uint8_t a, std::uint8_t code)
{
    // The zeros remain for codes outside 1 to 19, which still produce a frame.
    std::array<std::uint8_t, 3> b{};
    switch (code) {
    case kStop: b = {0x31, 0x30, 0x30}; break;
    case 1: b = {0x31, 0x30, 0x34}; break;
    case 2: b = {0x31, 0x30, 0x38}; break;
    case 3: b = {0x31, 0x30, 0x31}; break;
    case 4: b = {0x31, 0x30, 0x32}; break;
    case 5: b = {0x31, 0x30, 0x35}; break;
    case 6: b = {0x31, 0x30, 0x39}; break;
    case 7: b = {0x31, 0x30, 0x36}; break;
    case 8: b = {0x31, 0x30, 0x3A}; break;
    case 17: b = {0x32, 0x30, 0x32}; break;
    case 18: b = {0x31, 0x30, 0x30}; break;
    default:
        // Codes 9 to 16 have no frame in this set, and the list stays empty.
        if (code >= 9 && code <= 16)
            return;
        break;
    }
    // Only the address and the three command bytes are summed. The two halves of the sum go out as
    // separate bytes, each added to 0x30. Address 1 and code 1 give 31 + 30 + 34 + 01 = 96, sent
    // as 39 36. A half above 9 gives 3A to 3F rather than a hex letter.
    const std::uint8_t sum = static_cast<std::uint8_t>(b[0] + b[1] + b[2] + a);
    s.Write(Bytes{0xA0, a, b[0], b[1], b[2], 0x30, 0x30, static_cast<std::uint8_t>(0x30 + (sum >> 4)),
                  static_cast<std::uint8_t>(0x30 + (sum & 0x0F))});
}

// ------------------------------------------------------ frame sets 12 and 13
void FrameSet12(Steps& s, bool presets, std::uint8_t a, std::uint8_t code, std::int32_t arg)
{
    // The address is sent offset by 0x30, so address 1 goes out as 31.
    const std::uint8_t c = static_cast<std::uint8_t>(0x30 + a);
    auto frame = [&](std::uint8_t k, std::uint8_t x, std::uint8_t y) {
        s.Write(Bytes{0xAA, k, x, y, 0, 0, 0, 0});
    };
    // Indexed by the command number itself, which is why entry 0 is only a filler.
    static constexpr std::uint8_t kMove[20] = {0,    0x10, 0x80, 0x20, 0x40, 0x30, 0xA0, 0x50, 0xC0, 0x01,
                                               0x08, 0x02, 0x04, 0x10, 0x00, 0x20, 0x00, 0x08, 0x00, 0x00};
    // The two ranges differ in layout, not just in value: here the address follows the command
    // byte, while codes 13 to 18 put the address first.
    if (code >= 1 && code <= 12) {
        frame(0x5A, kMove[code], c);
    } else if (code >= 13 && code <= 18) {
        frame(0x50, c, kMove[code]);
    } else if (code == kStop) {
        frame(0x5A, 0x00, c);
    } else if (presets && (code == 40 || code == 41)) {
        // Only the low byte of the argument counts, and it gets the same offset as the address:
        // argument 5 goes out as 35. Without `presets`, codes 40 and 41 end in the last branch and
        // send the frame used for stop.
        const std::uint8_t p = static_cast<std::uint8_t>(0x30 + static_cast<std::uint8_t>(arg));
        frame(code == 40 ? 0x63 : 0x73, c, p);
    } else if (presets && code == 42) {
        frame(0x5A, 0x00, c);
    } else {
        frame(0x5A, 0x00, c);
    }
}

// --------------------------------------------------------------- frame set 14
void FrameSet14(Steps& s, std::uint8_t a, std::uint8_t code)
{
    // These are the defaults. The movement and lens cases change only b[0] or b[1] and rely on the
    // last three bytes staying as they are, whereas codes 13, 14, 17 and 18 replace all five.
    std::array<std::uint8_t, 5> b{0x00, 0x00, 0x20, 0x40, 0x14};
    switch (code) {
    // The pause comes before the frame, which then carries the defaults unchanged.
    case kStop: s.Wait(10); break;
    case 1: b[1] = 0x08; break;
    case 2: b[1] = 0x10; break;
    case 3: b[1] = 0x04; break;
    case 4: b[1] = 0x02; break;
    case 5: b[1] = 0x0C; break;
    case 6: b[1] = 0x14; break;
    case 7: b[1] = 0x0A; break;
    case 8: b[1] = 0x12; break;
    case 9: b[1] = 0x40; break;
    case 10: b[1] = 0x20; break;
    case 11: b[0] = 0x01; break;
    case 12: b[0] = 0x02; break;
    case 13: b = {0x00, 0x4F, 0x01, 0xFF, 0xFF}; break;
    case 14: b = {0x00, 0x4F, 0x00, 0xFF, 0xFF}; break;
    case 15:
    // Leaves before the frame is built, so these two codes send nothing.
    case 16: return;
    case 17: b = {0x00, 0x11, 0x00, 0x00, 0x01}; break;
    case 18: b = {0x00, 0x1F, 0xFF, 0xFF, 0xFF}; break;
    default: break;
    }
    Bytes f{0xA0, a, 0x00, b[0], b[1], b[2], b[3], b[4], 0xFF, 0xAF, 0};
    // The leading A0, the closing AF and the check itself stay outside the sum, but the FF at
    // index 8 is inside. Address 1 and code 1 add up to 0x17C, and Not(0x7C) is 0x83.
    f[10] = Not(Sum(f, 1, 8));
    s.Write(f);
}

// --------------------------------------------------------------- frame set 15
void FrameSet15(Steps& s, std::uint8_t a, std::uint8_t code)
{
    // Codes without a branch below, stop among them, go out with both command bytes zero.
    std::uint8_t c1 = 0, c2 = 0;
    // The values do not simply count up: the entries for codes 7 and 8, and for 11 and 12, are in
    // descending order.
    static constexpr std::uint8_t kC1[13] = {0, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3D, 0x3C, 0x3E, 0x3F, 0x41, 0x40};
    if (code >= 1 && code <= 12) {
        c1 = kC1[code];
        c2 = 0x30;
    } else if (code == 13) {
        c1 = 0x30, c2 = 0x30;
    } else if (code == 14) {
        c1 = 0x30, c2 = 0x31;
    } else if (code == 17) {
        c1 = 0x33, c2 = 0x30;
    } else if (code == 18) {
        c1 = 0x33, c2 = 0x31;
    }
    Bytes f{0x02, a, c1, c2, 0x03, 0};
    // For address 1 and code 1 the sum is 02 + 01 + 36 + 30 + 03 = 6C, which the mask leaves
    // alone; a sum from 80 up loses its top bit.
    f[5] = Sum(f, 0, 4) & 0x7F;
    s.Write(f);
}

// --------------------------------------------------------------- frame set 16
void FrameSet16(Steps& s, std::uint8_t a, std::uint8_t code)
{
    // Only stop and codes 9 to 12 have a value of their own. The movement codes 1 to 8 still send
    // a frame, with 00 in this place.
    std::uint8_t d = 0;
    switch (code) {
    case kStop: s.Wait(150); d = 0x0C; break;
    case 9: d = 0x01; break;
    case 10: d = 0x03; break;
    case 11: d = 0x08; break;
    case 12: d = 0x09; break;
    default: break;
    }
    Bytes f{0xC5, 0x5F, d, 0x00, a, 0};
    // The address sits just before the check and is part of the sum. Address 1 and code 9 give C5
    // + 5F + 01 + 01 = 0x126, so the check is 26.
    f[5] = Sum(f, 0, 4);
    s.Write(f);
}

// ------------------------------------------------------ frame sets 17 and 33
// 02, A, twelve bytes b2..b13 (those not given are 00), sum 1..13, 04.
void Frame16(Steps& s, std::uint8_t a, std::initializer_list<std::uint8_t> b)
{
    // The frame starts out as zeros, which is what lets callers list only the leading bytes they
    // need.
    Bytes f(16, 0);
    f[0] = 0x02;
    f[1] = a;
    // At most twelve values fit: they start at index 2, and indexes 14 and 15 are written
    // afterwards.
    Put(f, 2, b);
    // Must follow Put, because the sum covers the data. It includes the address but not the
    // leading 02. Address 1 with 4D 41 00 00 C0 01 gives 0x150, so the check is 50.
    f[14] = Sum(f, 1, 13);
    f[15] = 0x04;
    s.Write(f);
}

// After 4D 41 the frame holds four pairs of a value and 01: codes 3 and 4 use bytes 4 and 5, codes
// 1 and 2 bytes 6 and 7, codes 9 and 10 bytes 8 and 9, codes 11 and 12 bytes 10 and 11. Stop sends
// value 00 with 01 in each of the four pairs, so it covers them together.
void FrameSet17(Steps& s, std::uint8_t a, std::uint8_t code)
{
    switch (code) {
    case kStop:
        s.Wait(100);
        Frame16(s, a, {0x4D, 0x41, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00});
        break;
    case 1: Frame16(s, a, {0x4D, 0x41, 0x00, 0x00, 0xC0, 0x01}); break;
    case 2: Frame16(s, a, {0x4D, 0x41, 0x00, 0x00, 0x40, 0x01}); break;
    case 3: Frame16(s, a, {0x4D, 0x41, 0xC0, 0x01}); break;
    case 4: Frame16(s, a, {0x4D, 0x41, 0x40, 0x01}); break;
    case 5: Frame16(s, a, {0x4D, 0x41, 0xC0, 0x01, 0xC0, 0x01}); break;
    case 6: Frame16(s, a, {0x4D, 0x41, 0xC0, 0x01, 0x40, 0x01}); break;
    case 7: Frame16(s, a, {0x4D, 0x41, 0x40, 0x01, 0xC0, 0x01}); break;
    case 8: Frame16(s, a, {0x4D, 0x41, 0x40, 0x01, 0x40, 0x01}); break;
    case 9:
        // Codes 9 and 10 need this frame first, then 10 ms, then the frame that carries the
        // command.
        Frame16(s, a, {0x41, 0x46, 0x80});
        s.Wait(10);
        Frame16(s, a, {0x4D, 0x41, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01});
        break;
    case 10:
        Frame16(s, a, {0x41, 0x46, 0x80});
        s.Wait(10);
        Frame16(s, a, {0x4D, 0x41, 0x00, 0x00, 0x00, 0x00, 0x80, 0x01});
        break;
    case 11: Frame16(s, a, {0x4D, 0x41, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01}); break;
    case 12: Frame16(s, a, {0x4D, 0x41, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x01}); break;
    case 13: Frame16(s, a, {0x43, 0x50, 0x01}); break;
    case 14: Frame16(s, a, {0x43, 0x50, 0x00}); break;
    case 15: Frame16(s, a, {0x4C, 0x49, 0x01}); break;
    case 16: Frame16(s, a, {0x4C, 0x49, 0x00}); break;
    case 17: Frame16(s, a, {0x41, 0x50, 0x00, 0xFF, 0x40, 0x02}); break;
    case 18: Frame16(s, a, {0x52, 0x53}); break;
    default: Frame16(s, a, {}); break;
    }
}

// Uses the 16-byte layout of frame set 17 with other contents. Codes 1 to 8 put 80 or 7F into byte
// 4, byte 6 or both, with no 01 beside them, and stop leaves both at zero. Codes 9 to 14 carry the
// same two command bytes as in frame set 10.
void FrameSet33(Steps& s, std::uint8_t a, std::uint8_t code, std::int32_t arg)
{
    // Used by codes 40 to 42 only, where it lands in byte 5. Larger arguments lose their upper
    // bits: 300 becomes 2C.
    const std::uint8_t p = static_cast<std::uint8_t>(arg);
    switch (code) {
    case kStop: Frame16(s, a, {0x4D, 0x41}); break;
    case 1: Frame16(s, a, {0x4D, 0x41, 0x00, 0x00, 0x80}); break;
    case 2: Frame16(s, a, {0x4D, 0x41, 0x00, 0x00, 0x7F}); break;
    case 3: Frame16(s, a, {0x4D, 0x41, 0x80}); break;
    case 4: Frame16(s, a, {0x4D, 0x41, 0x7F}); break;
    case 5: Frame16(s, a, {0x4D, 0x41, 0x80, 0x00, 0x80}); break;
    case 6: Frame16(s, a, {0x4D, 0x41, 0x80, 0x00, 0x7F}); break;
    case 7: Frame16(s, a, {0x4D, 0x41, 0x7F, 0x00, 0x80}); break;
    case 8: Frame16(s, a, {0x4D, 0x41, 0x7F, 0x00, 0x7F}); break;
    case 9: Frame16(s, a, {0x24, 0x01}); break;
    case 10: Frame16(s, a, {0x24, 0x00}); break;
    case 11: Frame16(s, a, {0x25, 0x06}); break;
    case 12: Frame16(s, a, {0x25, 0x05}); break;
    case 13: Frame16(s, a, {0x03, 0x00}); break;
    case 14: Frame16(s, a, {0x03, 0x01}); break;
    case 17: Frame16(s, a, {0x41, 0x50}); break;
    case 18: Frame16(s, a, {0x52, 0x53}); break;
    case 40: Frame16(s, a, {0x00, 0x50, 0x52, p}); break;
    case 41: Frame16(s, a, {0x00, 0x53, 0x54, p}); break;
    case 42: Frame16(s, a, {0x00, 0x4D, 0x01, p}); break;
    default: Frame16(s, a, {}); break;
    }
}

// --------------------------------------------------------------- frame set 18
// 18-byte text frames: STX, "AD" and the two-digit address, the command text,
// ETX in place of the terminating zero.
void TextFrame18(Steps& s, std::uint8_t a, const char* tail)
{
    // A two-digit address and a seven-character tail make 17 characters, so the terminator falls
    // at index 17. The leading X only holds the place that STX takes below.
    char text[20];
    std::snprintf(text, sizeof text, "XAD%02u;GC7:%.7s", static_cast<unsigned>(a), tail);
    // Copies the terminator too, so that there is a byte for ETX to replace. Address 1 and code 1
    // give STX, "AD01;GC7:202132A", ETX.
    Bytes f(text, text + 18);
    f[0] = 0x02;
    f[17] = 0x03;
    s.Write(f);
}

// The order of the tests matters. Codes 13 to 16 send nothing, unlisted codes send 18 zero bytes
// whatever the address, and only then is the address checked for the real text frames.
void FrameSet18(Steps& s, std::uint8_t a, std::uint8_t code)
{
    // Entry 0 is null and must not reach TextFrame18; the tests below let only codes 1 to 12
    // through to the lookup.
    static constexpr const char* kTails[13] = {nullptr,   "202132A", "202132E", "2021328", "202132C",
                                               "2021329", "202132F", "202132B", "202132D", "2021228",
                                               "202122C", "202122A", "202122E"};
    if (code >= 13 && code <= 16)
        return;
    if (code != kStop && !(code >= 1 && code <= 12) && code != 17 && code != 18) {
        s.Write(Bytes(18, 0));
        return;
    }
    // A three-digit address would push ETX out of the frame.
    if (a > 99)
        return;
    switch (code) {
    case kStop:
        s.Wait(10);
        TextFrame18(s, a, "2021324");
        TextFrame18(s, a, "2021224");
        break;
    case 17:
        TextFrame18(s, a, "2021306");
        TextFrame18(s, a, "2021307");
        TextFrame18(s, a, "2021300");
        break;
    case 18:
        // The tail of code 1, followed at once by the first of the two tails that stop sends.
        TextFrame18(s, a, "202132A");
        TextFrame18(s, a, "2021324");
        break;
    default: TextFrame18(s, a, kTails[code]); break;
    }
}

// --------------------------------------------------------------- frame set 20
void FrameSet20(Steps& s, std::uint8_t code)
{
    // The frame has no address and no check, so the command is the same for whichever camera is
    // selected. Codes 5 to 8 combine the bits of their two movements: code 5 needs both in byte 4
    // (08 | 10 = 18), while code 6 spreads them over bytes 4 and 5.
    std::uint8_t b2 = 0, b4 = 0, b5 = 0;
    switch (code) {
    case 1: b4 = 0x08; break;
    case 2: b5 = 0x08; break;
    case 3: b4 = 0x10; break;
    case 4: b5 = 0x10; break;
    case 5: b4 = 0x18; break;
    case 6: b4 = 0x10, b5 = 0x08; break;
    case 7: b4 = 0x08, b5 = 0x10; break;
    case 8: b5 = 0x18; break;
    case 9: b5 = 0x04; break;
    case 10: b4 = 0x04; break;
    case 11: b4 = 0x02; break;
    // Focus near mirrors focus far, as every other pair of opposite
    // commands mirrors between bytes 4 and 5.
    case 12: b5 = 0x02; break;
    case 13: b2 = 0x88; break;
    case 14: b2 = 0x08; break;
    case 17: b2 = 0x90; break;
    default: break;
    }
    s.Write(Bytes{0x86, 0x00, b2, 0x02, b4, b5, 0x00});
}

// --------------------------------------------------------------- frame set 21
void FrameSet21(Steps& s, std::uint8_t a, std::uint8_t code)
{
    // Has entries for codes 1 to 12 only; the range test below keeps other codes, stop included,
    // at zero data. The frame carries the address but no check.
    static constexpr std::uint8_t kB5[13] = {0, 0x08, 0x04, 0x02, 0x01, 0x0A, 0x06, 0x09, 0x05, 0x02, 0x01, 0x00, 0x04};
    std::uint8_t b4 = 0, b5 = 0;
    if (code >= 1 && code <= 12)
        b5 = kB5[code];
    if (code == 11)
        b4 = 0x01;
    s.Write(Bytes{0x86, 0x00, a, 0x04, b4, b5, 0x00});
}

// --------------------------------------------------------------- frame set 22
void FrameSet22(Steps& s, std::uint8_t a, std::uint8_t code)
{
    // The last two bytes are separate here, so the lens codes 9 and 10 fill b[4] whereas codes 11
    // and 12 fill b[5].
    std::array<std::uint8_t, 6> b{};
    switch (code) {
    case 1: b = {0x00, 0x08, 0x00, 0xAF, 0x00, 0x00}; break;
    case 2: b = {0x00, 0x10, 0x00, 0xAF, 0x00, 0x00}; break;
    case 3: b = {0x00, 0x04, 0xAF, 0x00, 0x00, 0x00}; break;
    case 4: b = {0x00, 0x02, 0xAF, 0x00, 0x00, 0x00}; break;
    case 5: b = {0x00, 0x0C, 0xAF, 0xAF, 0x00, 0x00}; break;
    case 6: b = {0x00, 0x14, 0xAF, 0xAF, 0x00, 0x00}; break;
    case 7: b = {0x00, 0x0A, 0xAF, 0xAF, 0x00, 0x00}; break;
    case 8: b = {0x00, 0x12, 0xAF, 0xAF, 0x00, 0x00}; break;
    case 9: b = {0x00, 0x20, 0x00, 0x00, 0x0A, 0x00}; break;
    case 10: b = {0x00, 0x40, 0x00, 0x00, 0x0A, 0x00}; break;
    case 11: b = {0x01, 0x00, 0x00, 0x00, 0x00, 0x66}; break;
    case 12: b = {0x02, 0x00, 0x00, 0x00, 0x00, 0x66}; break;
    case 17: b = {0x00, 0x1B, 0x00, 0x80, 0xFF, 0xFF}; break;
    case 18: b = {0x00, 0x1F, 0x02, 0x02, 0x02, 0x02}; break;
    default: break;
    }
    Bytes f{0x55, 0x00, a, b[0], b[1], b[2], b[3], b[4], b[5], 0xAA, 0};
    // The sum takes in the address and the six data bytes, without 55, 00 and AA. Address 1 and
    // code 1 give 01 + 08 + AF = B8, and adding 1F makes D7.
    f[10] = static_cast<std::uint8_t>(Sum(f, 2, 8) + 0x1F);
    s.Write(f);
}

// --------------------------------------------------------------- frame set 23
void FrameSet23(Steps& s, std::uint8_t a, std::uint8_t code, std::int32_t arg)
{
    // The low byte of the argument, which only codes 40 to 42 send. The other codes ignore it.
    const std::uint8_t p = static_cast<std::uint8_t>(arg);
    std::array<std::uint8_t, 5> b{};
    switch (code) {
    case kStop: b = {0x01, 0x00, 0x00, 0x00, 0x00}; break;
    case 1: b = {0x01, 0x00, 0x04, 0x20, 0x20}; break;
    case 2: b = {0x01, 0x00, 0x08, 0x20, 0x20}; break;
    case 3: b = {0x01, 0x00, 0x01, 0x20, 0x20}; break;
    case 4: b = {0x01, 0x00, 0x02, 0x20, 0x20}; break;
    case 5: b = {0x01, 0x00, 0x05, 0x20, 0x20}; break;
    case 6: b = {0x01, 0x00, 0x09, 0x20, 0x20}; break;
    case 7: b = {0x01, 0x00, 0x06, 0x20, 0x20}; break;
    case 8: b = {0x01, 0x00, 0x0A, 0x20, 0x20}; break;
    case 9: b = {0x01, 0x20, 0x00, 0x00, 0x00}; break;
    case 10: b = {0x01, 0x40, 0x00, 0x00, 0x00}; break;
    case 11: b = {0x01, 0x01, 0x00, 0x00, 0x00}; break;
    case 12: b = {0x01, 0x02, 0x00, 0x00, 0x00}; break;
    case 13: b = {0x03, 0x17, 0x01, 0xFF, 0xFF}; break;
    case 14: b = {0x03, 0x17, 0x00, 0xFF, 0xFF}; break;
    case 15:
    case 16: b = {0x03, 0x18, 0xFF, 0xFF, 0xFF}; break;
    case 17: b = {0x03, 0x1A, 0x01, 0xFF, 0xFF}; break;
    case 18: b = {0x03, 0x1A, 0x00, 0xFF, 0xFF}; break;
    case 40: b = {0x03, 0x19, p, 0xFF, 0xFF}; break;
    case 41: b = {0x03, 0x50, p, 0xFF, 0xFF}; break;
    case 42: b = {0x03, 0x51, p, 0xFF, 0xFF}; break;
    default: break;
    }
    Bytes f{0xA0, 0x00, a, b[0], b[1], b[2], b[3], b[4], 0};
    // The complement of the sum without the leading A0. Address 1 and code 1 add up to 01 + 01 +
    // 04 + 20 + 20 = 46, so the check is B9.
    f[8] = Not(Sum(f, 1, 7));
    s.Write(f);
}

// --------------------------------------------------------------- frame set 24
void FrameSet24(Steps& s, std::uint8_t a, std::uint8_t code)
{
    // Stop and codes 9 to 12 carry the same data as in frame set 23. Other codes, the movements
    // included, go out with zero data.
    std::array<std::uint8_t, 5> b{};
    switch (code) {
    case kStop: b = {0x01, 0x00, 0x00, 0x00, 0x00}; break;
    case 9: b = {0x01, 0x20, 0x00, 0x00, 0x00}; break;
    case 10: b = {0x01, 0x40, 0x00, 0x00, 0x00}; break;
    case 11: b = {0x01, 0x01, 0x00, 0x00, 0x00}; break;
    case 12: b = {0x01, 0x02, 0x00, 0x00, 0x00}; break;
    default: break;
    }
    Bytes f{0xA0, 0xFE, a, b[0], b[1], b[2], b[3], b[4], 0};
    // Gives the same result as the complement in frame set 23: adding the FE at index 1 and
    // inverting equals 1 minus the rest. For stop at address 1 the rest is 02, and both 1 - 02 and
    // Not(FE + 02) give FF.
    f[8] = static_cast<std::uint8_t>(1 - Sum(f, 2, 7));
    s.Write(f);
}

// --------------------------------------------------------------- frame set 25
void FrameSet25(Steps& s, std::uint8_t a, std::uint8_t code)
{
    // Stop and codes above 12 have no case and go out with zero data.
    std::array<std::uint8_t, 5> b{};
    switch (code) {
    case 1: b = {0x00, 0x08, 0x00, 0x20, 0x00}; break;
    case 2: b = {0x00, 0x10, 0x00, 0x20, 0x00}; break;
    case 3: b = {0x00, 0x04, 0x20, 0x00, 0x00}; break;
    case 4: b = {0x00, 0x02, 0x20, 0x00, 0x00}; break;
    case 5: b = {0x00, 0x0C, 0x20, 0x20, 0x00}; break;
    case 6: b = {0x00, 0x14, 0x20, 0x20, 0x00}; break;
    case 7: b = {0x00, 0x0A, 0x20, 0x20, 0x00}; break;
    case 8: b = {0x00, 0x12, 0x20, 0x20, 0x00}; break;
    case 9: b = {0x00, 0x20, 0x00, 0x00, 0x04}; break;
    case 10: b = {0x00, 0x40, 0x00, 0x00, 0x04}; break;
    case 11: b = {0x10, 0x00, 0x00, 0x00, 0x40}; break;
    case 12: b = {0x20, 0x00, 0x00, 0x00, 0x40}; break;
    default: break;
    }
    Bytes f{0xA0, a, 0x00, b[0], b[1], b[2], b[3], b[4], 0xFF, 0xAF, 0};
    // The sum runs from the address to the FF at index 8. Address 1 and code 1 give 01 + 08 + 20 +
    // FF = 0x128, and Not(0x28) is 0xD7.
    f[10] = Not(Sum(f, 1, 8));
    s.Write(f);
}

// --------------------------------------------------------------- frame set 26
// The address byte goes out with mark parity and the rest with space parity,
// which is how these receivers tell an address from data.
void FrameSet26(Steps& s, std::uint8_t a, std::uint8_t code)
{
    // The address, the code and the check are three separate writes because the parity must change
    // after the first. Keep the pause before the change: a byte still on its way out could
    // otherwise take the new parity. The list ends with space parity set, and the next command
    // begins by setting mark again.
    constexpr std::uint32_t kMarkCode = 1, kSpaceCode = 0;
    const std::uint8_t first = static_cast<std::uint8_t>(0x80 + a);
    s.Parity(kMarkCode);
    s.Write(Bytes{first});
    s.Wait(10);
    s.Parity(kSpaceCode);
    // The row's code goes out as it is, so this set has no list of known commands and no special
    // case for stop.
    s.Write(Bytes{code});
    s.Wait(10);
    // The check adds the four half bytes of address and code and keeps the low half of the result.
    // Address 1 is sent as 81, so with code 0x13 it is 8 + 1 + 1 + 3 = 13, sent as 0D.
    const unsigned nibbles = (first >> 4) + (first & 0x0F) + (code >> 4) + (code & 0x0F);
    s.Write(Bytes{static_cast<std::uint8_t>(nibbles & 0x0F)});
    s.Wait(10);
}

// --------------------------------------------------------------- frame set 27
void FrameSet27(Steps& s, std::uint8_t a, std::uint8_t code)
{
    // The check is 80 plus the three bytes between the end markers, cut to 8 bits. Address 1, c =
    // 80 and f = 01 give 0x102, so the frame is FC 80 01 01 02 FD.
    auto frame = [&](std::uint8_t c, std::uint8_t f) {
        s.Write(Bytes{0xFC, c, a, f, static_cast<std::uint8_t>(0x80 + c + a + f), 0xFD});
    };
    // The same command byte goes out twice, 150 ms apart, and the second frame always has 00 in
    // the state byte.
    auto pressAndRelease = [&](std::uint8_t c, std::uint8_t pressed) {
        frame(c, pressed);
        s.Wait(150);
        frame(c, 0x00);
    };
    switch (code) {
    case kStop: pressAndRelease(0x00, 0x01); break;
    case 1: pressAndRelease(0x80, 0x01); break;
    case 2: pressAndRelease(0x82, 0x01); break;
    case 3: pressAndRelease(0x84, 0x01); break;
    case 4: pressAndRelease(0x86, 0x01); break;
    case 9: pressAndRelease(0x90, 0x01); break;
    case 10: pressAndRelease(0x92, 0x01); break;
    case 11: pressAndRelease(0x96, 0x01); break;
    case 12: pressAndRelease(0x94, 0x01); break;
    case 13:
    case 14:
    case 17:
    // With 00 as the pressed state, both frames are identical for these four codes.
    case 18: pressAndRelease(0x98, 0x00); break;
    case 5:
    case 6:
    case 7:
    case 8: {
        // Breaks the diagonal down into the command bytes of codes 1 to 4: code 6, for example,
        // gives 84 as for code 3 and 80 + 2 = 82 as for code 2. The horizontal frame goes first.
        const std::uint8_t horizontal = (code == 5 || code == 6) ? 0x84 : 0x86;
        const std::uint8_t vertical = (code == 5 || code == 7) ? 0x80 : 0x82;
        s.Wait(100);
        frame(horizontal, 0x01);
        s.Wait(100);
        frame(vertical, 0x01);
        frame(vertical, 0x01);
        s.Wait(150);
        frame(vertical, 0x00);
        break;
    }
    default: pressAndRelease(0x00, 0x01); break;
    }
}

// --------------------------------------------------------------- frame set 28
void FrameSet28(Steps& s, std::uint8_t header, std::uint8_t a, std::uint8_t code)
{
    // The only set that uses the row's header byte. The second A0 in the frame is fixed, while b6
    // starts at A0 and is changed by code 17 alone.
    std::uint8_t b3 = 0, b4 = 0, b6 = 0xA0;
    switch (code) {
    case 1: b4 = 0x08; break;
    case 2: b4 = 0x10; break;
    case 3: b4 = 0x04; break;
    case 4: b4 = 0x02; break;
    case 5: b4 = 0x0C; break;
    case 6: b4 = 0x14; break;
    case 7: b4 = 0x0A; break;
    case 8: b4 = 0x12; break;
    case 9: b4 = 0x20; break;
    case 10: b4 = 0x40; break;
    case 11: b3 = 0x01; break;
    case 12: b3 = 0x02; break;
    case 13:
    case 14:
    case 15:
    // Codes 13 to 16 leave before the write, so the list stays empty.
    case 16: return;
    case 17: b4 = 0x1B, b6 = 0x80; break;
    case 18: b4 = 0x1F; break;
    default: break;
    }
    // Counts only the bytes that can vary and corrects by a constant. Header 0, address 1 and code
    // 1 give 01 + 08 + A0 - 22 = 87. If a fixed byte of the frame is changed, this line does not
    // follow by itself.
    const std::uint8_t check = static_cast<std::uint8_t>(header + a + b3 + b4 + b6 - 0x22);
    s.Write(Bytes{0x55, header, a, b3, b4, 0xA0, b6, 0x09, 0x00, 0xAA, check});
}

// --------------------------------------------------------------- frame set 29
void FrameSet29(Steps& s, std::uint8_t a, std::uint8_t code)
{
    // Only stop and codes 9 to 12 have a value; other codes send 00 in its place. The frame has no
    // check.
    std::uint8_t d = 0;
    switch (code) {
    case kStop: d = 0x10; break;
    case 9: d = 0x13; break;
    case 10: d = 0x14; break;
    case 11: d = 0x12; break;
    case 12: d = 0x11; break;
    default: break;
    }
    s.Write(Bytes{0xA0, a, 0x00, d, 0xFF});
}

// --------------------------------------------------------------- frame set 30
void FrameSet30(Steps& s, std::uint8_t a, std::uint8_t code)
{
    // Covers codes 1 to 8. Stop lies outside and gives 00, so it clears the movement bits.
    static constexpr std::uint8_t kD[9] = {0, 0x08, 0x04, 0x02, 0x01, 0x0A, 0x06, 0x09, 0x05};
    const std::uint8_t d = (code >= 1 && code <= 8) ? kD[code] : 0x00;
    // Address 1 is sent as F0. The sum keeps one byte, so address 17 (0x11) would give 00.
    s.Write(Bytes{0xFE, static_cast<std::uint8_t>(0xEF + a), d, 0x02, 0x02});
}

// --------------------------------------------------------------- frame set 31
void FrameSet31(Steps& s, std::uint8_t a, std::uint8_t code)
{
    // Row 42's codes of power on/off and light on/off.
    if (code == 0x21 || code == 0x11 || code == 0x22 || code == 0x12) {
        // These four codes use a longer frame with 50 as the second byte and an extra 00 before
        // the sum. Address 1 and code 0x21 give the check 40 + 50 + 01 + 21 = B2.
        Bytes f{0x40, 0x50, a, code, 0x00, 0};
        f[5] = Sum(f, 0, 4);
        s.Write(f);
    } else {
        Bytes f{0x40, 0x43, a, code, 0};
        f[4] = Sum(f, 0, 3);
        s.Write(f);
    }
}

// --------------------------------------------------------------- frame set 32
void FrameSet32(Steps& s, std::uint8_t a, std::uint8_t code)
{
    // The lens codes use an entirely different frame, with the address near the end and a plain
    // sum as the check. Address 1 and code 9 give C5 + 60 + 15 + 01 = 0x13B, so the check is 3B.
    // The return keeps the frame of the other layout from following.
    if (code >= 9 && code <= 12) {
        static constexpr std::uint8_t kD[4] = {0x15, 0x16, 0x18, 0x17};
        Bytes f{0xC5, 0x60, kD[code - 9], 0x00, a, 0};
        f[5] = Sum(f, 0, 4);
        s.Write(f);
        return;
    }
    std::array<std::uint8_t, 5> b{};
    switch (code) {
    // Codes 1 and 2 have the bits 10 and 08 the other way round from frame set 6, and the
    // diagonals follow suit: code 5 is 10 | 04 = 14.
    case 1: b = {0x00, 0x10, 0x00, 0xA0, 0x00}; break;
    case 2: b = {0x00, 0x08, 0x00, 0xA0, 0x00}; break;
    case 3: b = {0x00, 0x04, 0xA0, 0x00, 0x00}; break;
    case 4: b = {0x00, 0x02, 0xA0, 0x00, 0x00}; break;
    case 5: b = {0x00, 0x14, 0xA0, 0xA0, 0x00}; break;
    case 6: b = {0x00, 0x0C, 0xA0, 0xA0, 0x00}; break;
    case 7: b = {0x00, 0x12, 0xA0, 0xA0, 0x00}; break;
    case 8: b = {0x00, 0x0A, 0xA0, 0xA0, 0x00}; break;
    case 13: b = {0x00, 0x4F, 0x00, 0x01, 0x00}; break;
    case 14: b = {0x00, 0x4F, 0x00, 0x00, 0x00}; break;
    case 15: b = {0x00, 0x4F, 0x00, 0x03, 0x00}; break;
    case 16: b = {0x00, 0x4F, 0x00, 0x02, 0x00}; break;
    case 17: b = {0x00, 0x1B, 0x00, 0x00, 0x80}; break;
    // A frame of its own for code 18, followed by the zero-data frame that the last line builds.
    case 18: s.Write(Frame55(0, a, {0x00, 0x1F, 0x00, 0x00, 0x00})); break;
    default: break;
    }
    s.Write(Frame55(0, a, b));
}

// --------------------------------------------------------------- frame set 34
// The last byte is a constant 69, not a check, as these receivers expect.
void FrameSet34(Steps& s, std::uint8_t a, std::uint8_t code)
{
    // The last byte is a parameter because code 18 needs a different one in its first frame.
    auto frame = [&](std::array<std::uint8_t, 5> b, std::uint8_t last) {
        s.Write(Bytes{0x55, 0x00, a, b[0], b[1], b[2], b[3], b[4], 0x00, 0xAA, last});
    };
    std::array<std::uint8_t, 5> b{};
    switch (code) {
    case 1: b = {0x00, 0x10, 0x00, 0xAF, 0x00}; break;
    case 2: b = {0x00, 0x08, 0x00, 0xA0, 0x00}; break;
    case 3: b = {0x00, 0x04, 0xA0, 0x00, 0x00}; break;
    case 4: b = {0x00, 0x02, 0xA0, 0x00, 0x00}; break;
    case 5: b = {0x00, 0x14, 0xA0, 0xA0, 0x00}; break;
    case 6: b = {0x00, 0x0C, 0xA0, 0xA0, 0x00}; break;
    case 7: b = {0x00, 0x12, 0xA0, 0xA0, 0x00}; break;
    case 8: b = {0x00, 0x0A, 0xA0, 0xA0, 0x00}; break;
    case 9: b = {0x00, 0x20, 0x00, 0x00, 0x0D}; break;
    case 10: b = {0x00, 0x40, 0x00, 0x00, 0x0D}; break;
    case 11: b = {0x01, 0x00, 0x00, 0x00, 0x0D}; break;
    case 12: b = {0x02, 0x00, 0x00, 0x00, 0x0D}; break;
    case 13: b = {0x00, 0x4F, 0x00, 0x01, 0x00}; break;
    case 14: b = {0x00, 0x4F, 0x00, 0x00, 0x00}; break;
    case 15: b = {0x00, 0x4F, 0x00, 0x03, 0x00}; break;
    case 16: b = {0x00, 0x4F, 0x00, 0x02, 0x00}; break;
    case 17: b = {0x00, 0x1B, 0x00, 0x00, 0x80}; break;
    // Ends in the address minus 2 as one byte, so FF for address 1. The zero-data frame with the
    // constant follows it.
    case 18: frame({0x00, 0x1F, 0x00, 0x00, 0x00}, static_cast<std::uint8_t>(a - 2)); break;
    default: break;
    }
    frame(b, 0x69);
}

// ------------------------------------------------------ frame sets 35 and 36
void FrameSet35(Steps& s, bool twice, std::uint8_t a, std::uint8_t code)
{
    auto frame = [&](std::uint8_t b3, std::uint8_t b4) {
        // The address is sent as decimal digits, each marked by its upper half byte, in the order
        // hundreds, units, tens: address 45 becomes 10 25 34.
        Bytes f{static_cast<std::uint8_t>(0x10 | ((a / 100) & 0x0F)), static_cast<std::uint8_t>(0x20 | (a % 10)),
                static_cast<std::uint8_t>(0x30 | ((a / 10) & 0x0F)), b3, b4, 0};
        // Covers the five bytes before it. Address 45 and code 1 give 10 + 25 + 34 + 00 + 41 = AA.
        f[5] = Sum(f, 0, 4);
        if (twice)
            f.insert(f.end(), f.begin(), f.end());
        s.Write(f);
    };
    switch (code) {
    // The pause precedes the stop frame, whose last data byte 40 has none of the movement bits.
    // Codes 1 to 4 add one bit to that 40, and the diagonals add two, as in 45 for code 5.
    case kStop: s.Wait(100); frame(0x00, 0x40); break;
    case 1: frame(0x00, 0x41); break;
    case 2: frame(0x00, 0x42); break;
    case 3: frame(0x00, 0x44); break;
    case 4: frame(0x00, 0x48); break;
    case 5: frame(0x00, 0x45); break;
    case 6: frame(0x00, 0x46); break;
    case 7: frame(0x00, 0x49); break;
    case 8: frame(0x00, 0x4A); break;
    case 9: frame(0xA3, 0x40); break;
    case 10: frame(0xA0, 0x40); break;
    case 11: frame(0xAF, 0x40); break;
    case 12: frame(0xAC, 0x40); break;
    case 13: frame(0x63, 0x40); break;
    case 14: frame(0x60, 0x40); break;
    case 15: frame(0x67, 0x40); break;
    case 16: frame(0x64, 0x40); break;
    case 17: frame(0x5F, 0x40); break;
    case 18:
        frame(0x00, 0x44);
        // In the `twice` variant, code 18 is the frame of code 3, then 50 ms, then the stop frame.
        // The other variant sends only the first.
        if (twice) {
            s.Wait(50);
            frame(0x00, 0x40);
        }
        break;
    default: frame(0x00, 0x40); break;
    }
}

// --------------------------------------------------------------- frame set 37
void FrameSet37(Steps& s, std::uint8_t a, std::uint8_t code)
{
    // Same layout and check as frame set 10 except for the fixed 01 in second place. Address 1 and
    // code 1 give 01 ^ 01 ^ 18 ^ 02 ^ 07 = 1D.
    auto frame = [&](std::uint8_t c, std::uint8_t d, std::uint8_t e) {
        Bytes f{a, 0x01, c, d, e, 0};
        f[5] = Xor(f, 0, 4);
        s.Write(f);
    };
    switch (code) {
    case kStop:
        frame(0x13, 0x00, 0x00);
        s.Wait(100);
        frame(0x14, 0x00, 0x00);
        break;
    case 1: frame(0x18, 0x02, 0x07); break;
    case 2: frame(0x18, 0x03, 0x07); break;
    case 3: frame(0x18, 0x01, 0x07); break;
    case 4: frame(0x18, 0x00, 0x07); break;
    case 9: frame(0x24, 0x01, 0x00); break;
    case 10: frame(0x24, 0x00, 0x00); break;
    case 11: frame(0x25, 0x01, 0x00); break;
    case 12: frame(0x25, 0x00, 0x00); break;
    case 17: frame(0x1C, 0x00, 0x00); break;
    // The diagonals 5 to 8 have no case in this set, so they send a frame with zero command bytes,
    // as do codes 13 to 16 and 18.
    default: frame(0x00, 0x00, 0x00); break;
    }
}

// --------------------------------------------------------------- frame set 38
void FrameSet38(Steps& s, std::uint8_t a, std::uint8_t code)
{
    // No check byte. In the frames that begin with 02 after the address, 80 is the rest value, and
    // 01 and FF are the two opposite directions; a diagonal moves two bytes away from 80 at once.
    auto frame = [&](std::array<std::uint8_t, 5> b) { s.Write(Bytes{a, b[0], b[1], b[2], b[3], b[4]}); };
    switch (code) {
    case kStop:
        s.Wait(50);
        // With the four values at rest this stops movement and lens together. It is sent twice,
        // with 50 ms before each.
        frame({0x02, 0x80, 0x80, 0x80, 0x80});
        s.Wait(50);
        frame({0x02, 0x80, 0x80, 0x80, 0x80});
        break;
    case 1: frame({0x02, 0x80, 0x01, 0x80, 0x80}); break;
    case 2: frame({0x02, 0x80, 0xFF, 0x80, 0x80}); break;
    case 3: frame({0x02, 0x01, 0x80, 0x80, 0x80}); break;
    case 4: frame({0x02, 0xFF, 0x80, 0x80, 0x80}); break;
    case 5: frame({0x02, 0x01, 0x01, 0x80, 0x80}); break;
    case 6: frame({0x02, 0x01, 0xFF, 0x80, 0x80}); break;
    case 7: frame({0x02, 0xFF, 0x01, 0x80, 0x80}); break;
    case 8: frame({0x02, 0xFF, 0xFF, 0x80, 0x80}); break;
    case 9: frame({0x02, 0x80, 0x80, 0x80, 0x01}); break;
    case 10: frame({0x02, 0x80, 0x80, 0x80, 0xFF}); break;
    case 11: frame({0x02, 0x80, 0x80, 0xFF, 0x80}); break;
    case 12: frame({0x02, 0x80, 0x80, 0x01, 0x80}); break;
    case 13: frame({0xA0, 0x02, 0x01, 0x00, 0x00}); break;
    case 14: frame({0xA0, 0x02, 0x00, 0x00, 0x00}); break;
    case 15: frame({0xA0, 0x03, 0x01, 0x00, 0x00}); break;
    case 16: frame({0xA0, 0x03, 0x00, 0x00, 0x00}); break;
    case 17: frame({0x60, 0x98, 0x68, 0x01, 0x01}); break;
    case 18: frame({0x61, 0x00, 0x00, 0x00, 0x00}); break;
    default: frame({0x00, 0x00, 0x00, 0x00, 0x00}); break;
    }
}

// --------------------------------------------------------------- frame set 39
void FrameSet39(Steps& s, std::uint8_t a, std::uint8_t code)
{
    // Unlike most sets with this layout, stop has a value of its own here, so it differs from the
    // zero data of an unlisted code.
    std::uint8_t b3 = 0, b4 = 0, b6 = 0xA0;
    switch (code) {
    case kStop: b4 = 0x2F; break;
    case 1: b4 = 0x08; break;
    case 2: b3 = 0x10; break;
    case 3: b3 = 0x04; break;
    case 4: b3 = 0x02; break;
    case 5: b3 = 0x0C; break;
    case 6: b3 = 0x14; break;
    case 7: b3 = 0x0A; break;
    case 8: b3 = 0x12; break;
    case 9: b3 = 0x20; break;
    case 10: b3 = 0x40; break;
    case 11: b3 = 0x01; break;
    case 12: b3 = 0x02; break;
    case 13: b4 = 0x4F, b6 = 0x01; break;
    case 14: b4 = 0x4F, b6 = 0x00; break;
    case 17: b4 = 0x4F, b6 = 0x05; break;
    case 18: b4 = 0x4F, b6 = 0x04; break;
    default: break;
    }
    Bytes f{0x55, 0x00, a, b3, b4, 0xA0, b6, 0x09, 0x99, 0xAA, 0};
    // The same rule as in Frame55, with the fixed 09 and 99 included in the sum. Stop at address 1
    // adds up to 0x311, and 0x20 - 0x11 gives 0x0F.
    f[10] = static_cast<std::uint8_t>(0x20 - Sum(f, 0, 9));
    s.Write(f);
}

// --------------------------------------------------------------- frame set 7
// 12-byte text frames "at" + three-digit address + command, LF CR, padded.
void TextFrame7(Steps& s, std::uint8_t a, std::string_view command)
{
    char text[16];
    // The length is passed along because a string_view need not end in a zero. Three digits hold
    // the largest address, 255, so no address has to be refused here, unlike in the other text
    // sets.
    std::snprintf(text, sizeof text, "at%03u%.*s\n\r", static_cast<unsigned>(a), static_cast<int>(command.size()),
                  command.data());
    Bytes f(12, 0);
    // Stops at the terminator, which leaves the zero padding in place. Address 1 with "m10" gives
    // "at001m10", LF, CR and two zero bytes.
    for (std::size_t i = 0; i < 12 && text[i] != '\0'; ++i)
        f[i] = static_cast<std::uint8_t>(text[i]);
    s.Write(f);
}

// Stop is sent as two commands, "j" and "k", with a pause before each. Codes outside 1 to 19 send
// twelve zero bytes, the normal frame length.
void FrameSet7(Steps& s, std::uint8_t a, std::uint8_t code)
{
    // The movement digit is a set of bits written as 0x30 plus its value: codes 2 and 4 are 2 and
    // 8, so code 8 needs 10, which is the character ':' (3A). It is not a misprint for a digit.
    static constexpr std::string_view kCommands[19] = {"",    "m10", "m20", "m40", "m80", "m50", "m60",
                                                       "m90", "m:0", "r10", "r20", "r40", "r80", "n1",
                                                       "f1",  "n2",  "f2",  "n4",  "f4"};
    if (code == kStop) {
        s.Wait(100);
        TextFrame7(s, a, "j");
        s.Wait(50);
        TextFrame7(s, a, "k");
    } else if (code >= 1 && code <= 18) {
        TextFrame7(s, a, kCommands[code]);
    } else {
        s.Write(Bytes(12, 0));
    }
}

// The position is the receiver's row and the value is its frame set; row 33 uses set 26. Several
// rows may share a set, so a change to set 2 affects rows 1 to 4 and 14. The 0 of row 55 means
// that no frames are built. A new row needs an entry at its own position and a larger array size.
constexpr std::array<std::uint8_t, 56> kFrameSetOfRow = {
    1,  2,  2,  2,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 2,  12, 13, 14, 15, 16, 17, 18, 3,  3,  3,  19, 19, 20,
    21, 22, 23, 24, 25, 26, 8,  27, 28, 28, 28, 28, 29, 30, 31, 8,  32, 33, 34, 17, 35, 36, 37, 14, 38, 34, 39, 0,
};

} // namespace

int FrameSetForRow(int row)
{
    // A row outside the table is treated like one without frames, so callers need not check the
    // range first. The test for negative rows must come before the cast to an unsigned index.
    if (row < 0 || row >= static_cast<int>(kFrameSetOfRow.size()))
        return 0;
    return kFrameSetOfRow[static_cast<std::size_t>(row)];
}

// Passes on only what each set needs: the header goes to set 28 alone, the argument to sets 12,
// 13, 23 and 33, and set 20 does not receive the address. A set added to the table also needs a
// case here, or its rows yield an empty list.
FrameSteps BuildFrames(int row, std::uint8_t header, std::uint8_t a, std::uint8_t code, std::int32_t arg)
{
    Steps s;
    switch (FrameSetForRow(row)) {
    case 1: FrameSet1(s, a, code); break;
    case 2: FrameSet2(s, a, code); break;
    case 3: FrameSet3(s, a, code); break;
    case 4: FrameSet4(s, a, code); break;
    case 5: FrameSet5(s, a, code); break;
    case 6: FrameSet6Family(s, Variant::Set6, a, code); break;
    case 7: FrameSet7(s, a, code); break;
    case 8: FrameSet6Family(s, Variant::Set8, a, code); break;
    case 9: FrameSet6Family(s, Variant::Set9, a, code); break;
    case 10: FrameSet10(s, a, code); break;
    case 11: FrameSet11(s, a, code); break;
    case 12: FrameSet12(s, false, a, code, arg); break;
    case 13: FrameSet12(s, true, a, code, arg); break;
    case 14: FrameSet14(s, a, code); break;
    case 15: FrameSet15(s, a, code); break;
    case 16: FrameSet16(s, a, code); break;
    case 17: FrameSet17(s, a, code); break;
    case 18: FrameSet18(s, a, code); break;
    case 19: FrameSet19(s, a, code); break;
    case 20: FrameSet20(s, code); break;
    case 21: FrameSet21(s, a, code); break;
    case 22: FrameSet22(s, a, code); break;
    case 23: FrameSet23(s, a, code, arg); break;
    case 24: FrameSet24(s, a, code); break;
    case 25: FrameSet25(s, a, code); break;
    case 26: FrameSet26(s, a, code); break;
    case 27: FrameSet27(s, a, code); break;
    case 28: FrameSet28(s, header, a, code); break;
    case 29: FrameSet29(s, a, code); break;
    case 30: FrameSet30(s, a, code); break;
    case 31: FrameSet31(s, a, code); break;
    case 32: FrameSet32(s, a, code); break;
    case 33: FrameSet33(s, a, code, arg); break;
    case 34: FrameSet34(s, a, code); break;
    case 35: FrameSet35(s, true, a, code); break;
    case 36: FrameSet35(s, false, a, code); break;
    case 37: FrameSet37(s, a, code); break;
    case 38: FrameSet38(s, a, code); break;
    case 39: FrameSet39(s, a, code); break;
    // Reached for frame set 0, which stands for row 55 and for rows outside the table. The
    // returned list is then empty.
    default: break;
    }
    return s.Take();
}
