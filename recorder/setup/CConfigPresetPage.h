#pragma once
#include <atomic>
#include <cstdint>

#include "Channels.h"
#include "recorder/core/CVornManager.h"
#include "recorder/setup/CConfigPage.h"

class CControlPTZ;
class CDisplayEngine;
class QTreeWidget;

// The Preset tab (template 534): for one channel at a time, a camera panel
// that steers the camera and stores and recalls its presets, the channel's
// tour of at most 30 steps (a preset and a dwell time each), and the tour's
// run, pause and reverse switches, which act on the tour at once. Apply
// puts the tour tables of all sixteen channels into the surveillance
// window's engine; the settings file takes them at the next whole save.
//
// Each dwell time is kept in one byte, and a step below 5 seconds ends the
// tour, so the dwell spin stops at 255 seconds. Modify and Delete without a
// selected step change no step. A tour stopped here ends at once: it sends
// no further command.
class CConfigPresetPage : public CConfigPage {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 534;
    static constexpr int kIdStepList = 1034;
    static constexpr int kIdChannel = 1266;
    static constexpr int kIdStepNumber = 1568;
    static constexpr int kIdPreset = 1039;
    static constexpr int kIdDwell = 1045;
    static constexpr int kIdDwellSpin = 1043;
    static constexpr int kIdGo = 1569;
    static constexpr int kIdAdd = 1040;
    static constexpr int kIdModify = 1042;
    static constexpr int kIdDelete = 1044;
    static constexpr int kIdReverse = 1111;
    static constexpr int kIdRun = 1566;
    static constexpr int kIdPause = 1567;
    static constexpr int kIdPreviewFrame = 1403;
    static constexpr int kSteps = 30;
    static constexpr int kMinDwell = 5;
    static constexpr int kMaxDwell = 255;
    // The one-shot timer after which a moving camera gets its stop command.
    static constexpr int kStopTimer = 2;
    static constexpr int kStopDelayMs = 200;
    static constexpr int kPreviewPeriodMs = 60;

    CConfigPresetPage();
    ~CConfigPresetPage() override;

    bool OnInitDialog() override;
    void Activate() override;
    void Deactivate() override;
    bool UpdateData(bool save) override;
    void Apply() override;
    void DestroyWindow() override;

    int Channel() const { return m_nChannel; }
    const CVornManager::SCENARIO& Steps(int channel) const { return m_Scenario[channel]; }

protected:
    ui::DialogTemplate Template() const override;
    bool HasPreview() const override { return true; }
    void DrawPreview(ui::Dc& dc) override;
    int PreviewPeriod() const override { return kPreviewPeriodMs; }
    QPoint PreviewOrigin() const override;

private:
    QTreeWidget* List() const;
    void FillList();
    void SetRowTexts(int row, int number, int preset, int dwell);
    void ShowChannelState();
    void EnableForRunState();
    int SelectedRow() const;
    void ShowStepNumber(int number);
    // Camera commands to the shown channel.
    void Send(int command, int argument);
    void Move(int command);
    void ArmStop();
    void SendPendingStop();

    void OnChannel();
    void OnAdd();
    void OnModify();
    void OnDelete();
    void OnRowChanged();
    void OnPause();
    void OnRun();
    // This channel's tables into the engine.
    void StoreChannel(int channel);

    CVornManager* m_pManager = nullptr;
    CControlPTZ* m_pControlPTZ = nullptr;
    CDisplayEngine* m_pDisplay = nullptr;
    CVornManager::SCENARIO m_Scenario[kChannelCount] = {};
    std::uint32_t m_dwPause[kChannelCount] = {};
    std::uint32_t m_dwRun[kChannelCount] = {};
    std::uint32_t m_dwReverse[kChannelCount] = {};
    int m_nDwell = kMinDwell;
    int m_nPreset = 0; // index in the preset list
    int m_nChannel = 0;
    std::atomic<int> m_nPreviewChannel{0};
    bool m_bStopPending = false;
    int m_nStopChannel = 0;
    bool m_bPreviewSurfaces = false;
};
