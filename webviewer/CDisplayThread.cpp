/*
 * Turns received pictures into what is seen on the screen. A CDisplayThread serves one channel,
 * live or playback: it waits for the frame event and then the mode event, reads the filled slot of
 * the shared image, and ShowPicture decodes it and draws it into the engine's back buffer. When
 * the resolution code changes, ShowPicture closes the stream gate while decoder and surfaces are
 * set up again. CDisplayFinalThread runs beside these threads and presents the back buffer over
 * and over. Stopping takes a cleared flag plus a wake-up, since a waiting thread would not look at
 * the flag.
 */
#include "webviewer/CDisplayThread.h"

#include <exception>
#include <thread>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include "PictureSize.h"
#include "net/include/NetMonitor.h"
#include "platform/Sinks.h"
#include "webviewer/CWebDirectDraw.h"
#include "webviewer/GlobalData.h"

namespace {

PictureDimensions DecoderSize(int code)
{
    return NetworkResolutionSize(code).value_or(PictureDimensions{320, 240});
}

} // namespace

// Engine and shared state are fetched once, here, so the panel must have both before it makes the
// thread; Start refuses to run without them.
CDisplayThread::CDisplayThread(IDisplayPanel* panel, int kind)
    : m_nKind(static_cast<std::uint8_t>(kind)), m_pPanel(panel), m_pEngine(panel->GetDisplayEngine()),
      m_pData(panel->GetGlobalData()), m_liveFrame(std::make_unique<std::uint8_t[]>(kOutputFrameSize)),
      m_playbackFrame(std::make_unique<std::uint8_t[]>(kOutputFrameSize))
{
    // The size of code 2, which both code members start with, so that a first picture with that
    // code needs no new set-up.
    m_liveDecoder.Setup(320, 240);
    m_playbackDecoder.Setup(320, 240);
}

CDisplayThread::~CDisplayThread()
{
    Stop();
    Join();
}

bool CDisplayThread::Start()
{
    // A thread that has ended but was not joined is still joinable, so Join must come before
    // another Start. The run flag is not set here; after a Stop the caller has to set it again.
    if (m_thread.joinable() || !m_pEngine || !m_pData)
        return false;
    m_modeEventName = "Net_DisplayModeEvent" + std::to_string(m_nChannel);
    // Cleared before the thread exists; later it could overwrite the 1 that Run stores at its end.
    m_bStopped.store(0);
    m_thread = std::thread([this] { Run(); });
    return true;
}

void CDisplayThread::Stop()
{
    m_bRun.store(0);
    // Wakes the thread wherever it waits; it sees the flag and leaves.
    if (m_hFrameEvent)
        m_hFrameEvent->Set();
    m_modeEvent.Set();
}

