/*
 * Builds, runs and takes down the recorder's engine. Initialize removes what an earlier run left,
 * creates the objects in CreateObjects and brings them up in StartObjects; StartRecording then
 * shares out the frame budget and starts the capture. While it runs, the scheduler calls
 * OnClockTick and OnScheduleChannel, which adapt the budget to the load, set the record requests
 * of a channel and may ask for a reboot. RequestReboot and StopForExit share m_bExiting, save the
 * settings and ask the window to shut down. Teardown stops the threads before it deletes what they
 * use.
 */
#include "recorder/core/CVornManager.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "FourCC.h"
#include "PictureSize.h"
#include "codec/CKV263Encoder.h"
#include "devices/ptz/ControlPTZ.h"
#include "outside/logger/Logger.h"
#include "platform/Drives.h"
#include "platform/Event.h"
#include "platform/FileSystem.h"
#include "platform/LocalTime.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/Sinks.h"
#include "recorder/core/AlarmSound.h"
#include "recorder/core/CCaptureEngine.h"
#include "recorder/core/CConfigManager.h"
#include "recorder/core/CDeviceLayer.h"
#include "recorder/core/CFrameRateAllocator.h"
#include "recorder/core/CIoManager.h"
#include "media/CJpegEncoder.h"
#include "recorder/core/CLoadController.h"
#include "recorder/core/CMixer.h"
#include "recorder/core/CNetManager.h"
#include "recorder/core/CRealTimeSoundThread.h"
#include "recorder/core/CRecordModeTable.h"
#include "recorder/core/CSMTPConnector.h"
#include "recorder/core/CScenarioThread.h"
#include "recorder/core/CScheduler.h"
#include "recorder/core/CUserManager.h"
#include "recorder/core/EngineFactory.h"
#include "store/CMasterORBManager.h"
#include "store/IDriveManager.h"
#include "store/ITimeManager.h"

namespace {

constexpr std::uint32_t kLogCode = 0x10000000;
constexpr std::uint32_t kNoChannel = 0xFFFFFFFF;
// The ceiling for raising the budget, in frames per second over all channels; 16 channels at their
// initial 30 fps come to the same 480.
constexpr int kMaxBudget = 480;

// The budget's trace (developer output): its value from this local time on.
void TraceBudget(int budget)
{
    const SYSTEMTIME now = platform::LocalSystemTime();
    platform::Trace("Recording budget %d fps from %04u-%02u-%02u %02u:%02u:%02u.%03u\n", budget,
                    unsigned(now.wYear), unsigned(now.wMonth), unsigned(now.wDay), unsigned(now.wHour),
                    unsigned(now.wMinute), unsigned(now.wSecond), unsigned(now.wMilliseconds));
}

// Read from the registry once per Initialize(true); later questions about the board are answered
// from this copy.
std::atomic<bool> g_displayBoard{false};

// The alarm sounds on the configured alarm device, for a host without its own.
class AlarmSoundPlayer final : public IAlarmSounds {
public:
    void PlayResource(int waveId, bool wait) override
    {
        m_sound.PlayResource(waveId, wait ? SoundWait::Sync : SoundWait::Async);
    }
    void PlayFile(const std::string& path, bool wait) override
    {
        m_sound.PlayFile(path, wait ? SoundWait::Sync : SoundWait::Async);
    }

private:
    CAlarmSound m_sound;
};

// The attribute has the compiler check the arguments against the format, as it does for printf. A
// std::string must therefore be passed as c_str().
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    // Longer text is cut to 1023 characters; vsnprintf still writes the terminator.
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    return text;
}

// A failure is logged and not returned, so the constructor carries on without the folder.
void CreateFolder(const std::string& path)
{
    const platform::FileStatus status = platform::CreateFolderTree(path);
    if (!status.ok())
        CLogger::Instance()->Log(kLogCode, "CVornManager", kNoChannel, 0, "Failed to create folder: %s",
                                 status.text().c_str());
}

} // namespace

