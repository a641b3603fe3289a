#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "outside/hardware/CaptureChipModel.h"
#include "outside/kernel/PciBus.h"

// The display board: one capture chip whose digital video port receives the
// picture of a split-screen controller fed by sixteen video decoders, with a
// motion controller beside it and a video encoder for the TV output. The
// board's parts hang on the chip's GPIO pins and I2C bus:
//
// - GPIO 9 to 11 select the decoder pair k: decoder k answers at I2C address
//   0x4A and decoder k + 8 at 0x48. Each decoder has 256 byte registers; its
//   status register 0x1F has bit 6 set while its camera has no video. The
//   encoder answers at 0x88 and records its writes.
// - The split-screen controller's bus: pin 12 low selects it for a sequence,
//   a rising edge of pin 13 latches pins 16 to 23 as the register address, a
//   falling edge of pin 14 writes them as data; while pin 15 is low the
//   controller drives pins 16 to 23. Pins 12 and 13 high with 14 and 15 low
//   is the reset pulse (it clears a pending sequence, no register).
// - Address 255 is the motion controller's port: the first data byte names a
//   16-bit register; a write sends its high and low byte and ends when pin 12
//   rises; a read returns the high, then the low byte in two read phases.
//
// The composed picture is 720 x 480 while split register 1 is not 0x69 and
// 720 x 576 when it is, at the field interval of that standard, 2 bytes per
// pixel (Y, then Cb for even and Cr for odd pixels). Cells 0 to 15 are drawn
// in order where their bit in registers 8 and 9 is set: origin (registers
// 32 + 2c, 33 + 2c) and size (64 + 2c, 65 + 2c) in units of 4 pixels and 4
// lines, decoder (cell / 8) x 8 + the cell's nibble of registers 16 to 23,
// the decoder's picture reduced by the cell's scale code (registers 24 to 31:
// 1, 1/2, 1/3, 1/4, 2/3, 3/4); a cell whose bit in registers 10 and 11 is set
// shows black; with register 152 bit 0 set each cell has a one-pixel frame in
// the colour of registers 153 to 155. The rest is the colour of registers 156
// to 158.
//
// Camera n's picture is flat, luma 0x10 + 12 x n, Cb 0x80 + n, Cr 0x80 - n,
// except its motion area (kMotionArea, in full-picture pixels), which while
// motion is switched on alternates every frame between white and the flat
// level. A camera without video gives black.
//
// Motion controller: its 16-bit registers as written. Windows: writes of 215
// to 226 go to the rows 0 to 11 of every channel selected in register 250;
// row r bit b is the block of 45 pixels from 45 x b and one twelfth of the
// picture height from row r. At every frame a channel whose camera shows
// motion in a block of its window, with its bit clear in register 240, sets
// its status bit; a bit that becomes set raises GPINT at the chip. Reading
// register 252 returns the status bits of the bank that its bit 15 last
// selected (0: channels 0 to 7, 1: 8 to 15) in its low byte and clears them.
namespace hwmodel {

class DisplayBoardModel : public ChipSurroundings {
public:
    struct Options {
        std::uint64_t windowBase = 0xE4000000;
        std::uint32_t vector = 0x40;
    };
    static constexpr int kCameras = 16;
    static constexpr int kWidth = 720;
    struct Rect {
        int left, top, right, bottom;
    };
    static constexpr Rect kMotionArea{360, 240, 424, 288};
    static constexpr std::uint8_t kDecoderLow = 0x4A;  // channels 0 to 7
    static constexpr std::uint8_t kDecoderHigh = 0x48; // channels 8 to 15
    static constexpr std::uint8_t kEncoder = 0x88;

    // One transfer on the I2C bus as a device saw it.
    struct I2cRecord {
        std::vector<std::uint8_t> bytes;
        int pairSelect = 0; // GPIO 9 to 11 at the time
    };
    struct MotionWrite {
        int reg = 0;
        std::uint16_t value = 0;
        std::int64_t time = 0;
    };
    struct Counters {
        std::int64_t gpioWrites = 0; // GPIO_DATA and GPIO_OUT_EN writes seen
        std::int64_t gpioReads = 0;  // GPIO_DATA reads
        std::int64_t splitWrites = 0;
        std::int64_t motionAccesses = 0;
        std::int64_t i2cTransfers = 0;
    };

    DisplayBoardModel(kmodel::Kernel& kernel, kmodel::PciBus& bus, Options options);
    ~DisplayBoardModel() override;
    DisplayBoardModel(const DisplayBoardModel&) = delete;
    DisplayBoardModel& operator=(const DisplayBoardModel&) = delete;

