/*
 * Edits one channel's camera name, colour, captions, warning time and motion zones in a modal
 * dialog with a live preview. LoadValues copies the channel's settings from the display engine,
 * device layer and mail connector into fields and starts the preview worker; control and mouse
 * handlers then work on these fields. Colour changes go out immediately for trial, while the zones
 * in m_region wait for OnApply, which stores the fields, updates the encoder and the record
 * requests, and saves the configuration. The worker draws through this object, so it is stopped
 * before the dialog ends or is destroyed.
 */
#include "recorder/screen/CQuickSettingDlg.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QGuiApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QSignalBlocker>
#include <QSlider>

#include "codec/CKV263Encoder.h"
#include "platform/Event.h"
#include "platform/Sinks.h"
#include "recorder/core/CCaptureEngine.h"
#include "recorder/core/CDeviceLayer.h"
#include "recorder/core/CNetManager.h"
#include "recorder/core/CPosixEncodeThread.h"
#include "recorder/core/CRecordModeTable.h"
#include "recorder/core/CSMTPConnector.h"
#include "recorder/core/CVornManager.h"
#include "recorder/screen/WindowDialogStrings.h"
#include "recorder/setup/CPreviewWorker.h"
#include "recorder/setup/IConfigOwner.h"
#include "recorder/setup/PictureSliders.h"
#include "recorder/setup/RegionEditing.h"
#include "ui/Dc.h"
#include "ui/MessageBox.h"
#include "ui/SpinButton.h"
#include "ui/StringTable.h"

namespace {

constexpr int kStrSelectRegion = 35;
constexpr int kStrTooManyRegions = 36;
constexpr unsigned kNoticeBox = platform::kMbOk | ui::kMbIconExclamation | platform::kMbTopmost;

// The preview picture is painted by paintEvent, not by a control; frame 1403 is hidden. The
// kPushLike check boxes look like buttons that stay pressed, so their state is read with
// isChecked.
ui::DialogTemplate Template222()
{
    using ui::ControlKind;
    using Q = CQuickSettingDlg;
    ui::DialogTemplate t;
    t.width = Q::kWidth;
    t.height = Q::kHeight;
    t.controls = {
        {1345, ControlKind::GroupBox, 14, 6, 317, 48, 165},
        {1371, ControlKind::Label, 25, 26, 70, 15, 166},
        {Q::kIdPlace, ControlKind::Edit, 103, 23, 135, 18},
        {1446, ControlKind::GroupBox, 14, 65, 317, 186, 173},
        {1366, ControlKind::Label, 16, 93, 54, 15, 174},
        {1367, ControlKind::Label, 79, 93, 54, 15, 175},
        {1368, ControlKind::Label, 144, 93, 54, 15, 176},
        {1369, ControlKind::Label, 208, 93, 54, 15, 177},
        {1370, ControlKind::Label, 268, 93, 58, 15, 178},
        {1394, ControlKind::SliderV, 28, 110, 25, 90},
        {1396, ControlKind::SliderV, 98, 110, 25, 90},
        {1398, ControlKind::SliderV, 161, 110, 25, 90},
        {1401, ControlKind::SliderV, 224, 110, 25, 90},
        {1402, ControlKind::SliderV, 287, 110, 25, 90},
        {Q::kIdDefault, ControlKind::PushButton, 23, 207, 296, 24, 179},
        {1354, ControlKind::GroupBox, 14, 255, 317, 101, 148},
        {1352, ControlKind::Label, 25, 275, 170, 15, 289},
        {Q::kIdChannelNumber, ControlKind::CheckBox, 23, 294, 296, 24, 149, nullptr, ui::kPushLike},
        {Q::kIdCameraPlace, ControlKind::CheckBox, 23, 323, 296, 24, 150, nullptr, ui::kPushLike},
        {1389, ControlKind::GroupBox, 14, 366, 317, 59, 302},
        {1447, ControlKind::Label, 23, 395, 117, 15, 168},
        {Q::kIdSeconds, ControlKind::Edit, 151, 393, 60, 18, 0, nullptr, ui::kDigits},
        {Q::kIdSpin, ControlKind::Spin, 209, 393, 17, 18},
        {1438, ControlKind::Label, 245, 396, 79, 15, 170},
        {1403, ControlKind::Frame, 338, 11, 317, 240, 0, nullptr, ui::kHidden},
        {1359, ControlKind::GroupBox, 338, 255, 317, 170, 167},
        {Q::kIdSetMotion, ControlKind::CheckBox, 345, 278, 142, 27, 182, nullptr, ui::kPushLike},
        {Q::kIdMotionRecording, ControlKind::CheckBox, 345, 311, 142, 27, 181, nullptr, ui::kPushLike},
        {Q::kIdSmallBox, ControlKind::CheckBox, 492, 278, 156, 24, 183},
        {Q::kIdMotionMail, ControlKind::CheckBox, 492, 312, 150, 24, 363},
        {1391, ControlKind::GroupBox, 345, 350, 305, 68, 169},
        {Q::kIdSensitivity, ControlKind::SliderH, 348, 366, 294, 20},
        {1393, ControlKind::Label, 355, 395, 142, 12, 303},
        {1448, ControlKind::Label, 492, 395, 147, 14, 304},
        {ui::kIdOk, ControlKind::PushButton, 471, 434, 84, 26, 146},
        {Q::kIdCancelButton, ControlKind::PushButton, 572, 434, 84, 26, 147},
    };
    return t;
}

// Tests a point in dialog coordinates against the preview, with all four limits included. The
// callers pass the right and bottom limits because they differ: 657, 250 for presses and the left
// double click, 656, 249 for the right double click.
bool Inside(QPoint p, int right, int bottom)
{
    return p.x() >= CQuickSettingDlg::kPreviewX && p.x() <= right && p.y() >= CQuickSettingDlg::kPreviewY &&
           p.y() <= bottom;
}

} // namespace