// Fills the gaps in the host and sets paths, channel defaults and folders. Engine objects come
// only with Initialize.
CVornManager::CVornManager(EngineHost host) : m_host(host)
{
    // The host may leave the factory and the sounds empty. Own ones are then entered into m_host,
    // so later code uses one pointer either way, while m_ownFactory and m_ownSounds keep the
    // ownership.
    if (!m_host.factory) {
        m_ownFactory = std::make_unique<EngineFactory>();
        m_host.factory = m_ownFactory.get();
    }
    m_factory = m_host.factory;
    if (!m_host.sounds) {
        m_ownSounds = std::make_unique<AlarmSoundPlayer>();
        m_host.sounds = m_ownSounds.get();
    }

    // The names below are appended without a separator, so the install folder has to end with one.
    m_strInstallPath = platform::InstallFolder();
    m_strConfigPath = platform::SettingsFilePath();
    m_strSupportPath = m_strInstallPath + "Config/support.txt";
    m_strImagePath = m_strInstallPath + "Images";
    m_strTempPath = m_strInstallPath + "tmp";

    // Starting values for every channel, in place before StartObjects loads the settings.
    for (int channel = 0; channel < kChannelCount; ++channel) {
        m_nStoreFps[channel] = 30;
        m_nQualityLevel[channel] = 3;
        m_nCompressQuality[channel] = 6;
        m_nWidth[channel] = 320;
        m_nHeight[channel] = 240;
    }
    std::memcpy(m_DefaultWmMask, kBuiltInWmPattern, sizeof(WmMask));
    std::memcpy(m_WmMask, kBuiltInWmPattern, sizeof(WmMask));

    CreateFolder(m_strInstallPath);
    CreateFolder(m_strInstallPath + "Config");
    CreateFolder(m_strInstallPath + "Logo");
    CreateFolder(platform::LogFolder());
    CreateFolder(m_strImagePath);
    CreateFolder(m_strTempPath);
    // The drive table may have no entry for C; the store folder is then left out.
    if (const auto root = platform::CurrentDriveTable()->Root('C'))
        CreateFolder(*root + "/ORBDATA");
}

CVornManager::~CVornManager()
{
    // Takes the same way as an explicit stop. Teardown tests what it deletes, so after an earlier
    // stop this finds nothing left to do.
    Initialize(false);
}

// --- Small helpers -------------------------------------------------------------

std::string CVornManager::GetLastErrorText() const
{
    std::lock_guard lock(m_errorLock);
    return m_strLastError;
}

// Used alone for trouble the start can live with; Fail adds the false that ends it.
void CVornManager::SetLastError(const std::string& text)
{
    std::lock_guard lock(m_errorLock);
    m_strLastError = text;
}

// Returns false every time, so a step can leave its text and give up in one statement.
bool CVornManager::Fail(const std::string& text)
{
    SetLastError(text);
    return false;
}

void CVornManager::Note(std::string_view step)
{
    m_factory->Note(step);
}

void CVornManager::Splash(std::string_view text)
{
    if (m_host.splash)
        m_host.splash->SplashStep(text);
}

void CVornManager::Progress(int percent)
{
    if (m_host.progress)
        m_host.progress->ShutdownProgress(percent);
}

std::string CVornManager::Text(int id) const
{
    // The cast brings both branches to the same const interface type; the built-in English texts
    // answer when the host has none.
    return (m_host.texts ? *m_host.texts : static_cast<const IEngineTexts&>(m_englishTexts)).Text(id);
}

CKV263Encoder* CVornManager::GetEncoder(int channel) const
{
    // Null for a channel out of range and also before CreateObjects or after Teardown. The manager
    // keeps the ownership, so the pointer ends with Teardown.
    return IsValidChannel(channel) ? m_pEncoder[channel].get() : nullptr;
}

bool CVornManager::ReadDisplayBoardFlag()
{
    const auto value = platform::Registry().ReadDword(
        platform::RegistryHive::LocalMachine, "System\\CurrentControlSet\\Services\\Prism\\Parameters", "DisplayBoard");
    // A missing value counts as no board, as does any number other than 1.
    return value && *value == 1;
}

bool CVornManager::IsDisplayBoard()
{
    return g_displayBoard.load();
}

// --- Start ---------------------------------------------------------------------

bool CVornManager::Initialize(bool on)
{
    if (!on) {
        Teardown();
        return true;
    }
    g_displayBoard = ReadDisplayBoardFlag();
    // Repeated starts are allowed: the objects of the previous run go first, so CreateObjects
    // fills empty members.
    Teardown();
    // Both flags stay set once raised. Clearing them here lets the new run handle a storage error
    // and shut down again.
    m_bExiting = false;
    m_bStorageErrorHandled = false;

    // A named event may already exist with a signal left in it, so it is reset after opening. A
    // stale signal here would make the first OnClockTick ask for a reboot.
    m_pErrorEvent = platform::OpenNamedEvent("ErrorEvent", platform::ResetMode::Auto, false);
    m_pErrorEvent->Reset();
    for (int channel = 0; channel < kChannelCount; ++channel) {
        m_pWmEvent[channel] =
            platform::OpenNamedEvent(Format("ChangeWMEvent%d", channel), platform::ResetMode::Manual, false);
        m_pCapEvent[channel] =
            platform::OpenNamedEvent(Format("ChangeCAPEvent%d", channel), platform::ResetMode::Manual, false);
        m_pWmEvent[channel]->Reset();
        m_pCapEvent[channel]->Reset();
    }
    // StartObjects runs only when every object exists. After a failure the objects made so far
    // stay until the next Initialize or the destructor calls Teardown.
    return CreateObjects() && StartObjects();
}

