/*
 * Drives the capture board, the optional display board, the audio board and the sound card as one
 * object, and holds the settings they are programmed from. Load or the setters fill the fields,
 * Open opens the devices and sends them those fields, and StartCapture sets them running. Separate
 * flags record which device is open and which is started, and they decide what Stop and Close have
 * to undo. Frames and sound blocks are lent out between a lock call and its matching unlock.
 * Failures return false, often with a text that GetLastErrorText hands out.
 */
#include "recorder/core/CDeviceLayer.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include "CDvrDriver.h"
#include "CVeneerStub.h"
#include "Murmur.h"
#include "SplitLayout.h"
#include "platform/Event.h"
#include "recorder/core/CSoundCapture.h"

#include "recorder/core/CConfigManager.h"

using Key = SettingKey<CDeviceLayer>;

// The range checks protect later indexing. TVOUT Channel entries and TVOUT Current Channel must
// lie below kChannelCount, while TVOUT Count may equal it, which means a full list.
// NextTvOutChannel indexes the list by that count without a bound check of its own, so loosening
// these checks would let it read past the array.
std::span<const SettingKey<CDeviceLayer>> CDeviceLayer::Keys()
{
    // The table is built once, on the first call, and lives until the program ends, so the
    // returned span stays valid.
    static const Key keys[] = {
        {"Driver", "Source", FieldBytes<&CDeviceLayer::m_bySource>, ZeroField<&CDeviceLayer::m_bySource>,
         [](CDeviceLayer& d) { return d.m_bySource <= 1; }},
        {"Driver", "Color", FieldBytes<&CDeviceLayer::m_Color>,
         [](CDeviceLayer& d) { std::fill(std::begin(d.m_Color), std::end(d.m_Color), COLOR_PARAM{0, 255, 0, 255, 0}); }},
        ZeroKey<&CDeviceLayer::m_nTvOutRotation>("Driver", "TVOUT Rotation"),
        {"Driver", "TVOUT Channel", FieldBytes<&CDeviceLayer::m_byTvOutChannel>,
         ZeroField<&CDeviceLayer::m_byTvOutChannel>,
         [](CDeviceLayer& d) { return AllInRange<std::uint8_t>(d.m_byTvOutChannel, 0, kChannelCount - 1); }},
        {"Driver", "TVOUT Count", FieldBytes<&CDeviceLayer::m_byTvOutCount>,
         [](CDeviceLayer& d) { d.m_byTvOutCount = 1; },
         [](CDeviceLayer& d) { return d.m_byTvOutCount <= kChannelCount; }},
        {"Driver", "TVOUT switchTime", FieldBytes<&CDeviceLayer::m_nTvOutSwitchTime>,
         [](CDeviceLayer& d) { d.m_nTvOutSwitchTime = 3; }},
        {"Driver", "TVOUT Current Channel", FieldBytes<&CDeviceLayer::m_byTvOutCurrent>,
         ZeroField<&CDeviceLayer::m_byTvOutCurrent>,
         [](CDeviceLayer& d) { return d.m_byTvOutCurrent < kChannelCount; }},
        ZeroKey<&CDeviceLayer::m_AudioInfo>("Audio", "AudioInfo"),
        ZeroKey<&CDeviceLayer::m_dwAudioVolume>("Audio", "AudioVolume"),
        ZeroKey<&CDeviceLayer::m_dwEnableDI>("DigitalIO", "EnableDI"),
        ZeroKey<&CDeviceLayer::m_dwEnableDO>("DigitalIO", "EnableDO"),
        ZeroKey<&CDeviceLayer::m_wStatusDI>("DigitalIO", "StatusDI"),
        ZeroKey<&CDeviceLayer::m_wStatusDO>("DigitalIO", "StatusDO"),
        ZeroKey<&CDeviceLayer::m_wTypeDI>("DigitalIO", "TypeDI"),
        ZeroKey<&CDeviceLayer::m_wTypeDO>("DigitalIO", "TypeDO"),
        ZeroKey<&CDeviceLayer::m_nEdge>("DISPLAY BOARD", "EDGE"),
        ZeroKey<&CDeviceLayer::m_nEdgeDetail>("DISPLAY BOARD", "EDGE DETAIL"),
        {"DISPLAY BOARD", "AGC", FieldBytes<&CDeviceLayer::m_dwAgc>,
         [](CDeviceLayer& d) { std::fill(std::begin(d.m_dwAgc), std::end(d.m_dwAgc), 1u); }},
        {"DISPLAY BOARD", "BT Color", FieldBytes<&CDeviceLayer::m_nBtColor>,
         [](CDeviceLayer& d) {
             const std::int32_t defaults[4] = {0, 120, 0, 120};
             std::copy(std::begin(defaults), std::end(defaults), d.m_nBtColor);
         }},
        // Read from the display board when one is present (with the boards).
        {"DISPLAY BOARD", "Gain Control", FieldBytes<&CDeviceLayer::m_dwGainControl>, nullptr},
        {"DISPLAY BOARD", "MODE", FieldBytes<&CDeviceLayer::m_dwBoardMode>,
         [](CDeviceLayer& d) { std::fill(std::begin(d.m_dwBoardMode), std::end(d.m_dwBoardMode), 40u); }},
        ZeroKey<&CDeviceLayer::m_dwSchMd>("DISPLAY BOARD", "SCH MD"),
    };
    return keys;
}

// A null sound card makes the layer create its own; a given one is taken over. The display-board
// object is created only when displayBoard is true, which is why the methods that use it test
// either m_bDisplayBoard or the pointer first. No device is opened here.
CDeviceLayer::CDeviceLayer(bool displayBoard, std::unique_ptr<CSoundCapture> soundCard)
    : m_bDisplayBoard(displayBoard),
      m_pAudio(std::make_unique<CMurmur>()),
      m_pSoundCard(soundCard ? std::move(soundCard) : std::make_unique<CSoundCapture>())
{
    // In both arrays -1 means that the channel has no sound block on loan. The unlock methods test
    // for it before they release anything.
    std::fill(std::begin(m_nRecordingInput), std::end(m_nRecordingInput), -1);
    std::fill(std::begin(m_nLiveInput), std::end(m_nLiveInput), -1);
    ResetSettings();
    // The channel and resolution arrays are not in this class's key table, so their defaults are
    // set by hand: channel 0 on, the others off, and resolution code 2 throughout.
    std::fill(std::begin(m_dwChannel), std::end(m_dwChannel), 0u);
    m_dwChannel[0] = 1;
    std::fill(std::begin(m_byResolution), std::end(m_byResolution), 2);
    if (m_bDisplayBoard)
        m_pOverlay = std::make_unique<CVeneerStub>();
    m_pDriver = std::make_unique<CDvrDriver>();
}

CDeviceLayer::~CDeviceLayer()
{
    CloseDevices();
}

