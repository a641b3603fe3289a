#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "DvrBackend.h"
#include "outside/hardware/CaptureBoardModel.h"
#include "outside/kernel/IoManager.h"
#include "outside/kernel/Kernel.h"
#include "outside/kernel/ModelMachine.h"

namespace platform {
class Event;
}

// The capture board's library on the capture driver: a model machine (the
// PCI bus with the capture board's chips, `ChipCount` in the registry, the
// driver Osprey loaded through the PnP manager, the free-running clock)
// (shared, see `kmodel::ModelMachine`) whose chips the library opens by their interface classes and drives
// through the driver's requests. Which call sends which request:
//
//   Open                 0x801 (chip count), and per chip 0x826 (I/O
//                        controller), 0x802 (one event per channel slot),
//                        0x80F (map the buffers), 0x816 per slot (frame
//                        buffer addresses), 0x817 (status page address)
//   Close                per chip 0x807, 0x810, then the handle closed
//   SetCaptureParameter  per chip 0x803: planar (1), each slot's code
//   SetChannel           per chip 0x804
//   SetColor             0x805 on the channel's chip
//   SetTvOutput          0x811 on the channel's chip
//   Start, Stop          per chip 0x806, 0x807
//   LockAndGetImage      waits on the slot's event; the slot's status record
//   SetIoMode            0x821 (input and output inversion masks)
//   SetIoData            0x820
//   LockAndWaitIo        0x81F, polled
//   EnableWatchDog       0x823; DisableWatchDog 0x824; PulseWatchDog 0x82A
//   GetVersion           0x812
//
// Channel n is slot n mod N of chip n / N (N = 16 / chips). The I/O
// requests go to the chip whose 0x826 reports a controller.
class COspreyBackend : public IDvrBackend {
public:
    struct Options {
        int chips = 8;
        bool ioController = true;
        std::uint32_t lockTimeoutMs = 500;
    };
    static constexpr int kChannels = 16;
    static constexpr int kBuffersPerChannel = 3;

    explicit COspreyBackend(Options options);
    ~COspreyBackend() override;
    COspreyBackend(const COspreyBackend&) = delete;
    COspreyBackend& operator=(const COspreyBackend&) = delete;

    int Open(int* chips) override;
    int Close() override;
    int SetIoMode(std::uint16_t typeDI, std::uint16_t typeDO) override;
    int SetCaptureParameter(std::uint32_t inputType, std::uint32_t pixelFormat,
                            const std::uint32_t* resolution) override;
    int SetChannel(const std::uint32_t* channels) override;
    int SetColor(int channel, int brightness, int contrast, int hue, int saturation, int sharpness) override;
    int Start() override;
    int Stop() override;
    int LockAndGetImage(int channel, std::uint8_t** frame) override;
    std::uint32_t IsValid(int channel) override;
    int UnlockImage(int channel) override;
    int HoldImage(int channel, const std::uint8_t* frame) override;
    int ReleaseImage(int channel, const std::uint8_t* frame) override;
    DvrFrameInfo FrameInfoOf(int channel, const std::uint8_t* frame) const override;
    int HeldImages() const override;
    int SetTvOutput(int channel) override;
    int LockAndWaitIo(std::uint16_t* word) override;
    int SetIoData(std::uint16_t word) override;
    int EnableWatchDog() override;
    int DisableWatchDog() override;
    int PulseWatchDog() override;
    int GetVersion(char* buffer) override;
    DvrFrameInfo LockedFrame(int channel) const override;
    std::uint64_t HeldBufferWrites() const override { return m_heldWrites.load(); }
    void SetLockTimeout(std::chrono::milliseconds timeout) override;

    // For CDvrDriver::SetDriverBackendFactory: a back end of `chips` chips.
    static std::unique_ptr<IDvrBackend> Make(int chips);

    hwmodel::CaptureBoardModel& Board() { return *m_board; }
    kmodel::Kernel& Kernel() { return m_machine->Kernel(); }
    // Deliveries passed over because every buffer of the channel was held.
    std::uint64_t SkippedFrames() const { return m_skipped.load(); }
    // Deliveries passed over because the driver was writing the channel's
    // buffer again, before or during the copy.
    std::uint64_t UnsettledFrames() const { return m_unsettled.load(); }

private:
    // One of the library's copies of a channel's pictures.
    struct Buffer {
        std::unique_ptr<std::uint8_t[]> bytes;
        DvrFrameInfo info;
        int holds = 0; // HoldImage without ReleaseImage
    };
    // A channel's state is guarded by its own lock, so that the sixteen
    // readers copy their pictures side by side. The board-wide calls take
    // the board's lock and then, one channel at a time, the channel's.
    struct Channel {
        mutable std::mutex lock;
        std::shared_ptr<platform::Event> event;
        const std::uint8_t* frame = nullptr; // the driver's frame buffer 0, mapped for us; null while closed
        std::uint8_t* status = nullptr; // the channel's record in the driver's status page
        std::uint32_t bytes = 0; // of a picture at the channel's size
        int width = 0, height = 0;
        std::array<Buffer, kBuffersPerChannel> buffers;
        int held = -1; // the buffer the lock holds
        int last = -1; // the buffer handed out last
        std::uint64_t taken = 0; // pictures handed out since Start
        std::int64_t delivered = -1; // the status record's count of the picture handed out last
        bool signal = true;
    };
    // Sends a request to chip k with the record; its status, or -1 when the
    // request was refused before it ran.
    int Send(int chip, std::uint32_t function, std::vector<std::uint8_t>& record);
    int SendIoRequest(std::uint32_t function, std::vector<std::uint8_t>& record);
    // Takes the sensor word when new input arrived; true when it changed.
    bool TakeSensorsLocked();
    // The buffer the next picture goes into: neither locked nor held, the
    // one handed out last only when no other is free; -1 when all are held.
    static int FreeBuffer(const Channel& channel);
    static int BufferOf(const Channel& channel, const std::uint8_t* frame);
    std::int64_t PicturesOf(int camera) const;

    // Shared with the other board libraries of the process.
    std::shared_ptr<kmodel::ModelMachine> m_machine;
    std::unique_ptr<hwmodel::CaptureBoardModel> m_board;
    kmodel::DriverObject* m_driver = nullptr;
    const Options m_options;
    const int m_perChip;
    kmodel::CallerProcess m_process;
    // The board: its handles, the I/O controller and the board-wide calls.
    mutable std::mutex m_mutex;
    std::vector<kmodel::HANDLE> m_handles;
    std::array<Channel, kChannels> m_channels;
    int m_ioChip = -1;
    bool m_open = false;
    std::atomic<bool> m_started{false};
    std::uint16_t m_sensor = 0;
    std::atomic<std::uint64_t> m_heldWrites{0};
    std::atomic<std::uint64_t> m_skipped{0};
    std::atomic<std::uint64_t> m_unsettled{0};
    // The model clock and the chips' pictures of each camera at the start.
    std::int64_t m_startTicks = 0;
    std::array<std::int64_t, kChannels> m_startPictures{};
    std::atomic<std::uint32_t> m_lockTimeoutMs;
};
