#pragma once
#include <cstdint>

#include "Channels.h"
#include "recorder/setup/CConfigPage.h"

class CDisplayEngine;
class CScheduleGrid;
class CScheduler;

// The set-up dialog's "Schedule" page (template 231): the weekly schedule of
// every channel, seven days of 24 hours with up to three marks an hour
// (recording, motion detection, sensor), drawn on the schedule grid one
// channel at a time, and the switch that turns the schedule on. Edits stay in
// the page's copy of the table until Apply hands it to the scheduler.
class CConfigSchedulePage : public CConfigPage {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 231;
    // Controls.
    static constexpr int kIdChannel = 739;
    static constexpr int kIdClear = 738;
    static constexpr int kIdApplyAll = 736;
    static constexpr int kIdGrid = 735;
    static constexpr int kIdUseSchedule = 600;
    static constexpr int kIdRecording = 1347; // first of the type radios
    static constexpr int kIdMotion = 1349;
    static constexpr int kIdSensor = 1348;
    static constexpr int kIdLegendRecording = 1453;
    static constexpr int kIdLegendMotion = 1454;
    static constexpr int kIdLegendSensor = 1455;
    static constexpr int kChannelBytes = 7 * 24;

    CConfigSchedulePage();

    bool OnInitDialog() override;
    void Activate() override;
    void Deactivate() override;
    void Apply() override;

    // The page's copy (for tests and the dialog's pictures).
    const std::uint8_t* Table(int channel) const { return m_byTable[channel]; }
    int Channel() const { return m_nChannel; }
    bool UseSchedule() const { return m_nUseSchedule != 0; }
    CScheduleGrid* Grid() const;

protected:
    ui::DialogTemplate Template() const override;

private:
    void SetDrawMode();
    void ShowChannel(int channel);
    void OnGridChanged();
    void OnClear();
    void OnApplyAll();

    CScheduler* m_pScheduler = nullptr;
    CDisplayEngine* m_pDisplayEngine = nullptr;
    std::uint8_t m_byTable[kChannelCount][kChannelBytes] = {};
    int m_nUseSchedule = 0;
    int m_nScheduleType = 0;
    int m_nChannel = 0;
};
