// Kernel engine: nanoseconds per call of each hot kernel, for the record of
// every CPU type ("C" rows are the plain members, "MMX"/"SSE"/"SSE2" rows the
// SIMD members of that record). Data is laid out as the encoder has it: a
// 320x240 luma plane with a 32-sample margin (stride 352) and 16-byte aligned
// blocks; the calls cycle over eight neighbouring macroblocks, so the figures
// are the kernels' own cost with the data in the first-level cache, as in the
// motion search that revisits the same area. The "Slot/" rows time every
// slot of the image, macroblock and quantiser records from their registry lines
// (ImgSlots.h, MbSlots.h, QuantSlots.h).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "search/testing/Scenes.h"
#include "ImgSlots.h"
#include "K_IMG_DSP.h"
#include "K_MB_DSP.h"
#include "K_QUANT_DSP.h"
#include "MbSlots.h"
#include "QuantSlots.h"

namespace {

constexpr int kStride = 352;
constexpr int kRows = 272;

struct Plane {
    Plane() : bytes(static_cast<std::size_t>(kStride) * kRows + 64)
    {
        std::mt19937 rng(7);
        for (auto& b : bytes)
            b = static_cast<uint8_t>(rng() & 0xFF);
    }
    // Top-left of the 16x16 macroblock at (mx, my), 16-byte aligned.
    uint8_t* At(int mx, int my) { return Aligned() + static_cast<std::size_t>(16 + 16 * my) * kStride + 16 + 16 * mx; }
    uint8_t* Aligned()
    {
        const auto p = reinterpret_cast<std::uintptr_t>(bytes.data());
        return bytes.data() + ((16 - p % 16) % 16);
    }
    std::vector<uint8_t> bytes;
};

// Residual blocks (-255..255) and the dequantised coefficient blocks the
// encoder reconstructs from them at step 8: sparse, mostly low frequencies.
struct Blocks {
    static constexpr int kCount = 64;
    explicit Blocks(const K_QUANT_DSP& dsp)
    {
        std::mt19937 rng(11);
        std::vector<int16_t> table(kQuantTableEntries);
        dsp.QuantInitTable(table.data(), 0, nullptr, 1);
        for (int b = 0; b < kCount; ++b) {
            for (int i = 0; i < 64; ++i) {
                // Smooth residuals with a little noise, like motion-compensated data.
                const int smooth = ((i & 7) * 9 - (i >> 3) * 7) * (b % 5 - 2);
                residual[b][i] = static_cast<int16_t>(smooth + static_cast<int>(rng() % 17) - 8);
            }
            int16_t work[64], levels[64];
            std::memcpy(work, residual[b], sizeof work);
            dsp.ForwardDct(work);
            dsp.QuantInter(levels, work, table.data(), 8);
            dsp.DequantInter(coefficients[b], levels, table.data(), 8, 255);
            std::memcpy(levels_[b], levels, sizeof levels);
        }
        dsp.Emms();
    }
    alignas(16) int16_t residual[kCount][64];
    alignas(16) int16_t coefficients[kCount][64];
    alignas(16) int16_t levels_[kCount][64];
};

struct Variant {
    int32_t type;
    const char* label;
};
const Variant kVariants[] = {{0, "C"}, {1, "x86"}, {2, "MMX"}, {3, "SSE"}, {4, "SSE2"}};

// ---- image kernels ----------------------------------------------------------

void Sad16x16(benchmark::State& state, int32_t type)
{
    K_IMG_DSP img{};
    SetupImgDsp(&img, type);
    Plane reference, current;
    int n = 0;
    for (auto _ : state) {
        const int mx = n % 4, my = (n / 4) % 2;
        // A candidate one sample off, as the motion search reads them.
        benchmark::DoNotOptimize(img.ImgSad16x16(reference.At(mx, my) + kStride + 1, current.At(mx, my), kStride));
        ++n;
    }
    img.Emms();
}

void Sad16x16As4x8x8(benchmark::State& state, int32_t type)
{
    K_IMG_DSP img{};
    SetupImgDsp(&img, type);
    Plane reference, current;
    int n = 0;
    for (auto _ : state) {
        const int mx = n % 4, my = (n / 4) % 2;
        const uint8_t* a = reference.At(mx, my) + kStride + 1;
        const uint8_t* b = current.At(mx, my);
        int32_t sum = img.ImgSad8x8(a, b, kStride) + img.ImgSad8x8(a + 8, b + 8, kStride) +
                      img.ImgSad8x8(a + 8 * kStride, b + 8 * kStride, kStride) +
                      img.ImgSad8x8(a + 8 * kStride + 8, b + 8 * kStride + 8, kStride);
        img.Emms();
        benchmark::DoNotOptimize(sum);
        ++n;
    }
}

// Times call(record, n) on the record of `type`; n counts the calls and picks
// one of eight neighbouring macroblocks.
template <class Record, class Call>
void TimeCalls(benchmark::State& state, int32_t (*setup)(Record*, int32_t), int32_t type, Call call)
{
    Record record{};
    setup(&record, type);
    int n = 0;
    for (auto _ : state) {
        call(record, n % 4, (n / 4) % 2, n);
        benchmark::ClobberMemory();
        ++n;
    }
    record.Emms();
}

// Every slot of the image record, from its registry line: one call on a
// macroblock pair one sample apart (measures) or one 16x16 area (filters).
void ImgMeasure(benchmark::State& state, const dspk::ImgMeasureSlot* slot, int32_t type)
{
    Plane reference, current;
    TimeCalls(state, SetupImgDsp, type, [&](const K_IMG_DSP& img, int mx, int my, int) {
        benchmark::DoNotOptimize(slot->Run(img, current.At(mx, my), reference.At(mx, my) + kStride + 1, kStride));
    });
}

void ImgFilter(benchmark::State& state, const dspk::ImgFilterSlot* slot, int32_t type)
{
    Plane source;
    alignas(16) uint8_t out[8 * 8];
    TimeCalls(state, SetupImgDsp, type, [&](const K_IMG_DSP& img, int mx, int my, int) {
        slot->Run(img, out, 8, source.At(mx, my), kStride);
        benchmark::DoNotOptimize(out);
    });
}

// Every block slot and prediction table of the macroblock record, from its
// registry line (a table's figure is the mean over its twelve kernels).
void MbBlock(benchmark::State& state, const dspk::MbBlockSlot* slot, int32_t type)
{
    Plane a, b;
    alignas(16) int16_t entries[128] = {};
    TimeCalls(state, SetupMbDsp, type, [&](const K_MB_DSP& mb, int mx, int my, int) {
        slot->Run(mb, a.At(mx, my), b.At(mx, my), entries, kStride);
    });
}

void MbTable(benchmark::State& state, const dspk::MbTableSlot* slot, int32_t type)
{
    Plane reference, target;
    TimeCalls(state, SetupMbDsp, type, [&](const K_MB_DSP& mb, int mx, int my, int n) {
        (mb.*(slot->table))->Kernel[n % 12](target.At(mx, my), reference.At(mx, my) + kStride + 1, kStride);
    });
}

// ---- quantiser and transform kernels ----------------------------------------

struct QuantBench {
    explicit QuantBench(int32_t type) : table(kQuantTableEntries)
    {
        SetupQuantDsp(&dsp, type, 0);
        dsp.QuantInitTable(table.data(), 0, nullptr, 1);
    }
    K_QUANT_DSP dsp{};
    std::vector<int16_t> table;
};

void ForwardDct(benchmark::State& state, int32_t type)
{
    QuantBench q(type);
    Blocks blocks(q.dsp);
    alignas(16) int16_t work[64];
    int n = 0;
    for (auto _ : state) {
        std::memcpy(work, blocks.residual[n++ % Blocks::kCount], sizeof work);
        q.dsp.ForwardDct(work);
        benchmark::DoNotOptimize(work);
    }
    q.dsp.Emms();
}

void InverseDct(benchmark::State& state, int32_t type)
{
    QuantBench q(type);
    Blocks blocks(q.dsp);
    alignas(16) int16_t work[64];
    int n = 0;
    for (auto _ : state) {
        std::memcpy(work, blocks.coefficients[n++ % Blocks::kCount], sizeof work);
        q.dsp.InverseDct(work);
        benchmark::DoNotOptimize(work);
    }
    q.dsp.Emms();
}

// Coefficient blocks as the encoder hands them to the inverse transform,
// recorded from the benchmark scenes (panning and noisy, 320x240): the
// residual of every luma block against the same block of the previous frame,
// kept within +-127, transformed by the record's forward transform, quantised
// at step 6 with the encoder's dead zone and dequantised; blocks without a
// level are left out, as the encoder does not transform them. In encode order,
// so that the mix of empty and full rows is as unpredictable as in use.
// Each replay fills the block as the decoder does (cleared, then one store per
// coefficient), so the transform reads rows that were just written piecewise.
struct EncodeBlocks {
    explicit EncodeBlocks(const K_QUANT_DSP& dsp)
    {
        constexpr int kWidth = 320, kHeight = 240, kQuant = 6;
        for (const auto scene : {benchscenes::kPanning, benchscenes::kNoisy}) {
            const auto frames = benchscenes::MakeFrames(kWidth, kHeight, scene);
            for (std::size_t f = 1; f < frames.size(); ++f)
                for (int by = 0; by < kHeight; by += 8)
                    for (int bx = 0; bx < kWidth && blocks.size() < kMaxBlocks; bx += 8) {
                        alignas(16) int16_t work[64];
                        for (int i = 0; i < 64; ++i) {
                            const std::size_t at = static_cast<std::size_t>(by + i / 8) * kWidth + bx + i % 8;
                            work[i] = static_cast<int16_t>(std::clamp(frames[f][at] - frames[f - 1][at], -127, 127));
                        }
                        dsp.ForwardDct(work);
                        bool coded = false;
                        for (int16_t& c : work) {
                            const int m = std::min(std::abs(c), 2048);
                            const int level = std::min(127, std::max(0, m - kQuant / 2) / (2 * kQuant));
                            const int rec = level == 0 ? 0 : std::min(kQuant * (2 * level + 1) - 1, 2047);
                            c = static_cast<int16_t>(c < 0 ? -rec : rec);
                            coded |= level != 0;
                        }
                        if (coded) {
                            Sparse sparse;
                            for (int i = 0; i < 64; ++i)
                                if (work[i] != 0)
                                    sparse.entries.push_back({static_cast<uint8_t>(i), work[i]});
                            blocks.push_back(std::move(sparse));
                        }
                    }
        }
        dsp.Emms();
    }
    struct Entry {
        uint8_t index;
        int16_t value;
    };
    struct Sparse {
        std::vector<Entry> entries;
    };
    static constexpr std::size_t kMaxBlocks = 8192;
    std::vector<Sparse> blocks;
};

// The two inverse transform slots on the recorded blocks: the slot that skips
// empty rows and the one that transforms every row give the same values; the
// encoder and the decoder call the faster.
template <bool AllRows>
void InverseDctOnEncodeBlocks(benchmark::State& state, int32_t type)
{
    QuantBench q(type);
    const EncodeBlocks recorded(q.dsp);
    alignas(16) int16_t work[64];
    std::size_t n = 0;
    for (auto _ : state) {
        std::memset(work, 0, sizeof work);
        for (const auto& e : recorded.blocks[n++ % recorded.blocks.size()].entries)
            work[e.index] = e.value;
        (AllRows ? q.dsp.InverseDctAll : q.dsp.InverseDct)(work);
        benchmark::DoNotOptimize(work);
    }
    q.dsp.Emms();
    state.counters["blocks"] = static_cast<double>(recorded.blocks.size());
}

// Every slot of the quantiser record, from its registry line: one call on one
// of the residual, level or coefficient blocks (step 6, every row).
void QuantSlotCalls(benchmark::State& state, const dspk::QuantSlot* slot, int32_t type)
{
    QuantBench q(type);
    Blocks blocks(q.dsp);
    Plane picture;
    const int32_t extra = slot->extra == dspk::kRandomRowMask ? 255 : slot->extra;
    alignas(16) int16_t out[64];
    int n = 0;
    for (auto _ : state) {
        const int b = n++ % Blocks::kCount;
        const int16_t* src = slot->input == dspk::QuantInput::Levels         ? blocks.levels_[b]
                             : slot->input == dspk::QuantInput::Coefficients ? blocks.coefficients[b]
                                                                             : blocks.residual[b];
        benchmark::DoNotOptimize(
            slot->Run(q.dsp, out, src, picture.At(b % 4, (b / 4) % 2), kStride, q.table.data(), 6, extra));
        benchmark::DoNotOptimize(out);
    }
    q.dsp.Emms();
}

void BlockCopyBaseline(benchmark::State& state, int32_t)
{
    QuantBench q(0);
    Blocks blocks(q.dsp);
    alignas(16) int16_t work[64];
    int n = 0;
    for (auto _ : state) {
        std::memcpy(work, blocks.residual[n++ % Blocks::kCount], sizeof work);
        benchmark::DoNotOptimize(work);
    }
}

void QuantInter(benchmark::State& state, int32_t type)
{
    QuantBench q(type);
    Blocks blocks(q.dsp);
    alignas(16) int16_t levels[64];
    int n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            q.dsp.QuantInter(levels, blocks.coefficients[n++ % Blocks::kCount], q.table.data(), 6));
        benchmark::DoNotOptimize(levels);
    }
    q.dsp.Emms();
}

