#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "Cochlea.h"
#include "DriverSupport.h"
#include "platform/Event.h"

namespace cochlea {

// A simulated capture board: each device fills its four sound blocks in turn
// with a sine tone sampled at the board's clock (1,792,000 Hz divided by the
// divider the requested rate needs) and raises both block events when a block
// is full. The tone's loudness follows the gain.
//
// In real time, a driver thread fills one block per block period (lines x
// samples per line / clock rate, about one second) while capture runs; a time
// scale above 1 shortens the periods for tests. In manual mode nothing runs
// by itself: Pump fills the next block at once.
class SimulatedAudioDriver final : public Driver {
public:
    enum class Timing { RealTime, Manual };

    SimulatedAudioDriver(int deviceCount, Timing timing = Timing::RealTime, double timeScale = 1.0);
    ~SimulatedAudioDriver() override;

    std::unique_ptr<Device> OpenDevice(std::string_view interfaceId) override;
    std::vector<std::string> VersionTexts() override;

    // The tone of a device in Hz (default 500 Hz + 100 Hz per device index).
    void SetTone(int device, double hz);
    // Manual mode: fills the device's next block and raises its events.
    void Pump(int device);
    // The blocks filled so far.
    std::uint64_t BlocksFilled(int device) const;
    // The board clock rate for a requested rate (1,792,000 / divider).
    static std::uint32_t ClockRateFor(std::uint32_t requestedHz);

    static constexpr std::size_t kBlockBytes = kMaxBlockBytes;
    static constexpr const char* kVersion = "1.0.0.1 (simulated)";

private:
    friend class DeviceHandle<SimulatedAudioDriver>;
    struct DeviceState : DeviceBlocks {
        int depth = 1;
        std::int32_t lines = 100;
        std::int32_t samplesPerLine = 1792;
        std::uint32_t rate = 44100;
        std::uint32_t gain = 16;
        std::uint32_t range = 0;
        bool running = false;
        std::uint32_t next = 0;
        std::uint64_t filled = 0;
        double phase = 0;
        double toneHz = 500;
    };

    bool Control(int device, std::uint32_t code, const void* input, std::size_t inputSize, void* output,
                 std::size_t outputSize, std::uint32_t* returned);
    void CloseDevice(int device);
    void FillNextLocked(DeviceState& state);
    void Run();

    const Timing m_timing;
    const double m_timeScale;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<DeviceState> m_devices;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace cochlea
