/*
 * Lets the user choose the storage drives, the free-space threshold, each channel's rate and
 * quality, and the watermark mask, beside a live preview of one channel. OnInitDialog copies the
 * manager's values into members, the control handlers change those members, and Apply writes them
 * back to the manager, the drive manager and the encoders before saving. Rate and quality are kept
 * per channel and follow m_nChannel; the other settings are page-wide and are gathered by
 * UpdateData. PreviewPeriod and DrawPreview serve the preview, which has to be stopped before the
 * display's preview surfaces are given up.
 */
#include "recorder/setup/CConfigStorePage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <QComboBox>
#include <QSlider>

#include "platform/Drives.h"
#include "platform/Event.h"
#include "platform/Sinks.h"
#include "codec/CKV263Encoder.h"
#include "recorder/core/CCaptureEngine.h"
#include "recorder/core/CDeviceLayer.h"
#include "recorder/core/CDisplayEngine.h"
#include "recorder/core/CPosixEncodeThread.h"
#include "recorder/core/CVornManager.h"
#include "recorder/setup/SetupStrings.h"
#include "recorder/setup/SetupText.h"
#include "store/CMasterORBManager.h"
#include "store/IDriveManager.h"
#include "ui/MessageBox.h"
#include "ui/SpinButton.h"
#include "ui/controls/CDriveListCtrl.h"
#include "ui/controls/CMotionGridCtrl.h"
#include "ui/controls/CTextProgressCtrl.h"

namespace {

// Gives null both when there is no storage manager and when the call fails, whatever the call may
// have left in the pointer, so callers need only one test.
IDriveManager* DriveManagerOf(CMasterORBManager* storage)
{
    IDriveManager* drives = nullptr;
    if (storage && storage->GetDriveManager(&drives) != KVSTATUS_SUCCESS)
        drives = nullptr;
    return drives;
}

} // namespace

// Turns a quality level into the compression code kept by the manager; a higher level has a lower
// code, for instance level 1 gives 14 and level 3 gives 6. A level outside 1 to 5 gives 0, which
// Apply reads as "leave the stored code alone".
int CConfigStorePage::QualityCode(int level)
{
    static constexpr int kCodes[] = {14, 11, 6, 4, 3};
    return level >= 1 && level <= 5 ? kCodes[level - 1] : 0;
}

CConfigStorePage::CConfigStorePage() : CConfigPage(kTemplateId) {}

CConfigStorePage::~CConfigStorePage()
{
    // The preview reads this class's members through PreviewPeriod and DrawPreview, so it has to
    // end before they are destroyed.
    StopPreview();
}

