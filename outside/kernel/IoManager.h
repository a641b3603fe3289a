#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "outside/kernel/Ke.h"
#include "outside/kernel/Objects.h"

namespace platform {
class Event;
}

// The user side of the I/O manager: a calling process with its handle table.
// Its requests run the drivers' dispatch routines on the calling thread, with
// this process current (for mappings into it and for its handles).
namespace kmodel {

class CallerProcess {
public:
    CallerProcess();
    // Closes the handles left open and removes the mappings left in it.
    ~CallerProcess();
    CallerProcess(const CallerProcess&) = delete;
    CallerProcess& operator=(const CallerProcess&) = delete;

    // The links of the enabled device interfaces of a class, in registration order.
    static std::vector<std::string> InterfacePaths(const Guid& interfaceGuid);

    // Opens "\\.\<name>" (a symbolic link under "\DosDevices\"), a device
    // interface link, or a device name. STATUS_OBJECT_NAME_NOT_FOUND when
    // nothing answers, STATUS_ACCESS_DENIED for a second open of an exclusive
    // device, or the status the driver completed the open with.
    NTSTATUS Open(std::string_view path, HANDLE* handle);
    NTSTATUS OpenInterface(const Guid& interfaceGuid, std::size_t index, HANDLE* handle);

    // A device control request; the method in the code's low bits says how
    // the buffers travel (buffered, direct with a memory descriptor, neither).
    NTSTATUS DeviceIoControl(HANDLE file, std::uint32_t code, const void* input, std::uint32_t inputLength,
                             void* output, std::uint32_t outputLength, std::uint32_t* bytesReturned);

    // A file handle gets a clean-up and a close request; any handle leaves the table.
    NTSTATUS Close(HANDLE handle);

    // Puts a caller's event into the handle table.
    HANDLE AddEvent(std::shared_ptr<platform::Event> event, AccessMask access = EVENT_ALL_ACCESS);

    // The process whose request is being dispatched on this thread, or null.
    static CallerProcess* Current();

    // Used by the model.
    struct HandleEntry {
        enum class Kind { File, Event } kind;
        AccessMask access = 0;
        FileObject* file = nullptr;
        std::shared_ptr<platform::Event> event;
    };
    bool LookUp(HANDLE handle, HandleEntry* entry) const;
    void AddMapping(void* base, std::size_t length);
    bool RemoveMapping(void* base);
    std::size_t MappingCount() const;

private:
    NTSTATUS Send(FileObject* file, Irp* irp);

    mutable std::mutex m_lock;
    HANDLE m_nextHandle = 4;
    std::map<HANDLE, HandleEntry> m_handles;
    std::map<void*, std::size_t> m_mappings;
};

// Makes `process` current on this thread for a scope.
class CurrentProcessScope {
public:
    explicit CurrentProcessScope(CallerProcess* process);
    ~CurrentProcessScope();
    CurrentProcessScope(const CurrentProcessScope&) = delete;
    CurrentProcessScope& operator=(const CurrentProcessScope&) = delete;

private:
    CallerProcess* m_previous;
};

} // namespace kmodel