bool CVornManager::CreateObjects()
{
    m_pLoadController = m_factory->MakeLoadController();
    if (!m_pLoadController)
        return Fail("Failed to create LoadController object.");
    Note("create LoadController");
    // Paired with Start(false) in Teardown, just before the controller is deleted.
    m_pLoadController->Start(true, CLoadController::kOsFamily);
    for (int channel = 0; channel < kChannelCount; ++channel) {
        m_pEncoder[channel] = m_factory->MakeEncoder(channel);
        if (!m_pEncoder[channel])
            return Fail("Failed to create Encoder object.");
    }
    Note("create Encoders");

    // Each object in its order, with the text its failure leaves.
    const auto make = [this](auto& member, auto made, const char* name, const char* failure) {
        // The product moves into its member before the test, so a null result leaves the member
        // empty and Teardown passes over it.
        member = std::move(made);
        if (!member)
            return Fail(failure);
        Note(std::string("create ") + name);
        return true;
    };
    // The && chain stops at the first failure, so the error text names the object that was
    // missing. It also fixes the order: m_pDeviceLayer.get() for the sound thread is read only
    // after the device layer has been made.
    return make(m_pConfigManager, m_factory->MakeConfigManager(m_strConfigPath), "ConfigManager",
                "Failed to create ConfigManager object.") &&
           make(m_pDeviceLayer, m_factory->MakeDeviceLayer(), "DeviceLayer", "Failed to create driver object.") &&
           make(m_pIoManager, m_factory->MakeIoManager(), "IoManager", "Failed to create IoManager object.") &&
           make(m_pDisplayEngine, m_factory->MakeDisplayEngine(), "DisplayEngine", "Failed to create display object.") &&
           make(m_pControlPTZ, m_factory->MakeControlPTZ(), "ControlPTZ", "Failed to create ControlPTZ.") &&
           make(m_pNetManager, m_factory->MakeNetManager(), "NetManager", "Failed to create network object.") &&
           make(m_pStorageManager, m_factory->MakeStore(), "MasterORBManager",
                "Failed to create MasterORBManager thread.") &&
           make(m_pCaptureEngine, m_factory->MakeCaptureEngine(*this), "CaptureEngine",
                "Failed to create display thread.") &&
           make(m_pScheduler, m_factory->MakeScheduler(), "Scheduler", "Failed to create scheduler.") &&
           make(m_pJpegEncoder, m_factory->MakeJpegEncoder(), "JpegEncoder", "Failed to create IJL") &&
           make(m_pUserManager, m_factory->MakeUserManager(m_host.timers), "UserManager",
                "Failed to create UserManager") &&
           make(m_pRealTimeSound, m_factory->MakeRealTimeSound(m_pDeviceLayer.get()), "RealTimeSoundThread",
                "Failed to create RealTimeSoundThread") &&
           make(m_pMicMute, m_factory->MakeMixer(false), "MicSound", "Failed to create MicSound") &&
           make(m_pMicVolume, m_factory->MakeMixer(true), "MicSound Volume", "Failed to create MicSound Volume") &&
           make(m_pSMTPConnector, m_factory->MakeSMTPConnector(), "SMTPConnector", "Failed to create SMTPConnector");
}

