/*
 * Simulates a video capture chip: its registers, field timing, DMA program, I2C master and
 * interrupt line. Register writes change state under m_lock, and methods ending in Locked expect
 * it to be held. A chain of clock events marks each field and its active lines, and these passes
 * advance the DMA program, which writes generated picture bytes or digital port data to bus
 * memory. Status bits set on the way lead to a separate clock event that raises the interrupt
 * without m_lock, so the service routine can use the registers.
 */
#include "outside/hardware/CaptureChipModel.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace hwmodel {

namespace {
// The host's steady clock: a read costs tens of nanoseconds, where a thread's
// CPU clock is a system call costing microseconds on a virtual machine.
std::int64_t HostNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The chip whose interrupt this thread is delivering, if any.
thread_local const CaptureChipModel* t_delivering = nullptr;

// Times one register access while an interrupt is being delivered. Two
// readings of the clock before the access measure, in place, what a reading
// costs; that is taken out of the span that holds the access.
class RegisterTimer {
public:
    // A null m_total switches the timer off. Delivery by any chip on this thread is enough to time
    // the access, and the time goes to the chip accessed.
    RegisterTimer(bool on, std::atomic<std::int64_t>& total, std::atomic<std::int64_t>& count)
        : m_total(on && t_delivering ? &total : nullptr), m_count(count)
    {
        if (!m_total)
            return;
        m_before = HostNanoseconds();
        m_start = HostNanoseconds();
    }
    ~RegisterTimer()
    {
        if (!m_total)
            return;
        const std::int64_t end = HostNanoseconds();
        // With readings of 100, 130 and 400, the span of 270 less the reading cost of 30 adds 240.
        m_total->fetch_add((end - m_start) - (m_start - m_before), std::memory_order_relaxed);
        m_count.fetch_add(1, std::memory_order_relaxed);
    }
    RegisterTimer(const RegisterTimer&) = delete;
    RegisterTimer& operator=(const RegisterTimer&) = delete;

private:
    std::atomic<std::int64_t>* m_total;
    std::atomic<std::int64_t>& m_count;
    std::int64_t m_before = 0;
    std::int64_t m_start = 0;
};

// Any width other than 8 or 16 is taken as 32 bits.
std::uint32_t WidthMask(int width) { return width == 8 ? 0xFFu : width == 16 ? 0xFFFFu : 0xFFFFFFFFu; }
} // namespace

// The first field event starts here, and each one schedules the next. With the registers at zero,
// the first interval is the NTSC one.
CaptureChipModel::CaptureChipModel(kmodel::Kernel& kernel, std::uint32_t vector) : m_kernel(kernel), m_vector(vector)
{
    std::lock_guard lock(m_lock);
    ResetLocked();
    ScheduleFieldLocked();
}

CaptureChipModel::~CaptureChipModel()
{
    // The hold comes before m_lock because the clock's callbacks take m_lock themselves; taking
    // them in the other order could deadlock with a running callback.
    const auto hold = m_kernel.Clock().HoldEvents();
    std::lock_guard lock(m_lock);
    if (m_lineScheduled)
        m_kernel.Clock().Cancel(m_lineEvent);
    if (m_i2cBusy)
        m_kernel.Clock().Cancel(m_i2cEvent);
    m_kernel.Clock().Cancel(m_fieldEvent);
    m_kernel.Clock().Cancel(m_activeStartEvent);
    m_kernel.Clock().Cancel(m_activeEndEvent);
}

void CaptureChipModel::SetSurroundings(ChipSurroundings* surroundings)
{
    std::lock_guard lock(m_lock);
    m_surroundings = surroundings;
}

// The reset leaves the GPIO pins as they are: the driver programs the
// outputs once at start and resets the chip at each capture set-up, while
// the camera multiplexer on those pins must keep working.
void CaptureChipModel::ResetLocked()
{
    const std::uint32_t outputEnable = m_registers[GPIO_OUT_EN / 4];
    const std::uint32_t data = m_registers[GPIO_DATA / 4];
    // Only registers are cleared. The PLL state, the timing table, the write logs and a running
    // I2C transfer outlive a reset.
    m_registers.fill(0);
    m_registers[GPIO_OUT_EN / 4] = outputEnable;
    m_registers[GPIO_DATA / 4] = data;
}

