/*
 * Edits the TV output settings in a working copy that OnInitDialog reads from the device layer and
 * Apply writes back. Picking a channel is the exception: it switches the output at once, and
 * CancelChanges undoes that. The preview calls DrawPreview from its worker thread while the
 * controls change on the GUI thread, which is why m_nTvChannel, shared by both, is atomic. The
 * chosen channels are kept as flags by channel index and become a list in Apply.
 */
#include "recorder/setup/CConfigVideoOutPage.h"

#include <algorithm>

#include "recorder/core/CDeviceLayer.h"
#include "recorder/core/CVornManager.h"
#include "recorder/core/CDisplayEngine.h"
#include "recorder/setup/CPreviewWorker.h"
#include "recorder/setup/DevicePageTexts.h"
#include "ui/MessageBox.h"
#include "ui/SpinButton.h"

using ui::ControlKind;

namespace {

// Tops of the eight rows, shared by both columns of channel boxes: channel index 9 uses entry 1,
// 212, in the right column.
constexpr int kBoxRows[8] = {192, 212, 231, 251, 270, 290, 309, 329};

} // namespace

CConfigVideoOutPage::CConfigVideoOutPage() : CConfigPage(kTemplateId) {}

CConfigVideoOutPage::~CConfigVideoOutPage()
{
    // The preview draws through this class's overrides and members, so its thread has to end
    // before they are gone.
    StopPreview();
}

ui::DialogTemplate CConfigVideoOutPage::Template() const
{
    ui::DialogTemplate t;
    t.controls = {
        {1436, ControlKind::GroupBox, 12, 11, 422, 47, 260},
        {kIdRotation, ControlKind::CheckBox, 19, 32, 399, 15, 261},
        {1437, ControlKind::GroupBox, 12, 68, 422, 48, 262},
        {kIdChannel, ControlKind::ComboDropList, 19, 84, 399, 20},
        {1373, ControlKind::GroupBox, 12, 128, 422, 363, 263},
        {1347, ControlKind::Label, 26, 147, 189, 15, 264},
        {kIdTimeGap, ControlKind::Edit, 222, 146, 77, 18, 0, nullptr, ui::kReadOnly | ui::kDigits},
        {kIdTimeGapSpin, ControlKind::Spin, 297, 146, 18, 18},
        {1438, ControlKind::Label, 324, 149, 93, 15, 170},
        {1345, ControlKind::GroupBox, 21, 173, 399, 183, 265},
        {kIdPreviewFrame, ControlKind::Frame, 446, 11, 315, 237, 0, nullptr, ui::kHidden},
        {1439, ControlKind::GroupBox, 443, 258, 319, 233, 305},
        {1440, ControlKind::Label, 457, 281, 277, 119, 306},
    };
    for (int channel = 0; channel < kChannelCount; ++channel) {
        static const char* const kNames[kChannelCount] = {"1", "2",  "3",  "4",  "5",  "6",  "7",  "8",
                                                          "9", "10", "11", "12", "13", "14", "15", "16"};
        t.controls.push_back({kChannelBoxIds[channel], ControlKind::CheckBox, channel < 8 ? 37 : 133,
                              kBoxRows[channel % 8], 84, 18, 0, kNames[channel]});
    }
    return t;
}

bool CConfigVideoOutPage::OnInitDialog()
{
    AddDevicePageStrings();
    CConfigPage::OnInitDialog();
    CVornManager* manager = GetOwnerManager();
    if (!manager || !manager->GetDeviceLayer())
        return false;
    m_pDeviceLayer = manager->GetDeviceLayer();
    m_pDisplay = manager->GetDisplayEngine();

    FillChannelList(*this, kIdChannel);
    if (auto* spin = itemAs<ui::SpinButton>(kIdTimeGapSpin))
        spin->setRange(kMinGap, kMaxGap);
    m_nTvChannel = m_pDeviceLayer->GetTvOutChannel();
    m_nTimeGap = std::clamp(m_pDeviceLayer->GetTvOutSwitchTime(), kMinGap, kMaxGap);
    m_nRotation = m_pDeviceLayer->GetTvOutRotation() ? 1 : 0;
    std::uint8_t list[kChannelCount] = {};
    int count = 0;
    m_pDeviceLayer->GetTvOutChannels(list, &count);
    // The count is held to the array size, and entries that are no channel, such as the 255 Apply
    // fills with, are skipped before they can index m_nChosen.
    for (int i = 0; i < std::clamp(count, 0, kChannelCount); ++i)
        if (list[i] < kChannelCount)
            m_nChosen[list[i]] = 1;
    UpdateData(false);

    onNotify(kIdChannel, ui::kCbnSelChange, [this] {
        UpdateData(true);
        // Passes false where Apply passes true. CancelChanges counts on GetTvOutChannel still
        // returning the earlier channel after this call.
        m_pDeviceLayer->SetTvOutput(m_nTvChannel, false);
        SetModified();
    });
    onCommand(kIdRotation, [this] {
        m_nRotation = isChecked(kIdRotation) ? 1 : 0;
        enableItem(kIdChannel, m_nRotation == 0);
        SetModified();
    });
    for (int channel = 0; channel < kChannelCount; ++channel)
        onCommand(kChannelBoxIds[channel], [this, channel] {
            m_nChosen[channel] = isChecked(kChannelBoxIds[channel]) ? 1 : 0;
            SetModified();
        });
    onScroll([this](const ui::ScrollNotice& notice) {
        if (notice.id == kIdTimeGapSpin && notice.code == ui::kSbEndScroll)
            SetModified();
    });
    return SetReady();
}