// Brings the objects up in an order that follows their needs. The display, driver, scheduler,
// IoManager, user manager and network manager are required, and a failure there returns false
// through Fail. The receiver port, sound, mixers, mail and tours are not: they only leave an error
// text, and the recorder starts without them.
bool CVornManager::StartObjects()
{
    const bool board = IsDisplayBoard();

    Splash("\nLoading Configuration");
    CheckConfigVersion();
    {
        // Constructed before LoadConfig and handed to the report after it; the braces end its life
        // before the other objects start.
        SettingsDamage damage;
        LoadConfig(m_strConfigPath);
        ReportDamagedSettings(damage);
    }

    Splash("\nInitializing DriveManager");
    IDriveManager* drives = nullptr;
    if (m_pStorageManager->GetDriveManager(&drives) == KVSTATUS_SUCCESS && drives) {
        drives->SetStoreDrive(m_szRecordDir, m_byDriveCount);
        m_pStorageManager->SetOverWrite(m_nOverwrite != 0);
        drives->SetThreshold(m_dOverwriteSize);
    }
    Splash("\nInitializing TimeManager");
    ITimeManager* times = nullptr;
    if (m_pStorageManager->GetTimeManager(&times) == KVSTATUS_SUCCESS && times)
        times->Init(drives);

    Splash("\nInitializing Graphic Device");
    if (board)
        m_pDisplayEngine->PrepareBoardPath(*m_pDeviceLayer);
    if (!m_pDisplayEngine->CreateDirectDraw())
        return Fail(Format("Failed to initialize DirectDraw.\n\nDescription:\n%s",
                           m_pDisplayEngine->GetLastErrorText().c_str()));
    if (!m_pDisplayEngine->CreateSurfaces() || !m_pDisplayEngine->CreateSourceSurfaces())
        return Fail(Format("Failed to initialize DirectSurface.\n\nDescription:\n%s",
                           m_pDisplayEngine->GetLastErrorText().c_str()));
    m_pDisplayEngine->SetChannelTable(*m_pConfigManager);

    Splash("\nInitializing Driver");
    if (!m_pDeviceLayer->Open())
        return Fail(Format("Failed to initialize device driver.\n\nDescription:\n%s",
                           m_pDeviceLayer->GetLastErrorText().c_str()));
    // Only after Open has succeeded, since the settings go to the opened device.
    if (board)
        m_pDeviceLayer->ApplyBoardSettings();
    m_pDeviceLayer->SetTvOutput(m_pDeviceLayer->m_byTvOutCurrent);
    if (m_pDeviceLayer->m_nTvOutRotation)
        SetTvOutTimer(true);

    Splash("\nInitializing Encoder");
    // The display engine and the device layer are up by now, as the motion values set here come
    // from them: sensitivity and block grid from the one, resolution from the other. The capture
    // engine gets the same width and height as the encoder.
    for (int channel = 0; channel < kChannelCount; ++channel) {
        CKV263Encoder& encoder = *m_pEncoder[channel];
        encoder.Setup(static_cast<std::uint32_t>(m_nWidth[channel]), static_cast<std::uint32_t>(m_nHeight[channel]));
        encoder.SetColorFormat(FOURCC_YV12, 2);
        encoder.SetKeyRate(30);
        encoder.SetIQ(3);
        m_pCaptureEngine->SetChannelSize(channel, m_nWidth[channel], m_nHeight[channel]);
        encoder.SetMdValue(channel, m_pDeviceLayer->GetResolution(channel),
                           static_cast<int>(m_pDisplayEngine->m_dwMdSensitivity[channel]),
                           m_pDisplayEngine->GetMdBlockGrid());
    }

    Splash("\nInitializing Scheduler");
    // Both callbacks capture this, so the scheduler has to be gone before the manager is; Teardown
    // deletes it among the first.
    if (!m_pScheduler->Start([this](const SYSTEMTIME& now) { return OnClockTick(now); },
                             [this](int channel, std::uint8_t cell, bool enabled) {
                                 return OnScheduleChannel(channel, cell, enabled);
                             }))
        return Fail("Failed to Initialize Scheduler.");

    Splash("\nInitializing IoManager");
    m_pIoManager->SetAlarmSounds(GetAlarmSounds());
    // A sensor event's mail goes to the mail thread; the polling thread never
    // waits for a mail server.
    m_pIoManager->SetSensorMailHandler([mail = m_pSMTPConnector.get()](int channel) {
        if (mail && mail->GetEnableIOMail(channel))
            mail->PostSensorMail(channel);
    });
    if (!m_pIoManager->Initialize(m_pDeviceLayer.get(), m_pDisplayEngine.get(), m_pConfigManager.get()))
        return Fail("Failed to Initialize IoManager.");
    Splash("\nInitializing UserManager");
    if (!m_pUserManager->Initialize())
        return Fail("Failed to Initialize UserManager.");

    Splash("\nInitializing Receiver");
    // With port value 5 no port is opened. For the others a failure is kept as the last error and
    // the start goes on.
    if (m_ReceiverType.port != 5 && !m_pControlPTZ->SetPort(&m_ReceiverType))
        SetLastError(Format("Failed to initialize Receiver port.\n\nDescription:\n%s",
                            Format("Cannot open COM%d.", m_ReceiverType.port).c_str()));

    Splash("\nInitializing Memory Address");
    m_pStorageManager->InitAddress();

    Splash("\nInitializing Network Manager");
    m_pNetManager->SetChannelInfo(m_pConfigManager->m_dwChannel, m_pConfigManager->m_byResolution);
    m_pNetManager->SetSettingsPath(m_strConfigPath);
    m_pNetManager->SetPassword(CUserManager::kServerPasswordPlaceholder);
    // The network manager gets plain pointers to the store, the receiver control and the user
    // manager, which stay owned here. Its servers have to stop before one of the three is deleted,
    // which is the order Teardown keeps.
    if (!m_pNetManager->Create(m_pStorageManager.get(), m_pControlPTZ.get(), m_pUserManager.get()))
        return Fail(Format("Failed to initialize NetManager.\n\nDescription:\n%s",
                           m_pNetManager->GetLastErrorText().c_str()));
    m_pNetManager->SetCameraPlaces(m_pDisplayEngine->m_strPlace);
    // Ten minutes with long housekeeping, otherwise one.
    if (m_host.timers)
        m_host.timers->SetTimer(kTimerNetwork, m_pNetManager->IsLongHousekeeping() ? 600000 : 60000);

    Splash("\nInitializing Sound");
    if (!m_pRealTimeSound->Start()) {
        SetLastError("Failed to Initialize Realtime Audio");
    } else {
        m_pRealTimeSound->StartFeed();
        m_pRealTimeSound->Resume();
        const int sliderPosition = 0;
        // Position 0 gives 2000 * 0 - 10000 = -10000. Each position adds 2000, so 5 would give 0.
        m_pRealTimeSound->SetVolume(2000 * sliderPosition - 10000);
    }

    if (board) {
        for (int channel = 0; channel < kChannelCount; ++channel) {
            // A nonzero value here takes precedence over the channel's own m_byUseMd.
            const std::uint32_t schMd = m_dwBoardSchMd[channel];
            m_pDeviceLayer->ProgramBoardMotion(channel, m_nBoardCells[channel],
                                               m_pDisplayEngine->m_dwEnableMdRegion[channel],
                                               schMd != 0 ? schMd : m_pDisplayEngine->m_byUseMd[channel].load(),
                                               m_pDisplayEngine->m_dwMdSensitivity[channel]);
        }
        m_pDisplayEngine->UpdateBoardMotionStatus();
    }

    if (!m_pMicMute->Open(CMixer::kMute))
        SetLastError("Failed to Initialize MicSound");
    if (!m_pMicVolume->Open(CMixer::kVolume))
        SetLastError("Failed to Initialize MicSound Volume");

    if (!m_pSMTPConnector->Start(m_pDisplayEngine.get()))
        SetLastError("Failed to Initialize SMTPConnector");
    RestartMailTimer();

    // Tours come after the receiver port is set up, because each of them is given m_pControlPTZ.
    for (int channel = 0; channel < kChannelCount; ++channel)
        if (m_dwScenarioRun[channel] && !StartTour(channel))
            SetLastError("Failed to create ScenarioThread");

    Splash("\nStarting Engine");
    // Last, because the capture threads use most of the objects prepared above.
    m_pCaptureEngine->Start();
    return true;
}

