/*
 * Reads and edits settings files made of sections and key=value lines, keeping lines that are not
 * edited as they were. Parse() cuts the text into sections of raw lines, the first of which holds
 * whatever stands before any header. Lookups ignore case and take the first match. Setters and
 * deletions change only the copy in memory and mark it dirty; Save() writes it out through Text().
 * EditProfile() joins load, change and save under one mutex, and the free functions that write go
 * through it, while those that read load a fresh copy without the lock.
 */
#include "platform/Profile.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <unordered_set>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace platform {
namespace {

// A settings file is a few hundred kilobytes at most; anything far larger is
// not one of ours and is not read into memory.
constexpr std::size_t kMaxFileSize = 64u << 20;

// Held from load to save, so that two threads editing a file cannot each write back a copy lacking
// the other's change.
std::mutex g_editMutex;

// Blanks around names and values are spaces and tabs only.
std::string_view Trim(std::string_view s) { return TrimChars(s, " \t"); }

// A line break inside a name or value would turn into an extra line at the next load.
bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

} // namespace

// Writes two digits for each byte, then the low eight bits of the sum of the bytes as two more.
// The bytes 01 FF add up to 0x100, so the text is "01FF00"; no bytes at all give "00".
std::string EncodeProfileStruct(std::span<const std::byte> data)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(data.size() * 2 + 2);
    unsigned sum = 0;
    for (std::byte b : data) {
        const auto v = static_cast<unsigned>(b);
        sum += v;
        text += kHex[v >> 4];
        text += kHex[v & 0xF];
    }
    text += kHex[(sum >> 4) & 0xF];
    text += kHex[sum & 0xF];
    return text;
}

bool DecodeProfileStruct(std::string_view text, std::span<std::byte> out)
{
    // The length must fit exactly: four bytes need ten characters.
    if (text.size() != out.size() * 2 + 2)
        return false;
    // The extra element takes the checksum. Decoding into this buffer first leaves `out` untouched
    // when a digit or the checksum is wrong.
    std::vector<std::byte> bytes(out.size() + 1);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int hi = HexDigitValue(text[2 * i]);
        const int lo = HexDigitValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes[i] = static_cast<std::byte>(hi * 16 + lo);
    }
    unsigned sum = 0;
    for (std::size_t i = 0; i < out.size(); ++i)
        sum += static_cast<unsigned>(bytes[i]);
    if (static_cast<std::byte>(sum & 0xFF) != bytes.back())
        return false;
    std::copy(bytes.begin(), bytes.end() - 1, out.begin());
    return true;
}

// The nameless first section is present from the start, so Parse always has a section to add lines
// to.
ProfileFile::ProfileFile(std::string path) : m_path(std::move(path)) { m_sections.push_back(Section{}); }

bool ProfileFile::Load()
{
    // The old content goes before the read, so a failed load leaves an empty profile and not the
    // previous one.
    m_sections.clear();
    m_sections.push_back(Section{});
    m_dirty = false;
    auto text = ReadSmallFile(m_path, kMaxFileSize);
    m_readable = text.has_value();
    if (text)
        Parse(*text);
    return m_readable;
}

void ProfileFile::Parse(std::string_view text)
{
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // On a last line without a line break, end is npos: substr then takes the rest, and the
        // step below empties the text.
        std::string_view raw = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // With the '\r' dropped, both kinds of line ending parse alike.
        if (!raw.empty() && raw.back() == '\r')
            raw.remove_suffix(1);
        const std::string_view trimmed = Trim(raw);
        if (!trimmed.empty() && trimmed.front() == '[') {
            const std::size_t close = trimmed.find(']');
            // For "[ Video ] x" the ']' is at 8, so seven characters are taken and trimmed to
            // "Video". Without a ']' the rest of the line is the name. The raw header is stored
            // too, so text after the bracket is written back.
            const std::string_view name =
                Trim(trimmed.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
            m_sections.push_back(Section{std::string(name), std::string(raw), {}});
            continue;
        }
        Line line{std::string(raw), {}, 0};
        const std::size_t eq = raw.find('=');
        // Blank lines, comments and lines without '=' keep an empty key: lookups pass over them,
        // but Text() still writes them.
        if (eq != std::string_view::npos && !trimmed.empty() && trimmed.front() != ';') {
            line.key = std::string(Trim(raw.substr(0, eq)));
            // An offset into the raw line: in "Rate = 25" the '=' is at 5, so the value starts at
            // 6 and is trimmed when read.
            line.valueStart = eq + 1;
        }
        m_sections.back().lines.push_back(std::move(line));
    }
}

