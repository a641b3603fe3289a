/*
 * Drives one capture chip as a plug-and-play device: it brings the hardware up and down and
 * answers the capture library's requests. The constructor fills the dispatch table, StartDevice
 * maps the registers, connects the interrupt and allocates the buffers, and stop or remove gives
 * the buffers back. A device control request is checked for function and record length, then
 * dispatched through a table of member functions that read and write the caller's record in place.
 * State shared with the interrupt service routine, such as the channel enables and the I/O
 * controller, is changed through Synchronized, while the channel events have a spin lock of their
 * own.
 */
#include "drivers/capture/KCaptureDevice.h"

#include <cstring>

#include "drivers/capture/CaptureInterface.h"
#include "drivers/capture/KCaptureDriver.h"
#include "drivers/capture/KCaptureResolutions.h"
#include "drivers/framework/DriverStatus.h"
#include "drivers/framework/KRecord.h"
#include "outside/kernel/Io.h"
#include "outside/kernel/IoManager.h"
#include "outside/kernel/Ke.h"
#include "outside/kernel/Mm.h"

using namespace kmodel;

namespace {

constexpr NTSTATUS kStatusAccessViolation = MakeStatus(0xC0000005);
// The board's 16 channels are divided among 1, 2, 4, 8 or 16 chips; the index is the power of two
// of the chip count.
constexpr int kChannelsByIndex[5] = {16, 8, 4, 2, 1};
// Equal to 640 x 480 pixels at two bytes each, and 1,280 bytes less than a frame buffer holds.
constexpr std::uint32_t kLargestPicture = 614'400;

using krecord::Get16;
using krecord::Get32;
using krecord::Put16;
using krecord::Put32;
void PutStatus(std::uint8_t* record, NTSTATUS status) { Put32(record, 0, std::uint32_t(status)); }

// Bytes the chip writes into a frame buffer for one picture. Planar field
// pictures park the odd lines' chroma after the picture.
std::uint32_t PictureBytes(std::uint32_t pixelFormat, const CaptureResolution& r)
{
    const std::uint32_t pixels = r.width * r.height;
    // At 640 x 480, format 1 takes 614,400 bytes for kind 0 and 460,800 for the other kinds.
    // Format 3 would take 1,228,800, more than kLargestPicture. Formats 0 and 2 take the default
    // of two bytes per pixel.
    switch (pixelFormat) {
    case 1:
        return r.kind == 0 ? pixels * 2 : pixels * 3 / 2;
    case 3:
        return pixels * 4;
    case 4:
        return pixels * 3;
    default:
        return pixels * 2;
    }
}

// Accepts only counts that divide the 16 channels as the table lists: 4 chips match index 2, since
// 16 / 4 = 4, while 3 chips match nothing and give -1.
int ChipCountIndex(std::uint32_t chipCount)
{
    for (int index = 0; index < 5; ++index)
        if (std::uint32_t(16 / kChannelsByIndex[index]) == chipCount)
            return index;
    return -1;
}

// Runs as an argument of the base class constructor, when no member of the device exists yet, so
// it takes what it needs from the init data and the driver's context.
const Guid& InterfaceFor(const KDeviceInit& init)
{
    // One interface class per device that exists; the driver refuses a
    // seventeenth device before it is built.
    const int index = KDriverContext::Of(init.device->driver).deviceCounter;
    // The fallback to 0 only keeps the index inside the table.
    return kCaptureInterfaceGuids[std::size_t(index < KCaptureDriver::kMaxDevices ? index : 0)];
}

// Turns a member function into the plain function the dispatch table needs, one instance per
// handler. The cast is unchecked, so the table may serve only KCaptureDevice objects.
template <NTSTATUS (KCaptureDevice::*Handler)(Irp*)>
NTSTATUS Route(KDevice& device, Irp* irp)
{
    return (static_cast<KCaptureDevice&>(device).*Handler)(irp);
}

} // namespace

// Runs a callable under the interrupt's lock, so the service routine cannot run in the middle of
// it. Keep such callables short and free of waits, because they hold the interrupt off.
template <class F>
void KCaptureDevice::Synchronized(F change)
{
    // The callback is a plain function pointer, so the callable travels as the context pointer. It
    // is a local of this call, which works because the callback has finished when Synchronize
    // returns.
    m_interrupt.Synchronize(
        [](void* context) {
            (*static_cast<F*>(context))();
            return true;
        },
        &change);
}

