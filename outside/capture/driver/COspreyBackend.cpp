/*
 * Serves the capture board calls by sending control requests to a capture driver that runs in a
 * modelled kernel over a modelled board. Open, Start, Stop, Close and the settings work per chip
 * under m_mutex: a channel number is split into a chip and a slot on it, and each request travels
 * in a fixed-size byte record that also brings back the answer. The frame calls take just the lock
 * of their channel, so a slow request on one chip does not hold up pictures; where both locks are
 * needed, m_mutex comes first. Open maps the driver's frame buffers and status records,
 * SetCaptureParameter sizes the copies, Start resets the counters, and LockAndGetImage then copies
 * each picture out of the driver's buffer into one of the channel's own. Close detaches the
 * channels from the driver's memory before that memory goes.
 */
#include "COspreyBackend.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "drivers/capture/CaptureInterface.h"
#include "drivers/capture/KCaptureDriver.h"
#include "drivers/capture/KCaptureResolutions.h"
#include "outside/kernel/Objects.h"
#include "platform/Event.h"
#include "platform/Registry.h"
#include "platform/Sinks.h"

using namespace kmodel;

namespace {

constexpr const char* kServiceKey = "SYSTEM\\CurrentControlSet\\Services\\Osprey\\Parameters";
constexpr std::size_t kRecordBytes = 96; // the longest record: 0x803 for sixteen slots
// The one pixel format SetCaptureParameter accepts and passes on.
constexpr std::uint32_t kPlanar = 1;
// LockAndWaitIo's tick.
constexpr int kIoTickMs = 100;

// Copies the bytes instead of casting the pointer, so any offset works whatever its alignment.
// There is no range check: offset + 4 must stay within the record.
std::uint32_t Get32(const std::vector<std::uint8_t>& record, std::size_t offset)
{
    std::uint32_t value;
    std::memcpy(&value, record.data() + offset, 4);
    return value;
}
void Put32(std::vector<std::uint8_t>& record, std::size_t offset, std::uint32_t value)
{
    std::memcpy(record.data() + offset, &value, 4);
}
void Put16(std::vector<std::uint8_t>& record, std::size_t offset, std::uint16_t value)
{
    std::memcpy(record.data() + offset, &value, 2);
}

// The recorder's capture resolution codes the driver captures as they are:
// 320 x 240, 640 x 480, 720 x 480 and 640 x 240 (the same codes). The others
// (160 x 120 and the PAL sizes) have no driver size.
bool DriverCaptures(std::uint32_t code) { return code == 2 || code == 4 || code == 5 || code == 8; }

// The driver answers with addresses as 32-bit numbers, so what it maps must lie in the low 4 GB to
// be reachable through this widening.
template <class T>
T* UserPointer(std::uint32_t address)
{
    return reinterpret_cast<T*>(std::uintptr_t(address));
}

} // namespace

// The chip count must divide kChannels for the chip and slot arithmetic to cover all channels: 8
// chips give 2 channels each. Make lets through just such counts.
COspreyBackend::COspreyBackend(Options options)
    : m_machine(ModelMachine::Acquire()), m_options(options), m_perChip(kChannels / options.chips),
      m_lockTimeoutMs(options.lockTimeoutMs)
{
    // Written before the driver loads, so that the value is there when its entry routine runs.
    platform::Registry().WriteDword(platform::RegistryHive::LocalMachine, kServiceKey, "ChipCount",
                                    std::uint32_t(options.chips));
    // The board comes before the driver, because the devices added below are the board's own.
    m_board = std::make_unique<hwmodel::CaptureBoardModel>(
        m_machine->Kernel(), m_machine->Bus(), hwmodel::CaptureBoardModel::Options{.chips = options.chips, .ioController = options.ioController});
    // A failed load is not reported here; it just leaves no device added or started.
    if (m_machine->Kernel().LoadDriver("Osprey", OspreyDriverEntry, &m_driver) == STATUS_SUCCESS)
        for (int k = 0; k < options.chips; ++k) {
            PnpManager::AddDevice(m_driver, m_board->BusDevice(k));
            PnpManager::Start(m_board->BusDevice(k));
        }
}

std::unique_ptr<IDvrBackend> COspreyBackend::Make(int chips)
{
    // These are the divisors of 16. Another count gives null and leaves the kernel and the
    // registry untouched.
    if (chips != 1 && chips != 2 && chips != 4 && chips != 8 && chips != 16)
        return nullptr;
    return std::make_unique<COspreyBackend>(Options{.chips = chips});
}

