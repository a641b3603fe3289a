/*
 * Edits camera tours and steers the camera of one channel at a time. OnInitDialog copies the
 * engine's tables for every channel into the page, the handlers change these copies, and
 * StoreChannel writes them back, for one channel when a tour is started or stopped and for all of
 * them on Apply. Camera commands do not wait for Apply: they go out from the handlers at once, and
 * a movement is followed by a delayed stop. m_nChannel picks the table that the handlers work on,
 * while the preview thread reads its own atomic copy, m_nPreviewChannel. List rows serve as step
 * indexes, and the preset combo counts from 0 where the tables and the camera count from 1.
 */
#include "recorder/setup/CConfigPresetPage.h"

#include <algorithm>

#include <QComboBox>
#include <QTreeWidget>

#include "CameraCommand.h"
#include "devices/ptz/ControlPTZ.h"
#include "recorder/core/CDisplayEngine.h"
#include "recorder/setup/CPreviewWorker.h"
#include "recorder/setup/DevicePageTexts.h"
#include "ui/MessageBox.h"
#include "ui/controls/CSkinButton.h"
#include "ui/SpinButton.h"
#include "ui/StringTable.h"

using ui::ControlKind;

namespace {

// The camera panel: button, command.
constexpr std::pair<int, int> kMoveButtons[] = {
    {1063, CAM_UP_LEFT},   {1055, CAM_UP},    {1062, CAM_UP_RIGHT},  {1067, CAM_LEFT},
    {1069, CAM_RIGHT},     {1066, CAM_DOWN_LEFT}, {1064, CAM_DOWN},  {1065, CAM_DOWN_RIGHT},
    {1054, CAM_ZOOM_IN},   {1058, CAM_ZOOM_OUT},  {1060, CAM_FOCUS_NEAR}, {1061, CAM_FOCUS_FAR},
};

// What a running tour disables besides the camera panel.
constexpr int kTourEditControls[] = {CConfigPresetPage::kIdGo,        CConfigPresetPage::kIdAdd,
                                     CConfigPresetPage::kIdModify,    CConfigPresetPage::kIdDelete,
                                     CConfigPresetPage::kIdPreset,    CConfigPresetPage::kIdStepList,
                                     CConfigPresetPage::kIdDwellSpin, CConfigPresetPage::kIdReverse};

// The tour thread reads the engine's tables while the page writes them.
template <typename T>
void Publish(T& field, T value)
{
    // Makes the store of one plain field atomic. Several calls in a row are still separate stores,
    // so a reader can see some fields new and others old.
    std::atomic_ref<T>(field).store(value);
}

} // namespace

CConfigPresetPage::CConfigPresetPage() : CConfigPage(kTemplateId) {}

CConfigPresetPage::~CConfigPresetPage()
{
    // The worker calls the virtual DrawPreview. The base destructor would stop it too late, when
    // this class's override and members are already gone.
    StopPreview();
}