KCaptureDevice::KCaptureDevice(KDeviceInit init, DeviceObject* physicalDeviceObject)
    : KPnpDevice(init, physicalDeviceObject, InterfaceFor(init)), m_pci(m_device)
{
    // The base class failed to create the device, so there is no table to fill; the creator finds
    // the reason in m_status.
    if (NT_ERROR(m_status))
        return;
    KMajorTable& table = Context().majorTable;
    table[IRP_MJ_CREATE] = Route<&KCaptureDevice::HandleCreate>;
    table[IRP_MJ_CLOSE] = Route<&KCaptureDevice::HandleClose>;
    table[IRP_MJ_DEVICE_CONTROL] = Route<&KCaptureDevice::HandleDeviceControl>;
    table[IRP_MJ_POWER]
        = [](KDevice& device, Irp* irp) { return static_cast<KCaptureDevice&>(device).HandlePower(irp); };
    // Cleared last: while the flag is set the I/O manager lets nobody open the device, so no
    // request arrives before the handlers are in the table.
    m_device->flags &= ~DO_DEVICE_INITIALIZING;
}

KCaptureDevice::~KCaptureDevice()
{
    // The service routine goes first, so that it cannot run while the buffers are being given
    // back.
    m_interrupt.Disconnect();
    ReleaseResources();
}

void KCaptureDevice::ReleaseResources()
{
    // The chip must not write into buffers that are given back.
    if (m_capturing)
        Synchronized([&] { StopCapture(); });
    // A null manager also tells a later StartDevice to allocate again, and makes a second release
    // harmless.
    m_buffers.reset();
}

// Order matters here: registers before interrupt, interrupt before adapter, adapter before
// buffers. The device counts as started only when all of them have worked.
NTSTATUS KCaptureDevice::StartDevice(Irp* irp)
{
    const ResourceList* resources = IoGetCurrentIrpStackLocation(irp)->startDevice.allocatedResourcesTranslated;
    if (!resources)
        return STATUS_DEVICE_CONFIGURATION_ERROR;
    // The resource list may name the interrupt and the memory in either order, so both are only
    // collected in the loop and the interrupt is connected after it.
    bool haveInterrupt = false, haveMemory = false;
    for (const ResourceDescriptor& descriptor : *resources) {
        if (descriptor.type == CmResourceTypeInterrupt) {
            // The deferred call is prepared before the interrupt it serves can be connected.
            m_dpc.Initialize(OnDpc, this);
            const NTSTATUS status = m_interrupt.Setup(&descriptor);
            if (!NT_SUCCESS(status))
                return status;
            haveInterrupt = true;
        } else if (descriptor.type == CmResourceTypeMemory) {
            const NTSTATUS status = m_window.Map(&descriptor);
            if (!NT_SUCCESS(status))
                return status;
            // From here on Attached() holds, which HandleClose and the I/O controller requests
            // test before they touch a register.
            m_registers.Attach(m_window.Address());
            for (std::uint8_t value : {0x80, 0x00, 0x80, 0x00})
                m_registers.Write8(KChipRegisters::PLL_TEST, value);
            // Called for the frequency it stores through the pointer; the counter value itself is
            // dropped.
            KeQueryPerformanceCounter(&m_counterFrequency);
            haveMemory = true;
        }
    }
    if (!haveInterrupt || !haveMemory)
        return DRIVER_STARTDEVICE_RESOURCE;

    // The chip's interrupt mask is zeroed before the service routine is connected, so that no
    // source is enabled while the rest of the start is still to come.
    m_registers.Write32(KChipRegisters::INT_MASK, 0);
    // A connection from an earlier start is dropped first, so that a restart does not connect on
    // top of it.
    m_interrupt.Disconnect();
    if (!NT_SUCCESS(m_interrupt.Connect(OnInterrupt, this)))
        return DRIVER_STARTDEVICE_CONNECT_INTERRUPT;
    // A failed start leaves no service routine behind.
    auto fail = [this](NTSTATUS status) {
        m_interrupt.Disconnect();
        return status;
    };

    NTSTATUS status = m_adapter.Open(Context(), PhysicalDevice());
    if (!NT_SUCCESS(status))
        return fail(status);

    std::uint32_t chipCount = 0;
    // An unreadable count and one that does not divide 16 channels evenly end the same way, as a
    // configuration error.
    const int index = ReadChipCount(chipCount) ? ChipCountIndex(chipCount) : -1;
    if (index < 0)
        return fail(STATUS_DEVICE_CONFIGURATION_ERROR);
    m_chipCount = chipCount;
    m_chipCountIndex = index;
    m_channelsPerChip = kChannelsByIndex[index];

    // A repeated start keeps the buffers it already has; after a stop they are gone and are
    // allocated anew.
    if (!m_buffers) {
        m_buffers.reset(new (std::nothrow) KBufferManager(m_adapter, m_channelsPerChip));
        if (!m_buffers)
            return fail(STATUS_INSUFFICIENT_RESOURCES);
        // With 4 channels this asks for 8 program buffers of 65,536 bytes, 8 frame buffers of
        // 615,680 bytes and the status page, 5,453,824 bytes in all.
        status = m_buffers->Allocate();
        if (!NT_SUCCESS(status)) {
            // A half-filled manager must not survive, or the next start would take it for complete
            // and skip the allocation.
            m_buffers.reset();
            return fail(status);
        }
    }

    {
        KDeviceProperties properties(Context(), PhysicalDevice());
    }
    m_registers.Write32(KChipRegisters::GPIO_OUT_EN, 0xB8FF);
    // The interrupt is already connected, so even this first use of the I/O controller takes its
    // lock. Bind must come before SetMode0, which works on the bound registers.
    Synchronized([&] {
        m_io.Bind(&m_registers);
        m_io.SetMode0();
    });
    // The subsystem ids are read once here and later handed out by QuerySubsystemIds.
    m_pci.Config(false, &m_subsystemVendor, 0x2C, 2);
    m_pci.Config(false, &m_subsystemId, 0x2E, 2);
    // The first argument true means a write: this sets the PCI latency timer at offset 0x0D to 0.
    std::uint8_t latency = 0;
    m_pci.Config(true, &latency, 0x0D, 1);
    m_pnpState = kPnpStarted;
    return STATUS_SUCCESS;
}

