#pragma once
#include <memory>

#include "recorder/core/EngineFactory.h"

class CScreenDisplay;
namespace ui {
class VideoWidget;
}

// The engine's objects as the program makes them: the real ones, with the
// live view on the screen (CScreenDisplay). The captions ask the engine's
// other objects what they show: the user's right to view the channel, its
// audio recording, its e-mail settings and sending, its sensor alarm.
class ScreenEngineFactory : public EngineFactory {
public:
    // `video`: where the live view appears (null: nowhere).
    explicit ScreenEngineFactory(ui::VideoWidget* video = nullptr) : m_pVideo(video) {}

    std::unique_ptr<CDisplayEngine> MakeDisplayEngine() override;
    // Also points the captions of the display engine made before at `owner`.
    std::unique_ptr<CCaptureEngine> MakeCaptureEngine(CVornManager& owner) override;

private:
    ui::VideoWidget* m_pVideo;
    CScreenDisplay* m_pDisplay = nullptr;
};
