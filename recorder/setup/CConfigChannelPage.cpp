/*
 * Keeps a working copy of the channel settings, which controls edit and Apply writes to the engine
 * objects; picture values are the exception and reach the boards while a slider moves.
 * OnInitDialog loads the copy from the device layer, the display engine and the owner, then
 * connects the handlers that change it and mark the page modified. What the preview draws from the
 * copy goes through ShareOverlay, which stores it under a lock for DrawPreview. Apply ends by
 * saving the configuration, while CancelChanges only has to undo the live picture values.
 */
#include "recorder/setup/CConfigChannelPage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <QColorDialog>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

#include "platform/Event.h"
#include "recorder/core/CDeviceLayer.h"
#include "recorder/core/CDisplayEngine.h"
#include "recorder/core/CNetManager.h"
#include "recorder/core/CVornManager.h"
#include "recorder/setup/IConfigOwner.h"
#include "recorder/setup/PictureSliders.h"
#include "recorder/setup/SetupText.h"
#include "ui/Dc.h"
#include "ui/Fonts.h"
#include "ui/SpinButton.h"
#include "ui/controls/CFontComboBox.h"

namespace {

// The colours keep red in the low byte, while a style sheet wants red first, so the bytes are
// written from the low one up, two hex digits each: 0x8000FF gives "#ff0080".
QString ColorStyle(std::uint32_t color)
{
    return QStringLiteral("background-color: #%1%2%3; border: 1px solid black;")
        .arg(color & 0xFF, 2, 16, QLatin1Char('0'))
        .arg((color >> 8) & 0xFF, 2, 16, QLatin1Char('0'))
        .arg((color >> 16) & 0xFF, 2, 16, QLatin1Char('0'));
}

} // namespace

CConfigChannelPage::CConfigChannelPage() : CConfigPage(kTemplateId) {}

ui::DialogTemplate CConfigChannelPage::Template() const
{
    using ui::ControlKind;
    ui::DialogTemplate t;
    auto add = [&t](int id, ControlKind kind, int x, int y, int w, int h, int textId = 0, const char* text = nullptr,
                    unsigned flags = 0) { t.controls.push_back({id, kind, x, y, w, h, textId, text, flags}); };
    add(1345, ControlKind::GroupBox, 12, 5, 427, 72, 165);
    add(kIdChannel, ControlKind::ComboDropList, 22, 23, 130, 20);
    add(kIdApplyAll, ControlKind::PushButton, 300, 21, 130, 24, 180);
    add(1371, ControlKind::Label, 22, 51, 60, 16, 166);
    add(kIdPlace, ControlKind::Edit, 90, 49, 340, 20);
    add(1373, ControlKind::GroupBox, 12, 82, 427, 46, 171);
    add(1347, ControlKind::Label, 22, 101, 80, 16, 172);
    add(kIdSeconds, ControlKind::Edit, 110, 99, 50, 20, 0, nullptr, ui::kDigits | ui::kReadOnly);
    add(kIdSpin, ControlKind::Spin, 160, 99, 18, 20);
    add(1348, ControlKind::Label, 186, 101, 40, 16, 170);
    add(1349, ControlKind::GroupBox, 12, 133, 427, 78, 148);
    add(1350, ControlKind::Label, 22, 150, 200, 16, 289);
    add(1351, ControlKind::Label, 230, 150, 200, 16, 290);
    add(kIdChannelNumber, ControlKind::CheckBox, 22, 168, 200, 16, 149);
    add(kIdCameraPlace, ControlKind::CheckBox, 22, 188, 200, 16, 150);
    add(kIdPlaybackChannel, ControlKind::CheckBox, 230, 168, 200, 16, 151);
    add(kIdPlaybackTime, ControlKind::CheckBox, 230, 188, 200, 16, 152);
    add(1352, ControlKind::GroupBox, 12, 216, 427, 180, 153);
    add(1353, ControlKind::Label, 22, 234, 150, 16, 291);
    add(1354, ControlKind::Label, 200, 234, 80, 16, 155);
    add(1355, ControlKind::Label, 300, 234, 80, 16, 156);
    for (int row = 0; row < 5; ++row)
        add(1356 + row, ControlKind::Label, 22, 256 + 24 * row, 170, 16, 157 + row);
    // Caption and shadow swatch of each row (the select line has no shadow).
    const int rows[9][2] = {{0, 0}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {3, 0}, {3, 1}, {4, 0}, {4, 1}};
    // The index is also the colour's index in m_crColors, so this table must keep the order of
    // kSwatches. Entry 4 is {2, 1}: third row, shadow column, placed at x = 300, y = 302.
    for (int i = 0; i < 9; ++i)
        add(kSwatches[i], ControlKind::PushButton, 200 + 100 * rows[i][1], 254 + 24 * rows[i][0], 60, 20);
    add(kIdColorDefault, ControlKind::PushButton, 350, 364, 80, 24, 154);
    add(1362, ControlKind::GroupBox, 12, 401, 427, 86, 162);
    add(1363, ControlKind::Label, 22, 420, 120, 16, 163);
    add(1364, ControlKind::Label, 300, 420, 120, 16, 164);
    // The font box is a custom control, so the template carries a function that makes it;
    // OnInitDialog fetches it by id as a CFontComboBox and fills it.
    t.controls.push_back({kIdFont, ControlKind::Custom, 22, 440, 260, 24, 0, nullptr, 0,
                          [](QWidget* parent) -> QWidget* { return new CFontComboBox(parent); }});
    add(kIdFontSize, ControlKind::ComboDropList, 300, 440, 80, 24);
    add(1403, ControlKind::Frame, 446, 11, 315, 240);
    add(1365, ControlKind::GroupBox, 446, 260, 317, 224, 173);
    // Label and slider share the 60-pixel step and the same centre: 456 + 58 / 2 and 469 + 32 / 2
    // are both 485 for the first pair. Changing one width means moving the other.
    for (int i = 0; i < 5; ++i) {
        add(1366 + i, ControlKind::Label, 456 + 60 * i, 278, 58, 16, 174 + i, nullptr, ui::kCenter);
        add(kSliders[i], ControlKind::SliderV, 469 + 60 * i, 298, 32, 110);
    }
    add(kIdVideoDefault, ControlKind::PushButton, 560, 440, 100, 26, 179);
    return t;
}

