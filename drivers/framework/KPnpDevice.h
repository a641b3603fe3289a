#pragma once
#include <cstdint>
#include <string>

#include "drivers/framework/KDevice.h"

struct PowerContext;

// One object per physical device the driver serves: registers and attaches
// to the device's stack, handles the PnP requests with start, stop and
// removal hooks, gates requests by the device's state (capture flavour) and
// carries the power handler with its state machine.
class KPnpDevice : public KDevice {
public:
    // State flags.
    static constexpr std::uint32_t kRemovalQueried = 0x02;
    static constexpr std::uint32_t kRemoved = 0x04;
    static constexpr std::uint32_t kStarted = 0x08;
    static constexpr std::uint32_t kRemovalReceived = 0x10;

    // Registers the device interface (the result goes to Status()) and, unless
    // that failed, attaches to the stack of the physical device.
    KPnpDevice(KDeviceInit init, kmodel::DeviceObject* physicalDeviceObject, const kmodel::Guid& interfaceGuid);
    ~KPnpDevice() override;

    // The capture flavour's state gate; otherwise the base dispatch.
    kmodel::NTSTATUS Dispatch(kmodel::Irp* irp) override;
    kmodel::NTSTATUS OnPnp(kmodel::Irp* irp) override;

    // PnP hooks. StartDevice, QueryRemoveDevice and RemoveDevice do not own the
    // request (base: success); StopDevice and QueryStopDevice own it (base:
    // pass it down).
    virtual kmodel::NTSTATUS StartDevice(kmodel::Irp* irp);
    virtual kmodel::NTSTATUS StopDevice(kmodel::Irp* irp);
    virtual kmodel::NTSTATUS QueryRemoveDevice(kmodel::Irp* irp);
    virtual kmodel::NTSTATUS RemoveDevice(kmodel::Irp* irp);
    virtual kmodel::NTSTATUS QueryStopDevice(kmodel::Irp* irp);

    // The power handler of the capture device (its IRP_MJ_POWER handler).
    kmodel::NTSTATUS HandlePower(kmodel::Irp* irp);

    std::uint32_t StateFlags() const { return m_flags; }
    int SequenceNumber() const { return m_sequenceNumber; }
    kmodel::DeviceObject* LowerDevice() const { return m_lower; }
    kmodel::DeviceObject* PhysicalDevice() const { return m_pdo; }
    const std::string& InterfaceName() const { return m_interfaceName; }

    // Power state, kept for the power handler.
    int systemPowerState = kmodel::PowerSystemWorking;
    int devicePowerState = kmodel::PowerDeviceD0;
    bool heldForPower = false;

protected:
    // The lower device sees the same stack location.
    kmodel::NTSTATUS PassDown(kmodel::Irp* irp);
    // Sends the request down with a completion routine that brings it back,
    // waits for it and returns its status.
    kmodel::NTSTATUS ForwardAndWait(kmodel::Irp* irp);
    kmodel::NTSTATUS Complete(kmodel::Irp* irp, kmodel::NTSTATUS status);

private:
    friend struct PowerMachine;
    kmodel::NTSTATUS SendPower(kmodel::Irp* irp);

    kmodel::DeviceObject* m_pdo = nullptr;
    kmodel::DeviceObject* m_lower = nullptr;
    std::uint32_t m_flags = 0;
    int m_sequenceNumber = -1;
    bool m_counted = false;
    std::string m_interfaceName;
};

// The power handler's state machine: 13 states, events 0 (new request), 1
// (the main request came back from the lower driver) and 2 (the device power
// request the driver asked for completed). Exposed for tests.
kmodel::NTSTATUS PowerStateMachine(PowerContext* context, int event);