COspreyBackend::~COspreyBackend()
{
    // The order matters: Close still sends requests through the driver, and the driver is unloaded
    // while the board it drives still exists.
    Close();
    if (m_driver)
        m_machine->Kernel().UnloadDriver(m_driver);
    m_board.reset();
}

// Sends one request to one chip and overwrites the record with the answer. The result tells just
// whether the request went through; several requests also put a status of their own into the first
// four bytes, which the caller has to check. The caller holds m_mutex, or m_handles could change
// underneath.
int COspreyBackend::Send(int chip, std::uint32_t function, std::vector<std::uint8_t>& record)
{
    // Pads with zeros and keeps what the caller filled in, so an empty vector becomes an all-zero
    // record. A reused record still holds the last answer, which is why Open clears it between
    // requests.
    record.resize(kRecordBytes, 0);
    CurrentProcessScope scope(&m_process);
    // The input buffer is null: parameters and answer share the output buffer.
    const NTSTATUS status
        = m_process.DeviceIoControl(m_handles[std::size_t(chip)], CTL_CODE(FILE_DEVICE_UNKNOWN, function, METHOD_OUT_DIRECT, 0),
                                    nullptr, 0, record.data(), std::uint32_t(record.size()), nullptr);
    return NT_SUCCESS(status) ? 0 : -1;
}

int COspreyBackend::Open(int* chips)
{
    std::lock_guard lock(m_mutex);
    if (!chips)
        return 1;
    // Opening twice is no error: it reports the chip count again and leaves the running state
    // alone.
    if (m_open) {
        *chips = m_options.chips;
        return 0;
    }
    m_handles.assign(std::size_t(m_options.chips), 0);
    for (int k = 0; k < m_options.chips; ++k)
        if (!NT_SUCCESS(m_process.OpenInterface(kCaptureInterfaceGuids[std::size_t(k)], 0, &m_handles[std::size_t(k)]))) {
            // A chip that cannot be opened gives back the handles opened before it, so a later
            // Open begins afresh.
            for (int j = 0; j < k; ++j)
                m_process.Close(m_handles[std::size_t(j)]);
            m_handles.clear();
            return 1;
        }
    std::vector<std::uint8_t> record;
    // The driver must agree on the chip count, since the mapping from channel to chip and slot
    // rests on it.
    if (Send(0, 0x801, record) != 0 || Get32(record, 4) != std::uint32_t(m_options.chips))
        return 1;
    m_ioChip = -1;
    for (int k = 0; k < m_options.chips; ++k) {
        record.assign(kRecordBytes, 0);
        Send(k, 0x826, record);
        // The first chip that answers 1 serves all sensor, relay and watchdog requests; -1 stands
        // for no such chip. The record was zeroed before, so a request that writes nothing does
        // not count as a yes.
        if (record[0] == 1 && m_ioChip < 0)
            m_ioChip = k;
        record.assign(kRecordBytes, 0);
        std::vector<std::shared_ptr<platform::Event>> events;
        for (int n = 0; n < m_perChip; ++n) {
            // Auto reset: each delivery lets one wait through, and the next wait blocks again
            // until the driver signals anew.
            events.push_back(std::make_shared<platform::Event>(platform::ResetMode::Auto));
            // The event handles go in slot order from offset 8, so slot 1 sits at offset 12.
            Put32(record, 8 + 4 * std::size_t(n), std::uint32_t(m_process.AddEvent(events.back())));
        }
        if (Send(k, 0x802, record) != 0 || Get32(record, 0) != 0)
            return 1;
        record.assign(kRecordBytes, 0);
        if (Send(k, 0x80F, record) != 0 || Get32(record, 0) != 0)
            return 1;
        std::vector<const std::uint8_t*> frames;
        for (int n = 0; n < m_perChip; ++n) {
            record.assign(kRecordBytes, 0);
            // The slot goes in at offset 8 and the address of its frame buffer comes back at
            // offset 12; zero means there is none.
            record[8] = std::uint8_t(n);
            if (Send(k, 0x816, record) != 0 || Get32(record, 12) == 0)
                return 1;
            frames.push_back(UserPointer<const std::uint8_t>(Get32(record, 12)));
        }
        record.assign(kRecordBytes, 0);
        if (Send(k, 0x817, record) != 0 || Get32(record, 8) == 0)
            return 1;
        // One status page serves the whole chip, with one record per slot laid end to end.
        auto* page = UserPointer<std::uint8_t>(Get32(record, 8));
        for (int n = 0; n < m_perChip; ++n) {
            // With 2 channels per chip, chip 3 and slot 1 make channel 7. The channel lock is
            // needed although m_mutex is held, because LockAndGetImage reads these fields under
            // the channel lock alone.
            Channel& channel = m_channels[std::size_t(k * m_perChip + n)];
            std::lock_guard channelLock(channel.lock);
            channel.event = events[std::size_t(n)];
            channel.frame = frames[std::size_t(n)];
            channel.status = page + sizeof(CAPTURE_STATUS_RECORD) * std::size_t(n);
        }
    }
    if (m_ioChip >= 0) { // sensor bits as the controller reads them, relay bits as given
        record.assign(kRecordBytes, 0);
        Put16(record, 0, 0);
        Put16(record, 2, 0xFFFF);
        Send(m_ioChip, 0x821, record);
    }
    m_open = true;
    *chips = m_options.chips;
    return 0;
}

