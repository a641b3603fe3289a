#pragma once
// Rate control: after every picture the running quantiser moves towards the
// target picture size that the data rate and the key rate give.
#include <cstdint>

namespace pressa {

struct RateControlState {
    float quant = 3.0f; // running quantiser q
    int qp = 3;         // the quantiser of the next picture
};

// One step after a picture of `bits` bits, for data rate `rate` and key rate
// `keyRate`; returns the new QP. Rate 0 changes nothing. A key rate of 0, or a
// rate whose target is not a positive finite number of bits, leaves the state
// as it is. The QP stays within 1..31, the quantisers a picture can carry.
int GetNewQP(RateControlState& state, std::uint32_t rate, std::uint32_t keyRate, std::uint32_t bits);

} // namespace pressa