ui::DialogTemplate CConfigStorePage::Template() const
{
    using ui::ControlKind;
    ui::DialogTemplate t;
    // Shorthand for the plain controls. Custom controls are pushed directly because they also need
    // a factory that creates the widget.
    auto add = [&t](int id, ControlKind kind, int x, int y, int w, int h, int textId = 0, const char* text = nullptr,
                    unsigned flags = 0) { t.controls.push_back({id, kind, x, y, w, h, textId, text, flags}); };
    add(1374, ControlKind::GroupBox, 12, 11, 315, 128, 275);
    // A second drive list that the user never sees. ShowDiskInformation uses it to turn a row
    // number into a drive letter.
    t.controls.push_back({kIdDriveListHidden, ControlKind::Custom, 16, 23, 240, 101, 0, nullptr, ui::kHidden,
                          [](QWidget* parent) -> QWidget* { return new CDriveListCtrl(parent); }});
    t.controls.push_back({kIdDriveList, ControlKind::Custom, 12, 23, 313, 107, 0, nullptr, 0,
                          [](QWidget* parent) -> QWidget* { return new CDriveListCtrl(parent); }});
    add(1375, ControlKind::GroupBox, 338, 11, 257, 128, 276);
    add(kIdDirectory, ControlKind::Label, 347, 26, 238, 20);
    add(1376, ControlKind::Label, 348, 50, 233, 15, 277);
    t.controls.push_back({kIdProgress, ControlKind::Custom, 347, 69, 240, 21, 0, nullptr, 0,
                          [](QWidget* parent) -> QWidget* { return new CTextProgressCtrl(parent); }});
    add(1377, ControlKind::Label, 348, 95, 107, 15, 278);
    add(kIdTotal, ControlKind::Label, 464, 96, 123, 18);
    add(1378, ControlKind::Label, 348, 119, 109, 15, 279);
    add(kIdFree, ControlKind::Label, 464, 116, 123, 18);
    add(1379, ControlKind::GroupBox, 602, 11, 159, 128, 281);
    add(kIdOverwrite, ControlKind::CheckBox, 613, 30, 138, 15, 282);
    add(1380, ControlKind::Label, 611, 53, 123, 17, 283);
    add(kIdMinFree, ControlKind::Edit, 611, 71, 66, 20, 0, nullptr, ui::kDigits | ui::kReadOnly);
    add(kIdMinFreeSpin, ControlKind::Spin, 675, 71, 18, 20);
    add(1381, ControlKind::Label, 702, 75, 46, 15, 280);
    add(kIdSound, ControlKind::CheckBox, 613, 102, 144, 15, 284);
    add(1271, ControlKind::Frame, 12, 143, 315, 237, 0, nullptr, ui::kHidden);
    t.controls.push_back({kIdGrid, ControlKind::Custom, 440, 145, 320, 239, 0, nullptr, 0,
                          [](QWidget* parent) -> QWidget* { return new CMotionGridCtrl(parent); }});
    add(1382, ControlKind::GroupBox, 12, 389, 417, 98, 285);
    add(kIdChannel, ControlKind::ComboDropList, 21, 405, 130, 20);
    add(kIdApplyAll, ControlKind::PushButton, 21, 444, 130, 24, 286);
    add(1383, ControlKind::Label, 168, 402, 214, 14, 287);
    add(kIdFps, ControlKind::SliderH, 166, 422, 156, 18);
    add(kIdFpsText, ControlKind::Label, 334, 422, 79, 21);
    add(1384, ControlKind::Label, 168, 444, 187, 14, 288);
    add(kIdQuality, ControlKind::SliderH, 166, 461, 156, 18);
    add(kIdQualityText, ControlKind::Label, 334, 459, 79, 18);
    add(1202, ControlKind::GroupBox, 441, 389, 320, 98, 254);
    add(kIdUseMark, ControlKind::CheckBox, 453, 407, 119, 15, 255);
    add(kIdReset, ControlKind::PushButton, 453, 425, 105, 51, 259);
    add(1203, ControlKind::GroupBox, 585, 402, 161, 72, 256);
    // The group flag starts the radio pair here, so index 0 is the normal mark and index 1 the
    // user's own; m_nUserMark holds the same 0 or 1.
    add(kIdNormal, ControlKind::RadioButton, 592, 420, 140, 15, 257, nullptr, ui::kGroup);
    add(kIdUserMark, ControlKind::RadioButton, 592, 446, 140, 15, 258);
    return t;
}

