#pragma once
// CPU type detection and the parts shared by the engine's three dispatch
// records (K_QUANT_DSP, K_IMG_DSP, K_MB_DSP): the EMMS hooks and the block
// error sums that the quantiser record's statistics use.
#include <cstdint>

// CPU types, as the set-ups take them. GetCpuType only answers 1 to 4; 0 and
// 7 exist for callers that pick a record family themselves.
inline constexpr int32_t kCpuPlain = 0;
inline constexpr int32_t kCpuX86 = 1;
inline constexpr int32_t kCpuMmx = 2;
inline constexpr int32_t kCpuSse = 3;
inline constexpr int32_t kCpuSse2 = 4;
inline constexpr int32_t kCpuDetect = 7;

// Bits of the process-wide feature set.
inline constexpr uint32_t kCpuFeatureCpuid = 0x01;
inline constexpr uint32_t kCpuFeatureMmx = 0x02;
inline constexpr uint32_t kCpuFeatureSse = 0x04;
inline constexpr uint32_t kCpuFeatureSse2 = 0x08;

// Reads the processor's features (never cached; GetCpuType caches them).
uint32_t DetectCpu();

// The CPU type of this processor, 1 to 4; detects once per process.
int32_t GetCpuType();

// EMMS hooks of slot 1: the MMX-family records carry DspEmms, the plain ones
// DspNoEmms. Callers run the hook after a kernel or a run of kernels and
// before their own floating-point code.
void DspEmms();
void DspNoEmms();

// Sum over 64 entries of (a[i] - b[i])^2, kept to 32 bits (wraps).
int32_t BlockSquaredError(const int16_t* a, const int16_t* b);
// Sum over 64 entries of a[i]^2, kept to 32 bits (wraps).
int32_t BlockEnergy(const int16_t* a);

namespace dspk {

// The type GetCpuType answers for a feature set: SSE2 first, then SSE, MMX,
// else the plain x86 type (also for a processor without CPUID).
int32_t CpuTypeFromFeatures(uint32_t features);

// The detected feature set (detects if needed).
uint32_t CpuFeatures();

// How many times this process has run the CPUID detection (for tests).
int DetectionCount();

// Test hook: makes GetCpuType answer `type` (0 to 4) so that an encoder set up
// afterwards takes that type's records; a negative type restores detection.
void ForceCpuType(int32_t type);

// Forces `type` for the records set up while it lives, then restores detection.
class ScopedCpuType {
public:
    explicit ScopedCpuType(int32_t type) { ForceCpuType(type); }
    ~ScopedCpuType() { ForceCpuType(-1); }
    ScopedCpuType(const ScopedCpuType&) = delete;
    ScopedCpuType& operator=(const ScopedCpuType&) = delete;
};

} // namespace dspk

// The SSE2 intrinsic members are built where the compiler targets SSE2 (always
// on x86-64); elsewhere the SIMD slots hold portable models of them.
#if defined(__SSE2__) && !defined(DSPK_PORTABLE_ONLY)
#define DSPK_HAVE_SSE2 1
#else
#define DSPK_HAVE_SSE2 0
#endif