// Output pins read back the data register, input pins what the surroundings put on them. With
// enable 0x0F, data 0xFF and inputs 0xA5, the low pins read 0xAF.
std::uint32_t CaptureChipModel::GpioLevelsLocked()
{
    const std::uint32_t enable = m_registers[GPIO_OUT_EN / 4] & kGpioPins;
    const std::uint32_t inputs = m_surroundings ? m_surroundings->GpioInputs() : 0;
    return ((m_registers[GPIO_DATA / 4] & enable) | (inputs & ~enable)) & kGpioPins;
}

std::uint32_t CaptureChipModel::ReadRegister(std::uint32_t offset, int width)
{
    if (offset >= kChipWindowBytes)
        return 0;
    // Declared before the lock, so the time spent waiting for m_lock is part of the measured
    // access.
    const RegisterTimer timer(m_registerTiming.load(std::memory_order_relaxed), m_registerNs, m_registerAccesses);
    // Narrow accesses pick bytes out of one 32-bit register: offset 0x101 reads register 0x100
    // shifted right by 8. An access that runs past the register's end does not continue into the
    // next one.
    const std::uint32_t aligned = offset & ~3u;
    const int shift = int(offset & 3u) * 8;
    std::lock_guard lock(m_lock);
    std::uint32_t value = m_registers[aligned / 4];
    switch (aligned) {
    case DSTATUS:
        // Video presence is asked for at each read and never taken from the stored value. The
        // PLOCK bit reads as 1 while the lock is lost.
        value &= ~DSTATUS_PRES;
        if (m_surroundings && m_surroundings->VideoPresent())
            value |= DSTATUS_PRES;
        if (m_pllLost)
            value |= DSTATUS_PLOCK;
        break;
    case GPIO_DATA:
        value = GpioLevelsLocked();
        break;
    default:
        break;
    }
    return (value >> shift) & WidthMask(width);
}

void CaptureChipModel::WriteRegister(std::uint32_t offset, int width, std::uint32_t value)
{
    if (offset >= kChipWindowBytes)
        return;
    const RegisterTimer timer(m_registerTiming.load(std::memory_order_relaxed), m_registerNs, m_registerAccesses);
    const std::uint32_t aligned = offset & ~3u;
    const int shift = int(offset & 3u) * 8;
    const std::uint32_t mask = WidthMask(width) << shift;
    const std::uint32_t bits = (value << shift) & mask;
    ChipSurroundings* notify = nullptr;
    std::uint32_t levels = 0, enable = 0;
    {
        std::lock_guard lock(m_lock);
        std::uint32_t& reg = m_registers[aligned / 4];
        // Taken before the switch, since both a reset and a DMA control write change it, and the
        // start of the engine is recognised by comparing the two values.
        const std::uint32_t dmaBefore = m_registers[GPIO_DMA_CTL / 4];
        // Bytes outside the access keep their value: an 8-bit write of 0xAB at byte 1 of
        // 0x11223344 gives 0x1122AB44.
        const std::uint32_t merged = (reg & ~mask) | bits;
        std::unique_ptr<WriteLog>& log = m_writes[aligned / 4];
        if (!log)
            log = std::make_unique<WriteLog>();
        // A ring of the last kWritesKept values. For INT_STAT it keeps the ones written, because
        // the merged value would not show which bits were acknowledged.
        log->last[std::size_t(log->count % std::int64_t(kWritesKept))] = aligned == INT_STAT ? bits : merged;
        ++log->count;
        switch (aligned) {
        case INT_STAT:
            // Status 0x5 with 0x4 written becomes 0x1. A delivery already scheduled stays, and
            // DeliverLine looks at the status again.
            reg &= ~bits; // cleared by writing ones
            break;
        case SRESET:
            ++m_resets;
            ResetLocked();
            break;
        case DSTATUS:
            // Status bits written as 0 are cleared; a sticky lock loss stays.
            reg = merged & ~(DSTATUS_PRES | DSTATUS_PLOCK);
            // A loss from a PLL change clears only after the lock time has passed, so a driver has
            // to write 0 and read again until the bit stays clear.
            if (!(merged & DSTATUS_PLOCK) && !m_pllSticky && m_kernel.Clock().Now() >= m_pllLockAt)
                m_pllLost = false;
            break;
        case PLL_XCI:
            reg = merged;
            // A nonzero value in the low six bits starts a new lock that takes 3 ms. With zero
            // there the lock state is left as it was.
            if (merged & 0x3F) {
                m_pllLost = true;
                m_pllLockAt = m_kernel.Clock().Now() + 3 * kmodel::VirtualClock::kTicksPerMs;
            }
            break;
        case TGCTRL: {
            // Bit 1 going from 1 to 0 restarts the table, and the TGLB writes that follow fill it
            // byte by byte.
            const bool pointerReset = (reg & 2u) && !(merged & 2u);
            reg = merged;
            if (pointerReset)
                m_timingTable.clear();
            break;
        }
        case TGLB:
            reg = merged;
            m_timingTable.push_back(std::uint8_t(merged));
            break;
        case I2C:
            reg = merged;
            StartI2cLocked(merged);
            break;
        default:
            reg = merged;
            break;
        }
        // A status bit may have been set while it was masked; enabling it must then raise the
        // interrupt without a new event.
        if (aligned == INT_MASK)
            ScheduleLineLocked();
        // A reset has zeroed the DMA control register, so the engine has to be stopped here too.
        if (aligned == GPIO_DMA_CTL || aligned == SRESET)
            DmaControlChangedLocked(dmaBefore);
        if (aligned == GPIO_DATA || aligned == GPIO_OUT_EN || aligned == SRESET) {
            notify = m_surroundings;
            enable = m_registers[GPIO_OUT_EN / 4] & kGpioPins;
            levels = m_registers[GPIO_DATA / 4] & enable;
        }
    }
    // Outside the lock: a peripheral may answer by signalling the chip.
    if (notify)
        notify->GpioDriven(levels, enable);
}

