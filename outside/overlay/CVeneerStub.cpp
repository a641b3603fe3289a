/*
 * Answers the calls of a video capture and motion interface, handing them to a backend when one is
 * set and otherwise simulating them in memory. In the simulation Open makes the event,
 * SetCaptureParameter picks the frame height, and Start runs Compose on a thread that paints a
 * coloured cell for each visible channel, publishes the buffer through m_composed and sets the
 * event; Lock then hands that buffer out. m_mutex guards the state shared with this thread, which
 * lets go of it only while waiting for the next frame. The simulation answers 0 for success,
 * except in Lock, where 1 means a frame was handed out.
 */
#include "CVeneerStub.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/Registry.h"

namespace {

bool ValidChannel(int channel) { return channel >= 0 && channel < CVeneerStub::kChannels; }

// SPLIT_MODE 7 - index: cells of layout index 0..7.
constexpr int kCells[8] = {1, 4, 6, 8, 9, 10, 13, 16};

} // namespace

namespace {
// Initialised at compile time, so a static initialiser elsewhere can already register a factory.
std::atomic<CVeneerStub::BackendFactory> g_driverBackendFactory{nullptr};
} // namespace

// Affects only objects constructed afterwards, since the factory is read in the constructor alone.
void CVeneerStub::SetDriverBackendFactory(BackendFactory factory) { g_driverBackendFactory = factory; }

CVeneerStub::CVeneerStub()
{
    const auto backend
        = platform::Registry().ReadDword(platform::RegistryHive::LocalMachine, kSettingsKey, "Backend");
    const BackendFactory factory = g_driverBackendFactory.load();
    // A missing setting counts as 0. Both the value 1 and a registered factory are needed;
    // otherwise m_backend stays null and the simulation answers.
    if (backend.value_or(0) == 1 && factory)
        m_backend = factory();
}

CVeneerStub::~CVeneerStub()
{
    // Close comes first: it joins the composing thread, which uses the members, and it still needs
    // the backend.
    Close();
    m_backend.reset();
}

// Takes ownership and destroys the backend held before. A null pointer brings the simulation back.
void CVeneerStub::SetBackend(std::unique_ptr<IVeneerBackend> backend)
{
    std::lock_guard lock(m_mutex);
    m_backend = std::move(backend);
}

std::uint16_t CVeneerStub::MotionMask() const
{
    std::lock_guard lock(m_mutex);
    return m_motionMask;
}


int CVeneerStub::Open(platform::Event** captureEvent)
{
    std::lock_guard lock(m_mutex);
    Log("Open");
    if (!captureEvent)
        return 1;
    if (m_backend) {
        const int status = m_backend->Open(captureEvent);
        // m_open follows the backend's answer, so a failed reopening also clears it.
        m_open = status == 0;
        return status;
    }
    // A status set through SetOpenStatus makes the simulated opening fail with that very value,
    // before any event is made.
    if (m_openStatus != 0)
        return m_openStatus;
    // Made once and kept through Close, so a pointer handed out earlier still refers to the same
    // event after reopening. It resets itself when a wait on it succeeds.
    if (!m_event)
        m_event = std::make_unique<platform::Event>(platform::ResetMode::Auto);
    *captureEvent = m_nullEvent ? nullptr : m_event.get();
    m_open = true;
    return 0;
}

int CVeneerStub::Close()
{
    // Must come before the lock is taken, as StopThread locks m_mutex itself and then waits for a
    // thread that needs it.
    StopThread();
    std::lock_guard lock(m_mutex);
    if (m_open)
        Log("Close");
    m_open = false;
    // The backend is closed even when m_open is false; only the log entry depends on it.
    return m_backend ? m_backend->Close() : 0;
}

