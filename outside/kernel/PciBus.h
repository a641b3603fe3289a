#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "outside/kernel/Objects.h"

// The PCI bus stand-in and the PnP manager. Each slot is a bus device (PDO)
// with 256 bytes of configuration space and translated resources; the bus
// driver completes PnP and power requests (with answers a test chooses) and
// serves configuration reads and writes. The PnP manager sends a stack the
// requests the system would: add, start, stop, removal, power, shutdown.
namespace kmodel {

struct PciSlotConfig {
    std::array<std::uint8_t, 256> configSpace{};
    std::optional<ResourceDescriptor> interrupt; // type 2
    std::optional<ResourceDescriptor> memory;    // type 3
    std::string description = "PCI Multimedia Video Device";
    std::string location = "PCI bus 0, device 1, function 0";
    std::uint32_t legacyBusType = 5; // PCIBus
};

// One request the bus device received.
struct BusRequest {
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    PowerStateType powerType = PowerStateType::SystemPowerState;
    int powerState = 0;
    std::thread::id thread; // that delivered it
};

struct PciSlot {
    PciSlotConfig config;
    ResourceList raw;
    ResourceList translated;
    DeviceObject* pdo = nullptr;
    // Answers the bus device gives.
    NTSTATUS startStatus = STATUS_SUCCESS;
    // [query (0) or set (1)][system (0) or device (1) state]
    NTSTATUS powerStatus[2][2] = {{STATUS_SUCCESS, STATUS_SUCCESS}, {STATUS_SUCCESS, STATUS_SUCCESS}};
    // Power requests are answered later, from the worker thread, after STATUS_PENDING.
    bool powerLater = false;

    std::vector<BusRequest> Requests() const;
    void Record(const BusRequest& request);

private:
    mutable std::mutex m_lock;
    std::vector<BusRequest> m_requests;
};

class PciBus {
public:
    // Creates the bus driver "\Driver\PCI".
    PciBus();
    // Deletes the bus devices and the bus driver.
    ~PciBus();
    PciBus(const PciBus&) = delete;
    PciBus& operator=(const PciBus&) = delete;

    DeviceObject* AddSlot(PciSlotConfig config);
    int Slots() const { return int(m_slots.size()); }
    static PciSlot& Slot(DeviceObject* physicalDevice);

private:
    DriverObject* m_driver = nullptr;
    std::vector<std::unique_ptr<PciSlot>> m_slots;
};

class PnpManager {
public:
    // The driver's add-device routine with the bus device.
    static NTSTATUS AddDevice(DriverObject* driver, DeviceObject* physicalDevice);
    // Start with the slot's resources, and the other PnP requests by minor code.
    static NTSTATUS Start(DeviceObject* physicalDevice);
    static NTSTATUS SendPnp(DeviceObject* physicalDevice, std::uint8_t minor);
    // IRP_MN_SET_POWER or IRP_MN_QUERY_POWER for a system or device state.
    static NTSTATUS SendPower(DeviceObject* physicalDevice, std::uint8_t minor, PowerStateType type, int state);
    // A request of the major code to the top of the device's stack (create,
    // shutdown, read...), waited for.
    static NTSTATUS Send(DeviceObject* physicalDevice, std::uint8_t major, IoStatusBlock* ioStatus = nullptr);
    // IRP_MJ_SHUTDOWN to each device registered for shutdown notification.
    static void Shutdown();
};

} // namespace kmodel
