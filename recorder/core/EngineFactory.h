#pragma once
#include <memory>
#include <string>
#include <string_view>

class CCaptureEngine;
class CConfigManager;
class CControlPTZ;
class CDeviceLayer;
class CDisplayEngine;
class CIoManager;
class CJpegEncoder;
class CKV263Encoder;
class CLoadController;
class CMasterORBManager;
class CMixer;
class CNetManager;
class CRealTimeSoundThread;
class CSMTPConnector;
class CScenarioThread;
class CScheduler;
class CUserManager;
class CVornManager;
class IEngineTimers;
class ISoundBlockSource;
namespace sound {
class ISoundCard;
}

// Makes the engine's objects for CVornManager::Initialize. The default makes
// the real ones; a test derives to hand in fakes, to fail one creation (null)
// or to watch the lifecycle through Note.
class EngineFactory {
public:
    virtual ~EngineFactory() = default;

    virtual std::unique_ptr<CLoadController> MakeLoadController();
    virtual std::unique_ptr<CKV263Encoder> MakeEncoder(int channel);
    virtual std::unique_ptr<CConfigManager> MakeConfigManager(const std::string& path);
    virtual std::unique_ptr<CDeviceLayer> MakeDeviceLayer();
    virtual std::unique_ptr<CIoManager> MakeIoManager();
    virtual std::unique_ptr<CDisplayEngine> MakeDisplayEngine();
    virtual std::unique_ptr<CControlPTZ> MakeControlPTZ();
    virtual std::unique_ptr<CNetManager> MakeNetManager();
    virtual std::unique_ptr<CMasterORBManager> MakeStore();
    virtual std::unique_ptr<CCaptureEngine> MakeCaptureEngine(CVornManager& owner);
    virtual std::unique_ptr<CScheduler> MakeScheduler();
    virtual std::unique_ptr<CJpegEncoder> MakeJpegEncoder();
    virtual std::unique_ptr<CUserManager> MakeUserManager(IEngineTimers* timers);
    // The live monitor, fed from `source` (the device layer).
    virtual std::unique_ptr<CRealTimeSoundThread> MakeRealTimeSound(ISoundBlockSource* source);
    virtual std::unique_ptr<CMixer> MakeMixer(bool volume);
    // The sound card the mixers drive: the machine's own by default.
    virtual std::shared_ptr<sound::ISoundCard> SoundCard();
    virtual std::unique_ptr<CSMTPConnector> MakeSMTPConnector();
    virtual std::unique_ptr<CScenarioThread> MakeScenarioThread(int channel);

    // Each step of the start and the teardown that makes, stops or deletes an
    // object ("create DeviceLayer", "stop NetManager servers", ...).
    virtual void Note(std::string_view step) {}
};
