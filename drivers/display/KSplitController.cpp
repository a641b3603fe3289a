/*
 * Turns a split mode, a page and a video-loss mask into register writes, bit-banged over GPIO
 * pins. Constant tables give each mode's geometry, its pages and the cell of each channel, and are
 * expanded once into register images for both standards. Choosing a picture takes two steps:
 * SetSplitMode loads the image, then SetPage adjusts the window map and enables the cells. Public
 * writes take the spin lock for one sequence each, while the methods ending in Locked expect the
 * caller to hold it.
 */
#include "drivers/display/KSplitController.h"

#include "drivers/display/KCaptureControl.h"
#include "drivers/display/KGpioBus.h"

namespace {

// Bus select and the write and read strobes are active at 0, while the address strobe is active at
// 1.
constexpr int kBusSelect = 12, kAddressStrobe = 13, kWriteStrobe = 14, kReadStrobe = 15;
constexpr int kMotionPort = 255;

// A layout at 60 Hz: window map (registers 16-23), scale codes (24-31) and
// the cells' origin and size (x, y, width, height) in units of 4 pixels and
// 4 lines; a cell of all zeros is not used.
struct Layout60 {
    // Two cells per byte, the even cell in the low half: 0x10 gives cell 0 window 0 and cell 1
    // window 1. Cells 8 to 15 count their windows from 0 again, so channel 8 appears as 0.
    std::uint8_t map[8];
    // Packed like the map. In these tables the codes go with cell sizes: 0 with 180x120, 1 with
    // 90x60, 2 with 60x40, 3 with 45x30, 4 with 120x80 and 5 with 135x90. A changed cell size
    // needs its code changed too.
    std::uint8_t scale[8];
    std::uint8_t cells[16][4];
};

// Indexed by mode, in the same order as kPages and kPageEntries. Positions may repeat so that
// another page can use other cells: with 9 cells, cells 9 to 15 lie where cells 0 to 6 do.
constexpr Layout60 kLayouts[KSplitController::kModes] = {
    // 16 cells
    {{0x10, 0x32, 0x54, 0x76, 0x10, 0x32, 0x54, 0x76},
     {0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33},
     {{0, 0, 45, 30}, {45, 0, 45, 30}, {90, 0, 45, 30}, {135, 0, 45, 30}, {0, 30, 45, 30}, {45, 30, 45, 30}, {90, 30, 45, 30}, {135, 30, 45, 30}, {0, 60, 45, 30}, {45, 60, 45, 30}, {90, 60, 45, 30}, {135, 60, 45, 30}, {0, 90, 45, 30}, {45, 90, 45, 30}, {90, 90, 45, 30}, {135, 90, 45, 30}}},
    // 13 cells
    {{0x10, 0x32, 0x54, 0x76, 0x65, 0x07, 0x21, 0x43},
     {0x31, 0x33, 0x33, 0x33, 0x31, 0x33, 0x33, 0x33},
     {{0, 0, 90, 60}, {90, 0, 45, 30}, {135, 0, 45, 30}, {90, 30, 45, 30}, {135, 30, 45, 30}, {90, 60, 45, 30}, {135, 60, 45, 30}, {90, 90, 45, 30}, {0, 0, 90, 60}, {90, 0, 45, 30}, {135, 0, 45, 30}, {135, 90, 45, 30}, {0, 60, 45, 30}, {45, 60, 45, 30}, {0, 90, 45, 30}, {45, 90, 45, 30}}},
    // 10 cells
    {{0x10, 0x32, 0x54, 0x76, 0x10, 0x32, 0x54, 0x76},
     {0x11, 0x33, 0x33, 0x33, 0x33, 0x11, 0x33, 0x33},
     {{45, 0, 90, 60}, {45, 60, 90, 60}, {0, 0, 45, 30}, {0, 30, 45, 30}, {0, 60, 45, 30}, {0, 90, 45, 30}, {135, 0, 45, 30}, {135, 30, 45, 30}, {135, 60, 45, 30}, {135, 90, 45, 30}, {45, 0, 90, 60}, {45, 60, 90, 60}, {0, 0, 45, 30}, {0, 30, 45, 30}, {0, 60, 45, 30}, {0, 90, 45, 30}}},
    // 9 cells
    {{0x10, 0x32, 0x54, 0x76, 0x10, 0x32, 0x54, 0x76},
     {0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22},
     {{0, 0, 60, 40}, {60, 0, 60, 40}, {120, 0, 60, 40}, {0, 40, 60, 40}, {60, 40, 60, 40}, {120, 40, 60, 40}, {0, 80, 60, 40}, {60, 80, 60, 40}, {120, 80, 60, 40}, {0, 0, 60, 40}, {60, 0, 60, 40}, {120, 0, 60, 40}, {0, 40, 60, 40}, {60, 40, 60, 40}, {120, 40, 60, 40}, {0, 80, 60, 40}}},
    // 8 cells
    {{0x10, 0x32, 0x54, 0x76, 0x10, 0x32, 0x54, 0x76},
     {0x35, 0x33, 0x33, 0x33, 0x35, 0x33, 0x33, 0x33},
     {{0, 0, 135, 90}, {135, 0, 45, 30}, {135, 30, 45, 30}, {135, 60, 45, 30}, {135, 90, 45, 30}, {90, 90, 45, 30}, {45, 90, 45, 30}, {0, 90, 45, 30}, {0, 0, 135, 90}, {135, 0, 45, 30}, {135, 30, 45, 30}, {135, 60, 45, 30}, {135, 90, 45, 30}, {90, 90, 45, 30}, {45, 90, 45, 30}, {0, 90, 45, 30}}},
    // 6 cells
    {{0x10, 0x32, 0x54, 0x76, 0x10, 0x32, 0x54, 0x76},
     {0x42, 0x22, 0x22, 0x22, 0x42, 0x22, 0x22, 0x22},
     {{120, 0, 60, 40}, {0, 0, 120, 80}, {120, 40, 60, 40}, {120, 80, 60, 40}, {60, 80, 60, 40}, {0, 80, 60, 40}, {0, 0, 0, 0}, {0, 0, 0, 0}, {120, 0, 60, 40}, {0, 0, 120, 80}, {120, 40, 60, 40}, {120, 80, 60, 40}, {60, 80, 60, 40}, {0, 80, 60, 40}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
    // 4 cells
    {{0x10, 0x32, 0x54, 0x76, 0x10, 0x32, 0x54, 0x76},
     {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11},
     {{0, 0, 90, 60}, {90, 0, 90, 60}, {0, 60, 90, 60}, {90, 60, 90, 60}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 90, 60}, {90, 0, 90, 60}, {0, 60, 90, 60}, {90, 60, 90, 60}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
    // 1 cell
    {{0x10, 0x32, 0x54, 0x76, 0x10, 0x32, 0x54, 0x76},
     {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
     {{0, 0, 180, 120}, {0, 0, 180, 120}, {0, 0, 180, 120}, {0, 0, 180, 120}, {0, 0, 180, 120}, {0, 0, 180, 120}, {0, 0, 180, 120}, {0, 0, 180, 120}, {0, 0, 180, 120}, {0, 0, 180, 120}, {0, 0, 180, 120}, {0, 0, 180, 120}, {0, 0, 180, 120}, {0, 0, 180, 120}, {0, 0, 180, 120}, {0, 0, 180, 120}}},
};

// Pages: count, channels per page and the cell of each channel.
struct PageTable {
    int pages;
    // The last page may be only partly filled: with 13 cells, page 1 holds just channels 13 to 15.
    int perPage;
    // Indexed by channel, not by position on the page. In mode 1 channel 13 goes to cell 8, the
    // large cell that opens page 1.
    std::uint8_t cellOf[16];
};
constexpr PageTable kPages[KSplitController::kModes] = {
    {1, 16, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
    {2, 13, {0, 1, 2, 3, 4, 5, 6, 7, 11, 12, 13, 14, 15, 8, 9, 10}},
    {2, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
    {2, 9, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
    {2, 8, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
    {3, 6, {1, 0, 2, 3, 4, 5, 1, 0, 10, 11, 12, 13, 9, 8, 10, 11}},
    {4, 4, {0, 1, 2, 3, 0, 1, 2, 3, 8, 9, 10, 11, 8, 9, 10, 11}},
    {16, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
};

// A page's enabled-cell mask (register 9 : register 8) and the window-map
// writes that come before it.
struct PageEntry {
    // Has to cover the cells that cellOf names for the page's channels. In mode 1, page 0 uses
    // cells 0 to 7 and 11 to 15, hence 0xF8FF.
    std::uint16_t mask;
    // Number of valid pairs in extra; each pair is a register and its value.
    int extras;
    std::uint8_t extra[3][2];
};
constexpr PageEntry kMode0[] = {{0xFFFF, 0, {}}};
constexpr PageEntry kMode1[] = {{0xF8FF, 0, {}}, {0x0700, 0, {}}};
constexpr PageEntry kMode2[] = {{0x03FF, 0, {}}, {0xFC00, 0, {}}};
constexpr PageEntry kMode3[] = {{0x01FF, 0, {}}, {0xFE00, 0, {}}};
constexpr PageEntry kMode4[] = {{0x00FF, 0, {}}, {0xFF00, 0, {}}};
// Page 0 writes 0x01 to register 16, which swaps the first two windows so that channel 0 gets the
// large cell 1. Page 1 reuses cells 0 and 1 for channels 7 and 6, hence 0x67.
constexpr PageEntry kMode5[] = {{0x003F, 3, {{16, 0x01}, {17, 0x32}, {18, 0x54}}},
                                {0x3C03, 3, {{16, 0x67}, {21, 0x10}, {22, 0x32}}},
                                {0x3F00, 2, {{20, 0x45}, {21, 0x76}}}};
// Pages 0 and 1 share cells 0 to 3 and differ only in the map: 0x54 and 0x76 bring in channels 4
// to 7. Pages 2 and 3 do the same with cells 8 to 11.
constexpr PageEntry kMode6[] = {{0x000F, 2, {{16, 0x10}, {17, 0x32}}},
                                {0x000F, 2, {{16, 0x54}, {17, 0x76}}},
                                {0x0F00, 2, {{20, 0x10}, {21, 0x32}}},
                                {0x0F00, 2, {{20, 0x54}, {21, 0x76}}}};
// Mode 7 has no entries; SetPage works out its one-bit mask instead.
constexpr const PageEntry* kPageEntries[KSplitController::kModes] = {kMode0, kMode1, kMode2, kMode3,
                                                                    kMode4, kMode5, kMode6, nullptr};

// Standard timing, registers 145 to 149.
constexpr std::uint8_t kTiming60[5] = {0xD2, 0xB4, 0x78, 0x15, 0x15};
constexpr std::uint8_t kTiming50[5] = {0xE9, 0xB4, 0x90, 0x19, 0x1A};

// The 112 register values of every mode for both standards; at 50 Hz every
// vertical value is 6/5 of the 60 Hz one.
struct Layouts {
    // The first index is 0 for 60 Hz and 1 for 50 Hz; the last is the register number minus 16.
    std::uint8_t bytes[2][KSplitController::kModes][KSplitController::kLayoutBytes];
    Layouts()
    {
        for (int standard = 0; standard < 2; ++standard) {
            for (int mode = 0; mode < KSplitController::kModes; ++mode) {
                std::uint8_t* out = bytes[standard][mode];
                const Layout60& layout = kLayouts[mode];
                // Offsets 80 to 111, registers 96 to 127, get no other value and stay zero.
                for (int i = 0; i < KSplitController::kLayoutBytes; ++i)
                    out[i] = 0;
                for (int i = 0; i < 8; ++i) {
                    out[i] = layout.map[i];
                    out[8 + i] = layout.scale[i];
                }
                for (int c = 0; c < 16; ++c) {
                    const std::uint8_t* cell = layout.cells[c];
                    const auto vertical = [&](std::uint8_t v) {
                        // The division is exact because the vertical values in the tables are
                        // multiples of 10: 30 becomes 36 and 120 becomes 144, which still fits a
                        // byte.
                        return standard == 0 ? v : std::uint8_t(v * 6 / 5);
                    };
                    // Origins fill offsets 16 to 47 and sizes 48 to 79, as horizontal and vertical
                    // pairs. Cell 1 of the 9-cell mode at 50 Hz puts 60, 0 at offsets 18 and 19,
                    // and 60, 48 at 50 and 51.
                    out[16 + 2 * c] = cell[0];
                    out[17 + 2 * c] = vertical(cell[1]);
                    out[48 + 2 * c] = cell[2];
                    out[49 + 2 * c] = vertical(cell[3]);
                }
            }
        }
    }
};
const Layouts& AllLayouts()
{
    // Built on the first call and kept, so the pointers Layout hands out stay valid.
    static const Layouts layouts;
    return layouts;
}

} // namespace

const std::uint8_t* KSplitController::Layout(int mode, bool standard60)
{
    if (mode < 0 || mode >= kModes)
        return nullptr;
    return AllLayouts().bytes[standard60 ? 0 : 1][mode];
}

// Writes general settings but no layout, so SetSplitMode and SetPage have to follow before the
// cells are placed.
KSplitController::KSplitController(KCaptureControl& capture) : m_capture(capture), m_gpio(capture.Gpio())
{
    WriteRegister(1, m_standard60 ? 0x49 : 0x69);
    WriteRegister(2, 0x80);
    WriteRegister(3, 0x01);
    WriteRegister(4, 0x00);
    WriteRegister(159, m_edge);
    WriteRegister(8, 0xFF);
    WriteRegister(9, 0xFF);
    // Registers 10 and 11 start equal to m_noVideo, because UpdateNoVideoCells writes them only
    // when its result differs from that shadow.
    WriteRegister(10, 0);
    WriteRegister(11, 0);
    WriteRegister(152, 1);
    SetStandardRegisters();
    WriteRegister(6, 0);
    WriteRegister(7, 0);
}

kmodel::KIRQL KSplitController::Lock() { return kmodel::KeAcquireSpinLock(&m_lock); }
void KSplitController::Unlock(kmodel::KIRQL old) { kmodel::KeReleaseSpinLock(&m_lock, old); }
void KSplitController::LockAtDpcLevel() { kmodel::KeAcquireSpinLockAtDpcLevel(&m_lock); }
void KSplitController::UnlockFromDpcLevel() { kmodel::KeReleaseSpinLockFromDpcLevel(&m_lock); }

void KSplitController::BusyWait1us() { kmodel::KeStallExecutionProcessor(1); }

void KSplitController::Pin(int pin, std::uint32_t level) { m_gpio.Write(pin, pin, level); }

// The value is on the data pins before the strobe rises and stays there until it has fallen.
void KSplitController::AddressPhase(std::uint8_t value)
{
    m_gpio.SetOutputEnable(KGpioBus::kWriteEnable);
    m_gpio.Write(16, 23, value);
    Pin(kAddressStrobe, 1);
    Pin(kAddressStrobe, 0);
}

void KSplitController::DataPhase(std::uint8_t value)
{
    m_gpio.SetOutputEnable(KGpioBus::kWriteEnable);
    m_gpio.Write(16, 23, value);
    Pin(kWriteStrobe, 0);
    Pin(kWriteStrobe, 1);
}

// Leaves the GPIO outputs in the read setting; the address and data phases each select the write
// setting again before they drive the pins.
std::uint8_t KSplitController::ReadPhase()
{
    Pin(kReadStrobe, 0);
    m_gpio.SetOutputEnable(KGpioBus::kReadEnable);
    const auto value = std::uint8_t(m_gpio.Read(16, 23));
    Pin(kReadStrobe, 1);
    return value;
}

// Needs the lock held. The strobes are put at rest before the address goes out, whatever levels an
// earlier sequence left.
void KSplitController::WriteLocked(int reg, std::uint8_t value)
{
    Pin(kBusSelect, 0);
    Pin(kAddressStrobe, 0);
    Pin(kWriteStrobe, 1);
    Pin(kReadStrobe, 1);
    AddressPhase(std::uint8_t(reg));
    DataPhase(value);
    Pin(kBusSelect, 1);
}

void KSplitController::WriteRegister(int reg, std::uint8_t value)
{
    const kmodel::KIRQL old = Lock();
    WriteLocked(reg, value);
    Unlock(old);
    BusyWait1us();
}

void KSplitController::MotionWriteLocked(const std::uint8_t* bytes, int count)
{
    Pin(kAddressStrobe, 0);
    Pin(kWriteStrobe, 1);
    Pin(kReadStrobe, 1);
    Pin(kBusSelect, 0);
    AddressPhase(kMotionPort);
    // All bytes go out within one bus-select period, after a single address phase.
    for (int i = 0; i < count; ++i)
        DataPhase(bytes[i]);
    Pin(kBusSelect, 1);
}

std::uint16_t KSplitController::MotionReadLocked(std::uint8_t reg)
{
    Pin(kAddressStrobe, 0);
    Pin(kWriteStrobe, 1);
    Pin(kReadStrobe, 1);
    Pin(kBusSelect, 0);
    AddressPhase(kMotionPort);
    // The motion register's number is sent as data, since the address phase only selects port 255.
    // The two reads then return the high byte before the low one.
    DataPhase(reg);
    const std::uint8_t high = ReadPhase();
    const std::uint8_t low = ReadPhase();
    Pin(kBusSelect, 1);
    return std::uint16_t(high << 8 | low);
}

// Drives the three strobes to their active levels for 1 microsecond while the bus is deselected,
// then returns them to rest.
void KSplitController::ResetBus()
{
    const kmodel::KIRQL old = Lock();
    Pin(kBusSelect, 1);
    Pin(kAddressStrobe, 1);
    Pin(kWriteStrobe, 0);
    Pin(kReadStrobe, 0);
    BusyWait1us();
    Pin(kReadStrobe, 1);
    Pin(kWriteStrobe, 1);
    Pin(kAddressStrobe, 0);
    Pin(kBusSelect, 1);
    Unlock(old);
}

// Picks the standard from the capture chip's format code; an unknown code leaves the standard and
// the registers as they were. The layout is not reloaded, so its vertical values follow a new
// standard only at the next SetSplitMode.
int KSplitController::SetStandardRegisters()
{
    const std::uint32_t code = m_capture.Registers().FORMAT.Read();
    const std::uint8_t* timing = nullptr;
    if (code == 1 || code == 2 || code == 4) {
        m_standard60 = true;
        timing = kTiming60;
    } else if (code == 3 || code == 5 || code == 6 || code == 7) {
        m_standard60 = false;
        timing = kTiming50;
    } else {
        return 0;
    }
    WriteRegister(1, m_standard60 ? 0x49 : 0x69);
    for (int i = 0; i < 5; ++i)
        WriteRegister(145 + i, timing[i]);
    return 1;
}

// Reloads the mode's default window map but leaves the enabled cells alone. SetPage has to follow,
// as it writes the mask and the page's own map bytes.
void KSplitController::SetSplitMode(int mode)
{
    const std::uint8_t* layout = Layout(mode, m_standard60);
    if (!layout)
        return;
    m_mode = mode;
    for (int i = 0; i < kLayoutBytes; ++i)
        WriteRegister(16 + i, layout[i]);
}

void KSplitController::SetPage(int page)
{
    if (page < 0)
        return;
    const PageTable& table = kPages[m_mode];
    // In mode 6, which has four pages, page 5 becomes page 1.
    page %= table.pages;
    m_page = page;
    // Stands for mode 7, where each page is one cell: page 9 gives 0x0200, so register 8 gets 0x00
    // and register 9 gets 0x02.
    std::uint16_t mask = std::uint16_t(1u << page);
    if (const PageEntry* entries = kPageEntries[m_mode]) {
        const PageEntry& entry = entries[page];
        for (int i = 0; i < entry.extras; ++i)
            WriteRegister(entry.extra[i][0], entry.extra[i][1]);
        mask = entry.mask;
    }
    WriteRegister(8, std::uint8_t(mask));
    WriteRegister(9, std::uint8_t(mask >> 8));
    // Counts every channel of the new page as having video until the presence watch passes the
    // real loss mask.
    UpdateNoVideoCells(0);
}

void KSplitController::UpdateNoVideoCells(std::uint16_t loss)
{
    // The presence watch and the commands (a new page) both come here: the
    // cells are worked out and written under the controller's lock, so the
    // last written mask is the one kept.
    const kmodel::KIRQL old = Lock();
    const PageTable& table = kPages[m_mode];
    // Starts with all cells empty and clears those whose channel has video. Mode 6, page 1 with
    // loss 0x0020 clears cells 0, 2 and 3 for channels 4, 6 and 7, giving 0xFFF2.
    std::uint16_t cells = 0xFFFF;
    const int first = m_page * table.perPage;
    // The limit of 16 cuts short a partly filled last page: in mode 1, page 1 would otherwise run
    // on to channel 25.
    for (int channel = first; channel < first + table.perPage && channel < 16; ++channel)
        if (!(loss & (1u << channel)))
            cells &= std::uint16_t(~(1u << table.cellOf[channel]));
    const bool changed = cells != m_noVideo;
    if (changed) {
        m_noVideo = cells;
        WriteLocked(10, std::uint8_t(cells));
        // This wait separates the two writes and so falls inside the lock; the one after the
        // second write can follow the unlock.
        BusyWait1us();
        WriteLocked(11, std::uint8_t(cells >> 8));
    }
    Unlock(old);
    if (changed)
        BusyWait1us();
}

void KSplitController::SetWindowMap(const std::uint32_t map[16])
{
    // Each entry should fit in four bits, as a larger even entry would spill into its neighbour's
    // half.
    for (int k = 0; k < 8; ++k)
        WriteRegister(16 + k, std::uint8_t((map[2 * k + 1] << 4) | map[2 * k]));
}

void KSplitController::SetBorder(std::uint8_t value) { WriteRegister(152, value); }

void KSplitController::SetBorderColor(std::uint8_t b1, std::uint8_t b2, std::uint8_t b3)
{
    WriteRegister(153, b1);
    WriteRegister(154, b2);
    WriteRegister(155, b3);
}

void KSplitController::SetBackColor(std::uint8_t b1, std::uint8_t b2, std::uint8_t b3)
{
    WriteRegister(156, b1);
    WriteRegister(157, b2);
    WriteRegister(158, b3);
}

// Bit 1 is the inverse of the first argument and bit 2 the low bit of the second. From 0x06,
// arguments 1 and 0 write 0x04 and then 0x00.
void KSplitController::SetEdge(std::uint32_t first, std::uint32_t second)
{
    m_edge = std::uint8_t((m_edge & ~0x02u) | (first ? 0u : 0x02u));
    WriteRegister(159, m_edge);
    m_edge = std::uint8_t((m_edge & ~0x04u) | ((second & 1u) << 2));
    WriteRegister(159, m_edge);
}
