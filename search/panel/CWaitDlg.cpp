/*
 * Runs one long panel operation behind a small modal box, driven by timers on the dialog's own
 * event loop. DoModal prepares the box and arms a timer chosen from the operation kind. OnTimer
 * then does the work in one blocking call and arms timer 0, whose tick ends the dialog with OK.
 * The kind, the panel and, for an hour load, the hour must therefore be set before DoModal. The
 * jump is worked out here on the panel's play state and the store, while the other operations are
 * calls into the panel.
 */
#include "search/panel/CWaitDlg.h"

#include <cstdio>

#include "outside/decoder/CKV263Decoder.h"
#include "search/panel/CDisplay.h"
#include "search/panel/CDvrPManager.h"
#include "search/panel/CPanelHost.h"
#include "store/CPlayBackManager.h"
#include "ui/Module.h"

CWaitDlg::CWaitDlg() : BTCDialog(nullptr, Kind::TopLevel)
{
    setObjectName(QStringLiteral("CWaitDlg"));
    onTimer([this](int id) { OnTimer(id); });
    // The dialog ends only when its operation is done.
    onCommand(ui::kIdOk, [] {});
    onCommand(ui::kIdCancel, [] {});
}

CWaitDlg::~CWaitDlg() = default;

int CWaitDlg::SetHour(int hour)
{
    // A refused hour leaves the earlier one in place, and the next hour load uses that.
    if (hour < 0 || hour > 24)
        return 0;
    m_nHour = hour;
    return 1;
}

int CWaitDlg::DoModal()
{
    OnInitDialog();
    return runUntilEnded();
}

bool CWaitDlg::OnInitDialog()
{
    {
        CPanelHost* host = m_pPanel ? m_pPanel->GetHost() : nullptr;
        ui::ScopedResourceModule skin(host ? host->GetSkinLibrary() : nullptr);
        const QImage background = ui::loadBitmap(kBackgroundBitmap);
        if (!background.isNull())
            Initialize(background, ui::kColorKey);
    }
    if (m_pPanel) {
        const QPoint centre = m_pPanel->mapToGlobal(m_pPanel->rect().center());
        move(centre - QPoint(width() / 2, height() / 2));
    }
    // Kind 3 gets a timer that has no case in OnTimer, so it does no work and just closes.
    // kKindNone gets no timer and stays open.
    if (m_nKind != kKindNone && m_nKind >= kKindHourLoad && m_nKind <= kKindRefillSteps)
        // Timers 1 and 2 for the hour load and the jump; kinds 3 to 5 start their own number.
        setTimer(m_nKind <= kKindJump ? m_nKind + 1 : m_nKind, kStartMs);
    return true;
}

void CWaitDlg::OnTimer(int id)
{
    // Stopped first, so the operation runs once however long it takes.
    stopTimer(id);
    if (id == 0) {
        endDialog(ui::kIdOk);
        return;
    }
    if (m_pPanel) {
        switch (id) {
        case 1:
            if (m_pPanel->SelectHour(m_nHour))
                m_pPanel->LoadMinuteData(m_nHour);
            break;
        case 2: JumpToCurrentSecond(); break;
        case 4: m_pPanel->PrepareLeapBuffers(); break;
        case 5:
            m_pPanel->RefillLeapBuffers();
            m_pPanel->ShowPreviousFrame();
            break;
        default: break;
        }
    }
    // Also reached without a panel or for an id with no case, so those runs close too.
    setTimer(0, kCloseMs);
}

