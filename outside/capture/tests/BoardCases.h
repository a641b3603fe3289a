#pragma once
// The capture board library's behaviour that every back end shares, as
// value-parametrised tests: each test program instantiates them with the
// back ends it has.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "CDvrDriver.h"
#include "platform/testing/TestSupport.h"

namespace boardcases {

struct Backend {
    std::string name;
    // Null for the simulated board.
    std::unique_ptr<IDvrBackend> (*make)();
};
inline std::string NameOf(const ::testing::TestParamInfo<Backend>& info) { return info.param.name; }

// Every channel captured, at one capture resolution code.
void CaptureAll(CDvrDriver& board, std::uint32_t inputType, std::uint32_t code);

// An open board on the back end of the parameter, all channels off, with a
// registry of its own.
class AnyBoard : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override;
    void TearDown() override;
    bool Simulated() const { return GetParam().make == nullptr; }
    void Configure(std::uint32_t inputType, std::uint32_t code) { CaptureAll(board, inputType, code); }
    platform::testing::TempFolder m_folder{"board-cases"};
    CDvrDriver board;
};

} // namespace boardcases
