// The playback panel's frame stepping: "Play Previous Frame" through the
// shown channels' back-step rings, and "Play Next Frame".
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "PictureSize.h"
#include "outside/decoder/CKV263Decoder.h"
#include "search/panel/CDisplay.h"
#include "search/panel/CDvrPManager.h"
#include "search/panel/CLeapBuffer.h"
#include "search/panel/CWaitDlg.h"
#include "store/CPlayBackManager.h"
#include "ui/MessageBox.h"
#include "ui/controls/CSkinButton.h"
#include "ui/controls/CSkinSlider.h"

namespace {

constexpr int kMaxRun = 30;      // pictures a ring takes from an intra picture
constexpr int kCutRun = 21;      // a longer run keeps the intra picture and 20 after it
constexpr int kLayoutSingle = 0;
constexpr int kLayoutQuad = 1;
constexpr const char* kNoMemoryText = "Not Enough Virtual Memory\nYou Can't use BackFrame function ";

// StopForStep walks this list and checks Stop alone, so one button of the group looks pressed once
// a step has halted playback.
constexpr int kPlayButtonIds[6] = {CDvrPManager::kIdStop,     CDvrPManager::kIdPlay,
                                   CDvrPManager::kIdPlayX2,   CDvrPManager::kIdBackPlay,
                                   CDvrPManager::kIdBackPlayX2, CDvrPManager::kIdPlayAllX2};

// The resolution code a coded picture of another size keeps as its kind.
std::uint8_t CodedKindOf(std::uint32_t width, std::uint32_t height)
{
    // The loop relies on the codes from CR_160x120 to CR_640x240 being consecutive. Both sides
    // must match exactly, and a code without a size is passed over.
    for (int code = CR_160x120; code <= CR_640x240; ++code) {
        const auto size = CaptureResolutionSize(code);
        if (size && static_cast<std::uint32_t>(size->width) == width && static_cast<std::uint32_t>(size->height) == height)
            return static_cast<std::uint8_t>(code);
    }
    // A size that matches no code is still marked as coded, so ShowFromRing knows it has to decode
    // the slot.
    return CLeapBuffer::kKindCoded;
}

// The second within the hour, 0 to 3599 for a valid time: 14:05:09 gives 5 * 60 + 9 = 309. The
// hour is dropped.
int SecondOf(const SYSTEMTIME& t) { return t.wMinute * 60 + t.wSecond; }

} // namespace

// Backward stepping works in the panorama, the single layout and the quad layout. Without a
// display the answer is false, so callers that pass this test may use m_pDisplay unchecked.
bool CDvrPManager::StepView() const
{
    if (!m_pDisplay)
        return false;
    const int layout = m_pDisplay->GetSplitMode();
    return m_play.panorama.load() != 0 || layout == kLayoutSingle || layout == kLayoutQuad;
}

// Entry k is the channel that ring k has to serve, and callers compare the two before using a
// ring. The caller's array needs room for kBackStepBuffers entries. An unsupported view returns 0
// and leaves the array alone.
int CDvrPManager::SteppedChannels(int* channels) const
{
    if (!StepView())
        return 0;
    // The panorama lays successive pictures of one channel out over its cells, so like the single
    // layout it steps the selected channel only.
    if (m_play.panorama.load() != 0 || m_pDisplay->GetSplitMode() == kLayoutSingle) {
        channels[0] = m_pDisplay->GetSelectedChannel();
        return 1;
    }
    // The first cell of the shown page. The mask below wraps cell numbers into 0 to 15; with four
    // rings, page 2 covers cells 8 to 11.
    const int first = m_pDisplay->GetPage() * kBackStepBuffers;
    for (int k = 0; k < kBackStepBuffers; ++k)
        channels[k] = m_pDisplay->ChannelOfCell((first + k) & 15);
    return kBackStepBuffers;
}