bool CConfigStorePage::OnInitDialog()
{
    m_pOwnerManager = GetOwnerManager();
    if (!m_pOwnerManager)
        return false;
    m_pStorage = m_pOwnerManager->GetStorageManager();
    m_pDisplay = m_pOwnerManager->GetDisplayEngine();
    m_pDeviceLayer = m_pOwnerManager->GetDeviceLayer();
    CConfigPage::OnInitDialog();
    // Places the grid 335 from the page's right edge instead of at the template's fixed x; a page
    // 775 wide gives 440, the template's own value.
    itemAs<CMotionGridCtrl>(kIdGrid)->move(PageRect().width() - 335, 145);
    auto* channels = itemAs<QComboBox>(kIdChannel);
    for (int ch = 1; ch <= kChannelCount; ++ch)
        channels->addItem(QStringLiteral("Channel %1").arg(ch));

    for (int ch = 0; ch < kChannelCount; ++ch) {
        // Stored values are forced into the ranges of the sliders, 1 to 30 and 1 to 5. This also
        // keeps QualityCode from returning 0 and the preview rate from being zero.
        m_nStoreFps[ch] = std::clamp<int>(m_pOwnerManager->m_nStoreFps[ch], 1, 30);
        m_nQualityLevel[ch] = std::clamp<int>(m_pOwnerManager->m_nQualityLevel[ch], 1, 5);
        m_nPreviewRate[ch] = m_nStoreFps[ch];
    }
    m_nOverwrite = m_pOwnerManager->m_nOverwrite;
    m_dThreshold = m_pOwnerManager->m_dOverwriteSize;
    // The manager keeps the threshold in units of 1024 MB, while the page edits whole megabytes.
    // Adding 0.5 rounds to the nearest instead of cutting off: 1.5 becomes 1536, and Apply turns
    // 1536 back into 1.5.
    m_nThresholdMb = static_cast<int>(m_dThreshold * 1024.0 + 0.5);
    m_nSound = m_pOwnerManager->m_nUseSound;
    // If the drive manager or its answer is missing, m_szDrive and m_byDriveCount keep the values
    // they had.
    if (IDriveManager* drives = DriveManagerOf(m_pStorage)) {
        char letters[27] = {};
        std::uint8_t count = 0;
        if (drives->GetStoreDrive(letters, &count) == KVSTATUS_SUCCESS) {
            std::memcpy(m_szDrive, letters, sizeof m_szDrive);
            // Room for 26 drive letters, with the last place kept for the terminator.
            m_szDrive[26] = '\0';
            m_byDriveCount = count;
        }
    }

    m_nChannel = 0;
    setCurSel(kIdChannel, 0);
    auto* spin = itemAs<ui::SpinButton>(kIdMinFreeSpin);
    spin->setRange(1024, 30000);
    setItemInt(kIdMinFree, m_nThresholdMb);
    itemAs<QSlider>(kIdFps)->setRange(1, 30);
    itemAs<QSlider>(kIdQuality)->setRange(1, 5);
    ShowChannel();
    setChecked(kIdSound, m_nSound != 0);
    setChecked(kIdOverwrite, m_nOverwrite != 0);

    auto* visible = itemAs<CDriveListCtrl>(kIdDriveList);
    auto* hidden = itemAs<CDriveListCtrl>(kIdDriveListHidden);
    visible->Init(16, CDriveListCtrl::kFixed);
    hidden->Init(32, CDriveListCtrl::kFixed);
    // Both lists are initialised with the same kFixed filter, because a row in one must stand for
    // the same drive in the other. Every row of the hidden list is checked, while the visible one
    // shows the stored choice.
    hidden->SetCheckedMask(0xFFFFFFFFu);
    visible->SetCheckedLetters(m_szDrive);
    auto* progress = itemAs<CTextProgressCtrl>(kIdProgress);
    // With no drive checked, the page reports the error and gives up before any handler is
    // connected and before SetReady.
    if (visible->GetCheckedCount() == 0) {
        setItemText(kIdFree, QStringLiteral("0"));
        setItemText(kIdTotal, QStringLiteral("0"));
        progress->SetPos(0);
        ui::messageBox(kStrNoFixedDisk, kStrGeneralErrorCaption, platform::kMbOk | platform::kMbIconError);
        return false;
    }
    m_nChosenDrive = 0;
    if (QTreeWidgetItem* first = visible->topLevelItem(0))
        visible->setCurrentItem(first);
    progress->SetRange(0, 100);
    progress->SetStep(1);
    progress->SetBarColor(0xFF0000);
    progress->SetTextColor(0xFF0000);
    progress->SetBkColor(0xFFC8C8);
    progress->SetTextBkColor(0xFFFFFF);
    progress->SetWindowText(QStringLiteral("Free :"));
    ShowDiskInformation();

    auto* grid = itemAs<CMotionGridCtrl>(kIdGrid);
    grid->SetCellSize(8, 8);
    m_byMark = m_pOwnerManager->m_byWaterMarkInsert;
    m_nUserMark = m_pOwnerManager->m_nUseUserDefineMark;
    std::memcpy(m_Mark, m_pOwnerManager->m_WmMask, sizeof m_Mark);
    setRadioIndex(kIdNormal, m_nUserMark ? 1 : 0);

    const auto onDrive = [this] { ShowDiskInformation(); };
    // A click only refreshes the figures for the chosen drive; it does not mark the page as
    // modified. A changed item does, by way of the timer below.
    onNotify(kIdDriveList, ui::kNmClick, onDrive);
    onNotify(kIdDriveList, ui::kNmRClick, onDrive);
    // The reaction to a changed item is put off by 100 ms instead of being run inside the list's
    // own notice. The timer handler stops the timer first, so each start leads to a single
    // refresh.
    onNotify(kIdDriveList, ui::kLvnItemChanged, [this] { setTimer(kDriveTimer, 100); });
    onTimer([this](int id) {
        if (id != kDriveTimer)
            return;
        stopTimer(kDriveTimer);
        ShowDiskInformation();
        SetModified();
    });
    onCommand(kIdOverwrite, [this] {
        m_nOverwrite = isChecked(kIdOverwrite) ? 1 : 0;
        SetModified();
    });
    onCommand(kIdSound, [this] {
        m_nSound = isChecked(kIdSound) ? 1 : 0;
        SetModified();
    });
    onScroll([this](const ui::ScrollNotice& notice) {
        if (notice.id == kIdMinFreeSpin)
            SetModified();
    });
    // The rate is taken when the slider is let go, not at each step of the drag. The preview rate
    // changes with it, so the preview shows the new rate before Apply.
    onNotify(kIdFps, ui::kNmReleasedCapture, [this] {
        const int ch = m_nChannel;
        m_nStoreFps[ch] = itemAs<QSlider>(kIdFps)->value();
        m_nPreviewRate[ch] = m_nStoreFps[ch];
        setItemText(kIdFpsText, QStringLiteral("%1FPS").arg(m_nStoreFps[ch]));
        SetModified();
    });
    onNotify(kIdQuality, ui::kNmReleasedCapture, [this] {
        const int ch = m_nChannel;
        m_nQualityLevel[ch] = itemAs<QSlider>(kIdQuality)->value();
        // The level names are consecutive texts, so levels 1 to 5 pick texts 384 to 388.
        setItemText(kIdQualityText, SetupText(383 + m_nQualityLevel[ch]));
        SetModified();
    });
    onNotify(kIdChannel, ui::kCbnSelChange, [this] {
        // Keeps the page-wide fields before the switch. The old channel's rate and quality need no
        // saving here, since they were stored when their sliders were released.
        UpdateData(true);
        m_nChannel = std::clamp(curSel(kIdChannel), 0, kChannelCount - 1);
        ShowChannel();
    });
    onCommand(kIdApplyAll, [this] {
        UpdateData(true);
        const int ch = m_nChannel;
        // The loop also passes over the source channel, which merely gets its own values again.
        // Nothing reaches the manager until Apply.
        for (int other = 0; other < kChannelCount; ++other) {
            m_nStoreFps[other] = m_nStoreFps[ch];
            m_nQualityLevel[other] = m_nQualityLevel[ch];
            m_nPreviewRate[other] = m_nStoreFps[ch];
        }
        ShowChannel();
        SetModified();
    });
    onCommand(kIdUseMark, [this] { OnUseMark(); });
    onCommand(kIdNormal, [this] { OnNormal(); });
    onCommand(kIdUserMark, [this] { OnUserMark(); });
    onCommand(kIdReset, [this] {
        // Empties only the page's copy of the mask; the manager's mask stays until Apply.
        std::memset(m_Mark, 0, sizeof m_Mark);
        itemAs<CMotionGridCtrl>(kIdGrid)->SetCells(m_Mark, false);
        SetModified();
    });
    onCommand(kIdGrid, [this] { OnGridClick(); });
    return SetReady();
}

