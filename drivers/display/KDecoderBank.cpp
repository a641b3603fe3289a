/*
 * Programs the board's video decoders and encoder over the capture chip's I2C bus. A decoder
 * access is a bracket: Select takes the mutex, picks the address and sets the pins, the Selected
 * calls transfer bytes, and Release ends it. Some methods bracket themselves while SetStandard
 * works inside the caller's bracket, and the mutex cannot be taken twice by one thread, so the two
 * kinds must not be mixed.
 */
#include "drivers/display/KDecoderBank.h"

#include "drivers/display/KCaptureControl.h"
#include "drivers/display/KSplitController.h"

namespace {

constexpr std::uint8_t kInitial[KDecoderBank::kInitialRegisters] = {
    // 0x00-0x0F
    0x00, 0x08, 0xC0, 0x3B, 0x00, 0x00, 0xE9, 0x0D, 0xD8, 0x43, 0x80, 0x40, 0x40, 0x00, 0x01, 0x2A,
    // 0x10-0x12, then 0x13-0x3F zero
    0x00, 0x08, 0xB1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // 0x40, then 0x41-0x4F 0xFF
    0x82, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    // 0x50-0x57 0xFF, 0x58-0x5B, 0x5C-0x5F zero
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x40, 0x54, 0x0A, 0x83, 0x00, 0x00, 0x00, 0x00};

// Standard registers: 60 Hz for video format 9, 50 Hz for any other.
constexpr std::uint8_t kStandardRegisters[5] = {0x08, 0x09, 0x12, 0x40, 0x5A};
// Equal to the entries of kInitial for the same registers, so a reinitialised decoder is at the 60
// Hz set until SetStandard runs again.
constexpr std::uint8_t kStandard60[5] = {0xD8, 0x43, 0xB1, 0x82, 0x0A};
constexpr std::uint8_t kStandard50[5] = {0x98, 0x09, 0xB6, 0x02, 0x07};

// The encoder's start-up tables: a first register and its values.
constexpr std::uint8_t kEncoder26[] = {0x00, 0x00, 0x19, 0x1D};
constexpr std::uint8_t kEncoder3A[] = {0x13};
constexpr std::uint8_t kEncoder5A[] = {0x89, 0x76, 0xA5, 0x2A, 0x2E, 0xAE, 0x00, 0x15, 0x3F, 0x1F, 0x7C, 0xF0, 0x21,
                                       0x55, 0x56, 0x67, 0x58, 0x20, 0xF9, 0x00, 0x30, 0x00, 0x80, 0xE8, 0x10, 0x42,
                                       0x03, 0x03, 0x05, 0x16, 0x04, 0x16, 0x18, 0x30, 0x40, 0x00, 0x00, 0x00};
// The table must fill registers 0x5A to 0x7F exactly, 38 values.
static_assert(sizeof(kEncoder5A) == 0x80 - 0x5A);

} // namespace

const std::uint8_t* KDecoderBank::InitialTable() { return kInitial; }

KDecoderBank::KDecoderBank(KCaptureControl& capture, KSplitController& split)
    : m_i2c(capture.I2c()), m_gpio(capture.Gpio())
{
    // The bus reset comes before the first decoder write.
    split.ResetBus();
    for (int channel = 0; channel < kChannels; ++channel)
        Reinitialise(channel);
}

void KDecoderBank::Select(int channel)
{
    kmodel::ExAcquireFastMutex(&m_mutex);
    // Channel 10, for example, gives address 0x48 with pins at 2; channel 2 has the same pins but
    // address 0x4A.
    if (channel >= 0 && channel <= 7)
        m_address = kAddressLow;
    else if (channel >= 8 && channel <= 15)
        m_address = kAddressHigh;
    else
        m_address = 0;
    m_gpio.Write(9, 11, std::uint32_t(channel) & 7u);
}

void KDecoderBank::Release() { kmodel::ExReleaseFastMutex(&m_mutex); }

void KDecoderBank::WriteSelected(std::uint8_t reg, std::uint8_t value)
{
    if (m_address)
        m_i2c.Write(m_address, reg, value);
}

std::uint8_t KDecoderBank::ReadSelected(std::uint8_t reg)
{
    std::uint8_t value = 0;
    // A failed read gives 0, the same as a read with no address.
    if (m_address && !m_i2c.Read(m_address, reg, value))
        value = 0;
    return value;
}

// Takes the mutex itself, so it must not be called between Select and Release.
void KDecoderBank::Reinitialise(int channel)
{
    Select(channel);
    for (int reg = 0; reg < kInitialRegisters; ++reg)
        WriteSelected(std::uint8_t(reg), kInitial[reg]);
    Release();
}

// Needs a preceding Select and leaves the release to the caller.
void KDecoderBank::SetStandard(int videoFormat)
{
    const std::uint8_t* values = videoFormat == 9 ? kStandard60 : kStandard50;
    for (int i = 0; i < 5; ++i)
        WriteSelected(kStandardRegisters[i], values[i]);
}

std::uint16_t KDecoderBank::VideoLossMask()
{
    std::uint16_t mask = 0;
    for (int channel = 0; channel < kChannels; ++channel) {
        Select(channel);
        // Channel n sets bit n. A failed read gives 0 and so counts as video present.
        if (ReadSelected(kStatus) & kNoVideo)
            mask |= std::uint16_t(1u << channel);
        // Released after every channel so that other users of the bus can get in between; the mask
        // is no single-moment snapshot.
        Release();
    }
    return mask;
}

void KDecoderBank::SetGainHold(int channel, bool on)
{
    Select(channel);
    // The read and the write share one bracket, so no other bank access can change the register in
    // between. From the initial 0x3B, turning the hold off gives 0x33 and turning it on gives 0x3B
    // again.
    const std::uint8_t value = ReadSelected(kGainControl);
    WriteSelected(kGainControl, on ? std::uint8_t(value | kGainHold) : std::uint8_t(value & ~kGainHold));
    Release();
}

KTvEncoder::KTvEncoder(KCaptureControl& capture)
{
    // The pins are set before the first transfer to the encoder.
    capture.Gpio().Write(9, 11, 0);
    KI2cMaster& i2c = capture.I2c();
    for (std::size_t i = 0; i < sizeof(kEncoder26); ++i)
        i2c.Write(kAddress, std::uint8_t(0x26 + i), kEncoder26[i]);
    i2c.Write(kAddress, 0x3A, kEncoder3A[0]);
    for (std::size_t i = 0; i < sizeof(kEncoder5A); ++i)
        i2c.Write(kAddress, std::uint8_t(0x5A + i), kEncoder5A[i]);
}