// Searches downward from index, which is itself a candidate: with intra pictures at 40 and 60,
// index 57 gives 40. The result 0 can mean that picture 0 is intra, that none was found or that
// the time could not be read, so the caller has to look at its target as well. A negative index
// skips the loop and leaves *time unset.
int CDvrPManager::FindPreviousIntra(int channel, int index, SYSTEMTIME* time)
{
    const auto ch = static_cast<std::uint32_t>(channel);
    for (int i = index; i >= 0; --i)
        if (m_pPlayBack->IsIFrame(ch, i) != 0) {
            SYSTEMTIME t{};
            if (m_pPlayBack->GetPlayTime(ch, static_cast<std::uint32_t>(i), t) != KVSTATUS_SUCCESS)
                return 0;
            if (time != nullptr)
                *time = t;
            return i;
        }
    return 0;
}

// Loads one ring with the run that ends at targets[channel] and starts at the nearest intra
// picture before it. Both arrays are indexed by channel, not by ring, and the ring's m_nChannel
// must be set beforehand. targets[channel] is rewritten when the search moves to an earlier run or
// file. Returns 0 when no run could be loaded.
int CDvrPManager::FillLeapBuffer(int ring, int* targets, int* runStarts)
{
    CLeapBuffer* buffer = m_pLeapBuffer[ring & 3].get();
    if (buffer == nullptr || !m_pPlayBack)
        return 0;
    // Decoding is paused before the fill may switch the channel's open file and run its decoder.
    if (m_pDisplayThread && m_pDisplayThread->IsPauseRequested() == 0)
        PauseDecoding(1);
    buffer->Reset();
    const int channel = buffer->m_nChannel & 15;
    const auto ch = static_cast<std::uint32_t>(channel);
    SearchChannel& c = m_play.ch[channel];
    if (m_stepBuffer.size() < SearchPlayState::kDecodeBufferBytes)
        m_stepBuffer.assign(SearchPlayState::kDecodeBufferBytes, 0);

    int target = targets[channel];
    // A run whose intra picture is too long for a slot cannot be shown: the
    // fill goes on with the run before it.
    for (;;) {
        SYSTEMTIME t{};
        int first = FindPreviousIntra(channel, target, &t);
        // Callers ask for the run start minus 1, so a run that began at picture 0 leads to a
        // target of -1.
        if (first == 0 && target == -1) {
            // The wanted picture lies before the open file.
            const std::int32_t file = m_pPlayBack->GetFileNum(ch);
            // File 0 has no predecessor, so the fill gives up here with the present file still
            // open.
            if (file <= 0)
                return 0;
            m_pPlayBack->CloseFile(ch);
            m_pPlayBack->OpenFile(ch, file - 1);
            // The target now counts within the file just opened, so it is stored back for the
            // caller and the intra search is repeated from that file's end.
            target = m_pPlayBack->GetImageEnd(ch);
            targets[channel] = target;
            first = FindPreviousIntra(channel, target, &t);
        }
        if (first < 1 && target < 1)
            return 0;
        int count = target - first + 1;
        // The limit keeps the run within kept[] and below the 32 pictures PushFirst accepts. With
        // first 100 and target 140 the run would be 41 long, so target becomes 120 and 21 pictures
        // remain. The front of the run is the part kept because decoding has to begin at the intra
        // picture.
        if (count > kMaxRun || count < 0) {
            target = first + kCutRun - 1;
            count = kCutRun;
        }

        // The pictures the ring can take: a coded picture only when it fits a slot.
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        if (m_pPlayBack->GetResolution(ch, &width, &height) != KVSTATUS_SUCCESS)
            return 0;
        // A decoded 320x240 picture takes 320 * 240 * 3 / 2 = 115200 bytes, exactly one slot, so
        // this size is stored decoded. Other sizes are stored as coded data and decoded when
        // shown.
        const bool decoded = width == 320 && height == 240;
        int kept[kMaxRun];
        int keptCount = 0;
        bool intraFits = true;
        // This pass only selects and counts. PushFirst derives every slot position from the final
        // count, so the count must be known before the first picture is stored. The pointer is
        // compared with null after the release but not read.
        for (int i = first; i <= target && keptCount < kMaxRun; ++i) {
            std::uint8_t* data = nullptr;
            std::uint32_t size = 0;
            if (m_pPlayBack->AcquirePicture(ch, static_cast<std::uint32_t>(i), &data, &size) != KVSTATUS_SUCCESS)
                continue;
            m_pPlayBack->ReleasePicture(ch, static_cast<std::uint32_t>(i), data);
            if (data == nullptr || size == 0 || (!decoded && size > CLeapBuffer::kSlotBytes)) {
                if (i == first)
                    intraFits = false;
                continue;
            }
            kept[keptCount++] = i;
        }
        if (!decoded && !intraFits) {
            // Each retry puts the target below the intra picture just rejected, so the loop cannot
            // repeat a run and ends once the target drops under 0.
            target = first - 1;
            if (target < 0)
                return 0;
            targets[channel] = target;
            continue;
        }
        if (keptCount == 0)
            return 0;

        // The decoder has to be set up for the new size before any picture of this run is decoded.
        // The output size is one and a half bytes per pixel.
        if (width != c.width.load() || height != c.height.load()) {
            c.width.store(width);
            c.height.store(height);
            c.outputSize.store(width * height * 3 / 2);
            const std::lock_guard<std::mutex> lock(m_play.resizeLock);
            UpdateDecoderSizes(channel);
        }
        const std::uint8_t kind = decoded ? CLeapBuffer::kKindDecoded : CodedKindOf(width, height);
        const std::uint32_t outputSize = std::min(c.outputSize.load(), SearchPlayState::kDecodeBufferBytes);
        for (int k = 0; k < keptCount; ++k) {
            const int i = kept[k];
            std::uint8_t* data = nullptr;
            std::uint32_t size = 0;
            if (m_pPlayBack->AcquirePicture(ch, static_cast<std::uint32_t>(i), &data, &size) != KVSTATUS_SUCCESS)
                continue;
            SYSTEMTIME time{};
            m_pPlayBack->GetPlayTime(ch, static_cast<std::uint32_t>(i), time);
            const std::uint8_t* frame = data;
            std::uint32_t length = size;
            // Pictures are decoded in ascending order because each may build on the one before.
            // Afterwards the decoder stands at the end of the run, not at the picture on screen,
            // which is why OnPlayRightOne replays a run before it goes forward.
            if (decoded) {
                std::uint8_t type = 0;
                if (c.decoder != nullptr)
                    c.decoder->Decompress(&type, data, size, m_stepBuffer.data(), outputSize);
                frame = m_stepBuffer.data();
                length = CLeapBuffer::kSlotBytes;
            }
            // The first picture lands in the highest slot and the later ones below it, so the last
            // picture of the run is in slot 0 and is popped first.
            if (k == 0)
                buffer->PushFirst(keptCount, length, frame, kind, time);
            else
                buffer->PushNext(length, frame, kind, time);
            // The number goes to the slot written last, so this call has to follow its push
            // directly.
            buffer->SetFrameIndex(i);
            m_pPlayBack->ReleasePicture(ch, static_cast<std::uint32_t>(i), data);
        }
        // Stored only after a successful fill. The stepping code compares it with the picture last
        // shown to see that a run is used up.
        runStarts[channel] = first;
        return 1;
    }
}