// Resumes the channel's tour or makes a new one. m_pScenario keeps an object only if its thread
// could be created, so IsScenarioRunning can go by the pointer alone; a paused tour therefore
// counts as running too.
bool CVornManager::StartTour(int channel)
{
    if (channel < 0 || channel >= kChannelCount)
        return false;
    if (m_pScenario[channel]) {
        m_pScenario[channel]->Resume();
        return true;
    }
    m_pScenario[channel] = m_factory->MakeScenarioThread(channel);
    // The tour gets the addresses of this channel's pause and reverse values, so later changes can
    // reach the running thread. Those members must outlive it.
    if (m_pScenario[channel])
        m_pScenario[channel]->Attach({m_Scenario[channel].preset, m_Scenario[channel].dwell, &m_dwPause[channel],
                                      &m_dwReverse[channel], m_pControlPTZ.get()});
    if (!m_pScenario[channel] || !m_pScenario[channel]->CreateSuspended()) {
        m_pScenario[channel].reset();
        return false;
    }
    Note(Format("create ScenarioThread %d", channel));
    // The thread was created suspended, so it begins its work only here, after Attach and the
    // note.
    m_pScenario[channel]->Resume();
    return true;
}

void CVornManager::StopTour(int channel)
{
    if (channel < 0 || channel >= kChannelCount || !m_pScenario[channel])
        return;
    // Stop comes before the reset, so the object is not deleted under its own thread.
    m_pScenario[channel]->Stop();
    Note(Format("stop ScenarioThread %d", channel));
    m_pScenario[channel].reset();
    Note(Format("delete ScenarioThread %d", channel));
}

bool CVornManager::IsScenarioRunning(int channel) const
{
    return channel >= 0 && channel < kChannelCount && m_pScenario[channel] != nullptr;
}

void CVornManager::RestartMailTimer()
{
    if (!m_host.timers || !m_pSMTPConnector)
        return;
    // Killed first so that a changed m_nInterval takes effect; the interval is in seconds and the
    // timer counts milliseconds.
    m_host.timers->KillTimer(kTimerMail);
    CSMTPConnector* connector = m_pSMTPConnector.get();
    // The callback keeps a plain pointer to the connector, so this timer must be killed before
    // m_pSMTPConnector is deleted.
    m_host.timers->SetTimer(kTimerMail, static_cast<std::uint32_t>(connector->m_nInterval) * 1000u,
                            [connector] { connector->SignalInterval(); });
}

