#pragma once
// The quantiser record's slots, one line each: the kernel tests check every
// line in every template against its reference record (the plain members; the
// SIMD templates answer to the scalar models) and
// CodecKernelsBench times every line. A slot without a line fails the build
// (the count below); a line naming a slot twice fails the kernel tests.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "K_QUANT_DSP.h"
#include "QuantKernels.h"

namespace dspk {

// The quantisers' and dequantisers' common form: dst from src by the table's
// step q and one more argument (the DC divisor or multiplier, or the row mask).
using CoderFn = void (*)(int16_t* dst, const int16_t* src, const int16_t* table, int32_t q, int32_t extra);

// What a slot reads.
enum class QuantInput {
    Residual,     // sample differences: forward transform, quantisers, ClearBlock
    Levels,       // quantised levels within +-127: dequantisers
    Coefficients, // a transformed residual: inverse transforms
};

// The extra argument that stands for a random row mask (0 to 255).
inline constexpr int32_t kRandomRowMask = -1;

struct QuantSlot {
    const char* name;
    QuantInput input;
    int32_t extra;  // the coder's extra argument, or kRandomRowMask
    bool topFour;   // the plain member reads only rows 0 to 3, the others must be zero
    // Exactly one of these names the slot.
    QuantInterFn K_QUANT_DSP::*quantInter;
    CoderFn K_QUANT_DSP::*coder;
    BlockFn K_QUANT_DSP::*inPlace;
    BlockPictureFn K_QUANT_DSP::*toPicture;

    // Runs the slot of `dsp` on `src`: the result in dst (and, for the slots
    // that write samples, in the 8x8 samples at `picture`). Returns the sum
    // QuantInter answers, else 0.
    int32_t Run(const K_QUANT_DSP& dsp, int16_t* dst, const int16_t* src, uint8_t* picture, int32_t stride,
                const int16_t* table, int32_t q, int32_t extraValue) const
    {
        if (quantInter != nullptr)
            return (dsp.*quantInter)(dst, src, table, q);
        if (coder != nullptr) {
            (dsp.*coder)(dst, src, table, q, extraValue);
            return 0;
        }
        std::memcpy(dst, src, 64 * sizeof(int16_t));
        if (inPlace != nullptr)
            (dsp.*inPlace)(dst);
        else
            (dsp.*toPicture)(dst, picture, stride);
        return 0;
    }
};

inline constexpr QuantSlot kQuantSlots[] = {
    {"QuantIntra", QuantInput::Residual, 8, false, nullptr, &K_QUANT_DSP::QuantIntra, nullptr, nullptr},
    {"QuantInter", QuantInput::Residual, 0, false, &K_QUANT_DSP::QuantInter, nullptr, nullptr, nullptr},
    {"DequantIntra", QuantInput::Levels, 8, false, nullptr, &K_QUANT_DSP::DequantIntra, nullptr, nullptr},
    {"DequantInter", QuantInput::Levels, kRandomRowMask, false, nullptr, &K_QUANT_DSP::DequantInter, nullptr,
     nullptr},
    {"ClearBlock", QuantInput::Residual, 0, false, nullptr, nullptr, &K_QUANT_DSP::ClearBlock, nullptr},
    {"ForwardDct", QuantInput::Residual, 0, false, nullptr, nullptr, &K_QUANT_DSP::ForwardDct, nullptr},
    {"InverseDctAll", QuantInput::Coefficients, 0, false, nullptr, nullptr, &K_QUANT_DSP::InverseDctAll, nullptr},
    {"InverseDct", QuantInput::Coefficients, 0, false, nullptr, nullptr, &K_QUANT_DSP::InverseDct, nullptr},
    {"InverseDctPut", QuantInput::Coefficients, 0, false, nullptr, nullptr, nullptr, &K_QUANT_DSP::InverseDctPut},
    {"InverseDctAdd", QuantInput::Coefficients, 0, false, nullptr, nullptr, nullptr, &K_QUANT_DSP::InverseDctAdd},
    {"InverseDctTop4", QuantInput::Coefficients, 0, true, nullptr, nullptr, &K_QUANT_DSP::InverseDctTop4, nullptr},
    {"InverseDctTop4Put", QuantInput::Coefficients, 0, true, nullptr, nullptr, nullptr,
     &K_QUANT_DSP::InverseDctTop4Put},
    {"InverseDctTop4Add", QuantInput::Coefficients, 0, true, nullptr, nullptr, nullptr,
     &K_QUANT_DSP::InverseDctTop4Add},
};

// Name, Emms and QuantInitTable have their own tests, and so have the six
// sequence slots (7 to 12), which call the record's own members.
inline constexpr std::size_t kQuantOtherSlots = 9;

static_assert(std::size(kQuantSlots) + kQuantOtherSlots == offsetof(K_QUANT_DSP, StatsOn) / sizeof(void*),
              "a slot of K_QUANT_DSP has no line in QuantSlots.h");

// The slot index a line names (its offset in the record, in pointers).
inline std::size_t QuantSlotIndex(const QuantSlot& line)
{
    static const K_QUANT_DSP record{};
    const void* member = line.quantInter != nullptr ? static_cast<const void*>(&(record.*line.quantInter))
                         : line.coder != nullptr    ? static_cast<const void*>(&(record.*line.coder))
                         : line.inPlace != nullptr  ? static_cast<const void*>(&(record.*line.inPlace))
                                                    : static_cast<const void*>(&(record.*line.toPicture));
    return static_cast<std::size_t>(static_cast<const char*>(member) - reinterpret_cast<const char*>(&record)) /
           sizeof(void*);
}

// The record a template's slots must equal: the plain members (the slot that
// transforms every row answering to the one that skips empty rows), or for the
// SIMD templates the scalar models of their members (on the SIMD table).
inline K_QUANT_DSP QuantReferenceRecord(bool simd)
{
    using namespace quant;
    K_QUANT_DSP record{};
    SetupQuantDsp(&record, kCpuPlain, 0);
    record.InverseDctAll = InverseDctC;
    if (simd) {
        record.QuantInitTable = QuantInitTableSimd;
        record.QuantIntra = QuantIntraModel;
        record.QuantInter = QuantInterModel;
        record.DequantIntra = DequantIntraModel;
        record.DequantInter = DequantInterModel;
        record.ForwardDct = ForwardDctModel;
        record.InverseDctAll = InverseDctModel;
        record.InverseDct = InverseDctModel;
        record.InverseDctPut = InverseDctPutModel;
        record.InverseDctAdd = InverseDctAddModel;
        record.InverseDctTop4 = InverseDctTop4Model;
        record.InverseDctTop4Put = InverseDctTop4PutModel;
        record.InverseDctTop4Add = InverseDctTop4AddModel;
    }
    return record;
}

} // namespace dspk