int CVeneerStub::SetCaptureParameter(int videoFormat, int colorSpace, int resolution, int pitch)
{
    std::lock_guard lock(m_mutex);
    Log(CallLog::Text("SetCaptureParameter", videoFormat, colorSpace, resolution, pitch));
    if (m_backend)
        return m_backend->SetCaptureParameter(videoFormat, colorSpace, resolution, pitch);
    // The simulation takes formats 9 (480 lines) and 10 (576 lines) with colour space 2.
    // Resolution and pitch are logged but not checked.
    if (!m_open || (videoFormat != 9 && videoFormat != 10) || colorSpace != 2)
        return 1;
    // Compose works out the height from m_videoFormat for every frame, so a change from 9 to 10
    // would make it paint 576 lines into buffers made for 480.
    if (m_started && videoFormat != m_videoFormat)
        return 1; // the frame buffers are in use at the other size
    m_videoFormat = videoFormat;
    return 0;
}

int CVeneerStub::Start()
{
    std::lock_guard lock(m_mutex);
    Log("Start");
    if (m_backend)
        return m_backend->Start();
    if (!m_open)
        return 1;
    // A second Start succeeds without a second thread and leaves the buffers alone.
    if (m_started)
        return 0;
    // Sized before the thread exists and zeroed, so a Lock that comes before the first composed
    // frame returns a black picture.
    for (auto& frame : m_frames)
        frame.assign(static_cast<std::size_t>(kWidth) * (m_videoFormat == 10 ? 576 : 480), 0);
    m_started = true;
    // Compose begins by taking m_mutex, so it waits until Start has returned.
    m_thread = std::thread([this] { Compose(); });
    return 0;
}

int CVeneerStub::Stop()
{
    {
        std::lock_guard lock(m_mutex);
        Log("Stop");
        if (m_backend)
            return m_backend->Stop();
    }
    // The block above has released the mutex by now, which StopThread needs.
    StopThread();
    return 0;
}

// Ends the composing thread and waits for it; does nothing more when none runs. The caller must
// not hold m_mutex.
void CVeneerStub::StopThread()
{
    {
        std::lock_guard lock(m_mutex);
        m_started = false;
        // Wakes Compose from its wait between frames, so stopping does not last until the next
        // frame is due.
        m_wake.notify_all();
    }
    // Joined outside the lock: Compose has to take the mutex again to leave its wait, so joining
    // under it would hang.
    if (m_thread.joinable())
        m_thread.join();
}

int CVeneerStub::Lock(std::uint8_t** frame)
{
    std::lock_guard lock(m_mutex);
    Log("Lock");
    if (m_backend)
        return m_backend->Lock(frame);
    // Refused with 0, and *frame is left as it was.
    if (!frame || !m_started)
        return 0;
    *frame = reinterpret_cast<std::uint8_t*>(m_frames[m_composed].data());
    // The pointer is used after the mutex is released. Compose paints the buffer that follows
    // m_composed, not this one, until it moves on.
    return 1;
}

int CVeneerStub::UpdateMotionStatus()
{
    std::lock_guard lock(m_mutex);
    Log("UpdateMotionStatus");
    // The backend writes the mask straight into m_motionMask, where MotionMask reads it. In the
    // simulation this call leaves the mask unchanged.
    if (m_backend)
        return m_backend->UpdateMotionStatus(&m_motionMask);
    return m_open ? 0 : 1;
}

int CVeneerStub::SetColor(int channel, int brightness, int contrast, int hue, int saturation)
{
    std::lock_guard lock(m_mutex);
    Log(CallLog::Text("SetColor", channel, brightness, contrast, hue, saturation));
    if (m_backend)
        return m_backend->SetColor(channel, brightness, contrast, hue, saturation);
    return m_open && ValidChannel(channel) ? 0 : 1;
}

int CVeneerStub::BtSetColor(int brightness, int contrast, int hue, int chroma)
{
    std::lock_guard lock(m_mutex);
    Log(CallLog::Text("BtSetColor", brightness, contrast, hue, chroma));
    if (m_backend)
        return m_backend->BtSetColor(brightness, contrast, hue, chroma);
    return m_open ? 0 : 1;
}