// The two capture keys belong to CConfigManager and are read with its rules; the base class then
// loads the keys in this class's own table. The result is that of the second step alone.
bool CDeviceLayer::Load(const platform::ProfileFile& file)
{
    CConfigManager::ReadChannelKeys(file, m_dwChannel, m_byResolution);
    return SettingsOwner::Load(file);
}

// Returns false so that a caller can set the text and leave in one statement.
bool CDeviceLayer::Fail(const char* text)
{
    SetLastError(text);
    return false;
}

// The text is swapped in under a mutex and GetLastErrorText returns a copy made under the same
// mutex, so one thread can read it while another is reporting an error.
void CDeviceLayer::SetLastError(std::string text)
{
    std::lock_guard lock(m_textMutex);
    m_lastError = std::move(text);
}

std::string CDeviceLayer::GetLastErrorText() const
{
    std::lock_guard lock(m_textMutex);
    return m_lastError;
}

bool CDeviceLayer::Open()
{
    return Initialize(true);
}

void CDeviceLayer::Close()
{
    Initialize(false);
}

void CDeviceLayer::ApplyBoardSettings() {}

// The result of Start is dropped here. A caller that must know whether capture began can ask
// IsCapturing or read the last error text.
void CDeviceLayer::StartCapture()
{
    Start();
}

void CDeviceLayer::StopCapture()
{
    Stop();
}

// With open false this closes everything. With open true it opens the devices and then programs
// them in a fixed order: display-board capture parameters, capture parameters, channels, colours,
// audio, gains. Opening has to come first because the Apply methods refuse to work on a closed
// device. After a false return some devices may still be open; the next call, or the destructor,
// closes them.
bool CDeviceLayer::Initialize(bool open)
{
    if (!open) {
        // Motion detection, its colour and its filter are switched off while the display board is
        // still open, because CloseDevices ends access to it.
        if (m_bOverlayOpen) {
            m_pOverlay->EnableMotionDetection(-2, 0);
            m_pOverlay->ShowMotionColor(-2, 0);
            m_pOverlay->EnableMotionFilter(0);
        }
        CloseDevices();
        return true;
    }
    // Opening again is a full restart: whatever is open is closed first. That also clears the
    // started flags, so capture has to be started again afterwards.
    if (m_bVideoOpen || m_bAudioOpen || m_bOverlayOpen)
        Initialize(false);
    if (!OpenDevices())
        return false;
    if (m_bDisplayBoard && !SetOverlayCaptureParameter())
        return false;
    if (!ApplyCaptureParameter() || !ApplyChannels() || !ApplyColors())
        return false;
    // Sound is optional, so an audio failure leaves its text but still counts as a successful
    // open.
    if (!ApplyAudioParameters()) {
        SetLastError("Failed to initialize Audio parameter.");
        return true;
    }
    if (m_bDisplayBoard) {
        m_pOverlay->SetBackColor(0, 90, 240);
        // For each channel the gain setting picks which of the two calls acts. A value of 1 makes
        // SetAutoGain turn automatic gain on and SetGainControl return at once; a value of 0 does
        // the opposite and sends the stored gain. With any other value neither call touches the
        // board.
        for (int ch = 0; ch < kChannelCount; ++ch) {
            SetAutoGain(static_cast<int>(m_dwAgc[ch]), ch);
            SetGainControl(ch, static_cast<int>(m_dwGainControl[ch]), true, static_cast<int>(m_dwAgc[ch]));
        }
        SetEdge(m_nEdge, m_nEdgeDetail);
    }
    return true;
}

// Opens the display board if there is one, then the capture driver, the audio board and the sound
// card. The first two must succeed; the last two may fail and only leave a text. Each open flag is
// set only after its device has opened, so CloseDevices can tell how far this got. A driver
// failure leaves the display board open with its flag set, for CloseDevices to end.
bool CDeviceLayer::OpenDevices()
{
    if (m_bDisplayBoard) {
        platform::Event* event = nullptr;
        const int status = m_pOverlay->Open(&event);
        if (status != 0) {
            SetLastError("Failed to open DisplayBoard Video device driver.\nVideo device error value : " + std::to_string(status));
            return false;
        }
        // An open that succeeds without giving an event is useless, since WaitOverlayFrame has
        // nothing to wait on. The board is closed here directly because m_bOverlayOpen is not set
        // yet.
        if (!event) {
            m_pOverlay->Close();
            return Fail("Failed to open DisplayBoard Video device driver.\nCapture handle was NULL.");
        }
        m_pCaptureEvent = event;
        m_pFrameIndex = m_pOverlay->FrameIndex();
        m_bOverlayOpen = true;
    }
    int chips = 0;
    const int status = m_pDriver->Open(&chips);
    if (status != 0) {
        // The driver is closed here because m_bVideoOpen is still false, and CloseDevices would
        // therefore pass over it.
        m_pDriver->Close();
        SetLastError("Failed to open Video device driver.\nVideo device error value : " + std::to_string(status));
        return false;
    }
    m_nChips = chips;
    m_pDriver->SetIoMode(m_wTypeDI, m_wTypeDO);
    // The board type follows from the chip count: 1, 2, 4 and 8 chips give types 1, 2, 3 and 4.
    // Any other count, such as 3, gives type 255, closes the driver and fails the open.
    switch (chips) {
    case 1: m_byBoardType = 1; break;
    case 2: m_byBoardType = 2; break;
    case 4: m_byBoardType = 3; break;
    case 8: m_byBoardType = 4; break;
    default:
        m_byBoardType = 255;
        m_pDriver->Close();
        SetLastError("Your device is not VORN Series.\nPlease change your device.\nChip : " + std::to_string(chips));
        return false;
    }
    m_byChannelCount = kChannelCount;
    m_bIoBoard = true;
    m_bVideoOpen = true;
    // Neither the audio board nor the sound card is needed: their channels
    // then record no sound.
    unsigned long count = 0;
    if (m_pAudio->Open(&count) == AUDIO_OPENED) {
        m_dwAudioCount = count;
        m_bAudioOpen = true;
    } else {
        m_pAudio->Close(); // a partly opened library lets its devices go
        m_dwAudioCount = 0;
        SetLastError("Failed to open Audio device driver.");
    }
    // The sound card takes the input number just after the audio board's inputs, so this must
    // follow the audio open. With 4 board inputs, numbered 0 to 3, the sound card is input 4;
    // without an audio board it is input 0. The value -1 means that there is no sound card.
    if (m_pSoundCard->Open(1)) {
        m_bSoundCardOpen = true;
        m_nSoundCardInput = static_cast<int>(m_dwAudioCount);
    } else {
        m_nSoundCardInput = -1;
        SetLastError("Failed to open SoundCard device driver.");
    }
    return true;
}

