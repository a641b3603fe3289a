/*
 * Receives the overlay library's device-control requests and passes each command to the display
 * device, if there is one. OnDeviceControl maps the caller's buffer and checks its length, then
 * the command handler decodes the request, answers the version itself and forwards the rest while
 * holding the display. Replies are written into the same buffer, and the request is completed here
 * on every path.
 */
#include "drivers/display/KControlDevice.h"

#include <cstring>

#include "drivers/display/KDisplayDevice.h"
#include "drivers/display/KDisplayDriver.h"
#include "drivers/display/OverlayInterface.h"
#include "drivers/framework/KRecord.h"
#include "outside/kernel/Io.h"
#include "outside/kernel/Mm.h"

using namespace kmodel;

namespace {

using krecord::Put32;

// Completes the request with `status` and no byte count.
NTSTATUS Finish(Irp* irp, NTSTATUS status)
{
    irp->ioStatus.status = status;
    // The caller sees zero bytes returned even when its record was filled in; the reply is already
    // in its mapped buffer.
    irp->ioStatus.information = 0;
    IofCompleteRequest(irp);
    // Returns the argument, as the request may no longer be touched once it is completed.
    return status;
}

} // namespace

bool KCommandHandler::Dispatch(Irp* irp, void*, std::uint32_t, void* output, std::uint32_t outputLength)
{
    const std::uint32_t code = IoGetCurrentIrpStackLocation(irp)->deviceIoControl.ioControlCode;
    // Bits 2 to 13 of a control code hold the function number.
    if (((code >> 2) & 0xFFF) != overlay::kFunction)
        return false;
    // The right function with another method, access or device type succeeds without doing
    // anything.
    if (code != overlay::kControlCode)
        return true;
    // Input and output are the same memory, so the command is read from the output buffer.
    auto* buffer = static_cast<std::uint8_t*>(output);
    if (!buffer || outputLength < 4)
        return false;
    std::uint32_t command;
    std::memcpy(&command, buffer, 4);
    if (command >= overlay::kCommands)
        return false;
    // The version needs no board.
    if (command == overlay::Version) {
        // Fills bytes 4 to 19 with the four version numbers.
        for (std::uint32_t i = 0, versions[4] = {1, 0, 918, 97}; i < 4; ++i)
            Put32(buffer, 4 + 4 * i, versions[i]);
        return true;
    }
    // The hold lasts to the end of the function, covering the whole command.
    KDisplayDriver::DisplayHold hold(m_driver);
    if (KDisplayDevice* device = hold.Device()) {
        device->Command(command, buffer, IoGetCurrentIrpStackLocation(irp)->fileObject);
        return true;
    }
    // No board: the commands that always report do so.
    switch (command) {
    case overlay::Attach:
    case overlay::CaptureSetUp:
    case overlay::CaptureStart:
    case overlay::CaptureStop:
        // Status 0 here does not mean that a board was found.
        Put32(buffer, 4, 0);
        break;
    default:
        break;
    }
    return true;
}

KControlDevice::KControlDevice(KDeviceInit init, KDisplayDriver& driver) : KDevice(std::move(init)), m_driver(driver)
{
    m_handler = new (std::nothrow) KCommandHandler(driver);
    // Opens are refused while this flag is set, so it is cleared once the handler has been
    // created.
    m_device->flags &= ~DO_DEVICE_INITIALIZING;
}

KControlDevice::~KControlDevice() { delete m_handler; }

NTSTATUS KControlDevice::OnCreate(Irp* irp) { return Finish(irp, STATUS_SUCCESS); }

NTSTATUS KControlDevice::OnClose(Irp* irp) { return Finish(irp, STATUS_SUCCESS); }

NTSTATUS KControlDevice::OnCleanup(Irp* irp)
{
    {
        // The inner scope releases the hold before the request is completed.
        KDisplayDriver::DisplayHold hold(m_driver);
        if (KDisplayDevice* device = hold.Device())
            device->HandleClosed(IoGetCurrentIrpStackLocation(irp)->fileObject);
    }
    return Finish(irp, STATUS_SUCCESS);
}

NTSTATUS KControlDevice::OnDeviceControl(Irp* irp)
{
    const StackLocation* location = IoGetCurrentIrpStackLocation(irp);
    const std::uint32_t code = location->deviceIoControl.ioControlCode;
    void* buffer = irp->mdlAddress ? MmGetSystemAddressForMdlSafe(irp->mdlAddress) : nullptr;
    const std::uint32_t length = buffer ? location->deviceIoControl.outputBufferLength : 0;
    // A record shorter than its command needs is refused untouched.
    if (code == overlay::kControlCode && m_handler) {
        // The out-of-range start value stands until a command has been read. A command that is
        // itself out of range passes the length test and is refused by Dispatch instead.
        std::uint32_t command = overlay::kCommands;
        if (length >= 4)
            std::memcpy(&command, buffer, 4);
        if (length < 4 || (command < overlay::kCommands && length < overlay::kBufferBytes[command]))
            return Finish(irp, STATUS_BUFFER_TOO_SMALL);
    }
    if (!m_handler || !m_handler->Dispatch(irp, buffer, location->deviceIoControl.inputBufferLength, buffer, length))
        return Finish(irp, STATUS_INVALID_DEVICE_REQUEST);
    return Finish(irp, STATUS_SUCCESS);
}
