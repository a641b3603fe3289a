/*
 * Lets a test run the decode loop against real player, display and decoder objects. The
 * constructor wires them together and creates the thread last, with this object as its host;
 * LoadAndPlay then fills the second tables and marks channels as playing, and the loop calls back
 * through the ISearchDisplayHost methods. What those callbacks note is kept in atomics or under
 * jumpMutex, so a test can read it while the loop runs. The destructor stops the thread before it
 * takes the display down.
 */
#pragma once
// A stand-in for the playback panel around the decode loop: the store's
// player over recorded hours, a display on the offscreen platform, a decoder
// and a full-frame buffer per channel, and the play steps of the panel's
// hour load and play buttons. It counts the play-ended messages and the size
// changes and jumps the loop asks for.
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include <QObject>
#include <QWidget>

#include "PictureSize.h"
#include "outside/decoder/CKV263Decoder.h"
#include "platform/testing/TestSupport.h"
#include "search/panel/CDisplay.h"
#include "search/panel/CSearchDisplayThread.h"
#include "search/testing/RecordedHours.h"
#include "store/CPlayBackManager.h"
#include "ui/Dialog.h"
#include "ui/controls/CCoordinateManager.h"

namespace searchtest {

// A decoder that notes which pictures it decoded (their bytes) and their types.
class RecordingDecoder : public CKV263Decoder {
public:
    int Decompress(std::uint8_t* type, const std::uint8_t* input, std::uint32_t length, std::uint8_t* output,
                   std::uint32_t outputSize) override
    {
        // Decoding runs outside the lock, which is held only while the picture is noted. Calls
        // with a result other than 1 are passed on but leave no note.
        const int result = CKV263Decoder::Decompress(type, input, length, output, outputSize);
        if (result == 1) {
            const std::lock_guard<std::mutex> lock(m_mutex);
            // An empty entry keeps Count() right without storing the bytes. DecodedIndexes gives
            // -1 for such an entry, since it equals no recorded picture that has bytes.
            if (m_countOnly.load())
                m_decoded.emplace_back();
            else
                m_decoded.emplace_back(input, input + length);
        }
        return result;
    }
    std::size_t Count() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_decoded.size();
    }
    // Notes only the count from now on (long runs).
    void CountOnly() { m_countOnly.store(true); }
    // The indexes in `recorded` of the pictures decoded so far, in order
    // (the first match from the last one found on; -1 for none).
    std::vector<int> DecodedIndexes(const std::vector<RecordedPicture>& recorded) const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<int> indexes;
        std::size_t from = 0;
        for (const auto& bytes : m_decoded) {
            int found = -1;
            for (std::size_t i = from; i < recorded.size(); ++i)
                if (*recorded[i].bytes == bytes) {
                    found = static_cast<int>(i);
                    // The search resumes at the match itself, not behind it, so a picture decoded
                    // twice gives its index twice: A, A, C out of A, B, C gives 0, 0, 2. Going
                    // back is not found: C, then A gives 2, -1. A miss leaves `from` where it was.
                    from = i;
                    break;
                }
            indexes.push_back(found);
        }
        return indexes;
    }

private:
    mutable std::mutex m_mutex;
    std::atomic<bool> m_countOnly{false};
    std::vector<std::vector<std::uint8_t>> m_decoded;
};

class LoopTestHost : public QObject, public ISearchDisplayHost {
public:
    // The player is built on the address of the hours' master, so `hours` must outlive this host.
    explicit LoopTestHost(RecordedHours& hours) : m_hours(hours), player(0x40000000, &hours.Master())
    {
        window.resize(800, 600);
        const ui::Rect screen = ui::Rect::fromSize(0, 0, 800, 600);
        const ui::Rect video = ui::Rect::fromSize(80, 60, 640, 480);
        layout.SetBaseRect(&screen, &video);
        display = std::make_unique<CDisplay>(&window, &layout, 1);
        display->InitDirectDraw(1);
        display->InitSurfaces(1);
        display->LoadConfig("");
        SetFormats();
        for (int ch = 0; ch < SearchPlayState::kChannels; ++ch) {
            buffers[ch].assign(SearchPlayState::kDecodeBufferBytes, 0);
            // The play state keeps plain pointers into `decoders` and `buffers`; a buffer resized
            // later would leave `output` dangling.
            state.ch[ch].decoder = &decoders[ch];
            state.ch[ch].output = buffers[ch].data();
            decoders[ch].Setup(320, 240);
        }
        player.SetPlayResolution(10);
        thread = std::make_unique<CSearchDisplayThread>(this, display.get());
    }
    ~LoopTestHost() override
    {
        // The thread goes first because it works on the display and the play state. The explicit
        // reset matters: jumpMutex and the vectors behind it are declared after `thread`, so they
        // would otherwise be destroyed before it.
        thread->Stop();
        thread.reset();
        display->InitSourceSurfaces(0);
        display->InitSurfaces(0);
        display->InitDirectDraw(0);
    }

