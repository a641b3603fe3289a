#pragma once
// The store of a store fuzz target: the tests' temporary store, kept in
// memory (/dev/shm when the machine has it) so that a run of a million inputs
// is not held up by the disk, with its log records dropped (a campaign would
// pile them up) and its folder removed when the process ends.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "outside/logger/Logger.h"
#include "store/tests/StoreTestSupport.h"

namespace storefuzz {

class FuzzStore {
public:
    explicit FuzzStore(const std::string& letters = "D") : m_memory(UseMemory()), m_env(letters)
    {
        CLogger::Instance()->SetRecordSinkForTesting(&m_drop);
    }

    storetest::StoreEnvironment& Env() { return m_env; }

private:
    class DropLog : public LogRecordSink {
    public:
        void Write(const LOG_RECORD&) override {}
    };

    // Points the temporary folder of this process into memory.
    static bool UseMemory()
    {
        std::error_code error;
        if (!std::filesystem::is_directory("/dev/shm", error))
            return false;
        ::setenv("TMPDIR", "/dev/shm", 1);
        return true;
    }

    bool m_memory;
    storetest::StoreEnvironment m_env;
    DropLog m_drop;
};

// One patch of a fuzz input: u32 offset, u8 length, the bytes.
inline void AddPatch(std::vector<std::uint8_t>& input, std::uint32_t offset, const void* bytes, std::uint8_t length)
{
    const auto* b = static_cast<const std::uint8_t*>(bytes);
    input.insert(input.end(), reinterpret_cast<const std::uint8_t*>(&offset),
                 reinterpret_cast<const std::uint8_t*>(&offset) + 4);
    input.push_back(length);
    input.insert(input.end(), b, b + length);
}

template <typename T>
std::vector<std::uint8_t> Patched(std::vector<std::uint8_t> input, std::uint32_t offset, T value)
{
    AddPatch(input, offset, &value, sizeof(T));
    return input;
}

// Hands each patch of `input` (from byte `from` on) to `write(offset, bytes,
// length)`, in order; offsets wrap around `areaSize` and a patch ends at the
// area's end.
template <typename Write>
void ForEachPatch(const std::uint8_t* input, std::size_t size, std::size_t from, std::size_t areaSize, Write write)
{
    for (std::size_t at = from; at + 5 <= size;) {
        std::uint32_t offset = 0;
        std::memcpy(&offset, input + at, 4);
        const std::size_t length = input[at + 4];
        at += 5;
        const std::size_t n = std::min(length, size - at);
        offset %= static_cast<std::uint32_t>(areaSize);
        write(offset, input + at, std::min(n, areaSize - offset));
        at += n;
    }
}

} // namespace storefuzz