// Each device is stopped before it is closed, and only if its flag says that it was started or
// opened. All flags are cleared on the way, so a second call does nothing more; the destructor can
// therefore run this after an earlier Close.
void CDeviceLayer::CloseDevices()
{
    if (m_bDisplayBoard) {
        if (m_bOverlayStarted)
            m_pOverlay->Stop();
        if (m_bOverlayOpen)
            m_pOverlay->Close();
        m_bOverlayStarted = m_bOverlayOpen = false;
        // Both pointers came from the display board, so they are cleared along with it.
        // WaitOverlayFrame then takes its idle path.
        m_pCaptureEvent = nullptr;
        m_pFrameIndex = nullptr;
    }
    if (m_bCaptureRunning)
        m_pDriver->Stop();
    if (m_bVideoOpen)
        m_pDriver->Close();
    m_bCaptureRunning = false;
    m_bVideoOpen = false;
    if (m_bAudioStarted)
        m_pAudio->Stop();
    if (m_bAudioOpen)
        m_pAudio->Close();
    m_bAudioStarted = m_bAudioOpen = false;
    m_dwAudioCount = 0;
    if (m_bSoundCardStarted)
        m_pSoundCard->Stop();
    if (m_nSoundCardInput != -1)
        m_pSoundCard->Close();
    m_bSoundCardStarted = m_bSoundCardOpen = false;
    m_nSoundCardInput = -1;
}

// Starts whatever is not running yet, so calling it twice does no harm. The display board and the
// capture driver must be open, or the call fails; a device already started by then keeps running,
// with its flag set, until Stop or CloseDevices.
bool CDeviceLayer::Start()
{
    if (m_bDisplayBoard && !m_bOverlayStarted) {
        if (!m_bOverlayOpen)
            return Fail("DisplayBoard Video Device is not opened.");
        m_pOverlay->Start();
        m_bOverlayStarted = true;
    }
    if (!m_bCaptureRunning) {
        if (!m_bVideoOpen)
            return Fail("Video Device is not opened.");
        m_pDriver->Start();
        m_bCaptureRunning = true;
    }
    // Neither failure stops the start: the audio board, then the sound card.
    if (!m_bAudioStarted) {
        if (!m_bAudioOpen) {
            SetLastError("Audio Device is not opened.");
        } else {
            m_pAudio->Start();
            m_bAudioStarted = true;
        }
    }
    if (!m_bSoundCardStarted) {
        if (!m_bSoundCardOpen) {
            SetLastError("SoundCard Device is not opened.");
        } else {
            m_pSoundCard->Start();
            m_bSoundCardStarted = true;
        }
    }
    return true;
}

// Halts the running devices but leaves them open, so Start can resume without programming them
// again. The flags make a repeated call harmless.
void CDeviceLayer::Stop()
{
    if (m_bOverlayStarted)
        m_pOverlay->Stop();
    m_bOverlayStarted = false;
    if (m_bCaptureRunning)
        m_pDriver->Stop();
    m_bCaptureRunning = false;
    if (m_bAudioStarted)
        m_pAudio->Stop();
    m_bAudioStarted = false;
    if (m_bSoundCardStarted)
        m_pSoundCard->Stop();
    m_bSoundCardStarted = false;
}

// Either pointer may be null, which leaves that array unchanged; both null is an error. The given
// arrays must hold kChannelCount entries. The values are only stored: the driver gets them when
// ApplyCaptureParameter and ApplyChannels run, as they do during Initialize.
bool CDeviceLayer::SetChannelSettings(const std::uint32_t* enable, const std::uint8_t* resolution)
{
    if (!enable && !resolution)
        return Fail("Invalid pointer.");
    if (enable)
        std::copy_n(enable, kChannelCount, m_dwChannel);
    if (resolution)
        std::copy_n(resolution, kChannelCount, m_byResolution);
    return true;
}

bool CDeviceLayer::GetChannelSettings(std::uint32_t* enable, std::uint8_t* resolution)
{
    if (!enable && !resolution)
        return Fail("Invalid pointer.");
    if (enable)
        std::copy_n(m_dwChannel, kChannelCount, enable);
    if (resolution)
        std::copy_n(m_byResolution, kChannelCount, resolution);
    return true;
}

// Any nonzero value is stored as 1. The driver takes the video standard together with the
// resolutions, so changing it sends all the stored resolutions again.
bool CDeviceLayer::SetVideoInput(std::uint8_t standard)
{
    if (!m_bVideoOpen)
        return Fail("Device is not opened.");
    m_bySource = standard ? 1 : 0;
    return ApplyCaptureParameter();
}

bool CDeviceLayer::GetVideoInput(std::uint8_t* standard, std::uint8_t* pixelFormat)
{
    if (!standard && !pixelFormat)
        return Fail("Invalid pointer.");
    if (standard)
        *standard = m_bySource;
    if (pixelFormat)
        *pixelFormat = 1;
    return true;
}

bool CDeviceLayer::ApplyCaptureParameter()
{
    if (!m_bVideoOpen)
        return Fail("Device is not opened.");
    // The settings hold one byte per channel but the driver takes 32-bit values, so the codes are
    // widened into a local array first.
    std::uint32_t resolution[kChannelCount];
    std::copy_n(m_byResolution, kChannelCount, resolution);
    if (m_pDriver->SetCaptureParameter(m_bySource == 1 ? 1 : 0, 1, resolution) != 0)
        return Fail("Failed to set capture parameter.");
    return true;
}

bool CDeviceLayer::ApplyChannels()
{
    if (!m_bVideoOpen)
        return Fail("Device is not opened.");
    std::uint32_t channels[kChannelCount];
    // The driver expects channel numbers counted from 1, with 0 for an unused place. With channels
    // 0 and 2 on, the array begins 1, 0, 3, 0. Only a setting of exactly 1 counts as on.
    for (int ch = 0; ch < kChannelCount; ++ch)
        channels[ch] = m_dwChannel[ch] == 1 ? static_cast<std::uint32_t>(ch + 1) : 0u;
    if (m_pDriver->SetChannel(channels) != 0)
        return Fail("Failed to set channel.");
    return true;
}

// Converts a stored colour to the display board's scale: the offset is added to the brightness,
// contrast and saturation are cut to a quarter, and the hue is passed on. Brightness 0 with offset
// 127 gives 127, contrast 255 gives 63 and contrast -10 gives -2.
CDeviceLayer::BOARD_COLOR CDeviceLayer::BoardColor(const COLOR_PARAM& color, int offset)
{
    // Integer division truncates toward zero, as the board expects.
    return {color.brightness + offset, color.contrast / 4, color.hue, color.saturation / 4};
}

