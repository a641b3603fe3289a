#pragma once
#include <cstdint>

class KChipRegisters;

// Bits waiting to be sent, or received and not yet taken.
struct KIoLatch {
    std::uint16_t value = 0;
    bool empty = true;
    void Reset()
    {
        value = 0;
        empty = true;
    }
};

// The capture board's I/O controller (relays, sensors, watchdog) on the
// chip's GPIO pins: strobe 11, byte select 12, direction 13, mode 15 and
// the data bus 16 to 23. The 16-bit output and input words move one byte
// per vertical sync of the capture engine (`Poll`). Callers keep a latch
// update and `Poll` from interleaving (the interrupt's synchronize routine).
class KIoController {
public:
    // Pin patterns on GPIO_DATA byte 1: the first value, the second kRepeat
    // times, the first again. Mode 1 drives pin 15 low, mode 0 high.
    static constexpr int kRepeat = 10;

    void Bind(const KChipRegisters* registers);
    void SetMode1();
    void SetMode0();
    std::uint8_t Mode() const { return m_mode; }
    void QueueOutputs(std::uint16_t bits);
    // False (nothing written) when no input arrived since the last take.
    bool TakeInputs(std::uint16_t* out);
    void SetMasks(std::uint16_t inputMask, std::uint16_t outputMask);
    void ResetLatches();
    void Poll();
    bool Detect();
    void Pulse();
    void Strobe(std::uint32_t kind);
    void ReadByte(std::uint8_t* bank, std::uint8_t* data);
    void WriteByte(std::uint32_t bank, std::uint8_t data);

private:
    void WriteStep();
    // `turnSelect`: pin 12 is made an input to read the bank the controller
    // puts on it.
    void ReadStep(bool turnSelect);
    void Pattern(std::uint8_t first, std::uint8_t second) const;
    std::uint8_t ModeBits() const { return m_mode == 1 ? 0x00 : 0x80; }
    void DataBusOutput(bool output) const;
    bool ReadBank(bool turnSelect) const;

    const KChipRegisters* m_registers = nullptr;
    std::uint8_t m_mode = 0;
    KIoLatch m_output;
    KIoLatch m_input;
    std::uint16_t m_word = 0;
    bool m_highPending = false;
    std::uint16_t m_inputMask = 0;
    std::uint16_t m_outputMask = 0;
};
