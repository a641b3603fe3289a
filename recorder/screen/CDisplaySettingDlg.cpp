/*
 * Runs a modal dialog that adjusts the display board's picture through the device layer.
 * OnInitDialog copies the device layer's values into fields and shows them; the handlers
 * registered in the constructor change those fields and send colour or gain on with the storing
 * flag false. OnOk writes the fields back with that flag true, while OnCancel has the device layer
 * apply its own values again. DoModal runs OnInitDialog first, because the device layer pointer,
 * the channel and the slider ranges are set there. Without a device layer the controls change only
 * the fields.
 */
#include "recorder/screen/CDisplaySettingDlg.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <QComboBox>
#include <QGuiApplication>
#include <QScreen>
#include <QSignalBlocker>
#include <QSlider>

#include "recorder/core/CDeviceLayer.h"
#include "recorder/core/CDisplayEngine.h"
#include "recorder/core/CVornManager.h"
#include "recorder/screen/WindowDialogStrings.h"
#include "recorder/setup/IConfigOwner.h"
#include "ui/StringTable.h"

namespace {

constexpr int kStrTitle = 362;

// Each row gives a control's number, kind, position and size, then its string number where it has
// one. The hue slider is hidden and disabled but has to stay in the table: OnInitDialog and
// ShowColor look it up and dereference the result.
ui::DialogTemplate Template240()
{
    using ui::ControlKind;
    using D = CDisplaySettingDlg;
    ui::DialogTemplate t;
    t.width = D::kWidth;
    t.height = D::kHeight;
    t.titleId = kStrTitle;
    t.controls = {
        {1527, ControlKind::GroupBox, 7, 5, 257, 45, 345},
        {D::kIdAutoGain, ControlKind::CheckBox, 16, 26, 240, 15, 346},
        {D::kIdGainGroup, ControlKind::GroupBox, 7, 53, 257, 71, 351},
        {D::kIdGain, ControlKind::SliderH, 16, 78, 231, 27},
        {1524, ControlKind::GroupBox, 7, 126, 257, 152, 347},
        {D::kIdEdge, ControlKind::CheckBox, 16, 146, 240, 15, 348},
        {D::kIdEdgeDetail, ControlKind::CheckBox, 16, 168, 240, 15, 349},
        {1543, ControlKind::GroupBox, 7, 195, 257, 84, 353},
        {D::kIdAllChannel, ControlKind::CheckBox, 16, 219, 123, 15, 354},
        {D::kIdMode, ControlKind::ComboDropList, 149, 215, 105, 20},
        {D::kIdSetMode, ControlKind::PushButton, 16, 246, 238, 21, 355},
        {1446, ControlKind::GroupBox, 7, 282, 257, 137, 350},
        {1366, ControlKind::Label, 26, 308, 54, 15, 174},
        {1367, ControlKind::Label, 107, 308, 54, 15, 175},
        {1369, ControlKind::Label, 186, 308, 54, 15, 177},
        {1368, ControlKind::Label, 217, 309, 54, 15, 176, nullptr, ui::kHidden | ui::kDisabled},
        {D::kIdBrightness, ControlKind::SliderV, 40, 324, 25, 63},
        {D::kIdContrast, ControlKind::SliderV, 121, 324, 25, 63},
        {D::kIdChroma, ControlKind::SliderV, 201, 324, 25, 63},
        {D::kIdHue, ControlKind::SliderV, 235, 321, 25, 63, 0, nullptr, ui::kHidden | ui::kDisabled},
        {D::kIdDefault, ControlKind::PushButton, 16, 390, 240, 20, 179},
        {D::kIdReset, ControlKind::PushButton, 7, 425, 77, 26, 358},
        {ui::kIdOk, ControlKind::PushButton, 107, 425, 77, 26, 146},
        {D::kIdCancelButton, ControlKind::PushButton, 187, 425, 77, 26, 147},
    };
    return t;
}

// Slider position and value (each mapping is its own inverse).
int ColorPosition(int id, int value)
{
    switch (id) {
    case CDisplaySettingDlg::kIdBrightness:
        return -value;
    case CDisplaySettingDlg::kIdContrast:
        return 237 - value;
    case CDisplaySettingDlg::kIdChroma:
        return 200 - value;
    default:
        return value;
    }
}

} // namespace

