/*
 * Turns the library's calls into command records for the display driver's control device and reads
 * the answers from the same buffers. Open hands the driver an event and gets back the address of a
 * status block, which a thread then watches: for a signalled field it clears the frame flag, flips
 * the frame index and wakes the caller. One mutex guards the handle, the block and the requests;
 * the thread takes it too, so Close has to join the thread before locking. Without an open handle,
 * commands fail before they reach the driver.
 */
#include "CPrismBackend.h"

#include "CVeneerStub.h"

#include <cstdio>
#include <cstring>

#include "drivers/display/KDisplayDriver.h"
#include "outside/kernel/Objects.h"
#include "platform/Event.h"
#include "platform/Registry.h"

using namespace kmodel;

namespace {

// The display board's window and interrupt, apart from the capture chips'.
constexpr std::uint64_t kWindowBase = 0xE4000000;
constexpr std::uint32_t kVector = 0x40;
constexpr std::size_t kBufferBytes = 72; // the longest record: the window map
// Upper bound on how long the field thread sleeps before it looks at m_stop again, even if no
// field comes.
constexpr std::uint32_t kFieldWaitMs = 100;

// Copies instead of casting, so the offset needs no alignment; the caller keeps offset + 4 within
// the buffer.
std::uint32_t Get32(const std::vector<std::uint8_t>& b, std::size_t offset)
{
    std::uint32_t value;
    std::memcpy(&value, b.data() + offset, 4);
    return value;
}

// A command's buffer: the number at offset 0, then the values from offset 8
// (after the status), each in a 4-byte slot.
std::vector<std::uint8_t> Record(std::initializer_list<std::uint32_t> values)
{
    // Room for 16 values at most (8 + 16 * 4 = 72); unused slots stay zero, which lets callers
    // tell an answer that was not filled in.
    std::vector<std::uint8_t> b(kBufferBytes, 0);
    std::size_t offset = 8;
    for (std::uint32_t value : values) {
        std::memcpy(b.data() + offset, &value, 4);
        offset += 4;
    }
    return b;
}

// Like Record, but the values lie one byte apart from offset 8 and keep only their low 8 bits:
// {0x10, 0x80, 0x80} fills offsets 8, 9 and 10.
std::vector<std::uint8_t> Bytes(std::initializer_list<int> values)
{
    std::vector<std::uint8_t> b(kBufferBytes, 0);
    std::size_t offset = 8;
    for (int value : values)
        b[offset++] = std::uint8_t(value);
    return b;
}

} // namespace

CPrismBackend::CPrismBackend() : m_machine(ModelMachine::Acquire())
{
    // The board has to exist before the driver is loaded, since its bus device is what the driver
    // is added to and started on.
    m_board = std::make_unique<hwmodel::DisplayBoardModel>(m_machine->Kernel(), m_machine->Bus(),
                                                           hwmodel::DisplayBoardModel::Options{kWindowBase, kVector});
    // One bit per camera: a value of 5 takes the video from cameras 0 and 2. An absent value
    // counts as 0, all cameras on.
    const std::uint32_t camerasOff
        = platform::Registry()
              .ReadDword(platform::RegistryHive::LocalMachine, CVeneerStub::kSettingsKey, "CamerasOff")
              .value_or(0);
    for (int camera = 0; camera < 16; ++camera)
        if (camerasOff & (1u << camera))
            m_board->SetNoVideo(camera, true);
    if (m_machine->Kernel().LoadDriver("Veneer", PrismDriverEntry, &m_driver) == STATUS_SUCCESS) {
        PnpManager::AddDevice(m_driver, m_board->BusDevice());
        PnpManager::Start(m_board->BusDevice());
    }
}

CPrismBackend::~CPrismBackend()
{
    // Teardown runs against the order of construction: the thread and the handle go first, as both
    // use the driver, then the driver, and the board it ran on last.
    Close();
    if (m_driver)
        m_machine->Kernel().UnloadDriver(m_driver);
    m_board.reset();
}