NTSTATUS KCaptureDevice::StopDevice(Irp* irp)
{
    // Capture stops and the buffers go before the base class handles the stop, while the registers
    // can still be reached.
    ReleaseResources();
    m_pnpState = kPnpStopped;
    return KPnpDevice::StopDevice(irp);
}

NTSTATUS KCaptureDevice::RemoveDevice(Irp*)
{
    ReleaseResources();
    m_pnpState = kPnpRemoved;
    return STATUS_SUCCESS;
}

NTSTATUS KCaptureDevice::QueryRemoveDevice(Irp*)
{
    // Saved before the next line overwrites it. Capture and buffers are left alone, since a query
    // may still be cancelled; StopDevice and RemoveDevice do the releasing.
    m_previousPnpState = m_pnpState;
    m_pnpState = kPnpRemovalQueried;
    return STATUS_SUCCESS;
}

NTSTATUS KCaptureDevice::HandleCreate(Irp* irp) { return Complete(irp, STATUS_SUCCESS); }

// Returns the I/O controller to the mode StartDevice gave it, whatever mode the caller had chosen.
// A device whose registers were not mapped is only completed.
NTSTATUS KCaptureDevice::HandleClose(Irp* irp)
{
    if (m_registers.Attached())
        Synchronized([&] { m_io.SetMode0(); });
    return Complete(irp, STATUS_SUCCESS);
}

NTSTATUS KCaptureDevice::OnCleanup(Irp* irp)
{
    // User mappings belong to the process that asked for them and have to be removed in its
    // context, which cleanup still has and a later close need not have.
    if (m_buffers)
        m_buffers->UnmapFromUser();
    return Complete(irp, STATUS_SUCCESS);
}

