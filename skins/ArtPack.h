#pragma once
// The pack of resources a skin library carries: one file made at build time
// by the skin picture generator and built into the library as it is.
//
//   offset  size        field
//        0     8        magic "SKINPACK"
//        8     4        count of entries
//       12     4        reserved, 0
//       16  16 x count  entries: type, id, offset of the data from the start
//                       of the pack, size of the data (each unsigned 32 bits,
//                       little-endian)
//        .     .        the data: BMP file images
#include <cstdint>
#include <cstring>

namespace art {

inline constexpr char kPackMagic[8] = {'S', 'K', 'I', 'N', 'P', 'A', 'C', 'K'};

#pragma pack(push, 1)
struct PackHeader {
    char magic[8];
    std::uint32_t count;
    std::uint32_t reserved;
};
struct PackEntry {
    std::uint32_t type;
    std::uint32_t id;
    std::uint32_t offset;
    std::uint32_t size;
};
#pragma pack(pop)
static_assert(sizeof(PackHeader) == 16, "PackHeader layout");
static_assert(sizeof(PackEntry) == 16, "PackEntry layout");

// Finds `type` and `id` in a pack of `packSize` bytes; false when the pack
// holds no such resource or is damaged.
inline bool FindInPack(const unsigned char* pack, std::size_t packSize, int type, int id,
                       const unsigned char** data, unsigned long* size)
{
    if (!pack || packSize < sizeof(PackHeader))
        return false;
    PackHeader header;
    std::memcpy(&header, pack, sizeof(header));
    if (std::memcmp(header.magic, kPackMagic, sizeof(kPackMagic)) != 0)
        return false;
    if (header.count > (packSize - sizeof(PackHeader)) / sizeof(PackEntry))
        return false;
    for (std::uint32_t i = 0; i < header.count; ++i) {
        PackEntry entry;
        std::memcpy(&entry, pack + sizeof(PackHeader) + i * sizeof(PackEntry), sizeof(entry));
        if (entry.type != static_cast<std::uint32_t>(type) || entry.id != static_cast<std::uint32_t>(id))
            continue;
        if (entry.offset > packSize || entry.size > packSize - entry.offset)
            return false;
        *data = pack + entry.offset;
        *size = entry.size;
        return true;
    }
    return false;
}

} // namespace art
