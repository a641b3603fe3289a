/*
 * Defines the status value that the services and drivers of the model return, with the tests that
 * sort it by severity. Codes are written as the unsigned hexadecimal numbers kernel programmers
 * know and turned into a signed 32-bit value, so a warning or an error is negative. Everything is
 * constexpr, so the codes can be used as constants in any file that includes this header.
 */
#pragma once
#include <cstdint>

namespace kmodel {

// The kernel's 32-bit result: the two top bits give the severity (00 success,
// 01 information, 10 warning, 11 error).
using NTSTATUS = std::int32_t;

constexpr NTSTATUS MakeStatus(std::uint32_t value) { return static_cast<NTSTATUS>(value); }
// The sign bit alone decides, so information codes pass too: STATUS_PENDING (0x103) counts as
// success although the request is not finished.
constexpr bool NT_SUCCESS(NTSTATUS status) { return status >= 0; }
// Not the opposite of NT_SUCCESS: STATUS_BUFFER_OVERFLOW (0x80000005) has top bits 10, which give
// 2 here, so a warning fails both tests.
constexpr bool NT_ERROR(NTSTATUS status) { return (static_cast<std::uint32_t>(status) >> 30) == 3; }

inline constexpr NTSTATUS STATUS_SUCCESS = 0;
inline constexpr NTSTATUS STATUS_TIMEOUT = MakeStatus(0x00000102);
inline constexpr NTSTATUS STATUS_PENDING = MakeStatus(0x00000103);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_EXISTS = MakeStatus(0x40000000);
inline constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = MakeStatus(0x80000005);
inline constexpr NTSTATUS STATUS_UNSUCCESSFUL = MakeStatus(0xC0000001);
inline constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = MakeStatus(0xC0000002);
inline constexpr NTSTATUS STATUS_INVALID_HANDLE = MakeStatus(0xC0000008);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = MakeStatus(0xC000000D);
inline constexpr NTSTATUS STATUS_NO_SUCH_DEVICE = MakeStatus(0xC000000E);
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = MakeStatus(0xC0000010);
inline constexpr NTSTATUS STATUS_MORE_PROCESSING_REQUIRED = MakeStatus(0xC0000016);
inline constexpr NTSTATUS STATUS_ACCESS_DENIED = MakeStatus(0xC0000022);
inline constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = MakeStatus(0xC0000023);
inline constexpr NTSTATUS STATUS_OBJECT_TYPE_MISMATCH = MakeStatus(0xC0000024);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = MakeStatus(0xC0000034);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION = MakeStatus(0xC0000035);
inline constexpr NTSTATUS STATUS_DELETE_PENDING = MakeStatus(0xC0000056);
inline constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = MakeStatus(0xC000009A);
inline constexpr NTSTATUS STATUS_DEVICE_NOT_READY = MakeStatus(0xC00000A3);
inline constexpr NTSTATUS STATUS_NOT_SUPPORTED = MakeStatus(0xC00000BB);
inline constexpr NTSTATUS STATUS_CANCELLED = MakeStatus(0xC0000120);
inline constexpr NTSTATUS STATUS_DEVICE_CONFIGURATION_ERROR = MakeStatus(0xC0000182);

} // namespace kmodel