bool CDeviceLayer::ApplyColors()
{
    if (!m_bVideoOpen)
        return Fail("Device is not opened.");
    for (int ch = 0; ch < kChannelCount; ++ch) {
        const COLOR_PARAM& c = m_Color[ch];
        if (m_bDisplayBoard) {
            m_BoardColor[ch] = BoardColor(c, 127);
            const BOARD_COLOR& b = m_BoardColor[ch];
            m_pOverlay->SetColor(ch, b.brightness, b.contrast, b.hue, b.saturation);
            // The BT colour is one setting for the whole board, not one per channel, so it is sent
            // once, during the last pass.
            if (ch == kChannelCount - 1)
                ApplyBtColor();
        }
        m_pDriver->SetColor(ch, c.brightness, c.contrast, c.hue, c.saturation, c.sharpness);
    }
    return true;
}

bool CDeviceLayer::GetColor(int channel, int* brightness, int* contrast, int* hue, int* saturation, int* sharpness)
{
    if (!m_bVideoOpen)
        return Fail("Device is not opened.");
    if (!IsValidChannel(channel))
        return Fail("Invalid channel.");
    if (!brightness || !contrast || !hue || !saturation || !sharpness)
        return Fail("Invalid pointer.");
    const COLOR_PARAM& c = m_Color[channel];
    *brightness = c.brightness;
    *contrast = c.contrast;
    *hue = c.hue;
    *saturation = c.saturation;
    *sharpness = c.sharpness;
    return true;
}

// Sends a colour to both boards. With store false the stored values stay as they were, so a change
// can be tried out and ApplyColor can bring the old picture back. With store true the converted
// display-board colour is kept as well, because ApplyColor sends that copy and does not convert
// again. The values are not checked for range.
bool CDeviceLayer::SetColor(int channel, int brightness, int contrast, int hue, int saturation, int sharpness,
                            bool store)
{
    if (!m_bVideoOpen)
        return Fail("Device is not opened.");
    if (!IsValidChannel(channel))
        return Fail("Invalid channel.");
    const COLOR_PARAM color{brightness, contrast, hue, saturation, sharpness};
    if (store)
        m_Color[channel] = color;
    if (m_bDisplayBoard) {
        const BOARD_COLOR b = BoardColor(color, 128);
        if (store)
            m_BoardColor[channel] = b;
        m_pOverlay->SetColor(channel, b.brightness, b.contrast, b.hue, b.saturation);
    }
    m_pDriver->SetColor(channel, brightness, contrast, hue, saturation, sharpness);
    return true;
}

// Sends the stored colours again without changing them, which undoes a SetColor call made with
// store false.
bool CDeviceLayer::ApplyColor(int channel)
{
    if (!m_bVideoOpen)
        return Fail("Device is not opened.");
    if (!IsValidChannel(channel))
        return Fail("Invalid channel.");
    if (m_bDisplayBoard) {
        const BOARD_COLOR& b = m_BoardColor[channel];
        m_pOverlay->SetColor(channel, b.brightness, b.contrast, b.hue, b.saturation);
    }
    const COLOR_PARAM& c = m_Color[channel];
    m_pDriver->SetColor(channel, c.brightness, c.contrast, c.hue, c.saturation, c.sharpness);
    return true;
}

// Lends the channel's image to the caller, who ends the loan with UnlockImage. The valid flag is
// filled in even when the lock fails, so the return value has to be checked before the frame is
// used. The driver must be asked for the frame first and for its validity second, so that the
// answer belongs to the channel just locked.
bool CDeviceLayer::LockAndGetImage(int channel, std::uint8_t** frame, std::uint32_t* valid)
{
    if (!frame || !valid)
        return Fail("Invalid pointer.");
    if (!IsValidChannel(channel))
        return Fail("Invalid channel.");
    const int status = m_pDriver->LockAndGetImage(channel, frame);
    *valid = m_pDriver->IsValid(channel);
    return status == 0;
}

bool CDeviceLayer::UnlockImage(int channel)
{
    if (!IsValidChannel(channel))
        return Fail("Invalid channel.");
    return m_pDriver->UnlockImage(channel) == 0;
}

// Unlike the lock, a hold names one particular frame, and ReleaseImage must be given the same
// channel and frame to end it. A bad channel returns false without an error text.
bool CDeviceLayer::HoldImage(int channel, const std::uint8_t* frame)
{
    return IsValidChannel(channel) && m_pDriver->HoldImage(channel, frame) == 0;
}

bool CDeviceLayer::ReleaseImage(int channel, const std::uint8_t* frame)
{
    return IsValidChannel(channel) && m_pDriver->ReleaseImage(channel, frame) == 0;
}

// A false result means either that the device is closed, which also sets the error text, or that
// it is open but not started.
bool CDeviceLayer::IsCapturing()
{
    if (!m_bVideoOpen)
        return Fail("Video Device is not opened.");
    return m_bCaptureRunning;
}

// This succeeds even while the driver is closed; then only the remembered channel can change. With
// remember false the output switches but the saved current channel stays.
bool CDeviceLayer::SetTvOutput(int channel, bool remember)
{
    if (!IsValidChannel(channel))
        return Fail("Invalid channel.");
    if (m_bVideoOpen)
        m_pDriver->SetTvOutput(channel);
    if (remember)
        m_byTvOutCurrent = static_cast<std::uint8_t>(channel);
    return true;
}

// The whole list is checked before anything is copied, so one bad entry leaves the old list in
// force. Entries beyond count keep their former values. A count of 0 is allowed and makes
// NextTvOutChannel stay on the current channel.
bool CDeviceLayer::SetTvOutChannels(const std::uint8_t* list, int count)
{
    if (!list)
        return Fail("Invalid pointer.");
    if (count < 0 || count > kChannelCount)
        return Fail("Invalid Value.");
    for (int i = 0; i < count; ++i)
        if (list[i] >= kChannelCount)
            return Fail("Invalid channel.");
    std::copy_n(list, count, m_byTvOutChannel);
    m_byTvOutCount = static_cast<std::uint8_t>(count);
    // The rotation begins again at the first entry, since the old position may lie beyond a
    // shorter list.
    m_nTvOutIndex = 0;
    return true;
}

// All kChannelCount entries are copied whatever the count is, so the caller's list must have room
// for that many.
bool CDeviceLayer::GetTvOutChannels(std::uint8_t* list, int* count)
{
    if (!list || !count)
        return Fail("Invalid pointer.");
    std::copy_n(m_byTvOutChannel, kChannelCount, list);
    *count = m_byTvOutCount;
    return true;
}

// Steps through the list and starts over at its end. With the list 3, 5 and index 0 the calls
// return 3, 5, 3 and so on.
int CDeviceLayer::NextTvOutChannel()
{
    // An empty list keeps the current channel.
    if (m_byTvOutCount == 0)
        return m_byTvOutCurrent;
    // This catches an index left over from a longer list, for example when a load has lowered the
    // count.
    if (m_nTvOutIndex >= m_byTvOutCount)
        m_nTvOutIndex = 0;
    m_byTvOutCurrent = m_byTvOutChannel[m_nTvOutIndex];
    if (++m_nTvOutIndex >= m_byTvOutCount)
        m_nTvOutIndex = 0;
    return m_byTvOutCurrent;
}