// Has the signature of CVeneerStub::BackendFactory, so it can be installed there as it is.
std::unique_ptr<IVeneerBackend> CPrismBackend::Make() { return std::make_unique<CPrismBackend>(); }

// The caller holds m_mutex. The record travels as the output buffer with no input buffer, so the
// driver reads the command from the place where it writes its answer.
NTSTATUS CPrismBackend::Send(std::uint32_t command, std::vector<std::uint8_t>& buffer)
{
    if (!m_handle)
        return STATUS_INVALID_HANDLE;
    std::memcpy(buffer.data(), &command, 4);
    CurrentProcessScope scope(&m_process);
    return m_process.DeviceIoControl(m_handle, overlay::kControlCode, nullptr, 0, buffer.data(),
                                     std::uint32_t(buffer.size()), nullptr);
}

// Takes the mutex itself, so it must not be called with m_mutex held. The buffer is a copy and the
// answer is dropped; calls that need values back use Send directly.
int CPrismBackend::Command(std::uint32_t command, std::vector<std::uint8_t> buffer)
{
    std::lock_guard lock(m_mutex);
    std::memset(buffer.data() + 4, 0xFF, 4); // a status the driver must overwrite
    return NT_SUCCESS(Send(command, buffer)) && Get32(buffer, 4) == 0 ? 0 : 1;
}

int CPrismBackend::Open(platform::Event** captureEvent)
{
    std::lock_guard lock(m_mutex);
    if (!captureEvent)
        return 1;
    // Handle, events and thread are each made only if not there yet, so a second Open, or one
    // after Close, attaches again with the same events.
    if (!m_handle) {
        CurrentProcessScope scope(&m_process);
        if (!NT_SUCCESS(m_process.Open(overlay::kControlPath, &m_handle)))
            return 1;
    }
    if (!m_captureEvent)
        m_captureEvent = std::make_unique<platform::Event>(platform::ResetMode::Auto);
    if (!m_driverEvent) {
        m_driverEvent = std::make_shared<platform::Event>(platform::ResetMode::Auto);
        m_eventHandle = m_process.AddEvent(m_driverEvent);
    }
    // The event handle goes out at offset 8 and the status block's address comes back at offset
    // 12; Record left that slot zero, so zero there means no block.
    std::vector<std::uint8_t> b = Record({std::uint32_t(m_eventHandle)});
    std::memset(b.data() + 4, 0xFF, 4);
    if (!NT_SUCCESS(Send(overlay::Attach, b)) || Get32(b, 4) != 0 || Get32(b, 12) == 0)
        return 1;
    m_block = reinterpret_cast<OVERLAY_STATUS*>(std::uintptr_t(Get32(b, 12)));
    // Assigning to a thread that is still joinable would end the program, hence the check. m_stop
    // is reset because StopFields leaves it true.
    if (!m_fields.joinable()) {
        m_stop = false;
        m_fields = std::thread([this] { Fields(); });
    }
    *captureEvent = m_captureEvent.get();
    return 0;
}

// Must run without m_mutex: Fields may be waiting for it, and the join would then never return.
// The flag is set before the event, so the woken thread sees it and leaves at once.
void CPrismBackend::StopFields()
{
    m_stop = true;
    if (m_driverEvent)
        m_driverEvent->Set();
    if (m_fields.joinable())
        m_fields.join();
}

int CPrismBackend::Close()
{
    StopFields();
    std::lock_guard lock(m_mutex);
    // Closing twice, or without Open, is a success.
    if (!m_handle)
        return 0;
    // Capture is stopped and the event detached while the handle still works. The capture event is
    // kept, so the pointer Open gave stays valid until this object is destroyed.
    std::vector<std::uint8_t> b = Record({});
    Send(overlay::CaptureStop, b);
    Send(overlay::Detach, b);
    CurrentProcessScope scope(&m_process);
    m_process.Close(m_handle);
    m_handle = 0;
    m_block = nullptr;
    return 0;
}

