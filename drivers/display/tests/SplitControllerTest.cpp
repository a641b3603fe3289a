// The split-screen and motion controllers over the capture chip's GPIO pins,
// checked on the board model's register files and composed picture.
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "drivers/display/testing/DisplayTestSupport.h"

using namespace display_testing;
using hwmodel::DisplayBoardModel;

namespace {

// The board's layouts at 60 Hz as documented: cells 0 to 15 as
// x,y,width x height in units of 4 pixels and 4 lines ("-": not used).
const char* const kCells[8] = {
    "0,0,45x30; 45,0,45x30; 90,0,45x30; 135,0,45x30; 0,30,45x30; 45,30,45x30; 90,30,45x30; 135,30,45x30; 0,60,45x30; "
    "45,60,45x30; 90,60,45x30; 135,60,45x30; 0,90,45x30; 45,90,45x30; 90,90,45x30; 135,90,45x30",
    "0,0,90x60; 90,0,45x30; 135,0,45x30; 90,30,45x30; 135,30,45x30; 90,60,45x30; 135,60,45x30; 90,90,45x30; "
    "0,0,90x60; 90,0,45x30; 135,0,45x30; 135,90,45x30; 0,60,45x30; 45,60,45x30; 0,90,45x30; 45,90,45x30",
    "45,0,90x60; 45,60,90x60; 0,0,45x30; 0,30,45x30; 0,60,45x30; 0,90,45x30; 135,0,45x30; 135,30,45x30; 135,60,45x30; "
    "135,90,45x30; 45,0,90x60; 45,60,90x60; 0,0,45x30; 0,30,45x30; 0,60,45x30; 0,90,45x30",
    "0,0,60x40; 60,0,60x40; 120,0,60x40; 0,40,60x40; 60,40,60x40; 120,40,60x40; 0,80,60x40; 60,80,60x40; "
    "120,80,60x40; 0,0,60x40; 60,0,60x40; 120,0,60x40; 0,40,60x40; 60,40,60x40; 120,40,60x40; 0,80,60x40",
    "0,0,135x90; 135,0,45x30; 135,30,45x30; 135,60,45x30; 135,90,45x30; 90,90,45x30; 45,90,45x30; 0,90,45x30; "
    "0,0,135x90; 135,0,45x30; 135,30,45x30; 135,60,45x30; 135,90,45x30; 90,90,45x30; 45,90,45x30; 0,90,45x30",
    "120,0,60x40; 0,0,120x80; 120,40,60x40; 120,80,60x40; 60,80,60x40; 0,80,60x40; -; -; 120,0,60x40; 0,0,120x80; "
    "120,40,60x40; 120,80,60x40; 60,80,60x40; 0,80,60x40; -; -",
    "0,0,90x60; 90,0,90x60; 0,60,90x60; 90,60,90x60; -; -; -; -; 0,0,90x60; 90,0,90x60; 0,60,90x60; 90,60,90x60; -; "
    "-; -; -",
    "0,0,180x120; 0,0,180x120; 0,0,180x120; 0,0,180x120; 0,0,180x120; 0,0,180x120; 0,0,180x120; 0,0,180x120; "
    "0,0,180x120; 0,0,180x120; 0,0,180x120; 0,0,180x120; 0,0,180x120; 0,0,180x120; 0,0,180x120; 0,0,180x120",
};

// Pages per mode, channels per page and the cell of channels 0 to 15.
struct Pages {
    // Page p begins at channel p * perPage. The last page may hold fewer channels: mode 1 has 13
    // per page, so its page 1 covers just channels 13 to 15.
    int pages, perPage;
    const char* cellOf;
};
// Indexed by mode. In mode 5, page 1 starts at channel 6: channels 6 and 7 go to cells 1 and 0,
// and channels 8 to 11 to cells 10 to 13.
const Pages kPages[8] = {
    {1, 16, "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15"}, {2, 13, "0 1 2 3 4 5 6 7 11 12 13 14 15 8 9 10"},
    {2, 10, "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15"}, {2, 9, "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15"},
    {2, 8, "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15"},  {3, 6, "1 0 2 3 4 5 1 0 10 11 12 13 9 8 10 11"},
    {4, 4, "0 1 2 3 0 1 2 3 8 9 10 11 8 9 10 11"},     {16, 1, "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15"},
};

struct Cell {
    int x, y, w, h;
};

// Unused cells get an entry too, so the index in the result remains the cell number.
std::vector<Cell> ParseCells(const char* text)
{
    std::vector<Cell> cells;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ';')) {
        // An unused cell keeps a width of 0, which the picture test rejects if a channel is ever
        // mapped to it.
        Cell c{0, 0, 0, 0};
        // The leading blank in the format skips the space left after each semicolon.
        if (item.find('-') == std::string::npos)
            std::sscanf(item.c_str(), " %d,%d,%dx%d", &c.x, &c.y, &c.w, &c.h);
        cells.push_back(c);
    }
    return cells;
}

