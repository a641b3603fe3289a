// The user side of the I/O manager.
#include "outside/kernel/IoManager.h"

#include <sys/mman.h>

#include <cstring>

#include "KernelState.h"
#include "platform/Event.h"

namespace kmodel {

namespace {
// Set only by CurrentProcessScope, so it is null on a thread that is not inside one. Being per
// thread, it lets several processes send requests at once without seeing each other.
thread_local CallerProcess* t_process = nullptr;

// Requests enter a device stack at its highest device, so the chain is followed to its end. A
// device with nothing attached is its own top.
DeviceObject* TopOf(DeviceObject* device)
{
    while (device->attachedDevice)
        device = device->attachedDevice;
    return device;
}

// The device a path names, or null.
DeviceObject* Resolve(KernelState& s, std::string_view path)
{
    std::string name = NormalLink(path);
    std::lock_guard lock(s.objectLock);
    // A link is tried first, then interfaces, then plain device names. A link that exists but
    // names no known device ends the search with null instead of falling through to the later
    // tables.
    if (auto link = s.links.find(name); link != s.links.end()) {
        auto device = s.deviceNames.find(Lower(link->second));
        return device == s.deviceNames.end() ? nullptr : TopOf(device->second);
    }
    // Disabled interfaces are skipped, so a path that opened earlier stops resolving here once its
    // interface is disabled.
    for (const auto& entry : s.interfaces)
        if (entry.enabled && NormalLink(entry.link) == name)
            return TopOf(entry.pdo);
    if (auto device = s.deviceNames.find(name); device != s.deviceNames.end())
        return TopOf(device->second);
    return nullptr;
}
} // namespace

CallerProcess::CallerProcess()
{
    KernelState& s = State();
    std::lock_guard lock(s.objectLock);
    s.processes.insert(this);
}

// Handles go first because closing a file still sends requests in the name of this process. Only
// then does the process leave the table, and its leftover mappings go last.
CallerProcess::~CallerProcess()
{
    // Close takes m_lock itself and erases from m_handles, so the loop cannot walk the map
    // directly. It works from a copied list.
    std::vector<HANDLE> handles;
    {
        std::lock_guard lock(m_lock);
        for (const auto& [handle, entry] : m_handles)
            handles.push_back(handle);
    }
    for (HANDLE handle : handles)
        Close(handle);
    KernelState& s = State();
    {
        std::lock_guard lock(s.objectLock);
        s.processes.erase(this);
    }
    std::lock_guard lock(m_lock);
    for (const auto& [base, length] : m_mappings)
        ::munmap(base, length);
}

CallerProcess* CallerProcess::Current()
{
    return t_process;
}

// The former value is kept so that scopes can nest: a request sent from inside another restores
// the outer process when it ends.
CurrentProcessScope::CurrentProcessScope(CallerProcess* process) : m_previous(t_process)
{
    t_process = process;
}

CurrentProcessScope::~CurrentProcessScope()
{
    t_process = m_previous;
}

std::vector<std::string> CallerProcess::InterfacePaths(const Guid& interfaceGuid)
{
    KernelState& s = State();
    std::lock_guard lock(s.objectLock);
    std::vector<std::string> paths;
    // Positions count only enabled entries with this GUID. With A enabled, B disabled and C
    // enabled, index 1 in OpenInterface means C.
    for (const auto& entry : s.interfaces)
        if (entry.enabled && entry.guid == interfaceGuid)
            paths.push_back(entry.link);
    return paths;
}

// Turns an asynchronous driver call into a synchronous one. The caller fills the next stack
// location beforehand and frees the IRP afterwards.
NTSTATUS CallerProcess::Send(FileObject* file, Irp* irp)
{
    // The completion callback refers to this local event, so the function must not return before
    // the wait below has seen it set.
    KEVENT done;
    KeInitializeEvent(&done, EventType::Notification, false);
    irp->onComplete = [&done](Irp*) { KeSetEvent(&done); };
    IoGetNextIrpStackLocation(irp)->fileObject = file;
    {
        // The process is current only while the dispatch call runs on this thread. Work the driver
        // moves to another thread does not inherit it, and the wait is outside the scope.
        CurrentProcessScope scope(this);
        IofCallDriver(file->device, irp);
    }
    KeWaitForSingleObject(&done);
    return irp->ioStatus.status;
}

NTSTATUS CallerProcess::Open(std::string_view path, HANDLE* handle)
{
    KernelState& s = State();
    DeviceObject* device = Resolve(s, path);
    if (!device)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    if (device->exclusive && device->openCount.load() > 0)
        return STATUS_ACCESS_DENIED;
    auto* file = new FileObject{device, nullptr, this};
    Irp* irp = IoAllocateIrp(device->stackSize);
    IoGetNextIrpStackLocation(irp)->majorFunction = IRP_MJ_CREATE;
    NTSTATUS status = Send(file, irp);
    IoFreeIrp(irp);
    // A refused create yields no handle and sends no cleanup or close; the file object is simply
    // deleted and openCount stays as it was.
    if (!NT_SUCCESS(status)) {
        delete file;
        return status;
    }
    // Counts successful creates only, which Close balances with one decrement per file handle.
    ++device->openCount;
    std::lock_guard lock(m_lock);
    *handle = m_nextHandle;
    m_nextHandle += 4;
    m_handles.emplace(*handle, HandleEntry{HandleEntry::Kind::File, 0, file, nullptr});
    return status;
}

NTSTATUS CallerProcess::OpenInterface(const Guid& interfaceGuid, std::size_t index, HANDLE* handle)
{
    std::vector<std::string> paths = InterfacePaths(interfaceGuid);
    if (index >= paths.size())
        return STATUS_OBJECT_NAME_NOT_FOUND;
    // Open resolves the path again after the list's lock was released, so an interface disabled in
    // between is passed over there.
    return Open(paths[index], handle);
}

NTSTATUS CallerProcess::DeviceIoControl(HANDLE file, std::uint32_t code, const void* input,
                                        std::uint32_t inputLength, void* output, std::uint32_t outputLength,
                                        std::uint32_t* bytesReturned)
{
    HandleEntry entry;
    if (!LookUp(file, &entry) || entry.kind != HandleEntry::Kind::File)
        return STATUS_INVALID_HANDLE;
    DeviceObject* device = entry.file->device;
    Irp* irp = IoAllocateIrp(device->stackSize);
    StackLocation* next = IoGetNextIrpStackLocation(irp);
    next->majorFunction = IRP_MJ_DEVICE_CONTROL;
    next->deviceIoControl.ioControlCode = code;
    next->deviceIoControl.inputBufferLength = inputLength;
    next->deviceIoControl.outputBufferLength = outputLength;
    // The low two bits of a control code select how buffers travel: 0x222004 & 3 is 0, buffered,
    // while 0x222003 & 3 is 3, neither.
    std::uint32_t method = code & 3;
    std::vector<std::uint8_t> system;
    if (method == METHOD_BUFFERED) {
        // One buffer serves both directions, so it takes the larger size. With 8 bytes in and 32
        // out it holds 32: the input first, then 24 zeros.
        system.assign(std::max(inputLength, outputLength), 0);
        if (inputLength)
            std::memcpy(system.data(), input, inputLength);
        irp->systemBuffer = system.empty() ? nullptr : system.data();
    } else if (method == METHOD_NEITHER) {
        // The driver gets the caller's own addresses here, with no copy and no MDL.
        next->deviceIoControl.type3InputBuffer = const_cast<void*>(input);
        irp->userBuffer = output;
    } else {
        // Both direct methods copy the input and describe the caller's output memory with an MDL,
        // so nothing is copied back after the call.
        system.assign(static_cast<const std::uint8_t*>(input), static_cast<const std::uint8_t*>(input) + inputLength);
        irp->systemBuffer = system.empty() ? nullptr : system.data();
        if (outputLength)
            IoAllocateMdl(output, outputLength, false, false, irp);
    }
    NTSTATUS status = Send(entry.file, irp);
    std::uintptr_t information = irp->ioStatus.information;
    // The copy is capped by the caller's buffer: information 64 with outputLength 32 copies 32
    // bytes. A failed request leaves the output untouched.
    if (method == METHOD_BUFFERED && NT_SUCCESS(status) && outputLength)
        std::memcpy(output, system.data(), std::min<std::uintptr_t>(information, outputLength));
    IoFreeMdl(irp->mdlAddress);
    IoFreeIrp(irp);
    if (bytesReturned)
        *bytesReturned = std::uint32_t(information);
    return status;
}

NTSTATUS CallerProcess::Close(HANDLE handle)
{
    HandleEntry entry;
    {
        std::lock_guard lock(m_lock);
        auto it = m_handles.find(handle);
        if (it == m_handles.end())
            return STATUS_INVALID_HANDLE;
        entry = it->second;
        // Erasing under the lock before sending anything lets only one of two competing closes
        // proceed; the other gets STATUS_INVALID_HANDLE.
        m_handles.erase(it);
    }
    if (entry.kind != HandleEntry::Kind::File)
        return STATUS_SUCCESS;
    // Cleanup must reach the driver before close, and the file object has to outlive both. Their
    // statuses are ignored, so the handle is gone whatever the driver answers.
    for (std::uint8_t major : {IRP_MJ_CLEANUP, IRP_MJ_CLOSE}) {
        Irp* irp = IoAllocateIrp(entry.file->device->stackSize);
        IoGetNextIrpStackLocation(irp)->majorFunction = major;
        Send(entry.file, irp);
        IoFreeIrp(irp);
    }
    --entry.file->device->openCount;
    delete entry.file;
    return STATUS_SUCCESS;
}

HANDLE CallerProcess::AddEvent(std::shared_ptr<platform::Event> event, AccessMask access)
{
    std::lock_guard lock(m_lock);
    HANDLE handle = m_nextHandle;
    m_nextHandle += 4;
    // The table entry shares ownership of the event, and the access mask is stored for the check
    // in ObReferenceEventByHandle.
    m_handles.emplace(handle, HandleEntry{HandleEntry::Kind::Event, access, nullptr, std::move(event)});
    return handle;
}

// Hands out a copy so the caller can work without m_lock. The copy shares ownership of an event,
// but its file pointer is plain and ends with Close.
bool CallerProcess::LookUp(HANDLE handle, HandleEntry* entry) const
{
    std::lock_guard lock(m_lock);
    auto it = m_handles.find(handle);
    if (it == m_handles.end())
        return false;
    *entry = it->second;
    return true;
}

void CallerProcess::AddMapping(void* base, std::size_t length)
{
    std::lock_guard lock(m_lock);
    m_mappings.emplace(base, length);
}

bool CallerProcess::RemoveMapping(void* base)
{
    std::lock_guard lock(m_lock);
    // Drops only the record and leaves the memory mapped. The destructor will no longer unmap this
    // base, so that becomes the caller's task.
    return m_mappings.erase(base) != 0;
}

std::size_t CallerProcess::MappingCount() const
{
    std::lock_guard lock(m_lock);
    return m_mappings.size();
}

} // namespace kmodel
