#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "drivers/capture/KBufferManager.h"
#include "drivers/capture/KChipRegisters.h"
#include "drivers/capture/KFramePattern.h"
#include "drivers/capture/KIoController.h"
#include "drivers/capture/KRiscProgram.h"
#include "drivers/framework/KConfig.h"
#include "drivers/framework/KMemory.h"
#include "drivers/framework/KObjects.h"
#include "drivers/framework/KPnpDevice.h"

namespace platform {
class Event;
}

// One capture chip: its start, stop and removal, and the requests the
// capture-board library sends it.
class KCaptureDevice : public KPnpDevice {
public:
    static constexpr int kSlots = 16;

    // PnP state numbers.
    static constexpr int kPnpStopped = 0;
    static constexpr int kPnpStarted = 1;
    static constexpr int kPnpRemovalQueried = 3;
    static constexpr int kPnpRemoved = 5;

    KCaptureDevice(KDeviceInit init, kmodel::DeviceObject* physicalDeviceObject);
    ~KCaptureDevice() override;

    kmodel::NTSTATUS StartDevice(kmodel::Irp* irp) override;
    kmodel::NTSTATUS StopDevice(kmodel::Irp* irp) override;
    kmodel::NTSTATUS QueryRemoveDevice(kmodel::Irp* irp) override;
    kmodel::NTSTATUS RemoveDevice(kmodel::Irp* irp) override;

    kmodel::NTSTATUS HandleCreate(kmodel::Irp* irp);
    kmodel::NTSTATUS HandleClose(kmodel::Irp* irp);
    // The caller's handle goes away: so do the mappings made for it.
    kmodel::NTSTATUS OnCleanup(kmodel::Irp* irp) override;
    kmodel::NTSTATUS HandleDeviceControl(kmodel::Irp* irp);
    // True when the request was one of the 47 (its outcome is in the record).
    bool DeviceControl(kmodel::Irp* irp, std::uint8_t* record, std::uint32_t outputLength);

    void SetInstanceIndex(std::uint32_t index) { m_instanceIndex = index; }
    std::uint32_t InstanceIndex() const { return m_instanceIndex; }
    int PnpState() const { return m_pnpState; }
    std::uint32_t ChipCount() const { return m_chipCount; }
    int ChannelsPerChip() const { return m_channelsPerChip; }
    bool Capturing() const { return m_capturing; }
    bool IoControllerPresent() const { return m_ioControllerPresent; }
    std::uint32_t SpareSetting() const { return m_spareSetting; }
    KBufferManager* Buffers() const { return m_buffers.get(); }

    // A channel's colour, applied each time the channel becomes current.
    struct ColorSetting {
        std::uint32_t brightness = 0, contrast = 255, hue = 0, saturationU = 255, saturationV = 255, coring = 0;
        bool pending = false;
    };
    struct Channel {
        std::uint32_t resolutionCode = 2;
        std::uint32_t width = 320;
        std::uint32_t height = 240;
        int captureKind = 0;
        std::uint8_t enabled = 0;
        std::uint32_t alive = 1;
        // Replaced by request 0x802 and signalled by the deferred
        // completion, both under the device's event lock.
        std::shared_ptr<platform::Event> event;
        // Written by the deferred completion, read by requests without a lock.
        std::atomic<std::uint32_t> lastStatus = 0;
        std::atomic<std::uint32_t> lastBuffer = 0;
        std::uint32_t frames = 0;
        // Board-sync interrupts since the channel became current.
        std::uint32_t gpioInterrupts = 0;
        ColorSetting color;
        KFramePattern pattern;
        std::array<KRiscProgram, 2> programs;
    };
    const Channel& ChannelSlot(int channel) const { return m_channels[std::size_t(channel)]; }

    // Chip set-up (request 0x803).
    void SetPixelFormat(std::uint32_t pixelFormat);
    void SetStandard(std::uint32_t standard);
    // Stores the channels' resolutions, resets the capture set-up, builds the
    // frame patterns and programs and loads channel 0's scaling.
    void SetResolutions(const std::uint32_t* codes);
    void LoadScaler(std::uint32_t code, std::uint32_t standard);
    void ApplyColor(int channel);
    // Moves to the next enabled, alive channel: colour, camera multiplexer,
    // scaling when the resolution changes, and its program 0. With none it
    // keeps the current channel.
    void Advance();
    void StartCapture();
    void StopCapture();
    int CurrentChannel() const { return m_currentChannel; }
    // The retry counters of the end-of-program handler (for tests).
    int RetryA() const { return m_retryA; }
    int RetryB() const { return m_retryB; }

private:
    void CaptureSetUp();
    // DMA of the current channel's program on and off; each turn counts in
    // the slot's writes of the status page.
    void DmaOn();
    void DmaOff();
    std::atomic_ref<std::uint32_t> Writes(int channel);
    // Runs `change` under the interrupt's lock, so the service routine never
    // sees it half made.
    template <class F>
    void Synchronized(F change);
    void BuildPrograms(int channel);

    // The interrupt path (no allocation, no waiting).
    void TakeTimeStamp();
    static bool InWindow(std::int64_t interval, std::int64_t low, std::int64_t high)
    {
        return low < interval && interval < high;
    }
    bool PhaseWindowMet() const;
    void ReviveStep();
    void GpintOn(bool on);
    void LoadSecondProgram();
    void MarkAbsent();
    // Queues the completion of the channel whose capture just ended.
    void Deliver(std::uint32_t status);
    bool SyncBit() const;
    bool Present() const;
    void OnRiscInterrupt();
    void OnVerticalSync();
    void OnBoardSync();
    void ClearSyncLatch();
    void CompleteDelivery(int channel, std::uint32_t status);