// Expects a decoded picture; both ring steps and forward steps end here.
void CDvrPManager::DrawSteppedPicture(int channel, const std::uint8_t* frame, const SYSTEMTIME& time)
{
    const std::uint8_t flags = m_pDisplay->GetCaptionFlags();
    char timeText[32] = {};
    std::snprintf(timeText, sizeof(timeText), "%02d:%02d:%02d.%03d", time.wHour, time.wMinute, time.wSecond,
                  time.wMilliseconds);
    if (m_play.panorama.load() != 0) {
        // The returned cell serves the time table and the texts as well, so the move to the next
        // cell has to wait until all three are done.
        const int cell = DrawPanoramaCell(channel, frame);
        m_play.timeTable.Set(cell, time);
        char channelText[24] = {};
        std::snprintf(channelText, sizeof(channelText), "CH : %2d", channel + 1);
        // A null text stands for a caption that is switched off.
        DrawPanoramaTexts(cell, (flags & CDisplay::kCaptionChannel) != 0 ? channelText : nullptr,
                          (flags & CDisplay::kCaptionTime) != 0 ? timeText : nullptr);
        NextPanoramaCell();
        return;
    }
    m_pDisplay->SetPictureFlag(channel, 1);
    m_pDisplay->DrawChannelImage(channel, frame);
    // In the single layout another channel's picture is handed over without captions, which would
    // otherwise be drawn for a channel that is not selected.
    if (m_pDisplay->GetSplitMode() == kLayoutSingle && channel != m_pDisplay->GetSelectedChannel())
        return;
    if ((flags & CDisplay::kCaptionChannel) != 0) {
        char channelText[24] = {};
        std::snprintf(channelText, sizeof(channelText), "CH: %2d", channel + 1);
        m_pDisplay->DrawChannelNumber(channel, channelText, m_play.ch[channel].audio.load());
    }
    if ((flags & CDisplay::kCaptionTime) != 0)
        m_pDisplay->DrawTimeText(channel, timeText);
}