// One pass per field: the driver sets the frame flag and our event.
void CPrismBackend::Fields()
{
    while (!m_stop) {
        if (!m_driverEvent->Wait(kFieldWaitMs) || m_stop)
            continue;
        std::lock_guard lock(m_mutex);
        // The exchange reads and clears in one step, so a flag set in between is not lost. Fields
        // that pass before this thread gets to run count as one.
        if (m_block && std::atomic_ref(m_block->frameFlag).exchange(0) != 0) {
            // The index turns before the event is set, so a woken caller already finds the new
            // one.
            m_frameIndex.store(m_frameIndex.load() ^ 1u); // only this thread writes it
            m_captureEvent->Set();
        }
    }
}

int CPrismBackend::SetCaptureParameter(int videoFormat, int colorSpace, int resolution, int pitch)
{
    return Command(overlay::CaptureSetUp, Record({std::uint32_t(videoFormat), std::uint32_t(colorSpace),
                                                  std::uint32_t(resolution), std::uint32_t(pitch)}));
}

int CPrismBackend::Start() { return Command(overlay::CaptureStart, Record({})); }

int CPrismBackend::Stop() { return Command(overlay::CaptureStop, Record({})); }

// Answers 1 for a frame and 0 for none, the reverse of the other calls. Offset 4 carries the
// buffer number instead of a status, so Command does not fit; the address returns at offset 8, and
// *frame is untouched on failure.
int CPrismBackend::Lock(std::uint8_t** frame)
{
    std::lock_guard lock(m_mutex);
    if (!frame)
        return 0;
    std::vector<std::uint8_t> b = Record({});
    b[4] = 1; // the first frame buffer
    if (!NT_SUCCESS(Send(overlay::FrameBufferAddress, b)) || Get32(b, 8) == 0)
        return 0;
    *frame = reinterpret_cast<std::uint8_t*>(std::uintptr_t(Get32(b, 8)));
    return 1;
}

// Reads the shared block without a request to the driver; the load is atomic because the driver's
// side writes the mask at any time.
int CPrismBackend::UpdateMotionStatus(std::uint16_t* mask)
{
    std::lock_guard lock(m_mutex);
    if (!m_block || !mask)
        return 1;
    *mask = std::atomic_ref(m_block->motionMask).load();
    return 0;
}

int CPrismBackend::SetColor(int channel, int brightness, int contrast, int hue, int saturation)
{
    return Command(overlay::DecoderColorSet, Record({std::uint32_t(channel), std::uint32_t(brightness),
                                                     std::uint32_t(contrast), std::uint32_t(hue),
                                                     std::uint32_t(saturation)}));
}

int CPrismBackend::BtSetColor(int brightness, int contrast, int hue, int chroma)
{
    return Command(overlay::ChipColor, Record({std::uint32_t(brightness), std::uint32_t(contrast), std::uint32_t(hue),
                                               std::uint32_t(chroma)}));
}

int CPrismBackend::GetColorControl(int channel, int* mode, int* second, int* gain)
{
    if (!mode || !second || !gain)
        return 1;
    std::lock_guard lock(m_mutex);
    // The channel stays at offset 8 and the three answers follow it at 12, 16 and 20; the outputs
    // are written only on success.
    std::vector<std::uint8_t> b = Record({std::uint32_t(channel)});
    std::memset(b.data() + 4, 0xFF, 4);
    if (!NT_SUCCESS(Send(overlay::DecoderControlGet, b)) || Get32(b, 4) != 0)
        return 1;
    *mode = int(Get32(b, 12));
    *second = int(Get32(b, 16));
    *gain = int(Get32(b, 20));
    return 0;
}

int CPrismBackend::SetColorControl(int channel, int mode, int second, int gain, int autoGain)
{
    return Command(overlay::DecoderControlSet, Record({std::uint32_t(channel), std::uint32_t(mode),
                                                       std::uint32_t(second), std::uint32_t(gain),
                                                       std::uint32_t(autoGain)}));
}

int CPrismBackend::SetEdge(int edge, int detail)
{
    return Command(overlay::Edge, Record({std::uint32_t(edge), std::uint32_t(detail)}));
}

