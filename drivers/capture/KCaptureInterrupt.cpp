// The capture engine's interrupt side: the service routine with its
// end-of-program, vertical-sync and board-sync handlers, and the deferred
// completion that reports a delivery to the caller. The service routine runs
// under the interrupt's lock; it neither allocates nor waits.
#include <cstdint>

#include "drivers/capture/CaptureInterface.h"
#include "drivers/capture/KCaptureDevice.h"
#include "outside/kernel/Ke.h"
#include "platform/Event.h"

using namespace kmodel;

namespace {

// INT_STAT and INT_MASK bits.
constexpr std::uint32_t kVsync = 1u << 1;
constexpr std::uint32_t kGpint = 1u << 9;
constexpr std::uint32_t kRisci = 1u << 11;
constexpr std::uint32_t kAllStatus = 0xFFFFFF;
constexpr std::uint8_t kPresent = 0x80; // DSTATUS: video at the selected input
constexpr std::uint32_t kSyncLatch = 1u << 9; // GPIO: the board's sync latch

// Intervals between interrupts (100 ns) that a steady camera gives: any
// interrupt, and the end of the first or second field program.
constexpr std::int64_t kGeneralLow = 13'000, kGeneralHigh = 170'000;
constexpr std::int64_t kPhaseLow[2] = {154'000, 162'000};
constexpr std::int64_t kPhaseHigh[2] = {165'600, 166'000};
// A revive every this many steps plus one.
constexpr int kReviveSteps = 60;

constexpr int kField = 0;
constexpr int kFrame = 1;

} // namespace

void KCaptureDevice::TakeTimeStamp()
{
    if (m_standard != 0 || m_counterFrequency <= 0)
        return; // the windows serve NTSC only
    const std::int64_t counter = KeQueryPerformanceCounter();
    // In two halves, so the product cannot overflow.
    const std::int64_t now = counter / m_counterFrequency * 10'000'000
        + counter % m_counterFrequency * 10'000'000 / m_counterFrequency;
    m_interval = now - m_lastStamp;
    m_lastStamp = now;
}

bool KCaptureDevice::PhaseWindowMet() const
{
    const int phase = m_phase != 0 ? 1 : 0;
    return InWindow(m_interval, kPhaseLow[phase], kPhaseHigh[phase]);
}

void KCaptureDevice::ReviveStep()
{
    if (m_reviveCounter != kReviveSteps) {
        ++m_reviveCounter;
        return;
    }
    for (int n = 0; n < m_channelsPerChip; ++n) {
        Channel& channel = m_channels[std::size_t(n)];
        if (channel.enabled)
            channel.alive = 1;
    }
    m_aliveCount = m_enabledCount;
    m_reviveCounter = 0;
}

void KCaptureDevice::GpintOn(bool on)
{
    const std::uint32_t mask = m_registers.Read32(KChipRegisters::INT_MASK);
    m_registers.Write32(KChipRegisters::INT_MASK, on ? mask | kGpint : mask & ~kGpint);
}

void KCaptureDevice::LoadSecondProgram()
{
    if (!m_buffers)
        return;
    const Channel& channel = m_channels[std::size_t(m_currentChannel)];
    m_registers.Write32(KChipRegisters::RISC_STRT_ADD,
                        m_buffers->Program(m_currentChannel, 0).LogicalAddress() + channel.programs[0].SecondOffset());
}

void KCaptureDevice::MarkAbsent()
{
    Channel& channel = m_channels[std::size_t(m_currentChannel)];
    if (channel.alive) {
        channel.alive = 0;
        --m_aliveCount;
    }
}

void KCaptureDevice::Deliver(std::uint32_t status)
{
    // The picture is the buffer as the last write left it (the DMA is off).
    if (status == 1 && m_buffers) {
        auto* page = static_cast<CAPTURE_STATUS_PAGE*>(m_buffers->StatusPage().KernelAddress());
        std::atomic_ref<std::uint32_t>(page->channel[m_previousChannel].delivered)
            .store(Writes(m_previousChannel).load(std::memory_order_relaxed), std::memory_order_release);
    }
    // The channel left by the advance is the one whose capture ended. A
    // completion still waiting keeps its own arguments.
    m_dpc.Insert(reinterpret_cast<void*>(std::uintptr_t(m_previousChannel)),
                 reinterpret_cast<void*>(std::uintptr_t(status)));
}