// Pops one step from a ring, decodes it into work if needed and draws it. firstPanorama and
// lowestSecond are shared by the caller's whole loop over the rings. Returns 0 when nothing was
// drawn.
int CDvrPManager::ShowFromRing(int ring, std::uint8_t* work, bool* firstPanorama, int* lowestSecond)
{
    CLeapBuffer* buffer = m_pLeapBuffer[ring & 3].get();
    if (buffer == nullptr || !buffer->IsAllocated())
        return 0;
    const int channel = buffer->m_nChannel & 15;
    SearchChannel& c = m_play.ch[channel];
    std::uint32_t length = 0;
    std::uint8_t kind = 0;
    SYSTEMTIME time{};
    const std::uint8_t* slot = buffer->Pop(&length, &kind, &time);
    // Kind 0 marks a slot that was never filled or has already been popped.
    if (slot == nullptr || kind == 0)
        return 0;
    int index = buffer->GetFrameIndex();
    // Of a coded run only the intra picture is shown, as it can be decoded alone. For a run from
    // 100 to 110 the pops go from 110 down to 100, and 100 is drawn. The count stops the search
    // after one full turn of the ring.
    if (kind != CLeapBuffer::kKindDecoded) {
        // A coded picture needs its run's intra picture.
        for (int n = 1; buffer->IsValid() == 0 && index != m_nLeapRunStart[channel] && n < CLeapBuffer::kSlots; ++n) {
            std::uint32_t nextLength = 0;
            std::uint8_t nextKind = 0;
            SYSTEMTIME nextTime{};
            const std::uint8_t* next = buffer->Pop(&nextLength, &nextKind, &nextTime);
            if (next == nullptr || nextKind == 0)
                break;
            slot = next;
            length = nextLength;
            kind = nextKind;
            time = nextTime;
            index = buffer->GetFrameIndex();
        }
    }
    // The position is recorded before decoding, so a picture that fails to decode is still passed
    // and the next step moves on from it.
    m_nLeapShown[channel] = index;
    c.current = index;
    c.shown.store(index);
    if (m_pPlayBack->IsIFrame(static_cast<std::uint32_t>(channel), index) != 0)
        c.lastIntra.store(index);

    if (kind == CLeapBuffer::kKindDecoded) {
        std::memcpy(work, slot, CLeapBuffer::kSlotBytes);
    } else {
        std::uint8_t type = 0;
        const std::uint32_t outputSize = std::min(c.outputSize.load(), SearchPlayState::kDecodeBufferBytes);
        if (c.decoder == nullptr || c.decoder->Decompress(&type, slot, length, work, outputSize) != 1)
            return 0;
    }
    *lowestSecond = std::min(*lowestSecond, SecondOf(time));
    m_stShown = time;
    // The panorama is cleared once per step, at the first picture that is ready to draw. If no
    // picture can be decoded, the old cells stay on screen.
    if (m_play.panorama.load() != 0 && *firstPanorama) {
        *firstPanorama = false;
        m_nPanoramaCell = 0;
        m_play.timeTable.Clear();
        m_pDisplay->SetPictureFlags(0);
        m_pDisplay->RedrawScreen(1);
    }
    DrawSteppedPicture(channel, work, time);
    return 1;
}

