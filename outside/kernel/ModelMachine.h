#pragma once
#include <memory>

#include "outside/kernel/Kernel.h"
#include "outside/kernel/PciBus.h"

namespace kmodel {

// The one model machine of a process: the kernel model and its PCI bus,
// shared by every board library that runs a driver on it (the kernel model
// allows one instance at a time). The first Acquire makes it with the
// free-running clock; it ends when the last holder lets it go. Each holder
// adds its own boards and loads and unloads its own driver.
class ModelMachine {
public:
    static std::shared_ptr<ModelMachine> Acquire();
    ~ModelMachine();
    ModelMachine(const ModelMachine&) = delete;
    ModelMachine& operator=(const ModelMachine&) = delete;

    kmodel::Kernel& Kernel() { return m_kernel; }
    PciBus& Bus() { return m_bus; }

private:
    ModelMachine();
    kmodel::Kernel m_kernel;
    PciBus m_bus;
};

} // namespace kmodel