    // The hour load of 07:00 (2024-01-15) for the channels and their start
    // at hh:mm:ss with the speed code, as the panel's play steps do them.
    void LoadAndPlay(const std::vector<int>& channels, int minute, int second, std::int32_t speed, int hour = 7,
                     int ms = 0)
    {
        SYSTEMTIME day = platform::testing::MakeSystemTime(2024, 1, 15);
        player.BuildDate(day);
        for (int ch : channels) {
            SYSTEMTIME h = platform::testing::MakeSystemTime(2024, 1, 15, hour);
            player.BuildSecond(static_cast<std::uint32_t>(ch), h);
            for (int s = 0; s < kSecondsPerHour; ++s) {
                const bool video = player.IsSecondDataValid(static_cast<std::uint32_t>(ch), static_cast<std::uint32_t>(s));
                state.ch[ch].secondTable[s] = video ? 1 : 0;
                // The union over the channels: a second counts as soon as one of them has video
                // there.
                if (video)
                    state.allSeconds[s] = 1;
            }
        }
        const SYSTEMTIME start = platform::testing::MakeSystemTime(2024, 1, 15, hour, minute, second, ms);
        // A separate loop, so that no channel is set playing before the second tables of all the
        // listed channels are filled.
        for (int ch : channels) {
            const auto uch = static_cast<std::uint32_t>(ch);
            SearchChannel& c = state.ch[ch];
            player.SetPlayTime(uch, start);
            player.SetPlaySpeed(uch, speed);
            player.Play(uch);
            player.PlayTimerStart(uch);
            c.speed.store(speed);
            c.startTicks.store(FileTimeTicks(platform::testing::MakeFileTime(2024, 1, 15, hour, minute, second, ms)));
            // Counted within the hour: 10 minutes 5 seconds gives 605, whatever `hour` is.
            c.second.store(minute * 60 + second);
            // Stored after the speed, start ticks and second, so a loop that sees 1 here also
            // finds those three in place.
            c.fPlay.store(1);
            // Overwritten on each round, so the last channel of the list ends up as master: {0, 3}
            // leaves 3.
            state.master.store(ch);
        }
        state.currentSecond.store(minute * 60 + second);
    }

    // Derives each channel's resolution from its width alone. A width that is not 640, 720 or 768
    // counts as 320x240, which also covers a channel whose size is not yet known.
    void SetFormats()
    {
        std::int32_t flags[16];
        std::int32_t resolution[16];
        for (int ch = 0; ch < 16; ++ch) {
            flags[ch] = 1;
            resolution[ch] = CR_320x240;
            const std::uint32_t w = state.ch[ch].width.load();
            if (w == 640)
                resolution[ch] = CR_640x480;
            else if (w == 720)
                resolution[ch] = CR_720x480;
            else if (w == 768)
                resolution[ch] = CR_768x576;
        }
        display->SetChannelFormat(flags, resolution, 0);
    }

    // --- ISearchDisplayHost ------------------------------------------------
    SearchPlayState& PlayState() override { return state; }
    CPlayBackManager* PlayBackManager() override { return &player; }
    CDisplay* Display() override { return display.get(); }
    QObject* PlayWindow() override { return this; }
    void UpdateDecoderSizes(int channel) override
    {
        SearchChannel& c = state.ch[channel];
        decoders[channel].Setup(c.width.load(), c.height.load());
        SetFormats();
        // Counted last, so a test that waits for this number finds the decoder and the display
        // formats already changed.
        ++resizes[channel];
    }
    int OnJumpTime(int second, std::int32_t speed) override
    {
        {
            // The inner block frees the mutex before the thread object is called. The test chooses
            // the loop's answer beforehand through jumpResult.
            const std::lock_guard<std::mutex> lock(jumpMutex);
            jumps.push_back(Jump{second, speed, state.currentSecond.load()});
        }
        thread->SetPause(0);
        return jumpResult.load();
    }
    int DrawPanoramaCell(int channel, const std::uint8_t* frame) override
    {
        {
            const std::lock_guard<std::mutex> lock(jumpMutex);
            // The mask keeps the index within the 16 entries: channel 17 would be noted under 1.
            panoramaDrawn[channel & 15].push_back(state.ch[channel & 15].current);
        }
        display->DrawImageToCell(channel, frame, panoramaCell.load());
        return panoramaCell.load();
    }
    void DrawPanoramaTexts(int, const char*, const char*) override {}
    // Wraps from cell 15 to cell 0.
    void NextPanoramaCell() override { panoramaCell.store((panoramaCell.load() + 1) % 16); }

    // PlayWindow() hands out this object, so messages for the panel's window arrive here. Every
    // ui::MessageEvent is taken as handled, but only the play-ended one is counted. A posted
    // message is counted once the thread this object lives in processes its events, not when it is
    // posted.
    bool event(QEvent* e) override
    {
        if (e->type() == ui::MessageEvent::eventType()) {
            const auto* message = static_cast<ui::MessageEvent*>(e);
            if (message->message == kPlayEndedMessage)
                ++playEnded;
            return true;
        }
        return QObject::event(e);
    }

    RecordedHours& m_hours;
    QWidget window;
    CCoordinateManager layout;
    CPlayBackManager player;
    std::unique_ptr<CDisplay> display;
    SearchPlayState state;
    RecordingDecoder decoders[16];
    std::vector<std::uint8_t> buffers[16];
    std::unique_ptr<CSearchDisplayThread> thread;
    std::atomic<int> playEnded{0};
    std::atomic<int> resizes[16] = {};
    std::atomic<int> jumpResult{0};
    std::atomic<int> panoramaCell{0};
    // Guards both `jumps` and `panoramaDrawn`; a test takes it to read either while the loop is
    // running.
    std::mutex jumpMutex;
    struct Jump {
        int target;
        std::int32_t speed;
        int from; // the panel's current second when the loop jumped
    };
    std::vector<Jump> jumps;
    // The frames (indexes in their file) drawn in panorama cells, per channel.
    std::vector<std::int32_t> panoramaDrawn[16];
};

} // namespace searchtest
