#pragma once
// The macroblock record's slots, one line each: the kernel tests check every
// line in every variant against the plain record and CodecKernelsBench times
// every line. A slot without a line fails the build (the count below); a line
// naming a slot twice fails the kernel tests.
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "K_MB_DSP.h"

namespace dspk {

using ToPictureFn = void (*)(uint8_t* picture, const int16_t* blocks, int32_t stride);
using FromPictureFn = void (*)(int16_t* blocks, const uint8_t* picture, int32_t stride);
using DifferenceFn = void (*)(int16_t* blocks, const uint8_t* a, const uint8_t* b, int32_t stride);

// Slots 2 to 11: one 8x8 block or a pair side by side, between 16-bit entries
// and the picture (`a`; the difference slots also read `b`).
struct MbBlockSlot {
    const char* name;
    int blocks;
    ToPictureFn K_MB_DSP::*toPicture;
    FromPictureFn K_MB_DSP::*fromPicture;
    DifferenceFn K_MB_DSP::*difference;

    void Run(const K_MB_DSP& mb, uint8_t* a, const uint8_t* b, int16_t* entries, int32_t stride) const
    {
        if (toPicture != nullptr)
            (mb.*toPicture)(a, entries, stride);
        else if (fromPicture != nullptr)
            (mb.*fromPicture)(entries, a, stride);
        else
            (mb.*difference)(entries, a, b, stride);
    }
};

inline constexpr MbBlockSlot kMbBlockSlots[] = {
    {"StoreBlockPair", 2, &K_MB_DSP::StoreBlockPair, nullptr, nullptr},
    {"StoreBlock", 1, &K_MB_DSP::StoreBlock, nullptr, nullptr},
    {"AddBlockPair", 2, &K_MB_DSP::AddBlockPair, nullptr, nullptr},
    {"AddBlock", 1, &K_MB_DSP::AddBlock, nullptr, nullptr},
    {"LoadBlockPair", 2, nullptr, &K_MB_DSP::LoadBlockPair, nullptr},
    {"LoadBlock", 1, nullptr, &K_MB_DSP::LoadBlock, nullptr},
    {"SubBlockPair", 2, nullptr, &K_MB_DSP::SubBlockPair, nullptr},
    {"SubBlock", 1, nullptr, &K_MB_DSP::SubBlock, nullptr},
    {"DiffBlockPair", 2, nullptr, nullptr, &K_MB_DSP::DiffBlockPair},
    {"DiffBlock", 1, nullptr, nullptr, &K_MB_DSP::DiffBlock},
};

// Slots 12 to 14: the prediction tables, each of 12 kernels.
struct MbTableSlot {
    const char* name;
    const K_MC_TABLE* K_MB_DSP::*table;
};

inline constexpr MbTableSlot kMbTableSlots[] = {
    {"McRound", &K_MB_DSP::McRound},
    {"McNoRound", &K_MB_DSP::McNoRound},
    {"McAverage", &K_MB_DSP::McAverage},
};

// Slot 15, ExtendBorders, has its own test and no per-call figure.
inline constexpr std::size_t kMbOtherSlots = 1;

static_assert(std::size(kMbBlockSlots) + std::size(kMbTableSlots) + kMbOtherSlots ==
                  sizeof(K_MB_DSP) / sizeof(void*) - 2,
              "a slot of K_MB_DSP has no line in MbSlots.h");

// The slot index a line names (its offset in the record, in pointers).
template <class Member>
std::size_t MbSlotIndex(Member K_MB_DSP::*member)
{
    static const K_MB_DSP record{};
    return static_cast<std::size_t>(reinterpret_cast<const char*>(&(record.*member)) -
                                    reinterpret_cast<const char*>(&record)) /
           sizeof(void*);
}

} // namespace dspk
