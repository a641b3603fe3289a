#include "DspCpu.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <mmintrin.h>
#define DSPK_X86 1
#else
#define DSPK_X86 0
#endif

namespace {

// Detection state and feature set in one word, so that another thread sees
// either "undetected" or the complete set, never a partial one.
constexpr uint32_t kDetected = 0x80000000u;
std::atomic<uint32_t> g_cpuState{0};
std::atomic<int> g_detections{0};
std::atomic<int32_t> g_forcedType{-1};

} // namespace

uint32_t DetectCpu()
{
    uint32_t features = 0;
#if DSPK_X86
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // __get_cpuid performs the EFLAGS ID-bit test where CPUID may be missing
    // (32-bit processors) and answers 0 there.
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        features |= kCpuFeatureCpuid;
        if (edx & 0x800000u)
            features |= kCpuFeatureMmx;
        // No probe instruction is needed: on x86-64 the SSE state is always
        // enabled, and Linux enables it on every 32-bit processor that has
        // it, so an SSE instruction cannot fault here.
        if (edx & 0x2000000u)
            features |= kCpuFeatureSse;
        if (edx & 0x4000000u)
            features |= kCpuFeatureSse2;
    }
#endif
    g_detections.fetch_add(1, std::memory_order_relaxed);
    return features;
}

namespace dspk {

int32_t CpuTypeFromFeatures(uint32_t features)
{
    if (features & kCpuFeatureSse2)
        return kCpuSse2;
    if (features & kCpuFeatureSse)
        return kCpuSse;
    if (features & kCpuFeatureMmx)
        return kCpuMmx;
    return kCpuX86;
}

uint32_t CpuFeatures()
{
    uint32_t state = g_cpuState.load(std::memory_order_acquire);
    if (!(state & kDetected)) {
        // Two threads may both detect; they store the same value.
        state = DetectCpu() | kDetected;
        g_cpuState.store(state, std::memory_order_release);
    }
    return state & ~kDetected;
}

int DetectionCount() { return g_detections.load(std::memory_order_relaxed); }

void ForceCpuType(int32_t type) { g_forcedType.store(type < 0 ? -1 : type, std::memory_order_relaxed); }

} // namespace dspk

int32_t GetCpuType()
{
    const int32_t forced = g_forcedType.load(std::memory_order_relaxed);
    if (forced >= 0)
        return forced;
    return dspk::CpuTypeFromFeatures(dspk::CpuFeatures());
}

void DspEmms()
{
#if DSPK_X86
    _mm_empty();
#endif
}

void DspNoEmms() {}

int32_t BlockSquaredError(const int16_t* a, const int16_t* b)
{
    uint32_t sum = 0;
    for (int i = 0; i < 64; ++i) {
        // The square of a difference of two 16-bit values can pass 2^31; the
        // sum wraps at 32 bits anyway, so form it unsigned.
        const uint32_t d = static_cast<uint32_t>(int32_t{a[i]} - int32_t{b[i]});
        sum += d * d;
    }
    return static_cast<int32_t>(sum);
}

int32_t BlockEnergy(const int16_t* a)
{
    uint32_t sum = 0;
    for (int i = 0; i < 64; ++i)
        sum += static_cast<uint32_t>(int32_t{a[i]} * int32_t{a[i]});
    return static_cast<int32_t>(sum);
}
