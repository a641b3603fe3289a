#pragma once
// The image record's slots, one line each. The kernel tests check every line
// in every template against the plain record and CodecKernelsBench times every
// line, so a slot or a member added to K_IMG_DSP is tested and measured once
// it has its line; a slot without one fails the build (the count below) and a
// line naming a slot twice fails the kernel tests.
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "K_IMG_DSP.h"

namespace dspk {

// Measures (slots 2 to 14): the area read at the first block (and at the
// second, for two-block measures).
struct ImgMeasureSlot {
    const char* name;
    int rows;
    int cols;
    ImgPairFn K_IMG_DSP::*pair; // two-block measures
    ImgOneFn K_IMG_DSP::*one;   // one-block measures

    bool TwoBlocks() const { return pair != nullptr; }
    int32_t Run(const K_IMG_DSP& d, const uint8_t* a, const uint8_t* b, int32_t stride) const
    {
        return pair != nullptr ? (d.*pair)(a, b, stride) : (d.*one)(a, stride);
    }
};

inline constexpr ImgMeasureSlot kImgMeasureSlots[] = {
    {"ImgSad8x8", 8, 8, &K_IMG_DSP::ImgSad8x8, nullptr},
    {"ImgSad16x16Even", 15, 16, &K_IMG_DSP::ImgSad16x16Even, nullptr},
    {"ImgSad16x16", 16, 16, &K_IMG_DSP::ImgSad16x16, nullptr},
    {"ImgRowDiff16x8", 8, 16, nullptr, &K_IMG_DSP::ImgRowDiff16x8},
    {"ImgSsd8x8", 8, 8, &K_IMG_DSP::ImgSsd8x8, nullptr},
    {"ImgSsd16x16Even", 15, 16, &K_IMG_DSP::ImgSsd16x16Even, nullptr},
    {"ImgSsd16x16", 16, 16, &K_IMG_DSP::ImgSsd16x16, nullptr},
    {"ImgMean8x8", 8, 8, nullptr, &K_IMG_DSP::ImgMean8x8},
    {"ImgMean16x16", 16, 16, nullptr, &K_IMG_DSP::ImgMean16x16},
    {"ImgMeanSq8x8", 8, 8, nullptr, &K_IMG_DSP::ImgMeanSq8x8},
    {"ImgMeanSq16x16", 16, 16, nullptr, &K_IMG_DSP::ImgMeanSq16x16},
    {"ImgVar16x16", 16, 16, nullptr, &K_IMG_DSP::ImgVar16x16},
    {"ImgAbsDev16x16", 16, 16, nullptr, &K_IMG_DSP::ImgAbsDev16x16},
};

// Filters (slots 15 to 18): a 16x16 area and its one-sample border in, 8x8 out.
struct ImgFilterSlot {
    const char* name;
    ImgFilterFn K_IMG_DSP::*bytes;        // unsigned results
    ImgSignedFilterFn K_IMG_DSP::*signedBytes; // signed results

    void Run(const K_IMG_DSP& d, uint8_t* out, int32_t outStride, const uint8_t* in, int32_t inStride) const
    {
        if (bytes != nullptr)
            (d.*bytes)(out, outStride, in, inStride);
        else
            (d.*signedBytes)(reinterpret_cast<int8_t*>(out), outStride, in, inStride);
    }
};

inline constexpr ImgFilterSlot kImgFilterSlots[] = {
    {"ImgDecimate16x16", &K_IMG_DSP::ImgDecimate16x16, nullptr},
    {"ImgGradX16x16", nullptr, &K_IMG_DSP::ImgGradX16x16},
    {"ImgGradY16x16", nullptr, &K_IMG_DSP::ImgGradY16x16},
    {"ImgGradEnergy16x16", &K_IMG_DSP::ImgGradEnergy16x16, nullptr},
};

// Every kernel slot (all but the name and the EMMS hook) has one line.
static_assert(std::size(kImgMeasureSlots) + std::size(kImgFilterSlots) == sizeof(K_IMG_DSP) / sizeof(void*) - 2,
              "a slot of K_IMG_DSP has no line in ImgSlots.h");

// The slot index a line names (its offset in the record, in pointers).
template <class Fn>
std::size_t SlotIndex(Fn K_IMG_DSP::*member)
{
    static const K_IMG_DSP record{};
    return static_cast<std::size_t>(reinterpret_cast<const char*>(&(record.*member)) -
                                    reinterpret_cast<const char*>(&record)) /
           sizeof(void*);
}

} // namespace dspk