NTSTATUS KCaptureDevice::HandleDeviceControl(Irp* irp)
{
    StackLocation* location = IoGetCurrentIrpStackLocation(irp);
    std::uint8_t* record = nullptr;
    // The record is the caller's output buffer, seen through a system mapping of its locked pages.
    // That is why handlers may also use it under the interrupt's lock, where a page fault is not
    // allowed.
    if (irp->mdlAddress)
        record = static_cast<std::uint8_t*>(MmGetSystemAddressForMdlSafe(irp->mdlAddress));
    // The access and method bits are dropped: low bits 0x2066 masked with 0x3FFC give 0x2064, and
    // shifted right by two 0x819.
    const std::uint32_t function = CaptureFunction(location->deviceIoControl.ioControlCode);
    if (function < kFirstCaptureFunction || function - kFirstCaptureFunction >= std::uint32_t(kCaptureRequests))
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    const std::uint32_t needed = CaptureRecordLength(function, m_channelsPerChip);
    const std::uint32_t length = record ? location->deviceIoControl.outputBufferLength : 0;
    // A missing record counts as length 0, so only requests that need no bytes get through with a
    // null pointer; their handlers must not touch the record. With 4 channels request 0x803 needs
    // 32 bytes, and 31 are refused.
    if (length < needed)
        return Complete(irp, STATUS_BUFFER_TOO_SMALL);
    DeviceControl(irp, record, length);
    // The request itself succeeds even when the handler refuses it; the handler's own result
    // stands in the record's status word.
    return Complete(irp, STATUS_SUCCESS);
}

bool KCaptureDevice::DeviceControl(Irp* irp, std::uint8_t* record, std::uint32_t)
{
    const std::uint32_t function = CaptureFunction(IoGetCurrentIrpStackLocation(irp)->deviceIoControl.ioControlCode);
    const std::uint32_t index = function - kFirstCaptureFunction;
    // The table is indexed with this value, so the range is tested here too and does not rest on
    // the caller having done it.
    if (function < kFirstCaptureFunction || index >= kOperations.size())
        return false;
    (this->*kOperations[index])(irp, record);
    return true;
}

// The position in the table is the function code minus 0x800, so 0x819 is entry 25. An entry left
// out would shift all later ones and leave a null member pointer at the end. Keep the order in
// step with CaptureRecordLength, which sizes the record each handler relies on.
const std::array<KCaptureDevice::Operation, 47> KCaptureDevice::kOperations{
    &KCaptureDevice::StatusOnly, // 0x800
    &KCaptureDevice::QueryChipCount, // 0x801
    &KCaptureDevice::SetChannelEvents, // 0x802
    &KCaptureDevice::SetCaptureParameters, // 0x803
    &KCaptureDevice::SetChannelEnables, // 0x804
    &KCaptureDevice::SetChannelColor, // 0x805
    &KCaptureDevice::Start, // 0x806
    &KCaptureDevice::Stop, // 0x807
    &KCaptureDevice::QueryChannelDelivery, // 0x808
    &KCaptureDevice::Nop, &KCaptureDevice::Nop, &KCaptureDevice::Nop, // 0x809 to 0x80E
    &KCaptureDevice::Nop, &KCaptureDevice::Nop, &KCaptureDevice::Nop,
    &KCaptureDevice::MapBuffers, // 0x80F
    &KCaptureDevice::UnmapBuffers, // 0x810
    &KCaptureDevice::SetTvOutputCamera, // 0x811
    &KCaptureDevice::QueryVersionBlock, // 0x812
    &KCaptureDevice::StatusOnly, // 0x813
    &KCaptureDevice::SetIoControllerEvent, // 0x814
    &KCaptureDevice::SetSpareSetting, // 0x815
    &KCaptureDevice::QueryFrameBufferAddresses, // 0x816
    &KCaptureDevice::QueryStatusPageAddress, // 0x817
    &KCaptureDevice::StatusOnly, // 0x818
    &KCaptureDevice::ReadChipRegister, // 0x819
    &KCaptureDevice::WriteChipRegister, // 0x81A
    &KCaptureDevice::Nop, &KCaptureDevice::Nop, &KCaptureDevice::Nop, &KCaptureDevice::Nop, // 0x81B to 0x81E
    // 0x81F to 0x821 act only on a detected I/O controller.
    &KCaptureDevice::TakeSensorInputs, // 0x81F
    &KCaptureDevice::QueueRelayOutputs, // 0x820
    &KCaptureDevice::SetIoPolarity, // 0x821
    &KCaptureDevice::QueryReserved, // 0x822
    &KCaptureDevice::SetIoMode1, // 0x823
    &KCaptureDevice::SetIoMode0, // 0x824
    &KCaptureDevice::SetIoMode1, // 0x825
    &KCaptureDevice::DetectIoController, // 0x826
    &KCaptureDevice::QuerySubsystemIds, // 0x827
    &KCaptureDevice::WritePciConfiguration, // 0x828
    &KCaptureDevice::ReadPciConfiguration, // 0x829
    &KCaptureDevice::PulseIo, // 0x82A
    &KCaptureDevice::StrobeIo, // 0x82B
    &KCaptureDevice::ReadIoByte, // 0x82C
    &KCaptureDevice::WriteIoByte, // 0x82D
    &KCaptureDevice::Nop, // 0x82E
};

