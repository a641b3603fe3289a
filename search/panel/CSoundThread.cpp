#include "search/panel/CSoundThread.h"

#include <chrono>

#include "search/panel/CDvrPManager.h"
#include "search/panel/WorkerWait.h"

CSoundThread::CSoundThread(CDvrPManager* panel) : m_pPanel(panel) {}

CSoundThread::~CSoundThread()
{
    Stop();
}

bool CSoundThread::Start()
{
    if (m_thread.joinable())
        return false;
    m_ended.Reset();
    m_bRun = true;
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        m_bRun = false;
        return false;
    }
    return true;
}

void CSoundThread::NotifyPause()
{
    // Taking the mutex orders the flag change before a waiter's next look.
    { const std::lock_guard<std::mutex> lock(m_pauseMutex); }
    m_pauseChanged.notify_all();
}

void CSoundThread::SetPause(bool pause)
{
    m_bPauseAck = false;
    m_bPauseRequest = pause;
    NotifyPause();
    if (!pause || !m_thread.joinable())
        return;
    m_wake.Set();
    std::unique_lock<std::mutex> lock(m_pauseMutex);
    if (!m_pauseChanged.wait_for(lock, searchpanel::kWorkerWaitLimit, [this] { return !m_bRun || m_bPauseAck; }))
        searchpanel::LogWorkerWaitLimit("SoundThread", "SetPause");
}

void CSoundThread::Stop()
{
    m_bRun = false;
    NotifyPause();
    m_wake.Set();
    if (!m_thread.joinable())
        return;
    // Told to end; past the limit it is joined without the window's events.
    if (!searchpanel::AwaitWorker([this] { return m_ended.IsSet(); }))
        searchpanel::LogWorkerWaitLimit("SoundThread", "Stop");
    m_thread.join();
}

void CSoundThread::Run()
{
    while (m_bRun) {
        if (m_bPauseRequest) {
            m_bPauseAck = true;
            NotifyPause();
            // Until the pause is lifted, a new request forgets this
            // acknowledgement, or the thread is to end.
            std::unique_lock<std::mutex> lock(m_pauseMutex);
            m_pauseChanged.wait(lock, [this] { return !m_bRun || !m_bPauseRequest || !m_bPauseAck; });
            continue;
        }
        const int half = m_pPanel ? platform::WaitAny({m_pPanel->SoundEvent(0), m_pPanel->SoundEvent(1), &m_wake}, 300)
                                  : platform::kWaitTimeout;
        if (half == platform::kWaitTimeout) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        if (half == 2)
            continue; // a pause or stop request
        m_pPanel->SoundEvent(half)->Reset();
        m_pPanel->OnSoundHalfPlayed(half);
    }
    m_ended.Set();
    searchpanel::WakeWaiters();
}
