#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

// Fields of a request's record: little-endian integers at byte offsets,
// read and written without alignment.
namespace krecord {

inline std::uint32_t Get32(const std::uint8_t* record, std::size_t offset)
{
    std::uint32_t value;
    std::memcpy(&value, record + offset, 4);
    return value;
}
inline std::uint16_t Get16(const std::uint8_t* record, std::size_t offset)
{
    std::uint16_t value;
    std::memcpy(&value, record + offset, 2);
    return value;
}
inline void Put32(std::uint8_t* record, std::size_t offset, std::uint32_t value)
{
    std::memcpy(record + offset, &value, 4);
}
inline void Put16(std::uint8_t* record, std::size_t offset, std::uint16_t value)
{
    std::memcpy(record + offset, &value, 2);
}

} // namespace krecord