int COspreyBackend::Close()
{
    // Stop takes m_mutex itself, so it has to finish before this function takes it. It also wakes
    // callers still waiting for a picture.
    Stop();
    std::lock_guard lock(m_mutex);
    if (!m_open)
        return 0;
    // No copy runs, nor starts, once a channel's lock has been passed here:
    // the driver's buffers can go.
    for (Channel& channel : m_channels) {
        std::lock_guard channelLock(channel.lock);
        channel.frame = nullptr;
        channel.status = nullptr;
        // Holds end with the board: a later ReleaseImage of such a frame answers 1. The copies
        // themselves stay allocated, so the addresses handed out remain valid while this object
        // lives.
        channel.held = channel.last = -1;
        for (Buffer& buffer : channel.buffers)
            buffer.holds = 0;
    }
    for (int k = 0; k < m_options.chips; ++k) {
        std::vector<std::uint8_t> record;
        // Sent again even though Stop sends it, because Stop does nothing on a board that was
        // opened but not started.
        Send(k, 0x807, record);
        record.clear();
        Send(k, 0x810, record);
        m_process.Close(m_handles[std::size_t(k)]);
    }
    m_handles.clear();
    m_open = false;
    return 0;
}

int COspreyBackend::SetIoMode(std::uint16_t typeDI, std::uint16_t typeDO)
{
    std::vector<std::uint8_t> record(kRecordBytes, 0);
    Put16(record, 0, typeDI);
    // The driver takes the relay type inverted: typeDO 0 is sent as 0xFFFF, the same mask that
    // Open sets.
    Put16(record, 2, std::uint16_t(~typeDO));
    return SendIoRequest(0x821, record);
}

// A request for the I/O controller: 1 on a closed board, 0 (nothing sent)
// when no chip carries a controller.
int COspreyBackend::SendIoRequest(std::uint32_t function, std::vector<std::uint8_t>& record)
{
    // Takes m_mutex itself, so callers must not hold it.
    std::lock_guard lock(m_mutex);
    if (!m_open)
        return 1;
    if (m_ioChip < 0)
        return 0;
    return Send(m_ioChip, function, record) == 0 ? 0 : 1;
}

int COspreyBackend::SetCaptureParameter(std::uint32_t inputType, std::uint32_t pixelFormat,
                                        const std::uint32_t* resolution)
{
    std::lock_guard lock(m_mutex);
    if (!m_open || !resolution || inputType > 1 || pixelFormat != kPlanar)
        return 1;
    // All sixteen codes are checked before anything is sent, so an unknown one leaves every chip
    // with its earlier parameters.
    for (int ch = 0; ch < kChannels; ++ch)
        if (!DriverCaptures(resolution[ch])) {
            platform::Trace("SetCaptureParameter: channel %d, capture resolution code %u has no size on the driver",
                            ch, resolution[ch]);
            return 1;
        }
    for (int k = 0; k < m_options.chips; ++k) {
        std::vector<std::uint8_t> record(kRecordBytes, 0);
        Put32(record, 8, inputType);
        Put32(record, 12, kPlanar);
        // With a single chip the sixteenth code lies at offset 76 and ends at byte 80, within the
        // record.
        for (int n = 0; n < m_perChip; ++n)
            Put32(record, 16 + 4 * std::size_t(n), resolution[k * m_perChip + n]);
        if (Send(k, 0x803, record) != 0 || Get32(record, 0) != 0)
            return 1;
    }
    for (int ch = 0; ch < kChannels; ++ch) {
        const CaptureResolution size = CaptureResolutionOf(resolution[ch]);
        Channel& channel = m_channels[std::size_t(ch)];
        // Keeps a copy running in LockAndGetImage from seeing the new byte count with the old
        // width and height.
        std::lock_guard channelLock(channel.lock);
        // A full Y plane plus two chroma planes of a quarter each: 640 x 480 takes 460800 bytes.
        channel.bytes = size.width * size.height * 3 / 2;
        channel.width = int(size.width);
        channel.height = int(size.height);
        // Allocated once for the largest size the driver captures, 518400 bytes. A later change of
        // resolution keeps the addresses, which callers may hold and BufferOf compares.
        for (Buffer& buffer : channel.buffers)
            if (!buffer.bytes)
                buffer.bytes.reset(new std::uint8_t[720 * 480 * 3 / 2]);
    }
    return 0;
}

