// The encoder's states, its settings and every way a call can fail.
#include <algorithm>

#include <gtest/gtest.h>

#include "TestDecoder.h"
#include "TestPictures.h"
#include "codec/MotionResults.h"

namespace {

using namespace testpic;

TEST(EncoderSetup, OnlyTheSixSizesAreTaken)
{
    // Several entries are near misses: one line too many (320x241, 768x577), a taken size with its
    // sides swapped (240x320), and values that would turn into 0 or -16 if narrowed to 16 bits or
    // read as signed.
    const std::uint32_t refused[][2] = {{320, 241}, {0, 0},     {160, 120},   {640, 240}, {1280, 720},
                                        {768, 577}, {240, 320}, {65536, 240}, {320, 0xFFFFFFF0}};
    for (const auto& s : refused) {
        CKV263Encoder encoder;
        EXPECT_EQ(encoder.Setup(s[0], s[1]), 0) << s[0] << "x" << s[1];
        // A refused Setup leaves nothing to end, so Endup reports failure too.
        EXPECT_EQ(encoder.Endup(), 0);
    }
    for (const auto& s : kSizes) {
        CKV263Encoder encoder;
        EXPECT_EQ(encoder.Setup(static_cast<std::uint32_t>(s.width), static_cast<std::uint32_t>(s.height)), 1);
    }
}

TEST(EncoderSetup, SecondSetupFailsAndKeepsTheFirstGeometry)
{
    CKV263Encoder encoder;
    SetUpForRecording(encoder, 320, 240);
    EXPECT_EQ(encoder.Setup(640, 480), 0);
    // The frame is big enough for either geometry, so it is the source format that tells them
    // apart: 1 here, and 3 once the encoder is really set up for 640x480.
    const Picture p = Code(encoder, GreyFrame(640, 480, 50), 6);
    ASSERT_EQ(p.ok, 1);
    EXPECT_EQ(Parse(p.bytes, 320, 240).sourceFormat, 1);
    // Endup, then a new size works, and the stream starts over.
    EXPECT_EQ(encoder.Endup(), 1);
    // Only the first Endup after a Setup succeeds; the second finds nothing set up.
    EXPECT_EQ(encoder.Endup(), 0);
    SetUpForRecording(encoder, 640, 480);
    const Picture q = Code(encoder, GreyFrame(640, 480, 50), 6);
    ASSERT_EQ(q.ok, 1);
    const ParsedPicture parsed = Parse(q.bytes, 640, 480);
    EXPECT_EQ(parsed.sourceFormat, 3);
    EXPECT_EQ(parsed.tr, 0);
    EXPECT_EQ(q.type, 0);
}

// A call that fails writes nothing and leaves every output untouched.
void ExpectRefused(CKV263Encoder& encoder, const std::vector<std::uint8_t>& frame, std::uint32_t frameSize,
                   std::uint32_t qp, const char* why)
{
    // The fill values are ones a successful call would not leave behind: the type would become 0
    // or 1, and the size, which carries the room in and the byte count out, would change from
    // 4096.
    std::vector<std::uint8_t> out(4096, 0xCD);
    std::uint8_t type = 0xEE;
    std::uint32_t size = 4096;
    EXPECT_EQ(encoder.Compress(&type, 0, out.data(), &size, frame.data(), frameSize, qp), 0) << why;
    EXPECT_EQ(type, 0xEE) << why;
    EXPECT_EQ(size, 4096u) << why;
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t v) { return v == 0xCD; })) << why;
}