CDisplaySettingDlg::CDisplaySettingDlg(IConfigOwner* owner)
    : ui::Dialog(owner ? owner->GetOwnerWindow() : nullptr), m_pOwner(owner)
{
    AddWindowDialogStrings();
    buildControls(Template240());
    // 40 is none of the three mode values, so ModeIndex shows the first entry for it until
    // OnInitDialog loads the stored modes or OnSetMode sets one.
    m_nMode.fill(40);
    setKeyFilter({27, 13, 32});
    onCommand(ui::kIdOk, [this] { OnOk(); });
    onCommand(kIdCancelButton, [this] { OnCancel(); });
    onCommand(ui::kIdCancel, [this] { OnCancel(); }); // the close box
    onCommand(kIdSetMode, [this] { OnSetMode(); });
    onCommand(kIdReset, [this] {
        if (m_pDeviceLayer)
            m_pDeviceLayer->ResetDisplayBoard();
    });
    onCommand(kIdDefault, [this] {
        m_nBrightness = 0;
        m_nContrast = 120;
        m_nHue = 0;
        m_nChroma = 120;
        ShowColor();
        SendColor();
    });
    onCommand(kIdAutoGain, [this] { OnAutoGain(); });
    onCommand(kIdEdge, [this] {
        m_nEdge = isChecked(kIdEdge) ? 1 : 0;
        enableItem(kIdEdgeDetail, m_nEdge != 0);
    });
    onCommand(kIdEdgeDetail, [this] { m_nEdgeDetail = isChecked(kIdEdgeDetail) ? 1 : 0; });
    for (int id : {kIdBrightness, kIdContrast, kIdHue, kIdChroma})
        onNotify(id, ui::kNmReleasedCapture, [this, id] { OnColorSlider(id, itemAs<QSlider>(id)->value()); });
    onNotify(kIdGain, ui::kNmReleasedCapture, [this] {
        m_nGain[m_nChannel] = itemAs<QSlider>(kIdGain)->value();
        SendGain();
    });
    // The gain slider is the only horizontal one in the template and the vertical ones are the
    // colours, so the direction picks the handler. Scroll codes other than the two thumb ones are
    // ignored.
    onScroll([this](const ui::ScrollNotice& notice) {
        if (notice.code != ui::kSbThumbTrack && notice.code != ui::kSbThumbPosition)
            return;
        if (notice.vertical) {
            OnColorSlider(notice.id, notice.position);
        } else {
            if (notice.id == kIdGain)
                m_nGain[m_nChannel] = notice.position;
            SendGain();
        }
    });
}

