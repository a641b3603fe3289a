#pragma once
#include <cstdint>
#include <string>

#include "outside/kernel/Ke.h"

// Registry services of the kernel model over the platform registry's
// HKEY_LOCAL_MACHINE hive: paths begin "\REGISTRY\MACHINE\", names are
// compared without regard to case. Texts and 4-byte numbers live in the
// platform registry; values of other types or lengths live in an overlay that
// tests fill (Kernel::SetRawRegistryValue).
namespace kmodel {

inline constexpr std::uint32_t REG_SZ = 1;
inline constexpr std::uint32_t REG_BINARY = 3;
inline constexpr std::uint32_t REG_DWORD = 4;
inline constexpr AccessMask KEY_QUERY_VALUE = 0x0001;
inline constexpr AccessMask KEY_SET_VALUE = 0x0002;
inline constexpr AccessMask KEY_ALL_ACCESS = 0xF003F;
inline constexpr std::uint32_t OBJ_CASE_INSENSITIVE = 0x40;

// KEY_VALUE_PARTIAL_INFORMATION: TitleIndex, Type, DataLength (u32 each) and
// the data from offset 12.
struct KEY_VALUE_PARTIAL_INFORMATION {
    std::uint32_t titleIndex;
    std::uint32_t type;
    std::uint32_t dataLength;
    std::uint8_t data[1];
};
inline constexpr std::uint32_t kPartialInformationHeader = 12;
enum class KeyValueInformationClass { KeyValuePartialInformation = 2 };

NTSTATUS ZwOpenKey(HANDLE* key, AccessMask access, const std::string& path, std::uint32_t attributes);
NTSTATUS ZwCreateKey(HANDLE* key, AccessMask access, const std::string& path, std::uint32_t attributes);
// STATUS_OBJECT_NAME_NOT_FOUND for a missing value; STATUS_BUFFER_TOO_SMALL
// when not even the header fits, STATUS_BUFFER_OVERFLOW when the data does not.
NTSTATUS ZwQueryValueKey(HANDLE key, const std::string& valueName, KeyValueInformationClass infoClass,
                         void* buffer, std::uint32_t length, std::uint32_t* resultLength);
NTSTATUS ZwSetValueKey(HANDLE key, const std::string& valueName, std::uint32_t type, const void* data,
                       std::uint32_t size);
// ZwClose (Ke.h) closes a key handle.

} // namespace kmodel
