#pragma once
#include <cstdint>

class KSplitController;

// The display board's motion-detection controller: 16-bit registers reached
// through the split-screen controller's register 255, with shadows of what
// the driver wrote. Mask A (registers 240 and 251) and mask B (241) hold a
// bit per channel; a channel's motion window is twelve 16-bit rows.
class KMotionController {
public:
    // Start-up: mask A all set, control byte 0x44, mask B all set.
    explicit KMotionController(KSplitController& split);
    KMotionController(const KMotionController&) = delete;
    KMotionController& operator=(const KMotionController&) = delete;

    // Channel -1 clears the mask, -2 sets it; another channel's bit is
    // cleared when `flag` is 1 and set otherwise. Mask A's two registers are
    // written 50 ms apart.
    void SetMaskA(int channel, int flag);
    void SetMaskB(int channel, int flag);
    void SetReadMode(int flag);
    void SetColor1(std::uint8_t first, std::uint8_t second);
    void SetColor2(std::uint8_t first, std::uint8_t second);
    void SetColor3(std::uint8_t first, std::uint8_t second);
    void SetVelocity(int flag1, std::uint8_t velocity, int flag2, int flag3);
    void SetWindow(int channel, const std::uint16_t rows[12]);
    void SetSensitivity(int channel, std::uint8_t a, std::uint8_t b, std::uint8_t level, std::uint8_t c);
    void SetRegister210(std::uint16_t value);

    void WriteRegister(int reg, std::uint16_t value);
    void WriteRegister2(int reg, std::uint8_t first, std::uint8_t second);
    std::uint16_t ReadRegister(int reg);
    // The 16-bit motion mask; at DISPATCH_LEVEL (the deferred call), under
    // the split controller's lock for the whole sequence.
    std::uint16_t ReadStatus();

    std::uint16_t MaskA() const { return m_maskA; }
    std::uint16_t MaskB() const { return m_maskB; }
    std::uint16_t ChannelSelect() const { return m_select; }

private:
    static std::uint16_t Masked(std::uint16_t mask, int channel, int flag);
    void Select(int channel);
    std::uint16_t Register252(bool highBank) const;
    void WriteLocked(int reg, std::uint16_t value);
    void WriteLockedAndWait(int reg, std::uint16_t value);
    std::uint16_t ReadLockedAndWait(int reg);

    KSplitController& m_split;
    std::uint16_t m_maskA = 0;
    std::uint16_t m_maskB = 0;
    std::uint16_t m_select = 0;
    std::uint8_t m_control = 0;
    std::uint8_t m_control2 = 0;
    bool m_readMode = true;
    std::uint8_t m_sensitivityA = 3, m_sensitivityB = 1, m_level = 16, m_sensitivityC = 3;
    std::uint8_t m_velocity = 3;
    std::uint16_t m_velocityFlags[3] = {0xFFFF, 0, 0};
};
