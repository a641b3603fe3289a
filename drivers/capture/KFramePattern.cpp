/*
 * Spreads the frames to keep evenly over one second's entries and then tells, frame by frame,
 * whether the next one is kept.
 */
#include "drivers/capture/KFramePattern.h"

void KFramePattern::Build(int length, int kept)
{
    // Unusable arguments leave the earlier pattern in force.
    if (kept <= 0 || length <= 0 || length > int(m_entries.size()))
        return;
    m_length = length;
    m_position = 0;
    // Steps are whole numbers: 20 of 25 skips every fifth entry, 15 of 30 keeps every second.
    for (int i = 0; i < length; ++i) {
        if (kept >= length)
            m_entries[std::size_t(i)] = 1;
        else if (length / kept == 1)
            m_entries[std::size_t(i)] = i % (length / (length - kept)) != 0; // skip every d-th
        else
            m_entries[std::size_t(i)] = i % (length / kept) == 0; // keep every c-th
    }
}

bool KFramePattern::Next()
{
    // Before the first successful Build every frame is kept.
    if (m_length == 0)
        return true;
    m_position = (m_position + 1) % m_length;
    return m_entries[std::size_t(m_position)] != 0;
}