std::vector<int> ParseInts(const char* text)
{
    std::vector<int> values;
    std::stringstream in(text);
    int v;
    while (in >> v)
        values.push_back(v);
    return values;
}

class SplitControllerTest : public DisplayBoardTest {
protected:
    SplitControllerTest() { StartChip(); }
    // One bit per cell, with cells 0 to 7 in register 8 and cells 8 to 15 in register 9.
    std::uint16_t Mask() { return std::uint16_t(board.SplitRegister(9) << 8 | board.SplitRegister(8)); }
    // Laid out like the mask. After a mode or page change with video on every channel, it is the
    // mask's complement, which marks the cells the page does not use.
    std::uint16_t NoVideo() { return std::uint16_t(board.SplitRegister(11) << 8 | board.SplitRegister(10)); }
    // Choosing the format on the capture chip is not enough: the split controller takes it over in
    // SetStandardRegisters, which returns 1 when it knows the standard. Format 9 gives 480 lines
    // and format 10 gives 576.
    void UseStandard(int format)
    {
        capture->SelectVideoFormat(format);
        ASSERT_EQ(split->SetStandardRegisters(), 1);
    }
};

TEST_F(SplitControllerTest, RegisterExpectations)
{
    struct Row {
        const char* what;
        std::function<void()> action;
        std::vector<std::pair<int, int>> registers; // split register, value
        std::uint16_t mask, noVideo;
    };
    // The rows build on one another, so their order matters: the refused calls and those after
    // them expect the mask left by mode 5 page 1. Registers 16 to 23 hold two cells each, the even
    // cell in the low half. Cell 10 is in register 16 + 10 / 2 = 21, and cells 8 to 15 store the
    // channel less 8, so channels 8 and 9 in cells 10 and 11 read 0x10.
    const Row rows[] = {
        {"start-up", [] {}, {{1, 0x49}, {2, 0x80}, {3, 0x01}, {152, 1}, {159, 0x06}}, 0xFFFF, 0x0000},
        {"mode 6 page 1", [&] { split->SetSplitMode(6); split->SetPage(1); }, {{16, 0x54}, {17, 0x76}}, 0x000F,
         0xFFF0},
        {"mode 7 page 12", [&] { split->SetSplitMode(7); split->SetPage(12); }, {}, 0x1000, 0xEFFF},
        {"mode 4 page 5 is page 1", [&] { split->SetSplitMode(4); split->SetPage(5); }, {}, 0xFF00, 0x00FF},
        {"mode 1 page 1, all video", [&] { split->SetSplitMode(1); split->SetPage(1); }, {}, 0x0700, 0xF8FF},
        {"mode 5 page 1", [&] { split->SetSplitMode(5); split->SetPage(1); },
         {{16, 0x67}, {21, 0x10}, {22, 0x32}}, 0x3C03, 0xC3FC},
        {"mode 9 refused", [&] { split->SetSplitMode(9); }, {{16, 0x67}}, 0x3C03, 0xC3FC},
        {"page -1 refused", [&] { split->SetPage(-1); }, {{16, 0x67}}, 0x3C03, 0xC3FC},
        {"window map", [&] {
             // Entries are given by cell, two to a register: 7 and 6 become 0x67 in register 16,
             // and 5 and 4 become 0x45 in register 17. Which cells are shown does not change.
             const std::uint32_t map[16] = {7, 6, 5, 4, 3, 2, 1, 0, 1, 1, 2, 2, 3, 3, 4, 4};
             split->SetWindowMap(map);
         },
         {{16, 0x67}, {17, 0x45}, {18, 0x23}, {19, 0x01}, {20, 0x11}, {23, 0x44}}, 0x3C03, 0xC3FC},
        {"border, colours, edge", [&] {
             split->SetBorder(0);
             split->SetBorderColor(1, 2, 3);
             split->SetBackColor(4, 5, 6);
             split->SetEdge(1, 1);
         },
         {{152, 0}, {153, 1}, {155, 3}, {156, 4}, {158, 6}, {159, 0x04}}, 0x3C03, 0xC3FC},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        row.action();
        for (auto [reg, value] : row.registers)
            EXPECT_EQ(board.SplitRegister(reg), value) << "register " << reg;
        EXPECT_EQ(Mask(), row.mask);
        EXPECT_EQ(NoVideo(), row.noVideo);
    }
    // The refused mode 9 and page -1 have left the stored values alone, and the window map does
    // not count as a mode change.
    EXPECT_EQ(split->Mode(), 5);
    EXPECT_EQ(split->Page(), 1);
}

