#pragma once
#include <atomic>
#include <cstdint>

#include "Channels.h"
#include "recorder/setup/CConfigPage.h"

class CDeviceLayer;
class CDisplayEngine;

// The VideoOut tab (template 235): what the capture board's TV output
// shows, one chosen channel or a rotation over chosen channels with a time
// gap. Choosing a channel switches the output at once (Cancel switches it
// back); Apply stores the rotation in the device layer and starts or stops
// the surveillance window's rotation timer (8). The preview shows the
// channel the TV output shows. The settings file takes the values at the
// next whole save.
class CConfigVideoOutPage : public CConfigPage {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 235;
    static constexpr int kIdRotation = 810;
    static constexpr int kIdChannel = 739;
    static constexpr int kIdTimeGap = 553;
    static constexpr int kIdTimeGapSpin = 554;
    static constexpr int kIdPreviewFrame = 1403;
    static constexpr int kMinGap = 1;
    static constexpr int kMaxGap = 120;
    static constexpr int kPreviewPeriodMs = 200;

    CConfigVideoOutPage();
    ~CConfigVideoOutPage() override;

    bool OnInitDialog() override;
    void Activate() override;
    bool UpdateData(bool save) override;
    void Apply() override;
    void CancelChanges() override;

    // The channel the preview draws: the TV output's while it rotates, else
    // the page's.
    int PreviewChannel() const;

protected:
    ui::DialogTemplate Template() const override;
    bool HasPreview() const override { return true; }
    void DrawPreview(ui::Dc& dc) override;
    int PreviewPeriod() const override { return kPreviewPeriodMs; }
    QPoint PreviewOrigin() const override;

private:
    CDeviceLayer* m_pDeviceLayer = nullptr;
    CDisplayEngine* m_pDisplay = nullptr;
    std::atomic<int> m_nTvChannel{0};
    int m_nRotation = 0;
    int m_nTimeGap = 3;
    int m_nChosen[kChannelCount] = {};
};
