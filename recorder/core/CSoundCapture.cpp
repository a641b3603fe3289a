/*
 * Captures sound in blocks of one second. Open takes a stream from the card, resets the ring and
 * starts a worker thread; Start lets the samples flow; GetBlock hands the newest finished block to
 * the consumer. The worker fills the ring and moves its offset without a lock, and the ready flag,
 * block pointer and length pass between the threads under m_mutex. Start needs the stream, so Open
 * has to come first.
 */
#include "recorder/core/CSoundCapture.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <utility>

#include "outside/logger/Logger.h"
#include "platform/Clock.h"
#include "platform/LocalTime.h"
#include "platform/Sinks.h"

CSoundCapture::CSoundCapture() : CSoundCapture(sound::MakeAlsaSoundCard()) {}

CSoundCapture::CSoundCapture(std::shared_ptr<sound::ISoundCard> card, SleepFn sleep)
    : m_card(std::move(card)), m_sleep(std::move(sleep))
{
    if (!m_sleep)
        m_sleep = [](std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
}

CSoundCapture::~CSoundCapture()
{
    Close();
}

bool CSoundCapture::Open(int mode)
{
    // An earlier session must end first: assigning to m_thread while it is joinable would
    // terminate the process, and the buffer must not be refilled under a running worker.
    Close();
    m_stream = m_card ? m_card->OpenCapture() : nullptr;
    if (!m_stream) {
        // The card gives no code here; E_FAIL stands for "no capture device".
        platform::Trace("InitDirectSound Err = %x\n", 0x80004005u);
        // The log says it once a run, not at every settings change.
        static std::atomic<bool> logged{false};
        if (!logged.exchange(true))
            CLogger::Instance()->Log(0x10000000, "CSoundCapture", 0xFFFFFFFF, 0,
                                     "no sound capture device: recording without sound");
        return false;
    }
    // 0x80 is the midpoint of unsigned 8-bit samples, so the ring starts out silent.
    m_buffer.assign(kBufferSize, 0x80);
    m_dwNextCaptureOffset = 0;
    m_blocksCaptured = 0;
    {
        std::lock_guard lock(m_mutex);
        m_bBlockReady = false;
        m_pLockedBlock = nullptr;
        m_dwLockedLength = 0;
    }
    if (mode == 1)
        ChooseMicrophone();
    // Set before the thread exists, because NotifyThread leaves its loop as soon as it reads
    // false.
    m_bRunning = true;
    m_thread = std::thread([this] { NotifyThread(); });
    return true;
}

void CSoundCapture::ChooseMicrophone()
{
    if (!m_card->HasMixer())
        return;
    auto mixer = m_card->OpenMixer();
    if (!mixer)
        return;
    const auto selector = mixer->RecordingSelector();
    if (!selector || selector->items.empty())
        return;
    // The item count means "nothing chosen yet". Both loops end once chosen drops below it, so a
    // match by line type wins over a match by name.
    std::size_t chosen = selector->items.size();
    for (std::size_t i = 0; i < selector->items.size() && chosen == selector->items.size(); ++i)
        if (selector->items[i].lineType == MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE)
            chosen = i;
    for (std::size_t i = 0; i < selector->items.size() && chosen == selector->items.size(); ++i)
        if (selector->items[i].name == "Microphone")
            chosen = i;
    if (chosen == selector->items.size())
        return;
    std::vector<std::uint32_t> values;
    if (!mixer->ReadSelector(values))
        return;
    values.resize(selector->items.size(), 0);
    // A multiplexer takes one source, so the others are cleared; otherwise the microphone joins
    // the sources already on.
    if (selector->multiplexer)
        for (auto& value : values)
            value = 0;
    values[chosen] = 1;
    mixer->WriteSelector(values);
}

bool CSoundCapture::Start()
{
    if (!m_stream)
        return false;
    const auto now = platform::ToSystemTime(platform::CurrentClock().LocalNow());
    // At .250 of a second this gives 750 ms; at .000, or without a clock reading, the full 1000.
    std::uint32_t wait = 1000u - (now ? now->wMilliseconds % 1000u : 0u);
    // Starts 3 ms early, so 750 becomes 747. Waits of 1 to 3 stay as they are, which keeps the
    // result above 0.
    if (wait >= 4)
        wait -= 3;
    m_sleep(wait);
    return m_stream->Start();
}

void CSoundCapture::Stop()
{
    if (m_stream)
        m_stream->Stop();
}

bool CSoundCapture::Close()
{
    m_bRunning = false;
    // The worker calls Read on the stream without a lock, so the stream may go only after the
    // join.
    if (m_thread.joinable())
        m_thread.join();
    if (m_stream)
        m_stream->Stop();
    m_stream.reset();
    std::lock_guard lock(m_mutex);
    m_bBlockReady = false;
    m_pLockedBlock = nullptr;
    return true;
}

void CSoundCapture::NotifyThread()
{
    std::uint32_t filled = 0;
    while (m_bRunning) {
        std::uint8_t* const block = m_buffer.data() + m_dwNextCaptureOffset;
        // Short reads keep the thread responsive to Close; the block is
        // complete only at a whole second of samples.
        const long got = m_stream->Read(block + filled, kNotifySize - filled, 100);
        if (got <= 0)
            continue;
        // A read may return less than asked for: after 4000 bytes the next one asks for the
        // remaining 7025.
        filled += static_cast<std::uint32_t>(got);
        if (filled < kNotifySize)
            continue;
        filled = 0;
        {
            std::lock_guard lock(m_mutex);
            // An unclaimed block is dropped before the next one is handed out.
            m_bBlockReady = true;
            m_pLockedBlock = block;
            m_dwLockedLength = kNotifySize;
        }
        // Wraps after the sixteenth block: 165375 + 11025 = 176400, which is kBufferSize, gives 0.
        m_dwNextCaptureOffset = (m_dwNextCaptureOffset + kNotifySize) % kBufferSize;
        ++m_blocksCaptured;
    }
}

bool CSoundCapture::GetBlock(const std::uint8_t** data, std::uint32_t* length)
{
    if (data == nullptr || length == nullptr)
        return false;
    std::lock_guard lock(m_mutex);
    if (!m_bBlockReady)
        return false;
    *data = m_pLockedBlock;
    *length = m_dwLockedLength;
    // Each block is handed out once; further calls return false until the worker completes
    // another.
    m_bBlockReady = false;
    return true;
}

void CSoundCapture::ReleaseBlock()
{
    // The ring leaves a taken block untouched for the next fifteen seconds,
    // so there is nothing to unlock; the call ends the consumer's use.
}