ui::DialogTemplate CConfigPresetPage::Template() const
{
    ui::DialogTemplate t;
    // Run and Pause are check boxes that look like buttons, so their checked state is the flag
    // itself. The dwell edit is read-only, which leaves the spin and its range as the way to
    // change the time.
    t.controls = {
        {1576, ControlKind::GroupBox, 11, 5, 219, 484, 403},
        {kIdStepList, ControlKind::ListView, 17, 23, 206, 457, 0, nullptr, ui::kGridLines},
        {1437, ControlKind::GroupBox, 239, 5, 197, 47, 262},
        {kIdChannel, ControlKind::ComboDropList, 252, 21, 170, 20},
        {1570, ControlKind::GroupBox, 239, 55, 198, 351, 399},
        {1574, ControlKind::Label, 246, 76, 87, 16, 406},
        {kIdStepNumber, ControlKind::Label, 332, 73, 95, 21},
        {1571, ControlKind::Label, 245, 109, 89, 16, 400},
        {kIdPreset, ControlKind::ComboDropList, 332, 107, 95, 20},
        {1575, ControlKind::Label, 245, 143, 89, 16, 407},
        {kIdDwell, ControlKind::Edit, 332, 141, 79, 24, 0, nullptr, ui::kReadOnly | ui::kDigits},
        {kIdDwellSpin, ControlKind::Spin, 409, 141, 18, 24},
        {1572, ControlKind::GroupBox, 246, 177, 183, 189, 401},
        {1063, ControlKind::PushButton, 270, 197, 42, 37, 0, "L_U"},
        {1055, ControlKind::PushButton, 315, 197, 42, 37, 0, "Up"},
        {1062, ControlKind::PushButton, 360, 197, 42, 37, 0, "R_U"},
        {1067, ControlKind::PushButton, 270, 236, 42, 37, 0, "Left"},
        {kIdGo, ControlKind::PushButton, 314, 236, 42, 37, 0, "Go"},
        {1069, ControlKind::PushButton, 360, 236, 42, 37, 0, "Right"},
        {1066, ControlKind::PushButton, 270, 276, 42, 37, 0, "L_D"},
        {1064, ControlKind::PushButton, 314, 276, 42, 37, 0, "Down"},
        {1065, ControlKind::PushButton, 359, 276, 42, 37, 0, "R_D"},
        {1054, ControlKind::PushButton, 269, 317, 65, 21, 0, "Zoom +"},
        {1058, ControlKind::PushButton, 269, 340, 65, 21, 0, "Zoom -"},
        {1060, ControlKind::PushButton, 339, 317, 65, 21, 0, "Focus +"},
        {1061, ControlKind::PushButton, 339, 340, 65, 21, 0, "Focus -"},
        {kIdAdd, ControlKind::PushButton, 246, 372, 59, 26, 409},
        {kIdModify, ControlKind::PushButton, 308, 372, 59, 26, 410},
        {kIdDelete, ControlKind::PushButton, 370, 372, 59, 26, 411},
        {kIdReverse, ControlKind::CheckBox, 242, 418, 108, 21, 408},
        {kIdRun, ControlKind::CheckBox, 239, 450, 95, 36, 413, nullptr, ui::kPushLike},
        {kIdPause, ControlKind::CheckBox, 341, 450, 95, 36, 412, nullptr, ui::kPushLike},
        {kIdPreviewFrame, ControlKind::Frame, 446, 11, 315, 237},
        {1439, ControlKind::GroupBox, 443, 258, 319, 233, 305},
        {1440, ControlKind::Label, 457, 281, 277, 119, 306},
    };
    return t;
}

QTreeWidget* CConfigPresetPage::List() const
{
    return itemAs<QTreeWidget>(kIdStepList);
}