// Bits are recorded even when masked, and raise the line only once INT_MASK enables them.
void CaptureChipModel::SignalInterrupt(std::uint32_t bits)
{
    std::lock_guard lock(m_lock);
    m_registers[INT_STAT / 4] |= bits;
    ScheduleLineLocked();
}

// A sticky loss withstands DSTATUS writes until this is called again. Sticky is ignored when lost
// is false.
void CaptureChipModel::SetPllLockLoss(bool lost, bool sticky)
{
    std::lock_guard lock(m_lock);
    m_pllLost = lost;
    m_pllSticky = lost && sticky;
}

void CaptureChipModel::ScheduleLineLocked()
{
    // At most one delivery is pending; further status bits set before it runs are covered by the
    // same interrupt.
    if (m_lineScheduled || !(m_registers[INT_STAT / 4] & m_registers[INT_MASK / 4]))
        return;
    m_lineScheduled = true;
    kmodel::VirtualClock& clock = m_kernel.Clock();
    // Scheduled for the current time instead of called, because the caller holds m_lock and the
    // service routine needs it for its register accesses.
    m_lineEvent = clock.Schedule(clock.Now(), [this] { DeliverLine(); });
}

void CaptureChipModel::DeliverLine()
{
    {
        std::lock_guard lock(m_lock);
        // Cleared before the interrupt is raised, so events during the service routine can
        // schedule the next delivery.
        m_lineScheduled = false;
        if (!(m_registers[INT_STAT / 4] & m_registers[INT_MASK / 4]))
            return;
        ++m_raised;
    }
    // A level line that the service routine leaves active is raised again
    // only by the next event that sets an enabled bit, so a routine that
    // never clears its status cannot hang the clock.
    const bool timing = m_timing.load(std::memory_order_relaxed);
    // Saved and restored because a delivery may run inside another one on the same thread.
    const CaptureChipModel* outer = t_delivering;
    t_delivering = this;
    const std::int64_t start = timing ? HostNanoseconds() : 0;
    m_kernel.RaiseInterrupt(m_vector);
    if (timing) {
        m_interruptNs.fetch_add(HostNanoseconds() - start, std::memory_order_relaxed);
        m_interrupts.fetch_add(1, std::memory_order_relaxed);
    }
    t_delivering = outer;
}

// Gives the stored value, without the live status and pin levels that ReadRegister puts in.
std::uint32_t CaptureChipModel::Peek(std::uint32_t offset) const
{
    std::lock_guard lock(m_lock);
    return offset < kChipWindowBytes ? m_registers[offset / 4] : 0;
}