int COspreyBackend::SetChannel(const std::uint32_t* channels)
{
    std::lock_guard lock(m_mutex);
    if (!m_open || !channels)
        return 1;
    for (int k = 0; k < m_options.chips; ++k) {
        std::vector<std::uint8_t> record(kRecordBytes, 0);
        for (int n = 0; n < m_perChip; ++n) {
            const int ch = k * m_perChip + n;
            // Channel 5 is captured when its entry is 6; another value, not just 0, turns it off.
            record[8 + std::size_t(n)] = channels[ch] == std::uint32_t(ch + 1) ? 1 : 0;
        }
        if (Send(k, 0x804, record) != 0)
            return 1;
    }
    return 0;
}

int COspreyBackend::SetColor(int channel, int brightness, int contrast, int hue, int saturation, int sharpness)
{
    std::lock_guard lock(m_mutex);
    if (!m_open || channel < 0 || channel >= kChannels)
        return 1;
    std::vector<std::uint8_t> record(kRecordBytes, 0);
    // The record has two saturation fields, at offsets 24 and 28, and both get the same value.
    // With 2 channels per chip, channel 5 is sent to chip 2 as slot 1.
    const std::uint32_t values[] = {std::uint32_t(channel % m_perChip), std::uint32_t(brightness),
                                    std::uint32_t(contrast), std::uint32_t(hue), std::uint32_t(saturation),
                                    std::uint32_t(saturation), std::uint32_t(sharpness)};
    for (std::size_t i = 0; i < 7; ++i)
        Put32(record, 8 + 4 * i, values[i]);
    return Send(channel / m_perChip, 0x805, record) == 0 && Get32(record, 0) == 0 ? 0 : 1;
}

int COspreyBackend::Start()
{
    std::lock_guard lock(m_mutex);
    if (!m_open)
        return 1;
    // Reset before the chips start, so a signal left from an earlier run does not end the first
    // wait.
    for (Channel& channel : m_channels) {
        std::lock_guard channelLock(channel.lock);
        channel.held = channel.last = -1;
        channel.taken = 0;
        // No 32-bit count equals -1, so the first delivery is taken as new even when the driver's
        // count is 0.
        channel.delivered = -1;
        if (channel.event)
            channel.event->Reset();
    }
    m_started = true;
    // Stop needs this time and the picture counts below to work out what this run delivered. The
    // clock ticks in units of 100 ns, hence its division by 1e7.
    m_startTicks = m_machine->Kernel().Clock().Now();
    for (int camera = 0; camera < kChannels; ++camera)
        m_startPictures[std::size_t(camera)] = PicturesOf(camera);
    for (int k = 0; k < m_options.chips; ++k) {
        std::vector<std::uint8_t> record;
        Send(k, 0x806, record);
    }
    return 0;
}

std::int64_t COspreyBackend::PicturesOf(int camera) const
{
    // The chip is asked with the camera number of the whole board, unlike the driver's requests,
    // which carry the slot on the chip.
    return m_board->Chip(camera / m_perChip).PicturesOf(camera);
}