void CConfigStorePage::ShowChannel()
{
    const int ch = m_nChannel;
    itemAs<QSlider>(kIdFps)->setValue(m_nStoreFps[ch]);
    itemAs<QSlider>(kIdQuality)->setValue(m_nQualityLevel[ch]);
    setItemText(kIdFpsText, QStringLiteral("%1FPS").arg(m_nStoreFps[ch]));
    setItemText(kIdQualityText, SetupText(383 + m_nQualityLevel[ch]));
}

// Does two jobs: it takes the checked drives into m_szDrive and m_byDriveCount, and it shows the
// directory and space of the selected row. Apply depends on the first job, so this is more than a
// display routine.
void CConfigStorePage::ShowDiskInformation()
{
    auto* visible = itemAs<CDriveListCtrl>(kIdDriveList);
    auto* hidden = itemAs<CDriveListCtrl>(kIdDriveListHidden);
    char letters[27] = {};
    visible->GetCheckedLetters(letters);
    m_byDriveCount = visible->GetCheckedCount();
    // The drive list may not end up empty: when the last check mark is removed, C is checked again
    // and the count set to 1.
    if (m_byDriveCount == 0) {
        visible->SetCheckedLetters("C");
        std::strcpy(m_szDrive, "C");
        m_byDriveCount = 1;
    } else {
        std::memcpy(m_szDrive, letters, sizeof m_szDrive);
        m_szDrive[26] = '\0';
    }
    // Without a current item the index is -1, and the first row is used instead.
    const int row = std::max(0, visible->indexOfTopLevelItem(visible->currentItem()));
    const char letter = hidden->LetterAt(row);
    // A row without a letter leaves the earlier directory and figures on show, though the checked
    // drives have already been taken over.
    if (!letter)
        return;
    m_nChosenDrive = row;
    m_strDirectory = std::string(1, letter) + ":\\ORBDATA";
    platform::DriveSpace space;
    // -1 stands for "unknown". If the space query fails, it passes through to both megabyte fields
    // and is shown as -1, and the bar goes to 0.
    long freeKb = -1, totalKb = -1;
    if (platform::CurrentSpaceProvider().GetSpace(letter, &space).ok()) {
        freeKb = static_cast<long>(space.freeBytes >> 10);
        totalKb = static_cast<long>(space.totalBytes >> 10);
    }
    m_nFreeMb = freeKb < 0 ? -1 : freeKb / 1024;
    m_nTotalMb = totalKb < 0 ? -1 : totalKb / 1024;
    // The bar shows the free share, not the used one: 40 GB free of 160 GB gives 25. The product
    // is formed in long long so that it cannot overflow where long has 32 bits, and the test on
    // totalKb prevents a division by zero.
    const int percent = totalKb > 0 ? static_cast<int>(static_cast<long long>(freeKb) * 100 / totalKb) : 0;
    setItemText(kIdDirectory, QString::fromStdString(m_strDirectory));
    setItemText(kIdFree, QString::number(m_nFreeMb));
    setItemText(kIdTotal, QString::number(m_nTotalMb));
    itemAs<CTextProgressCtrl>(kIdProgress)->SetPos(percent);
}