// Takes one picture from each ring that matches its channel and fills nothing, so StepBackward
// comes here only when no ring needs a refill.
void CDvrPManager::ShowPreviousFrame()
{
    if (!StepView())
        return;
    if (m_stepBuffer.size() < SearchPlayState::kDecodeBufferBytes)
        m_stepBuffer.assign(SearchPlayState::kDecodeBufferBytes, 0);
    m_bBackStepActive = 1;
    int channels[kBackStepBuffers] = {};
    const int count = SteppedChannels(channels);
    bool firstPanorama = true;
    // kSeconds doubles as the mark for no picture shown. Otherwise the earliest picture sets the
    // current second: 309 and 312 give 309.
    int lowest = kSeconds;
    for (int k = 0; k < count; ++k)
        if (m_pLeapBuffer[k] && m_pLeapBuffer[k]->m_nChannel == channels[k])
            ShowFromRing(k, m_stepBuffer.data(), &firstPanorama, &lowest);
    if (lowest < kSeconds)
        m_play.currentSecond.store(lowest);
}

// Loads the rings that have run out but draws nothing. The result is 1 if at least one ring was
// filled.
int CDvrPManager::RefillLeapBuffers()
{
    if (!StepView() || !m_pPlayBack)
        return 0;
    int channels[kBackStepBuffers] = {};
    const int count = SteppedChannels(channels);
    int filled = 0;
    for (int k = 0; k < count; ++k) {
        CLeapBuffer* ring = m_pLeapBuffer[k].get();
        const int ch = channels[k];
        if (ring == nullptr || ring->m_nChannel != ch)
            continue;
        // An empty ring keeps the target it already has, because no run was shown that would move
        // it.
        if (ring->IsEmpty() != 0) {
            ring->Reset();
            filled |= FillLeapBuffer(k, m_nLeapTarget, m_nLeapRunStart);
        } else if (m_nLeapShown[ch] == m_nLeapRunStart[ch]) {
            ring->Reset();
            // The next run ends just before the one used up: a start of 100 gives 99. A start of 0
            // gives -1, which sends FillLeapBuffer to the earlier file.
            m_nLeapTarget[ch] = m_nLeapRunStart[ch] - 1;
            filled |= FillLeapBuffer(k, m_nLeapTarget, m_nLeapRunStart);
        }
    }
    return filled;
}