void CDisplayThread::Join()
{
    // A thread cannot join itself, so a call from the display thread returns at once.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

int CDisplayThread::SetupDecoder(int kind, int code)
{
    CKV263Decoder& decoder = kind == kDisplayLive ? m_liveDecoder : m_playbackDecoder;
    const PictureDimensions size = DecoderSize(code);
    decoder.Endup();
    return decoder.Setup(static_cast<std::uint32_t>(size.width), static_cast<std::uint32_t>(size.height));
}

void CDisplayThread::Run()
{
    if (m_nKind == kDisplayLive)
        RunLive();
    else
        RunPlayback();
    m_bStopped.store(1);
}

bool CDisplayThread::ShowPicture(int kind, const std::uint8_t* data, std::uint32_t size, std::uint8_t code)
{
    const bool live = kind == kDisplayLive;
    std::uint8_t& current = live ? m_nLiveCode : m_nPlaybackCode;
    platform::Event* gate = live ? m_pData->streamGate.get() : m_pData->playbackGate.get();
    if (code != current) {
        // No stream receives while decoder and surfaces change size.
        platform::Trace("WEB 4");
        gate->Reset();
        current = code;
        // The atomic copy is for LiveResolutionCode, which other threads may call; the plain
        // member is used by the display thread alone.
        if (live)
            m_nShownLiveCode.store(code);
        SetupDecoder(kind, code);
        m_pEngine->SetChannelResolution(m_nChannel, code);
        gate->Set();
    }
    std::uint8_t* frame = live ? m_liveFrame.get() : m_playbackFrame.get();
    CKV263Decoder& decoder = live ? m_liveDecoder : m_playbackDecoder;
    std::uint8_t type = 0;
    platform::Trace("WEB 5");
    if (!data || decoder.Decompress(&type, data, size, frame, kOutputFrameSize) == 0)
        return false;
    platform::Trace("WEB 6");
    if (live)
        m_pEngine->DrawLive(m_nChannel, frame, 0, 1);
    else
        m_pEngine->DrawPlayback(m_nChannel, frame, 0, 1);
    return true;
}

void CDisplayThread::RunLive()
{
    const int n = m_nChannel;
    platform::Trace("WEB 0");
    m_modeEvent.Set();
    m_pEngine->Redraw(true);
    m_pEngine->DrawNoPicture(n);
    // Drops a signal left from before the start. Once a stop is requested the reset is skipped,
    // because it would swallow Stop's wake-up and the wait below has no time limit.
    if (m_hFrameEvent && m_bRun.load())
        m_hFrameEvent->Reset();
    IMAGE& image = *m_pData->liveImage;
    platform::Event* success = m_pData->successEvents[n].get();
    while (m_bRun.load() && m_hFrameEvent) {
        platform::Trace("WEB 1");
        m_hFrameEvent->Wait();
        // Reset before the picture is read, so that a signal arriving during the decoding starts
        // another round.
        m_hFrameEvent->Reset();
        if (!m_bRun.load())
            break;
        m_modeEvent.Wait();
        if (!m_bRun.load())
            break;
        platform::Trace("WEB 2");
        if (!m_pPanel->HasBrowser())
            break;
        // The mask keeps the index at 0 or 1 whatever was stored; -1, for example, gives slot 1.
        // The acquire load keeps the reads of the slot from moving ahead of it.
        const int slot = image.filled[n].load(std::memory_order_acquire) & 1;
        const std::uint8_t* data = image.buffer[n][slot];
        const std::uint32_t size = image.size[n][slot];
        if (image.kind[n] == NET_FRAME_KIND_CHANNEL_NAME) {
            // The camera's name text: nothing to decode or draw.
            platform::Trace("WEB 3");
            success->Set();
            continue;
        }
        try {
            ShowPicture(kDisplayLive, data, size, image.resolution[n]);
        } catch (const std::exception&) {
            // The picture is dropped; the stream goes on.
        }
        platform::Trace("WEB 7");
        success->Set();
    }
    platform::Trace("WEB 8");
}

void CDisplayThread::RunPlayback()
{
    const int n = m_nChannel;
    m_modeEvent.Set();
    m_pEngine->Redraw(true);
    m_pEngine->DrawNoPicture(n);
    if (m_hFrameEvent && m_bRun.load())
        m_hFrameEvent->Reset();
    IMAGE& image = m_pData->playbackImage;
    while (m_bRun.load() && m_hFrameEvent) {
        if (!m_hFrameEvent->Wait(kPlaybackWaitMs))
            continue;
        m_hFrameEvent->Reset();
        if (!m_bRun.load())
            break;
        m_modeEvent.Wait();
        if (!m_bRun.load() || !m_pPanel->HasBrowser())
            break;
        const int slot = image.filled[n].load(std::memory_order_acquire);
        // Playback skips an index outside the buffers instead of masking it, so a negative one
        // draws nothing.
        if (slot < 0 || slot >= kImageBufferCount || image.kind[n] == NET_FRAME_KIND_CHANNEL_NAME)
            continue;
        try {
            ShowPicture(kDisplayPlayback, image.buffer[n][slot], image.size[n][slot], image.resolution[n]);
        } catch (const std::exception&) {
        }
    }
}

// --- The final display thread ----------------------------------------------------------------

CDisplayFinalThread::CDisplayFinalThread(IDisplayPanel* panel)
    : m_pPanel(panel), m_pEngine(panel->GetDisplayEngine())
{
}

CDisplayFinalThread::~CDisplayFinalThread() { Stop(); }

bool CDisplayFinalThread::Start()
{
    if (m_thread.joinable() || !m_pEngine)
        return false;
    m_bRun.store(1);
    m_bStopped.store(0);
    m_thread = std::thread([this] { Run(); });
    return true;
}

void CDisplayFinalThread::Run()
{
    while (m_bRun.load()) {
        m_pEngine->Present();
        // Serves as the pause between two presents, which Stop cuts short. A round lasts 28 ms
        // plus the time Present takes.
        m_wake.Wait(kPresentPeriodMs);
    }
    m_bStopped.store(1);
}

void CDisplayFinalThread::Stop()
{
    // The exchange lets only the first caller wake the thread and poll; a later call goes straight
    // to the join.
    if (m_bRun.exchange(0)) {
        m_wake.Set();
        const bool windowThread =
            QCoreApplication::instance() && QCoreApplication::instance()->thread() == QThread::currentThread();
        while (m_thread.joinable() && !m_bStopped.load()) {
            if (windowThread)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            std::this_thread::yield();
        }
    }
    if (m_thread.joinable())
        m_thread.join();
}