bool CDisplaySettingDlg::OnInitDialog()
{
    CVornManager* manager = m_pOwner ? m_pOwner->GetVornManager() : nullptr;
    m_pDeviceLayer = manager ? manager->GetDeviceLayer() : nullptr;
    m_pDisplay = manager ? manager->GetDisplayEngine() : nullptr;
    // The channel indexes the per-channel arrays, so it is clamped to 0..kChannelCount - 1;
    // without a display engine channel 0 is used.
    m_nChannel = m_pDisplay ? std::clamp(m_pDisplay->GetCurrentChannel(), 0, kChannelCount - 1) : 0;
    if (m_pDeviceLayer) {
        m_nEdge = m_pDeviceLayer->m_nEdge;
        m_nEdgeDetail = m_pDeviceLayer->m_nEdgeDetail;
        // All channels are loaded, not just the selected one: OnSetMode passes on the automatic
        // gain flag of each channel it touches, and OnOk writes every mode back. Left unloaded,
        // the other channels would be stored as 40.
        for (int ch = 0; ch < kChannelCount; ++ch) {
            m_nAutoGain[ch] = static_cast<int>(m_pDeviceLayer->m_dwAgc[ch]);
            m_nMode[ch] = static_cast<int>(m_pDeviceLayer->m_dwBoardMode[ch]);
        }
        m_nBrightness = m_pDeviceLayer->m_nBtColor[0];
        m_nContrast = m_pDeviceLayer->m_nBtColor[1];
        m_nHue = m_pDeviceLayer->m_nBtColor[2];
        m_nChroma = m_pDeviceLayer->m_nBtColor[3];
        m_nGain[m_nChannel] = m_pDeviceLayer->GetGainControl(m_nChannel);
    }
    setWindowTitle(ui::loadString(kStrTitle));
    setFixedSize(kWidth, kHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - QPoint(kWidth / 2, kHeight / 2));
    setChecked(kIdAutoGain, m_nAutoGain[m_nChannel] != 0);
    enableItem(kIdGain, m_nAutoGain[m_nChannel] == 0);
    enableItem(kIdGainGroup, m_nAutoGain[m_nChannel] == 0);
    setChecked(kIdEdge, m_nEdge != 0);
    enableItem(kIdEdgeDetail, m_nEdge != 0);
    setChecked(kIdEdgeDetail, m_nEdgeDetail != 0);
    // A QSlider clamps a value to the range it has at that moment, so the ranges have to be set
    // before ShowColor and the gain's setValue below.
    itemAs<QSlider>(kIdBrightness)->setRange(-4500, 4500);
    itemAs<QSlider>(kIdContrast)->setRange(0, 237);
    itemAs<QSlider>(kIdHue)->setRange(-8900, 8900);
    itemAs<QSlider>(kIdChroma)->setRange(0, 200);
    itemAs<QSlider>(kIdGain)->setRange(0, 127);
    ShowColor();
    {
        auto* gain = itemAs<QSlider>(kIdGain);
        const QSignalBlocker quiet(gain);
        gain->setValue(m_nGain[m_nChannel]);
    }
    auto* modes = itemAs<QComboBox>(kIdMode);
    modes->clear();
    modes->addItems({QStringLiteral("MODE 1"), QStringLiteral("MODE 2"), QStringLiteral("MODE 3")});
    setCurSel(kIdMode, ModeIndex(m_nMode[m_nChannel]));
    return true;
}

int CDisplaySettingDlg::DoModal()
{
    OnInitDialog();
    return doModal();
}

int CDisplaySettingDlg::ModeIndex(int value)
{
    for (int i = 0; i < static_cast<int>(kModeValues.size()); ++i)
        if (kModeValues[i] == value)
            return i;
    return 0;
}

void CDisplaySettingDlg::ShowColor()
{
    const std::pair<int, int> sliders[] = {
        {kIdBrightness, m_nBrightness}, {kIdContrast, m_nContrast}, {kIdHue, m_nHue}, {kIdChroma, m_nChroma}};
    for (const auto& [id, value] : sliders) {
        auto* slider = itemAs<QSlider>(id);
        // Without the blocker a setValue could come back as a slider change and send the colour
        // while the sliders are only partly updated.
        const QSignalBlocker quiet(slider);
        slider->setValue(ColorPosition(id, value));
        slider->update();
    }
}

// SendColor passes all four values, so moving one slider resends the other three unchanged. A
// contrast position of 100 becomes the value 137.
void CDisplaySettingDlg::OnColorSlider(int id, int position)
{
    const int value = ColorPosition(id, position);
    switch (id) {
    case kIdBrightness:
        m_nBrightness = value;
        break;
    case kIdContrast:
        m_nContrast = value;
        break;
    case kIdHue:
        m_nHue = value;
        break;
    case kIdChroma:
        m_nChroma = value;
        break;
    default:
        break; // another control changes no value
    }
    SendColor();
}

// The argument order is that of m_nBtColor[0] to [3] as OnInitDialog reads them. False marks a
// trial value; OnOk repeats the call with true.
void CDisplaySettingDlg::SendColor()
{
    if (m_pDeviceLayer)
        m_pDeviceLayer->SetBtColor(m_nBrightness, m_nContrast, m_nHue, m_nChroma, false);
}