// The order of steps matters: each refusal is meant to have a single cause, so a setting is put
// right before the next one is tried. The same encoder is used to the end, which also shows that
// no refusal leaves it unable to code.
TEST(EncoderCompress, RefusesBadCallsCleanly)
{
    const auto frame = GreyFrame(320, 240, 100);
    const auto full = static_cast<std::uint32_t>(frame.size());
    CKV263Encoder encoder;
    ExpectRefused(encoder, frame, full, 6, "before Setup");

    ASSERT_EQ(encoder.Setup(320, 240), 1);
    // The key rate is given first so that the missing colour format is the only reason left for
    // the next refusal.
    encoder.SetKeyRate(30);
    ExpectRefused(encoder, frame, full, 6, "no colour format");
    encoder.SetColorFormat(kFourCcYUY2, 2);
    ExpectRefused(encoder, frame, full, 6, "YUY2");
    encoder.SetColorFormat(kFourCcYV12, 3);
    ExpectRefused(encoder, frame, full, 6, "YV12 with 3 planes is ignored");
    encoder.SetColorFormat(kFourCcYV12, 2);

    ExpectRefused(encoder, frame, full, 0, "quantiser 0");
    // 15 is the first value above the accepted range; the picture coded further down uses 14, the
    // highest one taken. The limit holds for this argument only, as a picture itself can carry up
    // to 31.
    ExpectRefused(encoder, frame, full, 15, "quantiser 15");
    ExpectRefused(encoder, frame, full, 0xFFFFFFFF, "quantiser -1");
    // The frame size has to cover the whole picture, and one byte less than the 115,200 of 320x240
    // is already refused.
    ExpectRefused(encoder, frame, full - 1, 6, "frame one byte short");
    ExpectRefused(encoder, frame, 0, 6, "empty frame");
    encoder.SetKeyRate(0);
    ExpectRefused(encoder, frame, full, 6, "key rate 0");
    // Put back so that the null pointer calls below do not fail merely because of the key rate.
    encoder.SetKeyRate(30);

    std::vector<std::uint8_t> out(4096);
    std::uint8_t type = 0;
    std::uint32_t size = 4096;
    // ExpectRefused passes valid pointers, so the null cases are called directly, one null
    // argument at a time.
    EXPECT_EQ(encoder.Compress(nullptr, 0, out.data(), &size, frame.data(), full, 6), 0);
    EXPECT_EQ(encoder.Compress(&type, 0, nullptr, &size, frame.data(), full, 6), 0);
    EXPECT_EQ(encoder.Compress(&type, 0, out.data(), nullptr, frame.data(), full, 6), 0);
    EXPECT_EQ(encoder.Compress(&type, 0, out.data(), &size, nullptr, full, 6), 0);
    // All pointers are valid again here; the refusal comes from an output room of 0 bytes.
    size = 0;
    EXPECT_EQ(encoder.Compress(&type, 0, out.data(), &size, frame.data(), full, 6), 0);

    // None of the refusals started the stream: the first picture is intra with TR 0.
    const Picture p = Code(encoder, frame, 14);
    ASSERT_EQ(p.ok, 1);
    EXPECT_EQ(p.type, 0);
    EXPECT_EQ(Parse(p.bytes, 320, 240).tr, 0);
    // Setup cleared the format and the key rate: both must be given again.
    encoder.Endup();
    encoder.Setup(320, 240);
    ExpectRefused(encoder, frame, full, 6, "format cleared by Setup");
    encoder.SetColorFormat(kFourCcYV12, 2);
    ExpectRefused(encoder, frame, full, 6, "key rate cleared by Setup");
    encoder.Endup();
    ExpectRefused(encoder, frame, full, 6, "after Endup");
}

