/*
 * Gives the capture chip's registers and bit fields names, as constant members laid over one
 * mapped window. The offsets are byte offsets from the window's start, and the constructor turns
 * them into register objects and then into fields. The declaration order carries that dependency:
 * window pointer, registers, fields. The interrupt bits exist both as plain masks, for code that
 * tests a whole status word at once, and as fields, for code that changes a single bit.
 */
#pragma once
#include <cstdint>

#include "drivers/framework/KRegister.h"

// The display board capture chip's registers over its mapped 4 KB window and
// the bit fields the chip layer uses. Registers are 32-bit; the fields sit in
// their low bytes unless named otherwise.
class KChipRegisterMap {
public:
    // Offsets.
    static constexpr std::uint32_t DSTATUS = 0x000, IFORM = 0x004, TDEC = 0x008, E_CROP = 0x00C,
                                   E_VDELAY_LO = 0x010, E_VACTIVE_LO = 0x014, E_HDELAY_LO = 0x018,
                                   E_HACTIVE_LO = 0x01C, E_HSCALE_HI = 0x020, E_HSCALE_LO = 0x024, BRIGHT = 0x028,
                                   E_CONTROL = 0x02C, CONTRAST_LO = 0x030, SAT_U_LO = 0x034, SAT_V_LO = 0x038,
                                   HUE = 0x03C, E_SCLOOP = 0x040, WC_UP = 0x044, OFORM = 0x048,
                                   E_VSCALE_HI = 0x04C, E_VSCALE_LO = 0x050, TEST = 0x054, PLL_TEST = 0x058,
                                   ADELAY = 0x060, BDELAY = 0x064, ADC = 0x068, E_VTC = 0x06C, WC_DOWN = 0x078,
                                   SRESET = 0x07C, TGLB = 0x080, TGCTRL = 0x084, O_CROP = 0x08C,
                                   O_VDELAY_LO = 0x090, O_VACTIVE_LO = 0x094, O_HDELAY_LO = 0x098,
                                   O_HACTIVE_LO = 0x09C, O_HSCALE_HI = 0x0A0, O_HSCALE_LO = 0x0A4,
                                   O_CONTROL = 0x0AC, VTOTAL_LO = 0x0B0, VTOTAL_HI = 0x0B4, O_SCLOOP = 0x0C0,
                                   O_VSCALE_HI = 0x0CC, O_VSCALE_LO = 0x0D0, COLOR_FMT = 0x0D4, COLOR_CTL = 0x0D8,
                                   CAP_CTL = 0x0DC, FCAP = 0x0E8, O_VTC = 0x0EC, PLL_F_LO = 0x0F0,
                                   PLL_F_HI = 0x0F4, PLL_XCI = 0x0F8, DVSIF = 0x0FC, INT_STAT = 0x100,
                                   INT_MASK = 0x104, GPIO_DMA_CTL = 0x10C, I2C = 0x110, RISC_STRT_ADD = 0x114,
                                   GPIO_OUT_EN = 0x118, RISC_COUNT = 0x120, GPIO_DATA = 0x200;
    // INT_STAT and INT_MASK bits.
    static constexpr std::uint32_t I2CDONE = 1u << 8, GPINT = 1u << 9, RISCI = 1u << 11, RACK = 1u << 25;

    // `window` is the mapped address of register 0x000. The map keeps the pointer and does not
    // unmap it, so the mapping has to outlive the map.
    explicit KChipRegisterMap(std::uint8_t* window);
    KChipRegisterMap(const KChipRegisterMap&) = delete;
    KChipRegisterMap& operator=(const KChipRegisterMap&) = delete;

    std::uint8_t* Window() const { return m_window; }
    // Works for offsets that have no member of their own, such as I2C at 0x110. The offset is in
    // bytes and is not checked against the window, so pass one of the constants above.
    KRegister Register(std::uint32_t offset) const { return KRegister(m_window + offset, 32); }

private:
    // Declared ahead of the registers because their initialisers call Register(), which reads it.
    // Moved below them, it would be used before it had a value.
    std::uint8_t* m_window;

public:
    // Const stops a member from being replaced, not the hardware from being written: writes go
    // through these const objects.
    const KRegister dstatus, iform, tdec, bright, eControl, oControl, contrastLo, satULo, satVLo, hue, eScloop,
        oScloop, wcUp, oform, eVscaleHi, oVscaleHi, test, adelay, bdelay, adc, eVtc, oVtc, wcDown, sreset,
        vtotalLo, vtotalHi, dvsif, colorCtl, colorFmt, capCtl, fcap, intStat, intMask, riscCount, pllTest;

    // DSTATUS
    const _KRegField PRES, HLOC, FIELD, NUML, CSEL, PLOCK, LOF, COF;
    // IFORM
    const _KRegField IFORM_HACTIVE, MUXSEL, XTSEL, FORMAT;
    // E_CONTROL, O_CONTROL
    const _KRegField E_LNOTCH, E_COMB, E_LDEC, E_CBSENSE, E_CON_MSB, E_SAT_U_MSB, E_SAT_V_MSB;
    // The O_ fields repeat the E_ fields at the same bit positions in a second register, so a
    // setting meant for both needs two writes.
    const _KRegField O_LNOTCH, O_COMB, O_LDEC, O_CBSENSE, O_CON_MSB, O_SAT_U_MSB, O_SAT_V_MSB;
    // E_SCLOOP, O_SCLOOP
    const _KRegField E_SCLOOP_BIT7, E_CAGC, E_CKILL, E_HFILT, O_SCLOOP_BIT7, O_CAGC, O_CKILL, O_HFILT;
    // OFORM
    const _KRegField RANGE, CORE;
    // E_VSCALE_HI, O_VSCALE_HI
    const _KRegField E_VSCALE_BIT7, E_VSCALE_COMB, E_INT, O_VSCALE_BIT7, O_VSCALE_COMB, O_INT;
    // ADC
    const _KRegField CRUSH;
    // E_VTC, O_VTC
    const _KRegField E_HSFMT, E_LINE_TIMING, E_VFILT, O_HSFMT, O_LINE_TIMING, O_VFILT;
    // DVSIF
    const _KRegField DVSIF_BIT7, DVSIF_BIT6, DVSIF_BIT5, DVSIF_4_3, DVSIF_2_0;
    // COLOR_CTL
    const _KRegField BYTE_SWAP, GAMMA, RGB_DED, EXT_FRMRATE;
    // COLOR_FMT
    const _KRegField COLOR_EVEN, COLOR_ODD;
    // CAP_CTL
    const _KRegField CAPTURE_EVEN, CAPTURE_ODD, CAPTURE_VBI_EVEN, CAPTURE_VBI_ODD, DITH_FRAME;
    // INT_STAT, INT_MASK
    const _KRegField INT_STAT_ALL, INT_STAT_I2CDONE, INT_STAT_GPINT, RISCS;
    // The 8, 9 and 11 positions match I2CDONE, GPINT and RISCI above; keep the two in step.
    const _KRegField INT_MASK_ALL, INT_MASK_I2CDONE, INT_MASK_GPINT, INT_MASK_RISCI, INT_MASK_ERRORS;
    // Register 0x058 bit 7.
    const _KRegField PLL_TEST_BIT7;
};
