/*
 * Serves the calls of a video capture board, either by passing them to a backend or, when none is
 * set, by simulating the board. In the simulation, Open and the setters store state, Start
 * allocates the buffers and starts a thread in Produce, and Fill paints a test picture for each
 * captured channel. A finished buffer becomes the channel's newest; LockAndGetImage waits for one
 * not yet delivered and marks it held, which keeps the thread from painting over it until it is
 * given back. The simulated state is guarded by m_mutex, which is released while a picture is
 * painted. The int-returning board calls of the simulation give 0 for success, with 2 from
 * LockAndGetImage meaning that no frame came.
 */
#include "CDvrDriver.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <utility>

#include <pthread.h>

#include "PictureSize.h"
#include "platform/Registry.h"

namespace {

// 663,552 bytes: a full luma plane and two chroma planes of a quarter its size. Each buffer gets
// this much, so a change of resolution needs no new allocation.
constexpr std::size_t kLargestFrame = 768 * 576 * 3 / 2;

// 3 x 5 digits, one row per entry, bit 2 the left column.
constexpr std::uint8_t kDigits[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};

std::uint8_t Clamp(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); }

std::string Join(const std::uint32_t* values, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        if (i)
            text += ',';
        text += std::to_string(values[i]);
    }
    return text;
}

bool ValidChannel(int channel) { return channel >= 0 && channel < CDvrDriver::kChannels; }

} // namespace

namespace {
// Atomic because it may be set on one thread while another constructs a driver. The constructor
// reads it once, so a new factory affects later drivers only.
std::atomic<CDvrDriver::BackendFactory> g_driverBackendFactory{nullptr};
} // namespace

void CDvrDriver::SetDriverBackendFactory(BackendFactory factory) { g_driverBackendFactory = factory; }

CDvrDriver::CDvrDriver()
{
    platform::Registry registry;
    const auto backend = registry.ReadDword(platform::RegistryHive::LocalMachine, kSettingsKey, "Backend");
    const BackendFactory factory = g_driverBackendFactory.load();
    const auto chips = registry.ReadDword(platform::RegistryHive::LocalMachine, kSettingsKey, "Chips");
    // The backend needs both the setting and a registered factory; with either absent, the
    // simulation runs. A missing chip count means 8 for the backend, while the simulation keeps
    // its own default.
    if (backend.value_or(0) == 1 && factory)
        m_backend = factory(int(chips.value_or(8)));
    else if (chips)
        m_chips = int(*chips);
}

CDvrDriver::~CDvrDriver()
{
    // Ends the producer thread before the members it uses go away; destroying a std::thread that
    // is still joinable would terminate the process.
    Close();
    m_backend.reset();
}


int CDvrDriver::Open(int* chips)
{
    if (m_backend) {
        Log("Open");
        return m_backend->Open(chips);
    }
    std::lock_guard lock(m_mutex);
    Log("Open");
    if (!chips)
        return 1;
    // A status set through SetOpenStatus is handed back as it is, and the caller's chip count
    // stays untouched.
    if (m_openStatus != 0)
        return m_openStatus;
    *chips = m_chips;
    m_open = true;
    return 0;
}

int CDvrDriver::Close()
{
    if (m_backend) {
        Log("Close");
        return m_backend->Close();
    }
    // Must come before the lock: StopThread takes the mutex itself, and the producer needs it to
    // finish.
    StopThread();
    std::lock_guard lock(m_mutex);
    // Logged only when open, so the destructor adds no second entry after an explicit Close.
    if (m_open)
        Log("Close");
    m_open = false;
    for (Channel& channel : m_channels) {
        channel.newest = channel.held = -1;
        for (Buffer& buffer : channel.buffers) {
            // Frees the pictures even if they are locked or held, so frame pointers handed out
            // earlier end here.
            buffer.bytes.reset();
            buffer.holds = 0;
        }
    }
    // A caller waiting in LockAndWaitIo wakes, finds the board closed and returns 1.
    m_ioChanged.notify_all();
    return 0;
}

int CDvrDriver::SetIoMode(std::uint16_t typeDI, std::uint16_t typeDO)
{
    if (m_backend) {
        Log(CallLog::Text("SetIoMode", typeDI, typeDO));
        return m_backend->SetIoMode(typeDI, typeDO);
    }
    std::lock_guard lock(m_mutex);
    LogCall("SetIoMode", typeDI, typeDO);
    if (!m_open)
        return 1;
    m_typeDI = typeDI;
    m_typeDO = typeDO;
    return 0;
}