void CVornManager::SetTvOutTimer(bool on)
{
    if (!m_host.timers || !m_pDeviceLayer)
        return;
    // A switch time of 0 or less counts as 1, so the shortest period is 1000 ms.
    if (on)
        m_host.timers->SetTimer(kTimerTvOut,
                                static_cast<std::uint32_t>(std::max(1, m_pDeviceLayer->GetTvOutSwitchTime())) * 1000u);
    else
        m_host.timers->KillTimer(kTimerTvOut);
}

void CVornManager::StartRecording()
{
    // The budget comes before the capture, so the channels have their shares when the first frames
    // arrive. m_bInitialized turns true only after both.
    CFrameRateAllocator::Instance()->SetTotal(m_nTotalFrame);
    TraceBudget(m_nTotalFrame);
    FillFrameBudget(BudgetSecond::kStart);
    if (m_pDeviceLayer)
        m_pDeviceLayer->StartCapture();
    m_bInitialized = true;
}

void CVornManager::FillFrameBudget(BudgetSecond second)
{
    CFrameRateAllocator* allocator = CFrameRateAllocator::Instance();
    // A channel that is off requests 0 frames, and without a device layer all of them do.
    for (int channel = 0; channel < kChannelCount; ++channel)
        allocator->m_nRequestRate[channel] =
            m_pDeviceLayer && m_pDeviceLayer->IsChannelOn(channel) ? m_nStoreFps[channel] : 0;
    allocator->Allocate();
    // kNew also resets the current second, and kStart also puts the allocator on the host's
    // timers. Without timers, kStart only computes the shares.
    if (second == BudgetSecond::kNew)
        allocator->ResetSecond();
    else if (second == BudgetSecond::kStart && m_host.timers)
        allocator->Start(*m_host.timers);
}

// --- Teardown ------------------------------------------------------------------

void CVornManager::Teardown()
{
    m_bInitialized = false;
    // The window's timers, and (before the receiver control and the display
    // engine they use go) the tours and the mail thread.
    if (m_host.timers)
        for (int id : kWindowTimers)
            m_host.timers->KillTimer(id);
    // The capture and encode threads use most of the objects below: they
    // stop before the first of them goes.
    if (m_pCaptureEngine)
        m_pCaptureEngine->Stop();
    for (int channel = 0; channel < kChannelCount; ++channel) {
        if (m_pScenario[channel]) {
            m_pScenario[channel]->Stop();
            Note(Format("stop ScenarioThread %d", channel));
        }
    }
    if (m_pSMTPConnector) {
        m_pSMTPConnector->StartMailThread(false);
        Note("stop SMTPConnector mail thread");
    }
    // Goes early because the sound thread was made with a pointer to the device layer, which is
    // closed further down.
    if (m_pRealTimeSound) {
        if (m_pRealTimeSound->IsRunning())
            m_pRealTimeSound->Stop();
        m_pRealTimeSound.reset();
        Note("delete RealTimeSoundThread");
    }
    if (m_pMicMute) {
        m_pMicMute->SetOn(false);
        m_pMicMute->ApplyValue();
        Note("mute MicSound");
    }
    // Only the servers stop here, since the user manager and the store they use are deleted next.
    // The object itself stays until End is called below.
    if (m_pNetManager) {
        Progress(25);
        m_pNetManager->StopServers();
        Note("stop NetManager servers");
    }
    // Deletes one member with its note. A missing object gives neither note nor progress, and a
    // percent of 0 leaves the progress out.
    const auto drop = [this](auto& member, int percent, const char* name) {
        if (!member)
            return;
        if (percent)
            Progress(percent);
        member.reset();
        Note(std::string("delete ") + name);
    };
    drop(m_pJpegEncoder, 30, "JpegEncoder");
    drop(m_pScheduler, 33, "Scheduler");
    drop(m_pUserManager, 35, "UserManager");
    if (m_pCaptureEngine) {
        Progress(37);
        // The engine was already stopped near the top; the test avoids a second Stop.
        if (m_pCaptureEngine->IsRunning())
            m_pCaptureEngine->Stop();
        m_pCaptureEngine.reset();
        Note("delete CaptureEngine");
        // Moves the progress in single steps from 38 to 50; the IoManager goes on at 57.
        for (int percent = 38; percent <= 50; ++percent)
            Progress(percent);
    }
    // StartObjects gave the IoManager pointers to the device layer, the display engine and the
    // configuration, so it goes before all three.
    drop(m_pIoManager, 57, "IoManager");
    drop(m_pStorageManager, 0, "MasterORBManager");
    if (m_pNetManager) {
        Progress(65);
        m_pNetManager->End();
        m_pNetManager.reset();
        Note("delete NetManager");
    }
    drop(m_pControlPTZ, 70, "ControlPTZ");
    if (m_pDeviceLayer) {
        Progress(75);
        // Closed only now, after the capture, the sound thread and the IoManager that worked with
        // it are gone.
        m_pDeviceLayer->Close();
        m_pDeviceLayer.reset();
        Note("delete DeviceLayer");
    }
    if (m_pDisplayEngine) {
        Progress(80);
        // Counterpart of PrepareBoardPath in StartObjects; it has to come while the display engine
        // is not yet released.
        if (IsDisplayBoard())
            m_pDisplayEngine->EndBoardPath();
        m_pDisplayEngine->Release();
        m_pDisplayEngine.reset();
        Note("delete DisplayEngine");
    }
    drop(m_pConfigManager, 85, "ConfigManager");
    // Remembers whether there was an encoder at all, so the note is written once and not for each
    // channel.
    bool encoders = false;
    for (auto& encoder : m_pEncoder) {
        if (!encoder)
            continue;
        Progress(86);
        encoder->Endup();
        encoder.reset();
        encoders = true;
    }
    if (encoders)
        Note("delete Encoders");
    if (m_pLoadController) {
        Progress(87);
        m_pLoadController->Start(false, CLoadController::kOsFamily);
        m_pLoadController.reset();
        Note("delete LoadController");
    }
    drop(m_pMicMute, 0, "MicSound");
    drop(m_pMicVolume, 0, "MicSound Volume");
    drop(m_pSMTPConnector, 0, "SMTPConnector");
    // The first event stands for all of them, because Initialize opens them together.
    if (m_pWmEvent[0] || std::any_of(std::begin(m_pScenario), std::end(m_pScenario), [](auto& s) { return !!s; }))
        Progress(88);
    for (int channel = 0; channel < kChannelCount; ++channel) {
        if (m_pScenario[channel]) {
            // The threads were stopped at the top, while the receiver control still existed; only
            // the objects are left to delete.
            m_pScenario[channel].reset();
            Note(Format("delete ScenarioThread %d", channel));
        }
        m_pWmEvent[channel].reset();
        m_pCapEvent[channel].reset();
    }
    if (m_pErrorEvent) {
        Progress(89);
        m_pErrorEvent.reset();
    }
    // Every encode thread has stopped: the budget and the requests can go.
    CFrameRateAllocator::DestroyInstance();
    CRecordModeTable::Destroy();
}