// The channel argument goes only into the window title; the channel that is edited is read from
// the display engine in LoadValues.
CQuickSettingDlg::CQuickSettingDlg(IConfigOwner* owner, int channel)
    : ui::Dialog(owner ? owner->GetOwnerWindow() : nullptr), m_pOwner(owner), m_nTitleChannel(channel)
{
    AddWindowDialogStrings();
    buildControls(Template222());
    setKeyFilter({27, 13});
    m_pPreview = std::make_unique<CPreviewWorker>(this, kPreviewReady);
    // The worker announces a finished picture with this message; the dialog takes it over here and
    // repaints only the 320 x 240 preview area.
    onMessage(kPreviewReady, [this](std::uintptr_t, std::intptr_t) {
        m_preview = m_pPreview->TakePicture();
        update(QRect(kPreviewX, kPreviewY, 320, 240));
        return 0L;
    });
    onCommand(ui::kIdOk, [this] { OnApply(); });
    onCommand(kIdCancelButton, [this] { OnCancel(); });
    onCommand(ui::kIdCancel, [this] { OnCancel(); }); // the close box
    onCommand(kIdDefault, [this] {
        m_nBrightness = 0;
        m_nContrast = 255;
        m_nHue = 0;
        m_nSaturation = 255;
        m_nSharpness = 0;
        ShowSliders();
        SendColor();
    });
    // Each button owns one bit and leaves the others alone: with m_byCaption 0x03, releasing
    // kIdCameraPlace gives 0x01. The lambda copies id and bit because it outlives the loop.
    for (const std::pair<int, int>& flag : {std::pair{kIdChannelNumber, 0x01}, std::pair{kIdCameraPlace, 0x02}}) {
        const int id = flag.first, bit = flag.second;
        onCommand(id, [this, id, bit] {
            if (isChecked(id))
                m_byCaption |= static_cast<std::uint8_t>(bit);
            else
                m_byCaption &= static_cast<std::uint8_t>(~bit);
            update();
        });
    }
    onCommand(kIdMotionRecording, [this] { OnMotionRecording(); });
    onCommand(kIdSetMotion, [this] { OnSetMotion(); });
    onCommand(kIdSmallBox, [this] {
        m_nSmallBox = isChecked(kIdSmallBox) ? 1 : 0;
        // The box mode in the display engine changes at once, 2 for on and 1 for off; the 0 or 1
        // flag itself is stored by OnApply.
        if (m_pDisplay)
            m_pDisplay->m_nSmallBoxMode[m_nChannel] = m_nSmallBox ? 2 : 1;
    });
    onCommand(kIdMotionMail, [this] {
        m_nMotionMail = isChecked(kIdMotionMail) ? 1 : 0;
        if (m_pMail)
            m_pMail->SetEnableMotionMail(m_nChannel, static_cast<std::uint32_t>(m_nMotionMail));
    });
    onNotify(kIdSensitivity, ui::kNmReleasedCapture,
             [this] { m_nSensitivity = itemAs<QSlider>(kIdSensitivity)->value(); });
    for (int id : kSliders)
        onNotify(id, ui::kNmReleasedCapture, [this, id] { OnSlider(id, itemAs<QSlider>(id)->value()); });
    onScroll([this](const ui::ScrollNotice& notice) {
        if (!notice.vertical || notice.id == kIdSpin)
            return;
        if (notice.code == ui::kSbThumbTrack || notice.code == ui::kSbThumbPosition)
            OnSlider(notice.id, notice.position);
    });
}