// The normal mark shows the manager's default mask, which cannot be edited. The user's mark shows
// m_Mark, and it can be edited or reset only while the watermark is switched on.
void CConfigStorePage::ShowMark()
{
    auto* grid = itemAs<CMotionGridCtrl>(kIdGrid);
    if (!m_nUserMark) {
        grid->SetCells(m_pOwnerManager->m_DefaultWmMask, true);
        grid->setEnabled(false);
        enableItem(kIdReset, false);
    } else {
        grid->SetCells(m_Mark, false);
        grid->setEnabled(m_byMark != 0);
        enableItem(kIdReset, m_byMark != 0);
    }
}

void CConfigStorePage::Activate()
{
    // The preview surfaces are requested before the base class's Activate, which comes at the end
    // once the controls show the current values.
    if (m_pDisplay)
        m_pDisplay->InitPreviewSurfaces(true);
    auto* visible = itemAs<CDriveListCtrl>(kIdDriveList);
    // The remembered row is selected first because ShowDiskInformation works from the current
    // item. A row that no longer exists leaves the selection alone.
    if (QTreeWidgetItem* chosen = visible->topLevelItem(m_nChosenDrive))
        visible->setCurrentItem(chosen);
    ShowDiskInformation();
    setCurSel(kIdChannel, m_nChannel);
    setChecked(kIdSound, m_nSound != 0);
    setItemInt(kIdMinFree, m_nThresholdMb);
    ShowChannel();
    setChecked(kIdOverwrite, m_nOverwrite != 0);
    setChecked(kIdUseMark, m_byMark != 0);
    enableItem(kIdNormal, m_byMark != 0);
    enableItem(kIdUserMark, m_byMark != 0);
    setRadioIndex(kIdNormal, m_nUserMark ? 1 : 0);
    ShowMark();
    if (!m_byMark) {
        itemAs<CMotionGridCtrl>(kIdGrid)->setEnabled(false);
        enableItem(kIdReset, false);
    }
    CConfigPage::Activate();
}

