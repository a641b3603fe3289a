// CPU type detection, the choice of record template per type, and the block
// error sums shared by the records.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "DspCpu.h"
#include "K_EXCEPTION.h"
#include "K_IMG_DSP.h"
#include "K_MB_DSP.h"
#include "K_QUANT_DSP.h"
#include "KernelTestUtil.h"

namespace {

// The three records set up for one CPU type, as the encoder does it.
struct Records {
    // The members are value-initialised before the body runs, so the set-ups fill zeroed records.
    // The last argument of the quantiser set-up is the statistics option, off here. The member
    // order matters to the tests that unpack a record set by structured binding.
    explicit Records(int32_t type)
    {
        SetupQuantDsp(&quant, type, 0);
        SetupImgDsp(&img, type);
        SetupMbDsp(&mb, type);
    }
    K_QUANT_DSP quant{};
    K_IMG_DSP img{};
    K_MB_DSP mb{};
};

TEST(CpuDispatch, ThisProcessorIsSse2AndDetectsOnce)
{
    const int32_t first = GetCpuType();
    // The count is read after the first query and compared after the second. Another test may
    // already have triggered detection, so only a lower bound of 1 is checked on the number
    // itself.
    const int detections = dspk::DetectionCount();
    EXPECT_EQ(first, GetCpuType());
    EXPECT_EQ(detections, dspk::DetectionCount()) << "a second query must not run CPUID again";
    EXPECT_GE(detections, 1);
#if defined(__x86_64__)
    // SSE2 belongs to the x86-64 baseline, so the type is certain there. The feature word is
    // compared for equality: it must hold these four flags and no others, however new the
    // processor is.
    EXPECT_EQ(kCpuSse2, first);
    EXPECT_EQ(kCpuFeatureCpuid | kCpuFeatureMmx | kCpuFeatureSse | kCpuFeatureSse2, dspk::CpuFeatures());
#endif
}

TEST(CpuDispatch, ConcurrentFirstQueriesAgree)
{
    std::vector<int32_t> answers(8);
    std::vector<std::thread> threads;
    // Each thread writes only its own element and the vector does not grow, so the answers need no
    // lock. They are read after the joins.
    for (auto& answer : answers)
        threads.emplace_back([&answer] { answer = GetCpuType(); });
    for (auto& t : threads)
        t.join();
    for (int32_t answer : answers)
        EXPECT_EQ(answers[0], answer);
}

TEST(CpuDispatch, TypeFromFeatures)
{
    struct Case {
        uint32_t features;
        int32_t type;
    };
    // The highest feature present decides the type and lower ones may be absent: SSE without MMX
    // still gives the SSE type.
    const Case cases[] = {
        {0, kCpuX86}, // no CPUID at all
        {kCpuFeatureCpuid, kCpuX86},
        {kCpuFeatureCpuid | kCpuFeatureMmx, kCpuMmx},
        {kCpuFeatureCpuid | kCpuFeatureMmx | kCpuFeatureSse, kCpuSse},
        {kCpuFeatureCpuid | kCpuFeatureMmx | kCpuFeatureSse | kCpuFeatureSse2, kCpuSse2},
        {kCpuFeatureCpuid | kCpuFeatureSse2, kCpuSse2}, // SSE2 without SSE still counts as SSE2
        {kCpuFeatureCpuid | kCpuFeatureSse, kCpuSse},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.type, dspk::CpuTypeFromFeatures(c.features)) << "features " << c.features;
}

TEST(CpuDispatch, RecordNamesAndHooksPerType)
{
    for (const auto& c : dspk_test::AllCpuTypes()) {
        K_QUANT_DSP quant{};
        K_IMG_DSP img{};
        K_MB_DSP mb{};
        EXPECT_EQ(1, SetupQuantDsp(&quant, c.type, 0));
        EXPECT_EQ(1, SetupImgDsp(&img, c.type));
        EXPECT_EQ(1, SetupMbDsp(&mb, c.type));
        EXPECT_STREQ(c.quant, quant.Name) << "type " << c.type;
        EXPECT_STREQ(c.img, img.Name) << "type " << c.type;
        EXPECT_STREQ(c.mb, mb.Name) << "type " << c.type;
        // Relies on the numeric order of the type constants: everything from kCpuMmx upward needs
        // the hook that clears the MMX state, the types below it get the empty one.
        const bool mmxFamily = c.type >= kCpuMmx;
        EXPECT_EQ(mmxFamily ? &DspEmms : &DspNoEmms, quant.Emms) << c.quant;
        EXPECT_EQ(mmxFamily ? &DspEmms : &DspNoEmms, img.Emms) << c.img;
        EXPECT_EQ(mmxFamily ? &DspEmms : &DspNoEmms, mb.Emms) << c.mb;
        // The hooks are also called, to show that the chosen function can run here, beyond having
        // the expected address.
        quant.Emms();
        img.Emms();
        mb.Emms();
    }
}

TEST(CpuDispatch, ForcedTypeDrivesTheEncoderChoice)
{
    // The encoder asks GetCpuType once and passes the answer to all three
    // set-ups; the hook makes that answer any type.
    for (const auto& c : dspk_test::AllCpuTypes()) {
        // The forced type lasts for one pass of the loop. Its release at the end of the scope is
        // what the check after the loop depends on.
        dspk::ScopedCpuType forced(c.type);
        const int32_t type = GetCpuType();
        EXPECT_EQ(c.type, type);
        const Records records(type);
        const auto& [quant, img, mb] = records;
        EXPECT_STREQ(c.quant, quant.Name);
        EXPECT_STREQ(c.img, img.Name);
        EXPECT_STREQ(c.mb, mb.Name);
    }
    EXPECT_EQ(dspk::CpuTypeFromFeatures(dspk::CpuFeatures()), GetCpuType()) << "hook released";
}

TEST(CpuDispatch, DetectTypeAndUnknownTypes)
{
    {
        // With the detect value, the image and macroblock set-ups ask for the processor type
        // themselves, so the forced x86 answer reaches them. Plain x86 has its own macroblock
        // record but shares the C image record.
        dspk::ScopedCpuType forced(kCpuX86);
        const Records records(kCpuDetect);
        const auto& [quant, img, mb] = records;
        EXPECT_STREQ("H263-C", quant.Name);
        EXPECT_STREQ("IMG--C-", img.Name);
        EXPECT_STREQ("MB-x86", mb.Name) << "plain x86 processor: the x86 macroblock record";
    }
    {
        // The same request without the hook now follows the real processor for two of the records,
        // while the quantiser stays at the C record.
        const Records records(kCpuDetect);
        const auto& [quant, img, mb] = records;
        EXPECT_STREQ("H263-C", quant.Name) << "the quantiser set-up has no detect case";
#if defined(__x86_64__)
        EXPECT_STREQ("IMG-SSE2", img.Name);
        EXPECT_STREQ("MB-SSE2", mb.Name);
#endif
    }
    // Numbers that are no known type fall back to the C records. For macroblocks that is MB--C-,
    // not the MB-x86 record that a detected x86 processor gets.
    for (int32_t type : {5, 6, 8, -1, -7, 1000}) {
        const Records records(type);
        const auto& [quant, img, mb] = records;
        EXPECT_STREQ("H263-C", quant.Name) << type;
        EXPECT_STREQ("IMG--C-", img.Name) << type;
        EXPECT_STREQ("MB--C-", mb.Name) << type;
    }
}

TEST(CpuDispatch, RecordsAreCopiesOfOneTemplate)
{
    K_MB_DSP a{}, b{};
    SetupMbDsp(&a, kCpuSse2);
    SetupMbDsp(&b, kCpuSse2);
    EXPECT_NE(&a, &b);
    // Compares the pointers, not the texts: both records must point to the same string.
    EXPECT_EQ(a.Name, b.Name) << "names are shared, not copied";
    EXPECT_EQ(a.McRound, b.McRound) << "tables are shared";
    EXPECT_EQ(a.StoreBlock, b.StoreBlock);
}

TEST(CpuDispatch, NullRecordRaisesTheEngineAssertion)
{
    struct Case {
        const char* file;
        int32_t line;
        void (*setup)();
    };
    // The lambdas capture nothing, so they convert to plain function pointers. File and line are
    // fixed parts of the assertion and do not follow the position of the check in the source.
    const Case cases[] = {
        {"DspK\\src\\quant_c", 440, [] { SetupQuantDsp(nullptr, kCpuSse2, 0); }},
        {"DspK\\src\\img_c", 516, [] { SetupImgDsp(nullptr, kCpuSse2); }},
        {"DspK\\src\\mb_c", 865, [] { SetupMbDsp(nullptr, kCpuSse2); }},
    };
    for (const Case& c : cases) {
        try {
            c.setup();
            ADD_FAILURE() << "no exception for " << c.file;
        } catch (const K_ASSERT_EXCEPTION& e) {
            EXPECT_STREQ("Dsp!=0", e.Expression());
            EXPECT_STREQ(c.file, e.File());
            EXPECT_EQ(c.line, e.Line());
        }
    }
}

TEST(CpuDispatch, StatisticsOption)
{
    K_QUANT_DSP quant{};
    SetupQuantDsp(&quant, kCpuSse2, 0);
    EXPECT_EQ(0, quant.StatsOn);
    EXPECT_EQ(0, quant.InterDistortion);
    EXPECT_EQ(0, quant.IntraDistortion);
    quant.InterDistortion = 5;
    quant.IntraDistortion = 6;
    // Sets up the same record again, with another type and dirty sums. The option is stored as
    // given, so 3 stays 3 and is not reduced to 1.
    SetupQuantDsp(&quant, kCpuPlain, 3);
    EXPECT_EQ(3, quant.StatsOn);
    EXPECT_EQ(0, quant.InterDistortion) << "a set-up resets the sums";
    EXPECT_EQ(0, quant.IntraDistortion);
}

TEST(CpuDispatch, BlockSums)
{
    int16_t a[64], b[64];
    dspk_test::RandomBlock(a, -32768, 32767);
    EXPECT_EQ(0, BlockSquaredError(a, a));

    for (auto& v : a)
        v = -1;
    // Each of the 64 samples adds (-1) * (-1) = 1, which fails if the samples are read as
    // unsigned.
    EXPECT_EQ(64, BlockEnergy(a));

    for (int i = 0; i < 64; ++i) {
        // The differences run from -30 to -93, so the expected sums stay far inside 32 bits and
        // can be built with plain int arithmetic.
        a[i] = static_cast<int16_t>(i - 30);
        b[i] = static_cast<int16_t>(2 * i);
    }
    int32_t expected = 0, energy = 0;
    for (int i = 0; i < 64; ++i) {
        expected += (a[i] - b[i]) * (a[i] - b[i]);
        energy += a[i] * a[i];
    }
    EXPECT_EQ(expected, BlockSquaredError(a, b));
    EXPECT_EQ(energy, BlockEnergy(a));

    // Extreme differences wrap at 32 bits instead of overflowing.
    for (int i = 0; i < 64; ++i) {
        a[i] = 32767;
        b[i] = -32768;
    }
    // Unsigned arithmetic gives the defined wrap: 65535 squared is 2^32 - 131071, and 64 times
    // that leaves -8388544 as a signed value. Signed int would overflow here.
    const uint32_t square = 65535u * 65535u;
    EXPECT_EQ(static_cast<int32_t>(square * 64u), BlockSquaredError(a, b));
    for (auto& v : b)
        v = -32768;
    // (-32768) squared is 2^30; 64 of them make 2^36, which wraps to exactly 0.
    EXPECT_EQ(static_cast<int32_t>(64u * 1073741824u), BlockEnergy(b));
}

} // namespace
