/*
 * Routes requests to virtual handlers and manages an object that lives inside its own device
 * extension. The driver's entry point finds the object there and calls Dispatch, which picks an
 * entry of the driver-wide table by major function, and that entry calls the handler, so an
 * override in a derived class is reached. Construction has a fixed order: CreateDevice leaves a
 * KDeviceInit in the extension, Take moves it out, and only then is the device object built over
 * the same bytes. Delete undoes all of this and releases the extension last.
 */
#include "drivers/framework/KDevice.h"

using namespace kmodel;

// Call this exactly once for each new extension. The record holds a std::string, so it is moved to
// a local and destroyed explicitly; building the device over it would otherwise overwrite a live
// string.
KDeviceInit KDeviceInit::Take(void* extension)
{
    auto* stored = static_cast<KDeviceInit*>(extension);
    KDeviceInit init = std::move(*stored);
    stored->~KDeviceInit();
    return init;
}

KDevice::KDevice(KDeviceInit init) : m_status(init.status), m_device(init.device), m_linkName(std::move(init.linkName))
{
}

KDevice::~KDevice() = default;

// The object sits in memory that IoDeleteDevice releases. The device pointer and link name are
// therefore saved in locals before the destructor ends the members, and the device goes last. The
// destructor is virtual, so the derived part is destroyed as well. Nobody may use the object after
// this call.
void KDevice::Delete()
{
    DeviceObject* device = m_device;
    std::string link = std::move(m_linkName);
    this->~KDevice();
    if (!link.empty())
        IoDeleteSymbolicLink(link);
    IoDeleteDevice(device);
}

NTSTATUS KDevice::Dispatch(Irp* irp)
{
    // The table belongs to the driver, not to the device, so a replaced entry changes the routing
    // for every device of that driver. Major function 0x1B, for example, selects the last entry,
    // which is OnPnp in the initial table. The index is used as it comes and must be below
    // kMajorFunctionCount.
    return Context().majorTable[IoGetCurrentIrpStackLocation(irp)->majorFunction](*this, irp);
}

// The base version leaves the request uncompleted, so a class that has requests started through
// here must override it.
void KDevice::StartIo(Irp*) {}