// Turns four numbers separated by commas into the text to show, the last one becoming a letter
// counted from a. For example 1,2,3,4 becomes "1.2 Build 0003e". The text "Not installed" is
// passed through unchanged.
std::string CDeviceLayer::VersionText(const char* buffer)
{
    if (std::strcmp(buffer, "Not installed") == 0)
        return buffer;
    // Numbers that do not parse read as 0.
    int a = 0, b = 0, c = 0, d = 0;
    std::sscanf(buffer, "%d,%d,%d,%d", &a, &b, &c, &d);
    char text[64];
    std::snprintf(text, sizeof text, "%d.%d Build %04d%c", a, b, c, static_cast<char>('a' + d));
    return text;
}

std::string CDeviceLayer::GetCaptureLibraryVersion()
{
    // The buffer starts out with the text for a library that is not there, so a GetVersion that
    // writes nothing still gives a sensible answer. The last byte is set to zero afterwards, which
    // keeps VersionText from reading past the end.
    char buffer[48] = "Not installed";
    m_pDriver->GetVersion(buffer);
    buffer[sizeof buffer - 1] = '\0';
    return VersionText(buffer);
}

std::string CDeviceLayer::GetAudioLibraryVersion()
{
    // The audio library writes up to its own buffer size, above the 48
    // bytes of the other libraries.
    char buffer[CMurmur::kVersionTextSize] = "Not installed";
    m_pAudio->GetVersion(buffer);
    buffer[sizeof buffer - 1] = '\0';
    return VersionText(buffer);
}

std::string CDeviceLayer::GetOverlayLibraryVersion()
{
    char buffer[48] = "Not installed";
    // Without a display board there is no object to ask, and the starting text is returned.
    if (m_pOverlay)
        m_pOverlay->GetVersion(buffer);
    buffer[sizeof buffer - 1] = '\0';
    return VersionText(buffer);
}

bool CDeviceLayer::SetEnableDI(int channel, std::uint32_t value)
{
    if (!IsValidChannel(channel))
        return Fail("Invalid channel.");
    if (!m_bIoBoard)
        return Fail("IO Board does not exist.");
    m_dwEnableDI[channel] = value;
    return true;
}

bool CDeviceLayer::SetEnableDO(int channel, std::uint32_t value)
{
    if (!IsValidChannel(channel))
        return Fail("Invalid channel.");
    if (!m_bIoBoard)
        return Fail("IO Board does not exist.");
    m_dwEnableDO[channel] = value;
    return true;
}

// The status words are plain settings here: they are stored without asking for the IO board, and
// nothing is sent to it.
bool CDeviceLayer::SetStatusDI(int channel, std::uint16_t word)
{
    if (!IsValidChannel(channel))
        return Fail("Invalid channel.");
    m_wStatusDI[channel] = word;
    return true;
}

bool CDeviceLayer::SetStatusDO(int channel, std::uint16_t word)
{
    if (!IsValidChannel(channel))
        return Fail("Invalid channel.");
    m_wStatusDO[channel] = word;
    return true;
}

// A bad channel gives 0, which is also a legal stored value; only the error text tells the two
// apart. The comma expression sets that text and then yields the 0.
std::uint32_t CDeviceLayer::GetEnableDI(int channel)
{
    return IsValidChannel(channel) ? m_dwEnableDI[channel] : (Fail("Invalid channel."), 0u);
}

std::uint32_t CDeviceLayer::GetEnableDO(int channel)
{
    return IsValidChannel(channel) ? m_dwEnableDO[channel] : (Fail("Invalid channel."), 0u);
}

std::uint16_t CDeviceLayer::GetStatusDI(int channel)
{
    return IsValidChannel(channel) ? m_wStatusDI[channel] : (Fail("Invalid channel."), std::uint16_t{0});
}

std::uint16_t CDeviceLayer::GetStatusDO(int channel)
{
    return IsValidChannel(channel) ? m_wStatusDO[channel] : (Fail("Invalid channel."), std::uint16_t{0});
}

// The types are stored before the driver is asked, so they are kept even if it refuses them.
// OpenDevices sends the stored types again at the next open.
bool CDeviceLayer::SetIoType(std::uint16_t typeDI, std::uint16_t typeDO)
{
    m_wTypeDI = typeDI;
    m_wTypeDO = typeDO;
    return m_pDriver->SetIoMode(typeDI, typeDO) == 0;
}

void CDeviceLayer::GetIoType(std::uint16_t* typeDI, std::uint16_t* typeDO) const
{
    if (typeDI)
        *typeDI = m_wTypeDI;
    if (typeDO)
        *typeDO = m_wTypeDO;
}

// Reports a sensor word only when it differs from the last one reported. If the board reads 4, 4,
// 6, the second call returns false and leaves the caller's word alone. False can therefore mean no
// change or a failed read, and neither of these sets an error text.
bool CDeviceLayer::ReadSensors(std::uint16_t* word)
{
    if (!m_bIoBoard)
        return Fail("IO Board does not exist.");
    if (!word)
        return Fail("Invalid Data pointer.");
    // The board answers within its 100 ms tick, so the sensor thread and the
    // shutdown never wait long on it.
    std::uint16_t value = 0;
    if (m_pDriver->LockAndWaitIo(&value) != 0 || value == m_wLastSensor)
        return false;
    m_wLastSensor = value;
    *word = value;
    return true;
}

bool CDeviceLayer::WriteRelays(std::uint16_t word)
{
    return m_pDriver->SetIoData(word) == 0;
}

bool CDeviceLayer::EnableWatchDog(bool enable)
{
    if (!m_bVideoOpen)
        return Fail("Device is not opened.");
    return (enable ? m_pDriver->EnableWatchDog() : m_pDriver->DisableWatchDog()) == 0;
}

// Pulses are counted even while the driver is closed, though nothing is sent then.
void CDeviceLayer::PulseWatchDog()
{
    ++m_nWatchDogPulses;
    if (m_bVideoOpen)
        m_pDriver->PulseWatchDog();
}

bool CDeviceLayer::SetOverlayCaptureParameter()
{
    if (!m_bOverlayOpen)
        return Fail("DisplayBoard Device is not opened.");
    // Source 1 selects the values 10 and 6, source 0 the values 9 and 5. ApplyCaptureParameter
    // reads the same setting, so both boards work to the same standard.
    const bool pal = m_bySource == 1;
    return m_pOverlay->SetCaptureParameter(pal ? 10 : 9, 2, pal ? 6 : 5, m_nOverlayPitch) == 0;
}

