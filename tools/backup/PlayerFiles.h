#pragma once
// The files a backup disc's player folder needs: the search program and the
// watermark viewer of the install folder, and the project's shared libraries
// that the loader resolves for them, read from the programs themselves (the
// dynamic section of each ELF file: its needed libraries and its run path).
#include <string>
#include <vector>

namespace backup {

// The programs of the player folder, looked up in the install folder.
inline constexpr const char* kPlayerPrograms[] = {"Sifter", "Sigilview"};

// The needed library names and the run path folders of one ELF object
// ("$ORIGIN" already replaced by the object's own folder, after links are
// followed). False when the file is no readable 64-bit ELF object of this
// machine's byte order, or its dynamic section is damaged.
struct ElfDependencies {
    std::vector<std::string> needed;
    std::vector<std::string> runPath;
};
bool ReadElfDependencies(const std::string& path, ElfDependencies* out);

// `program` itself, then every shared library that the loader finds for it,
// and for those libraries in turn, in a folder of the needing object's run
// path, one file per name. Libraries that no run path holds come from the
// system's own folders and are left out; so is everything of a file that is
// no ELF object (only the file itself is listed). Empty when `program` is not
// a regular file.
std::vector<std::string> ProgramWithLibraries(const std::string& program);

// Every player file of the install folder (which ends with '/'): each player
// program that exists, with its libraries, each file name once.
std::vector<std::string> PlayerFiles(const std::string& installFolder);

} // namespace backup