std::vector<std::uint32_t> CaptureChipModel::Writes(std::uint32_t offset) const
{
    std::lock_guard lock(m_lock);
    if (offset >= kChipWindowBytes || !m_writes[offset / 4])
        return {};
    const WriteLog& log = *m_writes[offset / 4];
    std::vector<std::uint32_t> oldestFirst;
    // Starts at the oldest value still in the ring. If the ring held 4 values and 6 had been
    // written, i would run from 2 to 5 and read slots 2, 3, 0 and 1.
    for (std::int64_t i = std::max<std::int64_t>(0, log.count - std::int64_t(kWritesKept)); i < log.count; ++i)
        oldestFirst.push_back(log.last[std::size_t(i % std::int64_t(kWritesKept))]);
    return oldestFirst;
}

// Counts all writes, including those whose values the ring has since dropped.
std::int64_t CaptureChipModel::WriteCount(std::uint32_t offset) const
{
    std::lock_guard lock(m_lock);
    return offset < kChipWindowBytes && m_writes[offset / 4] ? m_writes[offset / 4]->count : 0;
}

int CaptureChipModel::Resets() const
{
    std::lock_guard lock(m_lock);
    return m_resets;
}

int CaptureChipModel::InterruptsRaised() const
{
    std::lock_guard lock(m_lock);
    return m_raised;
}

// Cameras outside 0 to 15 give 0.
std::int64_t CaptureChipModel::PicturesOf(int camera) const
{
    std::lock_guard lock(m_lock);
    return camera >= 0 && camera < 16 ? m_pictures[std::size_t(camera)] : 0;
}

bool CaptureChipModel::LineActive() const
{
    std::lock_guard lock(m_lock);
    return (m_registers[INT_STAT / 4] & m_registers[INT_MASK / 4]) != 0;
}

// ---- Fields and the DMA program engine ----

namespace {
constexpr std::uint32_t kIform = 0x004;
constexpr std::uint32_t kIrq = 1u << 24;
constexpr std::uint32_t kResync = 1u << 15;
constexpr std::uint32_t kSol = 1u << 27;
constexpr std::uint32_t kEol = 1u << 26;
constexpr std::uint32_t kDmaRunning = 0x3; // FIFO and program engine enabled
// A program that jumps without ever reaching a SYNC is halted after this many words.
constexpr int kWordsPerRun = 1 << 20;
} // namespace

bool CaptureChipModel::PalLocked() const { return (m_registers[kIform / 4] & 7u) == 3u; }

// Picks the length of the next field: an override first, else the port's or the standard's
// interval with jitter applied. Changed settings therefore take effect only after the field
// already scheduled.
void CaptureChipModel::ScheduleFieldLocked()
{
    std::int64_t interval = PalLocked() ? kPalFieldTicks : kNtscFieldTicks;
    if (DigitalPortLocked()) {
        if (const std::int64_t port = m_surroundings->DigitalFieldTicks(); port > 0)
            interval = port;
    }
    if (!m_overrides.empty()) {
        interval = m_overrides.front();
        m_overrides.erase(m_overrides.begin());
    } else if (m_jitter > 0) {
        // A fixed generator makes the jitter repeatable for the same starting m_random. For a
        // jitter of 5 the remainder runs from 0 to 10, which shifts the interval by -5 to +5
        // ticks.
        m_random = m_random * 6364136223846793005ull + 1442695040888963407ull;
        interval += std::int64_t((m_random >> 33) % std::uint64_t(2 * m_jitter + 1)) - m_jitter;
    }
    kmodel::VirtualClock& clock = m_kernel.Clock();
    // At least one tick, so that a zero or negative interval cannot keep the clock at the same
    // time forever.
    m_nextField = clock.Now() + std::max<std::int64_t>(interval, 1);
    m_fieldEvent = clock.Schedule(m_nextField, [this] { OnField(); });
}