bool KCaptureDevice::SyncBit() const { return (m_registers.Read32(KChipRegisters::GPIO_DATA) & kSyncLatch) != 0; }

bool KCaptureDevice::Present() const { return (m_registers.Read8(KChipRegisters::DSTATUS) & kPresent) != 0; }

void KCaptureDevice::ClearSyncLatch()
{
    const std::uint32_t enables = m_registers.Read32(KChipRegisters::GPIO_OUT_EN);
    m_registers.Write32(KChipRegisters::GPIO_OUT_EN, enables | kSyncLatch);
    m_registers.Write32(KChipRegisters::GPIO_DATA, m_registers.Read32(KChipRegisters::GPIO_DATA) & ~kSyncLatch);
    m_registers.Write32(KChipRegisters::GPIO_OUT_EN, enables & ~kSyncLatch);
}

bool KCaptureDevice::OnInterrupt(KINTERRUPT*, void* context)
{
    auto* device = static_cast<KCaptureDevice*>(context);
    KChipRegisters& registers = device->m_registers;
    if (!registers.Attached())
        return false;
    const std::uint32_t pending
        = registers.Read32(KChipRegisters::INT_STAT) & registers.Read32(KChipRegisters::INT_MASK);
    if (pending & kRisci) {
        device->TakeTimeStamp();
        device->OnRiscInterrupt();
    } else if (pending & kVsync) {
        device->OnVerticalSync();
    } else if (pending & kGpint) {
        device->TakeTimeStamp();
        device->OnBoardSync();
    } else {
        return false;
    }
    registers.Write32(KChipRegisters::INT_STAT, kAllStatus);
    return true;
}

void KCaptureDevice::OnRiscInterrupt()
{
    m_channels[std::size_t(m_currentChannel)].gpioInterrupts = 0;
    ReviveStep();
    m_present = Present();
    m_syncBit = SyncBit();
    const bool frame = m_channels[std::size_t(m_currentChannel)].captureKind == kFrame;
    auto newKindIsFrame = [&] { return m_channels[std::size_t(m_currentChannel)].captureKind == kFrame; };
    DmaOff();
    if (!m_present) {
        Advance();
        if (frame) {
            m_phase = 0;
            GpintOn(true);
        } else if (newKindIsFrame()) {
            GpintOn(true);
        }
        m_syncSeen = false;
        Deliver(0);
        m_switched = true;
        return;
    }
    if (frame) {
        if (m_standard != 0 || PhaseWindowMet()) {
            if (m_phase == 0) { // the second field's program follows
                LoadSecondProgram();
                GpintOn(true);
                m_phase = 1;
            } else {
                Advance();
                if (m_standard != 0)
                    m_syncSeen = false;
                Deliver(1);
                GpintOn(true);
                m_phase = 0;
                m_switched = true;
            }
            m_retryA = 0;
        } else if (m_retryA == 0) { // a missed window: once more
            GpintOn(true);
            m_switched = true;
            m_retryB = 0;
            m_retryA = 1;
        } else {
            GpintOn(true);
            Advance();
            Deliver(1);
            m_switched = true;
            m_retryA = m_retryB = 0;
            m_phase = 0;
        }
        return;
    }
    if (m_syncBit) { // the board was not in step: up to two retries
        if (m_retryB < 2) {
            GpintOn(true);
            m_switched = true;
            ++m_retryB;
        } else {
            Advance();
            if (newKindIsFrame())
                GpintOn(true);
            Deliver(1);
            m_switched = true;
            m_retryB = 0;
        }
        return;
    }
    if (m_standard == 0 && !PhaseWindowMet() && m_retryA < 2) {
        GpintOn(true);
        m_switched = true;
        m_retryB = 0;
        ++m_retryA;
        return;
    }
    Advance();
    Deliver(1);
    GpintOn(true);
    m_switched = true;
    m_retryA = m_retryB = 0;
}