// --- Clock tick, schedule, stops -------------------------------------------------

int CVornManager::OnClockTick(const SYSTEMTIME& now)
{
    if (m_host.window)
        m_host.window->SetClockTexts(Format("%02d-%02d-%02d", now.wYear, now.wMonth, now.wDay),
                                     Format("%02d:%02d:%02d", now.wHour, now.wMinute, now.wSecond));

    // Wait(0) only polls, and a successful wait on this auto-reset event takes the signal with it.
    // The exchange lets one tick per run act on the error; later signals have no effect until
    // Initialize clears the flag.
    if (m_pErrorEvent && m_pErrorEvent->Wait(0) && !m_bStorageErrorHandled.exchange(true)) {
        CLogger::Instance()->Log(kLogCode, "CVornManager", kNoChannel, 0, "System Error Detected. System reboot.");
        if (m_host.window)
            m_host.window->ShowTimedNotice(6000);
        RequestReboot();
        return 1;
    }
    // Seconds 0 to 5 all count, so a tick that comes late still hits the hour. The further hits in
    // that span end at m_bExiting in RequestReboot.
    if (m_nAutoReboot && now.wHour == m_nRebootTime && now.wMinute == 0 && now.wSecond <= 5) {
        RequestReboot();
        return 1;
    }
    if (m_pNetManager && m_host.window)
        m_host.window->SetUserCounts(Format("%03d", m_pNetManager->GetUserCount()),
                                     Format("%03d", m_pNetManager->IsModemUserConnected() ? 1 : 0));
    if (m_pLoadController)
        ApplyBudgetStep(m_pLoadController->GetLoadStep());
    return 1;
}

// Computes the next budget without changing anything. A negative step, whatever its size, takes
// off 40 from 100 upwards and halves below that: 120, 80, 40, 20. A positive step is added up to
// the ceiling, so 470 with a step of 30 gives 480. The budget falls quickly under load and returns
// by the given step.
int CVornManager::NextBudget(int budget, int step)
{
    if (step < 0)
        return budget >= 100 ? budget - 40 : budget / 2;
    if (step > 0 && budget < kMaxBudget)
        return std::min(budget + step, kMaxBudget);
    return budget;
}

