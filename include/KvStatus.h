#pragma once
#include <cstdint>

// The 32-bit result of the store and network libraries. Success is not 0;
// every other value is a failure whose meaning depends on the component that
// returned it (families overlap), so callers compare with KVSTATUS_SUCCESS only.
using KVSTATUS = std::uint32_t;

inline constexpr KVSTATUS KVSTATUS_SUCCESS = 0x10000000;
inline constexpr KVSTATUS KVSTATUS_FAILED = 0;