    using Operation = void (KCaptureDevice::*)(kmodel::Irp* irp, std::uint8_t* record);
    static const std::array<Operation, 47> kOperations;

    void Nop(kmodel::Irp*, std::uint8_t*) { }
    void StatusOnly(kmodel::Irp*, std::uint8_t* record);
    void QueryChipCount(kmodel::Irp*, std::uint8_t* record);
    void SetChannelEvents(kmodel::Irp*, std::uint8_t* record);
    void SetCaptureParameters(kmodel::Irp*, std::uint8_t* record);
    void SetChannelEnables(kmodel::Irp*, std::uint8_t* record);
    void SetChannelColor(kmodel::Irp*, std::uint8_t* record);
    void Start(kmodel::Irp*, std::uint8_t* record);
    void Stop(kmodel::Irp*, std::uint8_t* record);
    void QueryChannelDelivery(kmodel::Irp*, std::uint8_t* record);
    void MapBuffers(kmodel::Irp*, std::uint8_t* record);
    void UnmapBuffers(kmodel::Irp*, std::uint8_t* record);
    void SetTvOutputCamera(kmodel::Irp*, std::uint8_t* record);
    void QueryVersionBlock(kmodel::Irp*, std::uint8_t* record);
    void SetIoControllerEvent(kmodel::Irp*, std::uint8_t* record);
    void SetSpareSetting(kmodel::Irp*, std::uint8_t* record);
    void QueryFrameBufferAddresses(kmodel::Irp*, std::uint8_t* record);
    void QueryStatusPageAddress(kmodel::Irp*, std::uint8_t* record);
    void ReadChipRegister(kmodel::Irp* irp, std::uint8_t* record);
    void WriteChipRegister(kmodel::Irp*, std::uint8_t* record);
    void QueryReserved(kmodel::Irp*, std::uint8_t* record);
    void DetectIoController(kmodel::Irp*, std::uint8_t* record);
    void TakeSensorInputs(kmodel::Irp*, std::uint8_t* record);
    void QueueRelayOutputs(kmodel::Irp*, std::uint8_t* record);
    void SetIoPolarity(kmodel::Irp*, std::uint8_t* record);
    void SetIoMode1(kmodel::Irp*, std::uint8_t* record);
    void SetIoMode0(kmodel::Irp*, std::uint8_t* record);
    void PulseIo(kmodel::Irp*, std::uint8_t* record);
    void StrobeIo(kmodel::Irp*, std::uint8_t* record);
    void ReadIoByte(kmodel::Irp*, std::uint8_t* record);
    void WriteIoByte(kmodel::Irp*, std::uint8_t* record);
    void QuerySubsystemIds(kmodel::Irp*, std::uint8_t* record);
    void WritePciConfiguration(kmodel::Irp*, std::uint8_t* record);
    void ReadPciConfiguration(kmodel::Irp*, std::uint8_t* record);

    void ReleaseResources();
    static bool OnInterrupt(kmodel::KINTERRUPT* interrupt, void* context);
    static void OnDpc(kmodel::KDPC* dpc, void* context, void* argument1, void* argument2);

    std::uint32_t m_instanceIndex = 0;
    std::uint32_t m_chipCount = 0;
    int m_chipCountIndex = 0;
    int m_channelsPerChip = 16;
    KDmaAdapter m_adapter;
    KInterrupt m_interrupt;
    KDpc m_dpc;
    KTimer m_timer;
    KIoSpace m_window;
    KChipRegisters m_registers;
    std::unique_ptr<KBufferManager> m_buffers;
    std::array<Channel, kSlots> m_channels;
    kmodel::KSPIN_LOCK m_eventLock;
    // Its latches and pins change under the interrupt's lock only.
    KIoController m_io;
    std::shared_ptr<platform::Event> m_ioControllerEvent;
    bool m_ioControllerHasEvent = false;
    bool m_ioControllerPresent = false;
    std::uint32_t m_pixelFormat = 0;
    std::uint32_t m_standard = 0;
    _KPci m_pci;
    std::uint16_t m_subsystemVendor = 0;
    std::uint16_t m_subsystemId = 0;
    bool m_capturing = false;
    int m_currentChannel = 0;
    int m_roundRobin = 0;
    int m_enabledCount = 0;
    int m_aliveCount = 0;
    int m_previousChannel = 0;
    // The slot whose buffer the DMA writes, -1 while it is off.
    int m_dmaChannel = -1;
    int m_reviveCounter = 0;
    int m_phase = 0;
    int m_retryA = 0;
    int m_retryB = 0;
    bool m_syncSeen = false;
    bool m_switched = false;
    bool m_present = false;
    bool m_syncBit = false;
    // Time of the last interrupt stamp and the interval before it, in 100 ns.
    std::int64_t m_lastStamp = 0;
    std::int64_t m_interval = 0;
    int m_pnpState = kPnpStopped;
    int m_previousPnpState = kPnpStopped;
    std::uint32_t m_spareSetting = 1;
    std::int64_t m_counterFrequency = 0;
};