bool ProfileFile::Save(bool force)
{
    // Saving after a failed load would replace the file with a nearly empty one. errno is set by
    // hand for a caller that reports it.
    if (!m_readable) {
        errno = EIO;
        return false;
    }
    if (!m_dirty && !force)
        return true;
    if (!CreateFolderTree(FolderOf(m_path)).ok())
        return false;
    if (!ReplaceFileAtomically(m_path, Text(), 0640).ok())
        return false;
    // Cleared only after the replacement succeeded, so a failed save can be tried again.
    m_dirty = false;
    return true;
}

std::string ProfileFile::Text() const
{
    std::string out;
    for (std::size_t s = 0; s < m_sections.size(); ++s) {
        const Section& section = m_sections[s];
        // The first section has no header to write.
        if (s != 0) {
            out += section.header;
            out += "\r\n";
        }
        for (const Line& line : section.lines) {
            out += line.text;
            // Every line gets this ending, so a file that used plain '\n' is converted when it is
            // saved.
            out += "\r\n";
        }
    }
    return out;
}

const ProfileFile::Section* ProfileFile::FindSection(std::string_view name) const
{
    name = Trim(name);
    // The search starts at 1, so lines before the first header cannot be reached by name. Of two
    // sections with the same name the first is found.
    for (std::size_t s = 1; s < m_sections.size(); ++s) {
        if (EqualsNoCase(m_sections[s].name, name))
            return &m_sections[s];
    }
    return nullptr;
}

ProfileFile::Section* ProfileFile::FindSection(std::string_view name)
{
    // as_const selects the const overload; without it this method would call itself.
    return const_cast<Section*>(std::as_const(*this).FindSection(name));
}

const ProfileFile::Line* ProfileFile::FindKey(const Section& section, std::string_view key)
{
    key = Trim(key);
    // Lines that are not settings have an empty key, so an empty name must not match them.
    if (key.empty())
        return nullptr;
    for (const Line& line : section.lines) {
        if (!line.key.empty() && EqualsNoCase(line.key, key))
            return &line;
    }
    return nullptr;
}

std::optional<std::string> ProfileFile::GetString(std::string_view section, std::string_view key) const
{
    const Section* s = FindSection(section);
    if (!s)
        return std::nullopt;
    const Line* line = FindKey(*s, key);
    if (!line)
        return std::nullopt;
    // Quotes around the value are kept here; the overload with a fallback takes them off.
    return std::string(Trim(std::string_view(line->text).substr(line->valueStart)));
}

std::string ProfileFile::GetString(std::string_view section, std::string_view key, std::string_view fallback) const
{
    auto value = GetString(section, key);
    if (!value)
        return std::string(fallback);
    std::string& v = *value;
    // Removes one pair of equal quotes. The size test keeps a lone quote from counting as both
    // ends.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return v;
}

bool ProfileFile::SetRaw(std::string_view section, std::string_view key, std::string_view value)
{
    section = Trim(section);
    key = Trim(key);
    // Refuses what would not read back the same: a ']' would end the section name early, a '='
    // would split the key, and a key starting with '[' or ';' would become a header or a comment.
    if (section.empty() || key.empty() || HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value) ||
        section.find(']') != std::string_view::npos || key.find('=') != std::string_view::npos ||
        key.front() == '[' || key.front() == ';')
        return false;
    Section* s = FindSection(section);
    if (!s) {
        m_sections.push_back(Section{std::string(section), std::string("[").append(section).append("]"), {}});
        // The pointer is taken after the push, which may move the sections in memory.
        s = &m_sections.back();
    }
    for (Line& line : s->lines) {
        if (!line.key.empty() && EqualsNoCase(line.key, key)) {
            // The key keeps the spelling it has in the file, but blanks around '=' go: setting
            // "Rate" to 30 turns "rate = 25" into "rate=30".
            std::string text = line.key + "=" + std::string(value);
            // Setting the same text again leaves the profile clean, so Save has nothing to write.
            if (text != line.text) {
                line.text = std::move(text);
                line.valueStart = line.key.size() + 1;
                m_dirty = true;
            }
            return true;
        }
    }
    // After the section's last line that says something, so blank lines that
    // separate it from the next section stay where they are.
    std::size_t at = s->lines.size();
    // With two settings and then a blank line, `at` goes from 3 to 2 and the new line lands before
    // the blank one.
    while (at > 0 && Trim(s->lines[at - 1].text).empty())
        --at;
    s->lines.insert(s->lines.begin() + static_cast<std::ptrdiff_t>(at),
                    Line{std::string(key) + "=" + std::string(value), std::string(key), key.size() + 1});
    m_dirty = true;
    return true;
}

