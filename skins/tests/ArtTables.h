#pragma once
// The layout tables and picture lists of the three skin libraries, written
// out record by record as the programs rely on them, for the tests of the
// library each test program links.
#include <cstdint>
#include <vector>

#define SKIN_CAT2(a, b) a##_##b
#define SKIN_CAT(a, b) SKIN_CAT2(a, b)
// Test suite names carry the library's name, so that the three programs'
// tests stay apart in CTest.
#define SKIN_SUITE(name) SKIN_CAT(name, SKIN_LIBRARY)

namespace skintest {

struct ItemRow {
    int index;
    int anchor, kind;
    int x, y, w, h;
    std::uint32_t bitmaps[6];
    std::uint32_t back, text;
    int extra;
};

struct Frame {
    int video[4];      // left, top, right, bottom
    int pieces[12][4]; // records 2 to 13: x, y, width, height
};

// A picture of the library: its size, and how many cells it holds (0: a
// plain picture, or one whose cells the test does not count).
struct PictureRow {
    int id;
    int width, height;
    int cells;
};

struct Library {
    const char* name;
    int itemCount;
    int frameKind;
    Frame frame;
    std::vector<ItemRow> items; // every record that is not zero
    std::vector<PictureRow> pictures;
};

const Library& ThisLibrary();

} // namespace skintest
