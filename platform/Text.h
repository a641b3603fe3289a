#pragma once
#include <cstddef>
#include <string_view>

namespace platform {

// Text helpers for the names, paths and plain-text files the system reads (settings,
// registry, drive table, port map, message names). Such names compare without
// regard to case in ASCII only, so the answer never depends on the locale a
// program happens to run in.

constexpr char ToLowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr char ToUpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

constexpr bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ToLowerAscii(a[i]) != ToLowerAscii(b[i]))
            return false;
    }
    return true;
}

// Hash and equality of names without regard to case (ASCII), for hash
// tables keyed by such names: names that EqualsNoCase holds equal hash alike.
struct NoCaseHash {
    std::size_t operator()(std::string_view s) const noexcept
    {
        std::size_t h = 14695981039346656037ull; // FNV-1a over the lower-case bytes
        for (const char c : s)
            h = (h ^ static_cast<unsigned char>(ToLowerAscii(c))) * 1099511628211ull;
        return h;
    }
};
struct NoCaseEqual {
    bool operator()(std::string_view a, std::string_view b) const noexcept { return EqualsNoCase(a, b); }
};

// The value of a hexadecimal digit of either case; -1 for any other character.
constexpr int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// `text` without the characters of `blanks` at either end. Each file format
// has its own idea of a blank, so the caller names them.
constexpr std::string_view TrimChars(std::string_view text, std::string_view blanks)
{
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// A path without the slashes at its end; the root "/" stays as it is.
constexpr std::string_view WithoutTrailingSlashes(std::string_view path)
{
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    return path;
}

} // namespace platform
