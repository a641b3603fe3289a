/*
 * Drives the capture board through control requests and turns its raw sample blocks into signed,
 * decimated sound for a live and a recording reader. Open must come first: it finds the devices,
 * registers two events for each and fetches the block addresses. SetParameters then fixes the
 * block layout and the decimation shift, and Start begins capture. Each read checks the reader's
 * own event, asks the driver for the newest block and converts it into that reader's own buffer.
 * Calls that change this shared state hold m_mutex exclusively, while reading, volume, start and
 * stop share it.
 */
#include "Murmur.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/Sinks.h"

namespace {

// lines times samplesPerLine is the number of samples in one board block, before decimation.
struct RateSetting {
    std::uint32_t hz;
    std::int32_t lines;
    std::int32_t samplesPerLine;
};

// Indexed directly by SAMPLING_RATE, so the rows must keep the order of that enum. The largest
// block, 100 lines of 1792 samples at two bytes, is 358400 bytes and fits kOutputBufferSize; a new
// row must fit as well.
constexpr RateSetting kRates[4] = {
    {8000, 100, 1280},
    {11025, 100, 1790},
    {22050, 100, 1790},
    {44100, 100, 1792},
};

} // namespace

CMurmur::CMurmur() = default;

// The owner calls Close; closing here as well keeps a forgotten Close from
// leaving devices open and events registered with the driver.
CMurmur::~CMurmur() { Close(); }

// A slot without a handle answers false, which lets callers loop over slots that were never
// opened. The index itself is not checked, so it must be below kMaxDevices.
bool CMurmur::Request(int device, std::uint32_t code, const void* input, std::size_t inputSize, void* output,
                      std::size_t outputSize)
{
    cochlea::Device* handle = m_devices[static_cast<std::size_t>(device)].handle.get();
    if (handle == nullptr)
        return false;
    std::uint32_t returned = 0;
    return handle->Control(code, input, inputSize, output, outputSize, &returned);
}

// The driver's answer is dropped; the result only tells whether the request went through.
bool CMurmur::SendValue(int device, std::uint32_t code, std::uint32_t value)
{
    std::uint32_t answer = 0;
    return Request(device, code, &value, sizeof value, &answer, sizeof answer);
}

void CMurmur::SendCaptureControl(std::uint32_t code)
{
    for (int d = 0; d < cochlea::kMaxDevices; ++d) {
        cochlea::ControlAnswer answer{};
        Request(d, code, &m_request, sizeof m_request, &answer, sizeof answer);
    }
}