// `resolution` must point to kChannels entries, since they are logged before anything is checked.
// A running producer uses the new values from each channel's next frame.
int CDvrDriver::SetCaptureParameter(std::uint32_t inputType, std::uint32_t pixelFormat, const std::uint32_t* resolution)
{
    std::unique_lock lock(m_mutex);
    if (!resolution) {
        Log("SetCaptureParameter(null)");
        return 1;
    }
    Log("SetCaptureParameter(" + std::to_string(inputType) + "," + std::to_string(pixelFormat) + "," +
        Join(resolution, kChannels) + ")");
    if (m_backend) {
        // Released before the call, so a slow backend does not block others that need this mutex.
        lock.unlock();
        return m_backend->SetCaptureParameter(inputType, pixelFormat, resolution);
    }
    if (!m_open || inputType > 1 || pixelFormat != 1)
        return 1;
    // Every entry is checked before any is stored, so a refused call leaves the old settings
    // whole.
    for (int ch = 0; ch < kChannels; ++ch)
        if (!CaptureResolutionSize(static_cast<int>(resolution[ch])))
            return 1;
    m_inputType = inputType;
    for (int ch = 0; ch < kChannels; ++ch)
        m_channels[ch].resolution = static_cast<int>(resolution[ch]);
    return 0;
}

int CDvrDriver::SetChannel(const std::uint32_t* channels)
{
    std::unique_lock lock(m_mutex);
    if (!channels) {
        Log("SetChannel(null)");
        return 1;
    }
    Log("SetChannel(" + Join(channels, kChannels) + ")");
    if (m_backend) {
        lock.unlock();
        return m_backend->SetChannel(channels);
    }
    if (!m_open)
        return 1;
    // A channel is on only if its own entry holds its number counted from 1: entries 1, 0, 3 turn
    // on channels 0 and 2 and turn off channel 1.
    for (int ch = 0; ch < kChannels; ++ch)
        m_channels[ch].captured = channels[ch] == static_cast<std::uint32_t>(ch + 1);
    return 0;
}

int CDvrDriver::SetColor(int channel, int brightness, int contrast, int hue, int saturation, int sharpness)
{
    if (m_backend) {
        Log(CallLog::Text("SetColor", channel, brightness, contrast, hue, saturation, sharpness));
        return m_backend->SetColor(channel, brightness, contrast, hue, saturation, sharpness);
    }
    std::lock_guard lock(m_mutex);
    LogCall("SetColor", channel, brightness, contrast, hue, saturation, sharpness);
    if (!m_open || !ValidChannel(channel))
        return 1;
    // Brightness, contrast and saturation reach the picture through the Look that Produce copies
    // for each frame; a changed Look makes Fill repaint the whole buffer.
    Channel& c = m_channels[channel];
    c.brightness = brightness;
    c.contrast = contrast;
    c.hue = hue;
    c.saturation = saturation;
    c.sharpness = sharpness;
    return 0;
}

int CDvrDriver::Start()
{
    if (m_backend) {
        Log("Start");
        return m_backend->Start();
    }
    std::lock_guard lock(m_mutex);
    Log("Start");
    if (!m_open)
        return 1;
    // A second Start succeeds without resetting anything.
    if (m_started)
        return 0;
    // Frame numbers begin again at 1 after each Start. Clearing newest and delivered makes the
    // first LockAndGetImage wait for a new picture instead of returning one from the previous run.
    for (Channel& channel : m_channels) {
        channel.newest = -1;
        channel.delivered = channel.produced = 0;
        for (Buffer& buffer : channel.buffers) {
            // Buffers survive Stop, so a frame held across Stop and Start keeps its address.
            if (!buffer.bytes)
                buffer.bytes.reset(new std::uint8_t[kLargestFrame]);
            // Sequence 0 makes an unpainted buffer the oldest, so it is chosen first.
            buffer.info.sequence = 0;
            buffer.painted.valid = false;
        }
    }
    // Set before the thread exists, because Produce ends as soon as it finds the flag false.
    m_started = true;
    m_thread = std::thread([this] {
        pthread_setname_np(pthread_self(), "board");
        Produce();
    });
    return 0;
}

