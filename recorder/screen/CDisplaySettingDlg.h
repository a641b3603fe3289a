#pragma once
#include <array>
#include <cstdint>

#include "Channels.h"
#include "ui/Dialog.h"

class CDeviceLayer;
class CDisplayEngine;
class IConfigOwner;

// The display setting dialog (template 240, 277 x 484, centred): the display
// board's colour, the selected channel's automatic and manual gain, the edge
// enhancement, the board's colour mode per channel ("MODE 1", "MODE 2",
// "MODE 3" for 0, 80 and 43) and a reset of the board. Colour and gain reach
// the board at once and are stored only with Ok; Set Mode and Reset act on the
// board at once; Cancel sends the stored colour and gain back. Escape, Enter
// and Space do nothing. GUI thread.
class CDisplaySettingDlg : public ui::Dialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 240;
    static constexpr int kWidth = 277;
    static constexpr int kHeight = 484;
    static constexpr int kIdAutoGain = 1526;
    static constexpr int kIdGainGroup = 1529;
    static constexpr int kIdGain = 1530;
    static constexpr int kIdEdge = 1525;
    static constexpr int kIdEdgeDetail = 1528;
    static constexpr int kIdAllChannel = 1541;
    static constexpr int kIdMode = 1540;
    static constexpr int kIdSetMode = 1542;
    static constexpr int kIdBrightness = 1394;
    static constexpr int kIdContrast = 1396;
    static constexpr int kIdHue = 1398;
    static constexpr int kIdChroma = 1401;
    static constexpr int kIdDefault = 611;
    static constexpr int kIdReset = 1531;
    static constexpr int kIdCancelButton = 1028;
    static constexpr std::array<int, 3> kModeValues = {0, 80, 43};

    explicit CDisplaySettingDlg(IConfigOwner* owner);

    bool OnInitDialog();
    int DoModal();

    // The list entry of a mode value (a value other than the three: 0).
    static int ModeIndex(int value);
    void OnSetMode();
    void OnOk();
    void OnCancel();

    int Channel() const { return m_nChannel; }
    int Gain() const { return m_nGain[m_nChannel]; }

private:
    void OnColorSlider(int id, int position);
    void ShowColor();
    void SendColor();
    void SendGain();
    void OnAutoGain();

    IConfigOwner* m_pOwner;
    CDeviceLayer* m_pDeviceLayer = nullptr;
    CDisplayEngine* m_pDisplay = nullptr;
    int m_nChannel = 0;
    int m_nBrightness = 0, m_nContrast = 120, m_nHue = 0, m_nChroma = 120;
    int m_nEdge = 0, m_nEdgeDetail = 0;
    std::array<int, kChannelCount> m_nAutoGain{};
    std::array<int, kChannelCount> m_nGain{};
    std::array<int, kChannelCount> m_nMode{};
};

// The surveillance window's Display Setting command: makes the dialog, runs
// it modally and deletes it; its result.
int OpenDisplaySettingDialog(IConfigOwner& owner);
