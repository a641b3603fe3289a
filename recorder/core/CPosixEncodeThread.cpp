/*
 * Turns the frames of one capture thread into live viewer streams, stored pictures and sound, and
 * motion alarms. Run() loops on the frame event, applies queued settings, borrows a frame and
 * passes it through LiveStreams() and then Recording(); when no frame comes it just trims the
 * status. Two encoders are kept apart, so the viewers' stream and the record file each have their
 * own chain of pictures. Data goes into the store first and its index entry follows, with
 * m_bWritten, m_dwBytes and m_byPictureType carrying the result from one step to the next.
 * OpenArchive() is the common recovery path when the store refuses a write, and it retries while
 * the channel is failed.
 */
#include "recorder/core/CPosixEncodeThread.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "FourCC.h"
#include "codec/CKV263Encoder.h"
#include "outside/logger/Logger.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "recorder/core/CConfigManager.h"
#include "recorder/core/CDeviceLayer.h"
#include "recorder/core/CDisplayEngine.h"
#include "recorder/core/CFrameRateAllocator.h"
#include "recorder/core/CIoManager.h"
#include "recorder/core/CNetManager.h"
#include "recorder/core/CRecordModeTable.h"
#include "recorder/core/CVornManager.h"
#include "store/CMasterORBManager.h"
#include "store/IOrb.h"
#include "store/OrbFormat.h"
#include "store/StoreStatus.h"

namespace {

// Bounds the wait so that a stop request or a queued change is noticed within about this time even
// when the camera delivers nothing.
constexpr std::uint32_t kFrameWaitMs = 100;
constexpr std::uint32_t kSoundRate = 11025;
constexpr std::uint16_t kSoundBits = 8;
constexpr std::uint32_t kNetworkQp = 6;
constexpr std::uint32_t kRecordKeyRate = 30;
constexpr std::uint32_t kRecordIQ = 3;
constexpr std::uint32_t kNetworkStartKeyRate = 5;
constexpr std::uint32_t kNetworkResetKeyRate = 15;
constexpr int kIntraOnlyFrameRate = 5;
// Bits of the channel's status byte. They combine freely, for example 0x03 for manual recording
// with motion, and 0 means the channel is idle.
constexpr std::uint8_t kStatusManual = 0x01;
constexpr std::uint8_t kStatusMotion = 0x02;
constexpr std::uint8_t kStatusMotionDisplay = 0x04;
constexpr std::uint8_t kStatusSensor = 0x08;
constexpr std::uint8_t kStatusSchedule = 0x20;
constexpr int kLampStopped = 0;
constexpr int kLampRecording = 1;
constexpr std::uint64_t kArchiveRetryMs = 1000;
constexpr std::uint32_t kArchiveLogCode = 0x10000000;

std::uint64_t NowMs()
{
    return platform::CurrentClock().MonotonicMs();
}

std::string EventName(const char* format, int channel)
{
    char name[32];
    std::snprintf(name, sizeof name, format, channel);
    return name;
}

// An array cannot be held directly by a shared_ptr made this way, so the struct wraps it. The
// queued closure shares ownership and stays copyable, as std::function requires.
struct GridCopy {
    MdBlockGrid grid;
};
struct MaskCopy {
    WmMask mask;
};

} // namespace

// The owner's managers are fetched once here, so they must exist already and outlive this object.
// The two named events carry the channel number, such as ChangeCAPEvent3 for channel 3; being
// manual-reset they stay set until RecordFrame() has written the record and resets them.
CPosixEncodeThread::CPosixEncodeThread(int channel, CVornManager& owner, CCaptureThread& capture)
    : m_nChannel(channel), m_owner(owner), m_capture(capture), m_pDisplay(owner.GetDisplayEngine()),
      m_pDevice(owner.GetDeviceLayer()), m_pEncoder(owner.GetEncoder(channel)),
      m_pStore(owner.GetStorageManager()), m_pNet(owner.GetNetManager()), m_pIo(owner.GetIoManager()),
      m_pConfig(owner.GetConfigManager()),
      m_pFrameEvent(std::make_shared<platform::Event>(platform::ResetMode::Auto, true)),
      m_pStopped(std::make_shared<platform::Event>(platform::ResetMode::Manual, true)),
      m_pCaptionEvent(
          platform::OpenNamedEvent(EventName("ChangeCAPEvent%d", channel), platform::ResetMode::Manual, false)),
      m_pWatermarkEvent(
          platform::OpenNamedEvent(EventName("ChangeWMEvent%d", channel), platform::ResetMode::Manual, false))
{
}

CPosixEncodeThread::~CPosixEncodeThread()
{
    // The thread must be joined before the members go, because destroying a joinable std::thread
    // ends the process.
    Stop();
}

// --- Control, from other threads --------------------------------------------------------

