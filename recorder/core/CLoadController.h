#pragma once
#include <cstdint>
#include <memory>
#include <string>

// One processor-load sample in percent, or -1 when it cannot be taken.
class ICpuSampler {
public:
    virtual ~ICpuSampler() = default;
    virtual int Sample() = 0;
};

// The whole machine's load from the kernel's CPU statistics (the first "cpu"
// line of /proc/stat): 100 x (1 - idle difference / total difference) + 0.5,
// truncated, between this sample and the previous one. The first sample is 0;
// a statistics file that cannot be read gives -1.
class ProcStatSampler final : public ICpuSampler {
public:
    explicit ProcStatSampler(std::string statPath = "/proc/stat");
    int Sample() override;

private:
    std::string m_path;
    bool m_havePrevious = false;
    std::uint64_t m_previousIdle = 0;
    std::uint64_t m_previousTotal = 0;
};

// The processor-load meter: samples the load on every call of GetLoadStep
// (the window's 500 ms tick) and turns the average of five samples into a
// step of the recording budget every 2.5 s.
class CLoadController {
public:
    // Operating-system families: 1 to 3 the old single-user family, 4 to 6
    // the NT family; the recorder passes 6.
    static constexpr int kOsFamily = 6;

    // `sampler` null: the kernel's statistics.
    explicit CLoadController(std::unique_ptr<ICpuSampler> sampler = nullptr);

    // On: keeps the family and starts sampling; FALSE for family 0. Off:
    // stops. The result is the started flag.
    bool Start(bool on, int osFamily);
    bool IsStarted() const { return m_started; }

    // One sample in percent: -1 for family 0 or a failed read; 0 for a family
    // above 6.
    int GetCpuUsage();

    // -1 (overloaded: average 95 or more), 0 (85 or more), 8 (60 or more) or
    // 16, every fifth call; 0 on the calls between and while not started.
    int GetLoadStep();

private:
    std::unique_ptr<ICpuSampler> m_sampler;
    bool m_started = false;
    int m_osFamily = 0;
    int m_samples[5] = {};
    int m_counter = 0;
};