TEST(EncoderCompress, APictureThatDoesNotFitFailsAndTheNextOneIsIntra)
{
    for (Family family : {Family::Plain, Family::Simd}) {
        SCOPED_TRACE(FamilyName(family));
        // Declared before the encoder, so the encoder is constructed, used and destroyed with this
        // processor type in force.
        dspk::ScopedCpuType cpu(CpuTypeOf(family));
        CKV263Encoder encoder;
        SetUpForRecording(encoder, 320, 240);
        const auto frame = GreyFrame(320, 240, 100);

        // The intra picture needs 1,994 bytes.
        std::vector<std::uint8_t> out(4000, 0xCD);
        std::uint8_t type = 0xEE;
        // One byte less than the picture needs. The vector itself is larger, so a write past the
        // stated room lands in the 0xCD bytes, where the test can see it.
        std::uint32_t size = 1993;
        EXPECT_EQ(encoder.Compress(&type, 0, out.data(), &size, frame.data(), static_cast<std::uint32_t>(frame.size()), 6), 0);
        EXPECT_EQ(size, 1993u);
        EXPECT_EQ(type, 0xEE);
        // Only the bytes past the room are checked. Unlike a refused call, this one may have
        // written part of the picture before the room ran out.
        EXPECT_TRUE(std::all_of(out.begin() + 1993, out.end(), [](std::uint8_t v) { return v == 0xCD; }));
        size = 1994;
        EXPECT_EQ(encoder.Compress(&type, 0, out.data(), &size, frame.data(), static_cast<std::uint32_t>(frame.size()), 6), 1);
        EXPECT_EQ(size, 1994u);
        EXPECT_EQ(type, 0);
        EXPECT_EQ(Parse(std::vector<std::uint8_t>(out.begin(), out.begin() + 1994), 320, 240).tr, 0);

        // A noisy inter picture that does not fit: the reference stays the
        // grey picture's, and the next picture is intra with the next TR.
        const auto noisy = NoiseFrame(320, 240, 5);
        const Picture lost = Code(encoder, noisy, 6, 0, 500);
        EXPECT_EQ(lost.ok, 0);
        // The flat grey picture is reconstructed exactly as 100 everywhere, so a single sample
        // taken over from the lost noise picture would show.
        const std::uint8_t* recon = encoder.Reconstruction();
        EXPECT_TRUE(std::all_of(recon, recon + FrameBytes(320, 240), [](std::uint8_t v) { return v == 100; }));
        const Picture next = Code(encoder, frame, 6);
        ASSERT_EQ(next.ok, 1);
        EXPECT_EQ(next.type, 0);
        // The lost picture used up no TR: the last one delivered had 0, and this one has 1.
        EXPECT_EQ(Parse(next.bytes, 320, 240).tr, 1);
        // And the stream goes on with inter pictures after it.
        EXPECT_EQ(Code(encoder, frame, 6).type, 1);
    }
}

TEST(EncoderCompress, SensorNoiseAtTheFinestQuantiserOverflowsTheStoresRoomCleanly)
{
    // A 640x480 intra picture of pure noise at quantiser 1 needs more than
    // the 614,400 bytes the store lends: it fails without writing past them.
    CKV263Encoder encoder;
    SetUpForRecording(encoder, 640, 480);
    // Intra pictures take their quantiser from SetIQ and not from the argument of Compress, so
    // this call is what makes the picture so large.
    encoder.SetIQ(1);
    const auto noise = NoiseFrame(640, 480, 9);
    // The extra 4096 bytes are a guard zone behind the room that is passed in; they must still
    // hold 0xCD after the failure.
    std::vector<std::uint8_t> out(CKV263Encoder::kStorePictureRoom + 4096, 0xCD);
    std::uint8_t type = 0xEE;
    std::uint32_t size = CKV263Encoder::kStorePictureRoom;
    EXPECT_EQ(encoder.Compress(&type, 0, out.data(), &size, noise.data(), static_cast<std::uint32_t>(noise.size()), 1), 0);
    EXPECT_EQ(size, CKV263Encoder::kStorePictureRoom);
    EXPECT_TRUE(std::all_of(out.begin() + CKV263Encoder::kStorePictureRoom, out.end(),
                            [](std::uint8_t v) { return v == 0xCD; }));
    // Given the room, the same picture codes and reads back.
    const Picture p = Code(encoder, noise, 1, 0, 2000000);
    ASSERT_EQ(p.ok, 1);
    EXPECT_GT(p.bytes.size(), CKV263Encoder::kStorePictureRoom);
    EXPECT_EQ(Parse(p.bytes, 640, 480).tr, 0);
}

