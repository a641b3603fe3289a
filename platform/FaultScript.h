#pragma once
#include <mutex>

namespace platform {

// The plan behind the scripted fault hooks (ScriptedMapFaults,
// ScriptedWriteFaults): per step, how many calls to let pass, how many to
// fail next and with which errno value, and how often the step was asked for.
// Thread-safe. `Step` is an enum whose values run 0 .. kSteps - 1.
template <typename Step, int kSteps>
class FaultScript {
public:
    // The next `times` calls of `step` fail with `error`, after `skip` calls
    // that pass (so a test can fail, say, the third write).
    void FailNext(Step step, int error, int times = 1, int skip = 0)
    {
        std::lock_guard lock(m_mutex);
        Plan& plan = m_plans[static_cast<int>(step)];
        plan.error = error;
        plan.times = times;
        plan.skip = skip;
    }

    // Drops every planned failure; the call counts stay.
    void Clear()
    {
        std::lock_guard lock(m_mutex);
        for (Plan& plan : m_plans) {
            plan.times = 0;
            plan.skip = 0;
        }
    }

    // How often `step` was asked for since construction.
    int Calls(Step step) const
    {
        std::lock_guard lock(m_mutex);
        return m_plans[static_cast<int>(step)].calls;
    }

protected:
    // Counts one call of `step` and gives the errno value to inject (0: none).
    int Next(Step step)
    {
        std::lock_guard lock(m_mutex);
        Plan& plan = m_plans[static_cast<int>(step)];
        ++plan.calls;
        if (plan.times <= 0)
            return 0;
        if (plan.skip > 0) {
            --plan.skip;
            return 0;
        }
        --plan.times;
        return plan.error;
    }

private:
    struct Plan {
        int error = 0;
        int skip = 0;
        int times = 0;
        int calls = 0;
    };
    mutable std::mutex m_mutex;
    Plan m_plans[kSteps];
};

} // namespace platform
