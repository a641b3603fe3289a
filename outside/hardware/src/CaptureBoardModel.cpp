/*
 * Puts a board's capture chips on a simulated PCI bus and plays the wiring around them. Each chip
 * talks to its own ChipSlot: the pin levels it drives select a camera, clear the sync latch and go
 * on to the I/O controller, and in return it asks the slot for input levels and video presence.
 * With self sync on, each field start schedules a delayed event that interrupts the chip if the
 * multiplexer has settled on an input with video. Slot states and settings are atomics because
 * clock callbacks and callers of the board both reach them without a board lock.
 */
#include "outside/hardware/CaptureBoardModel.h"

#include <atomic>
#include <stdexcept>

namespace hwmodel {

// Owned by m_chips and handed to its chip as a plain pointer, so the chip must be detached from it
// before the slot goes. The board and io pointers are borrowed.
struct CaptureBoardModel::ChipSlot : ChipSurroundings {
    CaptureBoardModel* board = nullptr;
    int index = 0;
    std::uint64_t window = 0;
    kmodel::DeviceObject* pdo = nullptr;
    std::unique_ptr<CaptureChipModel> chip;
    std::atomic<std::uint32_t> driven{0};
    std::atomic<std::uint32_t> enabled{0};
    std::atomic<bool> latch{false};
    // The multiplexer input and when it last changed.
    std::atomic<int> input{-1};
    std::atomic<std::int64_t> switched{0};
    std::atomic<kmodel::VirtualClock::EventId> syncEvent{0};
    IoControllerModel* io = nullptr;