int CDvrDriver::Stop()
{
    if (m_backend) {
        Log("Stop");
        return m_backend->Stop();
    }
    {
        // This lock covers the log entry only and must be gone before StopThread locks the same
        // mutex.
        std::lock_guard lock(m_mutex);
        Log("Stop");
    }
    StopThread();
    return 0;
}

void CDvrDriver::StopThread()
{
    {
        std::lock_guard lock(m_mutex);
        m_started = false;
        // Readers waiting for a frame return 2 at once instead of sitting out their timeout.
        for (Channel& channel : m_channels)
            channel.frameReady.notify_all();
        m_wake.notify_all();
    }
    // Joined without the lock, because the producer has to take it again before it can leave its
    // loop. If the thread never ran or was already joined, there is nothing to wait for.
    if (m_thread.joinable())
        m_thread.join();
}

int CDvrDriver::LockAndGetImage(int channel, std::uint8_t** frame)
{
    if (!ValidChannel(channel) || !frame)
        return 1;
    if (m_backend) {
        Log(CallLog::Text("LockAndGetImage", channel));
        return m_backend->LockAndGetImage(channel, frame);
    }
    std::unique_lock lock(m_mutex);
    LogCall("LockAndGetImage", channel);
    Channel& c = m_channels[channel];
    // Asking for the next frame gives up the previous one, even without UnlockImage, so a channel
    // has at most one locked frame. Whoever still needs the old one must take a HoldImage first.
    c.held = -1;
    // Only a frame newer than the last delivered one ends the wait. A slow reader gets the newest:
    // after frame 5, with 8 ready, it receives 8 and does not see 6 and 7.
    const bool arrived = c.frameReady.wait_for(lock, m_lockTimeout, [&] {
        return !m_started || (c.newest >= 0 && c.buffers[c.newest].info.sequence > c.delivered);
    });
    if (!m_started || !arrived)
        return 2;
    c.held = c.newest;
    c.delivered = c.buffers[c.held].info.sequence;
    *frame = c.buffers[c.held].bytes.get();
    return 0;
}

std::uint32_t CDvrDriver::IsValid(int channel)
{
    if (m_backend) {
        Log(CallLog::Text("IsValid", channel));
        return m_backend->IsValid(channel);
    }
    std::lock_guard lock(m_mutex);
    LogCall("IsValid", channel);
    // Reports the flag set by SetSignal, whether or not the board is open; an unknown channel
    // counts as having no signal.
    return ValidChannel(channel) && m_channels[channel].signal ? 1u : 0u;
}

int CDvrDriver::UnlockImage(int channel)
{
    if (m_backend) {
        Log(CallLog::Text("UnlockImage", channel));
        return m_backend->UnlockImage(channel);
    }
    std::lock_guard lock(m_mutex);
    LogCall("UnlockImage", channel);
    if (!ValidChannel(channel))
        return 1;
    // Unlocking twice is harmless. Holds taken with HoldImage are separate and still protect the
    // buffer.
    m_channels[channel].held = -1;
    return 0;
}

int CDvrDriver::SetTvOutput(int channel)
{
    if (m_backend) {
        Log(CallLog::Text("SetTvOutput", channel));
        return m_backend->SetTvOutput(channel);
    }
    std::lock_guard lock(m_mutex);
    LogCall("SetTvOutput", channel);
    if (!m_open || !ValidChannel(channel))
        return 1;
    m_tvOut = channel;
    return 0;
}

int CDvrDriver::LockAndWaitIo(std::uint16_t* word)
{
    if (!word)
        return 1;
    if (m_backend) {
        Log("LockAndWaitIo");
        return m_backend->LockAndWaitIo(word);
    }
    std::unique_lock lock(m_mutex);
    Log("LockAndWaitIo");
    if (!m_open)
        return 1;
    // Waits up to 100 ms for a word that differs from the last one returned. A timeout is no
    // error: the unchanged word is returned with 0. A bit that flips and flips back between two
    // calls goes unnoticed.
    m_ioChanged.wait_for(lock, std::chrono::milliseconds(100), [&] { return !m_open || m_sensor != m_sensorSeen; });
    if (!m_open)
        return 1;
    *word = m_sensorSeen = m_sensor;
    return 0;
}