NTSTATUS KDevice::DefaultHandler(Irp* irp)
{
    // Completion gives the request away. The result is therefore a constant and is not read back
    // from the request.
    IofCompleteRequest(irp);
    return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS KDevice::OnCreate(Irp* irp) { return DefaultHandler(irp); }
// OnSpare1 and OnSpare2 have no entry in kInitialTable, so no major function leads to them through
// that table.
NTSTATUS KDevice::OnSpare1(Irp* irp) { return DefaultHandler(irp); }
NTSTATUS KDevice::OnCreateNamedPipe(Irp* irp) { return DefaultHandler(irp); }
NTSTATUS KDevice::OnClose(Irp* irp) { return DefaultHandler(irp); }
NTSTATUS KDevice::OnRead(Irp* irp) { return DefaultHandler(irp); }
NTSTATUS KDevice::OnSpare2(Irp* irp) { return DefaultHandler(irp); }
NTSTATUS KDevice::OnWrite(Irp* irp) { return DefaultHandler(irp); }
NTSTATUS KDevice::OnQueryInformation(Irp* irp) { return DefaultHandler(irp); }
NTSTATUS KDevice::OnSetInformation(Irp* irp) { return DefaultHandler(irp); }
NTSTATUS KDevice::OnQueryEa(Irp* irp) { return DefaultHandler(irp); }
NTSTATUS KDevice::OnSetEa(Irp* irp) { return DefaultHandler(irp); }
NTSTATUS KDevice::OnFlushBuffers(Irp* irp) { return DefaultHandler(irp); }
NTSTATUS KDevice::OnQueryVolumeInformation(Irp* irp) { return DefaultHandler(irp); }
NTSTATUS KDevice::OnSetVolumeInformation(Irp* irp) { return DefaultHandler(irp); }
NTSTATUS KDevice::OnDirectoryControl(Irp* irp) { return DefaultHandler(irp); }
NTSTATUS KDevice::OnFileSystemControl(Irp* irp) { return DefaultHandler(irp); }
NTSTATUS KDevice::OnDeviceControl(Irp* irp) { return DefaultHandler(irp); }
NTSTATUS KDevice::OnInternalDeviceControl(Irp* irp) { return DefaultHandler(irp); }
NTSTATUS KDevice::OnShutdown(Irp* irp) { return DefaultHandler(irp); }
NTSTATUS KDevice::OnLockControl(Irp* irp) { return DefaultHandler(irp); }
NTSTATUS KDevice::OnCleanup(Irp* irp) { return DefaultHandler(irp); }
NTSTATUS KDevice::OnCreateMailslot(Irp* irp) { return DefaultHandler(irp); }
NTSTATUS KDevice::OnQuerySecurity(Irp* irp) { return DefaultHandler(irp); }
NTSTATUS KDevice::OnSetSecurity(Irp* irp) { return DefaultHandler(irp); }
NTSTATUS KDevice::OnPower(Irp* irp) { return DefaultHandler(irp); }
NTSTATUS KDevice::OnSystemControl(Irp* irp) { return DefaultHandler(irp); }
NTSTATUS KDevice::OnDeviceChange(Irp* irp) { return DefaultHandler(irp); }
NTSTATUS KDevice::OnQueryQuota(Irp* irp) { return DefaultHandler(irp); }
NTSTATUS KDevice::OnSetQuota(Irp* irp) { return DefaultHandler(irp); }
NTSTATUS KDevice::OnPnp(Irp* irp) { return DefaultHandler(irp); }

namespace {
// Turns a handler into a plain function that fits KMajorEntry. The handler is a template argument,
// so each one gets its own function and no extra data has to travel with the pointer. A call
// through a pointer to a virtual member still picks the override of the object's real class.
template <NTSTATUS (KDevice::*Handler)(Irp*)>
NTSTATUS Call(KDevice& device, Irp* irp)
{
    return (device.*Handler)(irp);
}
} // namespace

// The position is the major function code, so the order must follow the IRP_MJ values: OnCreate at
// 0, OnPower at 0x16, OnPnp at 0x1B. Each KDriverContext takes its own copy, and replacing an
// entry there leaves this table as it is.
const KMajorTable KDevice::kInitialTable = {
    Call<&KDevice::OnCreate>,                 // IRP_MJ_CREATE
    Call<&KDevice::OnCreateNamedPipe>,        // IRP_MJ_CREATE_NAMED_PIPE
    Call<&KDevice::OnClose>,                  // IRP_MJ_CLOSE
    Call<&KDevice::OnRead>,                   // IRP_MJ_READ
    Call<&KDevice::OnWrite>,                  // IRP_MJ_WRITE
    Call<&KDevice::OnQueryInformation>,       // IRP_MJ_QUERY_INFORMATION
    Call<&KDevice::OnSetInformation>,         // IRP_MJ_SET_INFORMATION
    Call<&KDevice::OnQueryEa>,                // IRP_MJ_QUERY_EA
    Call<&KDevice::OnSetEa>,                  // IRP_MJ_SET_EA
    Call<&KDevice::OnFlushBuffers>,           // IRP_MJ_FLUSH_BUFFERS
    Call<&KDevice::OnQueryVolumeInformation>, // IRP_MJ_QUERY_VOLUME_INFORMATION
    Call<&KDevice::OnSetVolumeInformation>,   // IRP_MJ_SET_VOLUME_INFORMATION
    Call<&KDevice::OnDirectoryControl>,       // IRP_MJ_DIRECTORY_CONTROL
    Call<&KDevice::OnFileSystemControl>,      // IRP_MJ_FILE_SYSTEM_CONTROL
    Call<&KDevice::OnDeviceControl>,          // IRP_MJ_DEVICE_CONTROL
    Call<&KDevice::OnInternalDeviceControl>,  // IRP_MJ_INTERNAL_DEVICE_CONTROL
    Call<&KDevice::OnShutdown>,               // IRP_MJ_SHUTDOWN
    Call<&KDevice::OnLockControl>,            // IRP_MJ_LOCK_CONTROL
    Call<&KDevice::OnCleanup>,                // IRP_MJ_CLEANUP
    Call<&KDevice::OnCreateMailslot>,         // IRP_MJ_CREATE_MAILSLOT
    Call<&KDevice::OnQuerySecurity>,          // IRP_MJ_QUERY_SECURITY
    Call<&KDevice::OnSetSecurity>,            // IRP_MJ_SET_SECURITY
    Call<&KDevice::OnPower>,                  // IRP_MJ_POWER
    Call<&KDevice::OnSystemControl>,          // IRP_MJ_SYSTEM_CONTROL
    Call<&KDevice::OnDeviceChange>,           // IRP_MJ_DEVICE_CHANGE
    Call<&KDevice::OnQueryQuota>,             // IRP_MJ_QUERY_QUOTA
    Call<&KDevice::OnSetQuota>,               // IRP_MJ_SET_QUOTA
    Call<&KDevice::OnPnp>,                    // IRP_MJ_PNP
};
