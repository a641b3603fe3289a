// The recorder's layout: its surveillance window (dialog 202) and the
// buttons and boxes of its log-in dialog.
#include "skins/ArtPlanBuilder.h"

namespace {

constexpr art::FrameTable kFrame = {
    {12, 17, 652, 497},
    {
        {12, 0, 533, 17}, {540, 17, 5, 17}, {545, 0, 107, 17},       // top
        {0, 0, 12, 445}, {12, 440, 12, 5}, {0, 445, 12, 52},         // left
        {0, 497, 529, 103}, {524, 394, 5, 103}, {529, 497, 123, 103}, // bottom
        {652, 0, 148, 85}, {504, 80, 148, 5}, {652, 85, 153, 515},   // right
    },
};

constexpr std::uint32_t kLedBack = 0x1E1E1E;
constexpr std::uint32_t kLinkText = 0xFFC000; // sky blue
constexpr std::uint32_t kClockText = 0xFFC0C0; // pale blue

} // namespace

CArtPlan::CArtPlan(CCoordinateManager* pCoordinateManager)
    : m_pItems(art::NewItems(kSentryArtItems)), m_pCoordinateManager(pCoordinateManager)
{
    art::SetFrame(m_FrameItems, kFrame, art::kRecorderFrameKind);
    SKIN_ITEM* p = m_pItems;
    using art::SetItem;
    SetItem(p[0], 1, 0, 168, 521, 52, 52, 462);  // 1029 Search&&Playback
    SetItem(p[1], 1, 0, 245, 525, 42, 42, 432);  // 1030 Configuration
    SetItem(p[2], 1, 0, 312, 526, 42, 42, 444);  // 1059 Log Out
    SetItem(p[3], 1, 0, 312, 526, 42, 42, 441);  // 1183 Log In, in Log Out's place
    SetItem(p[4], 1, 0, 377, 528, 26, 39, 473);  // 1455 Network Information
    SetItem(p[5], 1, 3, 447, 529, 27, 16, 0, kLedBack, kLinkText); // 1305 Network
    SetItem(p[6], 1, 3, 447, 550, 27, 16, 0, kLedBack, kLinkText); // 1308 Modem
    SetItem(p[7], 1, 1, 481, 527, 39, 41, 540);  // 1306 Disk Full
    SetItem(p[8], 3, 0, 549, 522, 52, 52, 402);  // 1000 Exit DVR
    SetItem(p[9], 3, 2, 642, 504, 9, 85, 443, 0, 0, 20); // 1454 volume slider
    SetItem(p[10], 2, 3, 684, 23, 89, 16, 0, kLedBack, kClockText); // 1058 Date
    SetItem(p[11], 2, 3, 687, 43, 83, 23, 0, kLedBack, kClockText); // 1063 Time
    for (int i = 0; i < 16; ++i) {
        // Channel tiles 1002-1017 and their marks.
        SetItem(p[12 + i], 3, 1, 668 + 30 * (i % 4), 101 + 19 * (i / 4), 27, 16, 403 + i);
        SetItem(p[28 + i], 3, 1, 671 + 30 * (i % 4), 106 + 19 * (i / 4), 6, 6, 442);
    }
    SetItem(p[44], 3, 0, 667, 197, 54, 22, 455); // 1057 Record
    SetItem(p[45], 3, 0, 732, 197, 54, 22, 446); // 1056 All Record
    SetItem(p[46], 3, 0, 677, 270, 23, 23, 423); // 1019 4 Split Screen
    SetItem(p[47], 3, 0, 705, 270, 23, 23, 424); // 1020 6 Split Screen
    SetItem(p[48], 3, 0, 677, 298, 23, 23, 425); // 1031 8 Split Screen
    SetItem(p[49], 3, 0, 705, 298, 23, 23, 426); // 1021 9 Split Screen
    SetItem(p[50], 3, 0, 677, 326, 23, 23, 427); // 1032 10 Split Screen
    SetItem(p[51], 3, 0, 705, 326, 23, 23, 428); // 1033 13 Split Screen
    SetItem(p[52], 3, 0, 733, 326, 23, 23, 429); // 1022 16 Split Screen
    SetItem(p[53], 3, 0, 761, 326, 23, 23, 438); // 1024 Sequence Rotation
    SetItem(p[54], 3, 0, 733, 270, 51, 51, 439); // 1023 FullScreen
    for (int i = 0; i < 4; ++i)
        SetItem(p[55 + i], 3, 1, 718 + 16 * i, 383, 15, 15, 419 + i); // page marks 1025-1028
    SetItem(p[59], 3, 0, 680, 377, 36, 27, 463); // 1001 Next Screen
    SetItem(p[60], 3, 0, 716, 432, 28, 15, 459); // 1041 Up
    SetItem(p[61], 3, 0, 697, 447, 19, 20, 452); // 1042 Left Up
    SetItem(p[62], 3, 0, 744, 447, 19, 20, 458); // 1045 Right Up
    SetItem(p[63], 3, 0, 681, 467, 16, 28, 450); // 1043 Left
    SetItem(p[64], 3, 0, 763, 467, 16, 28, 456); // 1044 Right
    SetItem(p[65], 3, 0, 716, 515, 28, 15, 433); // 1048 Down
    SetItem(p[66], 3, 0, 697, 495, 19, 20, 451); // 1046 Left Down
    SetItem(p[67], 3, 0, 744, 495, 19, 20, 457); // 1047 Right Down
    SetItem(p[68], 3, 0, 701, 451, 29, 25, 461); // 1049 Zoom In
    SetItem(p[69], 3, 0, 701, 486, 29, 25, 460); // 1050 Zoom Out
    SetItem(p[70], 3, 0, 730, 451, 29, 25, 449); // 1051 Focus Near
    SetItem(p[71], 3, 0, 730, 486, 29, 25, 448); // 1052 Focus Far
    SetItem(p[72], 3, 0, 672, 551, 32, 32, 454); // 1053 Light
    SetItem(p[73], 3, 0, 715, 551, 32, 32, 436); // 1054 AutoPan
    SetItem(p[74], 3, 0, 758, 551, 32, 32, 434); // 1055 Power
    SetItem(p[75], 3, 0, 652, 231, 45, 369, 542); // 1307 Cover Close
    SetItem(p[76], 3, 0, 652, 234, 13, 366, 541); // 1209 Cover Open
    SetItem(p[77], 3, 0, 697, 231, 103, 369, 488); // 1210 the cover panel
    SetItem(p[78], 3, 5, 77, 131, 42, 20, 524);  // log-in dialog OK
    SetItem(p[79], 3, 5, 128, 131, 42, 20, 521); // log-in dialog CANCEL
    SetItem(p[80], 3, 5, 179, 131, 42, 20, 527); // log-in dialog Keyboard
    SetItem(p[81], 0, 6, 91, 79, 128, 14);       // log-in dialog user ID 1475
    SetItem(p[82], 0, 6, 91, 100, 128, 14);      // log-in dialog password 1476
    // 83 and 84 stay empty.
}

int CArtPlan::GetItemCount() const { return kSentryArtItems; }
