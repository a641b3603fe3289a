/*
 * Keeps named text and 32-bit values, grouped by hive and key path, in one small text file. Reads
 * and changes alike start from the file itself: Load reads it and Parse turns it into a Model,
 * where the wanted key and value are looked up. Changes run through Modify, which holds a process
 * mutex and then a lock on the folder while it loads, applies the caller's change and replaces the
 * file with the output of Serialise. No Model outlives a call, so the state shared between threads
 * is the file, the override path and the two mutexes.
 */
#include "platform/Registry.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace platform {
namespace {

constexpr std::size_t kMaxFileSize = 16u << 20;

// Guards g_overridePath, since a string must not be copied by one thread while another assigns it.
std::mutex g_overrideMutex;
std::string g_overridePath;

// Serialises the read-change-write cycles of this process; the folder lock
// below does the same between processes.
std::mutex g_writeMutex;

bool HasControl(std::string_view s)
{
    // The bytes are taken as unsigned: where char is signed, a UTF-8 byte such as 0xC3 would be
    // negative and count as below 0x20.
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

// "SOFTWARE\X\" and "\SOFTWARE\X" name the same key as "SOFTWARE\X".
std::string_view TrimKey(std::string_view key)
{
    while (!key.empty() && key.front() == '\\')
        key.remove_prefix(1);
    while (!key.empty() && key.back() == '\\')
        key.remove_suffix(1);
    return key;
}

// The path is held without leading or trailing backslashes, as TrimKey leaves it; lookups rely on
// that because they compare whole paths.
struct Key {
    std::string hive; // the hive's name as written in the file
    std::string path;
    std::vector<RegistryValue> values;
};

struct Model {
    std::vector<Key> keys;

    // The result points into the vector, so it is good only until a key is added or removed.
    Key* Find(std::string_view hive, std::string_view path)
    {
        for (Key& key : keys) {
            if (EqualsNoCase(key.hive, hive) && EqualsNoCase(key.path, path))
                return &key;
        }
        return nullptr;
    }
};

RegistryValue* FindValue(Key& key, std::string_view name)
{
    for (RegistryValue& value : key.values) {
        if (EqualsNoCase(value.name, name))
            return &value;
    }
    return nullptr;
}

// Escaping keeps a value on one line, which Parse needs because it splits at line feeds before it
// looks at quotes. Byte 0x01 becomes \x01, while bytes from 0x80 up pass through unchanged, so
// UTF-8 text stays readable. TakeQuoted is the inverse; a new escape has to be added to both.
void AppendQuoted(std::string& out, std::string_view text)
{
    out += '"';
    for (unsigned char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02X", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

// Parses a quoted text at the start of `s` and removes it from `s`.
std::optional<std::string> TakeQuoted(std::string_view& s)
{
    if (s.empty() || s.front() != '"')
        return std::nullopt;
    std::string out;
    std::size_t i = 1;
    while (i < s.size()) {
        const char c = s[i++];
        if (c == '"') {
            // The index already stands past the closing quote, so the caller is left with what
            // follows it. On a failure the view is not shortened.
            s.remove_prefix(i);
            return out;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i >= s.size())
            return std::nullopt;
        const char e = s[i++];
        switch (e) {
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'x': {
            // Both digits must be there: \x1F gives 1 * 16 + 15 = 31, and a text ending after \x1
            // is refused.
            if (i + 2 > s.size())
                return std::nullopt;
            const int hi = HexDigitValue(s[i]);
            const int lo = HexDigitValue(s[i + 1]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
            break;
        }
        default: return std::nullopt;
        }
    }
    return std::nullopt;
}

// Accepts a quoted name, an equals sign and then either a quoted text or a dword, with no blanks
// between them. Anything else gives no value, and Parse passes over the line.
std::optional<RegistryValue> ParseValueLine(std::string_view line)
{
    auto name = TakeQuoted(line);
    if (!name || line.empty() || line.front() != '=')
        return std::nullopt;
    line.remove_prefix(1);
    if (!line.empty() && line.front() == '"') {
        auto text = TakeQuoted(line);
        // The text must end the line; even a trailing blank makes the line invalid.
        if (!text || !line.empty())
            return std::nullopt;
        return RegistryValue{std::move(*name), std::move(*text)};
    }
    constexpr std::string_view kDword = "dword:";
    // One to eight digits are allowed, so the number cannot overflow 32 bits. The loop below turns
    // dword:1F into 1 and then 1 * 16 + 15 = 31.
    if (line.size() <= kDword.size() || line.size() > kDword.size() + 8 || !EqualsNoCase(line.substr(0, 6), kDword))
        return std::nullopt;
    std::uint32_t number = 0;
    for (char c : line.substr(kDword.size())) {
        const int d = HexDigitValue(c);
        if (d < 0)
            return std::nullopt;
        number = number * 16 + static_cast<std::uint32_t>(d);
    }
    return RegistryValue{std::move(*name), number};
}

// Builds the model line by line. A key header that comes up again continues the first key of that
// name, and a repeated value name keeps its first place and spelling but takes the last data.
Model Parse(std::string_view text)
{
    Model model;
    // Points into model.keys, which may move its elements when it grows; it is therefore set anew
    // after each header, once any push_back is done. The same goes for currentValues and
    // valueIndex.
    Key* current = nullptr;
    // The keys and each key's values by name (without regard to case), so
    // that a file of many keys and values is read in one pass (the model
    // itself looks up by scan).
    std::unordered_map<std::string, std::size_t, NoCaseHash, NoCaseEqual> keyIndex;
    std::vector<std::unordered_map<std::string, std::size_t, NoCaseHash, NoCaseEqual>> valueIndex;
    std::unordered_map<std::string, std::size_t, NoCaseHash, NoCaseEqual>* currentValues = nullptr;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[') {
            // Cleared before the header is checked, so that values under an unusable header are
            // dropped rather than added to the key before it.
            current = nullptr;
            // The last bracket closes the header, because a key path may itself hold one:
            // [HKEY_CURRENT_USER\A]B] names the path A]B.
            const std::size_t close = line.rfind(']');
            if (close == std::string_view::npos)
                continue;
            const std::string_view full = line.substr(1, close - 1);
            const std::size_t slash = full.find('\\');
            const std::string_view hive = full.substr(0, slash);
            const std::string_view path =
                TrimKey(slash == std::string_view::npos ? std::string_view{} : full.substr(slash + 1));
            if (hive.empty() || path.empty())
                continue;
            // The hive ends at the first backslash and so holds none itself, which makes the
            // joined name unambiguous as an index key.
            std::string name(hive);
            name += '\\';
            name += path;
            // The position stored is the one the push_back below will fill; model.keys and
            // valueIndex must grow together, as one number indexes both.
            const auto [at, added] = keyIndex.try_emplace(std::move(name), model.keys.size());
            if (added) {
                model.keys.push_back(Key{std::string(hive), std::string(path), {}});
                valueIndex.emplace_back();
            }
            current = &model.keys[at->second];
            currentValues = &valueIndex[at->second];
            continue;
        }
        if (!current)
            continue;
        auto value = ParseValueLine(line);
        if (!value || value->name.empty())
            continue;
        const auto [at, added] = currentValues->try_emplace(value->name, current->values.size());
        if (added)
            current->values.push_back(std::move(*value));
        else
            current->values[at->second].data = std::move(value->data);
    }
    return model;
}

// Writes the whole file from the model alone, so comments and lines that Parse passed over are not
// carried into the new file. Numbers get eight digits: 31 is written dword:0000001F.
std::string Serialise(const Model& model)
{
    std::string out = "; Sentry registry: keys and values of the recorder and its tools.\n";
    for (const Key& key : model.keys) {
        // This is how a key disappears once DeleteValue has taken its last value.
        if (key.values.empty())
            continue;
        out += "\n[";
        out += key.hive;
        out += '\\';
        out += key.path;
        out += "]\n";
        for (const RegistryValue& value : key.values) {
            AppendQuoted(out, value.name);
            out += '=';
            if (const auto* text = std::get_if<std::string>(&value.data)) {
                AppendQuoted(out, *text);
            } else {
                char buf[24];
                std::snprintf(buf, sizeof buf, "dword:%08X", static_cast<unsigned>(std::get<std::uint32_t>(value.data)));
                out += buf;
            }
            out += '\n';
        }
    }
    return out;
}

// A failed read stays distinct from an empty model; otherwise Modify would replace an unreadable
// file with one holding just the new value.
std::optional<Model> Load(const std::string& path)
{
    auto text = ReadSmallFile(path, kMaxFileSize);
    if (!text)
        return std::nullopt;
    return Parse(*text);
}

// Holds an exclusive lock on the registry's folder between processes.
class FolderLock {
public:
    // The folder is locked rather than the file, because each save puts a new file in its place
    // and a lock on the old one would not hold back a writer opening the new. O_CLOEXEC keeps a
    // started program from inheriting the descriptor and with it the lock.
    explicit FolderLock(const std::string& folder)
        : m_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (m_fd < 0)
            return;
        // Waits until the lock is granted; a signal can interrupt the wait, which is then taken up
        // again.
        while (::flock(m_fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(m_fd);
                // Makes Held report false and keeps the destructor from closing the descriptor a
                // second time.
                m_fd = -1;
                return;
            }
        }
    }
    ~FolderLock()
    {
        if (m_fd >= 0)
            ::close(m_fd); // releases the lock
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd;
};

// Runs one read-change-write cycle. The change gets the freshly loaded model and returns whether
// it altered anything; false counts as success without a write, so a change cannot report an error
// this way.
template <class Change>
bool Modify(const std::string& path, Change change)
{
    std::lock_guard guard(g_writeMutex);
    const std::string folder = FolderOf(path);
    // The folder has to exist before it can be opened for the lock.
    if (!CreateFolderTree(folder).ok())
        return false;
    FolderLock lock(folder);
    if (!lock.Held())
        return false;
    // Must come after both locks: a model loaded earlier could miss another writer's update and
    // then overwrite it.
    auto model = Load(path);
    if (!model)
        return false;
    if (!change(*model))
        return true; // nothing to write
    return ReplaceFileAtomically(path, Serialise(*model), 0640).ok();
}

// Control characters are refused because Serialise writes key paths unescaped, where a line feed
// would break the header. Empty names are refused because Parse drops them on the next read.
bool ValidName(std::string_view name) { return !name.empty() && !HasControl(name); }

// The value when it is of type T; a value of the other type reads as absent.
template <class T>
std::optional<T> ValueOfType(std::optional<RegistryData> data)
{
    if (data) {
        if (T* value = std::get_if<T>(&*data))
            return std::move(*value);
    }
    return std::nullopt;
}

} // namespace

std::string_view HiveName(RegistryHive hive)
{
    switch (hive) {
    case RegistryHive::CurrentUser: return "HKEY_CURRENT_USER";
    case RegistryHive::LocalMachine: return "HKEY_LOCAL_MACHINE";
    case RegistryHive::ClassesRoot: return "HKEY_CLASSES_ROOT";
    }
    // Reached only by a number cast to the enum that matches no enumerator.
    return "HKEY_CURRENT_USER";
}

std::string RegistryFilePath()
{
    {
        std::lock_guard guard(g_overrideMutex);
        if (!g_overridePath.empty())
            return g_overridePath;
    }
    if (const char* env = std::getenv("SENTRY_REGISTRY"); env && *env)
        return env;
    // A relative path is ignored, since it would make the file depend on the current directory.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        return std::string(xdg) + "/sentry/registry.ini";
    return HomeFolder() + "/.config/sentry/registry.ini";
}

void SetRegistryFileForTesting(std::string path)
{
    std::lock_guard guard(g_overrideMutex);
    // Registry objects that already exist keep the path they took at construction.
    g_overridePath = std::move(path);
}

Registry::Registry() : m_path(RegistryFilePath()) {}

Registry::Registry(std::string filePath) : m_path(std::move(filePath)) {}

std::optional<RegistryData> Registry::Read(RegistryHive hive, std::string_view key, std::string_view value) const
{
    auto model = Load(m_path);
    if (!model)
        return std::nullopt;
    Key* k = model->Find(HiveName(hive), TrimKey(key));
    if (!k)
        return std::nullopt;
    RegistryValue* v = FindValue(*k, value);
    if (!v)
        return std::nullopt;
    // The model is local to this call, so its data can be moved out instead of copied.
    return std::move(v->data);
}

std::optional<std::string> Registry::ReadString(RegistryHive hive, std::string_view key,
                                                std::string_view value) const
{
    return ValueOfType<std::string>(Read(hive, key, value));
}

std::optional<std::uint32_t> Registry::ReadDword(RegistryHive hive, std::string_view key,
                                                 std::string_view value) const
{
    return ValueOfType<std::uint32_t>(Read(hive, key, value));
}

std::vector<RegistryValue> Registry::Values(RegistryHive hive, std::string_view key) const
{
    auto model = Load(m_path);
    if (!model)
        return {};
    Key* k = model->Find(HiveName(hive), TrimKey(key));
    return k ? std::move(k->values) : std::vector<RegistryValue>{};
}

bool Registry::Write(RegistryHive hive, std::string_view key, std::string_view value, const RegistryData& data)
{
    const std::string_view path = TrimKey(key);
    if (!ValidName(path) || !ValidName(value))
        return false;
    // Capturing by reference is fine here, as Modify runs the change before it returns.
    return Modify(m_path, [&](Model& model) {
        Key* k = model.Find(HiveName(hive), path);
        if (!k) {
            model.keys.push_back(Key{std::string(HiveName(hive)), std::string(path), {}});
            // Taken after the push_back, which may have moved the keys. An existing key keeps the
            // spelling it has in the file.
            k = &model.keys.back();
        }
        // Only the data is replaced, so the value keeps its place and spelling even when its type
        // changes.
        if (RegistryValue* v = FindValue(*k, value))
            v->data = data;
        else
            k->values.push_back(RegistryValue{std::string(value), data});
        return true;
    });
}

bool Registry::WriteString(RegistryHive hive, std::string_view key, std::string_view value, std::string_view text)
{
    return Write(hive, key, value, RegistryData{std::string(text)});
}

bool Registry::WriteDword(RegistryHive hive, std::string_view key, std::string_view value, std::uint32_t number)
{
    return Write(hive, key, value, RegistryData{number});
}

bool Registry::DeleteValue(RegistryHive hive, std::string_view key, std::string_view value)
{
    // Nothing to delete in a file that is not there; do not create it.
    struct stat st {};
    // Other stat errors go on to Modify, so that a file that may well exist is not reported as
    // free of the value.
    if (::stat(m_path.c_str(), &st) != 0 && errno == ENOENT)
        return true;
    return Modify(m_path, [&](Model& model) {
        Key* k = model.Find(HiveName(hive), TrimKey(key));
        // With nothing to remove, false makes Modify leave the file alone and still report
        // success.
        if (!k)
            return false;
        for (auto it = k->values.begin(); it != k->values.end(); ++it) {
            if (EqualsNoCase(it->name, value)) {
                // Returning at once matters, as erase invalidates the iterator; one match is
                // enough because Parse keeps value names unique within a key.
                k->values.erase(it);
                return true;
            }
        }
        return false;
    });
}

} // namespace platform