// Returns true with the board's frame index once the capture event is signalled, and false when
// the short wait runs out. A caller is expected to loop on it.
bool CDeviceLayer::WaitOverlayFrame(std::uint32_t* index)
{
    // Both pointers are read once into locals, so the test and the use see the same value even if
    // CloseDevices clears the members in between.
    platform::Event* const event = m_pCaptureEvent.load();
    const std::atomic<std::uint32_t>* const frameIndex = m_pFrameIndex.load();
    if (m_bOverlayOpen && m_bOverlayStarted && event && frameIndex && index) {
        if (!event->Wait(1))
            return false;
        *index = frameIndex->load();
        return true;
    }
    // With no running display board there is nothing to wait for. The sleep keeps a caller that
    // loops on this method from using up the processor.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return false;
}

// Without a display board this returns 0 and leaves the caller's frame pointer untouched.
int CDeviceLayer::LockOverlayFrame(std::uint8_t** frame)
{
    return m_pOverlay ? m_pOverlay->Lock(frame) : 0;
}

bool CDeviceLayer::UpdateMotionStatus()
{
    return m_pOverlay && m_pOverlay->UpdateMotionStatus() == 0;
}

// With store true the values are kept even when there is no display board, and the call still
// returns false. The array order is brightness, contrast, hue, chroma, and ApplyBtColor depends on
// it.
bool CDeviceLayer::SetBtColor(int brightness, int contrast, int hue, int chroma, bool store)
{
    if (store) {
        m_nBtColor[0] = brightness;
        m_nBtColor[1] = contrast;
        m_nBtColor[2] = hue;
        m_nBtColor[3] = chroma;
    }
    return m_pOverlay && m_pOverlay->BtSetColor(brightness, contrast, hue, chroma) == 0;
}

bool CDeviceLayer::ApplyBtColor()
{
    return SetBtColor(m_nBtColor[0], m_nBtColor[1], m_nBtColor[2], m_nBtColor[3], true);
}

bool CDeviceLayer::GetColorControl(int channel, int* mode, int* second, int* gain)
{
    if (!IsValidChannel(channel))
        return Fail("Invalid channel.");
    return m_pOverlay && m_pOverlay->GetColorControl(channel, mode, second, gain) == 0;
}

bool CDeviceLayer::SetColorControl(int channel, int mode, int second, int gain, int autoGain)
{
    if (!IsValidChannel(channel))
        return Fail("Invalid channel.");
    return m_pOverlay && m_pOverlay->SetColorControl(channel, mode, second, gain, autoGain) == 0;
}

// Sets the gain by hand, so it does nothing and reports success when automatic gain is on; the
// given value is then not stored either. The board takes mode, second value and gain in one call,
// so the first two are read back from it and sent again unchanged. A store happens before the
// board is asked and survives a failure there.
bool CDeviceLayer::SetGainControl(int channel, int gain, bool store, int autoGain)
{
    if (!IsValidChannel(channel))
        return Fail("Invalid channel.");
    if (autoGain != 0)
        return true;
    if (store)
        m_dwGainControl[channel] = static_cast<std::uint32_t>(gain);
    int mode = 0, second = 0, current = 0;
    if (!GetColorControl(channel, &mode, &second, &current))
        return false;
    return SetColorControl(channel, mode, second, gain, 0);
}

// Under automatic gain the board chooses the value, so it is read from there and the stored copy
// is brought up to date. If the read fails, or automatic gain is off, the stored value is
// returned.
int CDeviceLayer::GetGainControl(int channel)
{
    if (!IsValidChannel(channel))
        return Fail("Invalid channel."), 0;
    if (m_dwAgc[channel] != 0) {
        int mode = 0, second = 0, gain = 0;
        if (GetColorControl(channel, &mode, &second, &gain))
            m_dwGainControl[channel] = static_cast<std::uint32_t>(gain);
    }
    return static_cast<int>(m_dwGainControl[channel]);
}

// Acts only on mode 1; any other mode counts as success. The first read fetches the present
// settings, the write sends them back with automatic gain on, and the second read fetches the gain
// the board now reports. That gain is stored, and if any of the three steps fails the old one
// stays.
bool CDeviceLayer::SetAutoGain(int mode, int channel)
{
    if (!IsValidChannel(channel))
        return Fail("Invalid channel.");
    if (mode != 1)
        return true;
    int boardMode = 0, second = 0, gain = 0;
    if (!GetColorControl(channel, &boardMode, &second, &gain) ||
        !SetColorControl(channel, boardMode, second, gain, 1) ||
        !GetColorControl(channel, &boardMode, &second, &gain))
        return false;
    m_dwGainControl[channel] = static_cast<std::uint32_t>(gain);
    return true;
}

// Sends the stored gain and automatic-gain setting of one channel, keeping the mode and second
// value the board has now.
bool CDeviceLayer::ApplyGainControl(int channel)
{
    if (!IsValidChannel(channel))
        return Fail("Invalid channel.");
    int mode = 0, second = 0, gain = 0;
    if (!GetColorControl(channel, &mode, &second, &gain))
        return false;
    return SetColorControl(channel, mode, second, static_cast<int>(m_dwGainControl[channel]),
                           static_cast<int>(m_dwAgc[channel]));
}

// As with the other display-board calls, a missing board gives false without an error text.
bool CDeviceLayer::SetEdge(int edge, int detail)
{
    return m_pOverlay && m_pOverlay->SetEdge(edge, detail) == 0;
}

bool CDeviceLayer::SetBoardBorder()
{
    if (!m_pOverlay)
        return false;
    m_pOverlay->SetBorderColor(128, 0, 0);
    m_pOverlay->EnableBorder(1);
    m_pOverlay->SetSharpness(0);
    return true;
}

// A reset is followed by sending the settings again: for each channel the stored colour, then the
// stored board mode and automatic-gain setting together with the second value and gain read from
// the board. The colours go through SetColor, which needs the capture driver to be open.
bool CDeviceLayer::ResetDisplayBoard()
{
    if (!m_pOverlay)
        return false;
    m_pOverlay->Reset();
    for (int ch = 0; ch < kChannelCount; ++ch) {
        const COLOR_PARAM c = m_Color[ch];
        SetColor(ch, c.brightness, c.contrast, c.hue, c.saturation, c.sharpness, true);
        int mode = 0, second = 0, gain = 0;
        GetColorControl(ch, &mode, &second, &gain);
        SetColorControl(ch, static_cast<int>(m_dwBoardMode[ch]), second, gain, static_cast<int>(m_dwAgc[ch]));
    }
    return true;
}

// The display board is used without a test here and in ProgramMotion, so callers must have made
// sure that m_pOverlay exists.
void CDeviceLayer::ShowMotionColours()
{
    m_pOverlay->SetSelectedColor(24, 24);
    m_pOverlay->SetMotionColor(150, 150);
}

// Velocity, the channel's window, sensitivity, detection and filter on.
void CDeviceLayer::ProgramMotion(int channel)
{
    m_pOverlay->SetMotionVelocity(1, 3, 0, 0);
    m_pOverlay->SetMotionWindow(channel, m_wMotionWindow[channel]);
    // The level runs against the number sent: level 0 sends 21 and level 5 sends 11, two less for
    // each step. SetupMotionDetection must have filled in the level and the window before this.
    m_pOverlay->SetMotionSensitivity(channel, 3, 1, 21 - 2 * m_Motion[channel].level, 1);
    m_pOverlay->EnableMotionDetection(channel, 1);
    m_pOverlay->EnableMotionFilter(1);
}