int CDvrDriver::SetIoData(std::uint16_t word)
{
    if (m_backend) {
        Log(CallLog::Text("SetIoData", word));
        return m_backend->SetIoData(word);
    }
    std::lock_guard lock(m_mutex);
    LogCall("SetIoData", word);
    if (!m_open)
        return 1;
    m_relays = word;
    return 0;
}

int CDvrDriver::EnableWatchDog()
{
    if (m_backend) {
        Log("EnableWatchDog");
        return m_backend->EnableWatchDog();
    }
    std::lock_guard lock(m_mutex);
    Log("EnableWatchDog");
    if (!m_open)
        return 1;
    m_watchDog = true;
    return 0;
}

int CDvrDriver::DisableWatchDog()
{
    if (m_backend) {
        Log("DisableWatchDog");
        return m_backend->DisableWatchDog();
    }
    std::lock_guard lock(m_mutex);
    Log("DisableWatchDog");
    if (!m_open)
        return 1;
    m_watchDog = false;
    return 0;
}

int CDvrDriver::PulseWatchDog()
{
    if (m_backend) {
        Log("PulseWatchDog");
        return m_backend->PulseWatchDog();
    }
    std::lock_guard lock(m_mutex);
    Log("PulseWatchDog");
    if (!m_open)
        return 1;
    // Pulses count even while the watchdog is disabled.
    ++m_watchDogPulses;
    return 0;
}

int CDvrDriver::GetVersion(char* buffer)
{
    if (m_backend) {
        Log("GetVersion");
        return m_backend->GetVersion(buffer);
    }
    std::lock_guard lock(m_mutex);
    Log("GetVersion");
    if (!buffer)
        return 1;
    // The buffer must have room for kVersionBytes; a longer text is cut and still ends in a zero
    // byte.
    std::snprintf(buffer, kVersionBytes, "%s", kVersion);
    return 0;
}

// The old board is closed first, whether backend or simulation, and a null backend selects the
// simulation. Calls read m_backend without the mutex, so swap it only while no other thread uses
// the driver.
void CDvrDriver::SetBackend(std::unique_ptr<IDvrBackend> backend)
{
    Close();
    m_backend = std::move(backend);
}

void CDvrDriver::SetChipCount(int chips)
{
    std::lock_guard lock(m_mutex);
    m_chips = chips;
}

void CDvrDriver::SetOpenStatus(int status)
{
    std::lock_guard lock(m_mutex);
    m_openStatus = status;
}

void CDvrDriver::SetLockTimeout(std::chrono::milliseconds timeout)
{
    if (m_backend)
        return m_backend->SetLockTimeout(timeout);
    std::lock_guard lock(m_mutex);
    m_lockTimeout = timeout;
}

void CDvrDriver::SetMotion(int channel, bool on)
{
    std::lock_guard lock(m_mutex);
    if (ValidChannel(channel))
        m_channels[channel].motion = on;
}

void CDvrDriver::SetSignal(int channel, bool on)
{
    std::lock_guard lock(m_mutex);
    if (ValidChannel(channel))
        m_channels[channel].signal = on;
}

void CDvrDriver::SetSensorBits(std::uint16_t word)
{
    std::lock_guard lock(m_mutex);
    m_sensor = word;
    // The waiter compares words, so setting the same one again does not end its wait.
    m_ioChanged.notify_all();
}

void CDvrDriver::SetStill(bool still)
{
    std::lock_guard lock(m_mutex);
    m_still = still;
}

// Needs m_mutex held. Only the start address of a picture matches. The null check matters because
// buffers without memory also have a null address and would otherwise match.
int CDvrDriver::BufferOf(const Channel& channel, const std::uint8_t* frame) const
{
    for (int i = 0; i < kBuffersPerChannel; ++i)
        if (frame && channel.buffers[i].bytes.get() == frame)
            return i;
    return -1;
}

// Holds are counted, and the producer passes over the buffer until each has been released. They
// outlast UnlockImage and Stop, but not Close. Take the hold while the frame is still locked:
// buffers are found by address, so a late hold could catch a newer picture in the same memory.
int CDvrDriver::HoldImage(int channel, const std::uint8_t* frame)
{
    if (m_backend)
        return m_backend->HoldImage(channel, frame);
    std::lock_guard lock(m_mutex);
    if (!ValidChannel(channel))
        return 1;
    const int index = BufferOf(m_channels[channel], frame);
    if (index < 0)
        return 1;
    ++m_channels[channel].buffers[index].holds;
    return 0;
}