void KCaptureDevice::StatusOnly(Irp*, std::uint8_t* record) { PutStatus(record, STATUS_SUCCESS); }

void KCaptureDevice::QueryChipCount(Irp*, std::uint8_t* record)
{
    PutStatus(record, STATUS_SUCCESS);
    Put32(record, 4, m_chipCount);
}

void KCaptureDevice::SetChannelEvents(Irp*, std::uint8_t* record)
{
    // The events are referenced first, then handed over under the lock the
    // deferred completion takes to signal one; the old ones are released
    // after it, at this level.
    std::array<std::shared_ptr<platform::Event>, kSlots> events;
    NTSTATUS status = STATUS_SUCCESS;
    // The loop ends at the first bad handle. The swap below still takes place, so the channels
    // after that one end up without an event and the status tells the caller why.
    for (int n = 0; n < m_channelsPerChip; ++n) {
        status = ObReferenceEventByHandle(HANDLE(Get32(record, 8 + 4 * std::size_t(n))), EVENT_MODIFY_STATE,
                                          ProcessorMode::UserMode, &events[std::size_t(n)]);
        if (!NT_SUCCESS(status))
            break;
    }
    const KIRQL irql = KeAcquireSpinLock(&m_eventLock);
    // All 16 slots are exchanged, which also clears those beyond the chip's channels.
    for (std::size_t n = 0; n < kSlots; ++n)
        m_channels[n].event.swap(events[n]);
    KeReleaseSpinLock(&m_eventLock, irql);
    PutStatus(record, status);
}

// The standard, the pixel format and the resolutions are checked before the first register is
// written, so a refused request leaves the current settings in force.
void KCaptureDevice::SetCaptureParameters(Irp*, std::uint8_t* record)
{
    const std::uint32_t standard = Get32(record, 8);
    const std::uint32_t pixelFormat = Get32(record, 12);
    NTSTATUS status = STATUS_SUCCESS;
    if (standard > 1)
        status = DRIVER_INVALID_VIDEO_SOURCE;
    else if (pixelFormat > 4)
        status = DRIVER_INVALID_PIXEL_FORMAT;
    for (int n = 0; n < m_channelsPerChip && NT_SUCCESS(status); ++n) {
        const std::uint32_t code = Get32(record, 16 + 4 * std::size_t(n));
        // The code is tested first, so CaptureResolutionOf is asked only about 0 to 10. The size
        // test then rejects combinations too large for a frame buffer, such as 640 x 480 at four
        // bytes per pixel.
        if (code > 10 || PictureBytes(pixelFormat, CaptureResolutionOf(code)) > kLargestPicture)
            status = DRIVER_CHANNEL_RESOLUTION_NOT_COMPATIBLE;
    }
    if (!NT_SUCCESS(status)) {
        PutStatus(record, status);
        return;
    }
    std::uint32_t codes[kSlots];
    for (int n = 0; n < m_channelsPerChip; ++n)
        codes[n] = Get32(record, 16 + 4 * std::size_t(n));
    m_registers.Write32(KChipRegisters::SRESET, 0xF0);
    SetPixelFormat(pixelFormat);
    // The PLL wait of PAL stalls: it stays outside the interrupt's lock.
    SetStandard(standard);
    // Under the lock, so the service routine does not meet some channels with new resolutions and
    // others with old ones.
    Synchronized([&] { SetResolutions(codes); });
    PutStatus(record, STATUS_SUCCESS);
}