TEST(EncoderSettings, RateKeyAndQuantiserSettings)
{
    CKV263Encoder encoder;
    SetUpForRecording(encoder, 320, 240, 5);
    EXPECT_EQ(encoder.GetKeyRate(), 5u);
    EXPECT_EQ(encoder.GetDataRate(), 0u);
    encoder.SetIQ(0); // kept within the quantisers a picture can carry
    // The argument says 6, yet the picture carries 1: the first picture is intra and uses the
    // SetIQ value, with 0 raised to 1.
    Picture p = Code(encoder, GreyFrame(320, 240, 100), 6);
    EXPECT_EQ(Parse(p.bytes, 320, 240).quant, 1);
    encoder.SetIQ(99);
    // The last argument makes this second picture use the intra quantiser as well, with 99 lowered
    // to 31. The call after it leaves that argument out and gets an inter picture with its own
    // quantiser, 9.
    p = Code(encoder, GreyFrame(320, 240, 100), 6, 1);
    EXPECT_EQ(Parse(p.bytes, 320, 240).quant, 31);
    p = Code(encoder, GreyFrame(320, 240, 100), 9);
    EXPECT_EQ(p.type, 1);
    EXPECT_EQ(Parse(p.bytes, 320, 240).quant, 9);
}

TEST(EncoderSettings, RateControlChoosesTheQuantiser)
{
    CKV263Encoder encoder;
    SetUpForRecording(encoder, 320, 240, 30);
    // A data rate other than 0 hands the choice of quantiser to the encoder: the pictures below
    // are all coded with argument 2, but the first one carries 3.
    encoder.SetDataRate(50);
    EXPECT_EQ(encoder.GetDataRate(), 50u);
    std::vector<int> quants;
    for (int n = 0; n < 6; ++n) {
        const Picture p = Code(encoder, SceneFrame(320, 240, 4 * n, 0, 3, 40 + n), 2);
        ASSERT_EQ(p.ok, 1);
        quants.push_back(Parse(p.bytes, 320, 240).quant);
    }
    // The first picture uses 3; big pictures against a target of 1,100 bits drive it up.
    EXPECT_EQ(quants[0], 3);
    EXPECT_GT(quants[1], 3);
    for (int q : quants) {
        // 1 to 31 is what the five-bit quantiser field can validly hold, and rate control has to
        // stay within it although the argument of Compress ends at 14.
        EXPECT_GE(q, 1);
        EXPECT_LE(q, 31);
    }
}

// ---- Motion detection ---------------------------------------------------------

struct GridBox {
    // make_unique<GridBox>() value-initialises the struct, so the cells start at 0 and a test sets
    // only those it needs.
    MdBlockGrid cells;
};

// The motion results live in a table outside the encoder and outlast it, so it is cleared before
// each test; otherwise motion found by one test would show up in the next. The two pointers refer
// into the boxes declared above them, and that order must stay because members are initialised in
// order of declaration.
struct MotionFixture : public ::testing::Test {
    std::unique_ptr<GridBox> maskBox = std::make_unique<GridBox>();
    std::unique_ptr<GridBox> seenBox = std::make_unique<GridBox>();
    MdBlockGrid* masks = &maskBox->cells;
    MdBlockGrid* seen = &seenBox->cells;

    void SetUp() override { ClearResults(); }

    static void ClearResults()
    {
        for (auto& row : pressa::MotionResults())
            for (auto& cell : row)
                cell.store(0);
    }

    // Moves every result into `seen` through GetMDBlock.
    void Collect(CKV263Encoder& encoder)
    {
        // Reading a cell through GetMDBlock also clears it, so a second pass would find only
        // zeros; whatever is to be checked has to be checked in `seen`.
        for (int ch = 0; ch < kMdChannels; ++ch)
            for (int cell = 0; cell < kMdCells; ++cell)
                encoder.GetMDBlock(*seen, ch, cell);
    }
};