bool CConfigPresetPage::OnInitDialog()
{
    // Has to precede the base call, which builds the controls and labels them by string number.
    AddDevicePageStrings();
    CConfigPage::OnInitDialog();
    m_pManager = GetOwnerManager();
    // Returning before SetReady marks the page as failed. The display engine is not required here,
    // so each use of m_pDisplay tests it first.
    if (!m_pManager || !m_pManager->GetControlPTZ())
        return false;
    m_pControlPTZ = m_pManager->GetControlPTZ();
    m_pDisplay = m_pManager->GetDisplayEngine();

    QTreeWidget* list = List();
    list->setHeaderLabels({"Number", "Preset No.", "Delay"});
    for (int column = 0; column < 3; ++column)
        list->setColumnWidth(column, list->width() / 3);
    FillChannelList(*this, kIdChannel);
    if (auto* presets = itemAs<QComboBox>(kIdPreset))
        for (int preset = 1; preset <= kSteps; ++preset)
            presets->addItem(QStringLiteral("Preset %1").arg(preset));
    if (auto* spin = itemAs<ui::SpinButton>(kIdDwellSpin))
        spin->setRange(kMinDwell, kMaxDwell);

    m_nChannel = 0;
    for (int channel = 0; channel < kChannelCount; ++channel) {
        m_Scenario[channel] = m_pManager->m_Scenario[channel];
        m_dwPause[channel] = m_pManager->m_dwPause[channel];
        m_dwRun[channel] = m_pManager->m_dwScenarioRun[channel];
        m_dwReverse[channel] = m_pManager->m_dwReverse[channel];
    }
    // The controls are filled before the handlers below are wired, so the first fill cannot reach
    // a handler that sends a camera command.
    FillList();
    UpdateData(false);
    ShowChannelState();

    for (const auto& [id, command] : kMoveButtons)
        onCommand(id, [this, command = command] { Move(command); });
    // The end of a button's repeat arms the stop again, in addition to the arming that each Move
    // does.
    onMessage(CSkinButton::kRepeatEnded, [this](std::uintptr_t, std::intptr_t) {
        ArmStop();
        return 0L;
    });
    // The combo index counts from 0 and the camera's presets from 1: the fifth entry has index 4
    // and is recalled as preset 5.
    onCommand(kIdGo, [this] {
        UpdateData(true);
        Send(CAM_PRESET_GOTO, m_nPreset + 1);
    });
    onNotify(kIdPreset, ui::kCbnSelChange, [this] {
        UpdateData(true);
        Send(CAM_PRESET_GOTO, m_nPreset + 1);
    });
    onNotify(kIdChannel, ui::kCbnSelChange, [this] { OnChannel(); });
    onCommand(kIdAdd, [this] { OnAdd(); });
    onCommand(kIdModify, [this] { OnModify(); });
    onCommand(kIdDelete, [this] { OnDelete(); });
    onNotify(kIdStepList, ui::kLvnItemChanged, [this] { OnRowChanged(); });
    // Without a selected row SelectedRow gives -1, so ShowStepNumber gets 0 and clears the label.
    onNotify(kIdStepList, ui::kNmClick, [this] { ShowStepNumber(SelectedRow() + 1); });
    onNotify(kIdStepList, ui::kNmRClick, [this] { ShowStepNumber(SelectedRow() + 1); });
    // Changes the working copy; the engine receives the value when Run or Apply calls
    // StoreChannel.
    onCommand(kIdReverse, [this] {
        m_dwReverse[m_nChannel] = isChecked(kIdReverse) ? 1 : 0;
        SetModified();
    });
    onCommand(kIdPause, [this] { OnPause(); });
    onCommand(kIdRun, [this] { OnRun(); });
    // Positions passed while the spin is still moving are ignored; the final one becomes the
    // dwell.
    onScroll([this](const ui::ScrollNotice& notice) {
        if (notice.id != kIdDwellSpin || notice.code != ui::kSbEndScroll)
            return;
        m_nDwell = notice.position;
        SetModified();
    });
    onTimer([this](int id) {
        if (id != kStopTimer)
            return;
        // Stopping the timer on its first tick makes it one-shot.
        stopTimer(kStopTimer);
        SendPendingStop();
    });
    return SetReady();
}

void CConfigPresetPage::SetRowTexts(int row, int number, int preset, int dwell)
{
    QTreeWidgetItem* item = List()->topLevelItem(row);
    if (!item)
        return;
    item->setText(0, QString::number(number));
    item->setText(1, QStringLiteral("Preset %1").arg(preset));
    item->setText(2, QStringLiteral("%1 Sec").arg(dwell));
}

void CConfigPresetPage::FillList()
{
    QTreeWidget* list = List();
    // Clearing and refilling must not look like a selection change, because OnRowChanged answers
    // one by sending the camera to a preset.
    const QSignalBlocker quiet(list);
    list->clear();
    const CVornManager::SCENARIO& steps = m_Scenario[m_nChannel];
    for (int step = 0; step < kSteps; ++step) {
        // A dwell below 5 marks an unused step and gets no row. OnDelete relies on this when it
        // writes 0 into the freed last step.
        if (steps.dwell[step] < kMinDwell)
            continue;
        const int row = std::min(step, list->topLevelItemCount());
        list->insertTopLevelItem(row, new QTreeWidgetItem);
        SetRowTexts(row, step + 1, steps.preset[step], steps.dwell[step]);
    }
}

int CConfigPresetPage::SelectedRow() const
{
    QTreeWidget* list = List();
    QTreeWidgetItem* item = list->currentItem();
    // In Qt an item can be current without being selected, so both are required before a row
    // counts.
    return item && item->isSelected() ? list->indexOfTopLevelItem(item) : -1;
}