TEST_F(SplitControllerTest, NoVideoCellsAreWrittenOnlyWhenTheyChange)
{
    split->SetSplitMode(0);
    split->SetPage(0);
    split->UpdateNoVideoCells(0x0008);
    EXPECT_EQ(NoVideo(), 0x0008);
    // Repeating the same value must add no register writes. The count is compared, since the
    // register contents would look the same either way.
    const std::size_t writes = board.SplitWrites().size();
    split->UpdateNoVideoCells(0x0008);
    EXPECT_EQ(board.SplitWrites().size(), writes);
}

TEST_F(SplitControllerTest, StandardRegistersFollowTheVideoFormat)
{
    // The 50 Hz format comes first, so going back to format 9 afterwards shows that the registers
    // are rewritten and not just left at their start-up values.
    UseStandard(10);
    const int expected50[] = {0xE9, 0xB4, 0x90, 0x19, 0x1A};
    EXPECT_EQ(board.SplitRegister(1), 0x69);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(board.SplitRegister(145 + i), expected50[i]);
    UseStandard(9);
    const int expected60[] = {0xD2, 0xB4, 0x78, 0x15, 0x15};
    EXPECT_EQ(board.SplitRegister(1), 0x49);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(board.SplitRegister(145 + i), expected60[i]);
    // A copy of a valid entry with its standard field set to 0, which matches neither standard, so
    // the call reports 0.
    KVideoFormat odd = *VideoFormatEntry(9);
    odd.iformFormat = 0;
    capture->SelectVideoFormat(odd);
    EXPECT_EQ(split->SetStandardRegisters(), 0);
}

// Every mode and page at both standards: each channel of the page shows in
// the cell the tables give, checked at the cell's middle and near its corners.
TEST_F(SplitControllerTest, ComposedPictureOfEveryModeAndPage)
{
    for (int format : {9, 10}) {
        UseStandard(format);
        const bool fifty = format == 10;
        const int height = fifty ? 576 : 480;
        ASSERT_EQ(board.Height(), height);
        for (int mode = 0; mode < 8; ++mode) {
            split->SetSplitMode(mode);
            const std::vector<Cell> cells = ParseCells(kCells[mode]);
            const std::vector<int> cellOf = ParseInts(kPages[mode].cellOf);
            ASSERT_EQ(cells.size(), 16u);
            ASSERT_EQ(cellOf.size(), 16u);
            for (int page = 0; page < kPages[mode].pages; ++page) {
                SCOPED_TRACE(testing::Message() << "format " << format << " mode " << mode << " page " << page);
                split->SetPage(page);
                const std::vector<std::uint8_t> picture = board.ComposedPicture();
                ASSERT_EQ(picture.size(), std::size_t(720 * height * 2));
                const int first = page * kPages[mode].perPage;
                // The second bound stops a short last page: mode 1 page 1 starts at 13 and would
                // otherwise run to channel 25.
                for (int channel = first; channel < first + kPages[mode].perPage && channel < 16; ++channel) {
                    const Cell& c = cells[std::size_t(cellOf[std::size_t(channel)])];
                    const int x0 = 4 * c.x, w = 4 * c.w;
                    const int y0 = fifty ? 4 * c.y * 6 / 5 : 4 * c.y;
                    const int h = fifty ? 4 * c.h * 6 / 5 : 4 * c.h;
                    ASSERT_GT(w, 0);
                    // Four of the points lie 3 or 4 pixels inside the corners, where a cell of
                    // wrong size or position would show a neighbour. The other lies a quarter of
                    // the way in.
                    const int xs[] = {x0 + 3, x0 + w / 4, x0 + w - 4, x0 + 3, x0 + w - 4};
                    const int ys[] = {y0 + 3, y0 + h / 4, y0 + 3, y0 + h - 4, y0 + h - 4};
                    for (int k = 0; k < 5; ++k) {
                        // Two bytes per pixel and 720 pixels per line, with brightness in the
                        // first byte: the point 3,3 is at (3 * 720 + 3) * 2 = 4326.
                        const std::size_t at = (std::size_t(ys[k]) * 720 + std::size_t(xs[k])) * 2;
                        EXPECT_EQ(picture[at], DisplayBoardModel::CameraLuma(channel))
                            << "channel " << channel << " at " << xs[k] << "," << ys[k];
                    }
                }
            }
        }
    }
}

