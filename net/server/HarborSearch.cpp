// Remote search and playback: the playback stream sends pictures of its
// channels, the playback control connection answers month, date and hour
// queries and steers the stream. They share the playback members and order
// their work through three events:
//   SearchTransEvent   set: pictures flow; reset: paused
//   RandomAccessEvent  set: no move of the play position is running
//   SendingWaitEvent   set: the stream is not in a turn
#include <algorithm>
#include <cstring>
#include <vector>

#include "net/include/NetMonitor.h"
#include "net/include/NetSearch.h"
#include "net/server/CHarbor.h"
#include "net/server/HarborInternal.h"
#include "platform/LocalTime.h"
#include "platform/Sinks.h"
#include "platform/Socket.h"
#include "store/INetworkPlayBackManager.h"

namespace {

// The store's answer for a channel that has run past its recordings.
constexpr KVSTATUS kPastTheRecordings = 0x60000000; // KVSTATUS_PLAYBACK_TIME_OUT_OF_RANGE

// Pacing of the stream: a pause after each picture fetched, and a short one
// after a failed fetch so that a channel past its recordings does not spin.
constexpr std::uint32_t kPicturePauseMs = 5;
constexpr std::uint32_t kFailedFetchPauseMs = 2;
constexpr std::int32_t kMaxPlaybackDelayMs = 60'000;

int SecondOfHour(const SYSTEMTIME& time) { return time.wMinute * 60 + time.wSecond; }

// What the store hands out must be something we can copy.
bool IsReadable(const std::uint8_t* picture, std::uint32_t size)
{
    return picture != nullptr && size <= kMaxPlaybackPictureSize;
}

std::uint16_t PlaybackResolution(std::uint32_t width)
{
    if (width == 320)
        return 2;
    if (width == 640)
        return 4;
    return 5;
}

bool IsValidDate(const SYSTEMTIME& time)
{
    return time.wYear >= 1601 && time.wMonth >= 1 && time.wMonth <= 12 && time.wDay >= 1 &&
           time.wDay <= platform::DaysInMonth(time.wYear, time.wMonth);
}

} // namespace

void CHarbor::PositionChannel(INetworkPlayBackManager& playBack, int channel, const SYSTEMTIME& time)
{
    if (time.wYear == 0 || !platform::IsValidSystemTime(time))
        return;
    SYSTEMTIME copy = time;
    playBack.SetPlayTime(static_cast<std::uint32_t>(channel), copy);
    if (playBack.Play(static_cast<std::uint32_t>(channel)) == KVSTATUS_SUCCESS)
        m_frameIndex[channel] = static_cast<std::int32_t>(playBack.GetImageStart(static_cast<std::uint32_t>(channel)));
}

bool CHarbor::IsCurrentPlayback(const std::shared_ptr<Session>& session)
{
    std::lock_guard lock(m_sessionLock);
    return session && session == m_streamSession;
}

void CHarbor::SignalPlayback(platform::Event& event)
{
    event.Set();
    std::lock_guard lock(m_sessionLock);
    if (m_streamSession)
        m_streamSession->waker.Wake();
}

void CHarbor::WakePlayback()
{
    m_randomAccessEvent->Set();
    SignalPlayback(*m_searchTransEvent);
}

