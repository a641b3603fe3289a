/*
 * Fakes a capture board: requests to a device arrive in Control, which stores the settings, and
 * FillNextLocked turns them into the next block of a sine tone. Blocks come either from Run, the
 * driver thread of real-time mode, or from a call to Pump, and both use the same filling code. One
 * mutex guards the device states, and the filling code expects it to be held. The condition
 * variable wakes the thread when capture starts or stops and when the driver is destroyed.
 */
#include "SimulatedAudioDriver.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace cochlea {

// The device list keeps its clamped size for good, which lets Run size its table of deadlines
// once. A time scale of zero or below becomes 1, since Run divides by it.
SimulatedAudioDriver::SimulatedAudioDriver(int deviceCount, Timing timing, double timeScale)
    : m_timing(timing), m_timeScale(timeScale > 0 ? timeScale : 1.0),
      m_devices(static_cast<std::size_t>(std::clamp(deviceCount, 0, kMaxDevices)))
{
    for (std::size_t i = 0; i < m_devices.size(); ++i)
        m_devices[i].toneHz = 500.0 + 100.0 * static_cast<double>(i);
    // Started last, because Run reads the device states set up above.
    if (m_timing == Timing::RealTime)
        m_thread = std::thread(&SimulatedAudioDriver::Run, this);
}

