#pragma once
// The plain driver of a fuzz target (FuzzReplayMain.cpp): where libFuzzer is
// not available (the g++ builds), it replays a fixed-seed mutation campaign
// through the target's LLVMFuzzerTestOneInput, or runs the input files named
// on its command line.
#include <cstdint>
#include <vector>

// Inputs a target offers as the campaign's starting points. A target that
// defines nothing starts from an empty input.
std::vector<std::vector<std::uint8_t>> FuzzSeeds();