bool CPosixEncodeThread::Start()
{
    // A thread whose loop has ended stays joinable until WaitStopped() joins it, so a restart
    // needs that call first.
    if (m_thread.joinable())
        return false;
    // Set before the thread exists; otherwise Run() could read false and leave its loop at once.
    // The stopped event is cleared beforehand too, so that it cannot report the previous run.
    m_bRunning = true;
    m_pStopped->Reset();
    m_thread = std::thread([this] { Run(); });
    return true;
}

void CPosixEncodeThread::SetFrameEvent()
{
    m_pFrameEvent->Set();
}

// Does not ask the thread to stop: without an earlier RequestStop() it waits as long as the loop
// runs. It must be called from another thread, since a thread cannot join itself. The pump is
// served during the long wait, and the join after it is short because the event is set at the very
// end of Run().
void CPosixEncodeThread::WaitStopped(const MessagePump& pump)
{
    if (!m_thread.joinable())
        return;
    WaitPumping(*m_pStopped, pump);
    m_thread.join();
}

void CPosixEncodeThread::Stop(const MessagePump& pump)
{
    RequestStop();
    WaitStopped(pump);
}

void CPosixEncodeThread::SetFrameSize(int width, int height, int channel)
{
    if (channel != m_nChannel)
        return;
    m_nWidth = width;
    m_nHeight = height;
}