    CaptureChipModel& Chip() { return *m_chip; }
    kmodel::DeviceObject* BusDevice() const { return m_pdo; }
    std::uint64_t WindowBase() const { return m_window; }

    // Cameras.
    void SetNoVideo(int camera, bool noVideo);
    void SetMotion(int camera, bool motion);
    // Faults on the I2C bus: the device at `address` (bit 0 ignored) answers so.
    void SetI2cAnswer(std::uint8_t address, I2cAnswer answer);

    // Split-screen controller.
    std::uint8_t SplitRegister(int reg) const;
    std::vector<std::pair<int, std::uint8_t>> SplitWrites() const;
    int BusResets() const;
    int Height() const;
    // The picture now on the digital port (kWidth x Height() x 2 bytes).
    std::vector<std::uint8_t> ComposedPicture();
    // Camera n's flat luma.
    static std::uint8_t CameraLuma(int camera) { return std::uint8_t(0x10 + 12 * camera); }

    // Motion controller.
    std::uint16_t MotionRegister(int reg) const;
    std::vector<MotionWrite> MotionWrites() const;
    std::array<std::uint16_t, 12> MotionWindow(int channel) const;

    // Decoders and encoder.
    std::uint8_t DecoderRegister(int channel, int reg) const;
    void SetDecoderRegister(int channel, int reg, std::uint8_t value);
    // The first kI2cLogLimit transfers since the board was made or the logs
    // were cleared (the presence watch alone makes 160 a second while the
    // board captures; the counters count them all).
    std::vector<I2cRecord> I2cLog() const;
    static constexpr std::size_t kI2cLogLimit = 16384;
    int PairSelect() const;

    Counters Count() const;
    void ClearLogs();

    // ChipSurroundings.
    void GpioDriven(std::uint32_t levels, std::uint32_t outputEnable) override;
    std::uint32_t GpioInputs() override;
    bool VideoPresent() override { return true; }
    int SelectedCamera() override { return -1; }
    bool DigitalPortBytes(int line, std::uint32_t offset, std::uint8_t* out, std::uint32_t count) override;
    std::int64_t DigitalFieldTicks() override;
    I2cAnswer I2cTransfer(const std::uint8_t* bytes, int count, std::uint8_t* readByte) override;

private:
    struct Decoder {
        std::array<std::uint8_t, 256> regs{};
        std::uint8_t subAddress = 0;
    };
    void SplitWriteLocked(int reg, std::uint8_t value);
    void MotionSequenceEndLocked();
    std::uint16_t MotionReadLocked(int reg);
    void ComposeLocked();
    int HeightLocked() const;
    // Each frame: motion windows against the cameras' motion areas.
    void OnFrame();
    void ScheduleFrameLocked();
    Decoder* DecoderAtLocked(std::uint8_t address);

    kmodel::Kernel& m_kernel;
    std::uint64_t m_window;
    std::unique_ptr<CaptureChipModel> m_chip;
    kmodel::DeviceObject* m_pdo = nullptr;

    mutable std::mutex m_lock;
    // Cameras.
    std::array<bool, kCameras> m_noVideo{};
    std::array<bool, kCameras> m_motion{};
    std::int64_t m_frames = 0;
    // Pins.
    std::uint32_t m_pins = 0;
    int m_pairSelect = 0;
    // Split-screen controller.
    std::array<std::uint8_t, 256> m_split{};
    std::vector<std::pair<int, std::uint8_t>> m_splitWrites;
    int m_address = 0;
    int m_resets = 0;
    std::vector<std::uint8_t> m_frame;
    bool m_dirty = true;
    // Motion controller.
    std::array<std::uint16_t, 256> m_motionRegs{};
    std::vector<MotionWrite> m_motionWrites;
    std::array<std::array<std::uint16_t, 12>, kCameras> m_windows{};
    std::uint16_t m_motionStatus = 0;
    std::vector<std::uint8_t> m_sequence; // bytes of the current port sequence
    int m_readPhase = 0;
    bool m_readLatched = false;
    std::uint16_t m_readValue = 0;
    kmodel::VirtualClock::EventId m_frameEvent = 0;
    // I2C devices.
    std::array<Decoder, kCameras> m_decoders{};
    std::array<I2cAnswer, 128> m_answers{};
    std::vector<I2cRecord> m_i2cLog;
    Counters m_counters;
};

} // namespace hwmodel