// The steps build on each other: device 0 reports the device count, the count bounds the later
// loops, and events and block addresses need open handles. If a later device does not open, the
// earlier ones stay open until the next Open or Close.
AUDIO_STATUS CMurmur::Open(unsigned long* count)
{
    std::unique_lock lock(m_mutex);
    // A retry after a partial failure starts from closed devices (the
    // buffers are kept and reused).
    CloseDevices();
    // Cleared up front, so each failure return leaves the caller with 0.
    if (count)
        *count = 0;

    cochlea::Driver* driver = cochlea::InstalledDriver();
    auto openDevice = [&](int index) -> bool {
        if (driver == nullptr) {
            platform::Trace("No HDEVINFO available for this GUID\n");
            return false;
        }
        auto handle = driver->OpenDevice(cochlea::kDeviceInterfaceIds[static_cast<std::size_t>(index)]);
        if (!handle) {
            platform::Trace("No SP_INTERFACE_DEVICE_DATA available for this GUID instance");
            return false;
        }
        m_devices[static_cast<std::size_t>(index)].handle = std::move(handle);
        return true;
    };

    if (!openDevice(0)) {
        platform::TraceText("AudDll::Createfile fail \n");
        return AUDIO_DEVICE_NOT_FOUND;
    }
    std::uint8_t query = 0;
    std::uint8_t reported = 0;
    // A count above kMaxDevices would make the loops below run past m_devices, so it is refused
    // and device 0 is closed again.
    if (!Request(0, cochlea::kDeviceCount, &query, 1, &reported, 1) || reported == 0 ||
        reported > cochlea::kMaxDevices) {
        CloseDevices();
        return AUDIO_INVALID;
    }
    m_deviceCount = reported;
    for (int d = 1; d < m_deviceCount; ++d) {
        if (!openDevice(d))
            return AUDIO_DEVICE_NOT_FOUND;
    }

    for (int d = 0; d < m_deviceCount; ++d) {
        DeviceSlot& slot = m_devices[static_cast<std::size_t>(d)];
        // Each reader has its own event, so a block taken by one is still new for the other. Auto
        // reset means a successful wait uses up the signal.
        slot.live.event = std::make_unique<platform::Event>(platform::ResetMode::Auto);
        slot.recording.event = std::make_unique<platform::Event>(platform::ResetMode::Auto);
        platform::Event* live = slot.live.event.get();
        platform::Event* recording = slot.recording.event.get();
        std::uint32_t ignored = 0;
        // The request carries the pointer to the event, not a copy of it, so the event must live
        // as long as the driver may signal it.
        Request(d, cochlea::kRegisterLiveEvent, &live, sizeof live, &ignored, sizeof ignored);
        Request(d, cochlea::kRegisterRecordingEvent, &recording, sizeof recording, &ignored, sizeof ignored);
    }
    for (int d = 0; d < m_deviceCount; ++d) {
        DeviceSlot& slot = m_devices[static_cast<std::size_t>(d)];
        const std::uint32_t scratch = 0;
        // Cleared before the request, so that block addresses the driver does not fill in stay
        // null and Lock refuses them.
        slot.blocks = {};
        Request(d, cochlea::kBlockAddresses, &scratch, sizeof scratch, &slot.blocks, sizeof slot.blocks);
    }
    for (int d = 0; d < m_deviceCount; ++d)
        SendValue(d, cochlea::kSetupA, 2);
    for (int d = 0; d < m_deviceCount; ++d)
        SendValue(d, cochlea::kSetupB, 1);
    for (int d = 0; d < m_deviceCount; ++d) {
        DeviceSlot& slot = m_devices[static_cast<std::size_t>(d)];
        try {
            // Buffers from an earlier Open already have this size and are not allocated again.
            if (slot.live.buffer.size() != kOutputBufferSize)
                slot.live.buffer.assign(kOutputBufferSize, 0);
            if (slot.recording.buffer.size() != kOutputBufferSize)
                slot.recording.buffer.assign(kOutputBufferSize, 0);
        } catch (const std::bad_alloc&) {
            return AUDIO_NO_MEMORY;
        }
    }
    if (count)
        *count = m_deviceCount;
    return AUDIO_OPENED;
}

// Stores the layout for Lock and sends it to the counted devices. The exclusive lock keeps a
// reader from combining the old line length with the new shift.
AUDIO_STATUS CMurmur::SetParameters(SAMPLE_DEPTH depth, SAMPLING_RATE rate, unsigned long* actualRate)
{
    // A rate code outside the table would index past it: refuse it and keep
    // the parameters in force.
    if (rate < SAMPLING_RATE_8000 || rate > SAMPLING_RATE_44100)
        return AUDIO_INVALID;
    std::unique_lock lock(m_mutex);
    m_sampleDepth = depth;
    for (int d = 0; d < m_deviceCount; ++d)
        SendValue(d, cochlea::kSampleDepth, static_cast<std::uint32_t>(depth));

    const RateSetting& setting = kRates[rate];
    m_linesPerBlock = setting.lines;
    m_samplesPerLine = setting.samplesPerLine;
    const cochlea::BoardClock clock = cochlea::BoardClockFor(setting.hz);
    m_shift = clock.shift;
    m_divider = clock.divider;
    // The board samples 2^shift times faster than the delivered rate: a clock of 32000 Hz with a
    // shift of 2 would report 8000.
    if (actualRate)
        *actualRate = clock.Hz() >> clock.shift;

    for (int d = 0; d < m_deviceCount; ++d) {
        SendValue(d, cochlea::kLinesPerBlock, static_cast<std::uint32_t>(m_linesPerBlock));
        SendValue(d, cochlea::kSamplesPerLine, static_cast<std::uint32_t>(m_samplesPerLine));
        SendValue(d, cochlea::kSamplingRate, setting.hz);
    }
    platform::TraceText("SetParameter\n");
    return AUDIO_PARAMETERS_SET;
}

