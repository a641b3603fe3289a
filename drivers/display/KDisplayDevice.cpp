/*
 * Runs one display board: it brings the hardware up and down, carries out the overlay commands and
 * serves the board's interrupt. StartDevice builds the capture, split, motion, decoder and encoder
 * objects, and Command hands each request to one of them. The interrupt routine only collects
 * pending kinds in an atomic mask; the deferred call then updates the status block shared with the
 * attached caller and signals its event. Teardown and RemoveDevice first cut off commands, the
 * watch thread and the interrupt, and delete the board objects after that.
 */
#include "drivers/display/KDisplayDevice.h"

#include <cstring>
#include <new>

#include "drivers/display/KCaptureControl.h"
#include "drivers/display/KDecoderBank.h"
#include "drivers/display/KDisplayDriver.h"
#include "drivers/display/KErrorLog.h"
#include "drivers/display/KMotionController.h"
#include "drivers/display/KPresenceWatch.h"
#include "drivers/display/KSplitController.h"
#include "drivers/framework/DriverStatus.h"
#include "drivers/framework/KRecord.h"
#include "outside/kernel/Io.h"
#include "outside/kernel/Mm.h"
#include "platform/Event.h"

using namespace kmodel;

namespace {

constexpr NTSTATUS kStatusSharingViolation = MakeStatus(0xC0000043);
// Only these kinds make OnInterrupt claim an interrupt; other status bits alone do not.
constexpr std::uint32_t kInterruptKinds = KChipRegisterMap::RISCI | KChipRegisterMap::GPINT | KChipRegisterMap::I2CDONE;
// 5,000,000 ticks, or 500 ms. It is negated at the wait, since a negative time is relative.
constexpr std::int64_t kResetSettle = 500 * 10'000; // 100-ns ticks

using krecord::Get16;
using krecord::Get32;
using krecord::Put32;
// A record holds its command at byte 0 and its status at byte 4. This writes success; only Attach
// reports anything else there.
void PutStatus(std::uint8_t* buffer) { Put32(buffer, 4, 0); }

struct FrameSize {
    int width, height;
};
// Codes 0, 5 and any unknown value give 720 by 480, so the result is never an empty frame.
FrameSize FrameSizeOf(std::uint32_t resolution)
{
    switch (resolution) {
    case 1:
        return {160, 120};
    case 2:
        return {320, 240};
    case 3:
        return {384, 288};
    case 4:
        return {640, 480};
    case 6:
        return {720, 576};
    case 7:
        return {768, 576};
    default:
        return {720, 480};
    }
}

// Takes its arguments as references to existing objects and gives null when memory runs out. The
// callers put the result straight into an owning pointer and test that.
template <class T>
T* Make(auto&... arguments)
{
    return new (std::nothrow) T(arguments...);
}

} // namespace

// A failure is left in m_status, as a constructor returns nothing. The hardware is not touched
// until StartDevice.
KDisplayDevice::KDisplayDevice(KDeviceInit init, DeviceObject* physicalDeviceObject)
    : KPnpDevice(std::move(init), physicalDeviceObject, overlay::kDisplayInterfaceGuid)
{
    m_device->flags &= ~DO_DEVICE_INITIALIZING;
    if (NT_ERROR(m_status))
        return;
    m_status = m_adapter.Open(Context(), PhysicalDevice());
    if (NT_ERROR(m_status))
        return;
    // A whole page, so that it lies in memory that can be mapped for the caller.
    m_block = static_cast<OVERLAY_STATUS*>(KAllocate(PoolType::NonPagedPool, PAGE_SIZE));
    m_watch.reset(new (std::nothrow) KPresenceWatch);
    if (!m_block || !m_watch) {
        m_status = STATUS_INSUFFICIENT_RESOURCES;
        return;
    }
    // Cleared before the watch thread starts and before a caller can map it, so stale pool
    // contents are never shown.
    std::memset(m_block, 0, sizeof(OVERLAY_STATUS));
    const NTSTATUS status = m_watch->Thread().Start(KPresenceWatch::Routine, m_watch.get(), THREAD_ALL_ACCESS);
    if (NT_ERROR(status))
        m_status = status;
}