void KCaptureDevice::SetChannelEnables(Irp*, std::uint8_t* record)
{
    // One locked step: the counts pass through zero while they are rebuilt, and the service
    // routine must not see that. Enable bytes 1, 0, 1, 1 give a count of 3.
    Synchronized([&] {
        m_enabledCount = 0;
        for (int n = 0; n < m_channelsPerChip; ++n) {
            Channel& channel = m_channels[std::size_t(n)];
            channel.enabled = record[8 + std::size_t(n)];
            // An enabled channel starts out alive, so both counts begin equal.
            channel.alive = channel.enabled ? 1 : 0;
            m_enabledCount += channel.enabled ? 1 : 0;
        }
        m_aliveCount = m_enabledCount;
        m_currentChannel = 0;
        // Nothing left to capture: capture stops as a stop request would.
        if (m_capturing && m_enabledCount == 0)
            StopCapture();
    });
    PutStatus(record, STATUS_SUCCESS);
}

void KCaptureDevice::SetChannelColor(Irp*, std::uint8_t* record)
{
    const std::uint32_t channel = Get32(record, 8);
    // The limit is the 16 slots of the array, not the channels of this chip, so a setting for a
    // slot the chip does not use is accepted and stored.
    if (channel >= kSlots) {
        PutStatus(record, DRIVER_INVALID_CHANNEL_NUMBER);
        return;
    }
    Synchronized([&] {
        ColorSetting& color = m_channels[channel].color;
        color.brightness = Get32(record, 12);
        color.contrast = Get32(record, 16);
        color.hue = Get32(record, 20);
        color.saturationU = Get32(record, 24);
        color.saturationV = Get32(record, 28);
        // Only two bits are kept: a value of 7 is stored as 3.
        color.coring = Get32(record, 32) & 3;
        // Nothing is written to the chip here; the flag marks the stored values as not yet
        // applied. It is set with them in one locked step, so a half-written set is not picked up.
        color.pending = true;
    });
    PutStatus(record, STATUS_SUCCESS);
}

void KCaptureDevice::Start(Irp*, std::uint8_t* record)
{
    Synchronized([&] { StartCapture(); });
    PutStatus(record, STATUS_SUCCESS);
}

void KCaptureDevice::Stop(Irp*, std::uint8_t* record)
{
    Synchronized([&] { StopCapture(); });
    PutStatus(record, STATUS_SUCCESS);
}

void KCaptureDevice::QueryChannelDelivery(Irp*, std::uint8_t* record)
{
    const std::uint32_t channel = Get32(record, 8);
    if (channel >= kSlots) {
        PutStatus(record, DRIVER_INVALID_CHANNEL_NUMBER);
        return;
    }
    // On success the word at offset 0 keeps what the caller put there; only a refused channel
    // writes a status.
    Put32(record, 12, m_channels[channel].lastStatus);
    Put32(record, 16, m_channels[channel].lastBuffer);
}

void KCaptureDevice::MapBuffers(Irp*, std::uint8_t* record)
{
    for (std::uint8_t value : {0x80, 0x00, 0x80, 0x00})
        m_registers.Write8(KChipRegisters::PLL_TEST, value);
    // Maps into the calling process, so this must run in the caller's context. Without buffers, as
    // after a stop, the answer is the same as for a failed mapping.
    PutStatus(record, m_buffers ? m_buffers->MapToUser() : DRIVER_ALLOCATE_MDL_ERROR);
}

void KCaptureDevice::UnmapBuffers(Irp*, std::uint8_t* record)
{
    if (m_buffers)
        m_buffers->UnmapFromUser();
    PutStatus(record, STATUS_SUCCESS);
}

void KCaptureDevice::SetTvOutputCamera(Irp*, std::uint8_t* record)
{
    const std::uint32_t camera = Get32(record, 4) & 0x0F;
    const std::uint32_t gpio = m_registers.Read32(KChipRegisters::GPIO_DATA);
    // The camera number goes into bits 4 to 7 and the other pins keep their level: 0x1234 with
    // camera 5 becomes 0x1254.
    m_registers.Write32(KChipRegisters::GPIO_DATA, (gpio & ~0xF0u) | (camera << 4));
    PutStatus(record, STATUS_SUCCESS);
}

