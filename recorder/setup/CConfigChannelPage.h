#pragma once
#include <array>
#include <cstdint>
#include <mutex>
#include <string>

#include "Channels.h"
#include "recorder/setup/CConfigPage.h"

class CDeviceLayer;
class CDisplayEngine;
class CNetManager;

// The "Channel" page (tab 1, template 228): place names, the switching time,
// the caption and playback flags, the nine caption colours, the caption
// font, and each channel's five video values, which the sliders change on
// the boards at once (Cancel puts the stored ones back). A 60 ms preview
// shows the selected channel with its caption overlay.
class CConfigChannelPage : public CConfigPage {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 228;
    static constexpr int kIdChannel = 1392;
    static constexpr int kIdApplyAll = 605;
    static constexpr int kIdPlace = 1372;
    static constexpr int kIdSeconds = 553;
    static constexpr int kIdSpin = 554;
    static constexpr int kIdChannelNumber = 1378;
    static constexpr int kIdCameraPlace = 1379;
    static constexpr int kIdPlaybackChannel = 1397;
    static constexpr int kIdPlaybackTime = 1393;
    static constexpr int kIdColorDefault = 1387;
    static constexpr int kIdFont = 1287;
    static constexpr int kIdFontSize = 1288;
    static constexpr int kIdVideoDefault = 611;
    // Sliders: brightness, contrast, hue, saturation, sharpness.
    static constexpr std::array<int, 5> kSliders = {1394, 1396, 1398, 1401, 1402};
    // Swatches of the nine colours in the order of the colour table.
    static constexpr std::array<int, 9> kSwatches = {1382, 1383, 1384, 1390, 1391, 1388, 1389, 1385, 1386};
    static constexpr std::array<std::uint32_t, 9> kDefaultColors = {0xFFFFFF, 0xFFFF00, 0x646464, 0x8000FF, 0x646464,
                                                                    0xFF0000, 0x646464, 0x0000FF, 0x646464};
    static constexpr int kPeriod = 60;

    struct Video {
        int brightness, contrast, hue, saturation, sharpness;
    };

    CConfigChannelPage();

    bool OnInitDialog() override;
    void Activate() override;
    void Deactivate() override;
    void Apply() override;
    void CancelChanges() override;
    bool UpdateData(bool save) override;

    // The working copy.
    int m_nChannel = 0;
    std::string m_strPlace[kChannelCount];
    Video m_Video[kChannelCount] = {};
    int m_nSeconds = 3;
    int m_nMilliseconds = 3000;
    std::uint8_t m_byCaption = 0;
    std::uint8_t m_bySearchCaption = 0;
    std::array<std::uint32_t, 9> m_crColors = kDefaultColors;
    std::string m_strFont = "Tahoma";
    int m_nFontSize = 15;

    // What the preview draws over the channel's picture: the working copy's
    // selected channel, caption flags, colours and place name.
    struct PreviewOverlay {
        int channel = 0;
        std::uint8_t caption = 0;
        std::array<std::uint32_t, 9> colors{};
        std::string place;
    };
    // One preview picture: the channel from the display engine, then the
    // overlay in the engine's current caption font. Any thread.
    static void DrawPreviewPicture(CDisplayEngine* display, const PreviewOverlay& overlay, ui::Dc& dc);
    void DrawPreview(ui::Dc& dc) override;

protected:
    ui::DialogTemplate Template() const override;
    bool HasPreview() const override { return true; }
    int PreviewPeriod() const override { return kPeriod; }
    QPoint PreviewOrigin() const override;

private:
    void ShowChannel();
    void OnSlider(int id, int position);
    void ApplyLive(int channel);
    void PaintSwatches();
    void OnSwatch(int index);
    // The copy of what the preview draws, taken on the GUI thread.
    void ShareOverlay();

    CDeviceLayer* m_pDeviceLayer = nullptr;
    CDisplayEngine* m_pDisplay = nullptr;
    CNetManager* m_pNetManager = nullptr;

    mutable std::mutex m_shareLock;
    PreviewOverlay m_shared;
};