TEST_F(SplitControllerTest, MotionStartUpAndMaskAWithItsSecondRegister50msLater)
{
    EXPECT_EQ(board.MotionRegister(240), 0xFFFF);
    EXPECT_EQ(board.MotionRegister(251), 0xFFFF);
    EXPECT_EQ(board.MotionRegister(241), 0xFFFF);
    EXPECT_EQ(board.MotionRegister(249), 0x4400);
    // Drops the start-up writes, so the log below holds those of this one call.
    board.ClearLogs();
    motion->SetMaskA(3, 1);
    const auto writes = board.MotionWrites();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].reg, 240);
    // Enabling camera 3 clears its bit: 0xFFFF without bit 3 is 0xFFF7. The second register then
    // gets the same value.
    EXPECT_EQ(writes[0].value, 0xFFF7);
    EXPECT_EQ(writes[1].reg, 251);
    EXPECT_EQ(writes[1].value, 0xFFF7);
    const std::int64_t gap = writes[1].time - writes[0].time;
    EXPECT_GE(gap, 50 * kmodel::VirtualClock::kTicksPerMs);
    // The upper limit leaves 100 microseconds for the register access itself, so a wait much
    // longer than 50 ms fails as well.
    EXPECT_LT(gap, 50 * kmodel::VirtualClock::kTicksPerMs + 100 * kmodel::VirtualClock::kTicksPerUs);
    motion->SetMaskB(-1, 0);
    EXPECT_EQ(board.MotionRegister(241), 0x0000);
    // Starts from the 0x0000 written for camera -1, so the result shows that camera 5 alone
    // changed: bit 5 is 0x0020.
    motion->SetMaskB(5, 0);
    EXPECT_EQ(board.MotionRegister(241), 0x0020);
}

TEST_F(SplitControllerTest, MotionRegistersByCommand)
{
    const std::uint16_t rows[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0xFFFF};
    motion->SetWindow(5, rows);
    // Register 250 selects the cameras that per-camera settings apply to, one bit each: 0x0020 is
    // camera 5. With -1 in place of a camera number it becomes 0xFFFF.
    EXPECT_EQ(board.MotionRegister(250), 0x0020);
    EXPECT_EQ(board.MotionWindow(5)[11], 0xFFFF);
    // Camera 4 was not selected, so its window remains empty.
    EXPECT_EQ(board.MotionWindow(4)[11], 0);
    motion->SetVelocity(1, 9, 0, 1);
    motion->SetSensitivity(-1, 7, 8, 20, 9);
    EXPECT_EQ(board.MotionRegister(250), 0xFFFF);
    EXPECT_EQ(board.MotionRegister(208), 0x0708);
    EXPECT_EQ(board.MotionRegister(209), 20);
    EXPECT_EQ(board.MotionRegister(211), 0x0909);
    EXPECT_EQ(board.MotionRegister(243), 0xFFFF);
    EXPECT_EQ(board.MotionRegister(244), 0);
    EXPECT_EQ(board.MotionRegister(245), 0xFFFF);
    motion->SetColor2(0x12, 0x34);
    EXPECT_EQ(board.MotionRegister(247), 0x1234);
    motion->SetRegister210(0xBEEF);
    EXPECT_EQ(board.MotionRegister(210), 0xBEEF);
    EXPECT_EQ(motion->ReadRegister(210), 0xBEEF);
    motion->SetReadMode(1);
    EXPECT_EQ(board.MotionRegister(252), 0x8000); // bank 1, read-mode flag clear
}

TEST_F(SplitControllerTest, MotionInCameraThreesWindowRaisesGpintAndIsRead)
{
    std::uint16_t rows[12] = {};
    for (auto& row : rows)
        row = 0xFFFF;
    motion->SetWindow(3, rows);
    motion->SetMaskA(3, 1);
    capture->Registers().INT_MASK_GPINT.Write(1);
    AdvanceMs(100);
    // With the interrupt enabled but no motion yet, nothing may arrive. This shows that the
    // interrupts counted later come from the motion.
    EXPECT_EQ(motionInterrupts.load(), 0);
    board.SetMotion(3, true);
    board.SetMotion(4, true); // not enabled in mask A
    AdvanceMs(100);
    // At least one, since continuing motion may interrupt more than once in 100 ms.
    EXPECT_GE(motionInterrupts.load(), 1);
    // Just bit 3, although camera 4 moves as well.
    EXPECT_EQ(motionMask.load(), 0x0008);
    EXPECT_EQ(board.MotionRegister(250), 0x0008); // the channel select is restored
}

} // namespace