CQuickSettingDlg::~CQuickSettingDlg()
{
    // The worker's draw callback uses this object, so the worker has to end before the members are
    // destroyed. It may already have been stopped by OnApply or OnCancel.
    StopPreview();
}

bool CQuickSettingDlg::OnInitDialog()
{
    setFixedSize(kWidth, kHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - QPoint(kWidth / 2, kHeight / 2));
    setWindowTitle(QString::asprintf("Quick Setting (Ch:%02d)", m_nTitleChannel + 1));
    CVornManager* manager = m_pOwner ? m_pOwner->GetVornManager() : nullptr;
    if (manager) {
        m_pDisplay = manager->GetDisplayEngine();
        m_pDeviceLayer = manager->GetDeviceLayer();
        m_pNetManager = manager->GetNetManager();
        m_pStorage = manager->GetStorageManager();
        m_pMail = manager->GetSMTPConnector();
    }
    // Ranges come before values here and for the picture sliders, because a QSlider clamps a value
    // to the range it has at that moment.
    itemAs<QSlider>(kIdSensitivity)->setRange(0, 9);
    itemAs<QSlider>(kIdSensitivity)->setValue(4);
    itemAs<QLineEdit>(kIdPlace)->setMaxLength(31);
    for (int i = 0; i < kPictureSliderCount; ++i)
        itemAs<QSlider>(kSliders[i])->setRange(kPictureSliderRanges[i].minimum, kPictureSliderRanges[i].maximum);
    // Fills the fields that the spin button and ShowValues read, so it has to come before both.
    LoadValues();
    auto* spin = itemAs<ui::SpinButton>(kIdSpin);
    spin->setRange(1, 120);
    spin->setPos(m_nSeconds);
    ShowValues();
    return true;
}

int CQuickSettingDlg::DoModal()
{
    OnInitDialog();
    return doModal();
}

