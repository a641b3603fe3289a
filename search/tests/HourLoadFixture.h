#pragma once
// The playback panel on recorded hours of the test library, for the hour
// loading, play control and thread tests: a hidden panel (no load of its own)
// over the hours' store on the settable clock, its log records, and readers
// of its controls.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <QWidget>

#include "PanelLog.h"
#include "PanelTestHost.h"
#include "SifterTestSupport.h"

#include "platform/testing/TestSupport.h"
#include "search/panel/CDvrPManager.h"
#include "search/panel/CSearchDisplayThread.h"
#include "search/testing/RecordedHours.h"
#include "store/CPlayBackManager.h"
#include "ui/controls/CSkinButton.h"
#include "ui/controls/CSkinSlider.h"

namespace siftertest {

class HourLoad : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(Skin(), nullptr); }

    // Writes the plan, stands the clock at `now` and makes a hidden panel
    // (no load of its own a second after it is ready).
    void MakePanel(FILETIME now)
    {
        ASSERT_TRUE(hours.Write());
        hours.Env().Clock().Set(now);
        CSearchDisplayThread::ClearCaptionBuffers();
        host = std::make_unique<TestHost>(3, true, &hours.Master());
        window.resize(800, 600);
        panel = std::make_unique<CDvrPManager>(&window, install.path() + "/");
        if (soundDevice)
            panel->m_soundDeviceMaker = soundDevice;
        panel->CreatePanel(0, 0, 800, 600, &window, host.get());
        ASSERT_TRUE(panel->IsReady()) << panel->GetLastErrorText();
    }

    void TearDown() override
    {
        if (panel)
            panel->StopByUser();
        panel.reset();
    }

    CSkinButton* Button(int id) const { return panel->itemAs<CSkinButton>(id); }
    CSkinSlider* TimeBar() const { return panel->itemAs<CSkinSlider>(CDvrPManager::kIdTimeBar); }
    std::int32_t StoreSpeed(int ch) const
    {
        std::int32_t speed = -1;
        panel->GetPlayBackManager()->GetPlaySpeed(static_cast<std::uint32_t>(ch), speed);
        return speed;
    }
    // A click on the time bar at `second`.
    void ClickTimeBar(int second)
    {
        TimeBar()->SetPosition(second, false);
        panel->OnHScroll();
    }
    // Which of the six play buttons are pressed, Stop first.
    std::string PlayButtons() const
    {
        std::string pressed;
        for (int id = CDvrPManager::kIdStop; id <= CDvrPManager::kIdPlayAllX2; ++id)
            pressed += Button(id)->GetCheck() ? '1' : '0';
        return pressed;
    }

    searchtest::RecordedHours hours;
    // The panel's sound device (unset: the configured one).
    std::function<std::unique_ptr<SoundDevice>()> soundDevice;
    PanelLog log;
    platform::testing::TempFolder install{"sifter-hour"};
    std::unique_ptr<TestHost> host;
    platform::testing::RecordingMessageSink boxes;
    QWidget window;
    std::unique_ptr<CDvrPManager> panel;
};

} // namespace siftertest