// Creates the rings, starts a new backward series if needed and shows its first pictures. It is
// all or nothing: if one ring gets no memory, the others are dropped too.
int CDvrPManager::PrepareLeapBuffers()
{
    bool failed = false;
    for (int k = 0; k < kBackStepBuffers; ++k) {
        if (!m_pLeapBuffer[k])
            m_pLeapBuffer[k] = std::make_unique<CLeapBuffer>();
        // Allocate keeps an existing block, so calling this again does not lose the pictures a
        // ring holds.
        if (m_pLeapBuffer[k]->Allocate() == 0) {
            failed = true;
            m_pLeapBuffer[k].reset();
            continue;
        }
        if (m_pDisplay)
            m_pLeapBuffer[k]->m_nChannel = m_pDisplay->ChannelOfCell(k);
    }
    if (failed) {
        // Backward stepping stays off: no ring is kept.
        for (auto& ring : m_pLeapBuffer)
            ring.reset();
        ui::messageBox(QString::fromLatin1(kNoMemoryText), QString());
        return 0;
    }
    if (!StepView() || !m_pPlayBack)
        return 0;
    if (m_stepBuffer.size() < SearchPlayState::kDecodeBufferBytes)
        m_stepBuffer.assign(SearchPlayState::kDecodeBufferBytes, 0);

    int channels[kBackStepBuffers] = {};
    const int count = SteppedChannels(channels);
    // A new series forgets the old positions. This test must come before m_bBackStepActive is set
    // below.
    if (m_bBackStepActive == 0 || m_bViewChanged.load() != 0) {
        std::fill(std::begin(m_nLeapShown), std::end(m_nLeapShown), 0);
        std::fill(std::begin(m_nLeapRunStart), std::end(m_nLeapRunStart), 0);
        std::fill(std::begin(m_nLeapTarget), std::end(m_nLeapTarget), 0);
        for (int k = 0; k < count; ++k) {
            const int ch = channels[k];
            m_pLeapBuffer[k]->m_nChannel = ch;
            if (m_play.ch[ch].fPlay.load() != 0) {
                // The series starts one picture before the one on screen. The ring is emptied with
                // it, because the loop below would replace this target with run start 0 minus 1 if
                // the ring still held pictures.
                m_nLeapTarget[ch] = m_play.ch[ch].shown.load() - 1;
                m_pLeapBuffer[k]->Reset();
            }
        }
    }
    m_bBackStepActive = 1;
    bool firstPanorama = true;
    int lowest = kSeconds;
    int shown = 0;
    for (int k = 0; k < count; ++k) {
        const int ch = channels[k];
        CLeapBuffer* ring = m_pLeapBuffer[k].get();
        if (m_play.ch[ch].fPlay.load() == 0 || m_pPlayBack->IsFileOpen(static_cast<std::uint32_t>(ch)) == 0)
            continue;
        // Pictures of the run are still unseen, so this step needs no file access for a new run.
        if (ring->IsEmpty() == 0 && m_nLeapShown[ch] != m_nLeapRunStart[ch]) {
            shown |= ShowFromRing(k, m_stepBuffer.data(), &firstPanorama, &lowest);
            continue;
        }
        if (ring->IsEmpty() == 0)
            m_nLeapTarget[ch] = m_nLeapRunStart[ch] - 1;
        ring->Reset();
        if (FillLeapBuffer(k, m_nLeapTarget, m_nLeapRunStart) != 0)
            shown |= ShowFromRing(k, m_stepBuffer.data(), &firstPanorama, &lowest);
    }
    if (lowest < kSeconds)
        m_play.currentSecond.store(lowest);
    return 1;
}

// Returns true if playback was running and has now been stopped. Both step commands then return,
// so the first click only stops and the next one steps.
bool CDvrPManager::StopForStep()
{
    if (!m_pPlayBack)
        return false;
    bool running = false;
    if (m_play.allChannels.load() != 0) {
        // With all channels playing, one channel with a positive speed is enough; otherwise only
        // the selected channel counts.
        for (const auto& c : m_play.ch)
            running = running || c.speed.load() > 0;
    } else {
        std::int32_t speed = 0;
        m_pPlayBack->GetPlaySpeed(static_cast<std::uint32_t>(m_nSelectedChannel.load() & 15), speed);
        running = speed > 0;
    }
    if (!running)
        return false;
    for (int id : kPlayButtonIds)
        if (auto* button = itemAs<CSkinButton>(id))
            button->SetCheck(id == kIdStop);
    StopByUser();
    return true;
}

