/*
 * Runs the live picture path. For each channel a capture thread locks the board's image, draws it
 * and leaves it in a one-frame slot, from which the channel's encode thread takes it; one more
 * thread brings the display up to date. The engine owns all of these: its constructor creates the
 * channel objects, Start sets them running, and StopAll must finish before any of them is
 * destroyed. A held frame has to go back to the board through ReleaseFrame, whoever ends up with
 * it.
 */
#include "recorder/core/CCaptureEngine.h"

#include <chrono>
#include <cstdio>

#include <pthread.h>

#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/ThreadPriority.h"
#include "recorder/core/CDeviceLayer.h"
#include "recorder/core/CDisplayEngine.h"
#include "recorder/core/CNetManager.h"
#include "recorder/core/CPosixEncodeThread.h"
#include "recorder/core/CVornManager.h"

namespace {

constexpr int kLampRecording = 0;
constexpr int kLampLive = 1;
constexpr int kLampNoPicture = 2;
// At least 30 ms between two presents, so at most about 33 a second.
constexpr std::uint64_t kPresentPeriodMs = 30;

std::uint64_t NowMs()
{
    return platform::CurrentClock().MonotonicMs();
}

} // namespace

void NameThread(const char* role, int channel)
{
    // Linux allows 15 characters and the terminator; snprintf cuts a longer name. Role "capture"
    // with channel 7 gives "capture07", a negative channel the role alone.
    char name[16];
    if (channel >= 0)
        std::snprintf(name, sizeof name, "%s%02d", role, channel);
    else
        std::snprintf(name, sizeof name, "%s", role);
    pthread_setname_np(pthread_self(), name);
}

// Waits in short slices and runs the pump between them, so that the calling thread still handles
// its messages while a worker finishes. There is no overall limit: it returns only once the event
// is set.
void WaitPumping(platform::Event& event, const MessagePump& pump)
{
    while (!event.Wait(10))
        if (pump)
            pump();
}

// --- Capture thread -----------------------------------------------------------------

CCaptureThread::CCaptureThread(int channel, CVornManager& owner)
    : m_nChannel(channel), m_owner(owner), m_pDisplay(owner.GetDisplayEngine()), m_pDevice(owner.GetDeviceLayer()),
      m_pStopped(std::make_shared<platform::Event>(platform::ResetMode::Manual, true))
{
}

CCaptureThread::~CCaptureThread()
{
    // The thread must have ended first, or it could put another frame into the slot after it was
    // emptied.
    Stop();
    DropPendingFrame();
}

void CCaptureThread::SetEncodeThread(CPosixEncodeThread* thread)
{
    // Null is ignored, so an encode thread once set cannot be removed this way.
    if (thread)
        m_pEncodeThread = thread;
}

bool CCaptureThread::Start()
{
    if (m_thread.joinable())
        return false;
    // The loop's first step, done here so that a stop right after the start
    // is not undone by the thread.
    m_bRun = true;
    // Reset before the thread exists. With the event still set from before, Stop would skip the
    // pumping wait and block in join instead.
    m_pStopped->Reset();
    m_thread = std::thread([this] { Run(); });
    return true;
}

void CCaptureThread::Stop(const MessagePump& pump)
{
    // The flag is cleared even when no thread runs, which makes repeated calls harmless. The loop
    // notices it at its next pass.
    m_bRun = false;
    if (!m_thread.joinable())
        return;
    WaitPumping(*m_pStopped, pump);
    m_thread.join();
}

std::uint8_t* CCaptureThread::TakeFrame()
{
    // Emptying the slot and reading it are one step, so a frame has a single taker, who then has
    // to release it.
    return m_pPending.exchange(nullptr);
}

void CCaptureThread::ReleaseFrame(std::uint8_t* frame)
{
    if (frame && m_pDevice)
        m_pDevice->ReleaseImage(m_nChannel, frame);
}

void CCaptureThread::DropPendingFrame()
{
    ReleaseFrame(TakeFrame());
}

void CCaptureThread::SetLamp(int image)
{
    // Only changes go to the window, which posts them to its own thread.
    if (image == m_nLamp)
        return;
    m_nLamp = image;
    if (IRecordingWindow* window = m_owner.GetRecordingWindow())
        window->SetChannelLamp(m_nChannel, image);
}

