#pragma once
// Fakes of the window side and a temporary installation for the engine's tests.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Paths.h"
#include "platform/Profile.h"
#include "platform/Registry.h"
#include "platform/testing/TestSupport.h"
#include "codec/CKV263Encoder.h"
#include "devices/ptz/ControlPTZ.h"
#include "recorder/core/CCaptureEngine.h"
#include "recorder/core/CConfigManager.h"
#include "recorder/core/CDeviceLayer.h"
#include "recorder/core/CIoManager.h"
#include "media/CJpegEncoder.h"
#include "recorder/core/CMixer.h"
#include "recorder/core/SimulatedSoundCard.h"
#include "recorder/core/CNetManager.h"
#include "recorder/core/CRealTimeSoundThread.h"
#include "recorder/core/CSMTPConnector.h"
#include "recorder/core/CScenarioThread.h"
#include "recorder/core/CScheduler.h"
#include "recorder/core/CUserManager.h"
#include "store/CMasterORBManager.h"
#include "recorder/core/CLoadController.h"
#include "recorder/core/CVornManager.h"
#include "recorder/core/EngineFactory.h"
#include "recorder/core/EngineHost.h"
#include "store/tests/StoreTestSupport.h"

namespace enginetest {

// Window timers that only fire when told.
class FakeEngineTimers : public IEngineTimers {
public:
    void SetTimer(int id, std::uint32_t milliseconds, std::function<void()> onFire) override
    {
        std::lock_guard lock(m_mutex);
        m_active[id] = {milliseconds, std::move(onFire)};
        m_sets.push_back({id, milliseconds});
    }
    bool KillTimer(int id) override
    {
        std::lock_guard lock(m_mutex);
        return m_active.erase(id) > 0;
    }
    // The period the id runs with, or -1.
    long long Period(int id) const
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_active.find(id);
        return it == m_active.end() ? -1LL : static_cast<long long>(it->second.period);
    }
    // Runs the timer's own handler, as its firing would.
    void Fire(int id)
    {
        std::function<void()> handler;
        {
            std::lock_guard lock(m_mutex);
            const auto it = m_active.find(id);
            if (it != m_active.end())
                handler = it->second.onFire;
        }
        if (handler)
            handler();
    }

private:
    struct Timer {
        std::uint32_t period;
        std::function<void()> onFire;
    };
    mutable std::mutex m_mutex;
    std::map<int, Timer> m_active;
    std::vector<std::pair<int, std::uint32_t>> m_sets;
};

// The window's controls and the main dialog, recorded.
class FakeEngineWindow : public IEngineWindow {
public:
    void SetClockTexts(std::string_view date, std::string_view time) override
    {
        std::lock_guard lock(m_mutex);
        dateText = date;
        timeText = time;
    }
    void SetUserCounts(std::string_view network, std::string_view modem) override
    {
        std::lock_guard lock(m_mutex);
        networkUsers = network;
        modemUsers = modem;
    }
    void ShowTimedNotice(int milliseconds) override
    {
        ++notices;
        noticeMs = milliseconds;
    }
    void SetAutoRebootFlag() override { ++rebootFlags; }
    void PostShutdown() override { ++shutdowns; }
    void SetChannelTileState(int channel, int state) override
    {
        std::lock_guard lock(m_mutex);
        tiles[channel] = state;
    }
    void RunWatchDog(bool on) override { watchDog = on; }

    std::mutex m_mutex;
    std::string dateText, timeText, networkUsers, modemUsers;
    std::map<int, int> tiles;
    std::atomic<int> notices{0}, noticeMs{0}, rebootFlags{0}, shutdowns{0};
    std::atomic<bool> watchDog{true};
};

class RecordingProgress : public ISplashSink, public IShutdownProgress {
public:
    void SplashStep(std::string_view text) override { splash.emplace_back(text); }
    void ShutdownProgress(int percent) override { progress.push_back(percent); }
    std::vector<std::string> splash;
    std::vector<int> progress;
};

// A processor load the test sets.
class FakeSampler : public ICpuSampler {
public:
    explicit FakeSampler(std::shared_ptr<std::atomic<int>> percent) : m_percent(std::move(percent)) {}
    int Sample() override { return m_percent->load(); }

private:
    std::shared_ptr<std::atomic<int>> m_percent;
};

// The real objects (a fake load sampler), every lifecycle note recorded, and
// one named creation made to fail ("ConfigManager", "Encoders", ...).
// A schedule whose clock thread never runs. The engine tests set recording
// requests themselves (the scheduled ones too, with the schedule off) and call
// the ticks themselves; the running schedule would clear those requests and
// tick meanwhile. The schedule's own tests ask for the thread.
class StillScheduler : public CScheduler {
public:
    bool Start(ClockCallback, ChannelCallback) override { return true; }
};

