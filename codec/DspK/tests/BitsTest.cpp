// The bit writer: field order, byte order, padding, its assertions and the
// bounded form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "K_BITS.h"
#include "K_EXCEPTION.h"
#include "KernelTestUtil.h"
#include "platform/Sinks.h"
#include "platform/testing/TestSupport.h"

namespace {

// Cuts the buffer to the bytes the writer has counted, so pending bits and fill bytes stay out of
// a comparison. The count must not exceed the buffer size, which is why the bounded tests compare
// the whole storage instead.
std::vector<uint8_t> Written(const std::vector<uint8_t>& buffer, const K_BITS& bits)
{
    return std::vector<uint8_t>(buffer.begin(), buffer.begin() + bits.GetByteCount());
}

TEST(BitWriter, SingleFieldAndPadding)
{
    // The 0xCC fill shows that the flush writes one byte and leaves the next one alone.
    std::vector<uint8_t> buffer(16, 0xCC);
    K_BITS bits;
    bits.Init(buffer.data());
    // 5 in 3 bits is 101; the flush pads it with five zero bits on the right, giving 1010 0000 =
    // 0xA0.
    bits.PutBits(5, 3);
    EXPECT_EQ(0, bits.GetByteCount()) << "pending bits are not counted";
    bits.Flush();
    EXPECT_EQ(std::vector<uint8_t>{0xA0}, Written(buffer, bits));
    EXPECT_EQ(0xCC, buffer[1]);
    bits.Flush();
    EXPECT_EQ(1, bits.GetByteCount()) << "a second flush writes nothing";
}

TEST(BitWriter, TwelveOnes)
{
    std::vector<uint8_t> buffer(16);
    K_BITS bits;
    bits.Init(buffer.data());
    // Twelve ones are one full byte and a half: 1111 1111, then 1111 padded with 0000, hence 0xFF
    // 0xF0.
    for (int i = 0; i < 12; ++i)
        bits.PutBits(1, 1);
    bits.Flush();
    EXPECT_EQ((std::vector<uint8_t>{0xFF, 0xF0}), Written(buffer, bits));
}

TEST(BitWriter, FullWordStaysPendingUntilTheNextBit)
{
    std::vector<uint8_t> buffer(16, 0);
    K_BITS bits;
    bits.Init(buffer.data());
    const uint32_t word = 0x8123456Fu;
    // Feeds the word from bit 31 down to bit 0, so the 32 pending bits end up equal to the word
    // itself.
    for (int i = 31; i >= 0; --i)
        bits.PutBits((word >> i) & 1, 1);
    EXPECT_EQ(0, bits.GetByteCount());
    EXPECT_EQ(32, bits.m_nBits);
    // The zero-width put comes while exactly 32 bits are pending, the point where a writer could
    // wrongly push the word out.
    bits.PutBits(0, 0);
    EXPECT_EQ(0, bits.GetByteCount()) << "a field of 0 bits changes nothing";
    EXPECT_EQ(word, bits.m_dwBits);
    // The 33rd bit needs room, so the four bytes of the full word go out first and the new bit
    // becomes the only pending one. The flush below then pads it to 0x80.
    bits.PutBits(1, 1);
    EXPECT_EQ(4, bits.GetByteCount());
    EXPECT_EQ((std::vector<uint8_t>{0x81, 0x23, 0x45, 0x6F}), Written(buffer, bits)) << "most significant first";
    bits.Flush();
    EXPECT_EQ((std::vector<uint8_t>{0x81, 0x23, 0x45, 0x6F, 0x80}), Written(buffer, bits));
    // After a flush the writer is byte-aligned and goes on writing.
    bits.PutBits(0x3C, 8);
    bits.Flush();
    EXPECT_EQ((std::vector<uint8_t>{0x81, 0x23, 0x45, 0x6F, 0x80, 0x3C}), Written(buffer, bits));
}

TEST(BitWriter, RandomFieldsMatchABitByBitWriter)
{
    for (int run = 0; run < 50; ++run) {
        std::vector<uint8_t> buffer(2048, 0xEE);
        // The reference model: one entry per bit in writing order, with none of the word handling
        // of the real writer.
        std::vector<bool> expected;
        K_BITS bits;
        bits.Init(buffer.data());
        // At most 300 fields of 31 bits are 9300 bits, or 1163 bytes. The buffer of 2048 therefore
        // always has an untouched byte after the output for the last check.
        const int fields = dspk_test::RandomInt(0, 300);
        for (int f = 0; f < fields; ++f) {
            const int nb = dspk_test::RandomInt(0, 31);
            // The mask keeps the value within nb bits; without it PutBits would raise its
            // assertion. A width of 0 gives a field that adds nothing to either side.
            const uint32_t val = static_cast<uint32_t>(dspk_test::Rng()()) & K_BITS::And[nb];
            bits.PutBits(val, nb);
            for (int i = nb - 1; i >= 0; --i)
                expected.push_back((val >> i) & 1);
        }
        bits.Flush();
        // Mirrors the zero padding that Flush adds up to the next byte boundary.
        while (expected.size() % 8)
            expected.push_back(false);
        std::vector<uint8_t> bytes(expected.size() / 8, 0);
        // Packs the model most significant bit first: bit 9, for example, lands in byte 1 under
        // the mask 0x40.
        for (std::size_t i = 0; i < expected.size(); ++i)
            if (expected[i])
                bytes[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
        ASSERT_EQ(bytes, Written(buffer, bits)) << "run " << run;
        EXPECT_EQ(0xEE, buffer[bytes.size()]) << "nothing written past the count";
    }
}

TEST(BitWriter, Assertions)
{
    std::vector<uint8_t> buffer(16);
    K_BITS bits;
    struct Case {
        uint32_t val;
        int32_t nb;
    };
    // Two kinds of bad field: values too wide for their width, such as 8 in 3 bits or 2 in 1 bit,
    // and widths outside 0 to 31. A width of 32 is refused even for the value 0, so a full word
    // has to be put in two parts.
    const Case bad[] = {{8, 3}, {0, 32}, {1, 32}, {0, -1}, {0, 33}, {2, 1}, {0x80000000u, 31}};
    for (const Case& c : bad) {
        bits.Init(buffer.data());
        // Two valid bits go in first, so the check after the failed call can tell an untouched
        // writer from one that was reset. Init at the top of the loop drops them again for the
        // next case.
        bits.PutBits(1, 2);
        try {
            bits.PutBits(c.val, c.nb);
            ADD_FAILURE() << "no assertion for " << c.val << "/" << c.nb;
        } catch (const K_EXCEPTION& base) {
            const auto* e = dynamic_cast<const K_ASSERT_EXCEPTION*>(&base);
            ASSERT_NE(nullptr, e);
            EXPECT_STREQ("Nb<32 && !(Val&~And[Nb])", e->Expression());
            EXPECT_STREQ("DspK\\src\\bits_c", e->File());
            EXPECT_EQ(237, e->Line());
        }
        EXPECT_EQ(2, bits.m_nBits) << "a failed call changes nothing";
    }
    try {
        bits.Init(nullptr);
        ADD_FAILURE() << "no assertion for a null buffer";
    } catch (const K_ASSERT_EXCEPTION& e) {
        EXPECT_STREQ("buf!=0", e.Expression());
        EXPECT_EQ(221, e.Line());
    }
    bits.Init(buffer.data());
    bits.PutBits(1, 3);
    // Three pending bits make a single output byte, so a bit at the bottom of the word is still
    // set after the flush and trips the check that nothing is left.
    bits.m_dwBits |= 1; // a stray bit below the pending ones
    try {
        bits.Flush();
        ADD_FAILURE() << "no assertion for bits left after the flush";
    } catch (const K_ASSERT_EXCEPTION& e) {
        EXPECT_STREQ("m_dwBits==0", e.Expression());
        EXPECT_EQ(297, e.Line());
    }
}

TEST(BitWriter, ReportOfAFieldThatDoesNotFit)
{
    platform::testing::RecordingTraceSink capture;
    std::vector<uint8_t> buffer(4);
    K_BITS bits;
    bits.Init(buffer.data());
    try {
        bits.PutBits(8, 3);
    } catch (const K_EXCEPTION& e) {
        e.Report();
    }
    // The joined text holds just the two formatted lines, because this assertion carries no detail
    // text.
    EXPECT_EQ("Assertion 'Nb<32 && !(Val&~And[Nb])' failed\n -> File 'DspK\\src\\bits_c', line 237.\n", capture.All());
}

TEST(BitWriter, BoundedBufferStopsAtItsEnd)
{
    // Room for 6 bytes: the first word fits, the second does not.
    std::vector<uint8_t> storage(10, 0xEE);
    K_BITS bits;
    bits.Init(storage.data(), 6);
    // The two 20-bit fields make 40 bits: the word 0x12345678 goes out as four bytes and the 8
    // bits of 0x9A stay pending.
    bits.PutBits(0x12345, 20);
    bits.PutBits(0x6789A, 20);
    EXPECT_FALSE(bits.Overflowed());
    EXPECT_EQ(4, bits.GetByteCount());
    // 8 pending bits plus 31 complete a second word, which would end at byte 8, past the bound of
    // 6. It is dropped whole: bytes 4 and 5 keep 0xEE although they lie inside the bound.
    bits.PutBits(0x7FFFFFFF, 31);
    EXPECT_TRUE(bits.Overflowed());
    bits.Flush();
    EXPECT_TRUE(bits.Overflowed());
    // 20 + 20 + 31 = 71 bits, rounded up to 9 bytes. The count goes on after the overflow, so it
    // can be larger than the bound.
    EXPECT_EQ(9, bits.GetByteCount()) << "the count tells how much room the output needed";
    EXPECT_EQ((std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}), storage);

    // A picture that fits exactly is complete and not flagged.
    std::vector<uint8_t> exact(3, 0);
    bits.Init(exact.data(), 3);
    // 20 + 4 bits are exactly 3 bytes. The flush has to write them one by one in effect, since a
    // whole 4-byte store would not fit.
    bits.PutBits(0xABCDE, 20);
    bits.PutBits(0xF, 4);
    bits.Flush();
    EXPECT_FALSE(bits.Overflowed());
    EXPECT_EQ((std::vector<uint8_t>{0xAB, 0xCD, 0xEF}), exact);

    // Init clears the flag.
    bits.Init(exact.data());
    EXPECT_FALSE(bits.Overflowed());
}

TEST(BitWriter, CursorRunsContinueTheWriterAndKeepItsBound)
{
    // The fields of the bounded test, the middle one through a cursor: the
    // same bytes, the same count and the overflow handed back by End.
    std::vector<uint8_t> storage(10, 0xEE);
    K_BITS bits;
    bits.Init(storage.data(), 6);
    bits.PutBits(0x12345, 20);
    // The cursor takes over the 20 pending bits, so its first field continues in the middle of the
    // word.
    K_BITS::Cursor run = bits.Begin();
    run.Put(0x6789A, 20);
    EXPECT_FALSE(run.Overflowed());
    bits.End(run);
    EXPECT_EQ(4, bits.GetByteCount());
    // A new run starts from the state handed back by End, here 4 bytes written and 8 bits pending.
    run = bits.Begin();
    run.Put(0x7FFFFFFF, 31);
    EXPECT_TRUE(run.Overflowed());
    EXPECT_FALSE(bits.Overflowed()) << "the writer changes only at End";
    bits.End(run);
    EXPECT_TRUE(bits.Overflowed());
    // The flush must come after End; before it, the writer does not yet know the bits put through
    // the cursor.
    bits.Flush();
    EXPECT_EQ(9, bits.GetByteCount());
    EXPECT_EQ((std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}), storage);

    // Unbounded: two cursor runs around a put give the bytes worked out by hand.
    std::vector<uint8_t> out(8, 0);
    bits.Init(out.data());
    run = bits.Begin();
    run.Put(0x5, 3);     // 101
    run.Put(0x3FF, 10);  // 1111111111
    bits.End(run);
    bits.PutBits(0, 7);  // 0000000
    run = bits.Begin();
    // With 20 bits pending, this 17-bit field crosses the 32-bit boundary, so the word is written
    // from inside the cursor run.
    run.Put(0x1ABCD, 17); // 1 1010 1011 1100 1101
    run.Put(0x3, 2);      // 11
    bits.End(run);
    bits.Flush();
    // 1011 1111 1111 1000 0000 1101 0101 1110 0110 111 + padding
    EXPECT_EQ((std::vector<uint8_t>{0xBF, 0xF8, 0x0D, 0x5E, 0x6E}), Written(out, bits));
}

} // namespace