void CHarbor::EndPlaybackStream(const std::shared_ptr<Session>& session, bool started, std::uint32_t wanted,
                                StartRecord& start)
{
    // The playback ends here for both of its connections: the control
    // connection answers nothing more and is shut down (its own thread
    // closes it), and the playback is free for the next stream.
    session->stop.store(true);
    bool owner = false;
    {
        std::lock_guard lock(m_sessionLock);
        owner = session == m_streamSession;
        if (session->controlSocket != INVALID_SOCKET)
            platform::ShutdownSocket(session->controlSocket);
        if (owner) {
            m_streamSession.reset();
            m_playbackClientCount = 0;
            m_playbackSocket = INVALID_SOCKET;
            m_playbackAlive.store(0);
        }
    }
    EraseClient(start.socket);
    if (owner) {
        m_searchTransEvent->Reset();
        m_sendingWaitEvent->Set();
    }
    if (started)
        CallToMain(NET_COMMAND{NET_COMMAND_PLAYBACK_END, static_cast<std::int32_t>(wanted), 0, 0, start.id,
                               start.password});
    {
        // A request of the control connection still running finishes
        // first; it moves nothing once the stop flag is set, so every
        // channel of this playback is closed after its last move.
        std::lock_guard request(m_playbackLock);
        std::lock_guard lock(m_playbackStateLock);
        if (m_playbackOwner == session.get()) {
            if (INetworkPlayBackManager* playBack = m_pPlayBack.load())
                for (std::uint32_t i = 0; i < m_playbackChannelCount; ++i)
                    playBack->CloseStop(static_cast<std::uint32_t>(m_playbackChannels[i]));
            m_playbackOwner = nullptr;
        }
    }
    start.session.reset();
}