void QuantIntra(benchmark::State& state, int32_t type)
{
    QuantBench q(type);
    Blocks blocks(q.dsp);
    alignas(16) int16_t levels[64];
    int n = 0;
    for (auto _ : state) {
        q.dsp.QuantIntra(levels, blocks.coefficients[n++ % Blocks::kCount], q.table.data(), 6, 8);
        benchmark::DoNotOptimize(levels);
    }
    q.dsp.Emms();
}

void DequantInter(benchmark::State& state, int32_t type)
{
    QuantBench q(type);
    Blocks blocks(q.dsp);
    alignas(16) int16_t out[64];
    int n = 0;
    for (auto _ : state) {
        q.dsp.DequantInter(out, blocks.levels_[n++ % Blocks::kCount], q.table.data(), 8, 255);
        benchmark::DoNotOptimize(out);
    }
    q.dsp.Emms();
}

void DequantIntra(benchmark::State& state, int32_t type)
{
    QuantBench q(type);
    Blocks blocks(q.dsp);
    alignas(16) int16_t out[64];
    int n = 0;
    for (auto _ : state) {
        q.dsp.DequantIntra(out, blocks.levels_[n++ % Blocks::kCount], q.table.data(), 8, 8);
        benchmark::DoNotOptimize(out);
    }
    q.dsp.Emms();
}

