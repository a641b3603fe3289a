#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "outside/hardware/CaptureChipModel.h"
#include "outside/kernel/PciBus.h"

// The capture board: 1 to 16 capture chips, each one PCI function on the
// model's bus with its register window and interrupt line, sharing the
// sixteen cameras: chip k serves cameras k * N to k * N + N - 1 (N = 16 /
// chips) through its input multiplexer on GPIO 0 to 3. GPIO 4 to 7 select the
// camera on the TV output (recorded only).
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

private:
    struct ChipSlot;
    kmodel::Kernel& m_kernel;
    std::vector<std::unique_ptr<ChipSlot>> m_chips;
    std::array<std::atomic<bool>, kCameras> m_connected{};
    std::array<std::atomic<bool>, kCameras> m_noVideo{};
};

} // namespace hwmodel
