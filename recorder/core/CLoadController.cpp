/*
 * Samples the processor load and turns it into steps for the recording budget. After Start,
 * GetLoadStep stores one sample per call and on each fifth call first averages the five slots.
 * ProcStatSampler works on differences, so a direct GetCpuUsage call also moves the point from
 * which the next sample is measured.
 */
#include "recorder/core/CLoadController.h"

#include <cstdio>
#include <cstring>

#include "platform/FileSystem.h"

ProcStatSampler::ProcStatSampler(std::string statPath) : m_path(std::move(statPath)) {}

int ProcStatSampler::Sample()
{
    const std::optional<std::string> text = platform::ReadSmallFile(m_path, 1 << 20);
    // The space after "cpu" matters: it picks the line for the whole machine and not one such as
    // "cpu0".
    if (!text || text->compare(0, 4, "cpu ") != 0)
        return -1;
    // cpu user nice system idle iowait irq softirq steal guest guest_nice;
    // guest time is already counted in user and nice.
    unsigned long long v[8] = {};
    const int n = std::sscanf(text->c_str() + 4, "%llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2],
                              &v[3], &v[4], &v[5], &v[6], &v[7]);
    if (n < 4)
        return -1;
    std::uint64_t total = 0;
    for (int i = 0; i < n; ++i)
        total += v[i];
    const std::uint64_t idle = v[3] + (n > 4 ? v[4] : 0);
    int usage = 0;
    if (m_havePrevious && total > m_previousTotal) {
        const double idleDiff = static_cast<double>(idle >= m_previousIdle ? idle - m_previousIdle : 0);
        const double totalDiff = static_cast<double>(total - m_previousTotal);
        // An idle difference of 30 in a total of 200 gives 100 * 0.85 + 0.5 = 85.5, stored as 85.
        usage = static_cast<int>(100.0 * (1.0 - idleDiff / totalDiff) + 0.5);
    }
    m_havePrevious = true;
    m_previousIdle = idle;
    m_previousTotal = total;
    return usage;
}

CLoadController::CLoadController(std::unique_ptr<ICpuSampler> sampler)
    : m_sampler(sampler ? std::move(sampler) : std::make_unique<ProcStatSampler>())
{
}

bool CLoadController::Start(bool on, int osFamily)
{
    if (!on) {
        m_started = false;
        return m_started;
    }
    m_osFamily = osFamily;
    m_started = osFamily != 0;
    return m_started;
}

int CLoadController::GetCpuUsage()
{
    if (m_osFamily == 0)
        return -1;
    if (m_osFamily > 6)
        return 0;
    return m_sampler->Sample();
}

int CLoadController::GetLoadStep()
{
    if (!m_started)
        return 0;
    int step = 0;
    if (++m_counter == 5) {
        m_counter = 0;
        int sum = 0;
        for (int sample : m_samples)
            sum += sample;
        // This call's sample is stored after the average is taken. Slots of 90, 90, 80, 80 and 85
        // sum to 425 and average 85, which gives step 0.
        const int average = sum / 5;
        if (average >= 95)
            step = -1;
        else if (average >= 85)
            step = 0;
        else if (average >= 60)
            step = 8;
        else
            step = 16;
    }
    m_samples[m_counter] = GetCpuUsage();
    return step;
}
