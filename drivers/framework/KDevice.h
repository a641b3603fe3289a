#pragma once
#include <string>

#include "drivers/framework/KDriver.h"

// What CreateDevice leaves in a new extension for the object built there.
struct KDeviceInit {
    kmodel::NTSTATUS status = kmodel::STATUS_SUCCESS; // of the symbolic link, 0 without one
    kmodel::DeviceObject* device = nullptr;
    std::string linkName;
    // Moves the record out of the extension before the object is built in it.
    static KDeviceInit Take(void* extension);
};

// One object per device object, living in its device extension. Every
// request is dispatched through the driver's major-function table to one of
// the request handlers; the base handlers complete the request untouched and
// answer STATUS_NOT_IMPLEMENTED.
class KDevice {
public:
    explicit KDevice(KDeviceInit init);
    virtual ~KDevice();

    // Destroys the object, its symbolic link and its device object.
    virtual void Delete();
    virtual kmodel::NTSTATUS Dispatch(kmodel::Irp* irp);
    virtual void StartIo(kmodel::Irp* irp);

    virtual kmodel::NTSTATUS OnCreate(kmodel::Irp* irp);
    virtual kmodel::NTSTATUS OnSpare1(kmodel::Irp* irp);
    virtual kmodel::NTSTATUS OnCreateNamedPipe(kmodel::Irp* irp);
    virtual kmodel::NTSTATUS OnClose(kmodel::Irp* irp);
    virtual kmodel::NTSTATUS OnRead(kmodel::Irp* irp);
    virtual kmodel::NTSTATUS OnSpare2(kmodel::Irp* irp);
    virtual kmodel::NTSTATUS OnWrite(kmodel::Irp* irp);
    virtual kmodel::NTSTATUS OnQueryInformation(kmodel::Irp* irp);
    virtual kmodel::NTSTATUS OnSetInformation(kmodel::Irp* irp);
    virtual kmodel::NTSTATUS OnQueryEa(kmodel::Irp* irp);
    virtual kmodel::NTSTATUS OnSetEa(kmodel::Irp* irp);
    virtual kmodel::NTSTATUS OnFlushBuffers(kmodel::Irp* irp);
    virtual kmodel::NTSTATUS OnQueryVolumeInformation(kmodel::Irp* irp);
    virtual kmodel::NTSTATUS OnSetVolumeInformation(kmodel::Irp* irp);
    virtual kmodel::NTSTATUS OnDirectoryControl(kmodel::Irp* irp);
    virtual kmodel::NTSTATUS OnFileSystemControl(kmodel::Irp* irp);
    virtual kmodel::NTSTATUS OnDeviceControl(kmodel::Irp* irp);
    virtual kmodel::NTSTATUS OnInternalDeviceControl(kmodel::Irp* irp);
    virtual kmodel::NTSTATUS OnShutdown(kmodel::Irp* irp);
    virtual kmodel::NTSTATUS OnLockControl(kmodel::Irp* irp);
    virtual kmodel::NTSTATUS OnCleanup(kmodel::Irp* irp);
    virtual kmodel::NTSTATUS OnCreateMailslot(kmodel::Irp* irp);
    virtual kmodel::NTSTATUS OnQuerySecurity(kmodel::Irp* irp);
    virtual kmodel::NTSTATUS OnSetSecurity(kmodel::Irp* irp);
    virtual kmodel::NTSTATUS OnPower(kmodel::Irp* irp);
    virtual kmodel::NTSTATUS OnSystemControl(kmodel::Irp* irp);
    virtual kmodel::NTSTATUS OnDeviceChange(kmodel::Irp* irp);
    virtual kmodel::NTSTATUS OnQueryQuota(kmodel::Irp* irp);
    virtual kmodel::NTSTATUS OnSetQuota(kmodel::Irp* irp);
    virtual kmodel::NTSTATUS OnPnp(kmodel::Irp* irp);

    kmodel::NTSTATUS Status() const { return m_status; }
    kmodel::DeviceObject* Object() const { return m_device; }
    const std::string& LinkName() const { return m_linkName; }
    KDriverContext& Context() const { return KDriverContext::Of(m_device->driver); }

    // The initial major-function table.
    static const KMajorTable kInitialTable;

protected:
    // Completes the request without writing its status block.
    kmodel::NTSTATUS DefaultHandler(kmodel::Irp* irp);

    kmodel::NTSTATUS m_status;
    kmodel::DeviceObject* m_device;
    std::string m_linkName;
};