bool ProfileFile::SetString(std::string_view section, std::string_view key, std::string_view value)
{
    return SetRaw(section, key, value);
}

bool ProfileFile::GetStruct(std::string_view section, std::string_view key, std::span<std::byte> out) const
{
    auto value = GetString(section, key);
    return value && DecodeProfileStruct(*value, out);
}

bool ProfileFile::SetStruct(std::string_view section, std::string_view key, std::span<const std::byte> data)
{
    return SetRaw(section, key, EncodeProfileStruct(data));
}

bool ProfileFile::DeleteKey(std::string_view section, std::string_view key)
{
    Section* s = FindSection(section);
    if (!s)
        return false;
    const Line* line = FindKey(*s, key);
    if (!line)
        return false;
    // FindKey returned a pointer into this vector, so the difference is the index of the line.
    // Only this first match is removed.
    s->lines.erase(s->lines.begin() + (line - s->lines.data()));
    m_dirty = true;
    return true;
}

bool ProfileFile::DeleteSection(std::string_view section)
{
    const Section* s = FindSection(section);
    if (!s)
        return false;
    m_sections.erase(m_sections.begin() + (s - m_sections.data()));
    m_dirty = true;
    return true;
}

std::vector<std::string> ProfileFile::Sections() const
{
    // One pass: a name counts the first time its folded form is seen.
    std::vector<std::string> names;
    // The set holds views of the names in m_sections, which does not change during the call.
    std::unordered_set<std::string_view, NoCaseHash, NoCaseEqual> seen;
    seen.reserve(m_sections.size());
    for (std::size_t s = 1; s < m_sections.size(); ++s) {
        if (seen.insert(m_sections[s].name).second)
            names.push_back(m_sections[s].name);
    }
    return names;
}

std::vector<std::string> ProfileFile::Keys(std::string_view section) const
{
    std::vector<std::string> keys;
    const Section* s = FindSection(section);
    if (!s)
        return keys;
    std::unordered_set<std::string_view, NoCaseHash, NoCaseEqual> seen;
    seen.reserve(s->lines.size());
    for (const Line& line : s->lines) {
        if (!line.key.empty() && seen.insert(line.key).second)
            keys.push_back(line.key);
    }
    return keys;
}

bool EditProfile(const std::string& path, const std::function<bool(ProfileFile&)>& edit)
{
    // The mutex is not recursive, so `edit` must not call EditProfile or one of the free functions
    // that write.
    std::lock_guard guard(g_editMutex);
    ProfileFile file(path);
    if (!file.Load())
        return false;
    // When `edit` returns false its changes are dropped with the copy, and the file stays as it
    // was.
    if (!edit(file))
        return false;
    return file.Save();
}

bool ReadProfileStruct(const std::string& path, std::string_view section, std::string_view key,
                       std::span<std::byte> out)
{
    ProfileFile file(path);
    return file.Load() && file.GetStruct(section, key, out);
}

bool WriteProfileStruct(const std::string& path, std::string_view section, std::string_view key,
                        std::span<const std::byte> data)
{
    return EditProfile(path, [&](ProfileFile& file) { return file.SetStruct(section, key, data); });
}

std::string ReadProfileString(const std::string& path, std::string_view section, std::string_view key,
                              std::string_view fallback)
{
    ProfileFile file(path);
    // The result can be ignored: after a failed load the profile is empty, and the lookup gives
    // the fallback.
    file.Load();
    return file.GetString(section, key, fallback);
}

bool WriteProfileString(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view value)
{
    return EditProfile(path, [&](ProfileFile& file) { return file.SetString(section, key, value); });
}

bool DeleteProfileKey(const std::string& path, std::string_view section, std::string_view key)
{
    bool found = false;
    const bool saved = EditProfile(path, [&](ProfileFile& file) {
        found = file.DeleteKey(section, key);
        // True even when the key was missing: nothing is dirty then, so Save writes nothing, and
        // `found` makes the result false.
        return true;
    });
    return saved && found;
}

std::vector<std::string> ProfileSections(const std::string& path)
{
    ProfileFile file(path);
    // A file that cannot be loaded gives an empty list.
    file.Load();
    return file.Sections();
}

std::vector<std::string> ProfileKeys(const std::string& path, std::string_view section)
{
    ProfileFile file(path);
    file.Load();
    return file.Keys(section);
}

} // namespace platform
