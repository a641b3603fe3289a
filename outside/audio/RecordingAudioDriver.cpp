/*
 * Answers device requests from in-memory state and keeps a log of them for later inspection.
 * OpenDevice hands out a handle that forwards requests to Control and calls CloseDevice when
 * destroyed, so the driver must outlive its handles. The remaining methods let a caller read the
 * log, fill blocks, raise the registered events or make a device fail. One mutex guards the log,
 * the device states and the handle count, since requests may arrive on several threads.
 */
#include "RecordingAudioDriver.h"

#include <algorithm>
#include <cstring>

namespace cochlea {

// A negative presentDevices means as many as reported, limited to 0..8: a reportedCount of 12 with
// -1 creates 8 devices, while kDeviceCount still answers 12.
RecordingAudioDriver::RecordingAudioDriver(int reportedCount, int presentDevices)
    : m_reportedCount(reportedCount),
      m_devices(static_cast<std::size_t>(std::clamp(presentDevices < 0 ? reportedCount : presentDevices, 0, kMaxDevices)))
{
}

RecordingAudioDriver::~RecordingAudioDriver() = default;

std::unique_ptr<Device> RecordingAudioDriver::OpenDevice(std::string_view interfaceId)
{
    const int index = DeviceIndexOf(interfaceId);
    std::lock_guard lock(m_mutex);
    if (index < 0 || index >= static_cast<int>(m_devices.size()) || m_devices[static_cast<std::size_t>(index)].removed)
        return nullptr;
    ++m_openHandles;
    return std::make_unique<DeviceHandle<RecordingAudioDriver>>(*this, index);
}

void RecordingAudioDriver::CloseDevice(int device)
{
    std::lock_guard lock(m_mutex);
    --m_openHandles;
    // Events are stored per device, not per handle, so this also clears those registered through
    // another handle to the same device.
    m_devices[static_cast<std::size_t>(device)].ForgetEvents();
}

std::vector<std::string> RecordingAudioDriver::VersionTexts()
{
    std::lock_guard lock(m_mutex);
    return m_versions;
}

bool RecordingAudioDriver::Control(int device, std::uint32_t code, const void* input, std::size_t inputSize,
                                   void* output, std::size_t outputSize, std::uint32_t* returned)
{
    std::lock_guard lock(m_mutex);
    Request request;
    request.device = device;
    request.code = code;
    request.inputSize = inputSize;
    request.outputSize = outputSize;
    const auto* bytes = static_cast<const std::uint8_t*>(input);
    // With an inputSize of 0 the loop never reads the input, which may then be null.
    for (std::size_t i = 0; i < inputSize; ++i)
        request.inputAllZero = request.inputAllZero && bytes[i] == 0;
    if (code == kRegisterLiveEvent || code == kRegisterRecordingEvent) {
        if (inputSize == sizeof(platform::Event*))
            std::memcpy(&request.pointer, input, sizeof(void*));
    } else if (inputSize == 1) {
        request.value = bytes[0];
    } else if (inputSize == 4) {
        std::memcpy(&request.value, input, 4);
    }
    // Logged before any check, so requests that fail, even on a vanished device, appear in the log
    // too.
    m_requests.push_back(request);

    if (returned)
        *returned = 0;
    DeviceState& state = m_devices[static_cast<std::size_t>(device)];
    if (state.vanished)
        return false;
    // Clears the whole output first, so start and stop deliver zeroed answers although they report
    // 0 bytes returned.
    if (output && outputSize)
        std::memset(output, 0, outputSize);
    auto answer = [&](const void* data, std::size_t size) { return Answer(data, size, output, outputSize, returned); };
    switch (code) {
    case kDeviceCount: {
        const auto count = static_cast<std::uint8_t>(m_reportedCount);
        return answer(&count, 1);
    }
    case kRegisterLiveEvent:
    case kRegisterRecordingEvent:
        // A null pointer cannot unregister an event; closing the handle does that.
        if (request.pointer == nullptr)
            return false;
        (code == kRegisterLiveEvent ? state.liveEvent : state.recordingEvent) =
            static_cast<platform::Event*>(const_cast<void*>(request.pointer));
        return true;
    case kBlockAddresses: {
        // The extra word differs per device: device 3 gets 0x1003.
        const BlockAddresses addresses = state.Addresses(0x1000u + static_cast<std::uint32_t>(device));
        return answer(&addresses, sizeof addresses);
    }
    case kNewestBlock:
        return answer(&state.newest, 4);
    case kStartCapture:
    case kStopCapture:
    case kGain:
    case kGainRange:
    case kSetupA:
    case kSampleDepth:
    case kSetupB:
    case kLinesPerBlock:
    case kSamplesPerLine:
    case kSamplingRate:
        return true;
    default:
        return false;
    }
}

std::vector<RecordingAudioDriver::Request> RecordingAudioDriver::Requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void RecordingAudioDriver::ClearRequests()
{
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

std::vector<RecordingAudioDriver::Request> RecordingAudioDriver::RequestsWith(std::uint32_t code) const
{
    std::vector<Request> matching;
    // Requests() locks and returns a copy, so the filtering runs unlocked; taking m_mutex here as
    // well would lock it twice.
    for (const Request& r : Requests()) {
        if (r.code == code)
            matching.push_back(r);
    }
    return matching;
}

std::uint8_t* RecordingAudioDriver::Block(int device, int b)
{
    // The lock covers only the lookup, not later writes through the pointer. An absent device
    // throws, but b is unchecked and must be 0..3.
    std::lock_guard lock(m_mutex);
    return m_devices.at(static_cast<std::size_t>(device)).blocks[b].data();
}

void RecordingAudioDriver::SetNewestBlock(int device, std::uint32_t index)
{
    std::lock_guard lock(m_mutex);
    m_devices.at(static_cast<std::size_t>(device)).newest = index;
}

void RecordingAudioDriver::SignalBlock(int device)
{
    // Holding the lock while raising keeps CloseDevice from finishing midway, so an event is not
    // touched once its handle is closed. Call SetNewestBlock first, so that a woken reader finds
    // the new index.
    std::lock_guard lock(m_mutex);
    m_devices.at(static_cast<std::size_t>(device)).RaiseEvents();
}

platform::Event* RecordingAudioDriver::LiveEvent(int device) const
{
    std::lock_guard lock(m_mutex);
    return m_devices.at(static_cast<std::size_t>(device)).liveEvent;
}

platform::Event* RecordingAudioDriver::RecordingEvent(int device) const
{
    std::lock_guard lock(m_mutex);
    return m_devices.at(static_cast<std::size_t>(device)).recordingEvent;
}

void RecordingAudioDriver::Vanish(int device)
{
    // Requests on open handles fail from now on, but OpenDevice still succeeds unless Remove is
    // called as well.
    std::lock_guard lock(m_mutex);
    m_devices.at(static_cast<std::size_t>(device)).vanished = true;
}

void RecordingAudioDriver::Remove(int device)
{
    // Checked only in OpenDevice, so handles already open keep working.
    std::lock_guard lock(m_mutex);
    m_devices.at(static_cast<std::size_t>(device)).removed = true;
}

void RecordingAudioDriver::SetVersionTexts(std::vector<std::string> texts)
{
    std::lock_guard lock(m_mutex);
    m_versions = std::move(texts);
}

int RecordingAudioDriver::OpenHandles() const
{
    std::lock_guard lock(m_mutex);
    return m_openHandles;
}

} // namespace cochlea
