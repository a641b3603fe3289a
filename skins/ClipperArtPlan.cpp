// The export program's layout: the search program's panel with the channel
// buttons, the start and end texts and the mark and export buttons.
#include "skins/ArtPlanBuilder.h"
#include "skins/PlayerArt.h"

namespace {

constexpr art::FrameTable kFrame = {
    {5, 12, 645, 492},
    {
        {12, 0, 533, 17}, {540, 17, 5, 17}, {545, 0, 107, 17},       // top
        {0, 0, 12, 445}, {12, 440, 12, 5}, {0, 445, 12, 52},         // left
        {0, 497, 235, 103}, {230, 394, 5, 103}, {235, 497, 417, 103}, // bottom
        {652, 0, 148, 85}, {504, 80, 148, 5}, {652, 85, 148, 515},   // right
    },
};

constexpr std::uint32_t kLedBack = 0x1E1E1E;
constexpr std::uint32_t kLedText = 0xFFC0C0;

} // namespace

CArtPlan::CArtPlan(CCoordinateManager* pCoordinateManager)
    : m_pItems(art::NewItems(kClipperArtItems)), m_pCoordinateManager(pCoordinateManager)
{
    art::SetFrame(m_FrameItems, kFrame, art::kPlayerFrameKind);
    SKIN_ITEM* p = m_pItems;
    using art::SetItem;
    art::SetTimeSlider(p[0], 3, 258, 542, 329, 34);
    // 1 and 2 stay empty.
    SetItem(p[3], 3, 2, 642, 504, 9, 85, 443, 0, 0, 20); // volume slider
    for (int i = 0; i < 4; ++i)
        SetItem(p[4 + i], 3, 1, 727 + 12 * i, 444, 11, 12, 419 + i); // page lamps
    SetItem(p[8], 1, 0, 168, 521, 52, 52, 402);                       // View Mode
    SetItem(p[9], 2, 5, 684, 23, 89, 16, 0, kLedBack, kLedText);      // date
    SetItem(p[10], 2, 5, 687, 43, 83, 23, 0, kLedBack, kLedText);     // time
    // Split buttons: 1, 4, 6 and 8 cells in the top row; 10, 13 and 16 below,
    // with 9 below 8 at the right.
    SetItem(p[11], 3, 0, 676, 385, 19, 19, 487);
    SetItem(p[12], 3, 0, 702, 385, 19, 19, 423);
    SetItem(p[13], 3, 0, 728, 385, 19, 19, 424);
    SetItem(p[14], 3, 0, 754, 385, 19, 19, 425);
    SetItem(p[15], 3, 0, 754, 411, 19, 19, 426);
    SetItem(p[16], 3, 0, 676, 411, 19, 19, 427);
    SetItem(p[17], 3, 0, 702, 411, 19, 19, 428);
    SetItem(p[18], 3, 0, 728, 411, 19, 19, 429);
    SetItem(p[19], 3, 0, 676, 437, 45, 25, 463); // Next Channel
    SetItem(p[20], 3, 0, 699, 92, 52, 52, 482);  // Data Search
    SetItem(p[21], 3, 0, 710, 165, 30, 22, 483); // Image Print
    SetItem(p[22], 3, 0, 675, 168, 30, 22, 484); // Image Save
    SetItem(p[23], 3, 0, 675, 559, 28, 28, 486); // Play Previous Frame
    SetItem(p[24], 3, 0, 748, 559, 28, 28, 485); // Play Next Frame
    SetItem(p[25], 3, 0, 694, 483, 64, 44, 547); // the six play buttons
    SetItem(p[26], 3, 0, 726, 454, 60, 50, 500);
    SetItem(p[27], 3, 0, 694, 526, 65, 29, 549);
    SetItem(p[28], 3, 0, 666, 454, 60, 50, 550);
    SetItem(p[29], 3, 0, 666, 504, 43, 40, 548);
    SetItem(p[30], 3, 0, 743, 504, 43, 40, 365);
    for (int hour = 0; hour < 24; ++hour)
        SetItem(p[31 + hour], 3, 0, 254 + 14 * hour, 516, 14, 15, art::kHourBitmaps[hour]);
    // The calendar dialog.
    SetItem(p[55], 0, 1, 37, 50, 209, 176, 375); // the month
    SetItem(p[56], 0, 0, 264, 57, 72, 26, 376);  // Calender Update
    SetItem(p[57], 0, 0, 270, 122, 60, 60, 378); // Load Data
    SetItem(p[58], 0, 0, 264, 192, 72, 26, 377); // Cancel
    SetItem(p[59], 0, 0, 264, 88, 72, 26, 379);  // MD Only
    SetItem(p[60], 3, 0, 745, 168, 30, 22, 481); // Detect WM
    for (int i = 0; i < 16; ++i)
        SetItem(p[61 + i], 3, 0, 673 + 29 * (i % 4), 175 + 29 * (i / 4), 20, 20, 403 + i); // channel buttons
    SetItem(p[77], 3, 5, 675, 306, 100, 20, 0, kLedBack, kLedText); // start text
    SetItem(p[78], 3, 5, 675, 330, 100, 20, 0, kLedBack, kLedText); // end text
    SetItem(p[79], 3, 0, 671, 359, 110, 28, 132);                   // mark
    SetItem(p[80], 3, 0, 671, 396, 110, 28, 133);                   // export
    SetItem(p[81], 1, 1, 10, 518, 142, 64);                         // the logo place
}

int CArtPlan::GetItemCount() const { return kClipperArtItems; }