void CVornManager::ApplyBudgetStep(int step)
{
    const int budget = NextBudget(m_nTotalFrame, step);
    // Nothing happens without a step or when a raise is already at the ceiling. A cut that changes
    // nothing, as 0 / 2 = 0, still passes the total on but is not traced.
    if (step == 0 || (step > 0 && budget == m_nTotalFrame))
        return;
    const bool changed = budget != m_nTotalFrame;
    m_nTotalFrame = budget;
    CFrameRateAllocator::Instance()->SetTotal(budget);
    if (changed)
        TraceBudget(budget);
}

// Turns one schedule cell into record requests: bit 0x01 is kReqSchedule, 0x02 the sensor and 0x04
// the motion request. Each bit is either set or cleared, so nothing of the previous cell remains.
// A cell of 0x05 sets schedule and motion and clears the sensor request.
int CVornManager::OnScheduleChannel(int channel, std::uint8_t cell, bool scheduleEnabled)
{
    if (!IsValidChannel(channel))
        return 1;
    CRecordModeTable* table = CRecordModeTable::Instance();
    const bool board = IsDisplayBoard();
    CDisplayEngine* display = m_pDisplayEngine.get();
    if (!scheduleEnabled) {
        // Only the three schedule requests are withdrawn; requests from other sources keep their
        // bits in the table.
        table->ClearBits(channel, kReqSchedule | kReqScheduleMotion | kReqScheduleSensor);
        if (board && display) {
            display->m_byScheduleMark[channel] &= static_cast<std::uint8_t>(~0x08);
            display->m_nBoardMd[channel] = 0;
        }
        return 1;
    }
    if (cell & 0x01)
        table->SetBits(channel, kReqSchedule);
    else
        table->ClearBits(channel, kReqSchedule);
    if (cell & 0x04) {
        table->SetBits(channel, kReqScheduleMotion);
        // With a display board the device layer and the display engine hold the motion state as
        // well, so they have to change together with the table.
        if (board && display && m_pDeviceLayer) {
            m_pDeviceLayer->SetScheduleMotion(1, channel);
            display->m_nBoardMd[channel] = 1;
            display->m_byScheduleMark[channel] |= 0x08;
        }
    } else {
        table->ClearBits(channel, kReqScheduleMotion);
        if (board && display && m_pDeviceLayer) {
            m_pDeviceLayer->SetScheduleMotion(0, channel);
            display->m_nBoardMd[channel] = 0;
        }
    }
    if (cell & 0x02)
        table->SetBits(channel, kReqScheduleSensor);
    else
        table->ClearBits(channel, kReqScheduleSensor);
    return 1;
}

// Only raises the event; the reboot itself follows from OnClockTick. False means that no run is
// active or that an earlier signal still waits to be taken.
bool CVornManager::SignalStorageError()
{
    if (!m_pErrorEvent || m_pErrorEvent->IsSet())
        return false;
    m_pErrorEvent->Set();
    return true;
}

void CVornManager::RequestReboot()
{
    // The first caller goes on and later ones return. The clock tick can come here again while the
    // window is still closing, and the settings would be saved once more each time.
    if (m_bExiting.exchange(true))
        return;
    WriteAppProfileInt("CheckSum", "ErrorCheck", 3);
    if (m_host.window)
        m_host.window->SetAutoRebootFlag();
    SaveConfig(m_strConfigPath);
    // Only the timer stops here: encode threads still use the allocator until
    // the teardown has stopped them.
    CFrameRateAllocator::Instance()->Stop();
    if (m_pDeviceLayer) {
        m_pDeviceLayer->PulseWatchDog();
        m_pDeviceLayer->StopCapture();
    }
    // Posted and not carried out here, because this may run inside the scheduler's own callback
    // and Teardown deletes the scheduler.
    if (m_host.window)
        m_host.window->PostShutdown();
}

// The ordinary end. Unlike RequestReboot it sets no reboot flag, and it switches the window's
// watchdog off instead of pulsing the device's.
void CVornManager::StopForExit()
{
    // When a reboot is already under way, the settings are saved and the shutdown is posted, so
    // nothing is left to do.
    if (m_bExiting)
        return;
    SaveConfig(m_strConfigPath);
    m_bExiting = true;
    if (m_pDeviceLayer)
        m_pDeviceLayer->StopCapture();
    if (m_host.window) {
        m_host.window->RunWatchDog(false);
        m_host.window->PostShutdown();
    }
}

bool CVornManager::CheckUserRight(int kind, bool showMessage, int channel)
{
    // Without a user manager, as before CreateObjects or after Teardown, every right is refused,
    // and no message is shown.
    if (!m_pUserManager)
        return false;
    // The channel matters only for a restricted account and for kinds tied to a channel, such as
    // live view or set-up.
    if (m_pUserManager->CheckRight(kind, channel))
        return true;
    if (showMessage)
        platform::ShowMessage(Text(kStrAccessDenied), Text(kStrNotification),
                              platform::kMbOk | platform::kMbIconWarning | platform::kMbTopmost);
    return false;
}
