/*
 * Scales a fractional running quantiser by a quarter of the last picture's relative miss of its
 * target size, then rounds it down to the next QP.
 */
#include "codec/RateControl.h"

#include <algorithm>
#include <cmath>

namespace pressa {

int GetNewQP(RateControlState& state, std::uint32_t rate, std::uint32_t keyRate, std::uint32_t bits)
{
    if (rate == 0 || keyRate == 0)
        return state.qp;
    const float target = 1000.0f * (static_cast<float>(rate) - 20.0f) / static_cast<float>(keyRate) + 100.0f;
    if (!(target > 0.0f) || !std::isfinite(target))
        return state.qp;
    const float ratio = (static_cast<float>(bits) + 100.0f) / target;
    // Rate 120 and key rate 25 give a target of 4100 bits. A picture of 8100 makes the ratio 2, so
    // quant 3.0 becomes 3.75 while QP stays 3; the kept fraction lets later steps add up.
    const float next = state.quant * (1.0f + 0.25f * (ratio - 1.0f));
    if (next > 31.499f)
        state.quant = 31.499f;
    else if (next < 0.5f)
        state.quant = 1.5f;
    else
        state.quant = next;
    // q between 0.5 and 1 would give 0, which no picture header may carry.
    state.qp = std::clamp(static_cast<int>(std::floor(state.quant)), 1, 31);
    return state.qp;
}

} // namespace pressa
