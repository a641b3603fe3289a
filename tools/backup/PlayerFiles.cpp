/*
 * Finds the files to copy for the player by following the library names and run paths stored in
 * ELF objects. PlayerFiles runs ProgramWithLibraries for each player program; that function reads
 * one object after another with ReadElfDependencies and queues the libraries it finds. Files that
 * are missing or cannot be parsed add nothing further and raise no error.
 */
#include "tools/backup/PlayerFiles.h"

#include <elf.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <system_error>

namespace backup {
namespace {

namespace fs = std::filesystem;

// `size` bytes at `offset`, or false when the file is shorter.
bool ReadAt(std::ifstream& file, std::uint64_t offset, std::uint64_t size, void* data)
{
    // A short read leaves the stream in a failed state, in which a later seek would fail too.
    file.clear();
    file.seekg(static_cast<std::streamoff>(offset));
    file.read(static_cast<char*>(data), static_cast<std::streamsize>(size));
    return file && static_cast<std::uint64_t>(file.gcount()) == size;
}

// Expands both spellings of the origin token and appends the folders in search order. With origin
// "/srv/app", the text "$ORIGIN/lib::/opt/x" gives "/srv/app/lib" and "/opt/x"; the empty piece is
// dropped.
void SplitRunPath(const std::string& text, const std::string& origin, std::vector<std::string>* folders)
{
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(':', start);
        if (end == std::string::npos)
            end = text.size();
        std::string folder = text.substr(start, end - start);
        for (const char* token : {"${ORIGIN}", "$ORIGIN"}) {
            // The search resumes behind the inserted folder, so the loop ends even if that
            // folder's name contains the token.
            for (std::size_t at = folder.find(token); at != std::string::npos; at = folder.find(token, at + origin.size()))
                folder.replace(at, std::strlen(token), origin);
        }
        if (!folder.empty())
            folders->push_back(std::move(folder));
        start = end + 1;
    }
}

// Follows symbolic links, and the error_code overload turns a failed lookup into false instead of
// an exception.
bool IsRegularFile(const std::string& path)
{
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

} // namespace

// Works from the section headers, so an object without them is refused. `out` is written only on
// success.
bool ReadElfDependencies(const std::string& path, ElfDependencies* out)
{
    std::ifstream file(path, std::ios::binary);
    Elf64_Ehdr header{};
    if (!file || !ReadAt(file, 0, sizeof header, &header))
        return false;
    // Headers are read straight into the native structures without swapping bytes, hence the
    // checks on class, byte order and entry size. The count limit bounds the allocation below.
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_ident[EI_DATA] != (std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB) ||
        header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shnum == 0 || header.e_shnum > 4096)
        return false;
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    if (!ReadAt(file, header.e_shoff, sections.size() * sizeof(Elf64_Shdr), sections.data()))
        return false;

    std::error_code ec;
    const fs::path real = fs::canonical(path, ec);
    const std::string origin = ec ? fs::path(path).parent_path().string() : real.parent_path().string();

    ElfDependencies deps;
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_type != SHT_DYNAMIC)
            continue;
        // sh_link is used as an index and the sizes drive allocations, so all three are checked
        // first: at most 1 MiB of entries and 16 MiB of strings.
        if (section.sh_link >= sections.size() || section.sh_size > (1u << 20) ||
            sections[section.sh_link].sh_size > (16u << 20))
            return false;
        std::vector<Elf64_Dyn> entries(section.sh_size / sizeof(Elf64_Dyn));
        const Elf64_Shdr& strings = sections[section.sh_link];
        std::string table(strings.sh_size, '\0');
        if (!ReadAt(file, section.sh_offset, entries.size() * sizeof(Elf64_Dyn), entries.data()) ||
            !ReadAt(file, strings.sh_offset, table.size(), table.data()))
            return false;
        auto text = [&](std::uint64_t offset) -> std::optional<std::string> {
            if (offset >= table.size())
                return std::nullopt;
            return std::string(table.c_str() + offset, strnlen(table.c_str() + offset, table.size() - offset));
        };
        // Collected separately because the two tags may come in either order.
        std::vector<std::string> runPath, rPath;
        for (const Elf64_Dyn& entry : entries) {
            if (entry.d_tag == DT_NULL)
                break;
            // Other tags need not hold a string offset, so they are skipped before the lookup that
            // would reject the object.
            if (entry.d_tag != DT_NEEDED && entry.d_tag != DT_RUNPATH && entry.d_tag != DT_RPATH)
                continue;
            const auto value = text(entry.d_un.d_val);
            if (!value)
                return false;
            if (entry.d_tag == DT_NEEDED)
                deps.needed.push_back(*value);
            else
                SplitRunPath(*value, origin, entry.d_tag == DT_RUNPATH ? &runPath : &rPath);
        }
        // The loader reads DT_RPATH only when there is no DT_RUNPATH.
        deps.runPath = runPath.empty() ? std::move(rPath) : std::move(runPath);
    }
    *out = std::move(deps);
    // An object with no dynamic section also succeeds, with both lists empty.
    return true;
}

std::vector<std::string> ProgramWithLibraries(const std::string& program)
{
    if (!IsRegularFile(program))
        return {};
    // Serves as result and work queue at once. It grows inside the loop, so it is walked by index;
    // iterators would not survive push_back.
    std::vector<std::string> files{program};
    // Stops repeats and dependency cycles, including a library that needs the program itself.
    std::set<std::string> names{fs::path(program).filename().string()};
    // Breadth first, as the loader goes.
    for (std::size_t next = 0; next < files.size(); ++next) {
        ElfDependencies deps;
        if (!ReadElfDependencies(files[next], &deps))
            continue;
        for (const std::string& name : deps.needed) {
            if (names.count(name) || name.find('/') != std::string::npos)
                continue;
            for (const std::string& folder : deps.runPath) {
                const std::string candidate = (fs::path(folder) / name).string();
                if (IsRegularFile(candidate)) {
                    // Recorded only once found, so a name missed on one object's run path can
                    // still be found through another's.
                    names.insert(name);
                    files.push_back(candidate);
                    break;
                }
            }
        }
    }
    return files;
}

std::vector<std::string> PlayerFiles(const std::string& installFolder)
{
    std::vector<std::string> files;
    // Libraries shared by the programs are kept once, from the program listed first.
    std::set<std::string> names;
    for (const char* program : kPlayerPrograms)
        for (std::string& file : ProgramWithLibraries(installFolder + program))
            if (names.insert(fs::path(file).filename().string()).second)
                files.push_back(std::move(file));
    return files;
}

} // namespace backup
