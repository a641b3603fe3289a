// The search program's layout: its playback panel and calendar dialog.
#include "skins/ArtPlanBuilder.h"
#include "skins/PlayerArt.h"

namespace {

constexpr art::FrameTable kFrame = {
    {80, 25, 720, 525},
    {
        {80, 0, 626, 25}, {701, 25, 5, 25}, {706, 0, 14, 25},      // top
        {0, 0, 80, 211}, {80, 206, 80, 5}, {0, 211, 80, 294},      // left
        {0, 505, 150, 95}, {145, 410, 5, 95}, {150, 505, 570, 95}, // bottom
        {720, 0, 80, 216}, {640, 211, 80, 5}, {720, 216, 80, 384}, // right
    },
};

constexpr std::uint32_t kLedBack = 0x000000;
constexpr std::uint32_t kLedText = 0x84C7C1;

} // namespace

CArtPlan::CArtPlan(CCoordinateManager* pCoordinateManager)
    : m_pItems(art::NewItems(kSifterArtItems)), m_pCoordinateManager(pCoordinateManager)
{
    art::SetFrame(m_FrameItems, kFrame, art::kPlayerFrameKind);
    SKIN_ITEM* p = m_pItems;
    using art::SetItem;
    art::SetTimeSlider(p[0], 3, 162, 546, 437, 31);
    // 1 and 2 stay empty.
    SetItem(p[3], 0, 2, 581, 4, 115, 20, 443, 0, 0, 20); // volume slider
    for (int i = 0; i < 4; ++i)
        SetItem(p[4 + i], 1, 1, 25 + 12 * i, 386, 11, 13, 419 + i); // page lamps
    SetItem(p[8], 3, 0, 740, 231, 40, 40, 402);                      // View Mode
    SetItem(p[9], 0, 5, 316, 6, 89, 14, 0, kLedBack, kLedText);      // date
    SetItem(p[10], 0, 5, 406, 3, 83, 18, 0, kLedBack, kLedText);     // time
    SetItem(p[11], 1, 0, 0, 226, 30, 201, 543);                       // Cover On
    SetItem(p[12], 1, 0, 1, 229, 15, 195, 544);                       // Cover Off
    SetItem(p[13], 1, 0, 30, 226, 50, 201, 146);                      // Cover
    // Split buttons in pairs: 1 and 4, 6 and 8, 9 and 10, 13 and 16 cells.
    static constexpr int kSplitY[4] = {254, 277, 301, 325};
    for (int i = 0; i < 8; ++i)
        SetItem(p[14 + i], 1, 0, i % 2 ? 49 : 26, kSplitY[i / 2], 21, 21, i == 0 ? 487 : 422 + i);
    SetItem(p[22], 1, 0, 30, 356, 36, 26, 463);  // Next Channel
    SetItem(p[23], 3, 0, 740, 294, 40, 40, 482); // Data Search
    SetItem(p[24], 3, 0, 740, 408, 40, 25, 483); // Image Print
    SetItem(p[25], 3, 0, 740, 367, 40, 25, 484); // Image Save
    SetItem(p[26], 3, 0, 746, 555, 32, 32, 486); // Play Previous Frame
    SetItem(p[27], 3, 0, 746, 516, 32, 32, 485); // Play Next Frame
    SetItem(p[28], 3, 0, 648, 516, 32, 32, 547); // the six play buttons
    SetItem(p[29], 3, 0, 681, 516, 32, 32, 500);
    SetItem(p[30], 3, 0, 648, 555, 32, 32, 549);
    SetItem(p[31], 3, 0, 615, 516, 32, 32, 550);
    SetItem(p[32], 3, 0, 615, 555, 32, 32, 548);
    SetItem(p[33], 3, 0, 681, 555, 32, 32, 365);
    for (int hour = 0; hour < 24; ++hour)
        SetItem(p[34 + hour], 3, 0, 161 + 18 * hour, 518, 17, 17, art::kHourBitmaps[hour]);
    // The calendar dialog.
    SetItem(p[58], 0, 1, 15, 16, 209, 176, 375);  // the month
    SetItem(p[59], 0, 0, 273, 42, 70, 24, 376);   // Calender Update
    SetItem(p[60], 0, 0, 278, 114, 60, 60, 378);  // Load Data
    SetItem(p[61], 0, 0, 273, 185, 70, 24, 377);  // Cancel
    SetItem(p[62], 0, 0, 273, 78, 70, 24, 379);   // MD Only
    SetItem(p[63], 3, 0, 740, 449, 40, 25, 481);  // Detect WM
}

int CArtPlan::GetItemCount() const { return kSifterArtItems; }