class RecordingFactory : public EngineFactory {
public:
    // A machine with a sound card and its mixer.
    std::shared_ptr<sound::ISoundCard> SoundCard() override { return std::make_shared<sound::SimulatedSoundCard>(); }
    std::unique_ptr<CLoadController> MakeLoadController() override
    {
        return failAt == "LoadController" ? nullptr
                                          : std::make_unique<CLoadController>(std::make_unique<FakeSampler>(load));
    }
    std::unique_ptr<CKV263Encoder> MakeEncoder(int channel) override
    {
        return failAt == "Encoders" ? nullptr : EngineFactory::MakeEncoder(channel);
    }
#define ENGINETEST_MAKE(Type, Method, Name, Params, Args)                                                    \
    std::unique_ptr<Type> Method Params override { return failAt == Name ? nullptr : EngineFactory::Method Args; }
    ENGINETEST_MAKE(CConfigManager, MakeConfigManager, "ConfigManager", (const std::string& path), (path))
    ENGINETEST_MAKE(CDeviceLayer, MakeDeviceLayer, "DeviceLayer", (), ())
    ENGINETEST_MAKE(CIoManager, MakeIoManager, "IoManager", (), ())
    ENGINETEST_MAKE(CDisplayEngine, MakeDisplayEngine, "DisplayEngine", (), ())
    ENGINETEST_MAKE(CControlPTZ, MakeControlPTZ, "ControlPTZ", (), ())
    ENGINETEST_MAKE(CNetManager, MakeNetManager, "NetManager", (), ())
    ENGINETEST_MAKE(CMasterORBManager, MakeStore, "MasterORBManager", (), ())
    ENGINETEST_MAKE(CCaptureEngine, MakeCaptureEngine, "CaptureEngine", (CVornManager & owner), (owner))
    ENGINETEST_MAKE(CJpegEncoder, MakeJpegEncoder, "JpegEncoder", (), ())
    ENGINETEST_MAKE(CUserManager, MakeUserManager, "UserManager", (IEngineTimers * timers), (timers))
    ENGINETEST_MAKE(CRealTimeSoundThread, MakeRealTimeSound, "RealTimeSoundThread", (ISoundBlockSource * source),
                    (source))
    ENGINETEST_MAKE(CSMTPConnector, MakeSMTPConnector, "SMTPConnector", (), ())
#undef ENGINETEST_MAKE
    std::unique_ptr<CScheduler> MakeScheduler() override
    {
        if (failAt == "Scheduler")
            return nullptr;
        return scheduleThread ? EngineFactory::MakeScheduler() : std::make_unique<StillScheduler>();
    }
    std::unique_ptr<CMixer> MakeMixer(bool volume) override
    {
        return failAt == (volume ? "MicSound Volume" : "MicSound") ? nullptr : EngineFactory::MakeMixer(volume);
    }
    void Note(std::string_view step) override { notes.emplace_back(step); }

    std::shared_ptr<std::atomic<int>> load = std::make_shared<std::atomic<int>>(50);
    std::string failAt;
    std::vector<std::string> notes;
    // True: the real schedule with its clock thread.
    bool scheduleThread = false;
};

// A temporary installation: the install folder (and its registry file), the
// store's drives ("C" by default) with the store tests' clock, free space and
// log capture, and the message boxes recorded with their captions.
class EngineEnvironment {
public:
    explicit EngineEnvironment(const std::string& letters = "C") : store(letters)
    {
        platform::SetInstallFolderForTesting(store.Folder() + "/install");
        platform::SetRegistryFileForTesting(store.Folder() + "/registry.ini");
    }
    ~EngineEnvironment()
    {
        platform::SetRegistryFileForTesting({});
        platform::SetInstallFolderForTesting({});
    }
    std::string SettingsPath() const { return platform::SettingsFilePath(); }

    storetest::StoreEnvironment store;
    platform::testing::RecordingMessageSink messages; // installed after the store's sink
};

// An engine over a temporary installation with every fake of the window side.
struct EngineRig {
    explicit EngineRig(const std::string& letters = "C") : env(letters) {}
    ~EngineRig() { engine.reset(); }

    CVornManager& Make()
    {
        engine = std::make_unique<CVornManager>(EngineHost{&timers, &window, &progress, &progress, nullptr, &factory});
        return *engine;
    }
    // A new engine, started.
    bool Start() { return Make().Initialize(true); }

    std::string Path() const { return env.SettingsPath(); }
    // Settings of this version, then keys.
    void NewSettings() { SetValue("System", "ConfigVersion", kConfigVersion); }
    template <class T>
    void SetValue(const char* section, const char* key, const T& value)
    {
        ASSERT_TRUE(platform::WriteProfileStruct(Path(), section, key, value));
    }
    // A value text as it stands in the file (for damaged values).
    void SetText(const char* section, const char* key, const std::string& text)
    {
        ASSERT_TRUE(platform::EditProfile(Path(), [&](platform::ProfileFile& file) {
            return file.SetString(section, key, text);
        }));
    }
    void DeleteKey(const char* section, const char* key) { platform::DeleteProfileKey(Path(), section, key); }

    EngineEnvironment env;
    FakeEngineTimers timers;
    FakeEngineWindow window;
    RecordingProgress progress;
    RecordingFactory factory;
    std::unique_ptr<CVornManager> engine;
};

} // namespace enginetest