// ---- macroblock kernels -----------------------------------------------------

template <int Entry>
void McRound(benchmark::State& state, int32_t type)
{
    K_MB_DSP mb{};
    SetupMbDsp(&mb, type);
    Plane source, destination;
    int n = 0;
    for (auto _ : state) {
        const int mx = n % 4, my = (n / 4) % 2;
        mb.McRound->Kernel[Entry](destination.At(mx, my), source.At(mx, my) + kStride, kStride);
        benchmark::ClobberMemory();
        ++n;
    }
    mb.Emms();
}

void CopyMacroblock(benchmark::State& state, int32_t type)
{
    // The encoder's macroblock copy: two 16x8 full-pixel copies.
    K_MB_DSP mb{};
    SetupMbDsp(&mb, type);
    Plane source, destination;
    int n = 0;
    for (auto _ : state) {
        const int mx = n % 4, my = (n / 4) % 2;
        uint8_t* d = destination.At(mx, my);
        const uint8_t* s = source.At(mx, my) + 2 * kStride - 16;
        mb.McRound->Kernel[0](d, s, kStride);
        mb.McRound->Kernel[0](d + 8 * kStride, s + 8 * kStride, kStride);
        mb.Emms();
        benchmark::ClobberMemory();
        ++n;
    }
}