int CDvrDriver::ReleaseImage(int channel, const std::uint8_t* frame)
{
    if (m_backend)
        return m_backend->ReleaseImage(channel, frame);
    std::lock_guard lock(m_mutex);
    if (!ValidChannel(channel))
        return 1;
    const int index = BufferOf(m_channels[channel], frame);
    // A release without a matching hold is refused, so the count cannot drop below zero.
    if (index < 0 || m_channels[channel].buffers[index].holds == 0)
        return 1;
    --m_channels[channel].buffers[index].holds;
    return 0;
}

// Describes what the buffer contains now, so the answer belongs to the caller's picture only while
// that is locked or held.
CDvrDriver::FrameInfo CDvrDriver::FrameInfoOf(int channel, const std::uint8_t* frame) const
{
    if (m_backend)
        return m_backend->FrameInfoOf(channel, frame);
    std::lock_guard lock(m_mutex);
    if (!ValidChannel(channel))
        return {};
    const int index = BufferOf(m_channels[channel], frame);
    return index < 0 ? FrameInfo{} : m_channels[channel].buffers[index].info;
}

int CDvrDriver::HeldImages() const
{
    if (m_backend)
        return m_backend->HeldImages();
    std::lock_guard lock(m_mutex);
    int held = 0;
    // Counts buffers, not holds: one held twice counts once, and a frame that is merely locked
    // does not count.
    for (const Channel& channel : m_channels)
        for (const Buffer& buffer : channel.buffers)
            held += buffer.holds > 0 ? 1 : 0;
    return held;
}

CDvrDriver::FrameInfo CDvrDriver::LockedFrame(int channel) const
{
    if (m_backend)
        return m_backend->LockedFrame(channel);
    std::lock_guard lock(m_mutex);
    if (!ValidChannel(channel) || m_channels[channel].held < 0)
        return {};
    const Channel& c = m_channels[channel];
    return c.buffers[c.held].info;
}

// Reads the simulation's own value; with a backend set, SetIoData forwards the word without
// storing it here.
std::uint16_t CDvrDriver::Relays() const
{
    std::lock_guard lock(m_mutex);
    return m_relays;
}

int CDvrDriver::TvOutChannel() const
{
    std::lock_guard lock(m_mutex);
    return m_tvOut;
}

bool CDvrDriver::WatchDogEnabled() const
{
    std::lock_guard lock(m_mutex);
    return m_watchDog;
}

int CDvrDriver::WatchDogPulses() const
{
    std::lock_guard lock(m_mutex);
    return m_watchDogPulses;
}

bool CDvrDriver::IsOpen() const
{
    std::lock_guard lock(m_mutex);
    return m_open;
}

bool CDvrDriver::IsStarted() const
{
    std::lock_guard lock(m_mutex);
    return m_started;
}

// Rises when a hold turns up on a buffer that was being painted, as when HoldImage is given a
// pointer that was already unlocked.
std::uint64_t CDvrDriver::HeldBufferWrites() const
{
    if (m_backend)
        return m_backend->HeldBufferWrites();
    std::lock_guard lock(m_mutex);
    return m_heldWrites;
}

std::uint64_t CDvrDriver::SkippedFrames() const
{
    std::lock_guard lock(m_mutex);
    return m_skipped;
}