// Measured from the right edge: on a page 775 wide this gives x = 446, the left edge of the frame
// that Template places for the picture.
QPoint CConfigChannelPage::PreviewOrigin() const
{
    return {PageRect().width() - 329, 10};
}

// Fails before touching a control when the owner, device layer or display engine is absent, since
// later methods use those two pointers unchecked. The net manager may be null; Apply tests for it.
// SetReady comes last, after the controls are filled and the handlers connected.
bool CConfigChannelPage::OnInitDialog()
{
    CVornManager* owner = GetOwnerManager();
    if (!owner)
        return false;
    m_pDeviceLayer = owner->GetDeviceLayer();
    m_pDisplay = owner->GetDisplayEngine();
    m_pNetManager = owner->GetNetManager();
    if (!m_pDeviceLayer || !m_pDisplay)
        return false;
    CConfigPage::OnInitDialog();
    auto* font = itemAs<CFontComboBox>(kIdFont);
    font->FillFontList();
    auto* channels = itemAs<QComboBox>(kIdChannel);
    for (int ch = 1; ch <= kChannelCount; ++ch)
        channels->addItem(QStringLiteral("Channel %1").arg(ch));
    auto* sizes = itemAs<QComboBox>(kIdFontSize);
    // List index and font size differ by 12: index 0 is size 12 and index 8 is size 20. Activate
    // and the size handler both rely on this offset.
    for (int size = 12; size <= 20; ++size)
        sizes->addItem(QString::number(size));
    itemAs<QLineEdit>(kIdPlace)->setMaxLength(31);

    for (int ch = 0; ch < kChannelCount; ++ch) {
        Video& v = m_Video[ch];
        m_pDeviceLayer->GetColor(ch, &v.brightness, &v.contrast, &v.hue, &v.saturation, &v.sharpness);
        // The engine keeps names in fixed buffers; strnlen stops at 32 characters even if no
        // terminating zero is found.
        m_strPlace[ch].assign(m_pDisplay->m_strPlace[ch], strnlen(m_pDisplay->m_strPlace[ch], 32));
    }
    m_nMilliseconds = owner->m_nSwitchingTime;
    // Whole seconds only: 3500 ms is shown as 3, and goes back as 3000 once the page is left or
    // applied.
    m_nSeconds = m_nMilliseconds / 1000;
    setCurSel(kIdChannel, 0);
    auto* spin = itemAs<ui::SpinButton>(kIdSpin);
    spin->setRange(1, 120);
    spin->setPos(m_nSeconds);
    for (int i = 0; i < kPictureSliderCount; ++i)
        itemAs<QSlider>(kSliders[i])->setRange(kPictureSliderRanges[i].minimum, kPictureSliderRanges[i].maximum);
    m_strFont.assign(m_pDisplay->m_szCaptionFont, strnlen(m_pDisplay->m_szCaptionFont, 50));
    m_nFontSize = m_pDisplay->m_nCaptionFontSize;
    // This order is shared by kSwatches, by the colour indexes in DrawPreviewPicture and by the
    // pointer table in Apply. A colour moved in one place has to move in all of them.
    m_crColors = {m_pDisplay->m_crSelectLine, m_pDisplay->m_crNormal, m_pDisplay->m_crNormalOut,
                  m_pDisplay->m_crSch,        m_pDisplay->m_crSchOut,  m_pDisplay->m_crMd,
                  m_pDisplay->m_crMdOut,      m_pDisplay->m_crRec,     m_pDisplay->m_crRecOut};
    // One set of flags stands for all channels here, so a flag set on any of the first four counts
    // as set, and bit 0x10 is dropped: 0x01 and 0x12 give 0x13, then 0x03. Apply writes the result
    // to every channel. The playback flags come from channel 0 alone.
    m_byCaption = static_cast<std::uint8_t>(
        (m_pDisplay->m_byCaption[0] | m_pDisplay->m_byCaption[1] | m_pDisplay->m_byCaption[2] |
         m_pDisplay->m_byCaption[3]) & ~0x10);
    m_bySearchCaption = m_pDisplay->m_bySearchCaption[0];
    ShowChannel();
    PaintSwatches();
    ShareOverlay();

    // The seconds are read before the channel changes and written back after, so a value just
    // typed is kept. The clamp turns the -1 of an empty selection into channel 0. ShareOverlay
    // follows the change, or the preview would stay on the old channel.
    onNotify(kIdChannel, ui::kCbnSelChange, [this] {
        UpdateData(true);
        m_nChannel = std::clamp(curSel(kIdChannel), 0, kChannelCount - 1);
        ShowChannel();
        UpdateData(false);
        ShareOverlay();
    });
    onNotify(kIdPlace, ui::kEnChange, [this] {
        if (!isVisible())
            return;
        m_strPlace[m_nChannel] = itemText(kIdPlace).toStdString();
        ShareOverlay();
        SetModified();
    });
    // The spin button only marks the page modified here; its value is read from the edit field by
    // UpdateData. Sliders are applied while the thumb is dragged, and once more on release through
    // the handler below.
    onScroll([this](const ui::ScrollNotice& notice) {
        if (notice.id == kIdSpin) {
            SetModified();
            return;
        }
        if (notice.code == ui::kSbThumbTrack || notice.code == ui::kSbThumbPosition)
            OnSlider(notice.id, notice.position);
    });
    for (int id : kSliders)
        onNotify(id, ui::kNmReleasedCapture, [this, id] { OnSlider(id, itemAs<QSlider>(id)->value()); });
    // In field order: brightness 0, contrast 255, hue 0, saturation 255, sharpness 0. Only the
    // selected channel is reset, and its boards show it before Apply.
    onCommand(kIdVideoDefault, [this] {
        m_Video[m_nChannel] = {0, 255, 0, 255, 0};
        ShowChannel();
        ApplyLive(m_nChannel);
        SetModified();
    });
    // Copies the five picture values of the selected channel to all channels and shows them live.
    // Place names stay per channel; the edit field is merely stored for the selected one.
    onCommand(kIdApplyAll, [this] {
        UpdateData(true);
        m_strPlace[m_nChannel] = itemText(kIdPlace).toStdString();
        for (int ch = 0; ch < kChannelCount; ++ch) {
            m_Video[ch] = m_Video[m_nChannel];
            ApplyLive(ch);
        }
        m_nMilliseconds = m_nSeconds * 1000;
        SetModified();
    });
    // Each check box is tied to the byte it changes and its bit in that byte. The same bit may
    // mean different things in the two bytes: 0x01 is the channel number in m_byCaption and the
    // time in m_bySearchCaption.
    const std::pair<int, std::pair<std::uint8_t*, std::uint8_t>> flags[] = {
        {kIdChannelNumber, {&m_byCaption, 0x01}},
        {kIdCameraPlace, {&m_byCaption, 0x02}},
        {kIdPlaybackChannel, {&m_bySearchCaption, 0x04}},
        {kIdPlaybackTime, {&m_bySearchCaption, 0x01}}};
    for (const auto& [id, flag] : flags) {
        // The handler keeps its own copy of pointer and mask, because the table is gone when
        // OnInitDialog returns. The pointer itself aims at a member and stays valid as long as the
        // page.
        const auto bits = flag;
        onCommand(id, [this, id, bits] {
            if (isChecked(id))
                *bits.first |= bits.second;
            else
                *bits.first &= static_cast<std::uint8_t>(~bits.second);
            ShareOverlay();
            update();
            SetModified();
        });
    }
    for (int i = 0; i < 9; ++i)
        onCommand(kSwatches[i], [this, i] { OnSwatch(i); });
    onCommand(kIdColorDefault, [this] {
        m_crColors = kDefaultColors;
        PaintSwatches();
        ShareOverlay();
        SetModified();
    });
    onNotify(kIdFont, ui::kCbnSelChange, [this] {
        m_strFont = itemAs<QComboBox>(kIdFont)->currentText().toStdString();
        SetModified();
    });
    onNotify(kIdFontSize, ui::kCbnSelChange, [this] {
        m_nFontSize = curSel(kIdFontSize) + 12;
        SetModified();
    });
    return SetReady();
}