// Needs a panel; OnTimer tests for one before calling. Channels are stopped and their ranges
// cleared before the store looks for a common start, because priming, play and sound all begin
// from that start.
void CWaitDlg::JumpToCurrentSecond()
{
    CDvrPManager& panel = *m_pPanel;
    CPlayBackManager* store = panel.GetPlayBackManager();
    CDisplay* display = panel.GetDisplay();
    if (!store || !display)
        return;
    SearchPlayState& state = panel.m_play;
    constexpr int kChannels = CDvrPManager::kChannels;
    const int current = state.currentSecond.load();
    // 1.
    SYSTEMTIME target = panel.m_stLoaded;
    // Second 754 becomes minute 12, second 34; the date and hour stay those of the loaded time.
    target.wMinute = static_cast<std::uint16_t>(current / 60);
    target.wSecond = static_cast<std::uint16_t>(current % 60);
    target.wMilliseconds = 0;
    for (int ch = 0; ch < kChannels; ++ch) {
        const auto uch = static_cast<std::uint32_t>(ch);
        store->Stop(uch);
        store->SetPlayTime(uch, target);
        SearchChannel& c = state.ch[ch];
        c.first = c.limit = c.current = 0;
        c.taken = 0;
    }
    // 2.
    for (int ch = 0; ch < kChannels; ++ch) {
        panel.m_nFirstIndex[ch] = panel.m_nStartIndex[ch] = 0;
        panel.m_bPrimed[ch] = 0;
    }
    display->SetPictureFlags(0);
    // Cleared so that a year still 0 after DecodeFrameSync shows that no common start was
    // delivered.
    panel.m_stSync = {};
    const bool panorama = state.panorama.load() != 0;
    if (panorama) {
        panel.m_nPanoramaCell = 0;
        state.timeTable.Clear();
    }
    // 3.
    store->DecodeFrameSync(panel.m_nFirstIndex, panel.m_nStartIndex, panel.m_stSync);
    // The start found may lie on another second than the one asked for, so currentSecond follows
    // it. Without one, the target stands in.
    if (panel.m_stSync.wYear != 0)
        state.currentSecond = panel.m_stSync.wMinute * 60 + panel.m_stSync.wSecond;
    else
        panel.m_stSync = target;
    const int second = state.currentSecond.load();
    // 4.
    if (!panorama)
        for (int ch = 0; ch < kChannels; ++ch)
            panel.PrimeChannel(ch, panel.m_nFirstIndex[ch], panel.m_nStartIndex[ch], true);
    // 5.
    state.master = -1;
    // The last positive speed in channel order is given to every channel. If none is positive,
    // nothing restarts and master stays -1.
    std::int32_t speed = 0;
    for (const auto& c : state.ch)
        if (c.speed.load() > 0)
            speed = c.speed.load();
    if (speed > 0) {
        for (int ch = 0; ch < kChannels; ++ch) {
            const auto uch = static_cast<std::uint32_t>(ch);
            SearchChannel& c = state.ch[ch];
            c.speed = speed;
            store->SetPlaySpeed(uch, speed);
            // Replaces the target set in step 1, as the common start may differ from it.
            store->SetPlayTime(uch, panel.m_stSync);
            c.startTicks = CDvrPManager::TicksOfTime(panel.m_stSync);
            const KVSTATUS status =
                SecondHasVideo(c.secondTable, second)
                    ? store->Play(uch, static_cast<std::uint32_t>(panel.m_nStartIndex[ch]), panel.m_stSync)
                    : store->Play(uch);
            // A channel lacking an intra picture still counts as playing but cannot become master.
            // The last success wins: if 0, 3 and 7 succeed, 7 paces the loop.
            if (status == KVSTATUS_SUCCESS || status == KVSTATUS_PLAYBACK_NO_I_PICTURE) {
                c.fPlay = 1;
                c.taken = 0;
                if (status == KVSTATUS_SUCCESS)
                    state.master = ch;
            } else {
                c.fPlay = 0;
                c.speed = 0;
            }
        }
        // 6.
        panel.SoundPlay(false);
        const int soundChannel = panel.m_bySoundChannel.load() % kChannels;
        if (state.ch[soundChannel].speed.load() == PLAY_SPEED_FORWARD) {
            int d = panel.m_stSync.wMinute * 60 + panel.m_stSync.wSecond;
            if (panel.m_bPrimed[soundChannel]) {
                const SYSTEMTIME& shown = panel.m_stPrimed[soundChannel];
                // Sound follows the picture on the tile: one primed at 12:34.850 gives 754 + 1 =
                // 755, as it is nearly at the next second.
                d = shown.wMinute * 60 + shown.wSecond + (shown.wMilliseconds >= 800 ? 1 : 0);
            }
            for (auto& s : panel.m_nSoundSecond)
                s = d + 1;
            const int first = panel.FeedSoundSecond(soundChannel, 0, d);
            const int next = panel.FeedSoundSecond(soundChannel, 1, d + 1);
            // One filled half is enough to start the sound, but not without a master.
            if ((first || next) && state.master.load() >= 0)
                panel.SoundPlay(true);
        }
        // 7.
        if (state.master.load() >= 0)
            store->PlayTimerStart(static_cast<std::uint32_t>(state.master.load()));
    }
    // 8.
    if (!panorama)
        for (int ch = 0; ch < kChannels; ++ch)
            if (!SecondHasVideo(state.ch[ch].secondTable, second)) {
                // Comes after priming and also runs when nothing plays.
                display->SetPictureFlag(ch, 0);
                display->DrawNoVideo(ch);
            }
}
