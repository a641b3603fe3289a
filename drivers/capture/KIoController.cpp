/*
 * Talks to the board's I/O controller by driving GPIO pins, one byte at a time. Each Poll takes
 * one step: it sends a waiting output byte, low before high, or else reads one input byte. Two
 * latches separate callers from that pace: QueueOutputs adds to one, TakeInputs empties the other.
 * Pulse, Strobe, ReadByte and WriteByte drive the pins directly and leave the latches alone. Bind
 * comes first, since all pin access goes through its register pointer.
 */
#include "drivers/capture/KIoController.h"

#include <bit>

#include "drivers/capture/KChipRegisters.h"

namespace {

// GPIO byte 1 (pins 8 to 15) and byte 2 (the data bus, pins 16 to 23).
constexpr std::uint32_t kControl = KChipRegisters::GPIO_DATA + 1;
constexpr std::uint32_t kBus = KChipRegisters::GPIO_DATA + 2;
constexpr std::uint32_t kControlEnable = KChipRegisters::GPIO_OUT_EN + 1;
constexpr std::uint32_t kBusEnable = KChipRegisters::GPIO_OUT_EN + 2;
// Pins 11, 12, 13 and 15 are outputs; pin 12 briefly an input.
constexpr std::uint8_t kControlOutputs = 0xB8;
constexpr std::uint8_t kSelect = 0x10;

// Control values (strobe high, strobe low) without the mode bit.
constexpr std::uint8_t kOutputLow[2] = {0x28, 0x20};
// Bit 0x10, pin 12, marks the high byte; within each pair only the strobe bit 0x08 falls.
constexpr std::uint8_t kOutputHigh[2] = {0x38, 0x30};
constexpr std::uint8_t kAcknowledge[2] = {0x18, 0x10};
constexpr std::uint8_t kEnterMode[2] = {0x08, 0x00};

} // namespace

void KIoController::Bind(const KChipRegisters* registers)
{
    m_registers = registers;
    m_output.Reset();
    m_input.Reset();
    m_word = 0;
    m_highPending = false;
    m_inputMask = m_outputMask = 0;
    m_registers->Write8(kControlEnable, kControlOutputs);
}

// Writing the second value ten times stretches the strobe's low phase. In mode 0, kOutputLow gives
// 0xA8, ten times 0xA0, then 0xA8.
void KIoController::Pattern(std::uint8_t first, std::uint8_t second) const
{
    const std::uint8_t mode = ModeBits();
    m_registers->Write8(kControl, std::uint8_t(first | mode));
    for (int i = 0; i < kRepeat; ++i)
        m_registers->Write8(kControl, std::uint8_t(second | mode));
    m_registers->Write8(kControl, std::uint8_t(first | mode));
}

void KIoController::SetMode1()
{
    m_mode = 1;
    Pattern(kEnterMode[0], kEnterMode[1]);
}

void KIoController::SetMode0()
{
    m_mode = 0;
    Pattern(kEnterMode[0], kEnterMode[1]);
}

void KIoController::QueueOutputs(std::uint16_t bits)
{
    // Requests are latched inverted, and a further call ORs into what still waits. With an output
    // mask of 0, bits 0xFFFE add 0x0001.
    m_output.value = std::uint16_t(m_output.value | (~(bits ^ m_outputMask) & 0xFFFF));
    m_output.empty = false;
}

bool KIoController::TakeInputs(std::uint16_t* out)
{
    if (m_input.empty)
        return false;
    *out = std::uint16_t(m_input.value ^ m_inputMask);
    m_input.Reset();
    return true;
}

void KIoController::SetMasks(std::uint16_t inputMask, std::uint16_t outputMask)
{
    m_inputMask = inputMask;
    m_outputMask = outputMask;
    // Queued outputs already carry the old mask, so they are dropped.
    ResetLatches();
}

// A word whose high byte is still pending is not touched; the next Poll finishes it.
void KIoController::ResetLatches()
{
    m_output.Reset();
    m_input.Reset();
}

