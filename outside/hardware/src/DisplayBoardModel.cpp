/*
 * Simulates a display board on a virtual clock: a split-screen controller with motion detection
 * behind GPIO pins, and video decoders and an encoder on I2C. Pin writes are decoded into register
 * writes, and changes that affect the picture mark it dirty, so that it is composed again only
 * when it is next asked for. A repeating frame event compares moving cameras with the programmed
 * motion windows and signals the capture chip. Public methods take m_lock and those ending in
 * Locked expect it to be held; no call into the chip is made under it.
 */
#include "outside/hardware/DisplayBoardModel.h"

#include <algorithm>
#include <cstring>

namespace hwmodel {

namespace {
constexpr std::uint32_t kBusSelect = 1u << 12;
constexpr std::uint32_t kAddressStrobe = 1u << 13;
constexpr std::uint32_t kWriteStrobe = 1u << 14;
constexpr std::uint32_t kReadStrobe = 1u << 15;
constexpr int kDataShift = 16;
// Address 255 is a doorway: bytes written there collect in m_sequence and form one access to the
// motion registers.
constexpr int kMotionPort = 255;
constexpr std::int64_t kFrameTicks60 = 2 * CaptureChipModel::kNtscFieldTicks;
constexpr std::int64_t kFrameTicks50 = 2 * CaptureChipModel::kPalFieldTicks;
// Scale codes 0 to 5 as numerator and denominator of the picture's size.
constexpr int kScaleNum[6] = {1, 1, 1, 1, 2, 3};
constexpr int kScaleDen[6] = {1, 2, 3, 4, 3, 4};

// The levels compared here are already masked with the output enable, so an undriven pin counts as
// low and turning a high output into an input looks like a falling edge.
bool Rising(std::uint32_t before, std::uint32_t now, std::uint32_t pin) { return !(before & pin) && (now & pin); }
bool Falling(std::uint32_t before, std::uint32_t now, std::uint32_t pin) { return (before & pin) && !(now & pin); }
} // namespace

DisplayBoardModel::DisplayBoardModel(kmodel::Kernel& kernel, kmodel::PciBus& bus, Options options)
    : m_kernel(kernel), m_window(options.windowBase)
{
    const auto hold = kernel.Clock().HoldEvents();
    m_chip = std::make_unique<CaptureChipModel>(kernel, options.vector);
    m_chip->SetSurroundings(this);
    kmodel::PciSlotConfig config = CaptureChipSlot(m_window, options.vector);
    config.location = "PCI bus 0, device 8, function 0";
    kernel.AttachRegisters(m_window, kChipWindowBytes, m_chip.get());
    m_pdo = bus.AddSlot(std::move(config));
    std::lock_guard lock(m_lock);
    ScheduleFrameLocked();
}

DisplayBoardModel::~DisplayBoardModel()
{
    // The order matters. The registers are detached before the chip behind them is destroyed, and
    // m_lock is taken only once the chip is gone, because the chip's calls into the board take it
    // too. OnFrame uses this, so its pending event must not outlive the board.
    const auto hold = m_kernel.Clock().HoldEvents();
    m_kernel.DetachRegisters(m_window);
    m_chip->SetSurroundings(nullptr);
    m_chip.reset(); // its fields call back into the board
    std::lock_guard lock(m_lock);
    m_kernel.Clock().Cancel(m_frameEvent);
}

void DisplayBoardModel::SetNoVideo(int camera, bool noVideo)
{
    std::lock_guard lock(m_lock);
    m_noVideo.at(std::size_t(camera)) = noVideo;
    m_dirty = true;
}

void DisplayBoardModel::SetMotion(int camera, bool motion)
{
    std::lock_guard lock(m_lock);
    m_motion.at(std::size_t(camera)) = motion;
    m_dirty = true;
}

void DisplayBoardModel::SetI2cAnswer(std::uint8_t address, I2cAnswer answer)
{
    std::lock_guard lock(m_lock);
    // Dropping the read/write bit makes 0x88 and 0x89 share entry 0x44; I2cTransfer looks the
    // answer up the same way.
    m_answers[address >> 1] = answer;
}

std::uint8_t DisplayBoardModel::SplitRegister(int reg) const
{
    std::lock_guard lock(m_lock);
    return m_split.at(std::size_t(reg));
}

std::vector<std::pair<int, std::uint8_t>> DisplayBoardModel::SplitWrites() const
{
    std::lock_guard lock(m_lock);
    return m_splitWrites;
}

int DisplayBoardModel::BusResets() const
{
    std::lock_guard lock(m_lock);
    return m_resets;
}

int DisplayBoardModel::Height() const
{
    std::lock_guard lock(m_lock);
    return HeightLocked();
}

// Register 1 alone decides the standard: 0x69 means 576 lines, other values 480. The frame and
// field durations test the same value and must stay in step with this.
int DisplayBoardModel::HeightLocked() const { return m_split[1] == 0x69 ? 576 : 480; }

std::uint16_t DisplayBoardModel::MotionRegister(int reg) const
{
    std::lock_guard lock(m_lock);
    return m_motionRegs.at(std::size_t(reg));
}

std::vector<DisplayBoardModel::MotionWrite> DisplayBoardModel::MotionWrites() const
{
    std::lock_guard lock(m_lock);
    return m_motionWrites;
}

std::array<std::uint16_t, 12> DisplayBoardModel::MotionWindow(int channel) const
{
    std::lock_guard lock(m_lock);
    return m_windows.at(std::size_t(channel));
}

std::uint8_t DisplayBoardModel::DecoderRegister(int channel, int reg) const
{
    std::lock_guard lock(m_lock);
    return m_decoders.at(std::size_t(channel)).regs.at(std::size_t(reg));
}

void DisplayBoardModel::SetDecoderRegister(int channel, int reg, std::uint8_t value)
{
    std::lock_guard lock(m_lock);
    m_decoders.at(std::size_t(channel)).regs.at(std::size_t(reg)) = value;
}

std::vector<DisplayBoardModel::I2cRecord> DisplayBoardModel::I2cLog() const
{
    std::lock_guard lock(m_lock);
    return m_i2cLog;
}

int DisplayBoardModel::PairSelect() const
{
    std::lock_guard lock(m_lock);
    return m_pairSelect;
}

DisplayBoardModel::Counters DisplayBoardModel::Count() const
{
    std::lock_guard lock(m_lock);
    return m_counters;
}

// Registers, motion windows, pending motion status and the bus reset count are kept.
void DisplayBoardModel::ClearLogs()
{
    std::lock_guard lock(m_lock);
    m_splitWrites.clear();
    m_motionWrites.clear();
    m_i2cLog.clear();
    m_counters = {};
}

// ---- Pins: the split-screen controller's bus and the decoder select ----

void DisplayBoardModel::GpioDriven(std::uint32_t levels, std::uint32_t outputEnable)
{
    std::lock_guard lock(m_lock);
    ++m_counters.gpioWrites;
    const std::uint32_t before = m_pins;
    const std::uint32_t now = levels & outputEnable;
    m_pins = now;
    // Driving even one of pins 9 to 11 updates the whole number, with undriven ones read as 0:
    // driven levels of 0xA00 give 5. With none driven, the last choice stays.
    if (outputEnable & (7u << 9))
        m_pairSelect = int((now >> 9) & 7u);
    const auto data = std::uint8_t(now >> kDataShift);
    // Select and address strobe high with the other two low is the reset state. It is counted on
    // entry, so holding it over several pin writes is one reset, and it drops a half-sent motion
    // sequence before the edge checks below can commit it.
    if ((now & kBusSelect) && (now & kAddressStrobe) && !(now & kWriteStrobe) && !(now & kReadStrobe)) {
        if (!((before & kBusSelect) && (before & kAddressStrobe) && !(before & kWriteStrobe) &&
              !(before & kReadStrobe)))
            ++m_resets;
        m_sequence.clear();
        m_readLatched = false;
        return;
    }
    // Deselecting the bus is what commits a motion register write; its last data byte alone
    // changes nothing.
    if (Rising(before, now, kBusSelect)) {
        MotionSequenceEndLocked();
        return;
    }
    if (now & kBusSelect)
        return;
    // The address comes from the same pin write that raises the strobe, so the data pins must
    // already be right in that write.
    if (Rising(before, now, kAddressStrobe)) {
        m_address = data;
        m_sequence.clear();
        m_readPhase = 0;
        m_readLatched = false;
    }
    // Data is sampled in the write that lowers the strobe. Ordinary registers change at once;
    // motion bytes wait for the deselect.
    if (Falling(before, now, kWriteStrobe)) {
        if (m_address == kMotionPort)
            m_sequence.push_back(data);
        else
            SplitWriteLocked(m_address, data);
    }
    // Strobe pulses before the first read do not count, so the high byte comes first in any case.
    if (Rising(before, now, kReadStrobe) && m_readLatched)
        ++m_readPhase;
}

std::uint32_t DisplayBoardModel::GpioInputs()
{
    std::lock_guard lock(m_lock);
    ++m_counters.gpioReads;
    // A motion read needs one collected byte, the register number, with select and read strobe
    // both low. In other states the pins read 0.
    if ((m_pins & kBusSelect) || (m_pins & kReadStrobe) || m_address != kMotionPort || m_sequence.size() != 1)
        return 0;
    // The register is fetched once per sequence and both bytes come from that copy. Reading
    // register 252 clears status bits, so a second fetch for the low byte could return a different
    // value.
    if (!m_readLatched) {
        m_readValue = MotionReadLocked(m_sequence[0]);
        m_readLatched = true;
        m_readPhase = 0;
        ++m_counters.motionAccesses;
    }
    const std::uint8_t byte = m_readPhase == 0 ? std::uint8_t(m_readValue >> 8) : std::uint8_t(m_readValue);
    return std::uint32_t(byte) << kDataShift;
}

void DisplayBoardModel::SplitWriteLocked(int reg, std::uint8_t value)
{
    // This has to be worked out before the old value is overwritten. Going from one value other
    // than 0x69 to another is no change of standard.
    const bool standardChange = reg == 1 && ((m_split[1] == 0x69) != (value == 0x69));
    m_split[std::size_t(reg)] = value;
    m_splitWrites.emplace_back(reg, value);
    ++m_counters.splitWrites;
    m_dirty = true;
    if (standardChange) {
        // OnFrame schedules its own successor, so an old event left in place would run a second
        // chain of frames beside the new one.
        m_kernel.Clock().Cancel(m_frameEvent);
        ScheduleFrameLocked();
    }
}

void DisplayBoardModel::MotionSequenceEndLocked()
{
    // Three bytes are a write of register, high byte and low byte: 240, 0x00, 0x03 stores 0x0003
    // in register 240. Other lengths store nothing, which is how a read, with its single byte,
    // ends here harmlessly.
    if (m_address == kMotionPort && m_sequence.size() == 3) {
        const int reg = m_sequence[0];
        const auto value = std::uint16_t(m_sequence[1] << 8 | m_sequence[2]);
        m_motionRegs[std::size_t(reg)] = value;
        m_motionWrites.push_back({reg, value, m_kernel.Clock().Now()});
        ++m_counters.motionAccesses;
        // These are the twelve rows of a motion window, copied to the channels whose bits register
        // 250 holds at this moment, so 250 must be written first. With 0x0005 in it, a write to
        // 217 sets row 2 of channels 0 and 2.
        if (reg >= 215 && reg <= 226) {
            const std::uint16_t select = m_motionRegs[250];
            for (int c = 0; c < kCameras; ++c)
                if (select & (1u << c))
                    m_windows[std::size_t(c)][std::size_t(reg - 215)] = value;
        }
    }
    m_sequence.clear();
    m_readLatched = false;
    m_readPhase = 0;
}

std::uint16_t DisplayBoardModel::MotionReadLocked(int reg)
{
    if (reg != 252)
        return m_motionRegs[std::size_t(reg)];
    // Bit 15 of the value last written to register 252 picks the half to read, and only that half
    // is cleared. With status 0x0203 and the bit clear, the read returns 0x03 and leaves 0x0200.
    const bool high = m_motionRegs[252] & 0x8000u;
    const std::uint16_t bits = high ? std::uint16_t(m_motionStatus >> 8) : std::uint16_t(m_motionStatus & 0xFF);
    m_motionStatus &= high ? 0x00FF : 0xFF00;
    return bits;
}

// ---- Motion ----

void DisplayBoardModel::ScheduleFrameLocked()
{
    kmodel::VirtualClock& clock = m_kernel.Clock();
    const std::int64_t ticks = m_split[1] == 0x69 ? kFrameTicks50 : kFrameTicks60;
    m_frameEvent = clock.Schedule(clock.Now() + ticks, [this] { OnFrame(); });
}

void DisplayBoardModel::OnFrame()
{
    bool raise = false;
    {
        std::lock_guard lock(m_lock);
        ++m_frames;
        const int height = HeightLocked();
        const std::uint16_t maskA = m_motionRegs[240];
        bool anyMotion = false;
        for (int c = 0; c < kCameras; ++c) {
            if (!m_motion[std::size_t(c)] || m_noVideo[std::size_t(c)])
                continue;
            // Noted before the mask test, because a masked camera signals nothing but its moving
            // picture must still be redrawn.
            anyMotion = true;
            if (maskA & (1u << c))
                continue;
            bool seen = false;
            for (int row = 0; row < 12 && !seen; ++row) {
                for (int col = 0; col < 16 && !seen; ++col) {
                    if (!(m_windows[std::size_t(c)][std::size_t(row)] & (1u << col)))
                        continue;
                    // A bit stands for a cell 45 pixels wide and a twelfth of the height. At 480
                    // lines, bit 3 of row 2 covers x 135 to 179 and y 80 to 119.
                    const int left = col * 45, right = left + 45;
                    const int top = row * height / 12, bottom = (row + 1) * height / 12;
                    seen = left < kMotionArea.right && kMotionArea.left < right && top < kMotionArea.bottom &&
                           kMotionArea.top < bottom;
                }
            }
            // A camera signals once and then stays quiet until its status bit is read through
            // register 252, however long the motion lasts.
            if (seen && !(m_motionStatus & (1u << c))) {
                m_motionStatus |= std::uint16_t(1u << c);
                raise = true;
            }
        }
        if (anyMotion)
            m_dirty = true;
        ScheduleFrameLocked();
    }
    // Outside the lock: the chip calls the board under its own lock.
    if (raise)
        m_chip->SignalInterrupt(INT_GPINT);
}

// ---- The composed picture ----

std::int64_t DisplayBoardModel::DigitalFieldTicks()
{
    std::lock_guard lock(m_lock);
    return m_split[1] == 0x69 ? CaptureChipModel::kPalFieldTicks : CaptureChipModel::kNtscFieldTicks;
}

bool DisplayBoardModel::DigitalPortBytes(int line, std::uint32_t offset, std::uint8_t* out, std::uint32_t count)
{
    std::lock_guard lock(m_lock);
    if (m_dirty)
        ComposeLocked();
    const std::size_t lineBytes = 2 * kWidth;
    // Bytes beyond the picture keep this fill: 100 bytes requested from 40 before the line's end
    // give 40 of picture and 60 of 0x10.
    std::memset(out, 0x10, count);
    // Testing the offset here also keeps the unsigned subtraction below from wrapping.
    if (line < 0 || line >= HeightLocked() || offset >= lineBytes)
        return true;
    const std::size_t n = std::min<std::size_t>(count, lineBytes - offset);
    std::memcpy(out, m_frame.data() + std::size_t(line) * lineBytes + offset, n);
    return true;
}

std::vector<std::uint8_t> DisplayBoardModel::ComposedPicture()
{
    std::lock_guard lock(m_lock);
    if (m_dirty)
        ComposeLocked();
    return m_frame;
}

void DisplayBoardModel::ComposeLocked()
{
    const int height = HeightLocked();
    m_frame.assign(std::size_t(kWidth) * std::size_t(height) * 2, 0);
    auto put = [&](int x, int y, std::uint8_t luma, std::uint8_t cb, std::uint8_t cr) {
        // Two bytes per pixel, luma first. Even pixels carry cb and odd ones cr, so a colour is
        // complete only over a pair.
        std::uint8_t* p = m_frame.data() + (std::size_t(y) * kWidth + std::size_t(x)) * 2;
        p[0] = luma;
        p[1] = (x & 1) ? cr : cb;
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < kWidth; ++x)
            put(x, y, m_split[156], m_split[157], m_split[158]);
    const std::uint16_t enabled = std::uint16_t(m_split[9] << 8 | m_split[8]);
    const std::uint16_t noVideo = std::uint16_t(m_split[11] << 8 | m_split[10]);
    const bool white = (m_frames & 1) != 0;
    // Channels are drawn in ascending order, so the higher number lies on top where windows
    // overlap.
    for (int c = 0; c < kCameras; ++c) {
        if (!(enabled & (1u << c)))
            continue;
        // Positions and sizes are held in units of four pixels: a register value of 90 means 360.
        const int x0 = 4 * m_split[std::size_t(32 + 2 * c)], y0 = 4 * m_split[std::size_t(33 + 2 * c)];
        const int w = 4 * m_split[std::size_t(64 + 2 * c)], h = 4 * m_split[std::size_t(65 + 2 * c)];
        // Two channels share a register, the even one in the low nibble. A channel reaches only
        // the decoders of its own group of eight: channel 9 with nibble 3, from the high half of
        // register 20, shows decoder 11.
        const int nibble = (m_split[std::size_t(16 + c / 2)] >> ((c & 1) * 4)) & 0x0F;
        const int decoder = (c / 8) * 8 + (nibble & 7);
        int scale = (m_split[std::size_t(24 + c / 2)] >> ((c & 1) * 4)) & 0x0F;
        if (scale > 5)
            scale = 0;
        // The register bits blank by channel, while a missing signal follows the decoder shown
        // there.
        const bool dark = (noVideo & (1u << c)) || m_noVideo[std::size_t(decoder)];
        const bool moving = m_motion[std::size_t(decoder)] && white;
        for (int y = y0; y < std::min(y0 + h, height); ++y) {
            for (int x = x0; x < std::min(x0 + w, kWidth); ++x) {
                // The far edges use the unclipped size, so a window cut off by the picture's edge
                // has no border on that side.
                if ((m_split[152] & 1u) && (x == x0 || y == y0 || x == x0 + w - 1 || y == y0 + h - 1)) {
                    put(x, y, m_split[153], m_split[154], m_split[155]);
                    continue;
                }
                if (dark) {
                    put(x, y, 0x10, 0x80, 0x80);
                    continue;
                }
                // The point of the decoder's full picture shown here.
                const int sx = (x - x0) * kScaleDen[scale] / kScaleNum[scale];
                // With code 4, two thirds size, row 100 of the window shows row 150 of the
                // decoder's picture.
                const int sy = (y - y0) * kScaleDen[scale] / kScaleNum[scale];
                const bool inArea = sx >= kMotionArea.left && sx < kMotionArea.right && sy >= kMotionArea.top &&
                                    sy < kMotionArea.bottom;
                put(x, y, inArea && moving ? 0xEB : CameraLuma(decoder), std::uint8_t(0x80 + decoder),
                    std::uint8_t(0x80 - decoder));
            }
        }
    }
    m_dirty = false;
}

// ---- I2C devices ----

DisplayBoardModel::Decoder* DisplayBoardModel::DecoderAtLocked(std::uint8_t address)
{
    // Two bus addresses serve all the decoders, and the select pins choose among them: select 3
    // reaches decoder 3 at the low address and 11 at the high one.
    switch (address & 0xFE) {
    case kDecoderLow:
        return &m_decoders[std::size_t(m_pairSelect)];
    case kDecoderHigh:
        return &m_decoders[std::size_t(m_pairSelect + 8)];
    default:
        return nullptr;
    }
}

I2cAnswer DisplayBoardModel::I2cTransfer(const std::uint8_t* bytes, int count, std::uint8_t* readByte)
{
    std::lock_guard lock(m_lock);
    ++m_counters.i2cTransfers;
    // Logged before the address is checked, so unanswered transfers appear too. Past the limit
    // only the counter goes on.
    if (m_i2cLog.size() < kI2cLogLimit)
        m_i2cLog.push_back({std::vector<std::uint8_t>(bytes, bytes + count), m_pairSelect});
    const std::uint8_t address = bytes[0];
    Decoder* decoder = DecoderAtLocked(address);
    if (!decoder && (address & 0xFE) != kEncoder)
        return I2cAnswer::NotAcknowledged;
    // A set answer counts only where a device exists. The encoder gives its answer but stores and
    // returns no data.
    const I2cAnswer answer = m_answers[address >> 1];
    if (answer != I2cAnswer::Acknowledged || !decoder)
        return answer;
    const int index = int(decoder - m_decoders.data());
    if (address & 1u) {
        std::uint8_t value = decoder->regs[decoder->subAddress];
        // Bit 6 of this register follows the camera's present state, whatever was written to it.
        if (decoder->subAddress == 0x1F) {
            value &= std::uint8_t(~0x40u);
            if (m_noVideo[std::size_t(index)])
                value |= 0x40;
        }
        *readByte = value;
        ++decoder->subAddress;
        return answer;
    }
    // Address and sub-address alone only position the decoder for a later read. Data reads and
    // writes both advance the position by one.
    if (count >= 2)
        decoder->subAddress = bytes[1];
    if (count >= 3)
        decoder->regs[decoder->subAddress++] = bytes[2];
    return answer;
}

} // namespace hwmodel