int CVeneerStub::GetColorControl(int channel, int* mode, int* second, int* gain)
{
    std::lock_guard lock(m_mutex);
    Log(CallLog::Text("GetColorControl", channel));
    if (m_backend)
        return m_backend->GetColorControl(channel, mode, second, gain);
    if (!m_open || !ValidChannel(channel) || !mode || !second || !gain)
        return 1;
    // With automatic gain on, the value of SetAutomaticGain is reported in place of the stored
    // one: after SetColorControl(3, 0, 1, 50, 1) the gain read back is m_automaticGain, not 50.
    const ColorControl& c = m_control[channel];
    *mode = c.mode;
    *second = c.second;
    *gain = c.autoGain ? m_automaticGain : c.gain;
    return 0;
}

int CVeneerStub::SetColorControl(int channel, int mode, int second, int gain, int autoGain)
{
    std::lock_guard lock(m_mutex);
    Log(CallLog::Text("SetColorControl", channel, mode, second, gain, autoGain));
    if (m_backend)
        return m_backend->SetColorControl(channel, mode, second, gain, autoGain);
    if (!m_open || !ValidChannel(channel))
        return 1;
    // Filled by position, so the order must match the fields of ColorControl.
    m_control[channel] = {mode, second, gain, autoGain};
    return 0;
}

int CVeneerStub::SetEdge(int edge, int detail)
{
    std::lock_guard lock(m_mutex);
    Log(CallLog::Text("SetEdge", edge, detail));
    if (m_backend)
        return m_backend->SetEdge(edge, detail);
    return m_open ? 0 : 1;
}

int CVeneerStub::SetBackColor(int red, int green, int blue)
{
    std::lock_guard lock(m_mutex);
    Log(CallLog::Text("SetBackColor", red, green, blue));
    if (m_backend)
        return m_backend->SetBackColor(red, green, blue);
    return m_open ? 0 : 1;
}

int CVeneerStub::SetBorderColor(int red, int green, int blue)
{
    std::lock_guard lock(m_mutex);
    Log(CallLog::Text("SetBorderColor", red, green, blue));
    if (m_backend)
        return m_backend->SetBorderColor(red, green, blue);
    return m_open ? 0 : 1;
}

int CVeneerStub::EnableBorder(int on)
{
    std::lock_guard lock(m_mutex);
    Log(CallLog::Text("EnableBorder", on));
    if (m_backend)
        return m_backend->EnableBorder(on);
    return m_open ? 0 : 1;
}

int CVeneerStub::SetSharpness(int sharpness)
{
    std::lock_guard lock(m_mutex);
    Log(CallLog::Text("SetSharpness", sharpness));
    if (m_backend)
        return m_backend->SetSharpness(sharpness);
    return m_open ? 0 : 1;
}

int CVeneerStub::Reset()
{
    std::lock_guard lock(m_mutex);
    Log("Reset");
    if (m_backend)
        return m_backend->Reset();
    if (!m_open)
        return 1;
    // Only the colour controls go back to their defaults; split mode, page and video format stay.
    m_control.fill(ColorControl{});
    return 0;
}

int CVeneerStub::SetSplitMode(int splitMode)
{
    std::lock_guard lock(m_mutex);
    Log(CallLog::Text("SetSplitMode", splitMode));
    if (m_backend)
        return m_backend->SetSplitMode(splitMode);
    // The range check keeps the index 7 - splitMode in Compose within kCells.
    if (!m_open || splitMode < 0 || splitMode > 7)
        return 1;
    m_splitMode = splitMode;
    return 0;
}

int CVeneerStub::SetScreen(int page)
{
    std::lock_guard lock(m_mutex);
    Log(CallLog::Text("SetScreen", page));
    if (m_backend)
        return m_backend->SetScreen(page);
    // The page is checked only against kChannels, not against the split mode. A page beyond the
    // last channel is accepted and shows black.
    if (!m_open || page < 0 || page >= kChannels)
        return 1;
    m_page = page;
    return 0;
}