void CConfigPresetPage::ShowStepNumber(int number)
{
    setItemText(kIdStepNumber, number > 0 ? QStringLiteral("Number %1").arg(number) : QString());
}

void CConfigPresetPage::ShowChannelState()
{
    const bool run = m_dwRun[m_nChannel] != 0;
    setChecked(kIdReverse, m_dwReverse[m_nChannel] != 0);
    setChecked(kIdPause, m_dwPause[m_nChannel] != 0);
    setChecked(kIdRun, run);
    setItemText(kIdRun, ui::StringTable::text(run ? kStrScenarioStop : kStrScenarioRun));
    EnableForRunState();
}

// Locks the editing and steering controls while the channel's tour runs. Run, Pause and the
// channel list are in neither table and stay usable, so a running tour can still be stopped,
// paused or left for another channel.
void CConfigPresetPage::EnableForRunState()
{
    const bool enable = m_dwRun[m_nChannel] == 0;
    for (const auto& [id, command] : kMoveButtons)
        enableItem(id, enable);
    for (int id : kTourEditControls)
        enableItem(id, enable);
}

bool CConfigPresetPage::UpdateData(bool save)
{
    auto* spin = itemAs<ui::SpinButton>(kIdDwellSpin);
    if (save) {
        // Stays false when there is no spin or its text gives no valid number, and the previous
        // dwell is then kept. A preset combo without a selection likewise leaves m_nPreset alone.
        bool ok = false;
        const int dwell = spin ? spin->pos(&ok) : m_nDwell;
        if (ok)
            m_nDwell = dwell;
        if (curSel(kIdPreset) >= 0)
            m_nPreset = curSel(kIdPreset);
    } else {
        // The channel goes to the combo here but is not read back on save; OnChannel does that,
        // since a new channel also needs its list and switches redrawn.
        setCurSel(kIdChannel, m_nChannel);
        setCurSel(kIdPreset, m_nPreset);
        if (spin)
            spin->setPos(m_nDwell);
    }
    return true;
}

void CConfigPresetPage::Send(int command, int argument)
{
    m_pControlPTZ->SendPTZCommandTo(static_cast<std::uint8_t>(m_nChannel), static_cast<std::uint8_t>(command),
                                    argument);
}

void CConfigPresetPage::Move(int command)
{
    Send(command, 0);
    ArmStop();
}

void CConfigPresetPage::ArmStop()
{
    m_bStopPending = true;
    // Remembers which camera was moved. After a move on channel 3 and a switch to channel 5 within
    // 200 ms, the stop still goes to channel 3.
    m_nStopChannel = m_nChannel;
    setTimer(kStopTimer, kStopDelayMs);
}

void CConfigPresetPage::SendPendingStop()
{
    // The timer, Deactivate and DestroyWindow all end up here; the flag lets one of them send the
    // stop and turns the others into no-ops.
    if (!m_bStopPending)
        return;
    m_bStopPending = false;
    m_pControlPTZ->SendPTZCommandTo(static_cast<std::uint8_t>(m_nStopChannel), CAM_STOP, 0);
}

void CConfigPresetPage::OnChannel()
{
    UpdateData(true);
    const int channel = curSel(kIdChannel);
    if (channel < 0 || channel >= kChannelCount)
        return;
    m_nChannel = channel;
    // The preview thread picks this up at its next picture, so the worker needs no restart.
    m_nPreviewChannel = channel;
    ShowChannelState();
    ShowStepNumber(0);
    FillList();
}

void CConfigPresetPage::OnAdd()
{
    UpdateData(true);
    const int preset = m_nPreset + 1;
    // The camera stores its position under this preset even when the list already has 30 rows and
    // no step can be added.
    Send(CAM_PRESET_STORE, preset);
    QTreeWidget* list = List();
    // The row count is also the index of the new step. With 2 rows, combo index 4 and a dwell of
    // 10, the new row reads 3, Preset 5, 10 Sec, and slot 2 of the tables gets 5 and 10.
    const int count = list->topLevelItemCount();
    if (count < kSteps) {
        {
            const QSignalBlocker quiet(list);
            list->addTopLevelItem(new QTreeWidgetItem);
        }
        SetRowTexts(count, count + 1, preset, m_nDwell);
        m_Scenario[m_nChannel].preset[count] = static_cast<std::uint8_t>(preset);
        m_Scenario[m_nChannel].dwell[count] = static_cast<std::uint8_t>(m_nDwell);
        ShowStepNumber(count + 1);
    }
    SetModified();
}