// Holds the mutex except while painting, waking readers and sleeping. Each pass gives every
// captured channel one frame, then waits for the next frame time.
void CDvrDriver::Produce()
{
    using namespace std::chrono;
    std::unique_lock lock(m_mutex);
    auto next = steady_clock::now();
    std::condition_variable* ready = nullptr; // published, its reader not yet woken
    while (m_started) {
        // The flag is tested for each channel too, since Stop can clear it while the lock is
        // released for painting.
        for (int ch = 0; ch < kChannels && m_started; ++ch) {
            Channel& c = m_channels[ch];
            if (!c.captured)
                continue;
            // The oldest buffer that is neither held nor the newest.
            int target = -1;
            // With frames 7, 8 and 9 in three buffers, 9 the newest and 8 locked, the choice is 7.
            // Leaving out the newest keeps a complete picture available while the next is painted.
            for (int i = 0; i < kBuffersPerChannel; ++i) {
                if (i == c.held || i == c.newest || c.buffers[i].holds > 0)
                    continue;
                if (target < 0 || c.buffers[i].info.sequence < c.buffers[target].info.sequence)
                    target = i;
            }
            if (target < 0) {
                // The frame number does not advance here, so a skipped turn leaves no gap in the
                // sequence.
                ++m_skipped;
                continue;
            }
            Buffer& buffer = c.buffers[target];
            const auto size = CaptureResolutionSize(c.resolution).value_or(PictureDimensions{320, 240});
            // Written under the lock because FrameInfoOf may read it at any moment. The number is
            // raised before use, so real frames start at 1 and exceed the initial delivered count
            // of 0.
            buffer.info = {++c.produced, steady_clock::now(), size.width, size.height};
            const FrameInfo info = buffer.info;
            // Fill gets copies of the settings, so setters can change the channel while it paints.
            const Look look{c.brightness, c.contrast, c.saturation, c.signal, c.motion, m_still};
            lock.unlock();
            // The previous channel's reader is woken without the lock held,
            // so that it does not wake only to wait for it.
            if (ready)
                std::exchange(ready, nullptr)->notify_all();
            Fill(ch, buffer, info, look);
            lock.lock();
            // Only the newest buffer can be locked, so nobody can hold this one.
            if (c.held == target || buffer.holds > 0)
                ++m_heldWrites;
            // Published only after painting, so a reader cannot lock a half-finished picture.
            c.newest = target;
            ready = &c.frameReady;
        }
        // The last channel has no successor to wake its reader, so that is done here.
        if (ready) {
            lock.unlock();
            std::exchange(ready, nullptr)->notify_all();
            lock.lock();
        }
        // 40,000 microseconds give 25 frames a second, 33,367 about 29.97.
        const auto period = m_inputType == 1 ? microseconds(40000) : microseconds(33367);
        next += period;
        const auto now = steady_clock::now();
        // With a 40 ms period and a frame time of 100, waking at 130 keeps the schedule, while 150
        // restarts it from there.
        if (now > next + period)
            next = now; // fell behind: no burst of catching-up frames
        m_wake.wait_until(lock, next, [&] { return !m_started; });
    }
}