void CHarbor::SearchThread(StartRecord& start)
{
    const SOCKET socket = start.socket;
    const std::shared_ptr<Session> session = start.session;
    if (!session)
        return;
    platform::Event& searchTrans = *m_searchTransEvent;
    platform::Event& randomAccess = *m_randomAccessEvent;
    platform::Event& sendingWait = *m_sendingWaitEvent;
    sendingWait.Set();

    NET_MONITOR_INIT init;
    if (Recv(socket, &init, sizeof init) != KVSTATUS_SUCCESS) {
        EndPlaybackStream(session, false, 0, start);
        return;
    }
    // Channels are bits 0 to 15: a higher bit would index past every
    // per-channel table here and in the store.
    const std::uint32_t wanted = init.wanted & 0xFFFF;
    // The recorder answers with the channels this user may play back.
    const std::uint32_t allowed = CallToMain(
        NET_COMMAND{NET_COMMAND_PLAYBACK_START, static_cast<std::int32_t>(wanted), 0, 0, start.id, start.password});
    if (allowed == 0 || session->stop.load()) {
        EndPlaybackStream(session, true, wanted, start);
        return;
    }

    CNetClientConnection channels;
    channels.SetChannels(wanted & allowed);
    SetClientChannels(socket, channels.GetMask());
    {
        std::lock_guard lock(m_playbackStateLock);
        m_playbackChannelCount = channels.GetTotal();
        for (int i = 0; i < kChannelCount; ++i)
            m_playbackChannels[i] = channels.GetChannel(static_cast<std::uint32_t>(i));
        m_searchTime.wMinute = 0;
        m_searchTime.wSecond = 0;
        m_searchTime.wMilliseconds = 0;
        // An earlier playback's last step must not make this one step.
        m_lastControlType = SEARCH_CONTROL_PLAY;
        m_playbackPositioned = false;
        m_playbackOwner = session.get();
    }
    // Playback starts paused; the client's first play control lets it flow.
    randomAccess.Set();
    searchTrans.Reset();

    std::vector<std::uint8_t> buffer(sizeof(NET_SEARCH_FRAME_HEADER) + kMaxPlaybackPictureSize);
    bool first = true;
    std::uint32_t turn = 0;
    const auto stopped = [&] { return !m_running.load() || session->stop.load(); };

    while (!stopped()) {
        // Between turns: a position move or an hour query may go ahead,
        // also while the stream waits to be let play.
        sendingWait.Set();
        bool ended = false;
        while (!searchTrans.IsSet() && !stopped() && !ended)
            ended = WaitWatching(&searchTrans, socket, session->waker, m_playbackWaitMs.load()) == WaitOutcome::Ended;
        if (stopped() || ended || platform::IsConnectionClosed(socket))
            break;
        sendingWait.Reset();
        if (!randomAccess.IsSet()) {
            // A move is running: let it finish before the turn.
            sendingWait.Set();
            if (WaitWatching(&randomAccess, socket, session->waker, m_playbackWaitMs.load()) == WaitOutcome::Ended)
                break;
            continue;
        }

        std::uint32_t pictureSize = 0;
        bool sendPicture = false;
        bool fetchFailed = false;
        bool leave = false;
        bool noInterface = false;
        {
            std::lock_guard lock(m_playbackStateLock);
            INetworkPlayBackManager* playBack = m_pPlayBack.load();
            const std::uint32_t count = m_playbackChannelCount;
            if (count == 0) {
                leave = true;
            } else if (!playBack) {
                noInterface = true;
            } else {
                turn %= count;
                const int channel = m_playbackChannels[turn];
                if (first) {
                    first = false;
                    for (auto& time : m_channelPlayTime)
                        time = SYSTEMTIME{};
                    for (std::uint32_t i = 0; i < count; ++i) {
                        const int c = m_playbackChannels[i];
                        // A move asked for before the first picture stands;
                        // the turn fetches the picture after the index.
                        if (m_playbackPositioned)
                            m_frameIndex[c] += 1;
                        else
                            PositionChannel(*playBack, c, m_searchTime);
                        std::uint8_t* picture = nullptr;
                        std::uint32_t size = 0;
                        playBack->MoveToSuelPicture(static_cast<std::uint32_t>(c), &m_frameIndex[c], &picture, &size);
                        SYSTEMTIME time{};
                        const auto index = static_cast<std::uint32_t>(std::max(m_frameIndex[c], 0));
                        if (playBack->GetPlayTime(static_cast<std::uint32_t>(c), index, time) == KVSTATUS_SUCCESS)
                            m_channelPlayTime[c] = time;
                        playBack->ReleasePicture(static_cast<std::uint32_t>(c), index, picture);
                        m_frameIndex[c] -= 1;
                    }
                }
                if (m_lastControlType == SEARCH_CONTROL_STEP_4 || m_lastControlType == SEARCH_CONTROL_STEP_5)
                    searchTrans.Reset(); // this turn is the single step

                std::int32_t& index = m_frameIndex[channel];
                index += 1;
                if (session->stop.load()) {
                    leave = true;
                } else if (index >= 0) {
                    const auto ch = static_cast<std::uint32_t>(channel);
                    std::uint8_t* picture = nullptr;
                    std::uint32_t size = 0;
                    const KVSTATUS status = playBack->MoveToSuelPicture(ch, &index, &picture, &size);
                    const auto releaseIndex = static_cast<std::uint32_t>(std::max(index, 0));
                    if (status != KVSTATUS_SUCCESS) {
                        if (status == kPastTheRecordings) {
                            // Run past its recordings: it holds nobody back any more.
                            m_channelPlayTime[channel].wMinute = 59;
                            m_channelPlayTime[channel].wSecond = 59;
                        }
                        playBack->ReleasePicture(ch, releaseIndex, picture);
                        fetchFailed = true;
                    } else if (!IsReadable(picture, size)) {
                        // Try the same picture again at the channel's next turn
                        // once the store has repaired its mapping.
                        if (playBack->CheckMemory(ch, size) == KVSTATUS_SUCCESS && !IsReadable(picture, size)) {
                            playBack->ReleasePicture(ch, releaseIndex, picture);
                            if (index > 0)
                                index -= 1;
                        } else {
                            playBack->ReleasePicture(ch, releaseIndex, picture);
                        }
                    } else {
                        SYSTEMTIME time{};
                        if (playBack->GetPlayTime(ch, releaseIndex, time) == KVSTATUS_SUCCESS)
                            m_channelPlayTime[channel] = time;
                        std::uint32_t width = 0;
                        std::uint32_t height = 0;
                        playBack->GetResolution(ch, &width, &height);

                        // Keep the channels together: the picture waits while
                        // another channel is behind it in the hour.
                        const int second = SecondOfHour(m_channelPlayTime[channel]);
                        bool holdBack = false;
                        for (std::uint32_t i = 0; i < count; ++i)
                            holdBack = holdBack || second > SecondOfHour(m_channelPlayTime[m_playbackChannels[i]]);
                        if (holdBack) {
                            playBack->ReleasePicture(ch, releaseIndex, picture);
                            index -= 1;
                        } else {
                            NET_SEARCH_FRAME_HEADER header{};
                            header.channel = channel;
                            header.size = size;
                            header.resolution = PlaybackResolution(width);
                            header.time = m_channelPlayTime[channel];
                            std::memcpy(buffer.data(), &header, sizeof header);
                            if (size > 0)
                                std::memcpy(buffer.data() + sizeof header, picture, size);
                            playBack->ReleasePicture(ch, releaseIndex, picture);
                            pictureSize = size;
                            sendPicture = true;
                        }
                    }
                }
            }
        }
        if (leave)
            break;
        if (noInterface) {
            if (WaitWatching(nullptr, socket, session->waker, m_playbackWaitMs.load()) == WaitOutcome::Ended)
                break;
            continue;
        }
        if (fetchFailed && !Pause(kFailedFetchPauseMs))
            break;
        if (sendPicture) {
            if (!Pause(kPicturePauseMs + static_cast<std::uint32_t>(m_playbackDelay.load())))
                break;
            m_frameSent.store(1);
            if (Send(socket, buffer.data(), sizeof(NET_SEARCH_FRAME_HEADER) + pictureSize) != KVSTATUS_SUCCESS)
                break;
        }
        turn += 1;
    }

    EndPlaybackStream(session, true, wanted, start);
}