TEST_F(MotionFixture, WatchedMotionLatchesOnceAndResultsAreReadOnce)
{
    // The first index of the mask is the channel, so this watches every cell of channel 4 and of
    // no other.
    for (auto& cell : (*masks)[4])
        cell = 1;
    CKV263Encoder encoder;
    SetUpForRecording(encoder, 320, 240);
    // Level 9: a block shows motion above a SAD of 550.
    encoder.SetMdValue(4, 2, 9, *masks);
    EXPECT_EQ(encoder.GetMode(), 2);
    ASSERT_EQ(Code(encoder, CheckerFrame(320, 240, 0), 6).ok, 1);
    // Intra pictures are never looked at.
    EXPECT_FALSE(encoder.ReturnMDCheck());
    EXPECT_FALSE(encoder.ReturnMDRecord());

    // A brighter square over macroblock 21 (row 1, column 1): each 8x8 SAD is 64 x 12 = 768.
    const auto frame = CheckerFrame(320, 240, 12, 16, 16, 32, 32);
    ASSERT_EQ(Code(encoder, frame, 6).ok, 1);
    // Check and record are separate latches: each returns true once and clears itself, and reading
    // the first does not use up the second.
    EXPECT_TRUE(encoder.ReturnMDCheck());
    EXPECT_FALSE(encoder.ReturnMDCheck());
    EXPECT_TRUE(encoder.ReturnMDRecord());
    EXPECT_FALSE(encoder.ReturnMDRecord());
    // The square lies over cells 82, 83, 122 and 123 of channel 4.
    Collect(encoder);
    // At 320x240 a cell is an 8x8 block, 40 to a row. The square starts at x 16, y 16, which is
    // block column 2 and row 2, so its first cell is 2 x 40 + 2 = 82, and the row below starts at
    // 122.
    for (int cell = 0; cell < kMdCells; ++cell) {
        const bool inSquare = cell == 82 || cell == 83 || cell == 122 || cell == 123;
        ASSERT_EQ((*seen)[4][cell], inSquare ? 1 : 0) << cell;
    }
    (*seen)[4][123] = 7;
    // The 7 planted above shows that this call really writes: it stores the 0 left by the first
    // read and does not just skip the cell.
    encoder.GetMDBlock(*seen, 4, 123);
    EXPECT_EQ((*seen)[4][123], 0);
    // Out-of-range requests are ignored.
    encoder.GetMDBlock(*seen, 16, 0);
    // kMdCells is one past the last cell, as 16 is one past the last channel.
    encoder.GetMDBlock(*seen, 0, kMdCells);
    encoder.GetMDBlock(*seen, -1, -1);
}

TEST_F(MotionFixture, NoDetectionOutsideChannels0To15)
{
    for (auto& row : *masks)
        for (auto& cell : row)
            cell = 1;
    // With every mask set and the whole picture changing, the channel number is the only thing
    // that can keep the results empty.
    for (int channel : {16, -1}) {
        CKV263Encoder encoder;
        SetUpForRecording(encoder, 320, 240);
        encoder.SetMdValue(channel, 2, 9, *masks);
        Code(encoder, CheckerFrame(320, 240, 0), 6);
        ASSERT_EQ(Code(encoder, CheckerFrame(320, 240, 12, 0, 0, 320, 240), 6).ok, 1);
        EXPECT_FALSE(encoder.ReturnMDCheck());
        EXPECT_FALSE(encoder.ReturnMDRecord());
        // Looks at the table itself, as GetMDBlock ignores channels out of range and clears what
        // it reads.
        for (const auto& row : pressa::MotionResults())
            for (const auto& cell : row)
                ASSERT_EQ(cell.load(), 0);
    }
}