void AddBlock(benchmark::State& state, int32_t type)
{
    K_MB_DSP mb{};
    SetupMbDsp(&mb, type);
    QuantBench q(0);
    Blocks blocks(q.dsp);
    Plane picture;
    int n = 0;
    for (auto _ : state) {
        mb.AddBlock(picture.At(n % 4, (n / 4) % 2), blocks.residual[n % Blocks::kCount], kStride);
        benchmark::ClobberMemory();
        ++n;
    }
    mb.Emms();
}

void LoadBlock(benchmark::State& state, int32_t type)
{
    K_MB_DSP mb{};
    SetupMbDsp(&mb, type);
    Plane picture;
    alignas(16) int16_t block[64];
    int n = 0;
    for (auto _ : state) {
        mb.LoadBlock(block, picture.At(n % 4, (n / 4) % 2), kStride);
        benchmark::DoNotOptimize(block);
        ++n;
    }
    mb.Emms();
}

using BenchFn = void (*)(benchmark::State&, int32_t);

struct Kernel {
    const char* name;
    BenchFn fn;
    bool mbFamily; // only the macroblock family has a distinct x86 record
};

const Kernel kKernels[] = {
    {"ImgSad16x16", Sad16x16, false},
    {"ImgSad8x8x4", Sad16x16As4x8x8, false},
    {"ForwardDct", ForwardDct, false},
    {"InverseDct", InverseDct, false},
    {"InverseDctOnEncodeBlocks", InverseDctOnEncodeBlocks<false>, false},
    {"InverseDctAllOnEncodeBlocks", InverseDctOnEncodeBlocks<true>, false},
    {"BlockCopyBaseline", BlockCopyBaseline, false},
    {"QuantInter", QuantInter, false},
    {"QuantIntra", QuantIntra, false},
    {"DequantInter", DequantInter, false},
    {"DequantIntra", DequantIntra, false},
    {"CopyMacroblock16x16", CopyMacroblock, true},
    {"McRound16x8Full", McRound<0>, true},
    {"McRound8x8Full", McRound<4>, true},
    {"McRound16x8Diagonal", McRound<3>, true},
    {"AddBlock", AddBlock, true},
    {"LoadBlock", LoadBlock, true},
};