void CPosixEncodeThread::ChangeFrameSize(int width, int height, int channel)
{
    const auto change = [this, width, height, channel] {
        if (m_pEncoder) {
            // The encoder is closed before the size changes and set up again afterwards, so no
            // picture is ever coded across two sizes. Color format, key rate and IQ are given anew
            // after each Setup().
            m_pEncoder->Endup();
            SetFrameSize(width, height, channel);
            m_pEncoder->Setup(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
            m_pEncoder->SetColorFormat(FOURCC_YV12, 2);
            m_pEncoder->SetKeyRate(kRecordKeyRate);
            m_pEncoder->SetIQ(kRecordIQ);
        }
        // These flags are plain bools. They are written either on the encode thread or, while it
        // is inactive, under the change lock, and the next frame acts on them.
        m_bArchiveReopen = true;
        m_bNetworkReset = true;
    };
    HandOver(change);
}

// The flag is tested and the change run under one lock, so the thread cannot become active halfway
// through a direct change. A change must not call HandOver() itself, as the mutex is not
// recursive.
void CPosixEncodeThread::HandOver(std::function<void()> change)
{
    std::lock_guard lock(m_changeLock);
    if (m_bThreadActive)
        m_changes.push_back(std::move(change));
    else
        change();
}

void CPosixEncodeThread::SetMdValue(int layout, int level, const MdBlockGrid& masks)
{
    // The change may run after the caller has returned, so it needs its own copy of the cells and
    // not a reference to the caller's array.
    auto copy = std::make_shared<GridCopy>();
    std::memcpy(copy->grid, masks, sizeof(MdBlockGrid));
    HandOver([this, layout, level, copy] {
        if (m_pEncoder)
            m_pEncoder->SetMdValue(m_nChannel, layout, level, copy->grid);
    });
}

void CPosixEncodeThread::SetWmValue(int insert, int userMark, const WmMask& pattern)
{
    auto copy = std::make_shared<MaskCopy>();
    std::memcpy(copy->mask, pattern, sizeof(WmMask));
    HandOver([this, insert, userMark, copy] {
        if (m_pEncoder)
            m_pEncoder->GetWmValue(insert, userMark, copy->mask);
    });
}

void CPosixEncodeThread::ApplyPendingChanges()
{
    // The queue is swapped out under the lock and run outside it, in the order of arrival. Callers
    // adding changes therefore do not wait while the encoder is being set up.
    std::vector<std::function<void()>> changes;
    {
        std::lock_guard lock(m_changeLock);
        changes.swap(m_changes);
    }
    for (const auto& change : changes)
        change();
}

std::uint64_t CPosixEncodeThread::NetworkSpacingMs(int watched)
{
    // The lower bound avoids dividing by zero and the upper bound keeps 60 / n at 1 or more. Both
    // divisions drop the remainder: 1 channel gives 1000 / 60 = 16 ms, 7 give 60 / 7 = 8 and so
    // 125 ms, and 60 or more give 1000 ms.
    const int n = std::clamp(watched, 1, 60);
    return 1000u / static_cast<std::uint64_t>(60 / n);
}

// --- The thread ---------------------------------------------------------------------------

bool CPosixEncodeThread::StartThreadState()
{
    {
        // From here on changes are queued. This comes before any other setup so that no caller
        // touches the recording encoder while the thread starts using it.
        std::lock_guard lock(m_changeLock);
        m_bThreadActive = true;
    }
    m_pModes = CRecordModeTable::Instance();
    SetupNetworkEncoder(kNetworkStartKeyRate);
    try {
        m_netBuffer.assign(kPictureRoom, 0);
        m_scratch.assign(kPictureRoom, 0);
    } catch (const std::bad_alloc&) {
        // Run() then skips its loop but still goes through EndThreadState() and signals the stop,
        // so a waiting caller is released.
        return false;
    }
    m_byRecordCount = 0;
    return true;
}

void CPosixEncodeThread::EndThreadState()
{
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<std::uint8_t>().swap(m_scratch);
    if (m_pNetEncoder) {
        m_pNetEncoder->Endup();
        m_pNetEncoder.reset();
    }
    std::vector<std::uint8_t>().swap(m_netBuffer);
    {
        // Changes that came during the last picture apply on the caller's side from now on.
        std::lock_guard lock(m_changeLock);
        // Run under the lock, together with clearing the active flag, so a later direct change
        // cannot overtake one still in the queue.
        for (const auto& change : m_changes)
            change();
        m_changes.clear();
        m_bThreadActive = false;
    }
}

// Creates the viewers' encoder on first use and closes it on later calls before setting it up for
// the current size. Without a network manager the IQ falls back to 14.
void CPosixEncodeThread::SetupNetworkEncoder(std::uint32_t keyRate)
{
    if (!m_pNetEncoder)
        m_pNetEncoder = std::make_unique<CKV263Encoder>();
    else
        m_pNetEncoder->Endup();
    m_pNetEncoder->Setup(static_cast<std::uint32_t>(m_nWidth.load()), static_cast<std::uint32_t>(m_nHeight.load()));
    m_pNetEncoder->SetColorFormat(FOURCC_YV12, 2);
    m_pNetEncoder->SetKeyRate(keyRate);
    m_pNetEncoder->SetIQ(static_cast<std::uint32_t>(m_pNet ? m_pNet->GetNetworkQuality(m_nChannel) : 14));
    // A fresh stream has no earlier picture to build on, so its first one must be intra.
    m_bNetForceIntra = true;
}

void CPosixEncodeThread::Run()
{
    NameThread("encode", m_nChannel);
    if (StartThreadState()) {
        while (m_bRunning) {
            ApplyPendingChanges();
            if (!m_pFrameEvent->Wait(kFrameWaitMs)) {
                NoFrame();
                continue;
            }
            // A frame taken here is held until ReleaseFrame() below, so everything in Process()
            // may read it without copying.
            std::uint8_t* frame = m_capture.TakeFrame();
            if (!frame)
                continue; // no frame, or its last frame had no signal
            Process(frame);
            m_capture.ReleaseFrame(frame);
        }
    }
    EndThreadState();
    // Comes after the cleanup, so whoever waits on this event finds the encoder and buffers
    // already released.
    m_pStopped->Set();
}

void CPosixEncodeThread::Process(std::uint8_t* frame)
{
    m_pFrame = frame;
    if (m_bNetworkReset) {
        SetupNetworkEncoder(kNetworkResetKeyRate);
        m_bNetworkReset = false;
    }
    LiveStreams();
    Recording();
    // A failed channel has its requests cleared, so Recording() just idles and would not open a
    // file again. This call is what brings the channel back; OpenArchive() limits how often it
    // really tries.
    if (m_bArchiveFailed)
        OpenArchive();
    // OpenArchive() codes a first picture only when this pointer is set, so it must not outlive
    // the held frame.
    m_pFrame = nullptr;
}

std::uint8_t CPosixEncodeThread::Status() const
{
    return m_pDisplay->m_byRecStatus[m_nChannel].load();
}

void CPosixEncodeThread::SetStatus(std::uint8_t status)
{
    m_pDisplay->m_byRecStatus[m_nChannel] = status;
}

std::uint32_t CPosixEncodeThread::FrameBytes() const
{
    // YV12 takes 12 bits a pixel: a full luma plane and two quarter-size chroma planes. 320 x 240
    // gives 76,800 * 3 / 2 = 115,200 bytes.
    return static_cast<std::uint32_t>(m_nWidth.load() * m_nHeight.load() * 3 / 2);
}

// Clears status bits whose request has gone and sets none. With status 0x03 and just a motion
// request left, 0x02 remains. The motion alarm is dropped once neither motion bit is left.
void CPosixEncodeThread::NoFrame()
{
    if (!m_pModes)
        return;
    const std::uint8_t m = m_pModes->GetMode(m_nChannel);
    std::uint8_t s = Status();
    if (!(m & kReqManual))
        s &= static_cast<std::uint8_t>(~kStatusManual);
    if (!(m & kReqSchedule))
        s &= static_cast<std::uint8_t>(~kStatusSchedule);
    const bool sensor = (m & (kReqSensor | kReqScheduleSensor)) && m_pIo && m_pIo->m_bSensorRecord[m_nChannel];
    if (!sensor)
        s &= static_cast<std::uint8_t>(~kStatusSensor);
    if (!(m & (kReqMotion | kReqScheduleMotion)))
        s &= static_cast<std::uint8_t>(~kStatusMotion);
    if (!(m & kReqMotionDisplay))
        s &= static_cast<std::uint8_t>(~kStatusMotionDisplay);
    SetStatus(s);
    if (!(s & (kStatusMotion | kStatusMotionDisplay)) && m_pIo)
        m_pIo->SetMotionAlarm(m_nChannel, false);
}

// --- Network and modem pictures -------------------------------------------------------------

void CPosixEncodeThread::LiveStreams()
{
    if (!m_pNet || !m_pNetEncoder)
        return;
    const int ch = m_nChannel;
    const std::uint64_t now = NowMs();
    const std::uint32_t quality = static_cast<std::uint32_t>(m_pNet->GetNetworkQuality(ch));
    const CNetManager::ModemState modem = m_pNet->GetModemState(ch);
    // Viewers come first, and the modem then shares their picture. Only without viewers is a
    // picture coded for the modem alone, so the one encoder codes at most one picture per frame
    // here.
    if (m_pNet->GetViewerCount(ch) > 0) {
        // The first picture goes out without waiting; later ones need more than the spacing since
        // the last attempt. The time is noted before coding, so a failed picture also uses up its
        // slot.
        if (!m_bNetSent || now - m_dwLastNetTime > NetworkSpacingMs(m_pNet->GetWatchedChannelCount())) {
            m_dwLastNetTime = now;
            m_bNetSent = true;
            m_pNetEncoder->SetIQ(quality);
            const bool intraOnly = m_pNet->GetNetworkFrameRate(ch) == kIntraOnlyFrameRate;
            std::uint8_t type = 0;
            std::uint32_t bytes = kPictureRoom;
            if (m_pNetEncoder->Compress(&type, intraOnly || m_bNetForceIntra ? 1 : 0, m_netBuffer.data(), &bytes,
                                        m_pFrame, FrameBytes(), kNetworkQp)) {
                // Cleared only after a success. If coding fails, the next picture is forced to be
                // intra so the viewers can pick up the stream again.
                m_bNetForceIntra = false;
                if (modem == CNetManager::ModemState::Ready)
                    m_pNet->SendModemFrame(1, ch, m_netBuffer.data(), bytes);
                m_pNet->SendNetworkFrame(ch, m_netBuffer.data(), bytes, type);
            } else {
                m_bNetForceIntra = true;
            }
        }
        // While viewers are served, the encoder's pictures follow their timing. When the modem is
        // next served alone, it has to begin with an intra picture.
        m_bModemForceIntra = true;
    } else if (modem == CNetManager::ModemState::Ready && m_pNet->GetModemBuffer()) {
        m_pNetEncoder->SetIQ(quality);
        std::uint8_t type = 0;
        std::uint32_t bytes = CNetManager::kModemRoom;
        if (m_pNetEncoder->Compress(&type, m_bModemForceIntra ? 1 : 0, m_pNet->GetModemBuffer(), &bytes, m_pFrame,
                                    FrameBytes(), kNetworkQp)) {
            m_bModemForceIntra = false;
            // The picture was coded straight into the modem buffer, so no pointer or size is
            // passed.
            m_pNet->SendModemFrame(0, ch, nullptr, 0);
        } else {
            m_bModemForceIntra = true;
        }
    } else if (modem != CNetManager::ModemState::Busy) {
        // A busy modem keeps its flag unchanged and its stream goes on afterwards. Any other
        // interruption makes the next modem picture intra.
        m_bModemForceIntra = true;
    }
}

// --- Recording --------------------------------------------------------------------------------

void CPosixEncodeThread::MotionOff()
{
    if (m_pIo)
        m_pIo->SetMotionAlarm(m_nChannel, false);
    // Releases the latch so that the next motion sounds the alarm again.
    m_bAlarmLatch = false;
}

void CPosixEncodeThread::MotionStart(std::uint8_t m, std::uint64_t now)
{
    // The sound plays once per spell of motion; further detections just extend the spell until
    // MotionOff().
    if (!m_bAlarmLatch) {
        PlayAlarmSound();
        m_bAlarmLatch = true;
    }
    // Each detection starts the hold time over. Recording() and MotionStep() both measure from
    // this point.
    m_dwLastMotion = now;
    m_bMotionSeen = true;
    if (m_pIo)
        m_pIo->SetMotionAlarm(m_nChannel, true);
    std::uint8_t s = Status();
    s = (m & (kReqMotion | kReqScheduleMotion)) ? (s | kStatusMotion) : (s & ~kStatusMotion);
    s = (m & kReqMotionDisplay) ? (s | kStatusMotionDisplay) : (s & ~kStatusMotionDisplay);
    SetStatus(s);
}

// Follows motion on frames that are recorded for another reason. The bits and the alarm outlast
// the last detection by the hold time: with 5000 ms and motion at 10000, they stay at 14999 and go
// at 15000.
void CPosixEncodeThread::MotionStep(std::uint8_t m, std::uint64_t now)
{
    m_nMotionResult = UpdateMotionFlag();
    if (m_nMotionResult > 0) {
        MotionStart(m, now);
    } else if (!m_bMotionSeen || now - m_dwLastMotion >= m_pDisplay->m_dwRecTime[m_nChannel]) {
        MotionOff();
        SetStatus(Status() & static_cast<std::uint8_t>(~(kStatusMotion | kStatusMotionDisplay)));
    }
}

void CPosixEncodeThread::Recording()
{
    const int ch = m_nChannel;
    // Read once per frame, so every decision below rests on the same request bits even if they are
    // changed meanwhile.
    const std::uint8_t m = m_pModes->GetMode(ch);
    m_byMode = m;
    const std::uint64_t now = NowMs();
    const std::uint64_t hold = m_pDisplay->m_dwRecTime[ch];
    const bool sensorOn = m_pIo && m_pIo->m_bSensorRecord[ch];
    // Taken before this frame is examined, so it tells whether an earlier detection still keeps
    // recording going.
    const bool holdRunning = m_bMotionSeen && now - m_dwLastMotion < hold;

    // 0: a file to reopen first (after a size change).
    if (m_bArchiveReopen && (m & ~kReqMotionDisplay)) {
        // OpenArchive() codes this very frame as the new file's first picture, hence the return.
        // On failure the flag stays set. A request for motion display alone writes no file and
        // passes this step by.
        if (OpenArchive() == KVSTATUS_SUCCESS)
            m_bArchiveReopen = false;
        return;
    }
    // Leaves a gap in the recorded stream, so the next recorded picture is forced to be intra.
    const auto idle = [this] {
        MotionOff();
        SetStatus(0);
        m_nMotionResult = 0;
        m_bForceIntra = true;
    };
    // The order matters: motion is evaluated first so that the picture's index entry carries the
    // motion found in that same picture, and the picture's entry is written before any sound goes
    // into the store.
    const auto afterRecord = [&] {
        if (m & (kReqMotion | kReqMotionDisplay | kReqScheduleMotion)) {
            MotionStep(m, now);
        } else {
            MotionOff();
            SetStatus(Status() & static_cast<std::uint8_t>(~(kStatusMotion | kStatusMotionDisplay)));
            m_nMotionResult = 0;
        }
        WriteFrameIndex(Status());
        RecordSound();
        WriteSoundIndex();
    };

    if (m == 0) {
        idle();
        return;
    }
    if (m & (kReqManual | kReqSchedule)) {
        std::uint8_t s = Status();
        s = (m & kReqManual) ? (s | kStatusManual) : (s & ~kStatusManual);
        s = (m & kReqSchedule) ? (s | kStatusSchedule) : (s & ~kStatusSchedule);
        SetStatus(s);
        RecordFrame();
        s = Status();
        s = ((m & (kReqSensor | kReqScheduleSensor)) && sensorOn) ? (s | kStatusSensor) : (s & ~kStatusSensor);
        SetStatus(s);
        afterRecord();
        return;
    }
    if ((m & (kReqSensor | kReqScheduleSensor)) && sensorOn) {
        SetStatus(static_cast<std::uint8_t>((Status() & ~(kStatusManual | kStatusSchedule)) | kStatusSensor));
        RecordFrame();
        afterRecord();
        return;
    }
    // Reached with a sensor request whose input is quiet. Without a motion request as well there
    // is nothing to do.
    if (!(m & (kReqMotion | kReqMotionDisplay | kReqScheduleMotion))) {
        idle();
        return;
    }

    // 5: motion requests only.
    SetStatus(Status() & static_cast<std::uint8_t>(~(kStatusManual | kStatusSensor | kStatusSchedule)));
    KVSTATUS status;
    // The previous frame's result decides here, because motion is known only after coding. The
    // frame that first shows motion is merely analyzed, and recording starts with the next one. A
    // display-only request never records.
    if (!(m & (kReqMotion | kReqScheduleMotion)))
        status = AnalyzeFrame();
    else if (m_nMotionResult > 0 || holdRunning)
        status = RecordFrame();
    else
        status = AnalyzeFrame();
    if (status == KVSTATUS_SUCCESS && (m_nMotionResult = UpdateMotionFlag()) > 0) {
        MotionStart(m, now);
    } else {
        m_nMotionResult = 0;
        if (!m_bMotionSeen || now - m_dwLastMotion >= hold) {
            MotionOff();
            SetStatus(Status() & static_cast<std::uint8_t>(~(kStatusMotion | kStatusMotionDisplay)));
            // Analyzed pictures pass through the recording encoder but do not reach the file. The
            // first recorded one must therefore not depend on them.
            m_bForceIntra = true;
        }
    }
    // Has no effect after AnalyzeFrame(), which leaves m_bWritten false.
    WriteFrameIndex(Status());
    // Tested again and not taken from holdRunning, since MotionStart() may just have begun a
    // spell. Sound is thus kept from the detecting frame on, one frame ahead of the pictures.
    if (m_nMotionResult > 0 || (m_bMotionSeen && now - m_dwLastMotion < hold)) {
        RecordSound();
        WriteSoundIndex();
    }
}

bool CPosixEncodeThread::WriteRecord(const std::uint8_t* bytes, std::uint32_t size, std::uint32_t type,
                                     std::uint8_t mode)
{
    IOrb* orb = nullptr;
    if (m_pStore->GetCurrentOrb(static_cast<std::uint32_t>(m_nChannel), &orb) != KVSTATUS_SUCCESS || !orb)
        return false;
    std::uint8_t* pointer = orb->AcquireWritePointer(size);
    if (!pointer) {
        // The release is paired with the acquire even when no room was given.
        orb->ReleaseWritePointer(pointer);
        return false;
    }
    std::memcpy(pointer, bytes, size);
    orb->ReleaseWritePointer(pointer, size);
    // The entry follows the data, so the index does not describe bytes that were not copied.
    return m_pStore->UpdateIndex(static_cast<std::uint32_t>(m_nChannel), size, type, mode, 0) == KVSTATUS_SUCCESS;
}

void CPosixEncodeThread::WriteCaption(std::uint8_t mode)
{
    const std::string place = m_pDisplay->GetPlace(m_nChannel);
    if (!place.empty())
        WriteRecord(reinterpret_cast<const std::uint8_t*>(place.data()), static_cast<std::uint32_t>(place.size()),
                    kTypeCaption, mode);
}

void CPosixEncodeThread::WriteWatermark(std::uint8_t mode)
{
    std::uint8_t record[kWatermarkRecordSize] = {};
    // Layout of the record: the insert setting, the low byte of the user mark setting, then the
    // mask from offset 2. Bytes not covered by the mask stay zero.
    record[0] = m_owner.m_byWaterMarkInsert;
    record[1] = static_cast<std::uint8_t>(m_owner.m_nUseUserDefineMark & 0xFF);
    std::memcpy(record + 2, m_owner.m_WmMask, sizeof(WmMask));
    WriteRecord(record, kWatermarkRecordSize, kTypeWatermark, mode);
}

KVSTATUS CPosixEncodeThread::RecordFrame()
{
    const auto ch = static_cast<std::uint32_t>(m_nChannel);
    // Reset first so that an early return leaves nothing for WriteFrameIndex() to enter.
    m_bWritten = false;
    m_byPictureType = 0;
    m_dwBytes = kPictureRoom;
    if (m_bArchiveReopen) {
        const KVSTATUS status = OpenArchive();
        if (status == KVSTATUS_SUCCESS)
            m_bArchiveReopen = false;
        return status;
    }
    // Changed captions and watermarks go in ahead of the picture. Each event is reset after its
    // record has been attempted.
    if (m_pCaptionEvent->IsSet()) {
        WriteCaption(m_byMode);
        m_pCaptionEvent->Reset();
    }
    if (m_pWatermarkEvent->IsSet()) {
        WriteWatermark(m_byMode);
        m_pWatermarkEvent->Reset();
    }
    // A frame dropped to keep the frame rate counts as success; just no picture is written.
    if (!CFrameRateAllocator::Instance()->TestFrame(m_nChannel))
        return KVSTATUS_SUCCESS;
    IOrb* orb = nullptr;
    const KVSTATUS status = m_pStore->GetCurrentOrb(ch, &orb);
    if (status != KVSTATUS_SUCCESS)
        return status;
    // OpenArchive() codes and indexes the current frame itself. m_bWritten stays false here, so
    // the frame does not get a second index entry.
    if (!orb)
        return OpenArchive();
    // The coded size is unknown in advance, so the full room is requested. The real length is kept
    // in m_dwBytes and reaches the store with the index entry.
    std::uint8_t* pointer = orb->AcquireWritePointer(kPictureRoom);
    if (!pointer) {
        orb->ReleaseWritePointer(pointer);
        return OpenArchive();
    }
    std::uint32_t bytes = kPictureRoom;
    std::uint8_t type = 0;
    const auto quality = static_cast<std::uint32_t>(m_owner.m_nCompressQuality[m_nChannel]);
    if (m_pEncoder &&
        m_pEncoder->Compress(&type, m_bForceIntra ? 1 : 0, pointer, &bytes, m_pFrame, FrameBytes(), quality)) {
        m_bWritten = true;
        m_byPictureType = type;
        m_dwBytes = bytes;
        m_byRecordCount.fetch_add(1);
        m_bForceIntra = false;
    } else {
        // Nothing usable was written: the next picture starts afresh.
        m_bForceIntra = true;
    }
    orb->ReleaseWritePointer(pointer, kPictureRoom);
    return KVSTATUS_SUCCESS;
}

// Runs the recording encoder for its motion result alone; the coded bytes land in the scratch
// buffer and are overwritten by the next analysis.
KVSTATUS CPosixEncodeThread::AnalyzeFrame()
{
    m_bWritten = false;
    if (!CFrameRateAllocator::Instance()->TestFrame(m_nChannel))
        return KVSTATUS_SUCCESS;
    std::uint32_t bytes = kPictureRoom;
    std::uint8_t type = 0;
    const auto quality = static_cast<std::uint32_t>(m_owner.m_nCompressQuality[m_nChannel]);
    if (m_pEncoder && m_pEncoder->Compress(&type, 0, m_scratch.data(), &bytes, m_pFrame, FrameBytes(), quality))
        return KVSTATUS_SUCCESS;
    return 0;
}

void CPosixEncodeThread::WriteFrameIndex(std::uint8_t bits)
{
    if (!m_bWritten)
        return;
    // The display-only motion bit stays out of the index: status 0x07 is stored as 0x03.
    const auto events = static_cast<std::uint8_t>(bits & ~kStatusMotionDisplay);
    // If the entry is refused, a new file is started at once, with the current frame as its first
    // picture.
    if (m_pStore->UpdateIndex(static_cast<std::uint32_t>(m_nChannel), m_dwBytes, kTypePicture, events,
                              m_byPictureType) != KVSTATUS_SUCCESS)
        OpenArchive();
}

KVSTATUS CPosixEncodeThread::RecordSound()
{
    const auto ch = static_cast<std::uint32_t>(m_nChannel);
    m_bSoundWritten = false;
    if (m_bArchiveReopen || !m_pDevice)
        return KVSTATUS_SUCCESS;
    std::uint8_t* block = nullptr;
    std::uint32_t length = 0;
    if (!m_pDevice->LockAndGetSoundForRecording(m_nChannel, &block, &length) || !block || length == 0)
        return KVSTATUS_SUCCESS;
    IOrb* orb = nullptr;
    const KVSTATUS status = m_pStore->GetCurrentOrb(ch, &orb);
    if (status != KVSTATUS_SUCCESS) {
        m_pDevice->UnlockSoundForRecording(m_nChannel);
        return status;
    }
    if (!orb) {
        // The sound block is unlocked before the file is opened, so the device is not held up
        // meanwhile. This block is not recorded.
        m_pDevice->UnlockSoundForRecording(m_nChannel);
        return OpenArchive();
    }
    std::uint8_t* pointer = orb->AcquireWritePointer(length);
    if (pointer) {
        std::memcpy(pointer, block, length);
        m_bSoundWritten = true;
        // Kept for WriteSoundIndex(), which enters the block after the copy is complete.
        m_dwSoundLength = length;
        orb->ReleaseWritePointer(pointer, length);
    } else {
        orb->ReleaseWritePointer(pointer);
    }
    m_pDevice->UnlockSoundForRecording(m_nChannel);
    return KVSTATUS_SUCCESS;
}

void CPosixEncodeThread::WriteSoundIndex()
{
    if (m_bSoundWritten &&
        m_pStore->UpdateIndex(static_cast<std::uint32_t>(m_nChannel), m_dwSoundLength) != KVSTATUS_SUCCESS)
        OpenArchive();
}

void CPosixEncodeThread::EnterArchiveFailed()
{
    const int ch = m_nChannel;
    IRecordingWindow* window = m_owner.GetRecordingWindow();
    // Done once per failure. A second pass would save the already cleared requests over the real
    // ones.
    if (!m_bArchiveFailed) {
        if (IAlarmSounds* sounds = m_owner.GetAlarmSounds())
            sounds->PlayResource(kWaveStoreFull, false);
        m_pModes->SaveMode(ch);
        m_pModes->SetMode(ch, 0);
    }
    m_bArchiveFailed = true;
    // One bit per channel, so channel 3 sets 0x8. The shared failure sign can then stay on until
    // the last failed channel recovers.
    m_owner.m_dwArchiveFailedChannels.fetch_or(1u << ch);
    // The exchange returns the old value, so only the first failing channel informs the window.
    if (!m_owner.m_bStorageFailure.exchange(true) && window)
        window->SetStorageFailure(true);
    if (m_owner.m_bManualRecord[ch].exchange(false) && window)
        window->SetManualRecordButton(ch, false);
    SetStatus(0);
    if (window)
        window->SetRecordingLamp(kLampStopped);
}

KVSTATUS CPosixEncodeThread::OpenArchive()
{
    const int ch = m_nChannel;
    const auto channel = static_cast<std::uint32_t>(ch);
    IRecordingWindow* window = m_owner.GetRecordingWindow();

    // A channel without a file tries again at the first picture a second
    // after its last try, not at every picture.
    const std::uint64_t now = NowMs();
    if (m_bArchiveFailed && now - m_dwLastArchiveTry < kArchiveRetryMs)
        return m_lastArchiveResult;
    m_dwLastArchiveTry = now;

    // A full store marks the channel failed, yet a new file is still tried below. If that works,
    // the failure is undone in this same call and the saved requests return.
    if (m_pStore->StopSave(channel) == KVSTATUS_DRV_DISKFULL)
        EnterArchiveFailed();

    const KVSTATUS started = m_pStore->StartSave(channel, static_cast<std::uint32_t>(m_nWidth.load()),
                                                 static_cast<std::uint32_t>(m_nHeight.load()), FOURCC_KVVD,
                                                 kSoundRate, kSoundBits);
    if (started != KVSTATUS_SUCCESS) {
        // No file: the channel is failed like a full store (its requests
        // saved, the failure shown) and tries again, instead of losing its
        // requests and recording nothing until the next start.
        EnterArchiveFailed();
        m_lastArchiveResult = started;
        if (!m_bArchiveFailureLogged) {
            m_bArchiveFailureLogged = true;
            CLogger::Instance()->Log(kArchiveLogCode, "CPosixEncodeThread", channel, 0,
                                     "Channel %d: No Record File (0x%08X). Not Recording; Tried Again Every Second.",
                                     ch + 1, static_cast<unsigned>(started));
        }
        return started;
    }

    if (m_bArchiveFailureLogged) {
        m_bArchiveFailureLogged = false;
        CLogger::Instance()->Log(kArchiveLogCode, "CPosixEncodeThread", channel, 0,
                                 "Channel %d: Record File Made. Recording Again.", ch + 1);
    }
    m_bArchiveFailed = false;
    // fetch_and returns the old mask, so the bit is removed once more to get the new one. With 0x5
    // and channel 2 the result is 0x1 and the failure sign stays; with 0x4 it is 0 and the sign
    // goes off.
    if ((m_owner.m_dwArchiveFailedChannels.fetch_and(~(1u << ch)) & ~(1u << ch)) == 0 &&
        m_owner.m_bStorageFailure.exchange(false) && window)
        window->SetStorageFailure(false);
    if (window)
        window->SetRecordingLamp(kLampRecording);
    // The requests saved when the store became full come back once.
    const std::uint8_t saved = m_pModes->TakeSavedMode(ch);
    if (saved) {
        m_pModes->SetBits(ch, saved);
        if ((saved & kReqManual) && !m_owner.m_bManualRecord[ch].exchange(true) && window)
            window->SetManualRecordButton(ch, true);
    }
    // Read after the saved requests are back, so the caption and watermark entries carry them.
    const std::uint8_t mode = m_pModes->GetMode(ch);
    WriteCaption(mode);
    WriteWatermark(mode);

    IOrb* orb = nullptr;
    // The file is already open at this point. Without a held frame or an encoder it simply starts
    // without a picture.
    if (m_pFrame && m_pEncoder && m_pStore->GetCurrentOrb(channel, &orb) == KVSTATUS_SUCCESS && orb) {
        std::uint8_t* pointer = orb->AcquireWritePointer(kPictureRoom);
        if (!pointer) {
            orb->ReleaseWritePointer(pointer);
            return KVSTATUS_SUCCESS;
        }
        std::uint32_t bytes = kPictureRoom;
        std::uint8_t type = 0;
        const auto quality = static_cast<std::uint32_t>(m_owner.m_nCompressQuality[ch]);
        // Intra is forced because a new file has to be decodable without pictures from the one
        // before.
        const bool coded = m_pEncoder->Compress(&type, 1, pointer, &bytes, m_pFrame, FrameBytes(), quality) != 0;
        orb->ReleaseWritePointer(pointer, kPictureRoom);
        if (coded) {
            m_bForceIntra = false;
            m_pStore->UpdateIndex(channel, bytes, kTypePicture,
                                  static_cast<std::uint8_t>(Status() & ~kStatusMotionDisplay), type);
        } else {
            m_bForceIntra = true;
        }
    }
    return KVSTATUS_SUCCESS;
}

int CPosixEncodeThread::UpdateMotionFlag()
{
    const int result = m_pEncoder && m_pEncoder->ReturnMDRecord() ? 1 : 0;
    // Published for other parts of the recorder as 0 or 1; a channel without an encoder reports 0.
    m_owner.m_byMotionFlag[m_nChannel] = static_cast<std::uint8_t>(result);
    return result;
}

void CPosixEncodeThread::PlayAlarmSound()
{
    // A silent channel still sets the latch in MotionStart(), so switching its sound on during a
    // spell takes effect with the next spell.
    if (!m_pIo || !m_pIo->GetEventSound(m_nChannel))
        return;
    IAlarmSounds* sounds = m_owner.GetAlarmSounds();
    if (!sounds)
        return;
    // Never waited for: the channel goes on recording while the alarm plays.
    if (m_pConfig && m_pConfig->m_nUseCustomSound == 1)
        sounds->PlayFile(m_pConfig->m_szCustomSoundFile, false);
    else
        sounds->PlayResource(kWaveMotionAlarm, false);
}