int COspreyBackend::Stop()
{
    std::lock_guard lock(m_mutex);
    // Lets Close and repeated calls come here without requests or a second trace.
    if (!m_started)
        return 0;
    for (int k = 0; k < m_options.chips; ++k) {
        std::vector<std::uint8_t> record;
        Send(k, 0x807, record);
    }
    m_started = false;
    // What the board's chips delivered since the start, for runs of the whole
    // program to compare with what was recorded.
    const double seconds = double(m_machine->Kernel().Clock().Now() - m_startTicks) / 1e7;
    std::string counts;
    for (int camera = 0; camera < kChannels; ++camera) {
        counts += ' ';
        counts += std::to_string(PicturesOf(camera) - m_startPictures[std::size_t(camera)]);
    }
    platform::Trace("Capture board delivered in %.3f s per camera:%s\n", seconds, counts.c_str());
    // Waiters wake and find the board stopped.
    for (Channel& channel : m_channels) {
        std::lock_guard channelLock(channel.lock);
        if (channel.event)
            channel.event->Set();
    }
    return 0;
}

// The driver fills one frame buffer per channel, which its next capture of
// the channel overwrites: a caller that takes its time may find the buffer
// being written again. The channel's status record counts the driver's
// writes of the buffer and keeps the count at the last delivery: the copy is
// the delivered picture when the count equals it before and after the copy.
// A delivery already handed out, or one whose buffer is being written again,
// brings nothing: the lock waits for the next delivery.
int COspreyBackend::LockAndGetImage(int channel, std::uint8_t** frame)
{
    if (channel < 0 || channel >= kChannels || !frame)
        return 1;
    Channel& c = m_channels[std::size_t(channel)];
    std::shared_ptr<platform::Event> event;
    {
        std::lock_guard lock(c.lock);
        // The previous picture is given up even if this call fails. Its buffer can be refilled
        // unless HoldImage keeps it.
        c.held = -1;
        if (!m_started || !c.frame)
            return 2;
        event = c.event;
    }
    // One deadline covers all rounds of the loop, so deliveries that bring nothing cannot stretch
    // the wait. A time-out of 0 answers 2 without looking at the event.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_lockTimeoutMs.load());
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The wait runs without the channel lock, so that UnlockImage, HoldImage and Close can go
        // on meanwhile. The state is therefore checked again after waking: Close may have cleared
        // the frame address.
        if (left.count() <= 0 || !event->Wait(std::uint32_t(left.count())))
            return 2;
        std::lock_guard lock(c.lock);
        if (!m_started || !c.frame)
            return 2;
        auto* record = reinterpret_cast<CAPTURE_STATUS_RECORD*>(c.status);
        // This is where the signal state is refreshed; IsValid just repeats what was last seen
        // here.
        c.signal = std::atomic_ref<std::uint8_t>(record->status).load(std::memory_order_acquire) == 1;
        if (!c.signal)
            return 3; // no video
        std::atomic_ref<std::uint32_t> writes(record->writes);
        const std::uint32_t delivered = std::atomic_ref<std::uint32_t>(record->delivered).load(std::memory_order_acquire);
        const std::uint32_t before = writes.load(std::memory_order_acquire);
        // With delivered at 7 and writes at 8 the driver has begun to overwrite picture 7, so
        // nothing can be copied yet. Equal counts that match c.delivered mean a picture already
        // handed out, which is not counted as unsettled.
        if (before != delivered || std::int64_t(delivered) == c.delivered) {
            m_unsettled.fetch_add(before != delivered ? 1 : 0);
            continue;
        }
        const int target = FreeBuffer(c);
        if (target < 0) {
            m_skipped.fetch_add(1); // every copy held: wait for the next delivery
            continue;
        }
        Buffer& buffer = c.buffers[std::size_t(target)];
        // FreeBuffer passes over held buffers, so this counts nothing as long as that rule is
        // kept.
        if (target == c.held || buffer.holds > 0)
            m_heldWrites.fetch_add(1);
        // Cleared before the bytes change, so a torn copy is not described by the old record. Its
        // sequence of 0 also ranks the buffer as the oldest for the next try.
        buffer.info = {};
        std::memcpy(buffer.bytes.get(), c.frame, c.bytes);
        // The copy's reads stay before the second read of the count.
        // (ThreadSanitizer does not model fences; the driver's buffer is
        // outside what it watches anyway.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wtsan"
#endif
        std::atomic_thread_fence(std::memory_order_acquire);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
        if (writes.load(std::memory_order_relaxed) != before) {
            m_unsettled.fetch_add(1); // written meanwhile: torn
            continue;
        }
        // Noted after the second check, so a torn copy does not make its delivery count as handed
        // out.
        c.delivered = delivered;
        // The sequence counts pictures handed out, so missed deliveries leave no gap in it. The
        // time is taken when the copy is complete.
        buffer.info = {++c.taken, std::chrono::steady_clock::now(), c.width, c.height};
        c.last = c.held = target;
        *frame = buffer.bytes.get();
        return 0;
    }
}

