/*
 * Binds a mapped register window to named registers and to the bit fields inside them, so that
 * other classes can write `INT_MASK_I2CDONE.Write(1)` instead of computing addresses and masks.
 * The single constructor does all the work in its initialiser list: it keeps the window pointer,
 * makes one 32-bit register per offset from it, then builds the fields on those registers. Nothing
 * is allocated.
 */
#include "drivers/display/KChipRegisterMap.h"

namespace {
// Access tags for the field table below.
constexpr auto RW = _KRegField::RW;
constexpr auto RO = _KRegField::RO;
} // namespace

// Each field entry gives the register, the lowest bit, the mask before shifting and the access.
// The third value is a mask and not a width: MUXSEL (5, 3) covers bits 5 and 6, FORMAT (0, 7)
// covers bits 0 to 2, and INT_MASK_ERRORS (12, 0xFF) covers bits 12 to 19. Members are initialised
// in the order the class declares them, whatever the order here: the window first, since
// Register() reads it, then the registers, then the fields that take them. A new field must be
// declared after its register.
KChipRegisterMap::KChipRegisterMap(std::uint8_t* window)
    : m_window(window), dstatus(Register(DSTATUS)), iform(Register(IFORM)), tdec(Register(TDEC)),
      bright(Register(BRIGHT)), eControl(Register(E_CONTROL)), oControl(Register(O_CONTROL)),
      contrastLo(Register(CONTRAST_LO)), satULo(Register(SAT_U_LO)), satVLo(Register(SAT_V_LO)), hue(Register(HUE)),
      eScloop(Register(E_SCLOOP)), oScloop(Register(O_SCLOOP)), wcUp(Register(WC_UP)), oform(Register(OFORM)),
      eVscaleHi(Register(E_VSCALE_HI)), oVscaleHi(Register(O_VSCALE_HI)), test(Register(TEST)),
      adelay(Register(ADELAY)), bdelay(Register(BDELAY)), adc(Register(ADC)), eVtc(Register(E_VTC)),
      oVtc(Register(O_VTC)), wcDown(Register(WC_DOWN)), sreset(Register(SRESET)), vtotalLo(Register(VTOTAL_LO)),
      vtotalHi(Register(VTOTAL_HI)), dvsif(Register(DVSIF)), colorCtl(Register(COLOR_CTL)),
      colorFmt(Register(COLOR_FMT)), capCtl(Register(CAP_CTL)), fcap(Register(FCAP)), intStat(Register(INT_STAT)),
      intMask(Register(INT_MASK)), riscCount(Register(RISC_COUNT)), pllTest(Register(PLL_TEST)),
      PRES(dstatus, 7, 1, RO), HLOC(dstatus, 6, 1, RO), FIELD(dstatus, 5, 1, RO), NUML(dstatus, 4, 1, RO),
      CSEL(dstatus, 3, 1, RO), PLOCK(dstatus, 2, 1, RW), LOF(dstatus, 1, 1, RW), COF(dstatus, 0, 1, RW),
      IFORM_HACTIVE(iform, 7, 1, RW), MUXSEL(iform, 5, 3, RW), XTSEL(iform, 3, 3, RW), FORMAT(iform, 0, 7, RW),
      E_LNOTCH(eControl, 7, 1, RW), E_COMB(eControl, 6, 1, RW), E_LDEC(eControl, 5, 1, RW),
      E_CBSENSE(eControl, 4, 1, RW), E_CON_MSB(eControl, 2, 1, RW), E_SAT_U_MSB(eControl, 1, 1, RW),
      E_SAT_V_MSB(eControl, 0, 1, RW), O_LNOTCH(oControl, 7, 1, RW), O_COMB(oControl, 6, 1, RW),
      O_LDEC(oControl, 5, 1, RW), O_CBSENSE(oControl, 4, 1, RW), O_CON_MSB(oControl, 2, 1, RW),
      O_SAT_U_MSB(oControl, 1, 1, RW), O_SAT_V_MSB(oControl, 0, 1, RW), E_SCLOOP_BIT7(eScloop, 7, 1, RW),
      E_CAGC(eScloop, 6, 1, RW), E_CKILL(eScloop, 5, 1, RW), E_HFILT(eScloop, 3, 3, RW),
      O_SCLOOP_BIT7(oScloop, 7, 1, RW), O_CAGC(oScloop, 6, 1, RW), O_CKILL(oScloop, 5, 1, RW),
      O_HFILT(oScloop, 3, 3, RW), RANGE(oform, 7, 1, RW), CORE(oform, 5, 3, RW), E_VSCALE_BIT7(eVscaleHi, 7, 1, RW),
      E_VSCALE_COMB(eVscaleHi, 6, 1, RW), E_INT(eVscaleHi, 5, 1, RW), O_VSCALE_BIT7(oVscaleHi, 7, 1, RW),
      O_VSCALE_COMB(oVscaleHi, 6, 1, RW), O_INT(oVscaleHi, 5, 1, RW), CRUSH(adc, 0, 1, RW),
      E_HSFMT(eVtc, 7, 1, RW), E_LINE_TIMING(eVtc, 6, 3, RW), E_VFILT(eVtc, 0, 3, RW), O_HSFMT(oVtc, 7, 1, RW),
      O_LINE_TIMING(oVtc, 6, 3, RW), O_VFILT(oVtc, 0, 3, RW), DVSIF_BIT7(dvsif, 7, 1, RW),
      DVSIF_BIT6(dvsif, 6, 1, RW), DVSIF_BIT5(dvsif, 5, 1, RW), DVSIF_4_3(dvsif, 3, 3, RW),
      DVSIF_2_0(dvsif, 0, 7, RW), BYTE_SWAP(colorCtl, 0, 0xF, RW), GAMMA(colorCtl, 4, 1, RW),
      RGB_DED(colorCtl, 5, 1, RW), EXT_FRMRATE(colorCtl, 7, 1, RW), COLOR_EVEN(colorFmt, 0, 0xF, RW),
      COLOR_ODD(colorFmt, 4, 0xF, RW), CAPTURE_EVEN(capCtl, 0, 1, RW), CAPTURE_ODD(capCtl, 1, 1, RW),
      CAPTURE_VBI_EVEN(capCtl, 2, 1, RW), CAPTURE_VBI_ODD(capCtl, 3, 1, RW), DITH_FRAME(capCtl, 4, 1, RW),
      INT_STAT_ALL(intStat, 0, 0xFFFFFFFF, RW), INT_STAT_I2CDONE(intStat, 8, 1, RW),
      INT_STAT_GPINT(intStat, 9, 1, RW), RISCS(intStat, 28, 0xF, RO), INT_MASK_ALL(intMask, 0, 0xFFFFFFFF, RW),
      INT_MASK_I2CDONE(intMask, 8, 1, RW), INT_MASK_GPINT(intMask, 9, 1, RW), INT_MASK_RISCI(intMask, 11, 1, RW),
      INT_MASK_ERRORS(intMask, 12, 0xFF, RW), PLL_TEST_BIT7(pllTest, 7, 1, RW)
{
}
