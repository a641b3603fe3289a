/*
 * Runs the sound feeding thread, which waits for a played buffer half and has the panel refill it.
 * Start(), SetPause() and Stop() steer it through atomic flags, and an event marks the end of its
 * loop.
 */
#include "search/CSoundThread.h"

#include <chrono>

#include <QCoreApplication>
#include <QThread>

#include "search/CDvrPManager.h"

CSoundThread::CSoundThread(CDvrPManager* panel) : m_pPanel(panel) {}

CSoundThread::~CSoundThread()
{
    Stop();
}

bool CSoundThread::Start()
{
    if (m_thread.joinable())
        return false;
    // Cleared before the thread starts, or Stop() would see the end of an earlier run.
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

void CSoundThread::SetPause(bool pause)
{
    // An old acknowledgement would end the wait below at once.
    m_bPauseAck = false;
    m_bPauseRequest = pause;
    if (!pause || !m_thread.joinable())
        return;
    while (m_bRun && !m_bPauseAck)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void CSoundThread::Stop()
{
    m_bRun = false;
    if (!m_thread.joinable())
        return;
    const bool windowThread = QCoreApplication::instance() &&
                              QThread::currentThread() == QCoreApplication::instance()->thread();
    // Waits in short slices so that window events still run.
    while (!m_ended.Wait(10)) {
        if (windowThread)
            QCoreApplication::processEvents();
    }
    m_thread.join();
}

void CSoundThread::Run()
{
    while (m_bRun) {
        if (m_bPauseRequest) {
            m_bPauseAck = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            continue;
        }
        const int half = m_pPanel ? platform::WaitAny({m_pPanel->SoundEvent(0), m_pPanel->SoundEvent(1)}, 300)
                                  : platform::kWaitTimeout;
        if (half == platform::kWaitTimeout) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        // Reset before refilling, so a signal arriving meanwhile is kept.
        m_pPanel->SoundEvent(half)->Reset();
        m_pPanel->OnSoundHalfPlayed(half);
    }
    m_ended.Set();
}