// Fills the sliders and the place field from the working copy. Signals are blocked meanwhile, so
// that showing a channel isn't taken for an edit by the user.
void CConfigChannelPage::ShowChannel()
{
    const Video& v = m_Video[m_nChannel];
    const int values[5] = {v.brightness, v.contrast, v.hue, v.saturation, v.sharpness};
    for (int i = 0; i < 5; ++i) {
        auto* slider = itemAs<QSlider>(kSliders[i]);
        const QSignalBlocker quiet(slider);
        // OnSlider uses this same function for the way back, so it has to be its own inverse for a
        // value to survive being shown and read again.
        slider->setValue(PictureSliderPosition(i, values[i]));
    }
    const QSignalBlocker quiet(item(kIdPlace));
    setItemText(kIdPlace, QString::fromStdString(m_strPlace[m_nChannel]));
}

// Refills the controls from the working copy, not from the engine, so edits made before switching
// to another tab are still there on return.
void CConfigChannelPage::Activate()
{
    ShowChannel();
    m_nSeconds = m_nMilliseconds / 1000;
    auto* font = itemAs<QComboBox>(kIdFont);
    // A font that isn't in the list gives index -1, which leaves the box without a selection.
    font->setCurrentIndex(font->findText(QString::fromStdString(m_strFont), Qt::MatchExactly));
    setCurSel(kIdFontSize, m_nFontSize - 12);
    setChecked(kIdChannelNumber, m_byCaption & 0x01);
    setChecked(kIdCameraPlace, m_byCaption & 0x02);
    setChecked(kIdPlaybackChannel, m_bySearchCaption & 0x04);
    setChecked(kIdPlaybackTime, m_bySearchCaption & 0x01);
    ShareOverlay();
    CConfigPage::Activate();
}