// The order matters: the preview stops first, since it draws through the display whose preview
// surfaces are then switched off. UpdateData then keeps the page-wide edits, so they are shown
// again at the next Activate even without an Apply.
void CConfigStorePage::Deactivate()
{
    StopPreview();
    if (m_pDisplay)
        m_pDisplay->InitPreviewSurfaces(false);
    UpdateData(true);
    hide();
}

// Saving gathers the page-wide settings only; rates, levels and the mask are stored by their own
// handlers. The other direction refreshes just the threshold field. The result is always true.
bool CConfigStorePage::UpdateData(bool save)
{
    if (save) {
        bool ok = false;
        const int mb = itemInt(kIdMinFree, &ok);
        // Text that is not a number, or a value of zero or less, keeps the previous threshold.
        if (ok && mb > 0)
            m_nThresholdMb = mb;
        m_nOverwrite = isChecked(kIdOverwrite) ? 1 : 0;
        m_nSound = isChecked(kIdSound) ? 1 : 0;
        m_byMark = isChecked(kIdUseMark) ? 1 : 0;
        m_nUserMark = radioIndex(kIdNormal) == 1 ? 1 : 0;
    } else {
        setItemInt(kIdMinFree, m_nThresholdMb);
    }
    return true;
}

// Milliseconds between two preview pictures, cut to a whole number: a rate of 30 gives 33 and a
// rate of 7 gives 142. A rate of zero falls back to one picture a second. The channel and the rate
// are each loaded once into a local, so the test and the division see the same value even if the
// page changes the rate meanwhile.
int CConfigStorePage::PreviewPeriod() const
{
    const int ch = std::clamp(m_nChannel.load(), 0, kChannelCount - 1);
    const int rate = m_nPreviewRate[ch].load();
    return rate > 0 ? 1000 / rate : 1000;
}

// Draws the channel selected at this moment, so a change in the channel box shows at the next
// picture without restarting the preview. Without a display engine nothing is drawn.
void CConfigStorePage::DrawPreview(ui::Dc& dc)
{
    if (m_pDisplay)
        m_pDisplay->DrawChannelPreviewToDC(std::clamp(m_nChannel.load(), 0, kChannelCount - 1), 0, 0, 319, 239, dc);
}

void CConfigStorePage::OnNormal()
{
    m_nUserMark = 0;
    ShowMark();
    SetModified();
}

void CConfigStorePage::OnUserMark()
{
    m_nUserMark = 1;
    ShowMark();
    SetModified();
}

// Switches the watermark on or off in the page's copy and enables the controls that depend on it.
// The choice between normal and user mark is kept while the watermark is off and comes back when
// it is switched on again.
void CConfigStorePage::OnUseMark()
{
    m_byMark = isChecked(kIdUseMark) ? 1 : 0;
    if (!m_byMark) {
        enableItem(kIdNormal, false);
        enableItem(kIdUserMark, false);
        itemAs<CMotionGridCtrl>(kIdGrid)->setEnabled(false);
        enableItem(kIdReset, false);
    } else {
        enableItem(kIdNormal, true);
        enableItem(kIdUserMark, true);
        itemAs<CMotionGridCtrl>(kIdGrid)->setEnabled(true);
        if (!m_nUserMark) {
            setRadioIndex(kIdNormal, 0);
            ShowMark();
            enableItem(kIdReset, true);
        } else {
            setRadioIndex(kIdNormal, 1);
            ShowMark();
        }
    }
    SetModified();
}

void CConfigStorePage::OnGridClick()
{
    auto* grid = itemAs<CMotionGridCtrl>(kIdGrid);
    // Cells are taken only from a settled grid and only for the user's mark with the watermark on.
    // Otherwise the default mask on show could be copied over the user's drawing.
    if (!grid->IsIdle() || !m_byMark || !m_nUserMark)
        return;
    std::memcpy(m_Mark, grid->Cells(), sizeof m_Mark);
    SetModified();
}

