/*
 * Runs a camera tour on its own thread: each pass counts the usable steps, then sends a preset and
 * dwells for every one. Settings are read atomically from fields another thread may change, and
 * cancelling the shared sleeper ends a wait early.
 */
#include "recorder/core/CScenarioThread.h"

#include <atomic>

#include "devices/ptz/ControlPTZ.h"

namespace {

// The window's thread writes these while the tour reads them.
template <typename T>
T Read(T* field)
{
    return std::atomic_ref<T>(*field).load();
}

} // namespace

void CScenarioThread::Resume()
{
    if (m_thread.joinable())
        return;
    // Clears the cancellation left by an earlier Stop; otherwise the new thread would leave Run at
    // once.
    m_sleeper.Reset();
    m_thread = std::thread([this] { Run(); });
}

void CScenarioThread::Stop()
{
    m_sleeper.Cancel();
    if (m_thread.joinable())
        m_thread.join();
}

int CScenarioThread::StepCount() const
{
    int count = 0;
    while (count < kSteps && Read(&m_fields.dwell[count]) >= kMinDwellSeconds)
        ++count;
    return count;
}

bool CScenarioThread::Step(int index)
{
    while (Read(m_fields.pause) != 0)
        if (!m_sleeper.Sleep(kStepGapMs))
            return false;
    if (m_sleeper.IsCancelled())
        return false;
    m_fields.ptz->SendPTZCommandTo(static_cast<std::uint8_t>(m_nChannel), kGoToPreset, Read(&m_fields.preset[index]));
    return m_sleeper.Sleep(Read(&m_fields.dwell[index]) * 1000u) && m_sleeper.Sleep(kStepGapMs);
}

void CScenarioThread::Run()
{
    const bool attached = m_fields.preset && m_fields.dwell && m_fields.pause && m_fields.reverse && m_fields.ptz;
    while (!m_sleeper.IsCancelled()) {
        // Counted once per pass, so a shortened list takes effect on the next pass.
        const int count = attached ? StepCount() : 0;
        for (int index = 0; index < count; ++index)
            if (!Step(index))
                return;
        // Skips both ends: four steps run 0 1 2 3 2 1, then 0 again.
        if (count > 0 && Read(m_fields.reverse) != 0)
            for (int index = count - 2; index >= 1; --index)
                if (!Step(index))
                    return;
        if (!m_sleeper.Sleep(kStepGapMs))
            return;
    }
}