KDisplayDevice::~KDisplayDevice()
{
    // Teardown ends the watch and undoes the caller's mapping, both of which use the block, so it
    // has to precede the free.
    Teardown();
    KFree(m_block);
}

// The cast is unchecked: this device may be created only by a KDisplayDriver.
KDisplayDriver& KDisplayDevice::Driver() const { return static_cast<KDisplayDriver&>(*Context().driver); }

// May be called again: after the first call m_watch is null and nothing happens.
void KDisplayDevice::StopWatch()
{
    if (!m_watch)
        return;
    m_watch->SetEnable(false);
    m_watch->RequestStop();
    // Releasing the thread object waits for the thread to end.
    m_watch.reset();
}

// Reached from shutdown and from the destructor; the flag lets the steps run once.
void KDisplayDevice::Teardown()
{
    if (m_tornDown)
        return;
    m_tornDown = true;
    // First of all, so that the driver stops handing this device to commands.
    Driver().ForgetDisplay(this);
    StopWatch();
    // Keeps the frame buffers for now. They are released last, when the capture object that refers
    // to them is gone.
    Detach(false);
    m_interrupt.Disconnect();
    m_dpc.Remove();
    DeleteBoardObjects();
    m_buffers.ReleaseBuffers();
}

// The first pass over the resources prepares the interrupt and maps the registers; only when both
// were found is the interrupt connected and are the board objects built.
NTSTATUS KDisplayDevice::StartDevice(Irp* irp)
{
    KErrorLog* log = Driver().ErrorLog();
    const ResourceList* resources = IoGetCurrentIrpStackLocation(irp)->startDevice.allocatedResourcesTranslated;
    if (!resources) {
        KStatusOk(log, STATUS_DEVICE_CONFIGURATION_ERROR);
        return STATUS_DEVICE_CONFIGURATION_ERROR;
    }
    // A second start leaves the running board as it is.
    if (m_started)
        return STATUS_SUCCESS;
    bool haveInterrupt = false, haveMemory = false;
    for (const ResourceDescriptor& descriptor : *resources) {
        if (descriptor.type == CmResourceTypeInterrupt) {
            // Prepared before the interrupt is connected, because OnInterrupt queues it.
            m_dpc.Initialize(OnDpc, this);
            const NTSTATUS status = m_interrupt.Setup(&descriptor);
            if (!KStatusOk(log, status))
                return status;
            haveInterrupt = true;
        } else if (descriptor.type == CmResourceTypeMemory) {
            if (!KStatusOk(log, m_window.Map(&descriptor)))
                return DRIVER_STARTDEVICE_MAP_MEMORY;
            haveMemory = true;
        }
    }
    // Both kinds of resource are required; the board can't be driven with one of them missing.
    if (!haveInterrupt || !haveMemory) {
        KStatusOk(log, STATUS_INSUFFICIENT_RESOURCES);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // From here OnInterrupt can run. It declines until m_interruptCapture is set, which happens
    // once the capture object is complete.
    const NTSTATUS status = m_interrupt.Connect(OnInterrupt, this);
    if (!KStatusOk(log, status))
        return status;

    m_capture.reset(new (std::nothrow) KCaptureControl(m_window.Address(), LowerDevice(), m_buffers));
    m_interruptCapture = m_capture.get();
    // Running out of memory for a board object does not fail the start. The pointer stays null,
    // objects that depend on it are skipped, and the commands test for it.
    if (m_capture)
        m_split.reset(Make<KSplitController>(*m_capture));
    if (m_split) {
        m_motion.reset(Make<KMotionController>(*m_split));
        // The deferred routine uses this plain copy rather than the owning pointer.
        m_interruptMotion = m_motion.get();
    }
    m_started = true;
    // Enabled before the decoders and the encoder are built, as their constructors write over I2C.
    // While the bit is masked, OnInterrupt ignores the end of a transfer and the I2C master is not
    // told of it.
    if (m_capture)
        m_capture->Registers().INT_MASK_I2CDONE.Write(1);
    if (m_capture && m_split)
        m_decoders.reset(Make<KDecoderBank>(*m_capture, *m_split));
    if (m_capture)
        m_encoder.reset(Make<KTvEncoder>(*m_capture));
    // Last, so that the watch gets the decoders only after their start-up writes are done.
    if (m_watch)
        m_watch->SetObjects(m_decoders.get(), m_split.get());
    return STATUS_SUCCESS;
}

NTSTATUS KDisplayDevice::StopDevice(Irp* irp)
{
    // A driver that handles this request sets success before passing it down. The board objects
    // stay in place.
    irp->ioStatus.status = STATUS_SUCCESS;
    return PassDown(irp);
}

NTSTATUS KDisplayDevice::QueryStopDevice(Irp* irp)
{
    // Agrees to the stop without changing anything on the board.
    irp->ioStatus.status = STATUS_SUCCESS;
    return PassDown(irp);
}

// Callers disconnect the interrupt and remove the deferred call first. The watch loses its
// pointers before the objects go, and the capture object goes last because the decoder bank keeps
// references to its I2C and GPIO parts.
void KDisplayDevice::DeleteBoardObjects()
{
    if (m_watch)
        m_watch->SetObjects(nullptr, nullptr);
    m_interruptMotion = nullptr;
    m_split.reset();
    m_motion.reset();
    m_encoder.reset();
    m_decoders.reset();
    m_interruptCapture = nullptr;
    m_capture.reset();
    // Lets a later StartDevice build everything again.
    m_started = false;
}

NTSTATUS KDisplayDevice::RemoveDevice(Irp*)
{
    // No command reaches the board from here on; the control device stays.
    Driver().ForgetDisplay(this);
    // Nothing may use the board objects while they go: the watch ends and
    // the interrupt is disconnected first.
    StopWatch();
    // The interrupt goes before the deferred call; the other way round it could queue the call
    // again.
    m_interrupt.Disconnect();
    m_dpc.Remove();
    DeleteBoardObjects();
    return STATUS_SUCCESS;
}

NTSTATUS KDisplayDevice::OnShutdown(Irp* irp)
{
    // The board is quiet before the request is completed.
    Teardown();
    return Complete(irp, STATUS_SUCCESS);
}

// Commands arrive through the control device, so this device refuses them all.
NTSTATUS KDisplayDevice::OnDeviceControl(Irp* irp) { return Complete(irp, STATUS_INVALID_DEVICE_REQUEST); }

// Closing a handle that is not the owner's changes nothing.
void KDisplayDevice::HandleClosed(FileObject* file)
{
    if (m_attached && m_owner == file)
        Detach(true);
}

// Takes an event handle at byte 8 and returns a status at byte 4 and the block's user address at
// byte 12. The owner may attach again to change its event; the existing mapping is then kept.
void KDisplayDevice::Attach(std::uint8_t* buffer, FileObject* file)
{
    // A second handle is refused before the first one's event or mapping is touched.
    if (m_attached && m_owner != file) {
        Put32(buffer, 4, std::uint32_t(kStatusSharingViolation));
        return;
    }
    std::shared_ptr<platform::Event> event;
    // A handle has meaning only in the process that owns it, so this must run in the caller's
    // context. UserMode makes the system check the caller's access to the event.
    const NTSTATUS status = ObReferenceEventByHandle(HANDLE(Get32(buffer, 8)), EVENT_MODIFY_STATE,
                                                     ProcessorMode::UserMode, &event);
    {
        // The deferred routine signals m_event under the same lock. A failed lookup clears the
        // event, so a repeated attach with a bad handle ends the signalling.
        const KIRQL old = KeAcquireSpinLock(&m_eventLock);
        m_event = NT_SUCCESS(status) ? event : nullptr;
        KeReleaseSpinLock(&m_eventLock, old);
    }
    Put32(buffer, 4, std::uint32_t(status));
    if (NT_SUCCESS(status) && !m_attached) {
        // A frame flag left from an earlier attachment must not look like a new frame.
        m_block->frameFlag = 0;
        // Ownership is recorded only once the block is mapped, so m_attached implies a mapping.
        if (m_blockMapping.Map(m_block, sizeof(OVERLAY_STATUS))) {
            m_owner = file;
            m_attached = true;
            if (m_watch)
                m_watch->AttachStatus(&m_block->videoLoss);
        }
    }
    // The record has 32-bit slots, so the address is stored as its low 32 bits.
    Put32(buffer, 12, std::uint32_t(reinterpret_cast<std::uintptr_t>(m_blockMapping.UserAddress())));
}

void KDisplayDevice::Detach(bool releaseBuffers)
{
    {
        // The event is dropped first, whether or not a mapping exists, so no later deferred call
        // can signal it.
        const KIRQL old = KeAcquireSpinLock(&m_eventLock);
        m_event.reset();
        KeReleaseSpinLock(&m_eventLock, old);
    }
    if (m_attached) {
        // The watch stops reporting into the block before the attachment is undone.
        if (m_watch)
            m_watch->AttachStatus(nullptr);
        m_attached = false;
        m_blockMapping.Unmap();
        m_owner = nullptr;
    }
    if (releaseBuffers) {
        // Capture stops before the buffers it was given are released.
        if (m_capture)
            m_capture->StopCapture();
        m_buffers.ReleaseBuffers();
    }
}

// Reads the video format at byte 8, the colour format at 12, the resolution at 16 and the last
// buffer argument at 20. Status 0 is written at once, even when the board objects are missing.
void KDisplayDevice::CaptureSetUp(std::uint8_t* buffer)
{
    PutStatus(buffer);
    if (!m_capture || !m_split || !m_decoders)
        return;
    const auto videoFormat = int(Get32(buffer, 8));
    const auto colorFormat = int(Get32(buffer, 12));
    const std::uint32_t resolution = Get32(buffer, 16);
    // Formats, window and buffers change only while capture is stopped. It is not restarted here;
    // that takes a CaptureStart.
    m_capture->StopCapture();
    m_capture->SelectVideoFormat(videoFormat);
    // A colour format outside -1 to 16 leaves the chip's present one in place.
    if (colorFormat >= -1 && colorFormat <= 16)
        m_capture->SetColorFormat(colorFormat);
    m_capture->SetCaptureWindow(int(resolution));
    for (int channel = 0; channel < KDecoderBank::kChannels; ++channel) {
        // One bracket per channel, as SetStandard does not select for itself.
        m_decoders->Select(channel);
        m_decoders->SetStandard(videoFormat);
        m_decoders->Release();
    }
    m_split->SetStandardRegisters();
    // Resolution 3, for example, gives buffers of 384 by 288.
    const FrameSize size = FrameSizeOf(resolution);
    m_buffers.SetupBuffers(colorFormat, videoFormat, size.width, size.height, int(Get32(buffer, 20)));
}

// The channel is at byte 8 and the values are in 32-bit slots from byte 12. Without decoders it
// returns with the status slot untouched.
void KDisplayDevice::DecoderCommand(std::uint32_t command, std::uint8_t* buffer)
{
    if (!m_decoders)
        return;
    // Listed in slot order, which is not register order: bytes 12, 16, 20 and 24 go with 0x0A,
    // 0x0B, 0x0D and 0x0C.
    static constexpr std::uint8_t kColorRegisters[4] = {0x0A, 0x0B, 0x0D, 0x0C};
    static constexpr std::uint8_t kControlRegisters[3] = {0x09, 0x0E, 0x0F};
    // Holds the bank's mutex until the Release below, so the switch must not return early or call
    // a method that selects for itself.
    m_decoders->Select(int(Get32(buffer, 8)));
    switch (command) {
    case overlay::DecoderColorSet:
        // Only the low byte of each slot is used.
        for (std::size_t i = 0; i < 4; ++i)
            m_decoders->WriteSelected(kColorRegisters[i], buffer[12 + 4 * i]);
        break;
    case overlay::DecoderColorGet:
        for (std::size_t i = 0; i < 4; ++i)
            Put32(buffer, 12 + 4 * i, m_decoders->ReadSelected(kColorRegisters[i]));
        break;
    case overlay::DecoderControlSet:
        m_decoders->WriteSelected(0x09, buffer[12]);
        m_decoders->WriteSelected(0x0E, buffer[16]);
        // Bit 0x80 of register 0x0F marks manual gain. Automatic clears it and keeps the gain
        // bits, 0xAA becoming 0x2A; manual takes the caller's byte and sets it, 0x2A becoming
        // 0xAA.
        if (Get32(buffer, 24) != 0) // automatic chroma gain
            m_decoders->WriteSelected(0x0F, std::uint8_t(m_decoders->ReadSelected(0x0F) & ~0x80));
        else
            m_decoders->WriteSelected(0x0F, std::uint8_t(buffer[20] | 0x80));
        break;
    default:
        // The control read returns raw registers, so the third value still includes bit 0x80.
        for (std::size_t i = 0; i < 3; ++i)
            Put32(buffer, 12 + 4 * i, m_decoders->ReadSelected(kControlRegisters[i]));
        break;
    }
    m_decoders->Release();
    PutStatus(buffer);
}

// Restarts all decoders with their gain free to move, waits for it to settle and then holds it.
// The wait blocks the calling thread for half a second, so this needs PASSIVE_LEVEL.
void KDisplayDevice::ResetBoard()
{
    if (!m_split || !m_decoders)
        return;
    m_split->ResetBus();
    for (int channel = 0; channel < KDecoderBank::kChannels; ++channel) {
        m_decoders->Reinitialise(channel);
        // The initial table has the hold bit set, so it must be cleared after each Reinitialise.
        m_decoders->SetGainHold(channel, false);
    }
    KeDelayExecutionThread(-kResetSettle);
    // A separate loop, so that one wait serves all sixteen channels.
    for (int channel = 0; channel < KDecoderBank::kChannels; ++channel)
        m_decoders->SetGainHold(channel, true);
}

// Writes one register of a chip chosen by flags in the record, tested in the order byte 36, 20,
// 16, 24; the first that is not zero wins and all zero does nothing. Every board object must
// exist, whichever chip is meant.
void KDisplayDevice::RawRegister(const std::uint8_t* buffer)
{
    if (!m_split || !m_motion || !m_decoders || !m_capture)
        return;
    const std::uint32_t reg = Get32(buffer, 8);
    const std::uint32_t value = Get32(buffer, 12);
    if (Get32(buffer, 36) != 0) {
        // Only whole registers inside the mapped window.
        if (reg < m_window.Length() && reg % 4 == 0)
            WRITE_REGISTER_ULONG(reinterpret_cast<volatile std::uint32_t*>(m_window.Address() + reg), value);
    } else if (Get32(buffer, 20) != 0) {
        // The register number is cut to 8 bits, so 0x1FF addresses 0xFF.
        m_motion->WriteRegister(int(reg & 0xFF), std::uint16_t(value));
    } else if (Get32(buffer, 16) != 0) {
        m_split->WriteRegister(int(reg & 0xFF), std::uint8_t(value));
    } else if (Get32(buffer, 24) != 0) {
        const std::uint32_t channel = Get32(buffer, 32);
        // In the decoder group, the flag at byte 28 asks for a full reinitialisation and takes
        // precedence over register 255, which stands for the bus reset.
        if (Get32(buffer, 28) != 0) {
            m_decoders->Reinitialise(int(channel));
        } else if (reg == 255) {
            m_split->ResetBus();
        } else {
            m_decoders->Select(int(channel & 0xFF));
            m_decoders->WriteSelected(std::uint8_t(reg), std::uint8_t(value));
            m_decoders->Release();
        }
    }
}

// The control device has already checked the record's length for this command, so the offsets
// below are not checked again. Some commands leave the status slot alone when their board object
// is missing, which lets the caller notice.
void KDisplayDevice::Command(std::uint32_t command, std::uint8_t* buffer, FileObject* file)
{
    const auto byte = [buffer](std::size_t offset) { return buffer[offset]; };
    switch (command) {
    case overlay::Attach:
        Attach(buffer, file);
        break;
    case overlay::Detach:
        Detach(true);
        PutStatus(buffer);
        break;
    case overlay::Version: // answered by the command handler
        break;
    case overlay::CaptureSetUp:
        CaptureSetUp(buffer);
        break;
    case overlay::DecoderColorSet:
    case overlay::DecoderColorGet:
    case overlay::DecoderControlSet:
    case overlay::DecoderControlGet:
        DecoderCommand(command, buffer);
        break;
    case overlay::ChipColor:
        if (m_capture) {
            m_capture->SetChipColor(int(Get32(buffer, 8)), int(Get32(buffer, 12)), int(Get32(buffer, 16)),
                                    int(Get32(buffer, 20)));
            PutStatus(buffer);
        }
        break;
    case overlay::ChipCoring:
        // The coring field has two bits, so values above 3 are ignored; the status is still 0.
        if (m_capture && Get32(buffer, 8) <= 3)
            m_capture->SetCoring(int(Get32(buffer, 8)));
        PutStatus(buffer);
        break;
    case overlay::CaptureStart:
        if (m_capture) {
            m_capture->StartCapture();
            // Motion latched before the start raised its interrupt while it
            // was masked, and the start cleared it; the controller raises
            // none again until its status is read. One deferred read takes
            // those bits, as an interrupt would have.
            m_pendingKinds.fetch_or(1u << kMotionKind);
            // The bit is set before the call is queued. If the call is queued already, this does
            // nothing and the queued run takes the bit.
            m_dpc.Insert(nullptr, reinterpret_cast<void*>(std::uintptr_t(kMotionKind)));
        }
        m_watchEnabled = true;
        if (m_watch)
            m_watch->SetEnable(true);
        PutStatus(buffer);
        break;
    case overlay::CaptureStop:
        if (m_capture)
            m_capture->StopCapture();
        // Capture has stopped by now, so the watch is switched off after it.
        m_watchEnabled = false;
        if (m_watch)
            m_watch->SetEnable(false);
        PutStatus(buffer);
        break;
    case overlay::EncoderSetting:
        if (m_encoder)
            PutStatus(buffer);
        break;
    case overlay::Reset:
        ResetBoard();
        break;
    case overlay::RawRegister:
        RawRegister(buffer);
        break;
    case overlay::FrameBufferAddress:
        // Here byte 4 is the input, a buffer index, and the address goes to byte 8, so no status
        // is written.
        Put32(buffer, 8, m_buffers.UserAddress(int(Get32(buffer, 4))));
        break;
    default:
        // Relies on the command numbers: those up to Edge that have no case above belong to the
        // split controller, the higher ones to the motion controller.
        if (command <= overlay::Edge) {
            // Leaves the outer switch and so skips the status write; the breaks of the inner
            // switch do reach it.
            if (!m_split)
                break;
            switch (command) {
            case overlay::SplitMode:
                m_split->SetSplitMode(int(Get32(buffer, 8)));
                break;
            case overlay::Page:
                m_split->SetPage(int(Get32(buffer, 8)));
                break;
            case overlay::WindowMap: {
                // Sixteen 32-bit entries at bytes 8 to 71, copied out so that the controller gets
                // an aligned array.
                std::uint32_t map[16];
                std::memcpy(map, buffer + 8, sizeof map);
                m_split->SetWindowMap(map);
                break;
            }
            case overlay::Border:
                m_split->SetBorder(byte(8));
                break;
            case overlay::BorderColor:
                m_split->SetBorderColor(byte(8), byte(9), byte(10));
                break;
            case overlay::BackColor:
                m_split->SetBackColor(byte(8), byte(9), byte(10));
                break;
            default:
                // Edge is the only command left for this branch.
                m_split->SetEdge(Get32(buffer, 8), Get32(buffer, 12));
                break;
            }
        } else {
            if (!m_motion)
                break;
            switch (command) {
            case overlay::MotionMaskA:
                m_motion->SetMaskA(int(Get32(buffer, 8)), int(Get32(buffer, 12)));
                break;
            case overlay::MotionReadMode:
                m_motion->SetReadMode(int(Get32(buffer, 8)));
                break;
            case overlay::MotionMaskB:
                m_motion->SetMaskB(int(Get32(buffer, 8)), int(Get32(buffer, 12)));
                break;
            case overlay::MotionColor1:
                m_motion->SetColor1(byte(8), byte(9));
                break;
            case overlay::MotionColor2:
                m_motion->SetColor2(byte(8), byte(9));
                break;
            case overlay::MotionColor3:
                m_motion->SetColor3(byte(8), byte(9));
                break;
            case overlay::MotionVelocity:
                m_motion->SetVelocity(int(Get32(buffer, 8)), byte(12), int(Get32(buffer, 16)), int(Get32(buffer, 20)));
                break;
            case overlay::MotionWindow: {
                // Twelve 16-bit rows, at bytes 12, 14 and so on up to 34.
                std::uint16_t rows[12];
                for (std::size_t r = 0; r < 12; ++r)
                    rows[r] = Get16(buffer, 12 + 2 * r);
                m_motion->SetWindow(int(Get32(buffer, 8)), rows);
                break;
            }
            case overlay::MotionSensitivity:
                // The values are packed: single bytes at 12 and 13, the low byte of the word at
                // 14, and a byte at 16.
                m_motion->SetSensitivity(int(Get32(buffer, 8)), byte(12), byte(13), std::uint8_t(Get16(buffer, 14)),
                                         byte(16));
                break;
            default:
                m_motion->SetRegister210(Get16(buffer, 8));
                break;
            }
        }
        PutStatus(buffer);
        break;
    }
}

// Runs at device interrupt level, so it only records what happened and leaves the work to the
// deferred call. Returning false lets other devices on a shared line be asked.
bool KDisplayDevice::OnInterrupt(KINTERRUPT*, void* context)
{
    auto* device = static_cast<KDisplayDevice*>(context);
    KCaptureControl* capture = device->m_interruptCapture;
    if (!capture)
        return false;
    KChipRegisterMap& map = capture->Registers();
    const std::uint32_t status = map.intStat.Read();
    const std::uint32_t mask = map.intMask.Read();
    // A kind counts only if it is raised, enabled and served here. A masked kind may show in the
    // status without being this interrupt's cause.
    const std::uint32_t pending = status & mask & kInterruptKinds;
    if (!pending)
        return false;
    capture->InterruptStatus() = status;
    capture->InterruptMask() = mask;
    // One deferred call serves every kind that is pending, so a kind that
    // arrives while it is queued is not lost.
    std::uint32_t kinds = 0, first = 0;
    // With RISCI and I2CDONE pending, `kinds` gets both bits and `first` stays kFrameKind, the
    // earlier of the two.
    const auto add = [&](std::uint32_t bit, std::uint32_t kind) {
        if (pending & bit) {
            kinds |= 1u << kind;
            first = first ? first : kind;
        }
    };
    add(KChipRegisterMap::RISCI, kFrameKind);
    add(KChipRegisterMap::GPINT, kMotionKind);
    add(KChipRegisterMap::I2CDONE, kI2cKind);
    // Recorded before the call is queued, so that the call cannot run without seeing them. OR
    // keeps kinds from an earlier interrupt that are still waiting.
    device->m_pendingKinds.fetch_or(kinds);
    device->m_dpc.Insert(nullptr, reinterpret_cast<void*>(std::uintptr_t(first)));
    // Acknowledges bits 0 to 23, which include the three kinds at 8, 9 and 11. RACK at bit 25 and
    // the RISCS bits from 28 up are written as 0.
    map.intStat.Write(0xFFFFFF);
    return true;
}

// The queued arguments are ignored, as m_pendingKinds holds the work.
void KDisplayDevice::OnDpc(KDPC*, void* context, void*, void*) { static_cast<KDisplayDevice*>(context)->ServeDeferred(); }

void KDisplayDevice::ServeDeferred()
{
    // Taking and clearing in one step means a kind set after this point is left for the next run,
    // not lost.
    const std::uint32_t kinds = m_pendingKinds.exchange(0);
    if (kinds & (1u << kFrameKind)) {
        // The flag is stored before the event is signalled, so a caller that wakes finds it set.
        // The store is atomic because the caller can access the block at the same time.
        if (m_attached)
            std::atomic_ref(m_block->frameFlag).store(1);
        // A deferred routine already runs at DISPATCH_LEVEL, so the lock form that does not raise
        // the level is enough.
        KeAcquireSpinLockAtDpcLevel(&m_eventLock);
        if (m_event)
            m_event->Set();
        KeReleaseSpinLockFromDpcLevel(&m_eventLock);
    }
    if (kinds & (1u << kMotionKind)) {
        // Stored whether or not a caller is attached, as the block exists for the device's whole
        // life. The read also lets the controller raise its next interrupt.
        if (KMotionController* motion = m_interruptMotion)
            std::atomic_ref(m_block->motionMask).store(motion->ReadStatus());
    }
    if (kinds & (1u << kI2cKind)) {
        // Tells the I2C master that its transfer has ended.
        if (KCaptureControl* capture = m_interruptCapture)
            capture->I2c().Completed();
    }
}