int CVeneerStub::EnableMotionDetection(int channel, int on)
{
    std::lock_guard lock(m_mutex);
    Log(CallLog::Text("EnableMotionDetection", channel, on));
    if (m_backend)
        return m_backend->EnableMotionDetection(channel, on);
    return m_open ? 0 : 1;
}

int CVeneerStub::ShowMotionColor(int channel, int on)
{
    std::lock_guard lock(m_mutex);
    Log(CallLog::Text("ShowMotionColor", channel, on));
    if (m_backend)
        return m_backend->ShowMotionColor(channel, on);
    return m_open ? 0 : 1;
}

int CVeneerStub::EnableMotionFilter(int on)
{
    std::lock_guard lock(m_mutex);
    Log(CallLog::Text("EnableMotionFilter", on));
    if (m_backend)
        return m_backend->EnableMotionFilter(on);
    return m_open ? 0 : 1;
}

int CVeneerStub::SetSelectedColor(int first, int second)
{
    std::lock_guard lock(m_mutex);
    Log(CallLog::Text("SetSelectedColor", first, second));
    if (m_backend)
        return m_backend->SetSelectedColor(first, second);
    return m_open ? 0 : 1;
}

int CVeneerStub::SetMotionColor(int first, int second)
{
    std::lock_guard lock(m_mutex);
    Log(CallLog::Text("SetMotionColor", first, second));
    if (m_backend)
        return m_backend->SetMotionColor(first, second);
    return m_open ? 0 : 1;
}

int CVeneerStub::SetMotionVelocity(int a, int b, int c, int d)
{
    std::lock_guard lock(m_mutex);
    Log(CallLog::Text("SetMotionVelocity", a, b, c, d));
    if (m_backend)
        return m_backend->SetMotionVelocity(a, b, c, d);
    return m_open ? 0 : 1;
}

int CVeneerStub::SetMotionWindow(int channel, const std::uint16_t* window12)
{
    std::lock_guard lock(m_mutex);
    // The backend branch logs the channel alone and does not read window12, so a null pointer
    // reaches the backend unchanged.
    if (m_backend) {
        Log(CallLog::Text("SetMotionWindow", channel));
        return m_backend->SetMotionWindow(channel, window12);
    }
    if (!window12) {
        Log(CallLog::Text("SetMotionWindow", channel) + "null");
        return 1;
    }
    // Logs the twelve rows as four hex digits each, as in "SetMotionWindow(2,FFFF,0000,...)",
    // before the channel is checked, so refused calls show up as well.
    std::string text = "SetMotionWindow(" + std::to_string(channel);
    for (int row = 0; row < 12; ++row) {
        char word[8];
        std::snprintf(word, sizeof word, ",%04X", window12[row]);
        text += word;
    }
    Log(text + ")");
    return m_open && ValidChannel(channel) ? 0 : 1;
}

int CVeneerStub::SetMotionSensitivity(int channel, int a, int b, int level, int c)
{
    std::lock_guard lock(m_mutex);
    Log(CallLog::Text("SetMotionSensitivity", channel, a, b, level, c));
    if (m_backend)
        return m_backend->SetMotionSensitivity(channel, a, b, level, c);
    return m_open && ValidChannel(channel) ? 0 : 1;
}

int CVeneerStub::GetVersion(char* buffer)
{
    std::lock_guard lock(m_mutex);
    Log("GetVersion");
    if (m_backend)
        return m_backend->GetVersion(buffer);
    if (!buffer)
        return 1;
    // The buffer must have room for kVersionBytes; a longer text is cut and still ends with a
    // zero.
    std::snprintf(buffer, kVersionBytes, "%s", kVersion);
    return 0;
}