const bool kRegistered = [] {
    for (const Kernel& k : kKernels)
        for (const Variant& v : kVariants) {
            if (v.type == 1 && !k.mbFamily)
                continue; // the plain x86 type runs the C quantiser and image records
            if (k.fn == BlockCopyBaseline && v.type != 0)
                continue;
            char name[64];
            std::snprintf(name, sizeof name, "%s/%s", k.name, v.label);
            benchmark::RegisterBenchmark(name, k.fn, v.type);
        }
    // One timing per registry line and variant.
    auto registerSlots = [](const auto& lines, auto fn, bool withX86) {
        for (const Variant& v : kVariants) {
            if (v.type == 1 && !withX86)
                continue; // the plain x86 type runs the C image record
            for (const auto& line : lines) {
                char name[64];
                std::snprintf(name, sizeof name, "Slot/%s/%s", line.name, v.label);
                benchmark::RegisterBenchmark(name, fn, &line, v.type);
            }
        }
    };
    registerSlots(dspk::kImgMeasureSlots, ImgMeasure, false);
    registerSlots(dspk::kImgFilterSlots, ImgFilter, false);
    registerSlots(dspk::kMbBlockSlots, MbBlock, true);
    registerSlots(dspk::kMbTableSlots, MbTable, true);
    registerSlots(dspk::kQuantSlots, QuantSlotCalls, false);
    return true;
}();

} // namespace