void CaptureChipModel::OnField()
{
    ChipSurroundings* surroundings = nullptr;
    int parity = 0;
    {
        std::lock_guard lock(m_lock);
        // The first field has parity 0, and the parity alternates from then on.
        parity = int(m_fields & 1);
        ++m_fields;
        m_registers[INT_STAT / 4] |= INT_VSYNC;
        kmodel::VirtualClock& clock = m_kernel.Clock();
        const std::int64_t start = clock.Now();
        // Has to come before the active lines are placed, as it sets m_nextField.
        ScheduleFieldLocked();
        // The active lines inside this field, however short a test makes it.
        const int standard = PalLocked() ? 1 : 0;
        const std::int64_t interval = m_nextField - start;
        // In a very short field the start moves to the middle at the latest and the end never
        // comes before it. An interval of 100 ticks puts the start no later than tick 50.
        const std::int64_t first = start + std::min(kActiveStart[standard], interval / 2);
        const std::int64_t last = std::max(first, m_nextField - kActiveEnd[standard]);
        m_activeStartEvent = clock.Schedule(first, [this, parity, start] { OnActiveStart(parity, start); });
        m_activeEndEvent = clock.Schedule(last, [this] { OnActiveEnd(); });
        ScheduleLineLocked();
        surroundings = m_surroundings;
    }
    // Called without m_lock, since the surroundings may signal an interrupt on this chip in
    // answer.
    if (surroundings)
        surroundings->FieldStarted(parity);
}

void CaptureChipModel::OnActiveStart(int parity, std::int64_t fieldStart)
{
    std::lock_guard lock(m_lock);
    const std::uint32_t capture = m_registers[CAP_CTL / 4];
    // Bit 0 of the capture control enables parity 0 and bit 1 parity 1. For a field that is not
    // enabled the program simply stays at its SYNC.
    if (m_engine != Engine::Waiting || !(capture & (parity == 0 ? 1u : 2u)))
        return;
    m_fieldTime = fieldStart;
    m_parity = parity;
    const bool present = m_surroundings && m_surroundings->VideoPresent();
    // The camera is sampled once per field, so a switch during the active lines does not change
    // the picture under way. -1 stands for no video.
    m_camera = present ? m_surroundings->SelectedCamera() : -1;
    const bool timing = m_timing.load(std::memory_order_relaxed);
    const std::int64_t start = timing ? HostNanoseconds() : 0;
    RunEngineLocked(SyncPoint::ActiveStart);
    if (timing) {
        m_pictureNs.fetch_add(HostNanoseconds() - start, std::memory_order_relaxed);
        m_picturesTimed.fetch_add(1, std::memory_order_relaxed);
    }
    ScheduleLineLocked();
}

// Capture enable is not checked here, because a field already begun must be able to finish. A
// program waiting for a field start remains at its SYNC.
void CaptureChipModel::OnActiveEnd()
{
    std::lock_guard lock(m_lock);
    if (m_engine != Engine::Waiting)
        return;
    RunEngineLocked(SyncPoint::ActiveEnd);
    ScheduleLineLocked();
}

// Both enable bits are needed. Going from 0 to 3 loads the start address and runs up to the first
// SYNC, writing 3 again changes nothing, and 1 stops the engine. A halted program needs such a
// stop before it can start again.
void CaptureChipModel::DmaControlChangedLocked(std::uint32_t before)
{
    const bool was = (before & kDmaRunning) == kDmaRunning;
    const bool now = (m_registers[GPIO_DMA_CTL / 4] & kDmaRunning) == kDmaRunning;
    if (now && !was) {
        m_pc = m_registers[RISC_STRT_ADD / 4];
        m_engine = Engine::Waiting;
        RunEngineLocked(SyncPoint::None);
    } else if (!now) {
        m_engine = Engine::Off;
    }
}

void CaptureChipModel::HaltLocked()
{
    m_engine = Engine::Halted;
    ++m_halts;
}