AUDIO_STATUS CMurmur::SetVolume(unsigned long device, unsigned long level)
{
    std::shared_lock lock(m_mutex);
    if (device >= m_deviceCount)
        return AUDIO_INVALID;
    if (level > 16)
        return AUDIO_VOLUME_OUT_OF_RANGE;
    const int d = static_cast<int>(device);
    // After an Open that failed part way, a counted device may have no handle.
    if (!m_devices[device].handle)
        return AUDIO_INVALID;
    platform::Trace("CMurmur::SetVolume [%d][%d]\n", d, static_cast<int>(level));
    // Levels 0 to 7 use range 0 with gains 0 to 14; levels 8 to 16 use range 1 with gains 0 to 16.
    // So level 7 sends range 0, gain 14, and level 8 sends range 1, gain 0.
    const std::uint32_t range = level <= 7 ? 0 : 1;
    const std::uint32_t gain = level <= 7 ? 2 * level : 2 * level - 16;
    SendValue(d, cochlea::kGainRange, range);
    SendValue(d, cochlea::kGain, gain);
    return AUDIO_VOLUME_SET;
}

void CMurmur::Start()
{
    std::shared_lock lock(m_mutex);
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    platform::Trace("Start millisec:%d\n",
                    static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count() % 1000));
    SendCaptureControl(cochlea::kStartCapture);
}

// Handles, events and buffers stay in place, so Start can follow without another Open.
void CMurmur::Stop()
{
    std::shared_lock lock(m_mutex);
    SendCaptureControl(cochlea::kStopCapture);
}

// Common part of both read calls; recording selects the event and buffer. On any result other than
// AUDIO_BLOCK_DELIVERED, buffer and length are left untouched.
AUDIO_STATUS CMurmur::Lock(unsigned long device, bool recording, unsigned char** buffer, unsigned long* length)
{
    std::shared_lock lock(m_mutex);
    if (device >= m_deviceCount)
        return AUDIO_INVALID;
    DeviceSlot& slot = m_devices[device];
    Reader& reader = recording ? slot.recording : slot.live;
    // The conversion below writes without bounds checks and relies on the full buffer size.
    if (!slot.handle || !reader.event || reader.buffer.size() != kOutputBufferSize)
        return AUDIO_WAIT_FAILED;
    // Checks without waiting. Success consumes the signal, so if a later step fails, the next call
    // needs a new one.
    if (!reader.event->Wait(0))
        return AUDIO_NO_NEW_BLOCK;

    std::uint32_t newest = 0;
    if (!Request(static_cast<int>(device), cochlea::kNewestBlock, &m_request, sizeof m_request, &newest,
                 sizeof newest))
        return AUDIO_WAIT_FAILED;
    // The index comes from outside: one past the four blocks would read
    // memory that is not a block.
    if (newest >= cochlea::kBlocksPerDevice || slot.blocks.block[newest] == nullptr)
        return AUDIO_WAIT_FAILED;
    const std::uint8_t* block = slot.blocks.block[newest];

    const std::size_t lines = static_cast<std::size_t>(m_linesPerBlock);
    const std::size_t perLine = static_cast<std::size_t>(m_samplesPerLine);
    // Keeps every step-th sample of a line. With a shift of 1, a line of 1792 samples gives 896,
    // taken from positions 0, 2, 4 up to 1790. Rounding count down keeps the last read inside the
    // line.
    const std::size_t step = std::size_t{1} << m_shift;
    const std::size_t count = perLine >> m_shift;
    std::uint8_t* out = reader.buffer.data();
    std::size_t produced = 0;
    if (m_sampleDepth == SAMPLE_DEPTH_8BIT) {
        // Unsigned board samples become signed ones.
        for (std::size_t i = 0; i < lines; ++i) {
            const std::uint8_t* line = block + i * perLine;
            // Adding 0x80 modulo 256 moves the midpoint to zero: 0x80 becomes 0x00, 0xFF becomes
            // 0x7F and 0x00 becomes 0x80, which is -128.
            for (std::size_t j = 0; j < count; ++j)
                out[produced++] = static_cast<std::uint8_t>(line[j * step] + 0x80);
        }
    } else {
        // 16-bit samples, little-endian, with the same step.
        for (std::size_t i = 0; i < lines; ++i) {
            // Two bytes per sample, so line and sample offsets are doubled.
            const std::uint8_t* line = block + 2 * i * perLine;
            for (std::size_t j = 0; j < count; ++j) {
                out[produced++] = line[2 * j * step];
                // Only the high byte holds the sign bit: the midpoint 0x8000 becomes 0x0000.
                out[produced++] = static_cast<std::uint8_t>(line[2 * j * step + 1] ^ 0x80);
            }
        }
    }
    if (buffer)
        *buffer = out;
    // Counted in bytes, so a 16-bit block is twice as long as an 8-bit one with the same number of
    // samples.
    if (length)
        *length = static_cast<unsigned long>(produced);
    return AUDIO_BLOCK_DELIVERED;
}

