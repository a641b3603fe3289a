/*
 * Creates the real engine objects and hands each to the caller, which becomes its owner; only the
 * sound card is shared. The header merely forward-declares the classes, so their full definitions
 * are included here, where the objects are built. The device layer's sound capture and the mixer
 * both get their card through the virtual SoundCard, so one override there replaces the card for
 * both.
 */
#include "recorder/core/EngineFactory.h"

#include "codec/CKV263Encoder.h"
#include "devices/ptz/ControlPTZ.h"
#include "recorder/core/CCaptureEngine.h"
#include "recorder/core/CConfigManager.h"
#include "recorder/core/CDeviceLayer.h"
#include "recorder/core/CDisplayEngine.h"
#include "recorder/core/CIoManager.h"
#include "media/CJpegEncoder.h"
#include "recorder/core/CLoadController.h"
#include "recorder/core/CVornManager.h"
#include "recorder/core/CMixer.h"
#include "recorder/core/CNetManager.h"
#include "recorder/core/CRealTimeSoundThread.h"
#include "recorder/core/CSMTPConnector.h"
#include "recorder/core/CScenarioThread.h"
#include "recorder/core/CScheduler.h"
#include "recorder/core/CUserManager.h"
#include "store/CMasterORBManager.h"

#ifdef SENTRY_DRIVER_BACKENDS
#include "CDvrDriver.h"
#include "COspreyBackend.h"
#include "CPrismBackend.h"
#include "CVeneerStub.h"
#endif

std::unique_ptr<CLoadController> EngineFactory::MakeLoadController()
{
    return std::make_unique<CLoadController>();
}

// The channel is not used: each channel gets the same kind of encoder. The parameter lets an
// override tell the channels apart.
std::unique_ptr<CKV263Encoder> EngineFactory::MakeEncoder(int)
{
    return std::make_unique<CKV263Encoder>();
}

std::unique_ptr<CConfigManager> EngineFactory::MakeConfigManager(const std::string& path)
{
    return std::make_unique<CConfigManager>(path);
}

std::unique_ptr<CDeviceLayer> EngineFactory::MakeDeviceLayer()
{
#ifdef SENTRY_DRIVER_BACKENDS
    // The boards' libraries on the capture and display drivers, for the
    // settings that choose them (both share the process's model machine).
    CDvrDriver::SetDriverBackendFactory(&COspreyBackend::Make);
    // Both backend factories are registered before the device layer is constructed, so they are in
    // place for whatever it opens.
    CVeneerStub::SetDriverBackendFactory(&CPrismBackend::Make);
#endif
    // The board type is asked for at this moment and passed in as a value, so it has to be settled
    // before this call.
    return std::make_unique<CDeviceLayer>(CVornManager::IsDisplayBoard(), std::make_unique<CSoundCapture>(SoundCard()));
}

std::unique_ptr<CIoManager> EngineFactory::MakeIoManager()
{
    return std::make_unique<CIoManager>();
}

std::unique_ptr<CDisplayEngine> EngineFactory::MakeDisplayEngine()
{
    return std::make_unique<CDisplayEngine>();
}

std::unique_ptr<CControlPTZ> EngineFactory::MakeControlPTZ()
{
    return std::make_unique<CControlPTZ>();
}

std::unique_ptr<CNetManager> EngineFactory::MakeNetManager()
{
    return std::make_unique<CNetManager>();
}

std::unique_ptr<CMasterORBManager> EngineFactory::MakeStore()
{
    return std::make_unique<CMasterORBManager>();
}

std::unique_ptr<CCaptureEngine> EngineFactory::MakeCaptureEngine(CVornManager& owner)
{
    return std::make_unique<CCaptureEngine>(owner);
}

std::unique_ptr<CScheduler> EngineFactory::MakeScheduler()
{
    return std::make_unique<CScheduler>();
}

std::unique_ptr<CJpegEncoder> EngineFactory::MakeJpegEncoder()
{
    return std::make_unique<CJpegEncoder>();
}

// The initial accounts are fetched from the installation at each call and handed over with the
// timers.
std::unique_ptr<CUserManager> EngineFactory::MakeUserManager(IEngineTimers* timers)
{
    return std::make_unique<CUserManager>(timers, InitialAccounts::FromInstallation());
}

std::unique_ptr<CRealTimeSoundThread> EngineFactory::MakeRealTimeSound(ISoundBlockSource* source)
{
    return std::make_unique<CRealTimeSoundThread>(source);
}

// The volume flag is ignored here, so both values give the same mixer.
std::unique_ptr<CMixer> EngineFactory::MakeMixer(bool)
{
    return std::make_unique<CMixer>(SoundCard());
}

// Nothing is cached at this level: each call asks for the ALSA card again.
std::shared_ptr<sound::ISoundCard> EngineFactory::SoundCard()
{
    return sound::MakeAlsaSoundCard();
}

std::unique_ptr<CSMTPConnector> EngineFactory::MakeSMTPConnector()
{
    return std::make_unique<CSMTPConnector>();
}

std::unique_ptr<CScenarioThread> EngineFactory::MakeScenarioThread(int channel)
{
    return std::make_unique<CScenarioThread>(channel);
}