// Stores the channel's motion settings, packs the grid of cells into one word per row and then
// programs the board. An empty grid turns detection off whatever the mode. Mode 1 shows the motion
// colours and detects. Mode 0 hides them and detects only if bit 0 of flags is set. Other modes
// leave detection off. Without a display board nothing is stored.
bool CDeviceLayer::SetupMotionDetection(const std::int32_t (&cells)[12][16], int channel, int mode,
                                        std::uint8_t flags, int level)
{
    if (!IsValidChannel(channel))
        return Fail("Invalid channel.");
    if (!m_pOverlay)
        return false;
    MOTION_SETUP& setup = m_Motion[channel];
    setup.mode = mode;
    setup.flags = flags;
    setup.level = level;
    bool any = false;
    for (int row = 0; row < 12; ++row) {
        std::uint16_t word = 0;
        // Column 0 becomes the highest bit and column 15 the lowest. A row with only columns 0 and
        // 15 set gives 0x8001. Only cells equal to 1 count.
        for (int col = 0; col < 16; ++col)
            if (cells[row][col] == 1)
                word = static_cast<std::uint16_t>(word | 1u << (15 - col));
        m_wMotionWindow[channel][row] = word;
        any = any || word != 0;
    }
    if (mode == 0 || !any) {
        m_pOverlay->ShowMotionColor(channel, 0);
        m_pOverlay->EnableMotionDetection(channel, 0);
        if (!any)
            return true;
    }
    // Detection is switched off before the window and sensitivity change; ProgramMotion turns it
    // on again as its last step but one.
    m_pOverlay->EnableMotionDetection(channel, 0);
    if (mode == 1) {
        ShowMotionColours();
        m_pOverlay->ShowMotionColor(channel, 1);
    } else if (mode != 0 || !(flags & 1)) {
        return true;
    }
    ProgramMotion(channel);
    return true;
}

// Only the low 8 bits of motionOn are kept as the flags, and bit 0 is the one that is tested, so 1
// turns detection on and 256 counts as 0.
void CDeviceLayer::ProgramBoardMotion(int channel, const std::int32_t (&cells)[12][16], std::uint32_t regionsOn,
                                      std::uint32_t motionOn, std::uint32_t sensitivity)
{
    SetupMotionDetection(cells, channel, static_cast<int>(regionsOn), static_cast<std::uint8_t>(motionOn),
                         static_cast<int>(sensitivity));
}

// Switches a channel's motion detection with the schedule. In mode 0 the schedule turns detection
// on without showing colours, and when it ends detection stays on only if bit 0 of the flags asks
// for it. In mode 1 detection is programmed again either way, with colours. In other modes it is
// left off.
void CDeviceLayer::SetScheduleMotion(std::uint32_t on, int channel)
{
    if (!IsValidChannel(channel))
        return;
    // The new state is stored before the test for a display board, so it is kept in the settings
    // even without one.
    m_dwSchMd[channel] = on;
    m_nScheduleMotion[channel] = on;
    MOTION_SETUP& setup = m_Motion[channel];
    // Repeating the same state leaves the board alone, so this can be called often without
    // interrupting detection.
    if (on == setup.applied || !m_pOverlay)
        return;
    setup.applied = on;
    m_pOverlay->EnableMotionDetection(channel, 0);
    if (setup.mode == 0) {
        if (on) {
            ShowMotionColours();
            m_pOverlay->ShowMotionColor(channel, 0);
            ProgramMotion(channel);
        } else {
            m_pOverlay->ShowMotionColor(channel, 0);
            if (setup.flags & 1)
                ProgramMotion(channel);
        }
    }
    if (setup.mode == 1) {
        ShowMotionColours();
        m_pOverlay->ShowMotionColor(channel, 1);
        ProgramMotion(channel);
    }
}

// The layout index is checked before SplitModeOf translates it for the board. A bad index or a
// missing board gives false without an error text.
bool CDeviceLayer::SetSplitMode(int splitIndex, int page)
{
    if (!IsValidSplitLayout(splitIndex) || !m_pOverlay)
        return false;
    m_pOverlay->SetSplitMode(SplitModeOf(splitIndex));
    m_pOverlay->SetScreen(page);
    return true;
}

// Clears the records that name an input which is not there, then programs the audio board. With 4
// board inputs a record for input 5 is cleared, and one for input 4 is kept only if the sound card
// is open. Without an audio board every record is cleared and the call fails.
bool CDeviceLayer::ApplyAudioParameters()
{
    if (!m_bAudioOpen) {
        const std::lock_guard<std::mutex> lock(m_audioInfoMutex);
        std::fill(std::begin(m_AudioInfo), std::end(m_AudioInfo), AUDIO_INFO{});
        return Fail("Audio Device is not opened.");
    }
    {
        // The inner block ends the lock before ProgramAudio runs. That method takes the same
        // mutex, and a std::mutex must not be locked twice by one thread, so the block must not be
        // widened.
        const std::lock_guard<std::mutex> lock(m_audioInfoMutex);
        for (AUDIO_INFO& record : m_AudioInfo) {
            if (record.input > m_dwAudioCount || (record.input == m_dwAudioCount && !m_bSoundCardOpen))
                record = AUDIO_INFO{};
        }
    }
    ProgramAudio();
    return true;
}

// Takes only the enabled flag and the input from the caller; ProgramAudio fills in the rate, bits
// and channels. The array must hold kChannelCount records, and the inputs are not checked here.
// The lock again ends before ProgramAudio.
bool CDeviceLayer::SetAudioInfo(const AUDIO_INFO* records)
{
    if (!records)
        return Fail("Invalid pointer.");
    {
        const std::lock_guard<std::mutex> lock(m_audioInfoMutex);
        for (int ch = 0; ch < kChannelCount; ++ch) {
            m_AudioInfo[ch] = AUDIO_INFO{};
            m_AudioInfo[ch].enabled = records[ch].enabled;
            m_AudioInfo[ch].input = records[ch].input;
        }
    }
    ProgramAudio();
    return true;
}

