// Settings files: the section names of a profile file of 40,000 sections
// (ProfileFile::Sections, promised under 100 ms), the key names of one
// section of 40,000 keys, and one registry read from a file of 40,000 keys
// with a value each (the whole file is parsed). Each file is written once, in
// a temporary folder (TMPDIR is honoured); the timings leave out the load.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "platform/Profile.h"
#include "platform/Registry.h"
#include "platform/testing/TestSupport.h"

namespace {

constexpr int kEntries = 40'000;

const platform::testing::TempFolder& Folder()
{
    static const platform::testing::TempFolder folder("profilebench");
    return folder;
}

std::string WriteOnce(const std::string& name, const std::string& text)
{
    const std::string path = Folder() / name;
    if (!std::filesystem::exists(path))
        std::ofstream(path, std::ios::binary) << text;
    return path;
}

void BM_ProfileSections(benchmark::State& state)
{
    std::string text;
    for (int i = 0; i < kEntries; ++i)
        text += "[File" + std::to_string(i) + "]\r\nFileName=Program" + std::to_string(i) + "\r\n";
    platform::ProfileFile file(WriteOnce("sections.ini", text));
    file.Load();
    for (auto _ : state) {
        const auto names = file.Sections();
        benchmark::DoNotOptimize(names.data());
        if (names.size() != kEntries)
            state.SkipWithError("wrong section count");
    }
    state.counters["sections"] = kEntries;
}
BENCHMARK(BM_ProfileSections)->Unit(benchmark::kMillisecond);

void BM_ProfileKeys(benchmark::State& state)
{
    std::string text = "[Store]\r\n";
    for (int i = 0; i < kEntries; ++i)
        text += "Key" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
    platform::ProfileFile file(WriteOnce("keys.ini", text));
    file.Load();
    for (auto _ : state) {
        const auto keys = file.Keys("store");
        benchmark::DoNotOptimize(keys.data());
        if (keys.size() != kEntries)
            state.SkipWithError("wrong key count");
    }
    state.counters["keys"] = kEntries;
}
BENCHMARK(BM_ProfileKeys)->Unit(benchmark::kMillisecond);

void BM_RegistryRead(benchmark::State& state)
{
    std::string text;
    for (int i = 0; i < kEntries; ++i)
        text += "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Bench\\Key" + std::to_string(i) + "]\n\"Value\"=dword:" +
                std::to_string(i % 10) + "\n";
    const platform::Registry registry(WriteOnce("registry.ini", text));
    for (auto _ : state) {
        const auto value =
            registry.ReadDword(platform::RegistryHive::LocalMachine, "SOFTWARE\\Bench\\Key39999", "Value");
        if (value != 9u)
            state.SkipWithError("wrong value");
    }
    state.counters["keys"] = kEntries;
}
BENCHMARK(BM_RegistryRead)->Unit(benchmark::kMillisecond);

} // namespace