std::shared_ptr<CHarbor::Session> CHarbor::AttachControl(const char* userId, SOCKET socket)
{
    std::lock_guard lock(m_sessionLock);
    const std::shared_ptr<Session>& session = m_streamSession;
    // A control connection steers the running playback of its own user only:
    // the recorder has checked that user's playback right and channels.
    if (!session || session->stop.load() || session->hasControl || !harbor::SameUser(session->userId, userId))
        return nullptr;
    session->hasControl = true;
    session->controlSocket = socket;
    return session;
}

void CHarbor::SearchControlThread(StartRecord& start)
{
    const SOCKET socket = start.socket;
    platform::Event& searchTrans = *m_searchTransEvent;
    platform::Event& randomAccess = *m_randomAccessEvent;
    platform::Event& sendingWait = *m_sendingWaitEvent;

    SVR_NET_SEARCH_INIT init;
    if (Recv(socket, &init, sizeof init) != KVSTATUS_SUCCESS)
        return;

    // The playback this connection steers, once there is one of its user.
    // It never takes over a stop flag that an earlier playback left set.
    std::shared_ptr<Session> session = AttachControl(start.id, socket);
    bool firstHourRequest = true;

    const auto waitForStream = [&] { WaitFor(sendingWait, m_playbackWaitMs.load()); };
    // Channels move only while this connection's playback owns them and
    // runs (the caller holds m_playbackStateLock).
    const auto mayMove = [&] { return session && !session->stop.load() && m_playbackOwner == session.get(); };

    for (;;) {
        if (!m_running.load() || (session && session->stop.load()))
            break;
        std::uint32_t code = 0;
        if (RecvRequest(socket, &code, sizeof code) != KVSTATUS_SUCCESS)
            break;

        std::lock_guard request(m_playbackLock);
        // The playback ended meanwhile: nothing more is answered.
        if (!m_running.load() || (session && session->stop.load()))
            break;
        if (!session)
            session = AttachControl(start.id, socket);
        // Without a playback of this user the queries answer "nothing
        // recorded" and the controls change nothing.
        const bool serving = IsCurrentPlayback(session);
        bool ok = true;

        switch (code) {
        case SEARCH_FUNCTION_INIT: {
            SVR_NET_SEARCH_INIT ignored;
            ok = Recv(socket, &ignored, sizeof ignored) == KVSTATUS_SUCCESS;
            break;
        }
        case SEARCH_FUNCTION_MONTH: {
            SVR_NET_SEARCH_MONTH_REQ month;
            if (Recv(socket, &month, sizeof month) != KVSTATUS_SUCCESS) {
                ok = false;
                break;
            }
            NET_SEARCH_MONTH_ACK answer{NET_SEARCH_MONTH_ANSWER, 0};
            const bool valid = month.year >= 1601 && month.year <= 30827 && month.month >= 1 && month.month <= 12;
            if (serving && valid) {
                std::lock_guard lock(m_playbackStateLock);
                m_searchTime = SYSTEMTIME{};
                m_searchTime.wYear = static_cast<std::uint16_t>(month.year);
                m_searchTime.wMonth = static_cast<std::uint16_t>(month.month);
                if (INetworkPlayBackManager* playBack = m_pPlayBack.load()) {
                    bool days[31] = {};
                    SYSTEMTIME query = m_searchTime;
                    playBack->GetMonth(query, days);
                    for (int day = 0; day < 31; ++day)
                        if (days[day])
                            answer.days |= 1u << day;
                } else {
                    platform::TraceText(" Server->m_pPlayBack NULL ");
                }
            }
            ok = Send(socket, &answer, sizeof answer) == KVSTATUS_SUCCESS;
            break;
        }
        case SEARCH_FUNCTION_DATE: {
            SVR_NET_SEARCH_DATE_REQ date;
            if (Recv(socket, &date, sizeof date) != KVSTATUS_SUCCESS) {
                ok = false;
                break;
            }
            NET_SEARCH_DATE_ACK answer{};
            answer.type = NET_SEARCH_DATE_ANSWER;
            if (serving) {
                std::lock_guard lock(m_playbackStateLock);
                SYSTEMTIME day = m_searchTime;
                day.wDay = static_cast<std::uint16_t>(date.day & 0xFFFF);
                INetworkPlayBackManager* playBack = m_pPlayBack.load();
                if (IsValidDate(day)) {
                    m_searchTime.wDay = day.wDay;
                    for (std::uint32_t i = 0; playBack && i < m_playbackChannelCount; ++i) {
                        bool hours[24] = {};
                        SYSTEMTIME query = m_searchTime; // the store leaves its own hour in it
                        playBack->GetDate(static_cast<std::uint32_t>(m_playbackChannels[i]), query, hours);
                        for (int hour = 0; hour < 24; ++hour)
                            answer.hours[hour] |= hours[hour] ? 1 : 0;
                    }
                }
            }
            ok = Send(socket, &answer, sizeof answer) == KVSTATUS_SUCCESS;
            break;
        }
        case SEARCH_FUNCTION_HOUR: {
            SVR_NET_SEARCH_HOUR_REQ hour;
            if (Recv(socket, &hour, sizeof hour) != KVSTATUS_SUCCESS) {
                ok = false;
                break;
            }
            auto answer = std::make_unique<NET_SEARCH_HOUR_ACK>();
            answer->type = NET_SEARCH_HOUR_ANSWER;
            std::memset(answer->seconds, 0, sizeof answer->seconds);
            const int wantedHour = hour.hour & 0xFFFF;
            bool valid = false;
            {
                std::lock_guard lock(m_playbackStateLock);
                valid = serving && wantedHour < 24 && IsValidDate(m_searchTime);
            }
            if (valid) {
                // Pause the stream and keep it out of its next turn while the
                // hour is built and every channel moved.
                randomAccess.Reset();
                searchTrans.Reset();
                if (!firstHourRequest)
                    waitForStream();
                firstHourRequest = false;
                {
                    std::lock_guard lock(m_playbackStateLock);
                    m_searchTime.wHour = static_cast<std::uint16_t>(wantedHour);
                    m_searchTime.wMinute = 0;
                    m_searchTime.wSecond = 0;
                    m_searchTime.wMilliseconds = 0;
                    if (INetworkPlayBackManager* playBack = m_pPlayBack.load()) {
                        auto seconds = std::make_unique<bool[]>(3600);
                        for (std::uint32_t i = 0; i < m_playbackChannelCount; ++i) {
                            std::fill_n(seconds.get(), 3600, false);
                            SYSTEMTIME query = m_searchTime;
                            playBack->GetHour(static_cast<std::uint32_t>(m_playbackChannels[i]), query, seconds.get());
                            for (int second = 0; second < 3600; ++second)
                                answer->seconds[second] |= seconds[second] ? 1 : 0;
                        }
                    }
                }
                waitForStream();
                {
                    std::lock_guard lock(m_playbackStateLock);
                    INetworkPlayBackManager* playBack = m_pPlayBack.load();
                    if (playBack && mayMove()) {
                        for (std::uint32_t i = 0; i < m_playbackChannelCount; ++i) {
                            const int channel = m_playbackChannels[i];
                            PositionChannel(*playBack, channel, m_searchTime);
                            m_frameIndex[channel] -= 1;
                        }
                        m_playbackPositioned = true;
                    }
                }
                SignalPlayback(randomAccess);
            }
            ok = Send(socket, answer.get(), sizeof *answer) == KVSTATUS_SUCCESS;
            break;
        }
        case SEARCH_FUNCTION_CONTROL: {
            SVR_NET_SEARCH_CONTROL_REQ control;
            if (Recv(socket, &control, sizeof control) != KVSTATUS_SUCCESS) {
                ok = false;
                break;
            }
            std::int32_t delay = 0;
            if (control.type == SEARCH_CONTROL_DELAY && Recv(socket, &delay, sizeof delay) != KVSTATUS_SUCCESS) {
                ok = false;
                break;
            }
            if (serving) {
                {
                    std::lock_guard lock(m_playbackStateLock);
                    m_lastControlType = control.type;
                    m_lastControlTime = control.time;
                }
                switch (control.type) {
                case SEARCH_CONTROL_PAUSE:
                    searchTrans.Reset();
                    break;
                case SEARCH_CONTROL_PLAY:
                case SEARCH_CONTROL_PLAY_2:
                case SEARCH_CONTROL_PLAY_3:
                case SEARCH_CONTROL_STEP_4:
                case SEARCH_CONTROL_STEP_5:
                    SignalPlayback(searchTrans);
                    break;
                case SEARCH_CONTROL_MOVE: {
                    // A time that is no calendar time moves nothing.
                    const auto target = platform::ToSystemTime(control.time);
                    if (!target)
                        break;
                    randomAccess.Reset();
                    waitForStream();
                    {
                        std::lock_guard lock(m_playbackStateLock);
                        INetworkPlayBackManager* playBack = m_pPlayBack.load();
                        if (playBack && mayMove()) {
                            for (std::uint32_t i = 0; i < m_playbackChannelCount; ++i) {
                                const int channel = m_playbackChannels[i];
                                PositionChannel(*playBack, channel, *target);
                                if (target->wSecond != 0 && m_frameIndex[channel] > 0)
                                    m_frameIndex[channel] -= 1;
                            }
                            m_playbackPositioned = true;
                        }
                    }
                    SignalPlayback(randomAccess);
                    break;
                }
                case SEARCH_CONTROL_DELAY:
                    // A negative or huge delay would stall the stream for days.
                    m_playbackDelay.store(std::clamp(delay, 0, kMaxPlaybackDelayMs));
                    break;
                default:
                    break;
                }
            }
            const NET_SEARCH_CONTROL_ACK answer{NET_SEARCH_CONTROL_ANSWER, 0};
            ok = Send(socket, &answer, sizeof answer) == KVSTATUS_SUCCESS;
            break;
        }
        default:
            // The client's keep-alive (9) and unknown codes: nothing follows.
            break;
        }
        if (!ok)
            break;
    }

    // The end of the control connection ends its playback, and only that one.
    if (session) {
        session->stop.store(true);
        {
            std::lock_guard lock(m_sessionLock);
            session->hasControl = false;
            session->controlSocket = INVALID_SOCKET;
        }
        if (IsCurrentPlayback(session))
            WakePlayback();
    }
}