// Output goes first, so a word takes two calls and inputs are read only when nothing waits to be
// sent.
void KIoController::Poll()
{
    if (!m_output.empty || m_highPending)
        WriteStep();
    else
        ReadStep(true);
}

void KIoController::DataBusOutput(bool output) const { m_registers->Write8(kBusEnable, output ? 0xFF : 0x00); }

// The high byte of the word on its way goes before a new word starts:
// bits queued after its low byte wait in the latch for the next word.
void KIoController::WriteStep()
{
    if (m_highPending) {
        m_highPending = false;
        DataBusOutput(true);
        m_registers->Write8(kBus, std::uint8_t(m_word >> 8));
        Pattern(kOutputHigh[0], kOutputHigh[1]);
        m_word = 0;
    } else if (!m_output.empty) {
        m_word = m_output.value;
        m_output.Reset();
        m_highPending = true;
        DataBusOutput(true);
        m_registers->Write8(kBus, std::uint8_t(m_word));
        Pattern(kOutputLow[0], kOutputLow[1]);
    }
}

bool KIoController::ReadBank(bool turnSelect) const
{
    // The output enables go from 0xB8 to 0xA8 for this one read, so pin 12 shows the controller's
    // level and not the chip's own.
    if (turnSelect)
        m_registers->Write8(kControlEnable, kControlOutputs & ~kSelect);
    const bool bank = (m_registers->Read8(kControl) & kSelect) != 0;
    if (turnSelect)
        m_registers->Write8(kControlEnable, kControlOutputs);
    return bank;
}

void KIoController::ReadStep(bool turnSelect)
{
    DataBusOutput(false);
    const bool bank = ReadBank(turnSelect);
    const auto byte = std::uint8_t(~m_registers->Read8(kBus));
    // Bytes gather by OR until TakeInputs, so a bit seen once is kept even if a later read no
    // longer shows it.
    m_input.value = std::uint16_t(m_input.value | (bank ? byte << 8 : byte));
    m_input.empty = false;
    Pattern(kAcknowledge[0], kAcknowledge[1]);
}

// Reports the controller present when fewer than four low input bits are set after inversion. With
// an empty input latch, a low bus byte of 0xFF gives 0 bits and true, 0x00 gives 8 and false.
// m_inputMask stays 0 afterwards, so SetMasks has to follow.
bool KIoController::Detect()
{
    QueueOutputs(0);
    WriteStep();
    m_inputMask = 0;
    ReadStep(false);
    std::uint16_t word = 0;
    TakeInputs(&word);
    return std::popcount(unsigned(word & 0xFF)) < 4;
}

// Ends with the strobe low; ReadByte's first write raises it again.
void KIoController::Pulse()
{
    const std::uint8_t mode = ModeBits();
    m_registers->Write8(kControl, std::uint8_t(kAcknowledge[0] | mode));
    m_registers->Write8(kControl, std::uint8_t(kAcknowledge[1] | mode));
}

// The kinds match WriteByte's banks: that call puts the byte on the bus, this one strobes it.
// Other kinds do nothing.
void KIoController::Strobe(std::uint32_t kind)
{
    if (kind == 1)
        Pattern(kOutputLow[0], kOutputLow[1]);
    else if (kind == 2)
        Pattern(kOutputHigh[0], kOutputHigh[1]);
}

void KIoController::ReadByte(std::uint8_t* bank, std::uint8_t* data)
{
    m_registers->Write8(kControl, std::uint8_t(kAcknowledge[0] | ModeBits()));
    DataBusOutput(false);
    const bool high = ReadBank(true);
    *bank = high ? 1 : 0;
    const std::uint8_t mask = high ? std::uint8_t(m_inputMask >> 8) : std::uint8_t(m_inputMask);
    *data = std::uint8_t(~m_registers->Read8(kBus) ^ mask);
}

void KIoController::WriteByte(std::uint32_t bank, std::uint8_t data)
{
    std::uint8_t value;
    if (bank == 1)
        value = std::uint8_t(data ^ m_outputMask);
    else if (bank == 2)
        value = std::uint8_t(data ^ (m_outputMask >> 8));
    else
        return;
    DataBusOutput(true);
    m_registers->Write8(kBus, value);
}
