#pragma once
#include <cstdint>
#include <cstring>
#include <string_view>

#include "TimeRecords.h"

// Elements of the store's sorted lists (CSortedArray). Each brings the
// less-than of its key.

// One record file of a play list: a path of at most 127 characters. Play lists
// are ordered by the start time in the file name: the 12 characters that
// follow the channel and its dash after the last backslash or slash (year, month, day,
// hour, minute), compared without regard to case.
struct PathEntry {
    PathEntry() = default;
    explicit PathEntry(std::string_view text)
    {
        const std::size_t n = text.size() < sizeof(path) - 1 ? text.size() : sizeof(path) - 1;
        std::memcpy(path, text.data(), n);
    }
    virtual ~PathEntry() = default;

    char path[128] = {};

    std::string_view Key() const
    {
        std::string_view p(path);
        // Store paths separate with '\\'; a backup or command-line path from a
        // POSIX caller may use '/'.
        const std::size_t slash = p.find_last_of("\\/");
        std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
        name = name.size() > 3 ? name.substr(3) : std::string_view{};
        return name.substr(0, 12);
    }

    friend bool operator<(const PathEntry& a, const PathEntry& b)
    {
        const std::string_view x = a.Key();
        const std::string_view y = b.Key();
        const std::size_t n = x.size() < y.size() ? x.size() : y.size();
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned char cx = Fold(static_cast<unsigned char>(x[i]));
            const unsigned char cy = Fold(static_cast<unsigned char>(y[i]));
            if (cx != cy)
                return cx < cy;
        }
        return x.size() < y.size();
    }

private:
    static unsigned char Fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }
};

// A caption or watermark record of a play list, ordered by its time.
struct TimedBlobEntry {
    static constexpr std::uint32_t kCapacity = 6920;

    TimedBlobEntry() = default;
    virtual ~TimedBlobEntry() = default;

    FILETIME time{};
    std::uint8_t data[kCapacity] = {};
    std::uint32_t length = 0;

    friend bool operator<(const TimedBlobEntry& a, const TimedBlobEntry& b)
    {
        return FileTimeTicks(a.time) < FileTimeTicks(b.time);
    }
};

// The address manager's tables (they stay empty).
struct KeyValueEntry {
    virtual ~KeyValueEntry() = default;
    std::uint32_t key = 0;
    std::uint32_t value = 1;
    friend bool operator<(const KeyValueEntry& a, const KeyValueEntry& b) { return a.key < b.key; }
};

struct KeyTextEntry {
    virtual ~KeyTextEntry() = default;
    std::uint32_t key = 0;
    std::uint32_t value = 0;
    char text[256] = {};
    friend bool operator<(const KeyTextEntry& a, const KeyTextEntry& b) { return a.key < b.key; }
};
