#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "drivers/display/KFrameBuffers.h"
#include "drivers/display/OverlayInterface.h"
#include "drivers/framework/KMemory.h"
#include "drivers/framework/KObjects.h"
#include "drivers/framework/KPnpDevice.h"
#include "outside/kernel/Ke.h"

namespace platform {
class Event;
}
class KCaptureControl;
class KDecoderBank;
class KDisplayDriver;
class KMotionController;
class KPresenceWatch;
class KSplitController;
class KTvEncoder;

// The display board: its chip layer and board objects, the status block
// shared with the attached caller, the interrupt path and the presence watch.
class KDisplayDevice : public KPnpDevice {
public:
    // Kinds of deferred work, in the order the deferred call serves them.
    static constexpr std::uint32_t kFrameKind = 2, kMotionKind = 3, kI2cKind = 4;

    KDisplayDevice(KDeviceInit init, kmodel::DeviceObject* physicalDeviceObject);
    ~KDisplayDevice() override;

    kmodel::NTSTATUS StartDevice(kmodel::Irp* irp) override;
    kmodel::NTSTATUS StopDevice(kmodel::Irp* irp) override;
    kmodel::NTSTATUS QueryStopDevice(kmodel::Irp* irp) override;
    kmodel::NTSTATUS RemoveDevice(kmodel::Irp* irp) override;
    kmodel::NTSTATUS OnShutdown(kmodel::Irp* irp) override;
    // Commands go to the control device only.
    kmodel::NTSTATUS OnDeviceControl(kmodel::Irp* irp) override;

    // Runs command `command` (0 to 32) on the buffer; `file` is the handle's
    // file object that sent it.
    void Command(std::uint32_t command, std::uint8_t* buffer, kmodel::FileObject* file);
    // The handle goes away: when it attached, command 1's work is done.
    void HandleClosed(kmodel::FileObject* file);

    bool Started() const { return m_started; }
    KCaptureControl* Capture() const { return m_capture.get(); }
    KSplitController* Split() const { return m_split.get(); }
    KMotionController* Motion() const { return m_motion.get(); }
    KDecoderBank* Decoders() const { return m_decoders.get(); }
    KFrameBuffers& Buffers() { return m_buffers; }
    bool WatchEnabled() const { return m_watchEnabled; }
    bool WatchRunning() const { return m_watch != nullptr; }

private:
    void Attach(std::uint8_t* buffer, kmodel::FileObject* file);
    void Detach(bool releaseBuffers);
    void CaptureSetUp(std::uint8_t* buffer);
    void DecoderCommand(std::uint32_t command, std::uint8_t* buffer);
    void ResetBoard();
    void RawRegister(const std::uint8_t* buffer);
    void StopWatch();
    void DeleteBoardObjects();
    void Teardown();
    KDisplayDriver& Driver() const;

    static bool OnInterrupt(kmodel::KINTERRUPT* interrupt, void* context);
    static void OnDpc(kmodel::KDPC* dpc, void* context, void* argument1, void* argument2);
    void ServeDeferred();

    KDmaAdapter m_adapter;
    KFrameBuffers m_buffers{m_adapter};
    KIoSpace m_window;
    KInterrupt m_interrupt;
    KDpc m_dpc;
    std::atomic<std::uint32_t> m_pendingKinds{0};
    std::atomic<bool> m_started{false};
    // The board objects; the service routine and deferred call read the
    // capture control through its own pointer, cleared before it goes.
    std::unique_ptr<KCaptureControl> m_capture;
    std::unique_ptr<KSplitController> m_split;
    std::unique_ptr<KMotionController> m_motion;
    std::unique_ptr<KDecoderBank> m_decoders;
    std::unique_ptr<KTvEncoder> m_encoder;
    std::atomic<KCaptureControl*> m_interruptCapture{nullptr};
    std::atomic<KMotionController*> m_interruptMotion{nullptr};

    // The caller's event, under m_eventLock (the deferred call signals it).
    kmodel::KSPIN_LOCK m_eventLock;
    std::shared_ptr<platform::Event> m_event;
    // The status block: a page of non-paged pool, its first 8 bytes mapped
    // into the attaching process.
    OVERLAY_STATUS* m_block = nullptr;
    KUserMapping m_blockMapping;
    std::atomic<bool> m_attached{false};
    kmodel::FileObject* m_owner = nullptr;

    std::atomic<bool> m_watchEnabled{false};
    std::unique_ptr<KPresenceWatch> m_watch;
    bool m_tornDown = false;
};
