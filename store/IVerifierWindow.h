#pragma once
#include <cstdint>

// The progress window of the system-check tool, implemented by the tool. The
// record file checker (CVerifier) calls these four operations, in this order
// in the table, and nothing else.
class IVerifierWindow {
public:
    // Items of the check.
    static constexpr std::uint32_t kItemRegistry = 1;
    static constexpr std::uint32_t kItemDependencies = 2;
    static constexpr std::uint32_t kItemRecordFiles = 4;
    static constexpr std::uint32_t kItemWhole = 8;
    // Their states.
    static constexpr std::uint32_t kStateNotRun = 0;
    static constexpr std::uint32_t kStateDone = 1;
    static constexpr std::uint32_t kStateRunning = 2;

    virtual void SetItemState(std::uint32_t item, std::uint32_t state) = 0;
    // Progress bar position, 0 to 100.
    virtual void SetProgress(std::uint32_t percent) = 0;
    // Empties the window's message list.
    virtual void Clear() = 0;
    // Adds one finding: a printf format and its arguments.
    virtual void AddMessage(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;

protected:
    ~IVerifierWindow() = default;
};