// Counterpart of Activate: takes the seconds field into m_nMilliseconds, from which Activate
// derives the seconds again. Without this step a typed switching time would be lost on a tab
// change.
void CConfigChannelPage::Deactivate()
{
    StopPreview();
    UpdateData(true);
    m_nMilliseconds = m_nSeconds * 1000;
    hide();
}

// Moves the seconds between field and member, in the direction given by save, with 1 to 120 as
// limits. Apply writes nothing when this returns false.
bool CConfigChannelPage::UpdateData(bool save)
{
    if (!exchangeInt(kIdSeconds, m_nSeconds, save, 1, 120))
        return false;
    if (!save)
        itemAs<ui::SpinButton>(kIdSpin)->setPos(m_nSeconds);
    return true;
}

void CConfigChannelPage::OnSlider(int id, int position)
{
    const auto it = std::find(kSliders.begin(), kSliders.end(), id);
    if (it == kSliders.end())
        return;
    Video& v = m_Video[m_nChannel];
    // Same order as kSliders, since the slider's position in that array picks the field. An id
    // from another control was turned away above.
    int* fields[5] = {&v.brightness, &v.contrast, &v.hue, &v.saturation, &v.sharpness};
    const int index = static_cast<int>(it - kSliders.begin());
    *fields[index] = PictureSliderPosition(index, position);
    ApplyLive(m_nChannel);
    SetModified();
}

