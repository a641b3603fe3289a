#include "outside/hardware/CaptureChipModel.h"

namespace hwmodel {

namespace {
constexpr std::size_t kWritesKept = 64;

std::uint32_t WidthMask(int width) { return width == 8 ? 0xFFu : width == 16 ? 0xFFFFu : 0xFFFFFFFFu; }
} // namespace

CaptureChipModel::CaptureChipModel(kmodel::Kernel& kernel, std::uint32_t vector) : m_kernel(kernel), m_vector(vector)
{
    ResetLocked();
}

CaptureChipModel::~CaptureChipModel()
{
    std::lock_guard lock(m_lock);
    if (m_lineScheduled)
        m_kernel.Clock().Cancel(m_lineEvent);
}

void CaptureChipModel::SetSurroundings(ChipSurroundings* surroundings)
{
    std::lock_guard lock(m_lock);
    m_surroundings = surroundings;
}

void CaptureChipModel::ResetLocked() { m_registers.fill(0); }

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
    const std::uint32_t aligned = offset & ~3u;
    const int shift = int(offset & 3u) * 8;
    std::lock_guard lock(m_lock);
    std::uint32_t value = m_registers[aligned / 4];
    switch (aligned) {
    case DSTATUS:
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
    const std::uint32_t aligned = offset & ~3u;
    const int shift = int(offset & 3u) * 8;
    const std::uint32_t mask = WidthMask(width) << shift;
    const std::uint32_t bits = (value << shift) & mask;
    ChipSurroundings* notify = nullptr;
    std::uint32_t levels = 0, enable = 0;
    {
        std::lock_guard lock(m_lock);
        std::uint32_t& reg = m_registers[aligned / 4];
        const std::uint32_t merged = (reg & ~mask) | bits;
        std::vector<std::uint32_t>& log = m_writes[aligned];
        if (log.size() == kWritesKept)
            log.erase(log.begin());
        log.push_back(aligned == INT_STAT ? bits : merged);
        switch (aligned) {
        case INT_STAT:
            reg &= ~bits; // cleared by writing ones
            break;
        case SRESET:
            ++m_resets;
            ResetLocked();
            break;
        case DSTATUS:
            // Status bits written as 0 are cleared; a sticky lock loss stays.
            reg = merged & ~(DSTATUS_PRES | DSTATUS_PLOCK);
            if (!(merged & DSTATUS_PLOCK) && !m_pllSticky)
                m_pllLost = false;
            break;
        default:
            reg = merged;
            break;
        }
        if (aligned == INT_MASK)
            ScheduleLineLocked();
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

void CaptureChipModel::SignalInterrupt(std::uint32_t bits)
{
    std::lock_guard lock(m_lock);
    m_registers[INT_STAT / 4] |= bits;
    ScheduleLineLocked();
}

void CaptureChipModel::SetPllLockLoss(bool lost, bool sticky)
{
    std::lock_guard lock(m_lock);
    m_pllLost = lost;
    m_pllSticky = lost && sticky;
}

void CaptureChipModel::ScheduleLineLocked()
{
    if (m_lineScheduled || !(m_registers[INT_STAT / 4] & m_registers[INT_MASK / 4]))
        return;
    m_lineScheduled = true;
    kmodel::VirtualClock& clock = m_kernel.Clock();
    m_lineEvent = clock.Schedule(clock.Now(), [this] { DeliverLine(); });
}

void CaptureChipModel::DeliverLine()
{
    {
        std::lock_guard lock(m_lock);
        m_lineScheduled = false;
        if (!(m_registers[INT_STAT / 4] & m_registers[INT_MASK / 4]))
            return;
        ++m_raised;
    }
    // A level line that the service routine leaves active is raised again
    // only by the next event that sets an enabled bit, so a routine that
    // never clears its status cannot hang the clock.
    m_kernel.RaiseInterrupt(m_vector);
}

std::uint32_t CaptureChipModel::Peek(std::uint32_t offset) const
{
    std::lock_guard lock(m_lock);
    return offset < kChipWindowBytes ? m_registers[offset / 4] : 0;
}

std::vector<std::uint32_t> CaptureChipModel::Writes(std::uint32_t offset) const
{
    std::lock_guard lock(m_lock);
    auto it = m_writes.find(offset & ~3u);
    return it == m_writes.end() ? std::vector<std::uint32_t>{} : it->second;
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

bool CaptureChipModel::LineActive() const
{
    std::lock_guard lock(m_lock);
    return (m_registers[INT_STAT / 4] & m_registers[INT_MASK / 4]) != 0;
}

} // namespace hwmodel
