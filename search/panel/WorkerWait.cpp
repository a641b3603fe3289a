#include "search/panel/WorkerWait.h"

#include <condition_variable>
#include <mutex>

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include "outside/logger/Logger.h"

namespace searchpanel {
namespace {

std::mutex g_mutex;
std::condition_variable g_changed;

bool OnWindowThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

} // namespace

bool AwaitWorker(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    if (!OnWindowThread()) {
        std::unique_lock<std::mutex> lock(g_mutex);
        return g_changed.wait_until(lock, deadline, done);
    }
    // The timer wakes the event wait at the limit; WakeWaiters posts an
    // event, which wakes it as well, even when it comes before the wait. A
    // timer may fire a little early: it is set again for what is left, so
    // that no wait for more events begins without one.
    QTimer limitTimer;
    limitTimer.setSingleShot(true);
    limitTimer.setTimerType(Qt::PreciseTimer);
    while (!done()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        limitTimer.start(std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void LogWorkerWaitLimit(const char* module, const char* what)
{
    CLogger::Instance()->Log(0x20000001, module, 0xFFFFFFFFu, 1, "%s: no answer within %d ms", what,
                             static_cast<int>(kWorkerWaitLimit.count()));
}

void WakeWaiters()
{
    { const std::lock_guard<std::mutex> lock(g_mutex); }
    g_changed.notify_all();
    if (QCoreApplication* app = QCoreApplication::instance())
        QCoreApplication::postEvent(app, new QEvent(QEvent::None));
}

} // namespace searchpanel