AUDIO_STATUS CMurmur::LockAndGetSound(unsigned long device, unsigned char** buffer, unsigned long* length)
{
    return Lock(device, false, buffer, length);
}

AUDIO_STATUS CMurmur::LockAndGetSoundForRecording(unsigned long device, unsigned char** buffer, unsigned long* length)
{
    return Lock(device, true, buffer, length);
}

// The index is checked against the array size, not the open count; slots that are not open have no
// event and are passed over.
void CMurmur::Release(unsigned long device, bool recording)
{
    std::shared_lock lock(m_mutex);
    if (device >= cochlea::kMaxDevices)
        return;
    Reader& reader = recording ? m_devices[device].recording : m_devices[device].live;
    if (reader.event)
        reader.event->Pulse();
}

void CMurmur::Unlock(unsigned long device) { Release(device, false); }

void CMurmur::UnlockForRecording(unsigned long device) { Release(device, true); }

// Takes no lock because it asks the driver directly and uses no member state.
void CMurmur::GetVersion(char* text)
{
    cochlea::Driver* driver = cochlea::InstalledDriver();
    const std::vector<std::string> versions = driver ? driver->VersionTexts() : std::vector<std::string>{};
    if (versions.empty()) {
        platform::TraceText("Get Version Error\n");
        return;
    }
    if (text == nullptr)
        return;
    // The caller's buffer holds 50 bytes: a longer text is cut to fit.
    for (const std::string& version : versions) {
        // At most 49 characters, leaving room for the terminator. Each text overwrites the one
        // before, so the last one remains.
        const std::size_t n = std::min(version.size(), kVersionTextSize - 1);
        std::memcpy(text, version.data(), n);
        text[n] = '\0';
    }
}

// The caller must hold m_mutex exclusively, since readers use the handles and events released
// here.
void CMurmur::CloseDevices()
{
    for (int d = 0; d < cochlea::kMaxDevices; ++d) {
        DeviceSlot& slot = m_devices[static_cast<std::size_t>(d)];
        // The handle goes first, so the driver no longer holds the events.
        slot.handle.reset();
        slot.blocks = {};
        slot.live.event.reset();
        slot.recording.event.reset();
    }
    // With a count of 0, Lock and SetVolume refuse every device index.
    m_deviceCount = 0;
}

// Stop is sent first because a slot without a handle can no longer take requests. Calling this
// again does no harm: the requests find no handles and the resets find nothing to release.
void CMurmur::Close()
{
    std::unique_lock lock(m_mutex);
    SendCaptureControl(cochlea::kStopCapture);
    CloseDevices();
    for (DeviceSlot& slot : m_devices) {
        // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
        std::vector<std::uint8_t>().swap(slot.live.buffer);
        std::vector<std::uint8_t>().swap(slot.recording.buffer);
    }
}