void CVeneerStub::SetOpenStatus(int status)
{
    std::lock_guard lock(m_mutex);
    m_openStatus = status;
}

void CVeneerStub::SetNullEvent(bool null)
{
    std::lock_guard lock(m_mutex);
    m_nullEvent = null;
}

void CVeneerStub::SetAutomaticGain(int gain)
{
    std::lock_guard lock(m_mutex);
    m_automaticGain = gain;
}




int CVeneerStub::Height() const
{
    std::lock_guard lock(m_mutex);
    return m_videoFormat == 10 ? 576 : 480;
}

// Packs 5 bits of red, 6 of green and 5 of blue into 16 bits. Channel 1 gives red 2, green 59 and
// blue 31, which is 0x177F.
std::uint16_t CVeneerStub::ChannelColour(int channel)
{
    // Red rising with the channel, green falling, blue alternating.
    const unsigned red = static_cast<unsigned>(channel) * 2 & 31;
    const unsigned green = 63 - static_cast<unsigned>(channel) * 4;
    const unsigned blue = channel % 2 ? 31 : 8;
    return static_cast<std::uint16_t>(red << 11 | green << 5 | blue);
}

bool CVeneerStub::IsOpen() const
{
    std::lock_guard lock(m_mutex);
    return m_open;
}

bool CVeneerStub::IsStarted() const
{
    std::lock_guard lock(m_mutex);
    return m_started;
}

// Cells in an even grid of ceil(sqrt(cells)) columns, row by row; channel
// page x cells + i in cell i; the rest black.
void CVeneerStub::Compose()
{
    using namespace std::chrono;
    std::unique_lock lock(m_mutex);
    auto next = steady_clock::now();
    while (m_started) {
        // Split mode 7 gives kCells[0], one cell; mode 0 gives 16. Mode, page and format are read
        // anew for each frame, so a change shows in the next one.
        const int cells = kCells[7 - m_splitMode];
        const int page = m_page;
        const int height = m_videoFormat == 10 ? 576 : 480;
        const std::uint32_t target = (m_composed + 1) % kFrameBuffers;
        std::vector<std::uint16_t>& frame = m_frames[target];
        int grid = 1;
        // Finds the smallest square that holds the cells: 6 cells need a grid of 3, with 3 places
        // left black, and 10 need a grid of 4.
        while (grid * grid < cells)
            ++grid;
        const int cellWidth = kWidth / grid, cellHeight = height / grid;
        std::fill(frame.begin(), frame.end(), 0);
        for (int i = 0; i < cells; ++i) {
            const int channel = page * cells + i;
            // With 6 cells, page 2 starts at channel 12; cells whose channel would reach kChannels
            // stay black.
            if (channel >= kChannels)
                break;
            const std::uint16_t colour = ChannelColour(channel);
            const int left = (i % grid) * cellWidth, top = (i / grid) * cellHeight;
            for (int row = top; row < top + cellHeight; ++row)
                std::fill_n(frame.begin() + row * kWidth + left, cellWidth, colour);
        }
        // Set only when the picture is complete and before the event, so a woken reader locks the
        // new frame.
        m_composed = target;
        m_frameIndex.store(m_frameIndex.load() ^ 1u); // only this thread writes it
        m_event->Set();
        // Counted from the last due time, not from now, so the time spent painting does not slow
        // the rate: 25 frames a second for format 10, about 29.97 otherwise.
        next += m_videoFormat == 10 ? microseconds(40000) : microseconds(33367);
        const auto now = steady_clock::now();
        // A short delay is caught up, but after more than 40 ms the schedule restarts from now,
        // which avoids a burst of late frames. With a frame due at 40 ms, 60 ms keeps the schedule
        // and 85 ms resets it.
        if (now > next + milliseconds(40))
            next = now;
        // The wait releases the mutex, which lets the other methods in, and ends early once
        // m_started is cleared.
        m_wake.wait_until(lock, next, [&] { return !m_started; });
    }
}