TEST_F(MotionFixture, EverySizeWritesOnlyItsChannelsCells)
{
    for (auto& row : *masks)
        for (auto& cell : row)
            cell = 3;
    // In the order of kSizes: the layout the encoder is expected to choose for each size.
    const int expectedLayout[6] = {2, 3, 4, 5, 6, 7};
    for (int s = 0; s < 6; ++s) {
        const Size size = kSizes[s];
        SCOPED_TRACE(size.width);
        ClearResults();
        // Runs from 15 down to 10, so each size writes to a row of its own, starting with the last
        // valid channel.
        const int channel = 15 - s;
        CKV263Encoder encoder;
        SetUpForRecording(encoder, size.width, size.height);
        // 99 is not one of the expected layouts. Once a picture is coded, GetMode returns the
        // layout that goes with the size instead.
        encoder.SetMdValue(channel, 99, 9, *masks);
        // This call hands settings to the encoder: a first argument of 1 turns marking on, and the
        // last one is the user pattern.
        encoder.GetWmValue(1, 0, kBuiltInWmPattern);
        ASSERT_EQ(Code(encoder, CheckerFrame(size.width, size.height, 0), 6).ok, 1);
        EXPECT_EQ(encoder.GetMode(), expectedLayout[s]);
        // Every macroblock changes and stays inter.
        ASSERT_EQ(Code(encoder, CheckerFrame(size.width, size.height, 12, 0, 0, size.width, size.height), 6).ok, 1);
        EXPECT_TRUE(encoder.ReturnMDRecord());
        Collect(encoder);
        const int macroblocks = size.width * size.height / 256;
        for (int ch = 0; ch < kMdChannels; ++ch)
            for (int cell = 0; cell < kMdCells; ++cell) {
                bool expected = false;
                if (ch == channel) {
                    // Layout 2 has one cell for each 8x8 luma block, 4 x 300 = 1200 at 320x240,
                    // while layouts 4 and 5 have one for each macroblock. The others gather all
                    // motion in cell 0.
                    if (expectedLayout[s] == 2)
                        expected = cell < 1200;
                    else if (expectedLayout[s] == 4 || expectedLayout[s] == 5)
                        expected = cell < macroblocks;
                    else
                        expected = cell == 0; // layouts without a cell table
                }
                // A result is 1 even though the masks hold 3: a mask value only switches a cell on
                // and is not copied into the result.
                ASSERT_EQ((*seen)[ch][cell], expected ? 1 : 0) << "channel " << ch << " cell " << cell;
            }
    }
}

TEST_F(MotionFixture, SettingsSurviveEndupAndSetup)
{
    (*masks)[2][0] = 5;
    CKV263Encoder encoder;
    // Given before any Setup, and still in force after two Setups and an Endup, unlike the colour
    // format and the key rate, which Setup clears.
    encoder.SetMdValue(2, 6, 9, *masks);
    encoder.GetWmValue(1, 0, kBuiltInWmPattern);
    SetUpForRecording(encoder, 720, 576);
    encoder.Endup();
    SetUpForRecording(encoder, 720, 576);
    Code(encoder, CheckerFrame(720, 576, 0), 6);
    // Only the top left macroblock changes. That is enough, because the layout of 720x576 reports
    // in cell 0, the one cell whose mask is set.
    Code(encoder, CheckerFrame(720, 576, 12, 0, 0, 16, 16), 6);
    EXPECT_TRUE(encoder.ReturnMDCheck());
    EXPECT_EQ(encoder.GetMode(), 6);
}

// ---- Watermark ----------------------------------------------------------------

// Intra pictures of the same frame from a marking and a plain encoder.
struct MarkedPair {
    ParsedPicture marked, plain;
    std::size_t markedBytes = 0, plainBytes = 0;
    bool sameReference = false;
};

MarkedPair CodeMarkedAndPlain(int width, int height, const std::vector<std::uint8_t>& frame, int insert,
                              int userMark)
{
    // Both encoders get the same setup and the same frame, so any difference between their
    // pictures comes from the mark.
    CKV263Encoder a, b;
    SetUpForRecording(a, width, height);
    SetUpForRecording(b, width, height);
    WmMask ones;
    for (auto& row : ones)
        for (auto& cell : row)
            cell = 1;
    a.GetWmValue(insert, userMark, ones); // the user pattern never enters the picture
    const Picture pa = Code(a, frame, 6);
    const Picture pb = Code(b, frame, 6);
    MarkedPair pair;
    pair.marked = Parse(pa.bytes, width, height);
    pair.plain = Parse(pb.bytes, width, height);
    pair.markedBytes = pa.bytes.size();
    pair.plainBytes = pb.bytes.size();
    pair.sameReference = std::equal(a.Reconstruction(), a.Reconstruction() + FrameBytes(width, height),
                                    b.Reconstruction());
    return pair;
}