// Runs the program from m_pc until it must wait, fails or reaches the limit. A pass satisfies one
// SYNC and is then used up, so the following SYNC waits for its own event. While waiting, m_pc
// stays on the SYNC, where the next call resumes.
void CaptureChipModel::RunEngineLocked(SyncPoint pass)
{
    // Maps an instruction at its full length. A null result means the program has left bus memory,
    // or is cut off at its end, and halts the engine.
    auto words = [this](int count) {
        return static_cast<const std::uint32_t*>(m_kernel.BusToKernel(m_pc, 4u * unsigned(count)));
    };
    // A write lands only inside the block of bus memory it starts in.
    auto write = [this](std::uint32_t target, std::uint32_t count, int plane) {
        if (count == 0)
            return;
        auto* out = static_cast<std::uint8_t*>(m_kernel.BusToKernel(target, count));
        if (!out) {
            // A target outside bus memory is counted and skipped; the program continues.
            ++m_strays;
            return;
        }
        SourceBytes(out, count, plane);
    };
    for (int executed = 0; executed < kWordsPerRun; ++executed) {
        const std::uint32_t* w = words(1);
        if (!w) {
            HaltLocked();
            return;
        }
        const std::uint32_t word = w[0];
        const std::uint32_t count = word & 0xFFF;
        switch (word >> 28) {
        case 0x8: { // SYNC
            if (!words(2)) {
                HaltLocked();
                return;
            }
            const std::uint32_t status = word & 0xF;
            if (DigitalPortLocked()) {
                // From the digital port every SYNC takes a field, but FM1 and
                // FM3, which only mark where the field's data starts, right
                // after the SYNC that took it.
                const bool marker = status == 0x6 || status == 0xE;
                // Markers leave pass untouched, and they need no pass of their own. Any other SYNC
                // waits unless a field has just started.
                if (!marker && pass != SyncPoint::ActiveStart) {
                    m_engine = Engine::Waiting;
                    return;
                }
                if (word & kIrq)
                    m_registers[INT_STAT / 4] |= INT_RISCI;
                if (!marker) {
                    pass = SyncPoint::None;
                    // Tells SourceBytes which lines of the interlaced frame this field supplies.
                    m_portOddLines = status == 0xC;
                    m_line = 0;
                    m_linePos = 0;
                }
                m_pc += 8;
                break;
            }
            // A SYNC with the resync bit waits for the end of the active lines, one without it for
            // their start. A usual loop is a start SYNC, the line writes, a resync SYNC and a jump
            // back.
            if (pass != ((word & kResync) ? SyncPoint::ActiveEnd : SyncPoint::ActiveStart)) {
                m_engine = Engine::Waiting;
                return;
            }
            pass = SyncPoint::None;
            if (word & kIrq) {
                m_registers[INT_STAT / 4] |= INT_RISCI;
                // A picture counts when its closing SYNC asks for an interrupt and a camera was
                // present.
                if ((word & kResync) && m_camera >= 0 && m_camera < 16)
                    ++m_pictures[std::size_t(m_camera)];
            }
            if (!(word & kResync)) {
                m_line = 0;
                m_linePos = 0;
            }
            m_pc += 8;
            break;
        }
        case 0x1: { // WRITE
            if (!(w = words(2))) {
                HaltLocked();
                return;
            }
            // A line may be split over several writes. Writes of 1000 and 440 bytes fill positions
            // 0 to 999 and 1000 to 1439, so m_linePos may move only after the bytes are made.
            if (word & kSol)
                m_linePos = 0;
            write(w[1], count, 0);
            m_linePos += count;
            if (word & kEol)
                ++m_line;
            m_pc += 8;
            break;
        }
        case 0x9: // WRITE123
        case 0xB: { // WRITE1S23
            const bool chroma = (word >> 28) == 0x9;
            if (!(w = words(chroma ? 5 : 3))) {
                HaltLocked();
                return;
            }
            if (word & kSol)
                m_linePos = 0;
            write(w[2], count, 0);
            if (chroma) {
                // The second word holds both chroma byte counts: 0x00A000A0 means 160 bytes for
                // each plane. Only the luma count moves the line position.
                write(w[3], w[1] & 0xFFF, 1);
                write(w[4], (w[1] >> 16) & 0xFFF, 2);
            }
            m_linePos += count;
            if (word & kEol)
                ++m_line;
            // Five words with chroma addresses, three without.
            m_pc += chroma ? 20 : 12;
            break;
        }
        case 0x7: // JUMP
            if (!(w = words(2))) {
                HaltLocked();
                return;
            }
            // An absolute bus address; it is checked when the next instruction is mapped.
            m_pc = w[1];
            break;
        default:
            HaltLocked();
            return;
        }
    }
    HaltLocked();
}

// True only with surroundings attached, so callers may use m_surroundings without a further check.
bool CaptureChipModel::DigitalPortLocked() const
{
    return m_surroundings && (m_registers[DVSIF / 4] & 7u) == 1u;
}