void CQuickSettingDlg::LoadValues()
{
    // Without a display engine nothing is loaded and the preview does not start.
    if (!m_pDisplay)
        return;
    m_nChannel = std::clamp(m_pDisplay->GetCurrentChannel(), 0, kChannelCount - 1);
    const int ch = m_nChannel;
    m_ptStart = m_ptEnd = QPoint(0, 0);
    m_nRegionActive = m_pDisplay->m_nRegionActive[ch];
    // Bounded by the array size, so a name that fills the array without a terminating zero is
    // still read within it.
    m_strPlace.assign(m_pDisplay->m_strPlace[ch], strnlen(m_pDisplay->m_strPlace[ch], sizeof m_pDisplay->m_strPlace[ch]));
    if (m_pDeviceLayer) {
        m_pDeviceLayer->GetColor(ch, &m_nBrightness, &m_nContrast, &m_nHue, &m_nSaturation, &m_nSharpness);
        platform::TraceText(" Brightness = " + std::to_string(m_nBrightness));
    }
    // Milliseconds to whole seconds: 5000 gives 5, and 5999 also gives 5. OnApply multiplies by
    // 1000 again.
    m_nSeconds = static_cast<int>(m_pDisplay->m_dwRecTime[ch] / 1000);
    m_nSensitivity = std::clamp(static_cast<int>(m_pDisplay->m_dwMdSensitivity[ch]), 0, 9);
    m_byCaption = m_pDisplay->m_byCaption[ch];
    m_nRegionEnable = static_cast<int>(m_pDisplay->m_dwEnableMdRegion[ch]);
    m_byUseMotion = m_pDisplay->m_byUseMd[ch];
    m_nSmallBox = static_cast<int>(m_pDisplay->m_dwSmallBox[ch]);
    m_nMotionMail = m_pMail ? static_cast<int>(m_pMail->GetEnableMotionMail(ch)) : 0;
    m_region = m_pDisplay->m_MdRegion[ch];
    // A stored count outside 0..kMdRegionSlots is brought into range before the region is handed
    // to code that works on its slots.
    m_region.count = std::clamp(m_region.count, 0, kMdRegionSlots);
    // Published before the worker starts, so its first drawing already finds this channel and its
    // zones.
    PublishPreview();
    if (!m_pPreview->IsAlive())
        m_pPreview->Start([this](ui::Dc& dc) { DrawPreview(dc); }, [] { return kPeriod; });
}

void CQuickSettingDlg::ShowValues()
{
    setItemText(kIdPlace, QString::fromStdString(m_strPlace));
    setChecked(kIdMotionRecording, m_byUseMotion & 0x01);
    setChecked(kIdSetMotion, m_nRegionEnable != 0);
    // The small box and mail options can be used only while the motion setting is on; OnSetMotion
    // keeps the same rule when the button changes.
    enableItem(kIdSmallBox, m_nRegionEnable != 0);
    enableItem(kIdMotionMail, m_nRegionEnable != 0);
    setChecked(kIdSmallBox, m_nSmallBox != 0);
    setChecked(kIdMotionMail, m_nMotionMail != 0);
    setChecked(kIdChannelNumber, m_byCaption & 0x01);
    setChecked(kIdCameraPlace, m_byCaption & 0x02);
    {
        auto* slider = itemAs<QSlider>(kIdSensitivity);
        const QSignalBlocker quiet(slider);
        slider->setValue(m_nSensitivity);
    }
    ShowSliders();
    if (CVornManager::IsDisplayBoard())
        showItem(kIdSmallBox, false);
}

// The order has to match kSliders, since ShowSliders and OnSlider use one index for both and for
// PictureSliderPosition. An index outside 0..4 is clamped: -1 gives brightness, 9 gives sharpness.
int* CQuickSettingDlg::ValueField(int index) const
{
    int* const fields[5] = {&m_nBrightness, &m_nContrast, &m_nHue, &m_nSaturation, &m_nSharpness};
    return fields[std::clamp(index, 0, 4)];
}

void CQuickSettingDlg::ShowSliders()
{
    for (int i = 0; i < 5; ++i) {
        auto* slider = itemAs<QSlider>(kSliders[i]);
        const QSignalBlocker quiet(slider);
        // OnSlider uses the same function for the way back from position to value, so each mapping
        // in it has to be its own inverse.
        slider->setValue(PictureSliderPosition(i, *ValueField(i)));
        slider->update();
    }
}

void CQuickSettingDlg::OnSlider(int id, int position)
{
    const int* found = std::find(std::begin(kSliders), std::end(kSliders), id);
    // An id outside kSliders is dropped without sending anything, so the scroll handler need not
    // sort out other vertical sliders.
    if (found == std::end(kSliders))
        return;
    const int index = static_cast<int>(found - std::begin(kSliders));
    *ValueField(index) = PictureSliderPosition(index, position);
    SendColor();
}

void CQuickSettingDlg::SendColor()
{
    // The final false marks a trial colour; OnApply makes the same call with true.
    if (m_pDeviceLayer)
        m_pDeviceLayer->SetColor(m_nChannel, m_nBrightness, m_nContrast, m_nHue, m_nSaturation, m_nSharpness, false);
}

