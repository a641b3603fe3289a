#include "outside/kernel/ModelMachine.h"

#include <mutex>

namespace kmodel {

namespace {
std::mutex g_machineMutex;
std::weak_ptr<ModelMachine> g_machine;
} // namespace

ModelMachine::ModelMachine() : m_kernel(kmodel::Kernel::Options{})
{
    m_kernel.Clock().SetMode(VirtualClock::Mode::FreeRunning);
}

ModelMachine::~ModelMachine() { m_kernel.Clock().SetMode(VirtualClock::Mode::Stepped); }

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