// Makes the bytes for the current line and position. Luma comes from the digital port if that is
// selected and delivers, otherwise from a pattern that identifies the camera.
void CaptureChipModel::SourceBytes(std::uint8_t* out, std::uint32_t count, int plane)
{
    if (plane == 0 && DigitalPortLocked() &&
        m_surroundings->DigitalPortBytes(int(2 * m_line) + (m_portOddLines ? 1 : 0), m_linePos, out, count))
        return;
    const bool video = m_camera >= 0;
    if (plane != 0) {
        // The two chroma planes move in opposite directions from neutral 0x80: camera 3 gives 0x83
        // and 0x7D.
        const int offset = video ? (plane == 1 ? m_camera : -m_camera) : 0;
        std::memset(out, 0x80 + offset, count);
        return;
    }
    // Camera 3 gives 16 + 36 = 52. Camera 15 gives 196, which still fits in a byte.
    std::memset(out, video ? 0x10 + 12 * m_camera : 0x10, count);
    std::uint8_t stamp[kStampBytes];
    stamp[0] = 0xA5;
    stamp[1] = video ? std::uint8_t(m_camera) : 0xFF;
    const auto frame = std::uint32_t(m_fields / 2);
    std::memcpy(stamp + 2, &frame, 4);
    std::memcpy(stamp + 6, &m_fieldTime, 8);
    stamp[14] = std::uint8_t(m_parity);
    stamp[15] = std::uint8_t(m_line);
    // Only the part of the stamp that falls inside this write.
    for (std::uint32_t i = 0; i < count && m_linePos + i < kStampBytes; ++i)
        out[i] = stamp[m_linePos + i];
}

std::vector<std::uint8_t> CaptureChipModel::TimingTable() const
{
    std::lock_guard lock(m_lock);
    return m_timingTable;
}

int CaptureChipModel::I2cTransfers() const
{
    std::lock_guard lock(m_lock);
    return m_i2cTransfers;
}

// ---- I2C master ----

void CaptureChipModel::StartI2cLocked(std::uint32_t value)
{
    // A start while a transfer is running is ignored, although the register has already taken the
    // new value.
    if (!(value & I2C_MODE) || m_i2cBusy)
        return;
    const auto db0 = std::uint8_t(value >> 24), db1 = std::uint8_t(value >> 16), db2 = std::uint8_t(value >> 8);
    // Three bytes with I2C_W3B, two for a write address, and one for a read address, whose low bit
    // is 1. FinishI2c relies on a single byte meaning a read.
    std::vector<std::uint8_t> bytes{db0};
    if (value & I2C_W3B)
        bytes = {db0, db1, db2};
    else if (!(db0 & 1u))
        bytes = {db0, db1};
    const bool read = !(value & I2C_W3B) && (db0 & 1u);
    // Nine bit times per byte with its acknowledge, plus two for start and stop; a read adds the
    // byte received. Three bytes make 29 bits, which at 100 kHz take 2900 ticks of 100 ns.
    const std::int64_t bits = 9 * std::int64_t(bytes.size() + (read ? 1 : 0)) + 2;
    const std::int64_t rate = (value & I2C_RATE) ? 400'000 : 100'000;
    const std::int64_t ticks = (bits * 10'000'000 + rate - 1) / rate;
    ++m_i2cTransfers;
    m_i2cBusy = true;
    kmodel::VirtualClock& clock = m_kernel.Clock();
    m_i2cEvent = clock.Schedule(clock.Now() + ticks, [this, bytes] { FinishI2c(bytes); });
}

void CaptureChipModel::FinishI2c(std::vector<std::uint8_t> bytes)
{
    ChipSurroundings* surroundings = nullptr;
    {
        std::lock_guard lock(m_lock);
        // The master is free again before the devices are asked, so even a silent answer does not
        // block the next transfer.
        m_i2cBusy = false;
        surroundings = m_surroundings;
    }
    // Outside the lock: the board's devices keep their own state.
    std::uint8_t readByte = 0xFF;
    const I2cAnswer answer = surroundings ? surroundings->I2cTransfer(bytes.data(), int(bytes.size()), &readByte)
                                          : I2cAnswer::NotAcknowledged;
    std::lock_guard lock(m_lock);
    // Without an answer no status bit is set and no interrupt follows; the driver sees a transfer
    // that never completes.
    if (answer == I2cAnswer::Silent)
        return;
    std::uint32_t& status = m_registers[INT_STAT / 4];
    status |= INT_I2CDONE;
    if (answer == I2cAnswer::Acknowledged) {
        status |= INT_RACK;
        // The byte read goes to bits 8 to 15, the place of the last byte sent in a three-byte
        // write.
        if (bytes.size() == 1)
            m_registers[I2C / 4] = (m_registers[I2C / 4] & ~0xFF00u) | std::uint32_t(readByte) << 8;
    } else {
        status &= ~INT_RACK;
    }
    ScheduleLineLocked();
}