// Gives every record and input the one format in use: 11025 samples a second, 8 bits, one channel.
// The fields are set even when the audio board is closed; only the calls to the board are left out
// then.
void CDeviceLayer::ProgramAudio()
{
    {
        const std::lock_guard<std::mutex> lock(m_audioInfoMutex);
        for (AUDIO_INFO& record : m_AudioInfo) {
            record.rate = 11025;
            record.bits = 8;
            record.channels = 1;
        }
    }
    for (int input = 0; input < kAudioInputs; ++input) {
        m_nSampleDepth[input] = SAMPLE_DEPTH_8BIT;
        m_nRateCode[input] = SAMPLING_RATE_11025;
    }
    if (!m_bAudioOpen)
        return;
    // The loop ends before the sound card's volume entry, since that one has no input on the audio
    // board.
    for (int input = 0; input < kSoundCardVolume; ++input)
        m_pAudio->SetVolume(static_cast<unsigned long>(input), m_dwAudioVolume[input]);
    m_pAudio->SetParameters(static_cast<SAMPLE_DEPTH>(m_nSampleDepth[0]), static_cast<SAMPLING_RATE>(m_nRateCode[0]),
                            m_dwActualRate);
}

// Hands out a copy, so the callers do not hold the mutex while they wait on a sound library. The
// channel is not checked here; callers do it first.
CDeviceLayer::AUDIO_INFO CDeviceLayer::AudioRecord(int channel) const
{
    const std::lock_guard<std::mutex> lock(m_audioInfoMutex);
    return m_AudioInfo[channel];
}

bool CDeviceLayer::GetAudioInfo(AUDIO_INFO* records)
{
    if (!records)
        return Fail("Invalid pointer.");
    const std::lock_guard<std::mutex> lock(m_audioInfoMutex);
    std::copy(std::begin(m_AudioInfo), std::end(m_AudioInfo), records);
    return true;
}

// Volumes run from 0 to 15. The sound card's entry is stored but not sent to the audio board,
// although the audio board must be open for this entry as well.
bool CDeviceLayer::SetAudioVolume(int index, std::uint32_t value)
{
    if (index < 0 || index >= kAudioInputs || value > 15)
        return Fail("Invalid Value.");
    if (!m_bAudioOpen)
        return Fail("Audio device is not opened.");
    m_dwAudioVolume[index] = value;
    if (index != kSoundCardVolume)
        m_pAudio->SetVolume(static_cast<unsigned long>(index), value);
    return true;
}

std::uint32_t CDeviceLayer::GetAudioVolume(int index)
{
    if (index < 0 || index >= kAudioInputs) {
        Fail("Invalid Value.");
        return 0;
    }
    return m_dwAudioVolume[index];
}

// Lends one block of a channel's sound for recording, from the sound card or from the audio board
// according to the record's input. The record must be enabled with exactly 1. After a true result
// the caller must end the loan with UnlockSoundForRecording. A channel that is not enabled or has
// no block ready returns false without an error text.
bool CDeviceLayer::LockAndGetSoundForRecording(int channel, std::uint8_t** block, std::uint32_t* length)
{
    if (!IsValidChannel(channel))
        return Fail("Invalid channel.");
    if (!block || !length)
        return Fail("Invalid pointer.");
    const AUDIO_INFO record = AudioRecord(channel);
    if (record.enabled != 1)
        return false;
    const int input = record.input;
    if (input == m_nSoundCardInput) {
        const std::uint8_t* data = nullptr;
        if (!m_pSoundCard->GetBlock(&data, length))
            return false;
        *block = const_cast<std::uint8_t*>(data);
        // The input is remembered because the record may be changed before the unlock; the block
        // must go back to the input it came from.
        m_nRecordingInput[channel] = input;
        return true;
    }
    if (!m_bAudioOpen)
        return Fail("Audio device is not opened.");
    // The library writes an unsigned long, which can be wider than the caller's 32-bit length, so
    // locals take the results first.
    unsigned char* data = nullptr;
    unsigned long size = 0;
    if (m_pAudio->LockAndGetSoundForRecording(static_cast<unsigned long>(input), &data, &size) !=
        AUDIO_BLOCK_DELIVERED)
        return false;
    *block = data;
    *length = static_cast<std::uint32_t>(size);
    m_nRecordingInput[channel] = input;
    return true;
}

void CDeviceLayer::UnlockSoundForRecording(int channel)
{
    if (!IsValidChannel(channel) || m_nRecordingInput[channel] == -1)
        return;
    // Taking the input and setting -1 in one step makes a second unlock do nothing.
    const int input = std::exchange(m_nRecordingInput[channel], -1);
    if (input == m_nSoundCardInput)
        m_pSoundCard->ReleaseBlock();
    else if (m_bAudioOpen)
        m_pAudio->UnlockForRecording(static_cast<unsigned long>(input));
}

// The live side keeps its loans apart from recording, so both can hold a block of the same
// channel. Here any nonzero enabled value will do, but the sound card's input is refused: live
// sound comes from the audio board only.
bool CDeviceLayer::LockAndGetSound(int channel, std::uint8_t** block, std::uint32_t* length)
{
    if (!IsValidChannel(channel))
        return Fail("Invalid channel.");
    if (!block || !length)
        return Fail("Invalid pointer.");
    const AUDIO_INFO record = AudioRecord(channel);
    if (record.enabled == 0 || record.input == m_nSoundCardInput)
        return false;
    if (!m_bAudioOpen)
        return Fail("Audio device is not opened.");
    unsigned char* data = nullptr;
    unsigned long size = 0;
    if (m_pAudio->LockAndGetSound(record.input, &data, &size) != AUDIO_BLOCK_DELIVERED)
        return false;
    *block = data;
    *length = static_cast<std::uint32_t>(size);
    m_nLiveInput[channel] = record.input;
    return true;
}

void CDeviceLayer::UnlockSound(int channel)
{
    if (!IsValidChannel(channel) || m_nLiveInput[channel] == -1)
        return;
    const int input = std::exchange(m_nLiveInput[channel], -1);
    if (m_bAudioOpen)
        m_pAudio->Unlock(static_cast<unsigned long>(input));
}

// Gives live sound as a converted copy, which leaves the library's own block unchanged. One buffer
// serves all channels, so the data is good only until the next call. A true result still holds the
// library's block, and UnlockSound must be called for it.
bool CDeviceLayer::LockAndGetSound(int channel, const std::uint8_t** data, std::size_t* length)
{
    std::uint8_t* block = nullptr;
    std::uint32_t size = 0;
    if (!data || !length || !LockAndGetSound(channel, &block, &size))
        return false;
    m_liveBlock.resize(size);
    // Flipping the top bit changes an 8-bit sample between unsigned and signed form: 0x80, the
    // middle of the unsigned range, becomes 0, and 0xFF becomes 0x7F.
    for (std::uint32_t i = 0; i < size; ++i)
        m_liveBlock[i] = static_cast<std::uint8_t>(block[i] ^ 0x80);
    *data = m_liveBlock.data();
    *length = size;
    return true;
}

bool CDeviceLayer::IsChannelOn(int channel) const
{
    return IsValidChannel(channel) && m_dwChannel[channel] == 1;
}

// A bad channel gives 2, the same code the constructor sets as the default.
std::uint8_t CDeviceLayer::GetResolution(int channel) const
{
    return IsValidChannel(channel) ? m_byResolution[channel] : 2;
}
