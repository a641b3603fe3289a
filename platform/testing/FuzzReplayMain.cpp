// The plain driver of a fuzz target, for builds without libFuzzer:
//
//   <target>_replay [--runs N] [--seed S] [--max-len L] [--write-seeds DIR] [FILE...]
//
// With files it runs each file once as an input (to replay what a fuzzer
// found). Otherwise it runs N inputs (default 2,000) made from the target's
// seeds by 1 to 8 random byte mutations each, with a fixed seed, so that a
// test run is repeatable; a mutant now and then joins the pool, so that
// mutations pile up. --write-seeds writes the seeds as files into DIR, as
// the starting corpus of a libFuzzer run. A finding aborts the process (the
// sanitizers report it); the figures of the run go to standard output.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/testing/FuzzReplay.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// A target without seeds of its own starts from the empty input.
__attribute__((weak)) std::vector<std::vector<std::uint8_t>> FuzzSeeds()
{
    return {{}};
}

namespace {

using Bytes = std::vector<std::uint8_t>;

class Mutator {
public:
    Mutator(std::uint64_t seed, std::size_t maxLength) : m_random(seed), m_maxLength(maxLength) {}

    std::size_t Below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(m_random() % n); }

    void Mutate(Bytes& input)
    {
        const std::size_t n = 1 + Below(8);
        for (std::size_t k = 0; k < n; ++k)
            MutateOnce(input);
        if (input.size() > m_maxLength)
            input.resize(m_maxLength);
    }

private:
    // Values at the edges of the ranges readers check.
    std::uint64_t Interesting()
    {
        static constexpr std::uint64_t kValues[] = {0,
                                                    1,
                                                    0x7F,
                                                    0x80,
                                                    0xFF,
                                                    0x7FFF,
                                                    0x8000,
                                                    0xFFFF,
                                                    0x7FFFFFFF,
                                                    0x80000000,
                                                    0xFFFFFFFF,
                                                    0x7FFFFFFFFFFFFFFF,
                                                    0x8000000000000000,
                                                    0xFFFFFFFFFFFFFFFF};
        return kValues[Below(std::size(kValues))] + (Below(4) == 0 ? Below(3) - 1 : 0);
    }

    void MutateOnce(Bytes& input)
    {
        switch (input.empty() ? 5 : Below(7)) {
        case 0: // flip a bit
            input[Below(input.size())] ^= static_cast<std::uint8_t>(1u << Below(8));
            break;
        case 1: // a random byte
            input[Below(input.size())] = static_cast<std::uint8_t>(m_random());
            break;
        case 2: { // an edge value of 1, 2, 4 or 8 bytes
            const std::size_t width = std::size_t{1} << Below(4);
            const std::uint64_t value = Interesting();
            const std::size_t at = Below(input.size());
            std::memcpy(input.data() + at, &value, std::min(width, input.size() - at));
            break;
        }
        case 3: { // erase a run
            const std::size_t at = Below(input.size());
            const std::size_t length = 1 + Below(std::min<std::size_t>(16, input.size() - at));
            input.erase(input.begin() + static_cast<std::ptrdiff_t>(at),
                        input.begin() + static_cast<std::ptrdiff_t>(at + length));
            break;
        }
        case 4: { // copy a run elsewhere
            const std::size_t from = Below(input.size());
            const std::size_t length = 1 + Below(std::min<std::size_t>(16, input.size() - from));
            const Bytes run(input.begin() + static_cast<std::ptrdiff_t>(from),
                            input.begin() + static_cast<std::ptrdiff_t>(from + length));
            input.insert(input.begin() + static_cast<std::ptrdiff_t>(Below(input.size() + 1)), run.begin(), run.end());
            break;
        }
        default: { // insert random bytes
            Bytes run(1 + Below(16));
            for (std::uint8_t& b : run)
                b = static_cast<std::uint8_t>(m_random());
            input.insert(input.begin() + static_cast<std::ptrdiff_t>(Below(input.size() + 1)), run.begin(), run.end());
            break;
        }
        }
    }

    std::mt19937_64 m_random;
    std::size_t m_maxLength;
};

bool ReadInput(const char* path, Bytes* bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

int WriteSeeds(const std::string& folder)
{
    const std::vector<Bytes> seeds = FuzzSeeds();
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        const std::string path = folder + "/seed-" + std::to_string(i);
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(seeds[i].data()), static_cast<std::streamsize>(seeds[i].size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    std::printf("%zu seeds written to %s\n", seeds.size(), folder.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::uint64_t runs = 2000;
    std::uint64_t seed = 1;
    std::size_t maxLength = 4096;
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--runs" && hasValue)
            runs = std::strtoull(argv[++i], nullptr, 10);
        else if (arg == "--seed" && hasValue)
            seed = std::strtoull(argv[++i], nullptr, 10);
        else if (arg == "--max-len" && hasValue)
            maxLength = std::max<std::size_t>(1, std::strtoull(argv[++i], nullptr, 10));
        else if (arg == "--write-seeds" && hasValue)
            return WriteSeeds(argv[++i]);
        else if (arg.starts_with("--")) {
            std::fprintf(stderr, "usage: %s [--runs N] [--seed S] [--max-len L] [--write-seeds DIR] [FILE...]\n",
                         argv[0]);
            return 2;
        } else
            files.push_back(argv[i]);
    }

    const auto began = std::chrono::steady_clock::now();
    std::uint64_t done = 0;
    if (!files.empty()) {
        for (const char* path : files) {
            Bytes input;
            if (!ReadInput(path, &input)) {
                std::fprintf(stderr, "cannot read %s\n", path);
                return 1;
            }
            LLVMFuzzerTestOneInput(input.data(), input.size());
            ++done;
        }
    } else {
        std::vector<Bytes> pool = FuzzSeeds();
        if (pool.empty())
            pool.emplace_back();
        const std::size_t seeds = pool.size();
        Mutator mutator(seed, maxLength);
        for (const Bytes& s : FuzzSeeds()) {
            LLVMFuzzerTestOneInput(s.data(), s.size());
            ++done;
        }
        for (; done < runs; ++done) {
            Bytes input = pool[mutator.Below(pool.size())];
            mutator.Mutate(input);
            LLVMFuzzerTestOneInput(input.data(), input.size());
            // Every sixteenth mutant is kept (up to 64 beside the seeds).
            if (done % 16 == 0) {
                if (pool.size() < seeds + 64)
                    pool.push_back(std::move(input));
                else
                    pool[seeds + mutator.Below(64)] = std::move(input);
            }
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::printf("%llu inputs in %.1f s (%.0f a second), seed %llu, no finding\n",
                static_cast<unsigned long long>(done), seconds, seconds > 0 ? done / seconds : 0.0,
                static_cast<unsigned long long>(seed));
    return 0;
}
