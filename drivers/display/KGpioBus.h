#pragma once
#include <cstdint>

#include "drivers/framework/KRegister.h"
#include "outside/kernel/Ke.h"

// The capture chip's 24 GPIO pins. One lock covers every read-modify-write of
// GPIO_DATA and GPIO_OUT_EN, so that the decoder select and the split-screen
// controller's bus sequences, which run on different threads under locks of
// their own, never lose each other's pin changes.
class KGpioBus {
public:
    static constexpr std::uint32_t kWriteEnable = 0xFFFE00; // pins 9 to 23 outputs
    static constexpr std::uint32_t kReadEnable = 0x00FE00;  // pins 16 to 23 inputs as well

    // At creation: GPINTI := 0, GPINTC := 1, GPIO_OUT_EN := 0xFFFE00.
    explicit KGpioBus(std::uint8_t* window);
    KGpioBus(const KGpioBus&) = delete;
    KGpioBus& operator=(const KGpioBus&) = delete;

    // Pins lo..hi := value; false (nothing written) when a bound is outside
    // 0 to 23, lo > hi, or the value does not fit.
    bool Write(int lo, int hi, std::uint32_t value);
    // Pins lo..hi as they read now (0 for bad bounds).
    std::uint32_t Read(int lo, int hi);
    void SetOutputEnable(std::uint32_t mask);

    // GPIO_DMA_CTL fields.
    void SetGpioMode(std::uint32_t mode) { m_gpioMode.Write(mode); }
    void SetGpintI(std::uint32_t value) { m_gpintI.Write(value); }
    void SetGpintC(std::uint32_t value) { m_gpintC.Write(value); }

private:
    const KRegister m_data;
    const KRegister m_outputEnable;
    const KRegister m_dmaControl;
    const _KRegField m_bit10, m_gpioMode, m_bit13, m_gpintI, m_gpintC;
    kmodel::KSPIN_LOCK m_lock;
};
