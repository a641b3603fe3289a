#include "outside/kernel/ModelMachine.h"

#include <mutex>

#include "platform/Sinks.h"

namespace kmodel {

namespace {
std::mutex g_machineMutex;
std::weak_ptr<ModelMachine> g_machine;
} // namespace

ModelMachine::ModelMachine() : m_kernel(kmodel::Kernel::Options{})
{
    m_kernel.Clock().SetMode(VirtualClock::Mode::FreeRunning);
}

// What the drivers left is traced: a program's run shows there that its
// drivers let everything go.
ModelMachine::~ModelMachine()
{
    m_kernel.Clock().SetMode(VirtualClock::Mode::Stepped);
    platform::Trace("Model machine ends: %d devices besides the %d bus devices, %lld pool blocks, %d requests, "
                    "%d memory descriptors, %d user mappings\n",
                    m_kernel.LiveDevices() - m_bus.Slots(), m_bus.Slots(),
                    static_cast<long long>(m_kernel.PoolBlocksOfAllTags()), m_kernel.LiveIrps(), m_kernel.LiveMdls(),
                    m_kernel.UserMappings());
}

std::shared_ptr<ModelMachine> ModelMachine::Acquire()
{
    std::lock_guard lock(g_machineMutex);
    if (auto machine = g_machine.lock())
        return machine;
    // Ends under the lock, so that a new machine never meets the old one.
    std::shared_ptr<ModelMachine> machine(new ModelMachine(), [](ModelMachine* old) {
        std::lock_guard end(g_machineMutex);
        delete old;
    });
    g_machine = machine;
    return machine;
}

} // namespace kmodel