void CConfigPresetPage::OnModify()
{
    UpdateData(true);
    const int preset = m_nPreset + 1;
    Send(CAM_PRESET_STORE, preset);
    const int row = SelectedRow();
    // The store command has already gone out at this point; without a selected row the tour and
    // the modified flag stay as they are.
    if (row < 0 || row >= kSteps)
        return;
    QTreeWidgetItem* item = List()->topLevelItem(row);
    SetRowTexts(row, item->text(0).toInt(), preset, m_nDwell);
    m_Scenario[m_nChannel].preset[row] = static_cast<std::uint8_t>(preset);
    m_Scenario[m_nChannel].dwell[row] = static_cast<std::uint8_t>(m_nDwell);
    SetModified();
}

void CConfigPresetPage::OnDelete()
{
    UpdateData(true);
    // Deletes the preset chosen in the combo from the camera, before the row is checked and
    // whether or not a step is then removed.
    Send(CAM_PRESET_DELETE, m_nPreset + 1);
    QTreeWidget* list = List();
    const int count = list->topLevelItemCount();
    const int row = SelectedRow();
    if (count == 0 || row < 0 || row >= count)
        return;
    CVornManager::SCENARIO& steps = m_Scenario[m_nChannel];
    // Moves the later steps down by one and renumbers their rows. With presets 1, 2, 3 and row 0
    // deleted, slots 0 and 1 become 2 and 3, and slot 2 is cleared below.
    for (int i = row; i + 1 < count; ++i) {
        steps.preset[i] = steps.preset[i + 1];
        steps.dwell[i] = steps.dwell[i + 1];
        SetRowTexts(i, i + 1, steps.preset[i], steps.dwell[i]);
    }
    {
        const QSignalBlocker quiet(list);
        // takeTopLevelItem hands the item over to the caller, so it has to be deleted here.
        delete list->takeTopLevelItem(count - 1);
    }
    steps.preset[count - 1] = 0;
    steps.dwell[count - 1] = 0;
    const int left = count - 1;
    // The selection goes to the last remaining step, not to the neighbour of the deleted one, and
    // the preset and dwell controls follow it.
    if (left > 0) {
        ShowStepNumber(left);
        m_nPreset = std::clamp(steps.preset[left - 1] - 1, 0, kSteps - 1);
        m_nDwell = std::clamp<int>(steps.dwell[left - 1], kMinDwell, kMaxDwell);
        setCurSel(kIdPreset, m_nPreset);
        if (auto* spin = itemAs<ui::SpinButton>(kIdDwellSpin))
            spin->setPos(m_nDwell);
        list->setCurrentItem(list->topLevelItem(left - 1));
        UpdateData(true);
    } else {
        ShowStepNumber(0);
    }
    SetModified();
}

void CConfigPresetPage::OnRowChanged()
{
    const int row = SelectedRow();
    if (row < 0 || row >= kSteps)
        return;
    const CVornManager::SCENARIO& steps = m_Scenario[m_nChannel];
    ShowStepNumber(row + 1);
    // Turns the stored number into a combo index: preset 5 gives 4, and an empty 0 gives -1, which
    // is raised to 0.
    m_nPreset = std::clamp(steps.preset[row] - 1, 0, kSteps - 1);
    m_nDwell = std::clamp<int>(steps.dwell[row], kMinDwell, kMaxDwell);
    setCurSel(kIdPreset, m_nPreset);
    if (auto* spin = itemAs<ui::SpinButton>(kIdDwellSpin))
        spin->setPos(m_nDwell);
    // The table already holds the number counted from 1, so nothing is added here, unlike in the
    // sends that start from m_nPreset.
    Send(CAM_PRESET_GOTO, steps.preset[row]);
}

