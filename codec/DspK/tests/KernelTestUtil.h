#pragma once
// Shared helpers of the kernel tests: the CPU types with their record names,
// a fixed-seed random source, sample patterns and picture windows allocated to
// the exact bytes a kernel may touch, so that AddressSanitizer reports any
// read or write outside them.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace dspk_test {

struct CpuCase {
    int32_t type;
    const char* quant;
    const char* img;
    const char* mb;
};

// Types 0 to 4 as the set-ups number them.
inline const std::vector<CpuCase>& AllCpuTypes()
{
    static const std::vector<CpuCase> cases = {
        {0, "H263-C", "IMG--C-", "MB--C-"},       {1, "H263-C", "IMG--C-", "MB-x86"},
        {2, "H263-MMX", "IMG-MMX", "MB-MMX"},     {3, "H263-SSE", "IMG-SSE", "MB-SSE"},
        {4, "H263-SSE2", "IMG-SSE2", "MB-SSE2"},
    };
    return cases;
}

// A fixed-seed source, restarted for every test so that a test sees the same
// inputs whether it runs alone or with the others.
inline std::mt19937& Rng()
{
    static std::mt19937 rng(0x5eed2630u);
    static const ::testing::TestInfo* owner = nullptr;
    const ::testing::TestInfo* current = ::testing::UnitTest::GetInstance()->current_test_info();
    if (current != owner) {
        owner = current;
        rng.seed(0x5eed2630u);
    }
    return rng;
}

inline int RandomInt(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(Rng()); }

// Sample patterns the vector kernels find hardest.
enum class Pattern { Random, AllZero, All255, AlternateColumns, AlternateRows, Checkerboard, Ramp };

inline const std::vector<Pattern>& AllPatterns()
{
    static const std::vector<Pattern> patterns = {Pattern::Random,          Pattern::AllZero,
                                                  Pattern::All255,          Pattern::AlternateColumns,
                                                  Pattern::AlternateRows,   Pattern::Checkerboard,
                                                  Pattern::Ramp};
    return patterns;
}

inline uint8_t PatternSample(Pattern p, int y, int x, bool inverted)
{
    uint8_t v = 0;
    switch (p) {
    case Pattern::Random: return static_cast<uint8_t>(RandomInt(0, 255));
    case Pattern::AllZero: v = 0; break;
    case Pattern::All255: v = 255; break;
    case Pattern::AlternateColumns: v = (x & 1) ? 255 : 0; break;
    case Pattern::AlternateRows: v = (y & 1) ? 255 : 0; break;
    case Pattern::Checkerboard: v = ((x ^ y) & 1) ? 255 : 0; break;
    case Pattern::Ramp: v = static_cast<uint8_t>(x * 13 + y * 7); break;
    }
    return inverted ? static_cast<uint8_t>(255 - v) : v;
}

// A picture window of `rows` rows and `cols` columns at `stride`, starting
// `offset` bytes into its allocation; `before` rows and `left` columns lie
// ahead of the window's origin (for kernels that read a border). Nothing
// beyond the last byte of the window is allocated.
class Window {
public:
    Window(int rows, int cols, int stride, int offset = 0, int before = 0, int left = 0)
        : m_stride(stride), m_rows(rows + before), m_cols(cols + left)
    {
        m_size = static_cast<std::size_t>(offset) + static_cast<std::size_t>(m_rows - 1) * stride + m_cols;
        m_data.reset(new uint8_t[m_size]);
        std::memset(m_data.get(), 0xA5, m_size);
        m_origin = m_data.get() + offset + static_cast<std::size_t>(before) * stride + left;
        m_first = m_data.get() + offset;
    }

    uint8_t* Origin() { return m_origin; }
    int Stride() const { return m_stride; }
    // Fills every row and column of the window (border included) from a
    // pattern, with (y, x) counted from the window's origin.
    void Fill(Pattern p, bool inverted = false)
    {
        const int before = static_cast<int>((m_origin - m_first) / m_stride);
        const int left = static_cast<int>((m_origin - m_first) % m_stride);
        for (int y = 0; y < m_rows; ++y)
            for (int x = 0; x < m_cols; ++x)
                m_first[static_cast<std::size_t>(y) * m_stride + x] = PatternSample(p, y - before, x - left, inverted);
    }
    std::vector<uint8_t> Bytes() const { return std::vector<uint8_t>(m_data.get(), m_data.get() + m_size); }
    void SetBytes(const std::vector<uint8_t>& bytes) { std::memcpy(m_data.get(), bytes.data(), m_size); }

private:
    std::unique_ptr<uint8_t[]> m_data;
    std::size_t m_size = 0;
    uint8_t* m_first = nullptr;
    uint8_t* m_origin = nullptr;
    int m_stride, m_rows, m_cols;
};

inline void RandomBlock(int16_t* block, int lo, int hi)
{
    for (int i = 0; i < 64; ++i)
        block[i] = static_cast<int16_t>(RandomInt(lo, hi));
}

} // namespace dspk_test
