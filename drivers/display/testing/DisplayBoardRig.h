#pragma once
// The display board model on a kernel model with the stepped clock, its
// register window mapped, and the chip layer's objects built on it. A small
// harness plays the display device's interrupt path (service routine and
// deferred calls of the frame, motion and I2C kinds), and a clock pump moves
// the stepped clock while a thread waits (for an I2C completion or the
// presence watch's period).
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "drivers/display/KCaptureControl.h"
#include "drivers/display/KDecoderBank.h"
#include "drivers/display/KFrameBuffers.h"
#include "drivers/display/KMotionController.h"
#include "drivers/display/KSplitController.h"
#include "drivers/framework/KDriver.h"
#include "drivers/framework/KMemory.h"
#include "outside/hardware/DisplayBoardModel.h"
#include "outside/kernel/IoManager.h"
#include "outside/kernel/Kernel.h"
#include "outside/kernel/Mm.h"
#include "outside/kernel/PciBus.h"

namespace display_testing {

// Advances the stepped clock while some thread waits on it: to the next
// event, at most 1 ms at a time. After each step it gives a woken waiter up to
// 200 us of host time to leave its wait, so that the clock does not run on
// past a wait that is already over.
class ClockPump {
public:
    explicit ClockPump(kmodel::VirtualClock& clock) : m_clock(clock), m_thread([this] { Run(); }) {}
    ~ClockPump()
    {
        m_stop = true;
        m_thread.join();
    }
    ClockPump(const ClockPump&) = delete;
    ClockPump& operator=(const ClockPump&) = delete;

private:
    void Run()
    {
        while (!m_stop) {
            const int waiters = m_clock.Waiters();
            if (waiters == 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(20));
                continue;
            }
            const std::int64_t now = m_clock.Now();
            std::int64_t target = now + kmodel::VirtualClock::kTicksPerMs;
            if (const auto next = m_clock.NextDue(); next && *next < target)
                target = std::max(*next, now);
            m_clock.AdvanceTo(target);
            const auto patience = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
            while (!m_stop && m_clock.Waiters() >= waiters && std::chrono::steady_clock::now() < patience)
                std::this_thread::yield();
        }
    }
    kmodel::VirtualClock& m_clock;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class DisplayBoardRig {
public:
    static constexpr std::uint32_t kVector = 0x40;

    DisplayBoardRig()
        : board(kernel, bus, {.windowBase = 0xE4000000, .vector = kVector}),
          m_context(kDisplayFlavour, &m_driverObject), scope(&process)
    {
        // An I2C transfer's completion reaches its waiter on the waiter's own thread.
        kernel.Clock().SetWaitersRunDueEvents(true);
        window = static_cast<std::uint8_t*>(
            kmodel::MmMapIoSpace(board.WindowBase(), hwmodel::kChipWindowBytes, kmodel::CachingType::MmNonCached));
        adapter.Open(m_context, board.BusDevice());
        buffers = std::make_unique<KFrameBuffers>(adapter);
        kmodel::KeInitializeDpc(&m_dpc[0], FrameDpc, this);
        kmodel::KeInitializeDpc(&m_dpc[1], MotionDpc, this);
        kmodel::KeInitializeDpc(&m_dpc[2], I2cDpc, this);
        kmodel::IoConnectInterrupt(&m_interrupt, Isr, this, kVector, 9, 9, kmodel::InterruptMode::LevelSensitive,
                                   true, 1, false);
    }
    ~DisplayBoardRig()
    {
        pump.reset();
        encoder.reset();
        decoders.reset();
        motion.reset();
        split.reset();
        capture.reset();
        if (m_interrupt)
            kmodel::IoDisconnectInterrupt(m_interrupt);
        buffers.reset();
        kmodel::MmUnmapIoSpace(window, hwmodel::kChipWindowBytes);
    }

    // Device start without the decoders: capture control, split and motion
    // controllers, then I2CDONE enabled.
    void StartChip()
    {
        capture = std::make_unique<KCaptureControl>(window, board.BusDevice(), *buffers);
        split = std::make_unique<KSplitController>(*capture);
        motion = std::make_unique<KMotionController>(*split);
        capture->Registers().INT_MASK_I2CDONE.Write(1);
    }
    // The rest of device start: the decoder bank and the encoder, over I2C.
    void StartDecoders()
    {
        if (!pump)
            pump = std::make_unique<ClockPump>(kernel.Clock());
        decoders = std::make_unique<KDecoderBank>(*capture, *split);
        encoder = std::make_unique<KTvEncoder>(*capture);
    }

    static bool Isr(kmodel::KINTERRUPT*, void* context)
    {
        auto* self = static_cast<DisplayBoardRig*>(context);
        if (!self->capture)
            return false;
        KChipRegisterMap& map = self->capture->Registers();
        const std::uint32_t status = map.intStat.Read();
        const std::uint32_t mask = map.intMask.Read();
        if (!(status & mask & 0xB00))
            return false;
        self->capture->InterruptStatus() = status;
        self->capture->InterruptMask() = mask;
        if (status & mask & KChipRegisterMap::RISCI)
            kmodel::KeInsertQueueDpc(&self->m_dpc[0], nullptr, nullptr);
        if (status & mask & KChipRegisterMap::GPINT)
            kmodel::KeInsertQueueDpc(&self->m_dpc[1], nullptr, nullptr);
        if (status & mask & KChipRegisterMap::I2CDONE)
            kmodel::KeInsertQueueDpc(&self->m_dpc[2], nullptr, nullptr);
        map.intStat.Write(0xFFFFFF);
        return true;
    }
    static void FrameDpc(kmodel::KDPC*, void* context, void*, void*)
    {
        ++static_cast<DisplayBoardRig*>(context)->frameInterrupts;
    }
    static void MotionDpc(kmodel::KDPC*, void* context, void*, void*)
    {
        auto* self = static_cast<DisplayBoardRig*>(context);
        if (self->motion) {
            self->motionMask = self->motion->ReadStatus();
            ++self->motionInterrupts;
        }
    }
    static void I2cDpc(kmodel::KDPC*, void* context, void*, void*)
    {
        static_cast<DisplayBoardRig*>(context)->capture->I2c().Completed();
    }

    void AdvanceMs(std::int64_t ms) { kernel.Clock().AdvanceBy(ms * kmodel::VirtualClock::kTicksPerMs); }

    kmodel::Kernel kernel;
    kmodel::PciBus bus;
    hwmodel::DisplayBoardModel board;
    kmodel::DriverObject m_driverObject;
    KDriverContext m_context;
    kmodel::CallerProcess process;
    kmodel::CurrentProcessScope scope;
    KDmaAdapter adapter;
    std::uint8_t* window = nullptr;
    std::unique_ptr<KFrameBuffers> buffers;
    std::unique_ptr<KCaptureControl> capture;
    std::unique_ptr<KSplitController> split;
    std::unique_ptr<KMotionController> motion;
    std::unique_ptr<KDecoderBank> decoders;
    std::unique_ptr<KTvEncoder> encoder;
    std::unique_ptr<ClockPump> pump;
    std::atomic<int> frameInterrupts{0};
    std::atomic<int> motionInterrupts{0};
    std::atomic<std::uint16_t> motionMask{0};
    kmodel::KINTERRUPT* m_interrupt = nullptr;
    kmodel::KDPC m_dpc[3];
};

} // namespace display_testing
