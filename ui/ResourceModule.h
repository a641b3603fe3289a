#pragma once
// What a resource module (a skin library) exports so that the programs can
// read its pictures by id: one function under C linkage,
//
//   extern "C" int SentryResourceFind(int type, int id,
//                                     const unsigned char** data, unsigned long* size);
//
// which answers 1 and the resource's bytes (a BMP or PNG file image for
// pictures) when the module holds a resource of that type and id, else 0. The
// bytes stay valid while the module is loaded. A module with a fixed table of
// embedded files defines it with SENTRY_RESOURCE_TABLE.
#include <cstddef>

namespace ui {

inline constexpr int kResourceBitmap = 2; // the original's bitmap resource type
inline constexpr int kResourceCursor = 1;
inline constexpr int kResourceWave = 100;

inline constexpr const char kResourceFindSymbol[] = "SentryResourceFind";
using ResourceFindFunction = int (*)(int type, int id, const unsigned char** data, unsigned long* size);

struct ResourceEntry {
    int type;
    int id;
    const unsigned char* data;
    unsigned long size;
};

// Looks `type` and `id` up in a table.
inline int findResource(const ResourceEntry* table, std::size_t count, int type, int id, const unsigned char** data,
                        unsigned long* size)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (table[i].type == type && table[i].id == id) {
            *data = table[i].data;
            *size = table[i].size;
            return 1;
        }
    }
    return 0;
}

} // namespace ui

// Defines the module's SentryResourceFind over an array of ui::ResourceEntry.
#define SENTRY_RESOURCE_TABLE(table)                                                                        \
    extern "C" __attribute__((visibility("default"))) int SentryResourceFind(                             \
        int type, int id, const unsigned char** data, unsigned long* size)                                 \
    {                                                                                                      \
        return ::ui::findResource(table, sizeof(table) / sizeof((table)[0]), type, id, data, size);        \
    }