// Covers interrupts and pictures. Switching it does not clear the totals, so a measurement over a
// period takes the difference of two readings.
void CaptureChipModel::SetTiming(bool on) { m_timing = on; }

std::int64_t CaptureChipModel::InterruptNanoseconds() const { return m_interruptNs.load(); }

std::int64_t CaptureChipModel::PictureNanoseconds() const { return m_pictureNs.load(); }

std::int64_t CaptureChipModel::TimedInterrupts() const { return m_interrupts.load(); }

std::int64_t CaptureChipModel::TimedPictures() const { return m_picturesTimed.load(); }

// Independent of SetTiming; accesses outside an interrupt delivery are not counted even when this
// is on.
void CaptureChipModel::SetRegisterTiming(bool on) { m_registerTiming = on; }

std::int64_t CaptureChipModel::RegisterNanoseconds() const { return m_registerNs.load(); }

std::int64_t CaptureChipModel::RegisterAccesses() const { return m_registerAccesses.load(); }

// Zero or a negative value turns the jitter off.
void CaptureChipModel::SetJitter(std::int64_t ticks)
{
    std::lock_guard lock(m_lock);
    m_jitter = ticks;
}

// Replaces overrides not yet used. Each value serves one field, in order, and values below 1 act
// as 1.
void CaptureChipModel::OverrideNextFields(std::vector<std::int64_t> intervals)
{
    std::lock_guard lock(m_lock);
    m_overrides = std::move(intervals);
}

std::int64_t CaptureChipModel::Fields() const
{
    std::lock_guard lock(m_lock);
    return m_fields;
}

int CaptureChipModel::Halts() const
{
    std::lock_guard lock(m_lock);
    return m_halts;
}

int CaptureChipModel::StrayWrites() const
{
    std::lock_guard lock(m_lock);
    return m_strays;
}

// False both for an engine switched off and for one that has halted; Halts tells whether a halt
// has occurred.
bool CaptureChipModel::EngineWaiting() const
{
    std::lock_guard lock(m_lock);
    return m_engine == Engine::Waiting;
}

kmodel::PciSlotConfig CaptureChipSlot(std::uint64_t window, std::uint32_t vector, bool interruptResource,
                                      bool memoryResource)
{
    kmodel::PciSlotConfig config;
    // Vendor and device of the chip family, class multimedia video.
    config.configSpace[0x00] = 0x9E;
    // Identifiers are stored low byte first: vendor 0x109E and device 0x036E.
    config.configSpace[0x01] = 0x10;
    config.configSpace[0x02] = 0x6E;
    config.configSpace[0x03] = 0x03;
    config.configSpace[0x0B] = 0x04;
    // Configuration space has one byte for the interrupt line, while the resource below carries
    // the whole vector.
    config.configSpace[0x3C] = std::uint8_t(vector);
    config.configSpace[0x3D] = 1; // INTA
    // Leaving out either resource gives a device that was not assigned it, which lets a driver's
    // start be tried without it.
    if (interruptResource) {
        kmodel::ResourceDescriptor interrupt;
        interrupt.type = kmodel::CmResourceTypeInterrupt;
        interrupt.shareDisposition = kmodel::CmResourceShareShared;
        interrupt.flags = kmodel::CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE;
        interrupt.interrupt = {9, vector, 1};
        config.interrupt = interrupt;
    }
    if (memoryResource) {
        kmodel::ResourceDescriptor memory;
        memory.type = kmodel::CmResourceTypeMemory;
        memory.memory = {window, kChipWindowBytes};
        config.memory = memory;
    }
    return config;
}

} // namespace hwmodel