void KCaptureDevice::QueryVersionBlock(Irp*, std::uint8_t* record)
{
    Put32(record, 8, 32);
    // Fills bytes 12 to 43, which is exactly the end of the 44-byte record.
    std::memset(record + 12, 0, 32);
    PutStatus(record, STATUS_SUCCESS);
}

void KCaptureDevice::SetIoControllerEvent(Irp*, std::uint8_t* record)
{
    // The old event is released before the new handle is looked up, so it is gone even if that
    // lookup fails.
    m_ioControllerEvent.reset();
    m_ioControllerHasEvent = true;
    PutStatus(record,
              ObReferenceEventByHandle(HANDLE(Get32(record, 8)), EVENT_MODIFY_STATE, ProcessorMode::UserMode,
                                       &m_ioControllerEvent));
}

void KCaptureDevice::SetSpareSetting(Irp*, std::uint8_t* record)
{
    if (m_capturing) {
        PutStatus(record, DRIVER_SETTING_REFUSED_WHILE_CAPTURING);
        return;
    }
    m_spareSetting = Get32(record, 8);
    PutStatus(record, STATUS_SUCCESS);
}

void KCaptureDevice::QueryFrameBufferAddresses(Irp*, std::uint8_t* record)
{
    const std::uint32_t channel = record[8];
    if (channel >= kSlots) {
        PutStatus(record, DRIVER_INVALID_CHANNEL_NUMBER);
        return;
    }
    for (int i = 0; i < 2; ++i) {
        // A slot from the chip's channel count up to 15 is no error but yields address 0, as does
        // a buffer that is not mapped at the moment.
        void* user = m_buffers && int(channel) < m_buffers->Channels() ? m_buffers->Frame(int(channel), i).UserAddress()
                                                                       : nullptr;
        // The record carries addresses as 32-bit values.
        Put32(record, 12 + 4 * std::size_t(i), std::uint32_t(reinterpret_cast<std::uintptr_t>(user)));
    }
    PutStatus(record, STATUS_SUCCESS);
}

void KCaptureDevice::QueryStatusPageAddress(Irp*, std::uint8_t* record)
{
    void* user = m_buffers ? m_buffers->StatusPage().UserAddress() : nullptr;
    // An address of 0 tells the caller that the page is not mapped, although the status word
    // reports success.
    Put32(record, 8, std::uint32_t(reinterpret_cast<std::uintptr_t>(user)));
    PutStatus(record, STATUS_SUCCESS);
}

void KCaptureDevice::ReadChipRegister(Irp* irp, std::uint8_t* record)
{
    // Copied to a local first, so the offset that is tested is also the one that is used.
    const std::uint32_t offset = Get16(record, 8);
    if (offset >= KChipRegisters::kWindowBytes) {
        PutStatus(record, STATUS_INVALID_PARAMETER);
        return;
    }
    // The target must be the caller's own: its record, or a buffer mapped for it.
    const std::uint64_t target = Get32(record, 12);
    const auto user = reinterpret_cast<std::uintptr_t>(irp->mdlAddress->startVa);
    const std::uint32_t length = IoGetCurrentIrpStackLocation(irp)->deviceIoControl.outputBufferLength;
    // The byte is stored through a kernel address found for the target, not through the caller's
    // pointer. UserRange supplies it when the target lies in a mapped frame buffer or the status
    // page.
    void* kernel = nullptr;
    if (user && target >= user && target < user + length)
        kernel = record + (target - user);
    else if (!m_buffers || !m_buffers->UserRange(target, 1, &kernel))
        kernel = nullptr;
    // Refused before the register is read. On success only the target byte is written and the
    // status word stays as it was.
    if (!kernel) {
        PutStatus(record, kStatusAccessViolation);
        return;
    }
    *static_cast<std::uint8_t*>(kernel) = m_registers.Read8(offset);
}

void KCaptureDevice::WriteChipRegister(Irp*, std::uint8_t* record)
{
    const std::uint32_t offset = Get16(record, 8);
    if (offset >= KChipRegisters::kWindowBytes) {
        PutStatus(record, STATUS_INVALID_PARAMETER);
        return;
    }
    // The value is the last byte of the 11-byte record; as with the read, success leaves the
    // status word alone.
    m_registers.Write8(offset, record[10]);
}