void CDisplaySettingDlg::SendGain()
{
    if (m_pDeviceLayer)
        m_pDeviceLayer->SetGainControl(m_nChannel, m_nGain[m_nChannel], false, m_nAutoGain[m_nChannel]);
}

// The new flag reaches the device layer with OnOk, or earlier as an argument in SendGain or
// OnSetMode. The gain is read back from the device layer and replaces the slider value held here;
// the blocker keeps this from looking like a change by the user.
void CDisplaySettingDlg::OnAutoGain()
{
    const bool on = isChecked(kIdAutoGain);
    m_nAutoGain[m_nChannel] = on ? 1 : 0;
    enableItem(kIdGain, !on);
    enableItem(kIdGainGroup, !on);
    if (m_pDeviceLayer)
        m_nGain[m_nChannel] = m_pDeviceLayer->GetGainControl(m_nChannel);
    auto* gain = itemAs<QSlider>(kIdGain);
    const QSignalBlocker quiet(gain);
    gain->setValue(m_nGain[m_nChannel]);
}

void CDisplaySettingDlg::OnSetMode()
{
    const int index = curSel(kIdMode);
    const int value = index >= 0 && index < static_cast<int>(kModeValues.size()) ? kModeValues[index] : 0;
    const bool all = isChecked(kIdAllChannel);
    // With all channels checked the loop runs from 0 to kChannelCount - 1, otherwise once: with
    // channel 3 selected, for 3 alone.
    for (int ch = all ? 0 : m_nChannel; ch < (all ? kChannelCount : m_nChannel + 1); ++ch) {
        int mode = 0, second = 0, gain = 0;
        if (m_pDeviceLayer) {
            // The second and gain values are read first so that SetColorControl can be handed them
            // back as they were; only the mode is replaced.
            m_pDeviceLayer->GetColorControl(ch, &mode, &second, &gain);
            m_pDeviceLayer->SetColorControl(ch, value, second, gain, m_nAutoGain[ch]);
        }
        m_nMode[ch] = value;
    }
}

void CDisplaySettingDlg::OnOk()
{
    // OnAutoGain changes only the selected channel's flag, so only that one is written, whereas
    // OnSetMode may have changed the mode of all channels. Mind the argument order: SetAutoGain
    // takes the value before the channel, SetGainControl the channel first.
    if (m_pDeviceLayer) {
        m_pDeviceLayer->m_nEdge = m_nEdge;
        m_pDeviceLayer->m_nEdgeDetail = m_nEdgeDetail;
        m_pDeviceLayer->m_dwAgc[m_nChannel] = static_cast<std::uint32_t>(m_nAutoGain[m_nChannel]);
        m_pDeviceLayer->SetEdge(m_nEdge, m_nEdgeDetail);
        m_pDeviceLayer->SetAutoGain(m_nAutoGain[m_nChannel], m_nChannel);
        m_pDeviceLayer->SetBtColor(m_nBrightness, m_nContrast, m_nHue, m_nChroma, true);
        m_pDeviceLayer->SetGainControl(m_nChannel, m_nGain[m_nChannel], true, m_nAutoGain[m_nChannel]);
        for (int ch = 0; ch < kChannelCount; ++ch)
            m_pDeviceLayer->m_dwBoardMode[ch] = static_cast<std::uint32_t>(m_nMode[ch]);
    }
    endDialog(ui::kIdOk);
}

void CDisplaySettingDlg::OnCancel()
{
    // The edge settings need no undoing, since they do not leave the dialog's fields before OnOk.
    if (m_pDeviceLayer) {
        m_pDeviceLayer->ApplyBtColor();
        m_pDeviceLayer->ApplyGainControl(m_nChannel);
    }
    endDialog(ui::kIdCancel);
}

int OpenDisplaySettingDialog(IConfigOwner& owner)
{
    auto dialog = std::make_unique<CDisplaySettingDlg>(&owner);
    return dialog->DoModal();
}
