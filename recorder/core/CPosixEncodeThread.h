#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Channels.h"
#include "WmPattern.h"
#include "motion/MdBlockGrid.h"
#include "recorder/core/CCaptureEngine.h"

namespace platform {
class Event;
}
class CConfigManager;
class CDeviceLayer;
class CDisplayEngine;
class CIoManager;
class CKV263Encoder;
class CMasterORBManager;
class CNetManager;
class CRecordModeTable;
class CVornManager;
using KVSTATUS = std::uint32_t;

// One channel's encode and record thread. For every frame its capture thread
// hands over it first feeds the channel's network and modem viewers with an
// encoder of its own, then applies the channel's recording request: it codes
// the frame with the channel's recording encoder straight into the store's
// record file, or only runs the encoder for motion detection; it keeps the
// channel's status byte, writes the caption, watermark and sound records, and
// raises the motion alarm and its sound.
//
// Changes of the recording encoder's settings (size, motion cells,
// watermark) are handed to this thread, which applies them between two
// pictures; while the thread does not run they apply at once.
class CPosixEncodeThread {
public:
    // The room asked of the store for one picture.
    static constexpr std::uint32_t kPictureRoom = 614'400;
    // Bytes of a watermark record.
    static constexpr std::uint32_t kWatermarkRecordSize = 6'920;
    // WAVE resources: the motion alarm and the storage-full notice.
    static constexpr int kWaveMotionAlarm = 202;
    static constexpr int kWaveStoreFull = 303;
    // Record types of the index (picture, caption, watermark).
    static constexpr std::uint32_t kTypePicture = 16;
    static constexpr std::uint32_t kTypeCaption = 18;
    static constexpr std::uint32_t kTypeWatermark = 19;

    CPosixEncodeThread(int channel, CVornManager& owner, CCaptureThread& capture);
    ~CPosixEncodeThread();
    CPosixEncodeThread(const CPosixEncodeThread&) = delete;
    CPosixEncodeThread& operator=(const CPosixEncodeThread&) = delete;

    bool Start();
    // Wakes the thread for a new frame (capture thread).
    void SetFrameEvent();
    bool IsRunning() const { return m_bRunning.load(); }
    void RequestStop() { m_bRunning = false; }
    void WaitStopped(const MessagePump& pump = {});
    void Stop(const MessagePump& pump = {});

    // Before the thread runs.
    void SetFrameSize(int width, int height, int channel);
    // A new capture size: the recording encoder is set up again for it, a
    // new record file and a new network stream begin.
    void ChangeFrameSize(int width, int height, int channel);
    // The recording encoder's motion cells and watermark settings.
    void SetMdValue(int layout, int level, const MdBlockGrid& masks);
    void SetWmValue(int insert, int userMark, const WmMask& pattern);

    // The recorded pictures of the current second; the capture thread reads
    // and clears it each second.
    std::uint8_t TakeRecordCount() { return m_byRecordCount.exchange(0); }
    int GetWidth() const { return m_nWidth.load(); }
    int GetHeight() const { return m_nHeight.load(); }

    // The steps of the loop, on the thread (public for the record of calls).
    KVSTATUS OpenArchive();
    // The channel's requests saved and stopped, the store's failure shown
    // (the first time since the channel last recorded).
    void EnterArchiveFailed();
    KVSTATUS RecordFrame();
    KVSTATUS AnalyzeFrame();
    KVSTATUS RecordSound();
    void WriteFrameIndex(std::uint8_t bits);
    void WriteSoundIndex();
    void PlayAlarmSound();
    int UpdateMotionFlag();

    // The spacing of network pictures with `watched` channels watched: 60
    // pictures a second are shared out (at least one channel counted).
    static std::uint64_t NetworkSpacingMs(int watched);

private:
    void Run();
    bool StartThreadState();
    void EndThreadState();
    // Queues a change of the recording encoder for the thread, or applies it
    // at once while the thread does not run.
    void HandOver(std::function<void()> change);
    void ApplyPendingChanges();
    void Process(std::uint8_t* frame);
    void LiveStreams();
    void Recording();
    void NoFrame();
    void MotionStep(std::uint8_t mode, std::uint64_t now);
    void MotionStart(std::uint8_t mode, std::uint64_t now);
    void MotionOff();
    void SetupNetworkEncoder(std::uint32_t keyRate);
    // Caption (type 18) and watermark (type 19) records into the current file.
    void WriteCaption(std::uint8_t mode);
    void WriteWatermark(std::uint8_t mode);
    bool WriteRecord(const std::uint8_t* bytes, std::uint32_t size, std::uint32_t type, std::uint8_t mode);
    std::uint8_t Status() const;
    void SetStatus(std::uint8_t status);
    std::uint32_t FrameBytes() const;

    const int m_nChannel;
    CVornManager& m_owner;
    CCaptureThread& m_capture;
    CDisplayEngine* m_pDisplay;
    CDeviceLayer* m_pDevice;
    CKV263Encoder* m_pEncoder;
    CMasterORBManager* m_pStore;
    CNetManager* m_pNet;
    CIoManager* m_pIo;
    CConfigManager* m_pConfig;
    CRecordModeTable* m_pModes = nullptr;

    std::shared_ptr<platform::Event> m_pFrameEvent;
    std::shared_ptr<platform::Event> m_pStopped;
    std::shared_ptr<platform::Event> m_pCaptionEvent;
    std::shared_ptr<platform::Event> m_pWatermarkEvent;
    std::thread m_thread;
    std::atomic<bool> m_bRunning{false};

    std::atomic<int> m_nWidth{320};
    std::atomic<int> m_nHeight{240};
    std::atomic<std::uint8_t> m_byRecordCount{0};

    // Changes handed over by other threads.
    std::mutex m_changeLock;
    bool m_bThreadActive = false;
    std::vector<std::function<void()>> m_changes;

    // The thread's own state.
    bool m_bArchiveReopen = false;
    bool m_bArchiveFailed = false;
    // While archive-failed: the last try (monotonic ms) and its result, so
    // that the file is tried again at most once a second; and whether the
    // failure was logged (one record when it begins, one when it ends).
    std::uint64_t m_dwLastArchiveTry = 0;
    KVSTATUS m_lastArchiveResult = 0;
    bool m_bArchiveFailureLogged = false;
    bool m_bNetworkReset = false;
    bool m_bForceIntra = true;
    bool m_bWritten = false;
    std::uint8_t m_byPictureType = 0;
    std::uint32_t m_dwBytes = kPictureRoom;
    bool m_bSoundWritten = false;
    std::uint32_t m_dwSoundLength = 0;
    std::uint8_t* m_pFrame = nullptr; // the frame being worked on (held)
    std::uint8_t m_byMode = 0;        // the request bits of this frame
    std::vector<std::uint8_t> m_scratch;
    std::unique_ptr<CKV263Encoder> m_pNetEncoder;
    std::vector<std::uint8_t> m_netBuffer;
    bool m_bNetForceIntra = true;
    bool m_bModemForceIntra = true;
    std::uint64_t m_dwLastNetTime = 0;
    bool m_bNetSent = false;
    int m_nMotionResult = 0;
    std::uint64_t m_dwLastMotion = 0;
    bool m_bMotionSeen = false;
    bool m_bAlarmLatch = false;
};
