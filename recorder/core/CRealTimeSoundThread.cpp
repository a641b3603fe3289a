/*
 * Feeds live audio blocks into a looping output buffer from a thread of its own. Initialize(true)
 * makes the events, the device and the buffer; StartThread then runs Feed, which waits until
 * playing passes the end of one half and writes the next block into the other. SetPlay starts or
 * stops the buffer and sets the paused flag that Feed polls. The feeder must have ended before its
 * events and buffer are released, so Initialize(false) stops a feeder that still runs.
 */
#include "recorder/core/CRealTimeSoundThread.h"

#include <chrono>

#include "outside/logger/Logger.h"
#include "platform/Event.h"
#include "media/CSoundBuffer.h"

namespace {
constexpr std::uint32_t kNoChannel = 0xFFFFFFFF;
constexpr int kPriorityLevel = 2;
} // namespace

CRealTimeSoundThread::CRealTimeSoundThread(ISoundBlockSource* source, CSoundManager::DeviceMaker maker)
    : m_pSource(source), m_maker(std::move(maker))
{
}

CRealTimeSoundThread::~CRealTimeSoundThread()
{
    StopThread();
    Initialize(false);
}

void CRealTimeSoundThread::Stop()
{
    StopThread();
    Initialize(false);
}

bool CRealTimeSoundThread::Initialize(bool on)
{
    if (!on) {
        if (m_thread.joinable())
            StopThread();
        if (m_pBuffer)
            m_pBuffer->Reset();
        // Release order matters: the buffer was given raw pointers to the half events as
        // notification targets, so it goes before them, and before the manager that made it.
        m_pBuffer.reset();
        m_pManager.reset();
        m_pEndEvent.reset();
        m_pHalfEvent[0].reset();
        m_pHalfEvent[1].reset();
        return true;
    }
    // The "CallaSoundEvent" end event and the two half events.
    m_pEndEvent = std::make_unique<platform::Event>(platform::ResetMode::Manual);
    m_pHalfEvent[0] = std::make_unique<platform::Event>(platform::ResetMode::Manual);
    m_pHalfEvent[1] = std::make_unique<platform::Event>(platform::ResetMode::Manual);

    CLogger* logger = CLogger::Instance();
    if (!m_pManager)
        m_pManager = std::make_unique<CSoundManager>(m_maker);
    // A machine without a sound device does not make the call fail: the ready flag goes false,
    // SetVolume and SetPlay then do nothing, and the result is still true.
    if (!m_pManager->Initialize(nullptr, kPriorityLevel)) {
        logger->Log(0x10000000, "CVornManager", kNoChannel, 0,
                    " Sound Driver Not Detected... Not Supported Sound Initialize Failed");
        m_bReady = false;
        return true;
    }
    if (!m_pManager->SetPrimaryBufferFormat(m_format.channels, m_format.rate, m_format.bits)) {
        logger->Log(0x10000000, "CVornManager", kNoChannel, 0,
                    "Sound Driver Not Detected... Not Supported Sound SetPrimary Buffer Format");
        m_bReady = false;
        return true;
    }
    m_pBuffer = m_pManager->CreateBuffer(kBufferSize,
                                         CSoundBuffer::kGlobalFocus | CSoundBuffer::kCtrlPositionNotify |
                                             CSoundBuffer::kCtrlVolume | CSoundBuffer::kCtrlPan |
                                             CSoundBuffer::kCtrlFrequency,
                                         1, &m_format);
    if (!m_pBuffer) {
        logger->Log(0x20000002, "CVornManager", kNoChannel, 1, "[CallaSoundThread] Audio Initialize Failed");
        m_bReady = false;
        return true;
    }
    // Byte positions 11099 and 22199, the last byte of each half; playing past one sets that
    // half's event.
    const SoundNotifyPosition positions[] = {{kHalfSize - 1, m_pHalfEvent[0].get()},
                                             {kBufferSize - 1, m_pHalfEvent[1].get()}};
    if (!m_pBuffer->SetNotificationPositions(positions)) {
        m_bReady = false;
        logger->Log(0x20000002, "CVornManager", kNoChannel, 1,
                    "[CallaSoundThread] Audio Initialize Notify Position Failed");
        return false;
    }
    m_pBuffer->FillBuffer(nullptr, 0, kBufferSize, 0, 0);
    return true;
}

void CRealTimeSoundThread::StartThread()
{
    // A second call while a feeder exists does nothing. Without Initialize(true) there is no end
    // event, which StopThread needs to wait on.
    if (m_thread.joinable() || !m_pEndEvent)
        return;
    m_pEndEvent->Reset();
    m_bRunning = true;
    m_thread = std::thread([this] { Feed(); });
}

void CRealTimeSoundThread::StopThread()
{
    m_bRunning = false;
    if (!m_thread.joinable())
        return;
    // The feeder looks at the running flag at least every 300 ms.
    while (!m_pEndEvent->Wait(10)) {
    }
    m_thread.join();
}

void CRealTimeSoundThread::Feed()
{
    // Running was set by StartThread, before the thread began: a StopThread
    // that comes before the thread runs is not undone.
    while (m_bRunning) {
        // While paused the feeder only polls, so both a resume and a stop can take up to 300 ms to
        // be noticed.
        if (m_bPaused) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            continue;
        }
        const int which = platform::WaitAny({m_pHalfEvent[0].get(), m_pHalfEvent[1].get()}, 300);
        if (which == platform::kWaitTimeout)
            continue;
        // The events are manual-reset and stay set until cleared here; otherwise the next wait
        // would return at once for the same half.
        m_pHalfEvent[which]->Reset();
        // Playing has passed the end of one half: fill the other, just entered.
        m_nHalfToFill = which == 0 ? 1 : 0;
        if (!m_pBuffer)
            continue;
        // Event 0 gives half 1 and offset 11100; event 1 gives half 0 and offset 0.
        const std::size_t offset = static_cast<std::size_t>(m_nHalfToFill) * kHalfSize;
        // Copied once, so that lock and unlock name the same channel even if SelectChannel changes
        // it in between.
        const int channel = m_byChannel;
        const std::uint8_t* data = nullptr;
        std::size_t length = 0;
        if (m_pSource && m_pSource->LockAndGetSound(channel, &data, &length)) {
            m_pBuffer->FillBuffer(data, offset, kHalfSize, length, 0);
            m_pSource->UnlockSound(channel);
        } else {
            m_pBuffer->FillBuffer(nullptr, offset, kHalfSize, 0, 0);
        }
    }
    // The feeder's last act: StopThread waits for this event before it joins.
    m_pEndEvent->Set();
}

void CRealTimeSoundThread::SetVolume(int volume)
{
    if (!m_bReady || !m_pBuffer)
        return;
    if (volume > 0)
        volume = 0;
    else if (volume < -10000)
        volume = -10000;
    if (SoundPlatformBuffer* buffer = m_pBuffer->GetBuffer(0))
        buffer->SetVolume(volume);
}

void CRealTimeSoundThread::SetPlay(bool play)
{
    if (!m_bReady || !m_pBuffer)
        return;
    if (play) {
        m_pBuffer->Reset();
        m_pBuffer->Play(0, CSoundBuffer::kPlayLooping, 0, -1, 0);
        m_bPaused = false;
    } else {
        m_pBuffer->Stop();
        m_bPaused = true;
    }
}
