#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "Channels.h"
#include "WmPattern.h"
#include "recorder/setup/CConfigPage.h"

class CDeviceLayer;
class CDisplayEngine;
class CMasterORBManager;

// The "Store" page (tab 2, template 229): the store drives and the space of
// the chosen one, overwrite and its minimum free space (MB here, GB in the
// engine), the disk-full warning sound, each channel's stored frame rate
// and quality, and the watermark with its mark grid. The preview shows the
// chosen channel at its stored frame rate.
class CConfigStorePage : public CConfigPage {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 229;
    static constexpr int kIdDriveList = 741;
    static constexpr int kIdDriveListHidden = 742;
    static constexpr int kIdDirectory = 743;
    static constexpr int kIdProgress = 601;
    static constexpr int kIdTotal = 602;
    static constexpr int kIdFree = 603;
    static constexpr int kIdOverwrite = 598;
    static constexpr int kIdMinFree = 792;
    static constexpr int kIdMinFreeSpin = 793;
    static constexpr int kIdSound = 1368;
    static constexpr int kIdGrid = 1241;
    static constexpr int kIdChannel = 1266;
    static constexpr int kIdApplyAll = 1244;
    static constexpr int kIdFps = 737;
    static constexpr int kIdFpsText = 717;
    static constexpr int kIdQuality = 740;
    static constexpr int kIdQualityText = 718;
    static constexpr int kIdUseMark = 1204;
    static constexpr int kIdReset = 1238;
    static constexpr int kIdNormal = 1178;
    static constexpr int kIdUserMark = 1177;
    static constexpr int kDriveTimer = 1;

    // Encoder quality code of quality level 1 to 5 (0 for another level).
    static int QualityCode(int level);

    CConfigStorePage();
    ~CConfigStorePage() override;

    bool OnInitDialog() override;
    void Activate() override;
    void Deactivate() override;
    void Apply() override;
    bool UpdateData(bool save) override;
    // The preview's sleep: 1000 / the shown channel's stored rate, 1000 ms
    // for a rate of 0.
    int PreviewPeriod() const override;

    // The working copy.
    char m_szDrive[27] = "C";
    std::uint8_t m_byDriveCount = 1;
    int m_nOverwrite = 1;
    double m_dThreshold = 1.0; // GB
    int m_nThresholdMb = 1024;
    int m_nSound = 1;
    int m_nStoreFps[kChannelCount] = {};
    int m_nQualityLevel[kChannelCount] = {};
    std::uint8_t m_byMark = 0;
    int m_nUserMark = 0;
    WmMask m_Mark = {};
    std::atomic<int> m_nChannel{0};
    int m_nChosenDrive = 0;
    std::string m_strDirectory;
    long m_nFreeMb = 0;
    long m_nTotalMb = 0;

protected:
    ui::DialogTemplate Template() const override;
    bool HasPreview() const override { return true; }
    QPoint PreviewOrigin() const override { return {10, 145}; }
    void DrawPreview(ui::Dc& dc) override;

private:
    void ShowDiskInformation();
    void ShowChannel();
    void ShowMark();
    void OnUseMark();
    void OnNormal();
    void OnUserMark();
    void OnGridClick();

    CVornManager* m_pOwnerManager = nullptr;
    CMasterORBManager* m_pStorage = nullptr;
    CDisplayEngine* m_pDisplay = nullptr;
    CDeviceLayer* m_pDeviceLayer = nullptr;
    std::atomic<int> m_nPreviewRate[kChannelCount] = {};
};
