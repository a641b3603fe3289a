#pragma once
#include <cstdint>

#include "drivers/framework/KDevice.h"

class KDisplayDriver;

// Runs the overlay commands of one device-control request.
class KCommandHandler {
public:
    explicit KCommandHandler(KDisplayDriver& driver) : m_driver(driver) {}
    virtual ~KCommandHandler() = default;
    KCommandHandler(const KCommandHandler&) = delete;
    KCommandHandler& operator=(const KCommandHandler&) = delete;

    // False when the request is not one of the driver's (another function or
    // a command above 32). The buffer is read and written in place.
    virtual bool Dispatch(kmodel::Irp* irp, void* input, std::uint32_t inputLength, void* output,
                          std::uint32_t outputLength);

private:
    KDisplayDriver& m_driver;
};

// "\Device\$_Veneer": the device the overlay-board library opens and sends
// every command to.
class KControlDevice : public KDevice {
public:
    KControlDevice(KDeviceInit init, KDisplayDriver& driver);
    ~KControlDevice() override;

    kmodel::NTSTATUS OnCreate(kmodel::Irp* irp) override;
    kmodel::NTSTATUS OnClose(kmodel::Irp* irp) override;
    // The handle that attached gives its attachment back.
    kmodel::NTSTATUS OnCleanup(kmodel::Irp* irp) override;
    kmodel::NTSTATUS OnDeviceControl(kmodel::Irp* irp) override;

private:
    KDisplayDriver& m_driver;
    KCommandHandler* m_handler = nullptr;
};