int CPrismBackend::SetBackColor(int red, int green, int blue)
{
    return Command(overlay::BackColor, Bytes({red, green, blue}));
}

int CPrismBackend::SetBorderColor(int red, int green, int blue)
{
    return Command(overlay::BorderColor, Bytes({red, green, blue}));
}

int CPrismBackend::EnableBorder(int on) { return Command(overlay::Border, Bytes({on})); }

int CPrismBackend::SetSharpness(int sharpness) { return Command(overlay::ChipCoring, Record({std::uint32_t(sharpness)})); }

int CPrismBackend::Reset()
{
    std::lock_guard lock(m_mutex);
    std::vector<std::uint8_t> b = Record({});
    // Only the request's own status counts here; the record's status slot is not looked at.
    return NT_SUCCESS(Send(overlay::Reset, b)) ? 0 : 1;
}

int CPrismBackend::SetSplitMode(int splitMode)
{
    // Refused here, so a mode outside 0 to 7 never reaches the driver.
    if (splitMode < 0 || splitMode > 7)
        return 1;
    return Command(overlay::SplitMode, Record({std::uint32_t(splitMode)}));
}

int CPrismBackend::SetScreen(int page) { return Command(overlay::Page, Record({std::uint32_t(page)})); }

int CPrismBackend::EnableMotionDetection(int channel, int on)
{
    return Command(overlay::MotionMaskA, Record({std::uint32_t(channel), std::uint32_t(on)}));
}

int CPrismBackend::ShowMotionColor(int channel, int on)
{
    return Command(overlay::MotionMaskB, Record({std::uint32_t(channel), std::uint32_t(on)}));
}

int CPrismBackend::EnableMotionFilter(int on) { return Command(overlay::MotionReadMode, Record({std::uint32_t(on)})); }

int CPrismBackend::SetSelectedColor(int first, int second)
{
    return Command(overlay::MotionColor1, Bytes({first, second}));
}

int CPrismBackend::SetMotionColor(int first, int second)
{
    return Command(overlay::MotionColor2, Bytes({first, second}));
}

int CPrismBackend::SetMotionVelocity(int a, int b, int c, int d)
{
    return Command(overlay::MotionVelocity,
                   Record({std::uint32_t(a), std::uint32_t(b), std::uint32_t(c), std::uint32_t(d)}));
}

int CPrismBackend::SetMotionWindow(int channel, const std::uint16_t* window12)
{
    if (!window12)
        return 1;
    std::vector<std::uint8_t> b = Record({std::uint32_t(channel)});
    // Twelve 16-bit words follow the channel and fill offsets 12 to 35.
    std::memcpy(b.data() + 12, window12, 12 * sizeof(std::uint16_t));
    return Command(overlay::MotionWindow, std::move(b));
}

int CPrismBackend::SetMotionSensitivity(int channel, int a, int b, int level, int c)
{
    // A packed record: the channel as 4 bytes at offset 8, then a at 12, b at 13, level as 16 bits
    // at 14 and c at 16. Larger values lose their upper bits.
    std::vector<std::uint8_t> r = Record({std::uint32_t(channel)});
    r[12] = std::uint8_t(a);
    r[13] = std::uint8_t(b);
    const auto level16 = std::uint16_t(level);
    std::memcpy(r.data() + 14, &level16, 2);
    r[16] = std::uint8_t(c);
    return Command(overlay::MotionSensitivity, std::move(r));
}

int CPrismBackend::GetVersion(char* buffer)
{
    if (!buffer)
        return 1;
    std::lock_guard lock(m_mutex);
    std::vector<std::uint8_t> b = Record({});
    if (!NT_SUCCESS(Send(overlay::Version, b)))
        return 1;
    // The four numbers start at offset 4, where other records keep their status, so Command cannot
    // be used. Even four 10-digit numbers with commas and the final zero take 44 bytes; the caller
    // provides 48.
    std::snprintf(buffer, 48, "%u,%u,%u,%u", Get32(b, 4), Get32(b, 8), Get32(b, 12), Get32(b, 16));
    return 0;
}
