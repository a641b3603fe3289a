/*
 * Names the capture chip's register offsets and gives byte and 32-bit access to them, relative to
 * a window address set by Attach.
 */
#pragma once
#include <cstdint>

// The capture chip's registers over its mapped 4 KB window.
class KChipRegisters {
public:
    static constexpr std::uint32_t kWindowBytes = 0x1000;

    static constexpr std::uint32_t DSTATUS = 0x000;
    static constexpr std::uint32_t PLL_TEST = 0x058;
    static constexpr std::uint32_t SRESET = 0x07C;
    static constexpr std::uint32_t COLOR_FMT = 0x0D4;
    static constexpr std::uint32_t CAP_CTL = 0x0DC;
    static constexpr std::uint32_t INT_STAT = 0x100;
    static constexpr std::uint32_t INT_MASK = 0x104;
    static constexpr std::uint32_t GPIO_DMA_CTL = 0x10C;
    static constexpr std::uint32_t RISC_STRT_ADD = 0x114;
    static constexpr std::uint32_t GPIO_OUT_EN = 0x118;
    static constexpr std::uint32_t RISC_COUNT = 0x120;
    static constexpr std::uint32_t GPIO_DATA = 0x200;

    // Stores the pointer only, so the mapping has to outlive its use here. While it is null,
    // Attached is false and the interrupt routine declines the interrupt.
    void Attach(std::uint8_t* window) { m_window = window; }
    bool Attached() const { return m_window != nullptr; }

    std::uint8_t Read8(std::uint32_t offset) const;
    // Const because the chip changes, not this object. Byte offsets may point inside a 32-bit
    // register, as INT_MASK + 1 does.
    void Write8(std::uint32_t offset, std::uint8_t value) const;
    std::uint32_t Read32(std::uint32_t offset) const;
    void Write32(std::uint32_t offset, std::uint32_t value) const;

private:
    std::uint8_t* m_window = nullptr;
};