void CQuickSettingDlg::OnMotionRecording()
{
    if (!isChecked(kIdMotionRecording)) {
        // Only bit 0x01 belongs to this button; the other bits of m_byUseMotion stay as they were
        // loaded.
        m_byUseMotion &= static_cast<std::uint8_t>(~0x01);
        return;
    }
    // Motion recording needs a zone: without one the button is released again and m_byUseMotion
    // stays as it was.
    if (m_nRegionActive == 0) {
        ui::messageBox(kStrSelectRegion, kStrNotification, kNoticeBox);
        setChecked(kIdMotionRecording, false);
        return;
    }
    m_byUseMotion |= 0x01;
}

void CQuickSettingDlg::OnSetMotion()
{
    const bool on = isChecked(kIdSetMotion);
    if (on && m_nRegionActive == 0) {
        ui::messageBox(kStrSelectRegion, kStrNotification, kNoticeBox);
        setChecked(kIdSetMotion, false);
        return;
    }
    m_nRegionEnable = on ? 1 : 0;
    enableItem(kIdSmallBox, on);
    enableItem(kIdMotionMail, on);
}

// --- the preview and the regions ------------------------------------------------------------------

void CQuickSettingDlg::PublishPreview()
{
    // Each change of m_region in this class is followed by this call, which hands the zones and
    // the drag points over for DrawPreview to draw.
    RegionEditor::PublishPreview(m_nChannel, m_region, m_ptStart, m_ptEnd, QPoint(kPreviewX, kPreviewY));
}

void CQuickSettingDlg::DrawPreview(ui::Dc& dc)
{
    DrawPublishedPreview(m_pDisplay, dc);
}

void CQuickSettingDlg::StopPreview()
{
    if (m_pPreview)
        m_pPreview->Stop();
}

void CQuickSettingDlg::paintEvent(QPaintEvent* event)
{
    // The base paints first, so the picture lies on top. Until the first picture arrives m_preview
    // is null and nothing more is drawn.
    ui::Dialog::paintEvent(event);
    if (m_preview.isNull())
        return;
    QPainter painter(this);
    painter.drawImage(QPoint(kPreviewX, kPreviewY), m_preview);
}

void CQuickSettingDlg::mousePressEvent(QMouseEvent* event)
{
    MousePress(event);
    ui::Dialog::mousePressEvent(event);
}

void CQuickSettingDlg::mouseMoveEvent(QMouseEvent* event)
{
    MouseMove(event);
    ui::Dialog::mouseMoveEvent(event);
}

void CQuickSettingDlg::mouseReleaseEvent(QMouseEvent* event)
{
    MouseRelease(event);
    ui::Dialog::mouseReleaseEvent(event);
}

void CQuickSettingDlg::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Not the base's, which would take the second click as a press.
    MouseDoubleClick(event);
}

void CQuickSettingDlg::LeftDown(QPoint p)
{
    // A press during a drag with either button is ignored, so a second button cannot overwrite the
    // start point of the first.
    if (m_drag != Drag::None || !Inside(p, 657, 250))
        return;
    m_ptStart = m_ptEnd = p;
    // The cursor stays on the preview (right and bottom exclusive).
    m_confine = QRect(QPoint(kPreviewX, kPreviewY), QPoint(657, 250));
    m_drag = Drag::Left;
    PublishPreview();
}

void CQuickSettingDlg::RightDown(QPoint p)
{
    if (m_drag != Drag::None || !Inside(p, 657, 250))
        return;
    m_ptStart = m_ptEnd = p;
    m_confine = QRect(QPoint(kPreviewX, kPreviewY), QPoint(655, 248));
    // Nothing is published for the right button, here or in Move: its drag only leads to the point
    // that RightUp uses and shows no box.
    m_drag = Drag::Right;
}

void CQuickSettingDlg::Move(QPoint p)
{
    if (m_drag == Drag::None)
        return;
    m_ptEnd = Confined(p);
    if (m_drag == Drag::Left)
        PublishPreview();
}

