#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <QImage>
#include <QPoint>
#include <QRect>

#include "recorder/core/CDisplayEngine.h"
#include "recorder/setup/RegionEditing.h"
#include "ui/Dialog.h"

class CDeviceLayer;
class CMasterORBManager;
class CNetManager;
class CPreviewWorker;
class CSMTPConnector;
class IConfigOwner;
namespace ui {
class Dc;
}

// The quick setting dialog (template 222, 675 x 495, centred): one channel's
// five picture values (live on the board while the sliders move), place text
// and caption switches, motion warning time, motion switches and sensitivity,
// and up to ten motion regions drawn with the mouse over a live 320 x 240
// preview at (338, 11) that a worker repaints every 60 ms. Ok applies
// everything, has the channel's encode thread write a caption record and
// saves the settings file; Cancel puts the stored picture values back.
// Escape and Enter do not close it. GUI thread, except the preview worker,
// which draws a copy of the regions and the band.
class CQuickSettingDlg : public ui::Dialog, public RegionEditor {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 222;
    static constexpr int kWidth = 675;
    static constexpr int kHeight = 495;
    static constexpr int kPreviewX = 338;
    static constexpr int kPreviewY = 11;
    static constexpr int kPeriod = 60;
    static constexpr int kIdPlace = 1372;
    static constexpr int kIdDefault = 611;
    static constexpr int kIdChannelNumber = 1378;
    static constexpr int kIdCameraPlace = 1379;
    static constexpr int kIdSeconds = 794;
    static constexpr int kIdSpin = 795;
    static constexpr int kIdSetMotion = 555;
    static constexpr int kIdMotionRecording = 551;
    static constexpr int kIdSmallBox = 1093;
    static constexpr int kIdMotionMail = 1095;
    static constexpr int kIdSensitivity = 552;
    static constexpr int kIdCancelButton = 1028;
    static constexpr int kSliders[5] = {1394, 1396, 1398, 1401, 1402};
    static constexpr std::uint8_t kRequestMotion = 0x02;
    static constexpr std::uint8_t kRequestSetMotion = 0x04;
    static constexpr unsigned kPreviewReady = ui::kWmUser + 0x2C1;

    // `channel`: the title's channel (0-based); the values come from the engine.
    CQuickSettingDlg(IConfigOwner* owner, int channel);
    ~CQuickSettingDlg() override;

    bool OnInitDialog();
    int DoModal();

    void OnApply();
    void OnCancel();

    void DrawPreview(ui::Dc& dc);
    CPreviewWorker* Preview() const { return m_pPreview.get(); }

    int Channel() const { return m_nChannel; }
    const MD_REGION& Regions() const { return m_region; }
    int RegionActive() const { return m_nRegionActive; }
    int Values(int index) const { return *ValueField(index); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void LoadValues();
    void ShowValues();
    void ShowSliders();
    int* ValueField(int index) const;
    void OnSlider(int id, int position);
    void SendColor();
    void OnMotionRecording();
    void OnSetMotion();
    void PublishPreview();
    void StopPreview();
    void LeftDown(QPoint p) override;
    void RightDown(QPoint p) override;
    void Move(QPoint p) override;
    void LeftUp(QPoint p) override;
    void RightUp(QPoint p) override;
    void LeftDoubleClick(QPoint p) override;
    void RightDoubleClick(QPoint p) override;

    IConfigOwner* m_pOwner;
    int m_nTitleChannel;
    CDisplayEngine* m_pDisplay = nullptr;
    CDeviceLayer* m_pDeviceLayer = nullptr;
    CNetManager* m_pNetManager = nullptr;
    CMasterORBManager* m_pStorage = nullptr;
    CSMTPConnector* m_pMail = nullptr;

    int m_nChannel = 0;
    mutable int m_nBrightness = 0, m_nContrast = 255, m_nHue = 0, m_nSaturation = 255, m_nSharpness = 0;
    std::string m_strPlace;
    std::uint8_t m_byCaption = 0;
    std::uint8_t m_byUseMotion = 0;
    int m_nRegionEnable = 0;
    int m_nSmallBox = 0;
    int m_nMotionMail = 0;
    int m_nSensitivity = 4;
    int m_nSeconds = 5;
    int m_nRegionActive = 0;
    MD_REGION m_region = {};

    QPoint m_ptStart, m_ptEnd;

    std::unique_ptr<CPreviewWorker> m_pPreview;
    QImage m_preview;
};

// The surveillance window's Channel Setting command: makes the dialog for the
// display engine's selected channel, runs it modally and deletes it; its result.
int OpenQuickSettingDialog(IConfigOwner& owner);