void CConfigPresetPage::OnPause()
{
    const std::uint32_t pause = isChecked(kIdPause) ? 1 : 0;
    m_dwPause[m_nChannel] = pause;
    // Goes straight to the engine, so a running tour can be paused without Apply.
    Publish(m_pManager->m_dwPause[m_nChannel], pause);
    SetModified();
}

void CConfigPresetPage::StoreChannel(int channel)
{
    Publish(m_pManager->m_dwReverse[channel], m_dwReverse[channel]);
    Publish(m_pManager->m_dwPause[channel], m_dwPause[channel]);
    Publish(m_pManager->m_dwScenarioRun[channel], m_dwRun[channel]);
    for (int step = 0; step < kSteps; ++step) {
        Publish(m_pManager->m_Scenario[channel].preset[step], m_Scenario[channel].preset[step]);
        Publish(m_pManager->m_Scenario[channel].dwell[step], m_Scenario[channel].dwell[step]);
    }
}

void CConfigPresetPage::OnRun()
{
    UpdateData(true);
    const int channel = m_nChannel;
    const bool run = isChecked(kIdRun);
    m_dwRun[channel] = run ? 1 : 0;
    setItemText(kIdRun, ui::StringTable::text(run ? kStrScenarioStop : kStrScenarioRun));
    EnableForRunState();
    // The edited steps must be in the engine before StartTour, or the tour would begin with the
    // old ones.
    StoreChannel(channel);
    if (!run) {
        m_pManager->StopTour(channel);
        // Stopping also drops the pause, in the box, the working copy and the engine, so that the
        // next run does not start paused.
        setChecked(kIdPause, false);
        m_dwPause[channel] = 0;
        // Publish deduces one type from both arguments; a plain 0 would be an int and would not
        // match the unsigned field.
        Publish(m_pManager->m_dwPause[channel], 0u);
    } else if (!m_pManager->StartTour(channel)) {
        ui::messageBox(QStringLiteral("Failed Create Thread"), kStrGeneralError, platform::kMbIconError);
    }
    SetModified();
}

QPoint CConfigPresetPage::PreviewOrigin() const
{
    // Measured from the right edge of the page: a width of 775 gives x = 446, the left edge of the
    // preview frame in Template().
    return {width() - 329, 10};
}

void CConfigPresetPage::DrawPreview(ui::Dc& dc)
{
    if (m_pDisplay)
        m_pDisplay->DrawChannelToDC(m_nPreviewChannel.load(), 0, 0, CPreviewWorker::kWidth, CPreviewWorker::kHeight, dc);
}

void CConfigPresetPage::Activate()
{
    // The surfaces are prepared before the base call starts the worker that draws with them. The
    // flag keeps a second Activate from preparing them again.
    if (m_pDisplay && !m_bPreviewSurfaces)
        m_bPreviewSurfaces = m_pDisplay->InitPreviewSurfaces(true);
    m_nPreviewChannel = m_nChannel;
    ShowChannelState();
    CConfigPage::Activate();
}

void CConfigPresetPage::Deactivate()
{
    // Hiding the page must not leave a camera moving, so a stop still waiting for the timer is
    // sent now.
    stopTimer(kStopTimer);
    SendPendingStop();
    CConfigPage::Deactivate();
    // Released after the base call has stopped the worker, since DrawPreview may be using the
    // surfaces until then.
    if (m_pDisplay && m_bPreviewSurfaces) {
        m_pDisplay->InitPreviewSurfaces(false);
        m_bPreviewSurfaces = false;
    }
}

void CConfigPresetPage::DestroyWindow()
{
    stopTimer(kStopTimer);
    SendPendingStop();
    CConfigPage::DestroyWindow();
    // If Deactivate has already released the surfaces, the flag is false and nothing is released
    // twice.
    if (m_pDisplay && m_bPreviewSurfaces) {
        m_pDisplay->InitPreviewSurfaces(false);
        m_bPreviewSurfaces = false;
    }
}

void CConfigPresetPage::Apply()
{
    if (!IsModified())
        return;
    // Picks up control values that no handler has stored yet, before the tables of every channel
    // are written.
    UpdateData(true);
    for (int channel = 0; channel < kChannelCount; ++channel)
        StoreChannel(channel);
}