// Does nothing unless something was modified. The manager's fields are filled group by group and
// saved at the very end, so the settings file gets the complete set.
void CConfigStorePage::Apply()
{
    if (!IsModified() || !m_pOwnerManager)
        return;
    // The threshold field, check boxes and radio buttons are read now, because the steps below use
    // the members and not the controls.
    UpdateData(true);
    // 2: rates, levels and codes; the frame budget.
    for (int ch = 0; ch < kChannelCount; ++ch) {
        m_pOwnerManager->m_nStoreFps[ch] = m_nStoreFps[ch];
        m_pOwnerManager->m_nQualityLevel[ch] = m_nQualityLevel[ch];
        if (const int code = QualityCode(m_nQualityLevel[ch]))
            m_pOwnerManager->m_nCompressQuality[ch] = code;
    }
    // Called after the loop, when every channel's new rate is already in the manager.
    m_pOwnerManager->FillFrameBudget(CVornManager::BudgetSecond::kKeep);
    // 3.
    m_pOwnerManager->m_nOverwrite = m_nOverwrite;
    m_pOwnerManager->m_nUseSound = m_nSound;
    // Converts megabytes back into the manager's unit, for instance 2048 into 2.0. The manager and
    // the drive manager are given the same figure.
    m_dThreshold = static_cast<double>(m_nThresholdMb) * (1.0 / 1024.0);
    m_pOwnerManager->m_dOverwriteSize = m_dThreshold;
    // 4, 5.
    ShowDiskInformation();
    // The call above has just reread the check marks, so the letters and count passed on are
    // current and name at least one drive.
    if (IDriveManager* drives = DriveManagerOf(m_pStorage)) {
        drives->SetStoreDrive(m_szDrive, m_byDriveCount);
        drives->SetThreshold(m_dThreshold);
    }
    if (m_pStorage)
        m_pStorage->SetOverWrite(m_nOverwrite != 0);
    // 6.
    std::memset(m_pOwnerManager->m_szRecordDir, 0, sizeof m_pOwnerManager->m_szRecordDir);
    // The field was zeroed first because only the letters are copied, without a terminator;
    // otherwise a shorter list would keep letters of a longer one. The copy is limited to 26
    // letters.
    std::memcpy(m_pOwnerManager->m_szRecordDir, m_szDrive, std::min<std::size_t>(m_byDriveCount, 26));
    m_pOwnerManager->m_byDriveCount = m_byDriveCount;
    // 7.
    m_pOwnerManager->m_byWaterMarkInsert = m_byMark;
    m_pOwnerManager->m_nUseUserDefineMark = m_nUserMark;
    if (m_byMark) {
        // With the normal mark the default mask also replaces the page's own m_Mark, so a drawing
        // made earlier is gone after Apply and the user's mark then starts from the default.
        if (!m_nUserMark)
            std::memcpy(m_Mark, m_pOwnerManager->m_DefaultWmMask, sizeof m_Mark);
        std::memcpy(m_pOwnerManager->m_WmMask, m_Mark, sizeof m_Mark);
        CCaptureEngine* capture = m_pOwnerManager->GetCaptureEngine();
        for (int ch = 0; ch < kChannelCount; ++ch) {
            // A recording channel's encoder belongs to its encode thread,
            // which takes the new values between two pictures.
            if (CPosixEncodeThread* thread = capture ? capture->GetEncodeThread(ch) : nullptr)
                thread->SetWmValue(m_byMark, m_nUserMark, m_Mark);
            else if (CKV263Encoder* encoder = m_pOwnerManager->GetEncoder(ch))
                encoder->GetWmValue(m_byMark, m_nUserMark, m_Mark);
        }
        // The events are signalled in a loop of their own, after every channel's encoder or encode
        // thread has been given the new values. A channel whose event cannot be opened is skipped.
        for (int ch = 0; ch < kChannelCount; ++ch) {
            char name[32];
            // Channel 0 gives "ChangeWMEvent0". The name must match the one its listener uses, and
            // 32 bytes hold the prefix with any int.
            std::snprintf(name, sizeof name, "ChangeWMEvent%d", ch);
            if (auto event = platform::OpenNamedEvent(name, platform::ResetMode::Manual, false))
                event->Set();
        }
    }
    // 8.
    m_pOwnerManager->SaveConfig(m_pOwnerManager->GetSettingsPath());
}
