// The player files read from the programs' dynamic sections: a damaged or
// foreign file lists nothing beyond itself, and "$ORIGIN" in a run path is
// the object's own folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/testing/TestSupport.h"
#include "tools/backup/PlayerFiles.h"

namespace {

// The first `size` bytes of a file.
std::string Head(const std::string& path, std::size_t size)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes(size, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

void Write(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(PlayerFiles, ADamagedOrForeignFileListsOnlyItself)
{
    platform::testing::TempFolder folder{"player-files"};
    const std::string self = Head("/proc/self/exe", 4096);
    ASSERT_EQ(self.size(), 4096u);
    std::string badSections = self;
    // e_shoff (offset 40) far beyond the file's end.
    for (int i = 0; i < 8; ++i)
        badSections[40 + i] = static_cast<char>(0x7f);
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"text", "#!/bin/sh\necho not an ELF object\n"},
        {"head-only", self.substr(0, 64)},
        {"cut", self},
        {"sections-elsewhere", badSections},
    };
    for (const auto& c : cases) {
        const std::string path = folder.path() + "/" + c.name;
        Write(path, c.bytes);
        backup::ElfDependencies deps;
        EXPECT_FALSE(backup::ReadElfDependencies(path, &deps)) << c.name;
        EXPECT_EQ(backup::ProgramWithLibraries(path), std::vector<std::string>{path}) << c.name;
    }
    EXPECT_TRUE(backup::ProgramWithLibraries(folder.path() + "/missing").empty());
    std::filesystem::create_directories(folder.path() + "/Sifter");
    EXPECT_TRUE(backup::ProgramWithLibraries(folder.path() + "/Sifter").empty()); // a folder
}

TEST(PlayerFiles, ThisProgramNeedsTheCLibraryAndItsRunPathHasNoOriginLeft)
{
    backup::ElfDependencies deps;
    ASSERT_TRUE(backup::ReadElfDependencies("/proc/self/exe", &deps));
    EXPECT_NE(std::find(deps.needed.begin(), deps.needed.end(), "libc.so.6"), deps.needed.end());
    ASSERT_FALSE(deps.runPath.empty());
    const std::string folder = std::filesystem::canonical("/proc/self/exe").parent_path().string();
    for (const std::string& entry : deps.runPath) {
        EXPECT_EQ(entry.find("ORIGIN"), std::string::npos) << entry;
        EXPECT_EQ(entry.front(), '/') << entry;
    }
    // Programs of this build find libraries next to themselves.
    EXPECT_NE(std::find(deps.runPath.begin(), deps.runPath.end(), folder), deps.runPath.end());
}

} // namespace