void KCaptureDevice::OnVerticalSync()
{
    m_present = Present();
    const bool settled = !m_switched;
    m_syncBit = SyncBit();
    Channel& current = m_channels[std::size_t(m_currentChannel)];
    const bool frame = current.captureKind == kFrame;
    if (settled && m_ioControllerPresent)
        m_io.Poll();
    if (!settled) {
        if (!frame && m_aliveCount != 1)
            DmaOff();
        m_switched = false;
    } else if (!m_present) {
        if (!frame || m_standard != 0)
            current.gpioInterrupts = 0;
        DmaOff();
        if (m_aliveCount == 1) { // the only channel left: keep trying it
            ReviveStep();
            if (!frame)
                m_switched = true;
            m_syncSeen = false;
            m_phase = 0;
            Advance();
            GpintOn(true);
        } else {
            MarkAbsent();
            if (!frame)
                GpintOn(false);
            m_syncSeen = false;
            m_switched = !frame;
            m_phase = 0;
            Advance();
        }
        Deliver(0);
    } else if (frame) {
        if (m_phase == 0) {
            if (!m_syncSeen) {
                GpintOn(true);
            } else {
                TakeTimeStamp();
                if (InWindow(m_interval, kGeneralLow, kGeneralHigh) && m_syncBit) {
                    DmaOff();
                    GpintOn(true);
                }
            }
        }
        m_syncSeen = true;
    } else {
        TakeTimeStamp();
        if (m_syncBit || InWindow(m_interval, kGeneralLow, kGeneralHigh)) {
            DmaOff();
            GpintOn(true);
        } else {
            GpintOn(false);
        }
        m_syncSeen = true;
    }
    ClearSyncLatch();
}

void KCaptureDevice::OnBoardSync()
{
    Channel& current = m_channels[std::size_t(m_currentChannel)];
    ++current.gpioInterrupts;
    m_syncBit = SyncBit();
    const bool ntsc = m_standard == 0;
    if (current.captureKind == kFrame) {
        if (m_phase == 1) {
            if (!m_syncBit)
                DmaOn();
        } else if (ntsc) {
            if (m_syncBit && current.pattern.Next())
                DmaOn();
        } else if (m_aliveCount == 1) {
            DmaOff();
            GpintOn(false);
            DmaOn();
        } else if (m_syncBit && m_channelsPerChip > 1) {
            if (current.pattern.Next())
                DmaOn();
        } else { // not in step, or one channel per chip: wait for the next
            m_phase = 0;
            GpintOn(true);
            DmaOff();
        }
        return;
    }
    // Fields start at the board's sync of an odd field, under both standards
    // and with any number of channels per chip: with one channel per chip
    // nothing else starts the DMA again after a picture.
    if (!m_syncBit)
        DmaOn();
    m_phase = 0;
}

void KCaptureDevice::CompleteDelivery(int n, std::uint32_t status)
{
    if (n < 0 || n >= kSlots || !m_buffers)
        return;
    Channel& channel = m_channels[std::size_t(n)];
    // This engine always fills frame buffer 0.
    constexpr std::uint8_t bufferIndex = 0;
    channel.lastStatus = status;
    auto* page = static_cast<CAPTURE_STATUS_PAGE*>(m_buffers->StatusPage().KernelAddress());
    page->channel[n].status = std::uint8_t(status);
    page->channel[n].bufferIndex = bufferIndex;
    channel.lastBuffer = bufferIndex;
    KeAcquireSpinLockAtDpcLevel(&m_eventLock);
    if (channel.event)
        channel.event->Set();
    KeReleaseSpinLockFromDpcLevel(&m_eventLock);
}

void KCaptureDevice::OnDpc(KDPC*, void* context, void* argument1, void* argument2)
{
    static_cast<KCaptureDevice*>(context)->CompleteDelivery(int(reinterpret_cast<std::uintptr_t>(argument1)),
                                                    std::uint32_t(reinterpret_cast<std::uintptr_t>(argument2)));
}