void KCaptureDevice::QueryReserved(Irp*, std::uint8_t* record) { record[2] = 0; }

// The I/O controller's requests. Each runs under the interrupt's lock, so
// that neither a latch update nor a pin pattern interleaves with the
// engine's poll at vertical sync.
void KCaptureDevice::DetectIoController(Irp*, std::uint8_t* record)
{
    if (m_registers.Attached())
        Synchronized([&] {
            // Once found, the controller stays present: a later detection that fails does not
            // clear the flag. The sensor, relay and polarity requests do nothing until it is set.
            if (m_io.Detect())
                m_ioControllerPresent = true;
        });
    record[0] = m_ioControllerPresent ? 1 : 0;
    record[1] = std::uint8_t(m_instanceIndex);
}

// Without a controller, or when TakeInputs has nothing to hand over, the record is left unchanged
// and the request still completes with success.
void KCaptureDevice::TakeSensorInputs(Irp*, std::uint8_t* record)
{
    if (!m_ioControllerPresent)
        return;
    std::uint16_t inputs = 0;
    bool taken = false;
    Synchronized([&] { taken = m_io.TakeInputs(&inputs); });
    // Synchronize has returned by now, so both locals hold their final values and the record can
    // be written outside the lock.
    if (taken)
        Put16(record, 0, inputs);
}

void KCaptureDevice::QueueRelayOutputs(Irp*, std::uint8_t* record)
{
    if (m_ioControllerPresent)
        Synchronized([&] { m_io.QueueOutputs(Get16(record, 2)); });
}

void KCaptureDevice::SetIoPolarity(Irp*, std::uint8_t* record)
{
    // Both inversion masks change in one locked step, so the poll cannot combine a new input mask
    // with an old output mask.
    if (m_ioControllerPresent)
        Synchronized([&] { m_io.SetMasks(Get16(record, 0), Get16(record, 2)); });
}

void KCaptureDevice::SetIoMode1(Irp*, std::uint8_t*)
{
    if (m_registers.Attached())
        Synchronized([&] { m_io.SetMode1(); });
}

void KCaptureDevice::SetIoMode0(Irp*, std::uint8_t*)
{
    if (m_registers.Attached())
        Synchronized([&] { m_io.SetMode0(); });
}

void KCaptureDevice::PulseIo(Irp*, std::uint8_t*)
{
    if (m_registers.Attached())
        Synchronized([&] { m_io.Pulse(); });
}

void KCaptureDevice::StrobeIo(Irp*, std::uint8_t* record)
{
    if (m_registers.Attached())
        Synchronized([&] { m_io.Strobe(record[0]); });
}

void KCaptureDevice::ReadIoByte(Irp*, std::uint8_t* record)
{
    // The two results go straight into the record while the lock is held; with no registers
    // attached the bytes keep the caller's values.
    if (m_registers.Attached())
        Synchronized([&] { m_io.ReadByte(&record[0], &record[1]); });
}

void KCaptureDevice::WriteIoByte(Irp*, std::uint8_t* record)
{
    if (m_registers.Attached())
        Synchronized([&] { m_io.WriteByte(record[0], record[1]); });
}

void KCaptureDevice::QuerySubsystemIds(Irp*, std::uint8_t* record)
{
    Put16(record, 0, m_subsystemId);
    Put16(record, 2, m_subsystemVendor);
}

void KCaptureDevice::WritePciConfiguration(Irp*, std::uint8_t* record)
{
    // Of the 68-byte image only the latency timer, minimum grant and maximum latency bytes are
    // passed on, each from its own offset. The rest is ignored, so a caller cannot change the
    // command register or the base addresses this way.
    for (std::uint32_t offset : {0x0Du, 0x3Eu, 0x3Fu})
        m_pci.Config(true, record + offset, offset, 1);
}

// 68 bytes are offsets 0x00 to 0x43: the 64-byte standard header and the four bytes after it, just
// what CaptureRecordLength demands for this request.
void KCaptureDevice::ReadPciConfiguration(Irp*, std::uint8_t* record) { m_pci.Config(false, record, 0, 68); }
