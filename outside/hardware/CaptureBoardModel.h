#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "outside/hardware/CaptureChipModel.h"
#include "outside/hardware/IoControllerModel.h"
#include "outside/kernel/PciBus.h"

// The capture board: 1 to 16 capture chips, each one PCI function on the
// model's bus with its register window and interrupt line, sharing the
// sixteen cameras: chip k serves cameras k * N to k * N + N - 1 (N = 16 /
// chips) through its input multiplexer on GPIO 0 to 3. GPIO 4 to 7 select the
// camera on the TV output (recorded only).
//
// The board's sync: once the selected camera is in step (its video present
// and `settleTicks` passed since the multiplexer last changed input), the
// board signals GPINT `syncDelayTicks` after each field start of the chip,
// and at the start of an even field (the first field of a frame) it also
// sets the sync latch on GPIO 9, which the driver clears at each vertical
// sync. So the driver reads the latch as set at the board's sync of an even
// field and during the odd field after it, and as clear at the sync of an
// odd field. With the defaults a steady camera's capture meets the driver's
// NTSC windows: from the board's sync (field start + 1,300) to the end of
// the field's active lines (next field start - 1,907) is 163,626 ticks,
// inside both phase windows (154,000 to 165,600 and 162,000 to 166,000); a
// delay plus end of active lines of 1,233 to 4,833 ticks serves both.
// Every kind and standard is served by this timing, with any number of
// channels per chip.
namespace hwmodel {

class CaptureBoardModel {
public:
    struct Options {
        int chips = 4;
        std::uint64_t windowBase = 0xE0000000; // chip k at base + k * 0x1000
        std::uint32_t firstVector = 0x30; // chip k at first + k
        std::uint16_t subsystemVendor = 0x0000;
        std::uint16_t subsystemId = 0x0000;
        bool memoryResource = true;
        bool interruptResource = true;
        bool selfSync = true;
        std::int64_t settleTicks = 2'000;
        std::int64_t syncDelayTicks = 1'300;
        // The I/O controller on the GPIO pins of chip 0 (the other chips
        // read their data bus as 0x00).
        bool ioController = false;
        std::int64_t watchdogTicks = 20'000'000; // 2 s
    };
    static constexpr int kCameras = 16;

    CaptureBoardModel(kmodel::Kernel& kernel, kmodel::PciBus& bus, Options options);
    ~CaptureBoardModel();
    CaptureBoardModel(const CaptureBoardModel&) = delete;
    CaptureBoardModel& operator=(const CaptureBoardModel&) = delete;

    int Chips() const { return int(m_chips.size()); }
    int CamerasPerChip() const { return kCameras / Chips(); }
    CaptureChipModel& Chip(int index);
    kmodel::DeviceObject* BusDevice(int index) const;

    // A camera that is not connected, or connected but without a signal,
    // shows no video present at the chip that selects it.
    void SetCameraConnected(int camera, bool connected);
    void SetNoVideo(int camera, bool noVideo);
    // The camera chip `index` selects now (-1: a multiplexer input without a
    // camera).
    int SelectedCamera(int index) const;
    // GPIO 4 to 7 of the chip as last driven.
    int TvOutputSelection(int index) const;

    // The board sync latch of a chip, read on GPIO 9: setting it raises GPINT
    // at the chip; the driver clears it by driving GPIO 9 low as an output.
    void SetSyncLatch(int index);
    bool SyncLatch(int index) const;
    static constexpr std::uint32_t kSyncLatchPin = 1u << 9;
    // The board's own sync (on by default; tests that drive the latch by
    // hand turn it off).
    void SetSelfSync(bool on);
    void SetSettleTicks(std::int64_t ticks);
    // Null on a board without one.
    IoControllerModel* IoController() const { return m_ioController.get(); }

private:
    struct ChipSlot;
    kmodel::Kernel& m_kernel;
    std::atomic<bool> m_selfSync;
    std::atomic<std::int64_t> m_settleTicks;
    const std::int64_t m_syncDelayTicks;
    std::unique_ptr<IoControllerModel> m_ioController;
    std::vector<std::unique_ptr<ChipSlot>> m_chips;
    std::array<std::atomic<bool>, kCameras> m_connected{};
    std::array<std::atomic<bool>, kCameras> m_noVideo{};
};

} // namespace hwmodel