TEST(EncoderWatermark, MarksTheDcParityOfTheBlocksOfEachSize)
{
    for (const Size size : kSizes) {
        SCOPED_TRACE(size.width * 1000 + size.height);
        const auto frame = SceneFrame(size.width, size.height, 0, 0, 20, 77);
        const MarkedPair pair = CodeMarkedAndPlain(size.width, size.height, frame, 1, 1);
        // INTRADC is a fixed eight-bit code, so changing its value cannot change the length of the
        // picture.
        EXPECT_EQ(pair.markedBytes, pair.plainBytes);
        // The mark goes into the bits only. The encoder keeps predicting from the unmarked
        // reconstruction.
        EXPECT_TRUE(pair.sameReference);
        const int layout = WmLayoutOfSize(size.width, size.height);
        int changed = 0;
        for (std::size_t m = 0; m < pair.plain.macroblocks.size(); ++m) {
            const auto& mm = pair.marked.macroblocks[m];
            const auto& pm = pair.plain.macroblocks[m];
            ASSERT_EQ(mm.cbp, pm.cbp);
            for (int k = 0; k < 6; ++k) {
                const int plainDc = pm.blocks[k].intraDc;
                const int markedDc = mm.blocks[k].intraDc;
                // Starts at 1 because the DC is compared on its own below; the mark must leave the
                // other 63 levels alone.
                for (int i = 1; i < 64; ++i)
                    ASSERT_EQ(mm.blocks[k].levels[i], pm.blocks[k].levels[i]);
                // Blocks 0 to 3 are luma and 4 and 5 chroma. Chroma is never marked, and the
                // layout decides which luma blocks are.
                if (k < 4 && WmMarksBlock(layout, k)) {
                    WmCell cell{};
                    ASSERT_TRUE(WmCellOfBlock(layout, static_cast<int>(m), k, cell));
                    // The bit comes from the built-in pattern although the encoder was given one
                    // full of ones, which shows that the user pattern has no effect on the
                    // picture.
                    const int bit = kBuiltInWmPattern[cell.row][cell.column];
                    ASSERT_EQ(markedDc & 1, markedDc == 0 ? 0 : bit) << "m " << m << " k " << k;
                    // The parity is set by lowering the DC by at most one: 77 with bit 0 becomes
                    // 76, and with bit 1 it stays 77. A DC of 1 with bit 0 becomes 0, and a marked
                    // DC of 0 is let through whatever its bit, as it can go no lower.
                    ASSERT_TRUE(markedDc == plainDc || markedDc == plainDc - 1);
                    changed += markedDc != plainDc;
                } else {
                    ASSERT_EQ(markedDc, plainDc) << "m " << m << " block " << k << " is not marked";
                }
            }
        }
        // Without this check, a size for which no block counted as marked would pass the loop
        // above.
        EXPECT_GT(changed, 0);
    }
}

TEST(EncoderWatermark, SwitchesAndInterPictures)
{
    const auto frame = SceneFrame(320, 240, 0, 0, 20, 5);
    // Insert 0 turns marking off whatever the user switch says.
    MarkedPair off = CodeMarkedAndPlain(320, 240, frame, 0, 1);
    for (std::size_t m = 0; m < off.plain.macroblocks.size(); ++m)
        for (int k = 0; k < 6; ++k)
            ASSERT_EQ(off.marked.macroblocks[m].blocks[k].intraDc, off.plain.macroblocks[m].blocks[k].intraDc);
    // Inter pictures, intra macroblocks in them included, are never marked.
    CKV263Encoder a, b;
    SetUpForRecording(a, 320, 240);
    SetUpForRecording(b, 320, 240);
    // Only the first encoder marks. Its intra picture therefore differs from the other's, while
    // the pictures that follow must not.
    a.GetWmValue(1, 0, kBuiltInWmPattern);
    Code(a, frame, 6);
    Code(b, frame, 6);
    for (int n = 1; n < 4; ++n) {
        const auto next = n == 2 ? NoiseFrame(320, 240, 8) : SceneFrame(320, 240, 2 * n, n, 4, 5 + n);
        const Picture pa = Code(a, next, 6);
        const Picture pb = Code(b, next, 6);
        // Has to hold before the bytes are compared, as an intra picture would carry the mark and
        // differ for that reason.
        ASSERT_EQ(pa.type, 1);
        // Equal bytes cover the vectors, modes and levels at once, and show that the marked first
        // picture did not affect later prediction.
        EXPECT_EQ(pa.bytes, pb.bytes) << "picture " << n;
    }
}

} // namespace
