/*
 * Draws preview pictures on a worker thread and passes them to the GUI thread through m_ready. Run
 * draws, copies the picture under the mutex, posts the message and sleeps until its period ends or
 * Stop wakes it. TakePicture reads under the same mutex.
 */
#include "recorder/setup/CPreviewWorker.h"

#include <chrono>

#include <QCoreApplication>
#include <QThread>

#include "ui/Dialog.h"

CPreviewWorker::CPreviewWorker(QObject* target, unsigned message) : m_target(target), m_message(message) {}

CPreviewWorker::~CPreviewWorker()
{
    Stop();
}

bool CPreviewWorker::Start(Draw draw, Period period)
{
    if (m_bAlive.load())
        return false;
    // A thread that has ended stays joinable until joined, and assigning over a joinable
    // std::thread ends the program.
    if (m_thread.joinable())
        m_thread.join();
    // Set before the thread exists, since Run would otherwise find the flag false and leave at
    // once.
    m_bRunning = true;
    m_bAlive = true;
    m_nPictures = 0;
    m_thread = std::thread(&CPreviewWorker::Run, this, std::move(draw), std::move(period));
    return true;
}

void CPreviewWorker::Stop()
{
    {
        // Under the lock the flag cannot change between the worker's test and its sleep, so the
        // wake-up is not missed.
        std::lock_guard lock(m_mutex);
        m_bRunning = false;
    }
    m_wake.notify_all();
    // The worker draws through the engine and never waits for the GUI
    // thread; keeping the events flowing lets the page stay responsive
    // meanwhile. On another thread there is nothing to pump.
    const bool guiThread = QCoreApplication::instance() &&
                           QThread::currentThread() == QCoreApplication::instance()->thread();
    while (m_bAlive.load()) {
        if (guiThread)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::unique_lock lock(m_mutex);
        m_wake.wait_for(lock, std::chrono::milliseconds(1), [this] { return !m_bAlive.load(); });
    }
    if (m_thread.joinable())
        m_thread.join();
}

QImage CPreviewWorker::TakePicture()
{
    std::lock_guard lock(m_mutex);
    return m_ready;
}

void CPreviewWorker::Run(Draw draw, Period period)
{
    QImage picture(kWidth, kHeight, QImage::Format_RGB32);
    while (m_bRunning.load()) {
        picture.fill(Qt::black);
        {
            ui::Dc dc(picture);
            draw(dc);
        }
        {
            std::lock_guard lock(m_mutex);
            // A deep copy, so the next drawing shares no pixels with it.
            m_ready = picture.copy();
        }
        ++m_nPictures;
        if (m_target)
            ui::postMessage(m_target.data(), m_message);
        const int ms = period ? period() : 60;
        m_nLastPeriod = ms;
        std::unique_lock lock(m_mutex);
        m_wake.wait_for(lock, std::chrono::milliseconds(ms > 0 ? ms : 0), [this] { return !m_bRunning.load(); });
    }
    {
        std::lock_guard lock(m_mutex);
        m_bAlive = false;
    }
    m_wake.notify_all();
}