SimulatedAudioDriver::~SimulatedAudioDriver()
{
    {
        // Setting the flag under the mutex keeps it from slipping in between Run's check and its
        // wait, where the notification would be lost.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

std::unique_ptr<Device> SimulatedAudioDriver::OpenDevice(std::string_view interfaceId)
{
    const int index = DeviceIndexOf(interfaceId);
    if (index < 0 || index >= static_cast<int>(m_devices.size()))
        return nullptr;
    return std::make_unique<DeviceHandle<SimulatedAudioDriver>>(*this, index);
}

void SimulatedAudioDriver::CloseDevice(int device)
{
    std::lock_guard lock(m_mutex);
    DeviceState& state = m_devices[static_cast<std::size_t>(device)];
    state.ForgetEvents();
    // The thread is not woken: at its next pass it sees the cleared flag before it looks at the
    // deadline, so it fills no further block. Settings, phase and block count outlive the closing.
    state.running = false;
}

std::vector<std::string> SimulatedAudioDriver::VersionTexts() { return {kVersion}; }

std::uint32_t SimulatedAudioDriver::ClockRateFor(std::uint32_t requestedHz) { return BoardClockFor(requestedHz).Hz(); }

void SimulatedAudioDriver::SetTone(int device, double hz)
{
    std::lock_guard lock(m_mutex);
    m_devices.at(static_cast<std::size_t>(device)).toneHz = hz;
}

void SimulatedAudioDriver::Pump(int device)
{
    std::lock_guard lock(m_mutex);
    FillNextLocked(m_devices.at(static_cast<std::size_t>(device)));
}

std::uint64_t SimulatedAudioDriver::BlocksFilled(int device) const
{
    std::lock_guard lock(m_mutex);
    return m_devices.at(static_cast<std::size_t>(device)).filled;
}

void SimulatedAudioDriver::FillNextLocked(DeviceState& state)
{
    const double clock = ClockRateFor(state.rate == 0 ? 8000 : state.rate);
    const int bytesPerSample = state.depth == 1 ? 1 : 2;
    // Negative dimensions count as zero, and the cap keeps the loop inside the block. With no
    // samples the old bytes stay, but the block is still published.
    const std::size_t samples = std::min<std::size_t>(
        static_cast<std::size_t>(std::max(state.lines, 0)) * static_cast<std::size_t>(std::max(state.samplesPerLine, 0)),
        kBlockBytes / static_cast<std::size_t>(bytesPerSample));
    // Level 0..32: the high range adds 16 steps to the gain.
    const double level = std::min<double>(32.0, state.range * 16.0 + state.gain) / 32.0;
    // Radians per sample: 500 Hz at a clock of 8000 Hz advances a sixteenth of a turn each time.
    const double step = 2.0 * M_PI * state.toneHz / clock;
    std::uint8_t* block = state.blocks[state.next].data();
    for (std::size_t i = 0; i < samples; ++i) {
        const double value = std::sin(state.phase) * level;
        state.phase += step;
        // The board delivers unsigned samples centred on half scale.
        if (bytesPerSample == 1) {
            // Full level spans 1..255. Gain 16 in the low range is level 0.5, so the samples swing
            // between about 65 and 192.
            block[i] = static_cast<std::uint8_t>(std::lround(128.0 + 127.0 * value));
        } else {
            const auto sample = static_cast<std::uint16_t>(std::lround(32768.0 + 32767.0 * value));
            block[2 * i] = static_cast<std::uint8_t>(sample & 0xFF);
            block[2 * i + 1] = static_cast<std::uint8_t>(sample >> 8);
        }
    }
    // The phase carries over to the next block, so the tone runs on without a click at the seam;
    // the remainder keeps it small and precise.
    state.phase = std::fmod(state.phase, 2.0 * M_PI);
    // The index is updated before the events are raised, so a reader they wake asks for the newest
    // block and gets this one.
    state.newest = state.next;
    state.next = (state.next + 1) % kBlocksPerDevice;
    ++state.filled;
    state.RaiseEvents();
}

void SimulatedAudioDriver::Run()
{
    using Clock = std::chrono::steady_clock;
    // The maximum time marks a device with no deadline, that is, one not capturing.
    std::vector<Clock::time_point> due(m_devices.size(), Clock::time_point::max());
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        const auto now = Clock::now();
        for (std::size_t i = 0; i < m_devices.size(); ++i) {
            DeviceState& state = m_devices[i];
            if (!state.running) {
                due[i] = Clock::time_point::max();
                continue;
            }
            // 80 lines of 100 samples at 8000 Hz last one second, or a quarter of one at a time
            // scale of 4.
            const double seconds = static_cast<double>(state.lines) * state.samplesPerLine /
                                   ClockRateFor(state.rate == 0 ? 8000 : state.rate) / m_timeScale;
            const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
            if (due[i] == Clock::time_point::max()) {
                // The first block is due one full period after the thread notices the start.
                due[i] = now + period;
            } else if (now >= due[i]) {
                FillNextLocked(state);
                // Counting from the old deadline keeps wake-up delays from adding up. If that is
                // already past, the schedule restarts from now instead of filling a burst.
                due[i] += period;
                if (due[i] < now)
                    due[i] = now + period;
            }
        }
        const auto next = *std::min_element(due.begin(), due.end());
        if (next == Clock::time_point::max())
            m_wake.wait(lock);
        else
            m_wake.wait_until(lock, next);
    }
}

bool SimulatedAudioDriver::Control(int device, std::uint32_t code, const void* input, std::size_t inputSize,
                                   void* output, std::size_t outputSize, std::uint32_t* returned)
{
    std::unique_lock lock(m_mutex);
    DeviceState& state = m_devices[static_cast<std::size_t>(device)];
    if (returned)
        *returned = 0;
    // Inputs of two or three bytes leave the value at 0.
    std::uint32_t value = 0;
    if (inputSize >= 4)
        std::memcpy(&value, input, 4);
    else if (inputSize == 1)
        value = *static_cast<const std::uint8_t*>(input);
    auto answer = [&](const void* data, std::size_t size) { return Answer(data, size, output, outputSize, returned); };
    switch (code) {
    case kDeviceCount: {
        const auto count = static_cast<std::uint8_t>(m_devices.size());
        return answer(&count, 1);
    }
    case kRegisterLiveEvent:
    case kRegisterRecordingEvent: {
        if (inputSize != sizeof(platform::Event*))
            return false;
        platform::Event* event = nullptr;
        std::memcpy(&event, input, sizeof event);
        (code == kRegisterLiveEvent ? state.liveEvent : state.recordingEvent) = event;
        return true;
    }
    case kBlockAddresses: {
        const BlockAddresses addresses = state.Addresses(0);
        return answer(&addresses, sizeof addresses);
    }
    case kStartCapture:
    case kStopCapture:
        if (inputSize < sizeof(RequestRecord))
            return false;
        state.running = code == kStartCapture;
        // Unlocked first, so the woken thread does not run straight into a held mutex.
        lock.unlock();
        m_wake.notify_all();
        return true;
    case kNewestBlock:
        return answer(&state.newest, 4);
    case kGain: state.gain = std::min<std::uint32_t>(value, 16); return true;
    case kGainRange: state.range = value ? 1 : 0; return true;
    case kSampleDepth: state.depth = value == 1 ? 1 : 2; return true;
    // A value above the signed range turns negative here, which the filling code treats as no
    // samples.
    case kLinesPerBlock: state.lines = static_cast<std::int32_t>(value); return true;
    case kSamplesPerLine: state.samplesPerLine = static_cast<std::int32_t>(value); return true;
    case kSamplingRate: state.rate = value; return true;
    case kSetupA:
    case kSetupB: return true;
    default: return false;
    }
}

} // namespace cochlea