// Chooses between preparing the rings, refilling them and simply showing the next stored picture.
// A stale view outranks a used-up ring, since a refill would continue runs of the wrong channels.
void CDvrPManager::StepBackward()
{
    if (m_bBusy.load() != 0 || m_bDataLoaded.load() == 0 || !m_pPlayBack || !m_pDisplay)
        return;
    if (StopForStep())
        return;
    if (!StepView())
        return;
    int channels[kBackStepBuffers] = {};
    const int count = SteppedChannels(channels);
    const bool quad = m_play.panorama.load() == 0 && m_pDisplay->GetSplitMode() == kLayoutQuad;
    bool refill = false;
    bool rings = false;
    // Another page or channel than the rings serve (Next Channel, the
    // panorama) is a change of view too.
    bool otherChannels = false;
    for (int k = 0; k < count; ++k) {
        const int ch = channels[k];
        CLeapBuffer* ring = m_pLeapBuffer[k].get();
        if (ring == nullptr)
            continue;
        rings = true;
        otherChannels = otherChannels || ring->m_nChannel != ch;
        // A quad channel that is not playing must not trigger a refill for the others.
        if (quad && m_play.ch[ch].fPlay.load() == 0)
            continue;
        const bool usedUp = m_nLeapShown[ch] == m_nLeapRunStart[ch];
        const bool empty = ring->IsEmpty() != 0;
        // In the quad layout an empty ring asks for a refill only if the channel has an earlier
        // file.
        if (usedUp || (empty && (!quad || m_pPlayBack->GetFileNum(static_cast<std::uint32_t>(ch)) > 0)))
            refill = true;
    }
    if (m_bBackStepActive == 0 || !rings || otherChannels || m_bViewChanged.load() != 0) {
        RunWaitDialog(CWaitDlg::kKindPrepareSteps);
        // PrepareLeapBuffers reads this flag to restart its positions, so it is cleared only after
        // the dialog.
        m_bViewChanged.store(0);
    } else if (refill) {
        RunWaitDialog(CWaitDlg::kKindRefillSteps);
    } else {
        ShowPreviousFrame();
    }
}

