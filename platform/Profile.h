#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace platform {

namespace detail {
template <class T>
struct IsSpan : std::false_type {};
template <class T, std::size_t N>
struct IsSpan<std::span<T, N>> : std::true_type {};
// A record whose bytes are its value: not a pointer or a view of other bytes.
template <class T>
concept PlainRecord = std::is_trivially_copyable_v<T> && !std::is_pointer_v<T> &&
                      !IsSpan<std::remove_cv_t<T>>::value;
} // namespace detail

// Profile (INI) files in the form the system's settings file has always had:
// "[Section]" lines and "key=value" lines. Section and key names are compared
// without regard to case (so "SYstem" and "store" land in [System] and
// [Store]); the first section or key of a name counts when a file repeats one.
//
// A struct value is the record's bytes as pairs of upper-case hexadecimal
// digits in memory order, followed by one more pair: the sum of the bytes
// modulo 256. The 4-byte int32 258 is written "ConfigVersion=0201000003".
// Such a value cannot be read (the reader reports it missing and leaves its
// output untouched) when the key is missing, its byte count differs from the
// size asked for, the text is not hexadecimal, or the checksum does not match.
//
// Writes keep the file's order: a new section goes at the end of the file, a
// new key at the end of its section, an existing key is replaced in place;
// other lines (comments, blank lines) stay as they were. Lines are read with
// CRLF or LF endings and written with CRLF, byte for byte as the original
// platform wrote this file, so a settings file moves between installations
// unchanged. Every save replaces the file in one step (temporary file in the
// same folder, flushed, renamed; mode 0640), so a crash or a failed write
// leaves the old file whole.
//
// Names and texts holding a line break, a key holding '=', or a section name
// holding ']' cannot be written (the file would no longer say what was meant).

// One profile file held in memory: load once, change, save once. A save of
// the whole settings (about 150 keys) is one read and one write this way.
// Not thread-safe; EditProfile serialises whole edits within the process.
class ProfileFile {
public:
    explicit ProfileFile(std::string path);

    const std::string& Path() const { return m_path; }

    // Reads the file; a missing file is an empty profile. False when the
    // file exists but cannot be read (the profile is then empty, and Save
    // refuses, so an unreadable file is never overwritten by accident). Save
    // refuses too before a first Load, which would lose the file's other keys.
    bool Load();
    // Writes the profile back atomically when it changed since the load (or
    // always, with `force`). Creates a missing folder (0750). False when the
    // file could not be written; the file on disk is then the old one.
    bool Save(bool force = false);
    bool IsDirty() const { return m_dirty; }

    // The value as stored, surrounding blanks removed; empty when missing.
    std::optional<std::string> GetString(std::string_view section, std::string_view key) const;
    // The value with surrounding blanks removed and one pair of enclosing
    // quotes (single or double) taken off, as profile strings are read.
    std::string GetString(std::string_view section, std::string_view key, std::string_view fallback) const;
    bool SetString(std::string_view section, std::string_view key, std::string_view value);

    bool GetStruct(std::string_view section, std::string_view key, std::span<std::byte> out) const;
    bool SetStruct(std::string_view section, std::string_view key, std::span<const std::byte> data);

    template <detail::PlainRecord T>
    bool GetStruct(std::string_view section, std::string_view key, T& out) const
    {
        return GetStruct(section, key, std::as_writable_bytes(std::span<T, 1>(&out, 1)));
    }
    template <detail::PlainRecord T>
    bool SetStruct(std::string_view section, std::string_view key, const T& value)
    {
        return SetStruct(section, key, std::as_bytes(std::span<const T, 1>(&value, 1)));
    }

    // True when the key was there.
    bool DeleteKey(std::string_view section, std::string_view key);
    // Removes the section's header and every line up to the next section.
    bool DeleteSection(std::string_view section);

    // Section names in file order, each name once (its first spelling).
    std::vector<std::string> Sections() const;
    // Key names of a section in file order; empty when there is no section.
    std::vector<std::string> Keys(std::string_view section) const;

    // The file's text as Save would write it.
    std::string Text() const;

private:
    struct Line {
        std::string text;  // the line as it stands, without its ending
        std::string key;   // the trimmed key of a "key=value" line, else empty
        std::size_t valueStart = 0;
    };
    struct Section {
        std::string name;  // empty for the lines before the first section
        std::string header;
        std::vector<Line> lines;
    };

    const Section* FindSection(std::string_view name) const;
    Section* FindSection(std::string_view name);
    static const Line* FindKey(const Section& section, std::string_view key);
    bool SetRaw(std::string_view section, std::string_view key, std::string_view value);
    void Parse(std::string_view text);

    std::string m_path;
    std::vector<Section> m_sections;
    bool m_dirty = false;
    bool m_readable = false; // loaded, and the file could be read
};

// The hexadecimal form of a struct value (with its checksum pair), and back.
std::string EncodeProfileStruct(std::span<const std::byte> data);
bool DecodeProfileStruct(std::string_view text, std::span<std::byte> out);

// Loads `path`, lets `edit` change it and saves it, all under one lock of the
// process, so edits from several threads never lose each other's keys. When
// `edit` returns false nothing is written and the result is false. False too
// when the file cannot be read (edit is then not called) or written.
bool EditProfile(const std::string& path, const std::function<bool(ProfileFile&)>& edit);

// The one-call forms, each a load (and for writes a save) of the file.
bool ReadProfileStruct(const std::string& path, std::string_view section, std::string_view key,
                       std::span<std::byte> out);
bool WriteProfileStruct(const std::string& path, std::string_view section, std::string_view key,
                        std::span<const std::byte> data);
std::string ReadProfileString(const std::string& path, std::string_view section, std::string_view key,
                              std::string_view fallback);
bool WriteProfileString(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view value);
bool DeleteProfileKey(const std::string& path, std::string_view section, std::string_view key);
std::vector<std::string> ProfileSections(const std::string& path);
std::vector<std::string> ProfileKeys(const std::string& path, std::string_view section);

template <detail::PlainRecord T>
bool ReadProfileStruct(const std::string& path, std::string_view section, std::string_view key, T& out)
{
    return ReadProfileStruct(path, section, key, std::as_writable_bytes(std::span<T, 1>(&out, 1)));
}

template <detail::PlainRecord T>
bool WriteProfileStruct(const std::string& path, std::string_view section, std::string_view key,
                        const T& value)
{
    return WriteProfileStruct(path, section, key, std::as_bytes(std::span<const T, 1>(&value, 1)));
}

} // namespace platform
