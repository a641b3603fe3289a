#pragma once
#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

#include "Cochlea.h"
#include "DriverSupport.h"
#include "platform/Event.h"

namespace cochlea {

// A driver for tests that logs every request exactly as it arrives and
// answers from what the test set: the device count, the newest block index,
// the blocks' bytes. The test raises a device's block events itself.
class RecordingAudioDriver final : public Driver {
public:
    struct Request {
        int device = -1;
        std::uint32_t code = 0;
        std::uint32_t value = 0;          // a 1- or 4-byte input, as a number
        const void* pointer = nullptr;    // the event of a registration
        std::size_t inputSize = 0;
        std::size_t outputSize = 0;
        bool inputAllZero = true;         // every input byte was zero
    };

    static constexpr std::size_t kBlockBytes = kMaxBlockBytes;

    // `reportedCount` is what device 0 answers for the device count;
    // `presentDevices` how many of the eight interfaces exist (default: as
    // many as reported, at most eight).
    explicit RecordingAudioDriver(int reportedCount, int presentDevices = -1);
    ~RecordingAudioDriver() override;

    std::unique_ptr<Device> OpenDevice(std::string_view interfaceId) override;
    std::vector<std::string> VersionTexts() override;

    std::vector<Request> Requests() const;
    void ClearRequests();
    // The requests with the given code, in order.
    std::vector<Request> RequestsWith(std::uint32_t code) const;

    // The bytes of block b of a device (kBlockBytes of them).
    std::uint8_t* Block(int device, int b);
    void SetNewestBlock(int device, std::uint32_t index);
    // Sets the live and the recording event the device registered.
    void SignalBlock(int device);
    platform::Event* LiveEvent(int device) const;
    platform::Event* RecordingEvent(int device) const;
    // Every later request to the device fails, as when it is unplugged.
    void Vanish(int device);
    // The device's interface disappears: opening it fails.
    void Remove(int device);
    void SetVersionTexts(std::vector<std::string> texts);
    int OpenHandles() const;

private:
    friend class DeviceHandle<RecordingAudioDriver>;
    struct DeviceState : DeviceBlocks {
        bool vanished = false;
        bool removed = false;
    };

    bool Control(int device, std::uint32_t code, const void* input, std::size_t inputSize, void* output,
                 std::size_t outputSize, std::uint32_t* returned);
    void CloseDevice(int device);

    const int m_reportedCount;
    mutable std::mutex m_mutex;
    std::vector<Request> m_requests;
    std::vector<DeviceState> m_devices;
    std::vector<std::string> m_versions;
    int m_openHandles = 0;
};

} // namespace cochlea
