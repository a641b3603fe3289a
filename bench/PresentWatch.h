#pragma once
// Presentation intervals of a video widget, seen by polling its front
// buffer's presentation count every 250 us until a deadline, and the
// percentiles of such figures.
#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "ui/VideoWidget.h"

struct PresentIntervals {
    std::vector<double> ms; // the intervals kept, in milliseconds
    long skipped = 0;       // presentations seen too late to time
};

// A presentation is seen between two polls; only intervals whose both ends
// were seen within 1 ms of happening are kept (accurate to 1 ms), so that a
// late poll on a loaded machine does not shorten one.
inline PresentIntervals WatchPresents(const ui::FrontBuffer& front, std::chrono::steady_clock::time_point end)
{
    using Clock = std::chrono::steady_clock;
    PresentIntervals result;
    long lastCount = front.presentCount();
    auto lastPoll = Clock::now();
    auto lastSeen = lastPoll;
    bool lastExact = false;
    while (Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::microseconds(250));
        const auto now = Clock::now();
        const long count = front.presentCount();
        if (count != lastCount) {
            const bool exact = count == lastCount + 1 && now - lastPoll <= std::chrono::milliseconds(1);
            if (exact && lastExact)
                result.ms.push_back(std::chrono::duration<double, std::milli>(now - lastSeen).count());
            else
                ++result.skipped;
            lastExact = exact;
            lastSeen = now;
            lastCount = count;
        }
        lastPoll = now;
    }
    return result;
}

inline double Percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}