// Runs without the lock, on a buffer nobody can lock before it is published.
// A buffer that already holds a picture of the same look gets only what
// moved: the old bar and motion area back to the background, then the new
// bar, motion area and text, which gives the same bytes as a whole picture.
void CDvrDriver::Fill(int channel, Buffer& buffer, const FrameInfo& info, const Look& look)
{
    const auto [brightness, contrast, saturation, signal, motion, still] = look;
    const int w = info.width, h = info.height;
    std::uint8_t* y = buffer.bytes.get();
    // The chroma planes follow the luma directly, at half its width and height. At 320 x 240, cb
    // starts at byte 76,800 and cr at 96,000, and the picture ends at 115,200.
    std::uint8_t* cb = y + w * h;
    std::uint8_t* cr = cb + (w / 2) * (h / 2);
    Painted& painted = buffer.painted;
    // Decided before the next line overwrites the record of what the buffer shows. That line keeps
    // the old bar position, which is needed to erase the bar.
    const bool repaint = !painted.valid || painted.width != w || painted.height != h || !(painted.look == look);
    painted = {true, w, h, look, painted.barX};
    if (!signal) {
        // Without a signal the picture is plain black, so a buffer already painted that way needs
        // no work.
        if (repaint) {
            std::memset(y, 16, static_cast<std::size_t>(w) * h);
            // One call fills both chroma planes, as they lie next to each other; 128 is neutral.
            std::memset(cb, 128, static_cast<std::size_t>(w / 2) * (h / 2) * 2);
        }
        return;
    }
    // Contrast scales the distance from black level 16, and 255 leaves it as it is. At contrast
    // 128 and brightness 0, white 235 becomes 16 + 109 = 125.
    const auto luma = [&](int value) { return Clamp(16 + (value - 16) * contrast / 255 + brightness); };
    const auto chroma = [&](int value) { return Clamp(128 + (value - 128) * saturation / 255); };
    // The channel number shifts all three components, so channels can be told apart by colour.
    const std::uint8_t backY = luma(60 + channel * 8);
    const std::uint8_t backCb = chroma(96 + channel * 4);
    const std::uint8_t backCr = chroma(160 - channel * 4);
    // Kept even because a chroma sample covers two columns: a width of 720 gives 45, cut to 44.
    const int barWidth = std::max(2, w / 16) & ~1;
    const auto paintBar = [&](int x, std::uint8_t yValue, std::uint8_t cbValue, std::uint8_t crValue) {
        for (int row = 0; row < h; ++row)
            std::memset(y + row * w + x, yValue, static_cast<std::size_t>(barWidth));
        for (int row = 0; row < h / 2; ++row) {
            std::memset(cb + row * (w / 2) + x / 2, cbValue, static_cast<std::size_t>(barWidth / 2));
            std::memset(cr + row * (w / 2) + x / 2, crValue, static_cast<std::size_t>(barWidth / 2));
        }
    };
    const auto paintMotion = [&](std::uint8_t level) {
        // At 320 x 240 this is rows 90 to 149 and columns 120 to 199. Only luma changes; the
        // chroma stays as it was.
        for (int row = h * 3 / 8; row < h * 5 / 8; ++row)
            std::memset(y + row * w + w * 3 / 8, level, static_cast<std::size_t>(w / 4));
    };

    if (repaint) {
        // A background of the channel's own colour.
        std::memset(y, backY, static_cast<std::size_t>(w) * h);
        std::memset(cb, backCb, static_cast<std::size_t>(w / 2) * (h / 2));
        std::memset(cr, backCr, static_cast<std::size_t>(w / 2) * (h / 2));
    } else {
        // The old bar must go before the new one is drawn: the two can overlap, and erasing later
        // would cut into the new bar.
        paintBar(painted.barX, backY, backCb, backCr);
        if (motion)
            paintMotion(backY);
    }

    // A white bar moving to the right, 4 pixels a frame.
    const int barX = still ? 0 : static_cast<int>((info.sequence * 4) % static_cast<std::uint64_t>(w - barWidth)) & ~1;
    const std::uint8_t white = luma(235);
    // The remainder keeps the bar inside the picture: at a width of 320 it is 20 wide, and frame
    // 80 puts it at 320 % 300 = 20.
    paintBar(barX, white, 128, 128);
    painted.barX = barX;

    // The motion area: the middle quarter, black and white in turn.
    if (motion)
        paintMotion(info.sequence % 2 ? luma(235) : luma(16));

    // Text lines: the channel number (from 1), the frame counter and the
    // capture time in milliseconds of the steady clock. At the right edge,
    // from five sixteenths of the height down to above the middle: the
    // recorder writes its captions and status marks along the top and the
    // bottom of a cell and at its left, and the motion area is the middle.
    const int scale = std::max(1, h / 120);
    const std::uint8_t black = luma(16);
    // Draws from the last digit to the left, with leading zeros; digits beyond the given count are
    // dropped.
    const auto drawNumber = [&](std::uint64_t number, int digits, int line) {
        // Lines are 7 units apart, 5 for the digit and 2 for the gap. At a height of 240 the scale
        // is 2 and the lines start at rows 75, 89 and 103.
        const int top = h * 5 / 16 + line * scale * 7;
        const int right = w - scale * 2; // one past the last digit's last column
        for (int d = 0; d < digits; ++d) {
            const int digit = static_cast<int>(number % 10);
            number /= 10;
            // Each digit takes 4 units, the leftmost one a gap. At a width of 320 and scale 2, the
            // last digit covers columns 310 to 315.
            const int left = right - (d + 1) * scale * 4 + scale;
            for (int r = 0; r < 5 * scale; ++r) {
                std::uint8_t* line_ = y + (top + r) * w + left;
                // Both colours are written, so the new digit fully replaces the old one without
                // clearing first.
                for (int col = 0; col < 3 * scale; ++col)
                    line_[col] = (kDigits[digit][r / scale] >> (2 - col / scale)) & 1 ? white : black;
            }
        }
    };
    // Redrawn for every frame, because the bar passes over it.
    drawNumber(static_cast<std::uint64_t>(channel + 1), 2, 0);
    // A still picture leaves out the changing numbers, so without motion its frames are identical
    // byte for byte.
    if (!still) {
        drawNumber(info.sequence, 8, 1);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(info.captureTime.time_since_epoch());
        // Eight digits of milliseconds wrap after 100,000 seconds, about 27.8 hours.
        drawNumber(static_cast<std::uint64_t>(ms.count()) % 100000000u, 8, 2);
    }
}
