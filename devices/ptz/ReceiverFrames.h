#pragma once
#include <cstdint>
#include <vector>

// The bytes each receiver protocol sends for one command code, as a list of
// steps that the control object plays on its serial port: frames (each sent
// with one write), pauses between them, and the per-byte parity changes of
// the one protocol that needs them.

struct FrameStep {
    enum class Kind {
        Write,  // send `bytes` in one write
        Wait,   // pause the caller for `value` ms
        Parity, // set the port's parity to library parity code `value` and apply it
    };
    Kind kind = Kind::Write;
    std::vector<std::uint8_t> bytes;
    std::uint32_t value = 0;

    bool operator==(const FrameStep&) const = default;
};

using FrameSteps = std::vector<FrameStep>;

// The protocol (frame set 1 to 39) of a receiver row, 0 for none.
int FrameSetForRow(int row);

// The steps for `code` at protocol address `address` on receiver `row`.
// `header` is the command-code record's header byte that the one protocol
// sending a header byte puts in its frames (row 36's, for all its rows). An
// empty list means nothing is sent.
FrameSteps BuildFrames(int row, std::uint8_t header, std::uint8_t address, std::uint8_t code, std::int32_t argument);
