#pragma once
#include <array>
#include <cstdint>

// Which frames of a second a channel keeps: up to 30 keep (1) or skip (0)
// entries, walked round by Next.
class KFramePattern {
public:
    // `length` frames per second of the standard, `kept` of them wanted.
    void Build(int length, int kept);
    // Advances the position modulo the length and returns the entry there.
    bool Next();
    int Length() const { return m_length; }
    bool Entry(int index) const { return m_entries[std::size_t(index)] != 0; }

private:
    std::array<std::uint8_t, 30> m_entries{};
    int m_length = 0;
    int m_position = 0;
};