    void GpioDriven(std::uint32_t levels, std::uint32_t outputEnable) override
    {
        driven = levels;
        enabled = outputEnable;
        // A select pin that is not driven counts as 0. Since input starts at -1, the first call is
        // always a change and starts the settling time.
        const int now = int(levels & outputEnable & 0x0F);
        if (input.exchange(now) != now)
            switched = board->m_kernel.Clock().Now();
        // The latch clears only when its pin is driven low as an output. To read the latch again
        // the chip has to make the pin an input.
        if ((outputEnable & kSyncLatchPin) && !(levels & kSyncLatchPin))
            latch = false;
        if (io)
            io->Driven(levels, outputEnable);
    }
    std::uint32_t GpioInputs() override { return (latch ? kSyncLatchPin : 0) | (io ? io->Inputs() : 0); }
    int SelectedCamera() override { return board->SelectedCamera(index); }
    void FieldStarted(int parity) override
    {
        if (!board->m_selfSync.load())
            return;
        kmodel::VirtualClock& clock = board->m_kernel.Clock();
        const int selected = input.load();
        // The input seen at the field's start is kept for comparison after the delay. A switch
        // away and back leaves it equal, so only the time in switched can then reveal the
        // disturbance.
        syncEvent = clock.Schedule(clock.Now() + board->m_syncDelayTicks, [this, parity, selected] {
            // In step: the same input since the settling time, with video.
            const std::int64_t now = board->m_kernel.Clock().Now();
            if (input.load() != selected || now - switched.load() < board->m_settleTicks.load() || !VideoPresent())
                return;
            // Both parities interrupt the chip, but only parity 0 sets the latch.
            if (parity == 0)
                latch = true;
            chip->SignalInterrupt(INT_GPINT);
        });
    }
    bool VideoPresent() override
    {
        const int camera = board->SelectedCamera(index);
        return camera >= 0 && board->m_connected[std::size_t(camera)].load()
            && !board->m_noVideo[std::size_t(camera)].load();
    }
};

CaptureBoardModel::CaptureBoardModel(kmodel::Kernel& kernel, kmodel::PciBus& bus, Options options)
    : m_kernel(kernel), m_selfSync(options.selfSync), m_settleTicks(options.settleTicks),
      m_syncDelayTicks(options.syncDelayTicks)
{
    // The chips schedule field events as soon as they are built. Without the hold a callback could
    // look up a slot that is not yet in m_chips, and at() would throw.
    const auto hold = kernel.Clock().HoldEvents();
    for (auto& connected : m_connected)
        connected = true;
    if (options.chips < 1 || options.chips > kCameras || kCameras % options.chips != 0)
        throw std::invalid_argument("a capture board has 1, 2, 4, 8 or 16 chips");
    if (options.ioController)
        m_ioController = std::make_unique<IoControllerModel>(kernel, options.watchdogTicks);
    for (int k = 0; k < options.chips; ++k) {
        auto slot = std::make_unique<ChipSlot>();
        slot->board = this;
        slot->index = k;
        // The controller hangs on the pins of the first chip; the other chips have none.
        slot->io = k == 0 ? m_ioController.get() : nullptr;
        slot->window = options.windowBase + std::uint64_t(k) * kChipWindowBytes;
        const std::uint32_t vector = options.firstVector + std::uint32_t(k);
        slot->chip = std::make_unique<CaptureChipModel>(kernel, vector);
        slot->chip->SetSurroundings(slot.get());

        kmodel::PciSlotConfig config
            = CaptureChipSlot(slot->window, vector, options.interruptResource, options.memoryResource);
        config.configSpace[0x0D] = 0x40; // latency timer as the BIOS left it
        config.configSpace[0x2C] = std::uint8_t(options.subsystemVendor);
        config.configSpace[0x2D] = std::uint8_t(options.subsystemVendor >> 8);
        config.configSpace[0x2E] = std::uint8_t(options.subsystemId);
        config.configSpace[0x2F] = std::uint8_t(options.subsystemId >> 8);
        config.configSpace[0x3E] = 0x10; // minimum grant
        config.configSpace[0x3F] = 0x28; // maximum latency
        config.location = "PCI bus 0, device " + std::to_string(k + 1) + ", function 0";
        // The registers are attached before the bus gets the device, so whoever finds the device
        // there can already reach them.
        kernel.AttachRegisters(slot->window, kChipWindowBytes, slot->chip.get());
        slot->pdo = bus.AddSlot(std::move(config));
        m_chips.push_back(std::move(slot));
    }
}

// The chips and the controller go under the clock's hold too: their
// events and the sync events reach each other.
CaptureBoardModel::~CaptureBoardModel()
{
    const auto hold = m_kernel.Clock().HoldEvents();
    // Each chip is cut off from register accesses, its slot and its pending sync event before any
    // slot is freed. The controller goes last because the first slot points to it.
    for (auto& slot : m_chips) {
        m_kernel.DetachRegisters(slot->window);
        slot->chip->SetSurroundings(nullptr);
        m_kernel.Clock().Cancel(slot->syncEvent.load());
    }
    m_chips.clear();
    m_ioController.reset();
}

CaptureChipModel& CaptureBoardModel::Chip(int index) { return *m_chips.at(std::size_t(index))->chip; }

kmodel::DeviceObject* CaptureBoardModel::BusDevice(int index) const { return m_chips.at(std::size_t(index))->pdo; }

void CaptureBoardModel::SetCameraConnected(int camera, bool connected)
{
    m_connected.at(std::size_t(camera)) = connected;
}

void CaptureBoardModel::SetNoVideo(int camera, bool noVideo) { m_noVideo.at(std::size_t(camera)) = noVideo; }

// Cameras are dealt out in consecutive groups. With 4 cameras per chip, chip 2 on input 3 shows
// camera 2 * 4 + 3 = 11, while input 4 or above gives -1, no camera.
int CaptureBoardModel::SelectedCamera(int index) const
{
    const ChipSlot& slot = *m_chips.at(std::size_t(index));
    const int input = int(slot.driven.load() & slot.enabled.load() & 0x0F);
    const int perChip = CamerasPerChip();
    return input < perChip ? index * perChip + input : -1;
}

// Sets the latch and interrupts at once, without the parity, settling and video checks of the self
// sync.
void CaptureBoardModel::SetSyncLatch(int index)
{
    ChipSlot& slot = *m_chips.at(std::size_t(index));
    slot.latch = true;
    slot.chip->SignalInterrupt(INT_GPINT);
}

void CaptureBoardModel::SetSelfSync(bool on) { m_selfSync = on; }

void CaptureBoardModel::SetSettleTicks(std::int64_t ticks) { m_settleTicks = ticks; }

bool CaptureBoardModel::SyncLatch(int index) const { return m_chips.at(std::size_t(index))->latch.load(); }

// The selection is on pins 4 to 7; driven levels of 0x35 give 3.
int CaptureBoardModel::TvOutputSelection(int index) const
{
    const ChipSlot& slot = *m_chips.at(std::size_t(index));
    return int((slot.driven.load() >> 4) & 0x0F);
}

} // namespace hwmodel
