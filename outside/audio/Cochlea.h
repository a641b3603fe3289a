#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Our stand-in for the audio kernel driver Cochlea: up to eight capture
// devices, each found by its own device-interface class identifier and driven
// with I/O control requests, as the audio library sends them. Two drivers
// implement it: a recording fake that logs every request (RecordingAudioDriver)
// and a simulated board that fills sound blocks with a tone
// (SimulatedAudioDriver). The process uses whichever is installed; with none
// installed there is no driver, as on a machine without the board.

namespace cochlea {

// Request codes: device type 0x22, buffered transfer, any access.
constexpr std::uint32_t ControlCode(std::uint32_t function) { return (0x22u << 16) | (function << 2); }

inline constexpr std::uint32_t kDeviceCount = ControlCode(0x801);      // in 1 byte; out 1 byte: the count
inline constexpr std::uint32_t kRegisterLiveEvent = ControlCode(0x802); // in platform::Event*; out 4 bytes
inline constexpr std::uint32_t kBlockAddresses = ControlCode(0x803);    // in 4 bytes; out BlockAddresses
inline constexpr std::uint32_t kStartCapture = ControlCode(0x804);      // in RequestRecord; out 64 bytes
inline constexpr std::uint32_t kStopCapture = ControlCode(0x805);       // in RequestRecord; out 64 bytes
inline constexpr std::uint32_t kRegisterRecordingEvent = ControlCode(0x806);
inline constexpr std::uint32_t kGain = ControlCode(0x80B);              // in 0..16
inline constexpr std::uint32_t kGainRange = ControlCode(0x80C);         // in 0 low, 1 high
inline constexpr std::uint32_t kSetupA = ControlCode(0x80E);            // in 2, once at open
inline constexpr std::uint32_t kSampleDepth = ControlCode(0x814);       // in 1 = 8-bit, other = 16-bit
inline constexpr std::uint32_t kSetupB = ControlCode(0x815);            // in 1, once at open after kSetupA
inline constexpr std::uint32_t kLinesPerBlock = ControlCode(0x82F);
inline constexpr std::uint32_t kSamplesPerLine = ControlCode(0x830);
inline constexpr std::uint32_t kSamplingRate = ControlCode(0x831);      // in Hz
inline constexpr std::uint32_t kNewestBlock = ControlCode(0x832);       // in RequestRecord; out 4 bytes: 0..3

inline constexpr int kMaxDevices = 8;
inline constexpr int kBlocksPerDevice = 4;
// The largest sound block: 100 lines of 1792 16-bit samples.
inline constexpr std::size_t kMaxBlockBytes = 100 * 1792 * 2;

// The board samples at its clock divided by a divider of 4 to 15; rates
// below the lowest clock are reached by decimating by a power of two.
inline constexpr std::uint32_t kBoardClock = 1792000;

struct BoardClock {
    std::uint32_t divider;
    int shift; // the decimation: the delivered rate is Hz() >> shift
    constexpr std::uint32_t Hz() const { return kBoardClock / divider; }
};

// The slowest clock that still gives `requestedHz` after a decimation by a
// power of two to at least 119,466 Hz.
constexpr BoardClock BoardClockFor(std::uint32_t requestedHz)
{
    constexpr std::uint64_t kMinimumClock = 119466;
    int shift = 0;
    while (shift < 16 && (std::uint64_t{requestedHz} << shift) < kMinimumClock)
        ++shift;
    std::uint32_t divider = 15;
    while (kBoardClock / divider < (std::uint64_t{requestedHz} << shift) && divider >= 5)
        --divider;
    return {divider, shift};
}

// The device-interface class identifiers of devices 0 to 7.
extern const std::array<const char*, kMaxDevices> kDeviceInterfaceIds;

// The answer to kBlockAddresses: where the driver keeps the device's four
// sound blocks (readable by the caller while the device is open), and one
// further word of the driver's own.
struct BlockAddresses {
    const std::uint8_t* block[kBlocksPerDevice];
    std::uint32_t extra;
};

// The 164-byte record sent with start, stop and the newest-block request; its
// contents belong to the driver (the library sends it zeroed).
struct RequestRecord {
    std::uint8_t bytes[164];
};
static_assert(sizeof(RequestRecord) == 164);

// The 64-byte answer of start and stop.
struct ControlAnswer {
    std::uint8_t bytes[64];
};
static_assert(sizeof(ControlAnswer) == 64);

// One open device. Requests may come from several threads at once.
class Device {
public:
    virtual ~Device() = default;
    // Carries out one request. False when the request fails (unknown code,
    // input or output too small, a device that has gone). `returned` receives
    // the bytes written to `output`.
    virtual bool Control(std::uint32_t code, const void* input, std::size_t inputSize, void* output,
                         std::size_t outputSize, std::uint32_t* returned) = 0;
};

class Driver {
public:
    virtual ~Driver() = default;
    // Opens the first present device of the interface class `interfaceId`,
    // or null when none is present.
    virtual std::unique_ptr<Device> OpenDevice(std::string_view interfaceId) = 0;
    // The FileVersion texts of the driver file's version resource, one per
    // language and code page it lists, in order; empty when it has none.
    virtual std::vector<std::string> VersionTexts() = 0;
};

// The installed driver, or null when there is none.
Driver* InstalledDriver();
// Installs `driver` for the process (nullptr removes it). The caller keeps
// ownership and must outlive its use.
void InstallDriver(Driver* driver);

// The index 0..7 of an interface identifier, or -1.
int DeviceIndexOf(std::string_view interfaceId);

} // namespace cochlea
