#pragma once
#include <cstdint>
#include <thread>

#include "platform/Clock.h"

class CControlPTZ;

// Where a channel's tour lives: the window's fields, which the Preset page
// changes while the tour runs (each is read again at every step), and the
// receiver control shared with the camera pad and the network commands.
struct TourFields {
    std::uint8_t* preset = nullptr; // 30 preset numbers
    std::uint8_t* dwell = nullptr;  // 30 dwell times in seconds
    std::uint32_t* pause = nullptr; // 1: hold at the current step
    std::uint32_t* reverse = nullptr; // 1: back and forth
    CControlPTZ* ptz = nullptr;
};

// One channel's camera tour: go to each step's preset (camera command 40),
// dwell there, forward or back and forth, for ever. The steps end before the
// first whose dwell is below 5 seconds. The waits run on the process clock
// and end at once when the tour is stopped; a stop is taken at each wait and
// before each command, never within one.
class CScenarioThread {
public:
    static constexpr int kSteps = 30;
    static constexpr std::uint8_t kGoToPreset = 40;
    static constexpr std::uint8_t kMinDwellSeconds = 5;
    static constexpr std::uint32_t kStepGapMs = 100;

    explicit CScenarioThread(int channel) : m_nChannel(channel) {}
    virtual ~CScenarioThread() { Stop(); }
    CScenarioThread(const CScenarioThread&) = delete;
    CScenarioThread& operator=(const CScenarioThread&) = delete;

    // The fields the tour reads; before Resume. Without them the tour idles.
    void Attach(const TourFields& fields) { m_fields = fields; }
    // Ready to run; false when the thread cannot be made.
    virtual bool CreateSuspended() { return true; }
    // Starts the tour (once; later calls while it runs do nothing).
    virtual void Resume();
    // Ends the tour and joins its thread.
    virtual void Stop();
    bool IsRunning() const { return m_thread.joinable(); }
    int Channel() const { return m_nChannel; }

protected:
    int m_nChannel;

private:
    void Run();
    // The number of steps in the list now.
    int StepCount() const;
    // Waits while paused, sends the step's preset, dwells; false when stopped.
    bool Step(int index);

    TourFields m_fields;
    platform::ClockSleeper m_sleeper;
    std::thread m_thread;
};
