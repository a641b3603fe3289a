#pragma once
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <QImage>
#include <QPointer>

#include "ui/Dc.h"

// The live preview of a set-up page: a thread that draws the page's picture
// into a 319 x 239 memory picture at the page's period and hands each
// finished picture to the page with a posted message. It never touches a
// widget; the page takes the picture on the GUI thread and paints it.
//
// The running flag is the interface thread's, the alive flag the worker's
// (cleared as its last act). Stop clears the running flag, wakes the
// worker's sleep and waits for it while the GUI thread keeps processing its
// events, so a worker that waits for nothing from the GUI ends promptly.
class CPreviewWorker {
public:
    static constexpr int kWidth = 319;
    static constexpr int kHeight = 239;

    // Draws one picture into the context (worker thread).
    using Draw = std::function<void(ui::Dc& dc)>;
    // The sleep after each picture in milliseconds, asked anew each time.
    using Period = std::function<int()>;

    // `target` gets `message` (wParam 0) each time a picture is ready.
    CPreviewWorker(QObject* target, unsigned message);
    ~CPreviewWorker();
    CPreviewWorker(const CPreviewWorker&) = delete;
    CPreviewWorker& operator=(const CPreviewWorker&) = delete;

    // Starts the worker unless it is alive; false when it already was.
    bool Start(Draw draw, Period period);
    // Stops it and waits for its end (see above); nothing when not alive.
    void Stop();
    bool IsRunning() const { return m_bRunning.load(); }
    bool IsAlive() const { return m_bAlive.load(); }

    // The last finished picture (null before the first). GUI thread.
    QImage TakePicture();
    // The period the worker slept after its last picture (-1 before the first).
    int LastPeriod() const { return m_nLastPeriod.load(); }
    // Pictures drawn since the start.
    int Pictures() const { return m_nPictures.load(); }

private:
    void Run(Draw draw, Period period);

    QPointer<QObject> m_target;
    unsigned m_message;
    std::atomic<bool> m_bRunning{false};
    std::atomic<bool> m_bAlive{false};
    std::atomic<int> m_nLastPeriod{-1};
    std::atomic<int> m_nPictures{0};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    QImage m_ready;
    std::thread m_thread;
};