bool CConfigVideoOutPage::UpdateData(bool save)
{
    auto* spin = itemAs<ui::SpinButton>(kIdTimeGapSpin);
    if (save) {
        const int channel = curSel(kIdChannel);
        // Without a selection the combo box gives a negative index, and the channel held so far
        // stays.
        if (channel >= 0)
            m_nTvChannel = channel;
        bool ok = false;
        const int gap = spin ? spin->pos(&ok) : m_nTimeGap;
        if (ok)
            m_nTimeGap = gap;
        m_nRotation = isChecked(kIdRotation) ? 1 : 0;
        for (int channel = 0; channel < kChannelCount; ++channel)
            m_nChosen[channel] = isChecked(kChannelBoxIds[channel]) ? 1 : 0;
    } else {
        setCurSel(kIdChannel, m_nTvChannel);
        if (spin)
            spin->setPos(m_nTimeGap);
        setChecked(kIdRotation, m_nRotation != 0);
        for (int channel = 0; channel < kChannelCount; ++channel)
            setChecked(kChannelBoxIds[channel], m_nChosen[channel] != 0);
    }
    return true;
}

void CConfigVideoOutPage::Activate()
{
    for (int channel = 0; channel < kChannelCount; ++channel) {
        const int id = kChannelBoxIds[channel];
        setChecked(id, false);
        const bool enabled = m_pDeviceLayer->IsChannelEnabled(channel);
        // A channel that is no longer enabled loses its choice and its box is greyed, so Apply
        // cannot put it into the rotation.
        if (!enabled)
            m_nChosen[channel] = 0;
        enableItem(id, enabled);
    }
    enableItem(kIdChannel, m_nRotation == 0);
    CConfigPage::Activate();
}

int CConfigVideoOutPage::PreviewChannel() const
{
    // Asks the device layer, not m_nRotation, so a rotation ticked but not yet applied does not
    // change the preview.
    return m_pDeviceLayer->GetTvOutRotation() ? m_pDeviceLayer->GetTvOutChannel() : m_nTvChannel.load();
}

QPoint CConfigVideoOutPage::PreviewOrigin() const
{
    // Places the picture by the right edge: 329 is its width of 319 plus a margin of 10.
    return {width() - 329, 10};
}

void CConfigVideoOutPage::DrawPreview(ui::Dc& dc)
{
    if (m_pDisplay)
        m_pDisplay->DrawChannelToDC(PreviewChannel(), 0, 0, CPreviewWorker::kWidth, CPreviewWorker::kHeight, dc);
}

void CConfigVideoOutPage::Apply()
{
    if (!IsModified())
        return;
    UpdateData(true);
    std::uint8_t list[kChannelCount];
    // Unused places hold 255, which is no channel. With channel indexes 2 and 5 chosen the list
    // becomes 2, 5, 255 and so on with a count of 2, in ascending order.
    std::fill(std::begin(list), std::end(list), std::uint8_t{255});
    int count = 0;
    for (int channel = 0; channel < kChannelCount; ++channel)
        if (m_nChosen[channel])
            list[count++] = static_cast<std::uint8_t>(channel);
    // Refused before a setter runs, so the device layer keeps its old settings. It also makes
    // list[0] below a real channel.
    if (m_nRotation && count == 0) {
        ui::messageBox(kStrNoChannelChosen, kStrNotificationCaption,
                       ui::kMbIconExclamation);
        return;
    }
    m_pDeviceLayer->SetTvOutRotation(m_nRotation != 0);
    m_pDeviceLayer->SetTvOutChannels(list, count);
    m_pDeviceLayer->SetTvOutSwitchTime(m_nTimeGap);
    CVornManager* manager = GetOwnerManager();
    if (m_nRotation) {
        // Rotation begins at the lowest chosen channel, and the timer starts once the list and the
        // gap are stored.
        m_pDeviceLayer->SetTvOutput(list[0], true);
        manager->SetTvOutTimer(true);
    } else {
        m_pDeviceLayer->SetTvOutput(m_nTvChannel, true);
        manager->SetTvOutTimer(false);
    }
}

void CConfigVideoOutPage::CancelChanges()
{
    if (IsModified())
        m_pDeviceLayer->SetTvOutput(m_pDeviceLayer->GetTvOutChannel(), false);
}
