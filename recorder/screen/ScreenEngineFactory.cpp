/*
 * Builds the screen display and later connects it to the engine that shows it. MakeDisplayEngine
 * gives the display away and remembers only its address; MakeCaptureEngine, called afterwards,
 * uses that address to install the caption probes and then forgets it. The capture engine itself
 * comes from the base class.
 */
#include "recorder/screen/ScreenEngineFactory.h"

#include "recorder/core/CCaptureEngine.h"
#include "recorder/core/CDeviceLayer.h"
#include "recorder/core/CIoManager.h"
#include "recorder/core/CSMTPConnector.h"
#include "recorder/core/CVornManager.h"
#include "recorder/screen/CScreenDisplay.h"

std::unique_ptr<CDisplayEngine> ScreenEngineFactory::MakeDisplayEngine()
{
    auto display = std::make_unique<CScreenDisplay>();
    display->SetVideoWidget(m_pVideo);
    m_pDisplay = display.get();
    return display;
}

// An owner that uses some other display gets no probes, but still gets its capture engine.
std::unique_ptr<CCaptureEngine> ScreenEngineFactory::MakeCaptureEngine(CVornManager& owner)
{
    // The objects are asked when a caption is drawn: every drawing stops
    // before the engine deletes any of them.
    if (m_pDisplay && owner.GetDisplayEngine() == m_pDisplay) {
        // The probes keep a reference to the owner, which has to outlive the last caption drawn.
        // They fetch the device, mail and I/O objects at each call, and one that does not exist
        // counts as off.
        CScreenDisplay::Probes& probes = m_pDisplay->m_probes;
        probes.mayView = [&owner](int channel) { return owner.CheckUserRight(1, false, channel); };
        probes.audio = [&owner](int channel) {
            const CDeviceLayer* device = owner.GetDeviceLayer();
            return device && device->m_AudioInfo[channel].enabled != 0;
        };
        probes.mailEnabled = [&owner](int channel) {
            CSMTPConnector* mail = owner.GetSMTPConnector();
            return mail && (mail->GetEnableIOMail(channel) != 0 || mail->GetEnableMotionMail(channel) != 0);
        };
        probes.mailing = [&owner](int channel) {
            const CSMTPConnector* mail = owner.GetSMTPConnector();
            return mail && mail->IsMailing(channel);
        };
        probes.sensor = [&owner](int channel) {
            const CIoManager* io = owner.GetIoManager();
            return io && io->IsSensorAlarm(channel);
        };
    }
    m_pDisplay = nullptr;
    return EngineFactory::MakeCaptureEngine(owner);
}