void CQuickSettingDlg::LeftUp(QPoint released)
{
    if (m_drag != Drag::Left)
        return;
    const QPoint p = Confined(released);
    // In the case of too many zones this runs before the message box, so mouse moves while the box
    // is open no longer count as dragging.
    const auto endDrag = [this] {
        m_drag = Drag::None;
        m_confine = QRect();
        PublishPreview();
    };
    const int code = m_pDisplay ? m_pDisplay->m_byResolution[m_nChannel] : 0;
    switch (AddRegionBox(m_region, m_ptStart, p, QPoint(kPreviewX, kPreviewY), code)) {
    case RegionDrawn::Click:
        // A click without a real drag adds no zone. The zeroed points leave no box to draw, and
        // m_nRegionActive stays as it was.
        m_ptStart = m_ptEnd = QPoint(0, 0);
        endDrag();
        return;
    case RegionDrawn::Full:
        endDrag();
        ui::messageBox(kStrTooManyRegions, kStrNotification, kNoticeBox);
        return;
    case RegionDrawn::Added:
    case RegionDrawn::NotKept: break; // the zones count as present either way
    }
    m_nRegionActive = 1;
    endDrag();
}

void CQuickSettingDlg::RightUp(QPoint released)
{
    if (m_drag != Drag::Right)
        return;
    // RemoveRegionBoxAt takes a point relative to the picture, so the preview's corner is
    // subtracted: a point 100 to the right of and 50 below that corner becomes (100, 50).
    if (RemoveRegionBoxAt(m_region, Confined(released) - QPoint(kPreviewX, kPreviewY)))
        m_nRegionActive = 0;
    m_ptStart = m_ptEnd = QPoint(0, 0);
    m_drag = Drag::None;
    m_confine = QRect();
    PublishPreview();
}

void CQuickSettingDlg::LeftDoubleClick(QPoint p)
{
    if (Inside(p, 657, 250)) {
        // The cells in the display engine are filled at once, whereas m_region reaches it only
        // through SetRegion in OnApply.
        if (m_pDisplay)
            m_pDisplay->FillMotionCells(m_nChannel, 1);
        m_nRegionActive = 1;
    }
    SetWholePictureRegion(m_region);
    PublishPreview();
}

void CQuickSettingDlg::RightDoubleClick(QPoint p)
{
    // With m_nRegionActive at 0, OnApply clears both motion requests whatever the check boxes
    // show.
    if (Inside(p, 656, 249))
        m_nRegionActive = 0;
    m_region = {};
    PublishPreview();
}

// --- Ok and Cancel ------------------------------------------------------------------------------

