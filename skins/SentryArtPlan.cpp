// The recorder's layout: its surveillance window (dialog 202) and the
// buttons and boxes of its log-in dialog.
#include "skins/ArtPlanBuilder.h"
#include "skins/SkinDialogs.h"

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
    // 60 to 71: the camera pad, 1041 Up, 1042 Left Up, 1045 Right Up, 1043
    // Left, 1044 Right, 1048 Down, 1046 Left Down, 1047 Right Down, 1049 Zoom
    // In, 1050 Zoom Out, 1051 Focus Near, 1052 Focus Far.
    for (const art::PadButton& b : art::kCameraPad)
        SetItem(p[b.record], 3, 0, b.x, b.y, b.width, b.height, static_cast<std::uint32_t>(b.bitmap));
    SetItem(p[72], 3, 0, 672, 551, 32, 32, 454); // 1053 Light
    SetItem(p[73], 3, 0, 715, 551, 32, 32, 436); // 1054 AutoPan
    SetItem(p[74], 3, 0, 758, 551, 32, 32, 434); // 1055 Power
    SetItem(p[75], 3, 0, 652, 231, 45, 369, 542); // 1307 Cover Close
    SetItem(p[76], 3, 0, 652, 234, 13, 366, 541); // 1209 Cover Open
    SetItem(p[77], 3, 0, 697, 231, 103, 369, 488); // 1210 the cover panel
    // 78 to 82: the log-in dialog's OK, CANCEL and Keyboard buttons and its
    // user ID (1475) and password (1476) boxes.
    const int logIn[5] = {1, 2, 3, 1475, 1476};
    for (int i = 0; i < 5; ++i) {
        const art::DialogControl& c = art::ControlOf(art::kLogInDialog, logIn[i]);
        if (c.kind == art::Part::Button)
            SetItem(p[78 + i], 3, 5, c.x, c.y, c.width, c.height, static_cast<std::uint32_t>(c.bitmap));
        else
            SetItem(p[78 + i], 0, 6, c.x, c.y, c.width, c.height);
    }
    // 83 and 84 stay empty.
}

int CArtPlan::GetItemCount() const { return kSentryArtItems; }