// Shows the values on the boards without making them the stored ones: the last argument is false
// here and true in Apply. CancelChanges depends on this to bring the stored values back.
void CConfigChannelPage::ApplyLive(int channel)
{
    const Video& v = m_Video[channel];
    m_pDeviceLayer->SetColor(channel, v.brightness, v.contrast, v.hue, v.saturation, v.sharpness, false);
}

void CConfigChannelPage::PaintSwatches()
{
    for (int i = 0; i < 9; ++i)
        if (QWidget* swatch = item(kSwatches[i]))
            swatch->setStyleSheet(ColorStyle(m_crColors[i]));
}

// Unpacks the colour for the dialog and packs the choice the same way, red lowest: 0x8000FF opens
// as red 255, green 0, blue 128. A cancelled dialog returns an invalid colour, and the old one
// stays.
void CConfigChannelPage::OnSwatch(int index)
{
    const std::uint32_t c = m_crColors[index];
    const QColor initial(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
    const QColor chosen = QColorDialog::getColor(initial, this, QString(), QColorDialog::DontUseNativeDialog);
    if (chosen.isValid()) {
        m_crColors[index] = static_cast<std::uint32_t>(chosen.red()) |
                            (static_cast<std::uint32_t>(chosen.green()) << 8) |
                            (static_cast<std::uint32_t>(chosen.blue()) << 16);
        ShareOverlay();
        SetModified();
    }
    PaintSwatches();
}

// Call this after changing the channel, the caption flags, a colour or the place name; the preview
// sees none of them otherwise. The mutex isn't recursive, so the caller must not hold it.
void CConfigChannelPage::ShareOverlay()
{
    std::lock_guard lock(m_shareLock);
    m_shared.channel = m_nChannel;
    m_shared.caption = m_byCaption;
    m_shared.colors = m_crColors;
    m_shared.place = m_strPlace[m_nChannel];
}

void CConfigChannelPage::DrawPreview(ui::Dc& dc)
{
    // The lock covers only the copy. Drawing works on the private copy, so the GUI thread never
    // waits in ShareOverlay for a picture to be finished.
    PreviewOverlay overlay;
    {
        std::lock_guard lock(m_shareLock);
        overlay = m_shared;
    }
    DrawPreviewPicture(m_pDisplay, overlay, dc);
}

// Uses nothing but its arguments, so it doesn't touch the working copy that the GUI thread may be
// changing. Without a display engine the picture is left out and the text appears in a default
// font.
void CConfigChannelPage::DrawPreviewPicture(CDisplayEngine* display, const PreviewOverlay& overlay, ui::Dc& dc)
{
    if (display)
        display->DrawChannelToDC(overlay.channel, 0, 0, 319, 239, dc);
    // The caption font is the display engine's current one: a font edit
    // shows only after Apply.
    QFont font;
    if (display)
        font = ui::makeFont(std::string_view(display->m_szCaptionFont, strnlen(display->m_szCaptionFont, 50)),
                            display->m_nCaptionFontSize);
    dc.selectFont(font);
    dc.setBkMode(ui::BkMode::Transparent);
    // The shadow is drawn first, one pixel right and down, so that the text lies on top of it.
    const auto shadowed = [&dc](int x, int y, const QString& text, std::uint32_t color, std::uint32_t shadow) {
        dc.setTextColor(shadow);
        dc.textOut(x + 1, y + 1, text);
        dc.setTextColor(color);
        dc.textOut(x, y, text);
    };
    const auto& c = overlay.colors;
    // Channels count from 0 inside and from 1 on screen: channel 0 reads "Ch:01". The flags govern
    // this line and the place name; the three captions after them are drawn regardless, each with
    // its own colour pair.
    if (overlay.caption & 0x01)
        shadowed(3, 3, QString::asprintf("Ch:%02d", overlay.channel + 1), c[1], c[2]);
    if (overlay.caption & 0x02)
        shadowed(3, 20, QString::fromStdString(overlay.place), c[1], c[2]);
    shadowed(293, 3, SetupText(92), c[7], c[8]);
    shadowed(53, 3, SetupText(95), c[3], c[4]);
    shadowed(82, 3, SetupText(93), c[5], c[6]);
}

// Does nothing on an unmodified page or when the seconds can't be read; both tests come before the
// first write, so the engine isn't left half changed by them.
void CConfigChannelPage::Apply()
{
    if (!IsModified())
        return;
    CVornManager* owner = GetOwnerManager();
    if (!owner || !UpdateData(true))
        return;
    // The preview reads the display engine's font, which changes here.
    StopPreview();
    for (int ch = 0; ch < kChannelCount; ++ch) {
        const Video& v = m_Video[ch];
        m_pDeviceLayer->SetColor(ch, v.brightness, v.contrast, v.hue, v.saturation, v.sharpness, true);
        m_pDisplay->SetPlace(ch, m_strPlace[ch]);
        char name[32];
        // One named event per channel, "ChangeCAPEvent0" for the first, set after that channel's
        // colour and place are in. A channel whose event can't be opened is passed over.
        std::snprintf(name, sizeof name, "ChangeCAPEvent%d", ch);
        if (auto event = platform::OpenNamedEvent(name, platform::ResetMode::Manual, false))
            event->Set();
    }
    // Has to follow the loop, because it hands over the display engine's whole table of names,
    // which the loop has just filled.
    if (m_pNetManager)
        m_pNetManager->SetCameraPlaces(m_pDisplay->m_strPlace);
    m_nMilliseconds = m_nSeconds * 1000;
    owner->m_nSwitchingTime = m_nMilliseconds;
    if (IConfigOwner* window = GetOwner())
        window->SetRotationInterval(m_nMilliseconds);
    for (int ch = 0; ch < kChannelCount; ++ch) {
        m_pDisplay->m_byCaption[ch] = m_byCaption;
        m_pDisplay->m_bySearchCaption[ch] = m_bySearchCaption;
    }
    m_pDisplay->SetCaptionFont(m_strFont, m_nFontSize);
    // The engine's colours are atomics, so each one is replaced whole, but the nine are not
    // changed as a group: a reader may briefly see new and old ones together.
    std::atomic<std::uint32_t>* colors[9] = {
        &m_pDisplay->m_crSelectLine, &m_pDisplay->m_crNormal, &m_pDisplay->m_crNormalOut,
        &m_pDisplay->m_crSch,        &m_pDisplay->m_crSchOut, &m_pDisplay->m_crMd,
        &m_pDisplay->m_crMdOut,      &m_pDisplay->m_crRec,    &m_pDisplay->m_crRecOut};
    for (int i = 0; i < 9; ++i)
        *colors[i] = m_crColors[i];
    // SaveConfig is given just a path and no values, so it must come after all the writes above.
    owner->SaveConfig(owner->GetSettingsPath());
    if (CVornManager::IsDisplayBoard())
        m_pDisplay->RedrawBoardScreen();
}

// Only the picture values have left the working copy before Apply. All channels are restored, not
// just the selected one, because the apply-to-all button may have changed each of them.
void CConfigChannelPage::CancelChanges()
{
    if (!IsModified())
        return;
    for (int ch = 0; ch < kChannelCount; ++ch)
        m_pDeviceLayer->ApplyColor(ch);
}