// Each pass locks one image, draws it, passes it on and unlocks it. The image is drawn and held
// while the lock is still in force.
void CCaptureThread::Run()
{
    const int ch = m_nChannel;
    NameThread("capture", ch);
    platform::SetCurrentThreadPriority(platform::ThreadPriority::AboveNormal);
    CNetManager* net = m_owner.GetNetManager();
    int counter = 0;
    std::uint64_t mark = NowMs();
    while (m_bRun) {
        const std::uint64_t now = NowMs();
        // About once a second the counted frames become the displayed rates. Only passes with a
        // signal are counted, and the encode thread's own count is fetched at the same moment.
        if (now - mark >= 1000) {
            m_pDisplay->m_byCaptureFps[ch] = static_cast<std::uint8_t>(counter);
            if (m_pEncodeThread)
                m_pDisplay->m_byRecordFps[ch] = m_pEncodeThread->TakeRecordCount();
            counter = 0;
            mark = now;
        }

        std::uint8_t* frame = nullptr;
        std::uint32_t signal = 0;
        const bool locked = m_pDevice->LockAndGetImage(ch, &frame, &signal) && frame;
        // Pause and the user's right affect only the drawing; the frame still goes to the encode
        // thread below.
        if (locked && !m_pDisplay->m_bPause && m_owner.CheckUserRight(1, false, ch))
            m_pDisplay->DrawChannel(ch, frame, m_bFreeze, signal != 0);

        if (!locked || !m_pDevice->IsChannelEnabled(ch)) {
            if (net)
                net->m_byVideoPresent[ch] = 0;
            SetLamp(kLampNoPicture);
        } else {
            // The slot keeps only the newest frame. The exchange returns the previous one, or
            // null, which ReleaseFrame ignores.
            if (signal) {
                // Held for the encode thread until it has coded the frame; a
                // frame it has not taken yet is given back.
                if (m_pDevice->HoldImage(ch, frame))
                    ReleaseFrame(m_pPending.exchange(frame));
                if (net)
                    net->m_byVideoPresent[ch] = 1;
                ++counter;
                // In full screen the lamp keeps its last image.
                if (!m_pDisplay->m_nFullScreen) {
                    const std::uint8_t status = m_pDisplay->m_byRecStatus[ch];
                    // Bit 0x04 alone does not count as recording: status 0x04 shows the live lamp,
                    // 0x05 the recording lamp.
                    SetLamp((status & ~0x04) == 0 ? kLampLive : kLampRecording);
                }
            } else {
                // Without signal the encode thread finds no frame.
                DropPendingFrame();
                if (net)
                    net->m_byVideoPresent[ch] = 0;
                SetLamp(kLampNoPicture);
            }
            // Signalled without a picture too, so that the encode thread learns there is no frame.
            if (m_pEncodeThread)
                m_pEncodeThread->SetFrameEvent();
        }
        if (locked)
            m_pDevice->UnlockImage(ch);
        if (locked)
            std::this_thread::yield();
        else
            // A stopped board answers at once: no busy loop until it runs.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Set after the last use of the members, because Stop goes on to join as soon as it sees it.
    m_pStopped->Set();
}

// --- Capture engine ------------------------------------------------------------------

CCaptureEngine::CCaptureEngine(CVornManager& owner)
    : m_owner(owner), m_pDisplay(owner.GetDisplayEngine()), m_pDevice(owner.GetDeviceLayer()),
      m_pDisplayStopped(std::make_shared<platform::Event>(platform::ResetMode::Manual, true))
{
    // The result is not checked here; a failure leaves its text in m_strLastError and makes Start
    // return false.
    CreateThreads(true);
}

CCaptureEngine::~CCaptureEngine()
{
    CreateThreads(false);
}

bool CCaptureEngine::CreateThreads(bool create)
{
    // Running threads use the objects about to be destroyed, so they are stopped even when new
    // ones are to follow. The new ones do not run until Start is called.
    StopAll();
    for (int ch = 0; ch < kChannelCount; ++ch) {
        m_pCapture[ch].reset();
        m_pEncode[ch].reset();
    }
    if (!create)
        return true;
    if (!m_pDisplay || !m_pDevice) {
        m_strLastError = "Failed to initialize Capture Threads.";
        return false;
    }
    for (int ch = 0; ch < kChannelCount; ++ch) {
        m_pCapture[ch] = std::make_unique<CCaptureThread>(ch, m_owner);
        // The pair refer to each other: the encode thread is built on the capture thread, which is
        // then given a plain pointer back. The engine owns both.
        m_pEncode[ch] = std::make_unique<CPosixEncodeThread>(ch, m_owner, *m_pCapture[ch]);
        m_pEncode[ch]->SetFrameSize(m_owner.m_nWidth[ch], m_owner.m_nHeight[ch], ch);
        m_pCapture[ch]->SetEncodeThread(m_pEncode[ch].get());
    }
    return true;
}

void CCaptureEngine::SetChannelSize(int channel, int width, int height)
{
    if (IsValidChannel(channel) && m_pEncode[channel])
        m_pEncode[channel]->SetFrameSize(width, height, channel);
}

CPosixEncodeThread* CCaptureEngine::GetEncodeThread(int channel) const
{
    return IsValidChannel(channel) ? m_pEncode[channel].get() : nullptr;
}

CCaptureThread* CCaptureEngine::GetCaptureThread(int channel) const
{
    return IsValidChannel(channel) ? m_pCapture[channel].get() : nullptr;
}

bool CCaptureEngine::Start()
{
    // Without channel objects, as after a failed CreateThreads, there is nothing to start.
    if (m_bStarted || !m_pCapture[0])
        return false;
    // The whole split screen, or with the display board its caption layer:
    // until that layer is drawn once (in its colour key where the board's
    // picture shows) it covers the board's picture.
    m_pDisplay->RedrawSplitScreen();
    for (int ch = 0; ch < kChannelCount; ++ch) {
        m_pCapture[ch]->Start();
        m_pEncode[ch]->Start();
    }
    // Set before the thread is created, since the loop tests it at once and would otherwise end
    // immediately.
    m_bDisplayRunning = true;
    m_pDisplayStopped->Reset();
    m_displayThread = std::thread([this] { DisplayLoop(); });
    m_bStarted = true;
    return true;
}

void CCaptureEngine::StopAll(const MessagePump& pump)
{
    // All threads are asked to stop before any is waited for, so they wind down together and the
    // wait is near that of the slowest, not the sum of all. Works as well when nothing runs.
    for (int ch = 0; ch < kChannelCount; ++ch) {
        if (m_pEncode[ch])
            m_pEncode[ch]->RequestStop();
        if (m_pCapture[ch])
            m_pCapture[ch]->RequestStop();
    }
    for (int ch = 0; ch < kChannelCount; ++ch) {
        if (m_pCapture[ch])
            m_pCapture[ch]->Stop(pump);
        if (m_pEncode[ch])
            m_pEncode[ch]->Stop(pump);
        // Both have stopped: a frame nobody took goes back to the board.
        if (m_pCapture[ch])
            m_pCapture[ch]->DropPendingFrame();
    }
    m_bDisplayRunning = false;
    if (m_displayThread.joinable()) {
        WaitPumping(*m_pDisplayStopped, pump);
        m_displayThread.join();
    }
    m_bStarted = false;
}

void CCaptureEngine::SetFreeze(bool freeze, bool suspendDisplay)
{
    // Freezing reaches the capture threads, which pass it on when drawing; suspending only makes
    // the display loop skip its work. Neither stops frames from going to the encode threads.
    for (auto& capture : m_pCapture)
        if (capture)
            capture->SetFreeze(freeze);
    m_bFrozen = freeze;
    m_bDisplaySuspended = suspendDisplay;
}

// With a display board the loop is paced by the board's overlay frames, otherwise by the clock.
void CCaptureEngine::DisplayLoop()
{
    NameThread("display", -1);
    platform::SetCurrentThreadPriority(platform::ThreadPriority::TimeCritical);
    std::uint64_t last = NowMs();
    if (CVornManager::IsDisplayBoard()) {
        while (m_bDisplayRunning) {
            std::uint32_t index = 0;
            // A wait without a frame goes back to the loop condition, so a stop is noticed once
            // this call returns.
            if (!m_pDevice->WaitOverlayFrame(&index))
                continue;
            if (!m_bDisplaySuspended && !m_pDisplay->m_bPause) {
                std::uint8_t* frame = nullptr;
                if (m_pDevice->LockOverlayFrame(&frame) == 1) {
                    m_pDisplay->DrawBoardFrame(index, frame);
                    m_pDevice->UpdateMotionStatus();
                }
            }
            last = NowMs();
        }
    } else {
        while (m_bDisplayRunning) {
            const std::uint64_t now = NowMs();
            // After a present at 1000 the next comes at the first check from 1030 on. The mark
            // moves on while suspended too, so no presents pile up for later.
            if (now - last >= kPresentPeriodMs) {
                if (!m_bDisplaySuspended && !m_pDisplay->m_bPause) {
                    m_pDisplay->Present();
                    ++m_nPresents;
                }
                last = now;
            }
            // The short sleep spares the processor and lets a stop be seen quickly.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    m_pDisplayStopped->Set();
}