void COspreyBackend::SetLockTimeout(std::chrono::milliseconds timeout)
{
    // A negative time-out becomes 0. LockAndGetImage reads the value once at its start, so a
    // change applies from the next call.
    m_lockTimeoutMs = std::uint32_t(std::clamp<std::int64_t>(timeout.count(), 0, 0x7FFFFFFF));
}

// Picks the buffer to copy into, or -1 when all are held. The caller holds the channel lock.
int COspreyBackend::FreeBuffer(const Channel& channel)
{
    int target = -1;
    for (int i = 0; i < kBuffersPerChannel; ++i) {
        const Buffer& buffer = channel.buffers[std::size_t(i)];
        if (i == channel.held || buffer.holds > 0)
            continue;
        // The oldest free buffer wins, and the last one handed out is taken just when no other is
        // free, so a picture survives its unlock as long as possible. With sequences 7, 8 and 9,
        // the last being 9, the buffer with 7 is taken; if that one is held, the one with 8.
        if (target < 0 || target == channel.last
            || (i != channel.last && buffer.info.sequence < channel.buffers[std::size_t(target)].info.sequence))
            target = i;
    }
    return target;
}

int COspreyBackend::BufferOf(const Channel& channel, const std::uint8_t* frame)
{
    // Just the start address of a buffer matches, not one inside it. The null test matters because
    // buffers not yet allocated are null too.
    for (int i = 0; i < kBuffersPerChannel; ++i)
        if (frame && channel.buffers[std::size_t(i)].bytes.get() == frame)
            return i;
    return -1;
}

int COspreyBackend::HoldImage(int channel, const std::uint8_t* frame)
{
    if (channel < 0 || channel >= kChannels)
        return 1;
    Channel& c = m_channels[std::size_t(channel)];
    std::lock_guard lock(c.lock);
    const int index = BufferOf(c, frame);
    if (index < 0)
        return 1;
    // Counts apart from the lock: the buffer stays out of use until each hold has its release,
    // whatever UnlockImage does.
    ++c.buffers[std::size_t(index)].holds;
    return 0;
}

int COspreyBackend::ReleaseImage(int channel, const std::uint8_t* frame)
{
    if (channel < 0 || channel >= kChannels)
        return 1;
    Channel& c = m_channels[std::size_t(channel)];
    std::lock_guard lock(c.lock);
    const int index = BufferOf(c, frame);
    // A release without a matching hold is refused, so the count cannot go below zero.
    if (index < 0 || c.buffers[std::size_t(index)].holds == 0)
        return 1;
    --c.buffers[std::size_t(index)].holds;
    return 0;
}

DvrFrameInfo COspreyBackend::FrameInfoOf(int channel, const std::uint8_t* frame) const
{
    if (channel < 0 || channel >= kChannels)
        return {};
    const Channel& c = m_channels[std::size_t(channel)];
    std::lock_guard lock(c.lock);
    const int index = BufferOf(c, frame);
    return index < 0 ? DvrFrameInfo{} : c.buffers[std::size_t(index)].info;
}

int COspreyBackend::HeldImages() const
{
    int held = 0;
    for (const Channel& channel : m_channels) {
        std::lock_guard lock(channel.lock);
        // A buffer held twice counts once. The channels are locked one after another, so the sum
        // is no snapshot of a single moment.
        for (const Buffer& buffer : channel.buffers)
            held += buffer.holds > 0 ? 1 : 0;
    }
    return held;
}

DvrFrameInfo COspreyBackend::LockedFrame(int channel) const
{
    if (channel < 0 || channel >= kChannels)
        return {};
    const Channel& c = m_channels[std::size_t(channel)];
    std::lock_guard lock(c.lock);
    return c.held < 0 ? DvrFrameInfo{} : c.buffers[std::size_t(c.held)].info;
}

std::uint32_t COspreyBackend::IsValid(int channel)
{
    if (channel < 0 || channel >= kChannels)
        return 0;
    const Channel& c = m_channels[std::size_t(channel)];
    std::lock_guard lock(c.lock);
    return c.signal ? 1u : 0u;
}

