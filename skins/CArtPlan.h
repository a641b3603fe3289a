#pragma once
// The layout class that every skin library exports, with the same declaration
// in SentryArt, SifterArt and ClipperArt; only the constant data that its
// constructor writes differs. A program links one of them.
#include <cstdint>

class CCoordinateManager;

#define SENTRY_ART_API __attribute__((visibility("default")))

// One record of a skin library's layout tables, read by the programs
// directly by index (the index of each control is fixed between a program and
// its library).
//
//   offset  size  field
//        0     1  byAnchor    0 fixed, 1 bottom edge, 2 right edge, 3 both
//        1     1  byKind      control kind; each program interprets it
//        2     2  x           position in the 800 x 600 window
//        4     2  y
//        6     2  nWidth      size; for pictures also one cell of the strip
//        8     2  nHeight
//       10     2  nExtra      a further value of a slider
//       12    24  nBitmapID   six picture ids (0 = none); only the time slider
//                             of the search and export programs uses all six
//       36     4  crBack      background of a text display, 0x00BBGGRR
//       40     4  crText      text colour of a text display
struct SKIN_ITEM {
    std::uint8_t byAnchor;
    std::uint8_t byKind;
    std::uint16_t x;
    std::uint16_t y;
    std::uint16_t nWidth;
    std::uint16_t nHeight;
    std::uint16_t nExtra;
    std::uint32_t nBitmapID[6];
    std::uint32_t crBack;
    std::uint32_t crText;
};
static_assert(sizeof(SKIN_ITEM) == 44, "SKIN_ITEM layout");

// Lengths of the element tables.
inline constexpr int kSentryArtItems = 85;
inline constexpr int kSifterArtItems = 64;
inline constexpr int kClipperArtItems = 82;
inline constexpr int kArtFrameItems = 14;

// Frame records: 0 stays zero; 1 is the video area (x, y, nWidth, nHeight
// read as left, top, right, bottom); 2 to 13 are the frame pieces as
// rectangles of the background picture: top 2, 3, 4; left 5, 6, 7; bottom 8,
// 9, 10; right 11, 12, 13 (first, middle, last piece of each side).
class SENTRY_ART_API CArtPlan {
public:
    // Keeps the manager (not owned) and writes both tables. Never fails.
    explicit CArtPlan(CCoordinateManager* pCoordinateManager);
    virtual ~CArtPlan();
    CArtPlan(const CArtPlan&) = delete;
    CArtPlan& operator=(const CArtPlan&) = delete;

    // Hands the screen, the video area and the frame pieces to the manager:
    // 0 without a manager, else 1 whatever the manager answers.
    int InitBaseRectWizard();
    // The length of m_pItems in this library.
    int GetItemCount() const;

    SKIN_ITEM* m_pItems;
    SKIN_ITEM m_FrameItems[kArtFrameItems];
    CCoordinateManager* m_pCoordinateManager;
};
