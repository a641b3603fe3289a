#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include <QPoint>
#include <QRect>
#include <QString>

#include "Channels.h"
#include "recorder/core/CDisplayEngine.h"
#include "recorder/setup/CConfigPage.h"
#include "recorder/setup/RegionEditing.h"

class CConfigManager;
class CDeviceLayer;
class CIoManager;
class CSMTPConnector;

// The set-up dialog's "Event" page (template 233): per channel, which sensor
// inputs and digital outputs belong to it, what a sensor event does, the
// warning time, and the motion detection with its watched zones, drawn as up
// to ten boxes on a live preview of the channel; for all channels the alarm
// wave file and the contact types of the sixteen inputs and outputs. Apply
// writes everything into the device layer, the I/O manager, the mail
// connector, the display engine, the recording requests and the encoders.
//
// Zones on the preview (page client coordinates, R the client area's right
// edge): a left drag draws a box, a click adds none, a right click deletes
// the box under it, a left double-click makes one zone of the whole picture
// and a right double-click removes every zone.
class CConfigEventPage : public CConfigPage, public RegionEditor {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 233;
    // Controls.
    static constexpr int kIdChannel = 1392;
    static constexpr int kIdApplyAll = 605;
    static constexpr int kIdSensorEnable = 595;
    static constexpr int kIdOutputEnable = 596;
    static constexpr int kIdEventRecording = 568;
    static constexpr int kIdWarningSound = 569;
    static constexpr int kIdMailAtDetection = 1094;
    static constexpr int kIdFind = 571;
    static constexpr int kIdDefault = 788;
    static constexpr int kIdWavePath = 570;
    static constexpr int kIdSeconds = 794;
    static constexpr int kIdSpinSeconds = 795;
    static constexpr int kIdPreviewFrame = 1403;
    static constexpr int kIdSetMotion = 555;
    static constexpr int kIdMotionRecording = 551;
    static constexpr int kIdSmallBox = 1093;
    static constexpr int kIdMailAtMotion = 1095;
    static constexpr int kIdSensitivity = 552;
    // Link buttons and contact-type boxes by bit (input or output i + 1).
    static const int kSensorLinkIds[16];
    static const int kOutputLinkIds[16];
    static const int kInputTypeIds[16];
    static const int kOutputTypeIds[16];

    static constexpr int kMaxBoxes = 10;
    static constexpr int kPreviewWidth = 320;
    static constexpr int kPreviewHeight = 240;
    // The recording-request bits the page sets or clears.
    static constexpr std::uint8_t kRequestMotion = 0x02;
    static constexpr std::uint8_t kRequestSetMotion = 0x04;
    static constexpr std::uint8_t kRequestSensor = 0x08;

    // The page's copy of one channel's settings.
    struct ChannelSettings {
        std::uint32_t sensorEnable = 0;
        std::uint32_t outputEnable = 0;
        std::uint16_t sensorLink = 0;
        std::uint16_t outputLink = 0;
        std::uint32_t eventRecording = 0;
        std::uint32_t eventSound = 0;
        std::uint32_t ioMail = 0;
        std::uint32_t motionMail = 0;
        std::uint8_t useMd = 0;
        std::int32_t setMotion = 0;
        std::int32_t regionActive = 0;
        std::int32_t sensitivity = 5;
        std::int32_t smallBox = 0;
        std::uint32_t recTime = 5000;
        MD_REGION region = {};
    };

    CConfigEventPage();

    bool OnInitDialog() override;
    void Activate() override;
    void Deactivate() override;
    void Apply() override;
    bool UpdateData(bool save) override;

    const ChannelSettings& Settings(int channel) const { return m_Channel[channel]; }
    int SelectedChannel() const { return m_nChannel; }
    int WarningSeconds() const { return m_nSeconds; }
    bool UsesCustomSound() const { return m_nUseCustomSound != 0; }
    std::string WaveFile() const { return m_szWaveFile; }
    // The preview's left edge in page coordinates (R - 343).
    int PreviewLeft() const;
    static constexpr int kPreviewTop = 30;

    // The file dialog of "Find": given the current path, the chosen file, or
    // an empty text when the operator cancelled. Tests put their own choice.
    using ChooseFile = std::function<QString(QWidget* parent, const QString& current)>;
    static void SetFileChooserForTesting(ChooseFile choose);

protected:
    ui::DialogTemplate Template() const override;
    bool HasPreview() const override { return true; }
    void DrawPreview(ui::Dc& dc) override;
    int PreviewPeriod() const override { return 60; }
    QPoint PreviewOrigin() const override;

    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void ShowChannel();
    void EnableLinks();
    void ShowWavePath();
    void OnChannelChanged();
    void OnLinkButton(int id);
    void OnTypeBox(int id);
    void OnMotionRecording();
    void OnSetMotion();
    void OnSmallBox();
    void OnFind();
    void OnDefault();
    void OnApplyAll();
    // The preview worker's copy of what it draws, refreshed on every change.
    void PublishPreview();

    void LeftDown(QPoint p) override;
    void LeftUp(QPoint p) override;
    void RightDown(QPoint p) override;
    void RightUp(QPoint p) override;
    void Move(QPoint p) override;
    void LeftDoubleClick(QPoint p) override;
    void RightDoubleClick(QPoint p) override;

    CDeviceLayer* m_pDeviceLayer = nullptr;
    CIoManager* m_pIoManager = nullptr;
    CSMTPConnector* m_pMail = nullptr;
    CConfigManager* m_pConfig = nullptr;
    CDisplayEngine* m_pDisplayEngine = nullptr;

    ChannelSettings m_Channel[kChannelCount];
    std::uint16_t m_wInputType = 0;
    std::uint16_t m_wOutputType = 0;
    std::int32_t m_nUseCustomSound = 0;
    char m_szWaveFile[260] = {};
    int m_nChannel = 0;
    int m_nSeconds = 5;

    QPoint m_ptStart[kChannelCount];
    QPoint m_ptCurrent[kChannelCount];
};