int COspreyBackend::UnlockImage(int channel)
{
    if (channel < 0 || channel >= kChannels)
        return 1;
    Channel& c = m_channels[std::size_t(channel)];
    std::lock_guard lock(c.lock);
    // Succeeds without a lock too. The last index stays, so FreeBuffer still spares this picture
    // while it has another choice.
    c.held = -1;
    return 0;
}

int COspreyBackend::SetTvOutput(int channel)
{
    std::lock_guard lock(m_mutex);
    if (!m_open || channel < 0 || channel >= kChannels)
        return 1;
    std::vector<std::uint8_t> record(kRecordBytes, 0);
    Put32(record, 4, std::uint32_t(channel % m_perChip));
    return Send(channel / m_perChip, 0x811, record) == 0 ? 0 : 1;
}

// Each take of 0x81F gives the bytes read since the last one, ORed; the
// engine reads the two banks in turn, one per settled vertical sync, so a
// take a tick after the last holds both.
bool COspreyBackend::TakeSensorsLocked()
{
    if (m_ioChip < 0)
        return false;
    // 0x81F writes only when new input arrived; the filler tells the two
    // apart (a sensor word equal to it reads as no news).
    std::vector<std::uint8_t> record(kRecordBytes, 0xA5);
    Send(m_ioChip, 0x81F, record);
    if (record[0] == 0xA5 && record[1] == 0xA5)
        return false;
    // The first byte is the low one: 0x34 and 0x12 give 0x1234.
    const auto bits = std::uint16_t(record[0] | record[1] << 8);
    const bool changed = bits != m_sensor;
    m_sensor = bits;
    return changed;
}

int COspreyBackend::LockAndWaitIo(std::uint16_t* word)
{
    if (!word)
        return 1;
    {
        std::lock_guard lock(m_mutex);
        if (!m_open)
            return 1;
        if (TakeSensorsLocked()) {
            *word = m_sensor;
            return 0;
        }
    }
    // Sleeps without m_mutex so that other calls can run. The board may be closed meanwhile, hence
    // the second check.
    std::this_thread::sleep_for(std::chrono::milliseconds(kIoTickMs));
    std::lock_guard lock(m_mutex);
    if (!m_open)
        return 1;
    // The result does not matter here: after the tick the caller gets the current word, changed or
    // not. Without a controller that is the word already stored.
    TakeSensorsLocked();
    *word = m_sensor;
    return 0;
}

int COspreyBackend::SetIoData(std::uint16_t word)
{
    std::vector<std::uint8_t> record(kRecordBytes, 0);
    // The relay word sits at offset 2, where SetIoMode puts the relay mask.
    Put16(record, 2, word);
    return SendIoRequest(0x820, record);
}

int COspreyBackend::EnableWatchDog()
{
    std::lock_guard lock(m_mutex);
    std::vector<std::uint8_t> record;
    // A board without an I/O controller answers 1 here and in the other two watchdog calls,
    // whereas SendIoRequest answers 0 for it.
    return m_open && m_ioChip >= 0 && Send(m_ioChip, 0x823, record) == 0 ? 0 : 1;
}

int COspreyBackend::DisableWatchDog()
{
    std::lock_guard lock(m_mutex);
    std::vector<std::uint8_t> record;
    return m_open && m_ioChip >= 0 && Send(m_ioChip, 0x824, record) == 0 ? 0 : 1;
}

int COspreyBackend::PulseWatchDog()
{
    std::lock_guard lock(m_mutex);
    std::vector<std::uint8_t> record;
    return m_open && m_ioChip >= 0 && Send(m_ioChip, 0x82A, record) == 0 ? 0 : 1;
}

int COspreyBackend::GetVersion(char* buffer)
{
    std::lock_guard lock(m_mutex);
    if (!buffer || !m_open)
        return 1;
    // The caller's buffer must have room for 48 bytes. Four parts of up to ten digits, three
    // commas and the closing zero need at most 44, so the text is not cut.
    std::vector<std::uint8_t> record(kRecordBytes, 0);
    if (Send(0, 0x812, record) != 0 || Get32(record, 0) != 0)
        return 1;
    // The version block: four u32 version parts at its start.
    std::snprintf(buffer, 48, "%u,%u,%u,%u", Get32(record, 12), Get32(record, 16), Get32(record, 20),
                  Get32(record, 24));
    return 0;
}