void CQuickSettingDlg::OnApply()
{
    // 1. The controls into the fields; a warning time outside 1..120 is refused.
    if (!exchangeInt(kIdSeconds, m_nSeconds, true, 1, 120))
        return;
    // Nothing has been stored up to this point, so a refused time leaves the dialog open and the
    // stored settings as they were.
    m_strPlace = itemText(kIdPlace).toStdString();
    // Read again from the slider, since m_nSensitivity otherwise follows only the mouse release
    // and would miss a change made with the keyboard.
    m_nSensitivity = itemAs<QSlider>(kIdSensitivity)->value();
    CVornManager* owner = m_pOwner ? m_pOwner->GetVornManager() : nullptr;
    const int ch = m_nChannel;
    if (m_pDeviceLayer) {
        m_pDeviceLayer->SetColor(ch, m_nBrightness, m_nContrast, m_nHue, m_nSaturation, m_nSharpness, true);
        platform::TraceText(" Brightness = " + std::to_string(m_nBrightness));
    }
    if (m_pDisplay) {
        CDisplayEngine& display = *m_pDisplay;
        display.m_dwRecTime[ch] = static_cast<std::uint32_t>(m_nSeconds) * 1000;
        display.SetPlace(ch, m_strPlace);
        // SetPlace comes first, because SetCameraPlaces is given the display engine's whole name
        // table and has to find the new name in it.
        if (m_pNetManager)
            m_pNetManager->SetCameraPlaces(display.m_strPlace);
        display.m_byUseMd[ch] = m_byUseMotion;
        display.m_dwEnableMdRegion[ch] = static_cast<std::uint32_t>(m_nRegionEnable);
        display.m_dwMdSensitivity[ch] = static_cast<std::uint32_t>(m_nSensitivity);
        display.m_dwSmallBox[ch] = static_cast<std::uint32_t>(m_nSmallBox);
        display.m_nRegionActive[ch] = m_nRegionActive;
        // BuildMotionCellMap below is given only the channel, so the region has to be stored
        // before it runs.
        display.SetRegion(ch, m_region);
        if (m_pMail)
            m_pMail->SetEnableMotionMail(ch, static_cast<std::uint32_t>(m_nMotionMail));
        // The cell map from all the regions; without an enabled one the map stays.
        bool regions = false;
        for (int slot = 0; slot < kMdRegionSlots; ++slot)
            regions = regions || m_region.enabled[slot] != 0;
        if (regions)
            display.BuildMotionCellMap(ch);
        // The new zones reach the encoder through its encode thread.
        const int code = display.m_byResolution[ch];
        // The encoder is called directly only when the channel has no encode thread. In both cases
        // the block grid is fetched after BuildMotionCellMap has had its turn.
        CCaptureEngine* capture = owner ? owner->GetCaptureEngine() : nullptr;
        if (CPosixEncodeThread* thread = capture ? capture->GetEncodeThread(ch) : nullptr)
            thread->SetMdValue(code, m_nSensitivity, display.GetMdBlockGrid());
        else if (CKV263Encoder* encoder = owner ? owner->GetEncoder(ch) : nullptr)
            encoder->SetMdValue(ch, code, m_nSensitivity, display.GetMdBlockGrid());
        CRecordModeTable* requests = CRecordModeTable::Instance();
        // A request needs both the setting and a zone. Otherwise its bit is cleared and the stored
        // setting is corrected as well, so that the saved configuration agrees: m_byUseMotion 0x03
        // without a zone is stored as 0x02. The second request below follows the same rule.
        if ((m_byUseMotion & 0x01) && m_nRegionActive != 0) {
            requests->SetBits(ch, kRequestMotion);
        } else {
            requests->ClearBits(ch, kRequestMotion);
            display.m_byUseMd[ch] &= static_cast<std::uint8_t>(~0x01);
        }
        if (m_nRegionEnable == 1 && m_nRegionActive != 0) {
            requests->SetBits(ch, kRequestSetMotion);
        } else {
            requests->ClearBits(ch, kRequestSetMotion);
            display.m_dwEnableMdRegion[ch] = 0;
        }
        // The caption record: the channel's encode thread writes it into the
        // recording (only that thread writes into its record file).
        char name[32];
        std::snprintf(name, sizeof name, "ChangeCAPEvent%d", ch);
        if (auto event = platform::OpenNamedEvent(name, platform::ResetMode::Manual, false))
            event->Set();
        display.m_byCaption[ch] = m_byCaption;
    }
    // SaveConfig is given only a path, so the values to be saved have to be in the engines by now.
    if (owner)
        owner->SaveConfig(owner->GetSettingsPath());
    StopPreview();
    if (CVornManager::IsDisplayBoard() && m_pDisplay)
        m_pDisplay->RedrawBoardScreen();
    endDialog(ui::kIdOk);
}

void CQuickSettingDlg::OnCancel()
{
    if (m_pPreview)
        m_pPreview->Stop();
    // Has the device layer apply the channel's own colour again, in place of the trial colours
    // that SendColor sent.
    if (m_pDeviceLayer)
        m_pDeviceLayer->ApplyColor(m_nChannel);
    endDialog(ui::kIdCancel);
}

int OpenQuickSettingDialog(IConfigOwner& owner)
{
    CVornManager* manager = owner.GetVornManager();
    CDisplayEngine* display = manager ? manager->GetDisplayEngine() : nullptr;
    // Without a display engine the title shows channel 0 as Ch:01. LoadValues asks the display
    // engine for the current channel again by itself.
    auto dialog = std::make_unique<CQuickSettingDlg>(&owner, display ? display->GetCurrentChannel() : 0);
    return dialog->DoModal();
}