// Moves each stepped channel one picture forward and ends the backward series. A channel whose
// picture cannot be had is skipped without holding up the rest.
void CDvrPManager::OnPlayRightOne()
{
    if (m_bBusy.load() != 0 || m_bDataLoaded.load() == 0 || !m_pPlayBack || !m_pDisplay)
        return;
    if (StopForStep())
        return;
    if (m_play.allChannels.load() == 0)
        return;
    int channels[kChannels] = {};
    int count = 0;
    const int layout = m_pDisplay->GetSplitMode();
    if (m_play.panorama.load() != 0 || layout == kLayoutSingle) {
        channels[count++] = m_pDisplay->GetSelectedChannel();
    } else if (layout == kLayoutQuad) {
        count = SteppedChannels(channels);
    } else {
        // The other layouts have no rings, and all channels step together.
        for (int ch = 0; ch < kChannels; ++ch)
            channels[count++] = ch;
    }
    if (m_stepBuffer.size() < SearchPlayState::kDecodeBufferBytes)
        m_stepBuffer.assign(SearchPlayState::kDecodeBufferBytes, 0);
    std::uint8_t* work = m_stepBuffer.data();
    m_bStopped.store(1);
    if (m_pDisplayThread && m_pDisplayThread->IsPauseRequested() == 0)
        PauseDecoding(1);

    int lowest = kSeconds;
    for (int n = 0; n < count; ++n) {
        const int channel = channels[n] & 15;
        const auto ch = static_cast<std::uint32_t>(channel);
        SearchChannel& c = m_play.ch[channel];
        if (c.fPlay.load() == 0 || m_pPlayBack->IsFileOpen(ch) == 0)
            continue;
        bool hasRing = false;
        for (const auto& ring : m_pLeapBuffer)
            hasRing = hasRing || (ring && ring->m_nChannel == channel);
        // A picture size the channel does not have yet sets its decoder up again.
        auto followSize = [&] {
            std::uint32_t width = 0;
            std::uint32_t height = 0;
            if (m_pPlayBack->GetResolution(ch, &width, &height) != KVSTATUS_SUCCESS)
                return false;
            // A size of zero leaves the decoder as it is and still counts as success.
            if (width != 0 && height != 0 && (width != c.width.load() || height != c.height.load())) {
                c.width.store(width);
                c.height.store(height);
                c.outputSize.store(width * height * 3 / 2);
                const std::lock_guard<std::mutex> lock(m_play.resizeLock);
                UpdateDecoderSizes(channel);
            }
            return true;
        };
        auto decode = [&](const std::uint8_t* data, std::uint32_t size) {
            std::uint8_t type = 0;
            const std::uint32_t outputSize = std::min(c.outputSize.load(), SearchPlayState::kDecodeBufferBytes);
            return c.decoder != nullptr && data != nullptr &&
                   c.decoder->Decompress(&type, data, size, work, outputSize) == 1;
        };

        int index = 0;
        SYSTEMTIME readTime{};
        std::uint8_t* data = nullptr;
        std::uint32_t size = 0;
        KVSTATUS status = KVSTATUS_SUCCESS;
        if (m_bBackStepActive != 0 && hasRing) {
            // The decoder is brought to the picture last shown backward.
            const int shown = m_nLeapShown[channel];
            // If 57 was shown and 50 is the nearest intra picture, 50 to 57 are decoded without
            // being drawn, and 58 is the picture to show.
            int intra = shown;
            while (intra > 0 && m_pPlayBack->IsIFrame(ch, intra) == 0)
                --intra;
            for (int i = intra; i <= shown; ++i) {
                int frame = i;
                std::uint8_t* p = nullptr;
                std::uint32_t s = 0;
                SYSTEMTIME t{};
                if (m_pPlayBack->MoveToSuelPicture(ch, frame, &p, &s, t) != KVSTATUS_SUCCESS)
                    continue;
                if (followSize())
                    decode(p, s);
                m_pPlayBack->ReleasePicture(ch, static_cast<std::uint32_t>(frame), p);
            }
            index = shown + 1;
        } else if (m_bBackStepActive != 0) {
            // Without a ring the channel restarts at its last intra picture, which needs no
            // earlier one.
            index = c.lastIntra.load();
        } else {
            // In plain forward stepping the decoder already stands at the shown picture, so the
            // next one can follow directly.
            index = c.shown.load() + 1;
        }
        status = m_pPlayBack->MoveToSuelPicture(ch, index, &data, &size, readTime);
        if (status != KVSTATUS_SUCCESS)
            continue;
        // The position advances even if decoding fails below, so a bad picture cannot block
        // stepping.
        c.current = index;
        c.shown.store(index);
        m_stStep[channel] = readTime;
        if (!followSize()) {
            m_pPlayBack->ReleasePicture(ch, static_cast<std::uint32_t>(index), data);
            continue;
        }
        if (data != nullptr && size != 0) {
            SYSTEMTIME time{};
            m_pPlayBack->GetPlayTime(ch, static_cast<std::uint32_t>(index), time);
            const int intra = m_pPlayBack->IsIFrame(ch, index);
            if (intra != 0)
                c.lastIntra.store(index);
            Log("[OnPlayRightOne] [CH :%2d]MoveToNextPicture Start no : %2d is IFRame %d Size : %2d "
                "Minute:%2d Second:%2d.%3d",
                channel, index, intra, static_cast<int>(size), time.wMinute, time.wSecond, time.wMilliseconds);
            lowest = std::min(lowest, SecondOf(time));
            m_stShown = time;
            if (decode(data, size))
                DrawSteppedPicture(channel, work, time);
        }
        m_pPlayBack->ReleasePicture(ch, static_cast<std::uint32_t>(index), data);
    }
    // The next backward step therefore prepares the rings anew from the pictures now shown.
    m_bBackStepActive = 0;
    if (lowest < kSeconds)
        m_play.currentSecond.store(lowest);
    // If nothing was shown, the bar is set to the unchanged current second.
    if (auto* bar = itemAs<CSkinSlider>(kIdTimeBar))
        bar->SetPosition(m_play.currentSecond.load(), true);
}
