/*
 * Edits a working copy of the recorder's general settings and hands it to the running system only
 * on Apply. OnInitDialog fills the copy from the device layer, the configuration and the settings
 * file, then connects the controls; the handlers change the copy, refresh dependent controls and
 * mark the page modified. Apply compares the copy with the device state between a Stop and a Start
 * of the device layer, so devices are set up again only when something relevant differs. A page
 * timer shared by OnInitDialog and Apply unlocks the resolution combos once the owner window
 * reports its startup done.
 */
#include "recorder/setup/CConfigGeneralPage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QListWidget>
#include <QSlider>

#include "PictureSize.h"
#include "platform/Profile.h"
#include "recorder/core/CCaptureEngine.h"
#include "recorder/core/CConfigManager.h"
#include "recorder/core/CDisplayEngine.h"
#include "recorder/core/CNetManager.h"
#include "recorder/core/CPosixEncodeThread.h"
#include "recorder/core/CVornManager.h"
#include "recorder/core/SettingsFile.h"
#include "recorder/setup/IConfigOwner.h"
#include "recorder/setup/SetupText.h"

namespace {

constexpr int kCodeLow = 2;  // 320 x 240
constexpr int kCodeHigh = 4; // 640 x 480

// Every code except 1 and 2 counts against the high-resolution limit, so 4 and 5 do, and so does a
// code that has no combo entry.
bool IsHighResolution(std::uint8_t code)
{
    return code != 1 && code != 2;
}

// Gives -1 for a code without an entry. The way back through CodeOfItem is therefore not exact:
// code 1 becomes item -1, which CodeOfItem turns into 2.
int ItemOfCode(std::uint8_t code)
{
    return code == kCodeLow ? 0 : code == kCodeHigh ? 1 : code == 5 ? 2 : -1;
}

// Item -1, a combo without a selection, falls to the low code, so callers may pass curSel()
// unchecked.
std::uint8_t CodeOfItem(int item)
{
    return item == 1 ? kCodeHigh : item == 2 ? 5 : kCodeLow;
}

} // namespace

CConfigGeneralPage::CConfigGeneralPage() : CConfigPage(kTemplateId) {}

ui::DialogTemplate CConfigGeneralPage::Template() const
{
    using ui::ControlKind;
    ui::DialogTemplate t;
    // A control takes its text either from a text id or from a literal; with id 0 and no literal
    // it starts blank, as the audio labels 1488 to 1495 do until OnInitDialog names them.
    auto add = [&t](int id, ControlKind kind, int x, int y, int w, int h, int textId = 0, const char* text = nullptr,
                    unsigned flags = 0) { t.controls.push_back({id, kind, x, y, w, h, textId, text, flags}); };
    add(1337, ControlKind::GroupBox, 12, 5, 350, 70, 190);
    add(kIdAutoStart, ControlKind::CheckBox, 22, 22, 330, 16, 191);
    add(kIdMaxWindow, ControlKind::CheckBox, 22, 45, 168, 16, 192);
    add(kIdResMode, ControlKind::ComboDropList, 195, 42, 160, 20);
    add(1338, ControlKind::GroupBox, 12, 80, 350, 70, 194);
    add(1343, ControlKind::Label, 22, 103, 120, 16, 195);
    add(kIdExitMethod, ControlKind::ComboDropList, 150, 100, 205, 20);
    add(1336, ControlKind::GroupBox, 12, 156, 350, 216, 184);
    for (int i = 0; i < 8; ++i) {
        add(1488 + i, ControlKind::Label, 18 + 36 * i, 174, 34, 14, 0, nullptr, ui::kCenter);
        add(kFirstGainSlider + i, ControlKind::SliderV, 24 + 36 * i, 192, 24, 150);
        add(kFirstGainValue + i, ControlKind::Label, 18 + 36 * i, 348, 34, 14, 0, "0", ui::kCenter);
    }
    add(1496, ControlKind::GroupBox, 306, 166, 52, 200, 0, "Snd Card");
    add(kIdSoundCardSlider, ControlKind::SliderV, 320, 192, 24, 150);
    add(kIdSoundCardValue, ControlKind::Label, 312, 348, 40, 14, 0, "0", ui::kCenter);
    add(1339, ControlKind::GroupBox, 373, 5, 389, 368, 197);
    add(kIdVideoSource, ControlKind::ComboDropList, 385, 22, 95, 20);
    add(kIdSelectAll, ControlKind::CheckBox, 490, 24, 90, 16, 199);
    add(kIdApplyAll, ControlKind::CheckBox, 582, 24, 85, 16, 198);
    add(kIdDisableAll, ControlKind::PushButton, 670, 20, 85, 22, 292);
    add(1446, ControlKind::Label, 440, 44, 150, 14, 307, nullptr, ui::kCenter);
    add(1447, ControlKind::Label, 600, 44, 150, 14, 308, nullptr, ui::kCenter);
    // One row per channel, 18 units apart: channel index 0 sits at y = 60 and index 15 at 60 + 18
    // * 15 = 330, which still fits the group box ending at 373.
    for (int ch = 0; ch < kChannelCount; ++ch) {
        const int y = 60 + 18 * ch;
        static const char* const kNumbers[] = {"1", "2",  "3",  "4",  "5",  "6",  "7",  "8",
                                               "9", "10", "11", "12", "13", "14", "15", "16"};
        add(kUseCamera[ch], ControlKind::CheckBox, 385, y + 1, 50, 16, 0, kNumbers[ch]);
        add(kResolution[ch], ControlKind::ComboDropList, 440, y, 150, 18);
        add(kAudio[ch], ControlKind::ComboDropList, 600, y, 150, 18);
    }
    add(1344, ControlKind::GroupBox, 6, 374, 762, 120, 219);
    add(kIdTechList, ControlKind::ListBox, 12, 386, 749, 104);
    return t;
}

// Fails without an owner, a device layer or a configuration manager, which later code uses mostly
// unchecked. The display, capture and network objects may be null, so each use of them is guarded.
bool CConfigGeneralPage::OnInitDialog()
{
    CVornManager* owner = GetOwnerManager();
    if (!owner)
        return false;
    m_pDeviceLayer = owner->GetDeviceLayer();
    m_pDisplay = owner->GetDisplayEngine();
    m_pCapture = owner->GetCaptureEngine();
    m_pNetManager = owner->GetNetManager();
    m_pConfig = owner->GetConfigManager();
    if (!m_pDeviceLayer || !m_pConfig)
        return false;

    // Ticks once a second until OnPageTimer sees the startup done and stops it.
    setTimer(kPageTimer, 1000);
    CConfigPage::OnInitDialog();
    for (int i = 0; i < 8; ++i)
        setItemText(1488 + i, QStringLiteral("AUD %1").arg(i + 1));
    if (auto* exit = itemAs<QComboBox>(kIdExitMethod)) {
        exit->clear();
        for (int id : {381, 382, 383})
            exit->addItem(SetupText(id));
    }
    if (auto* mode = itemAs<QComboBox>(kIdResMode))
        mode->addItems({QStringLiteral("Fixed Resolution"), QStringLiteral("User's Resolution")});
    if (auto* source = itemAs<QComboBox>(kIdVideoSource))
        source->addItems({QStringLiteral("NTSC"), QStringLiteral("PAL")});
    LoadSupportText();

    // The working copy.
    std::uint8_t pixelFormat = 0;
    m_pDeviceLayer->GetVideoInput(&m_byVideoInput, &pixelFormat);
    // Only the resolutions survive from this call; the loop below overwrites the channel flags
    // with what IsChannelEnabled reports, as 0 or 1. Apply compares against the same source.
    m_pDeviceLayer->GetChannelSettings(m_dwUseChannel, m_byResolution);
    for (int ch = 0; ch < kChannelCount; ++ch)
        m_dwUseChannel[ch] = m_pDeviceLayer->IsChannelEnabled(ch) ? 1 : 0;
    // Levels run from 0 to 15, the range of the sliders. The sound card's level lives in the same
    // array, at kSoundCardVolume.
    for (int i = 0; i < CDeviceLayer::kAudioInputs; ++i)
        m_dwVolume[i] = std::min<std::uint32_t>(m_pDeviceLayer->GetAudioVolume(i), 15);
    m_nMaxWindow = m_pConfig->m_nMaxWindow;
    std::int32_t resMode = 0;
    // A setting that can't be read counts as 0, the fixed resolution.
    m_nResMode = platform::ReadProfileStruct(owner->GetSettingsPath(), "System", "ResMode", resMode) ? resMode : 0;
    m_nAutoStart = m_pConfig->m_nAutoStart;
    // Kept within 0 to 2 because the exit combo holds three entries.
    m_nExitMode = std::clamp<int>(m_pConfig->m_nExitMode, 0, 2);

    enableItem(kIdResMode, m_nMaxWindow != 0);
    setChecked(kIdMaxWindow, m_nMaxWindow != 0);
    setCurSel(kIdResMode, std::clamp(m_nResMode, 0, 1));
    for (int i = 0; i < 8; ++i) {
        auto* slider = itemAs<QSlider>(kFirstGainSlider + i);
        slider->setRange(0, 15);
        // Sliders run opposite to the level: level 12 puts the slider at position 15 - 12 = 3.
        // OnLevel applies the same subtraction to get back, so both must change together.
        slider->setValue(15 - static_cast<int>(m_dwVolume[i]));
        setItemInt(kFirstGainValue + i, static_cast<int>(m_dwVolume[i]));
    }
    auto* card = itemAs<QSlider>(kIdSoundCardSlider);
    card->setRange(0, 15);
    card->setValue(15 - static_cast<int>(m_dwVolume[CDeviceLayer::kSoundCardVolume]));
    setItemInt(kIdSoundCardValue, static_cast<int>(m_dwVolume[CDeviceLayer::kSoundCardVolume]));

    setCurSel(kIdVideoSource, m_byVideoInput ? 1 : 0);
    FillResolutionCombos();
    IConfigOwner* window = GetOwner();
    // With NTSC selected and the window still starting up, the resolutions can't be edited yet;
    // the page timer enables them later.
    if (m_byVideoInput == 0 && window && !window->IsStartupDone())
        EnableResolutionCombos(false);
    for (int ch = 0; ch < kChannelCount; ++ch)
        setChecked(kUseCamera[ch], m_dwUseChannel[ch] != 0);
    setChecked(kIdAutoStart, m_nAutoStart != 0);
    setCurSel(kIdExitMethod, m_nExitMode);

    // The page has eight device sliders, so a larger device count is cut to 8 and a negative one
    // raised to 0. FillAudioCombos builds its entries from this number and the sound card flag, so
    // both must be set before it runs.
    m_nAudioDevices = std::clamp(m_pDeviceLayer->GetAudioChannelCount(), 0, 8);
    m_bSoundCard = m_pDeviceLayer->IsSoundCardReady();
    m_pDeviceLayer->GetAudioInfo(m_AudioInfo);
    for (int i = 0; i < 8; ++i)
        enableItem(kFirstGainSlider + i, i < m_nAudioDevices);
    enableItem(kIdSoundCardSlider, m_bSoundCard);
    FillAudioCombos();

    // Handlers.
    for (int ch = 0; ch < kChannelCount; ++ch) {
        onCommand(kUseCamera[ch], [this, ch] { OnUseCamera(ch); });
        onNotify(kResolution[ch], ui::kCbnSelChange, [this, ch] { OnResolution(ch); });
        onNotify(kAudio[ch], ui::kCbnSelChange, [this, ch] { OnAudio(ch); });
    }
    // Remembers the resolution combo that last had the focus, because clicking "apply all" moves
    // the focus away before OnApplyAll needs to know which channel to copy from. Passing this page
    // as the context ends the connection when the page is destroyed.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        for (int ch = 0; ch < kChannelCount; ++ch)
            if (now && now == item(kResolution[ch]))
                m_nLastFocused = ch;
    });
    onCommand(kIdSelectAll, [this] { OnSelectAll(); });
    // The resolution mode can be chosen only while the maximum window option is on, so the combo
    // follows the box at once.
    onCommand(kIdMaxWindow, [this] {
        m_nMaxWindow = isChecked(kIdMaxWindow) ? 1 : 0;
        enableItem(kIdResMode, m_nMaxWindow != 0);
        SetModified();
    });
    onNotify(kIdResMode, ui::kCbnSelChange, [this] {
        // A combo without a selection reports -1, which is stored as 0.
        m_nResMode = std::max(0, curSel(kIdResMode));
        SetModified();
    });
    onCommand(kIdAutoStart, [this] {
        m_nAutoStart = isChecked(kIdAutoStart) ? 1 : 0;
        SetModified();
    });
    onNotify(kIdExitMethod, ui::kCbnSelChange, [this] {
        UpdateData(true);
        m_nExitMode = std::max(0, curSel(kIdExitMethod));
        SetModified();
    });
    onNotify(kIdVideoSource, ui::kCbnSelChange, [this] { OnVideoSource(); });
    onCommand(kIdApplyAll, [this] { OnApplyAll(); });
    onCommand(kIdDisableAll, [this] { OnDisableAll(); });
    // Only thumb drags carry a position that is used here; the release handler below picks up the
    // slider's final value.
    onScroll([this](const ui::ScrollNotice& notice) {
        if (notice.code == ui::kSbThumbTrack || notice.code == ui::kSbThumbPosition)
            OnLevel(notice.id, notice.position);
    });
    // Relies on the ids being contiguous: the eight device sliders are 1478 to 1485 and the sound
    // card's is 1486, directly after them.
    for (int id = kFirstGainSlider; id <= kIdSoundCardSlider; ++id)
        onNotify(id, ui::kNmReleasedCapture, [this, id] {
            if (auto* slider = itemAs<QSlider>(id))
                OnLevel(id, slider->value());
        });
    onTimer([this](int id) { OnPageTimer(id); });
    return SetReady();
}

// Fills the support list from the text file at the owner's support path. When the file can't be
// opened the list just stays empty. A line longer than the buffer arrives in several pieces, each
// becoming its own item.
void CConfigGeneralPage::LoadSupportText()
{
    auto* list = itemAs<QListWidget>(kIdTechList);
    CVornManager* owner = GetOwnerManager();
    if (!list || !owner)
        return;
    std::FILE* file = std::fopen(owner->m_strSupportPath.c_str(), "rt");
    if (!file)
        return;
    // A line of up to 259 characters with its CR LF.
    char line[262];
    int widest = 0;
    const QFontMetrics metrics(list->font());
    while (std::fgets(line, sizeof line, file)) {
        // Only the line break goes: a last line without one, or a line that
        // fills the buffer, keeps every character.
        std::size_t length = std::strlen(line);
        // The LF goes first, since only then is a CR before it the last character: "abc" with CR
        // LF shrinks from 5 to 4 to 3 characters.
        if (length > 0 && line[length - 1] == '\n')
            line[--length] = '\0';
        if (length > 0 && line[length - 1] == '\r')
            line[--length] = '\0';
        const QString text = QString::fromLocal8Bit(line, static_cast<qsizetype>(length));
        list->addItem(text);
        // Makes the new row current without selecting it.
        list->setCurrentRow(list->count() - 1, QItemSelectionModel::NoUpdate);
        widest = std::max(widest, metrics.horizontalAdvance(text));
    }
    std::fclose(file);
    // Shows the start of the text again after the current row has moved down to the last line.
    list->scrollToTop();
    list->setHorizontalScrollBarPolicy(widest > list->viewport()->width() ? Qt::ScrollBarAlwaysOn
                                                                          : Qt::ScrollBarAsNeeded);
}

// Clearing a combo loses its selection, so each one is set again from the working copy.
void CConfigGeneralPage::FillResolutionCombos()
{
    for (int ch = 0; ch < kChannelCount; ++ch) {
        auto* combo = itemAs<QComboBox>(kResolution[ch]);
        combo->clear();
        combo->addItems({QStringLiteral("320x240"), QStringLiteral("640x480")});
        SetResolutionItem(ch);
    }
}

void CConfigGeneralPage::SetResolutionItem(int channel)
{
    setCurSel(kResolution[channel], ItemOfCode(m_byResolution[channel]));
}

// Entry 0 is "Disable", entries 1 to n are the devices and entry n + 1 is the sound card if it is
// ready. An input number is zero-based, so its entry is input + 1.
void CConfigGeneralPage::FillAudioCombos()
{
    const bool none = m_nAudioDevices == 0 && !m_bSoundCard;
    for (int ch = 0; ch < kChannelCount; ++ch) {
        auto* combo = itemAs<QComboBox>(kAudio[ch]);
        combo->clear();
        combo->addItem(QStringLiteral("Disable"));
        for (int d = 1; d <= m_nAudioDevices; ++d)
            combo->addItem(QStringLiteral("Audio Device %1").arg(d));
        if (m_bSoundCard)
            combo->addItem(QStringLiteral("Sound Card"));
        const CDeviceLayer::AUDIO_INFO& info = m_AudioInfo[ch];
        // The highest input that has an entry. With 4 devices it is 4 when the sound card is ready
        // (entry 5) and 3 otherwise. A stored input above it is shown as "Disable", while its
        // record in m_AudioInfo stays as it was.
        const int last = m_nAudioDevices + (m_bSoundCard ? 0 : -1);
        setCurSel(kAudio[ch], info.enabled && info.input <= last ? info.input + 1 : 0);
        enableItem(kAudio[ch], !none);
    }
}

void CConfigGeneralPage::EnableResolutionCombos(bool enable)
{
    for (int id : kResolution)
        enableItem(id, enable);
}

// Sets the controls again from the working copy, including the resolution mode and the "apply all"
// box, which UpdateData doesn't cover.
void CConfigGeneralPage::Activate()
{
    enableItem(kIdResMode, m_nMaxWindow != 0);
    setCurSel(kIdResMode, std::clamp(m_nResMode, 0, 1));
    setCurSel(kIdExitMethod, m_nExitMode);
    setChecked(kIdApplyAll, m_bApplyAll);
    CConfigPage::Activate();
}

// Saves the controls into the working copy before hiding, so edits survive a change of page
// without being applied.
void CConfigGeneralPage::Deactivate()
{
    UpdateData(true);
    hide();
}

// Moves only the exit method, auto start and maximum window values. The remaining settings are
// written to the working copy by their own handlers as soon as they change.
bool CConfigGeneralPage::UpdateData(bool save)
{
    if (save) {
        m_nExitMode = std::max(0, curSel(kIdExitMethod));
        m_nAutoStart = isChecked(kIdAutoStart) ? 1 : 0;
        m_nMaxWindow = isChecked(kIdMaxWindow) ? 1 : 0;
    } else {
        setCurSel(kIdExitMethod, m_nExitMode);
        setChecked(kIdAutoStart, m_nAutoStart != 0);
        setChecked(kIdMaxWindow, m_nMaxWindow != 0);
    }
    return true;
}

void CConfigGeneralPage::OnUseCamera(int channel)
{
    m_dwUseChannel[channel] = isChecked(kUseCamera[channel]) ? 1 : 0;
    SetModified();
}

// Ticking the box selects every camera; clearing it deselects every camera. In the second case the
// camera box is cleared before it is read back, so the stored flag becomes 0.
void CConfigGeneralPage::OnSelectAll()
{
    const bool all = isChecked(kIdSelectAll);
    for (int ch = 0; ch < kChannelCount; ++ch) {
        if (all || isChecked(kUseCamera[ch]))
            setChecked(kUseCamera[ch], all);
        m_dwUseChannel[ch] = all ? 1 : (isChecked(kUseCamera[ch]) ? 1 : 0);
    }
    SetModified();
}

// Choosing a standard puts all channels back to 320x240 in the working copy, whichever standard is
// picked. The device keeps its settings until Apply.
void CConfigGeneralPage::OnVideoSource()
{
    m_byVideoInput = curSel(kIdVideoSource) == 1 ? 1 : 0;
    for (int ch = 0; ch < kChannelCount; ++ch)
        m_byResolution[ch] = kCodeLow;
    FillResolutionCombos();
    SetModified();
}

// The count keeps rising past the limit, so every later high channel is lowered as well: with a
// limit of 4 and all 16 channels high, indexes 0 to 3 stay high and 4 to 15 drop. Without a device
// layer the limit is 1.
void CConfigGeneralPage::EnforceLimit()
{
    const int limit = m_pDeviceLayer ? m_pDeviceLayer->GetMaxChannels() : 1;
    int high = 0;
    for (int ch = 0; ch < kChannelCount; ++ch) {
        if (!IsHighResolution(m_byResolution[ch]))
            continue;
        if (++high > limit) {
            m_byResolution[ch] = kCodeLow;
            SetResolutionItem(ch);
        }
    }
}

// With "apply all" on, the choice goes to all channels and EnforceLimit lowers the surplus.
// Otherwise only the channel just changed gives way, and the others keep their resolution.
void CConfigGeneralPage::OnResolution(int channel)
{
    m_nLastFocused = channel;
    const std::uint8_t code = CodeOfItem(curSel(kResolution[channel]));
    if (m_bApplyAll) {
        for (int ch = 0; ch < kChannelCount; ++ch) {
            m_byResolution[ch] = code;
            SetResolutionItem(ch);
        }
        EnforceLimit();
    } else {
        m_byResolution[channel] = code;
        const int limit = m_pDeviceLayer ? m_pDeviceLayer->GetMaxChannels() : 1;
        // The new code is already stored, so this count includes it. With a limit of 4 and four
        // other channels high, a fifth makes 5 > 4 and goes back to 320x240 at once.
        const int high = static_cast<int>(std::count_if(std::begin(m_byResolution), std::end(m_byResolution),
                                                        [](std::uint8_t c) { return IsHighResolution(c); }));
        if (high > limit) {
            m_byResolution[channel] = kCodeLow;
            SetResolutionItem(channel);
        }
    }
    SetModified();
}

// The member is the state and the check box is set from it. Switching on copies one channel's
// resolution to all; switching off changes no resolution and doesn't mark the page modified.
void CConfigGeneralPage::OnApplyAll()
{
    m_bApplyAll = !m_bApplyAll;
    setChecked(kIdApplyAll, m_bApplyAll);
    if (!m_bApplyAll)
        return;
    // Channel index 0 serves as the source when no resolution combo has had the focus yet.
    const int source = m_nLastFocused >= 0 ? m_nLastFocused : 0;
    const std::uint8_t code = CodeOfItem(std::max(0, curSel(kResolution[source])));
    for (int ch = 0; ch < kChannelCount; ++ch) {
        m_byResolution[ch] = code;
        SetResolutionItem(ch);
    }
    EnforceLimit();
    SetModified();
}

// Entry k stands for input k - 1. Taking an input that another channel uses disables that channel:
// if index 0 holds input 2 and index 5 picks entry 3, index 0 falls back to "Disable".
void CConfigGeneralPage::OnAudio(int channel)
{
    const int k = curSel(kAudio[channel]);
    CDeviceLayer::AUDIO_INFO& info = m_AudioInfo[channel];
    if (k <= 0) {
        info.enabled = 0;
        info.input = 0;
    } else {
        // One input serves one channel.
        for (int ch = 0; ch < kChannelCount; ++ch) {
            if (ch == channel || !m_AudioInfo[ch].enabled || m_AudioInfo[ch].input != k - 1)
                continue;
            // The record and the combo are reset together so that the page shows what Apply will
            // send.
            m_AudioInfo[ch] = {};
            setCurSel(kAudio[ch], 0);
        }
        info.enabled = 1;
        info.input = static_cast<std::uint8_t>(k - 1);
    }
    SetModified();
}

void CConfigGeneralPage::OnDisableAll()
{
    for (int ch = 0; ch < kChannelCount; ++ch) {
        setCurSel(kAudio[ch], 0);
        m_AudioInfo[ch] = {};
    }
    SetModified();
}

// Serves both the device sliders and the sound card slider by mapping the control id to a volume
// index and a number label; other ids are ignored.
void CConfigGeneralPage::OnLevel(int id, int position)
{
    int index = -1, valueId = -1;
    // The upper bound must stay exclusive: kFirstGainSlider + 8 is 1486, the sound card slider's
    // own id.
    if (id >= kFirstGainSlider && id < kFirstGainSlider + 8) {
        index = id - kFirstGainSlider;
        valueId = kFirstGainValue + index;
    } else if (id == kIdSoundCardSlider) {
        index = CDeviceLayer::kSoundCardVolume;
        valueId = kIdSoundCardValue;
    }
    if (index < 0)
        return;
    // Position 3 becomes level 12. Clamping first keeps the unsigned level within 0 to 15 even for
    // a position outside the slider's range.
    m_dwVolume[index] = static_cast<std::uint32_t>(15 - std::clamp(position, 0, 15));
    setItemInt(valueId, static_cast<int>(m_dwVolume[index]));
    SetModified();
}

// Keeps polling while the window is still starting up and stops itself after unlocking the combos.
// Apply starts it again when a resolution changes.
void CConfigGeneralPage::OnPageTimer(int id)
{
    IConfigOwner* window = GetOwner();
    if (window && window->IsStartupDone()) {
        EnableResolutionCombos(true);
        stopTimer(id);
    }
}

// Returns before touching the devices when nothing was edited, so an unneeded Apply doesn't
// interrupt capture. Once the device layer has been stopped there is no early return, so every
// path reaches the Start below.
void CConfigGeneralPage::Apply()
{
    if (!IsModified())
        return;
    CVornManager* owner = GetOwnerManager();
    IConfigOwner* window = GetOwner();
    if (!owner)
        return;
    UpdateData(true);
    // 1, 2: capture stops; levels and audio records.
    m_pDeviceLayer->Stop();
    for (int i = 0; i < CDeviceLayer::kAudioInputs; ++i)
        m_pDeviceLayer->SetAudioVolume(i, m_dwVolume[i]);
    m_pDeviceLayer->SetAudioInfo(m_AudioInfo);
    // 3.
    m_pConfig->m_nMaxWindow = m_nMaxWindow;
    std::copy(std::begin(m_dwUseChannel), std::end(m_dwUseChannel), m_pConfig->m_dwChannel);
    std::copy(std::begin(m_byResolution), std::end(m_byResolution), m_pConfig->m_byResolution);
    // 4.
    std::uint8_t standard = 0, pixelFormat = 0;
    // The device's current state must be read before the new settings are written further down;
    // otherwise no difference would be found and the devices would not be initialised again.
    m_pDeviceLayer->GetVideoInput(&standard, &pixelFormat);
    const bool standardChanged = standard != m_byVideoInput;
    std::uint32_t deviceEnable[kChannelCount] = {};
    std::uint8_t deviceResolution[kChannelCount] = {};
    m_pDeviceLayer->GetChannelSettings(deviceEnable, deviceResolution);
    bool channelsChanged = false;
    // Both sides are reduced to 0 or 1 first, so two different non-zero flags don't count as a
    // change.
    for (int ch = 0; ch < kChannelCount; ++ch)
        if ((m_pDeviceLayer->IsChannelEnabled(ch) ? 1u : 0u) != (m_dwUseChannel[ch] ? 1u : 0u))
            channelsChanged = true;
    // 5.
    bool resolutionChanged = false;
    for (int ch = 0; ch < kChannelCount; ++ch) {
        m_bChanged[ch] = m_byResolution[ch] != deviceResolution[ch];
        if (m_bChanged[ch]) {
            resolutionChanged = true;
            if (m_pDisplay)
                m_pDisplay->ClearMotionMaps();
        }
        // A code without a known size counts as 320x240. The owner's frame sizes are refreshed for
        // all channels, and only the steps after the check below are limited to changed ones.
        const PictureDimensions size = CaptureResolutionSize(m_byResolution[ch]).value_or(PictureDimensions{320, 240});
        owner->m_nWidth[ch] = size.width;
        owner->m_nHeight[ch] = size.height;
        if (!m_bChanged[ch])
            continue;
        if (CPosixEncodeThread* encode = m_pCapture ? m_pCapture->GetEncodeThread(ch) : nullptr)
            encode->ChangeFrameSize(size.width, size.height, ch);
        if (window) {
            // A new resolution puts the window back into its startup state and locks the combos;
            // OnPageTimer polls until the window reports it done again.
            window->SetStartupDone(false);
            window->SetWindowTimer(2, 10000);
        }
        EnableResolutionCombos(false);
        setTimer(kPageTimer, 1000);
    }
    // 6, 7.
    const bool board = CVornManager::IsDisplayBoard();
    CDisplayEngine* screen = m_pDisplay;
    // Any one of the three changes leads to a full initialisation. The standard and the channel
    // settings go in before Initialize, and the network manager and display engine are told
    // afterwards.
    if (resolutionChanged || standardChanged || channelsChanged) {
        m_pDeviceLayer->SetVideoInput(m_byVideoInput);
        m_pDeviceLayer->SetChannelSettings(m_dwUseChannel, m_byResolution);
        m_pDeviceLayer->Initialize(true);
        // After the initialisation the board gets each channel's motion detection settings again
        // from the display engine, which holds them.
        if (board && m_pDisplay)
            for (int ch = 0; ch < kChannelCount; ++ch)
                m_pDeviceLayer->SetupMotionDetection(m_pDisplay->m_nBoardCells[ch], ch,
                                                     static_cast<int>(m_pDisplay->m_dwEnableMdRegion[ch]),
                                                     m_pDisplay->m_byUseMd[ch],
                                                     static_cast<int>(m_pDisplay->m_dwMdSensitivity[ch]));
        if (m_pNetManager)
            m_pNetManager->ApplyChannelSettings(m_dwUseChannel, m_byResolution);
        if (m_pDisplay)
            m_pDisplay->SetChannelFormat(m_dwUseChannel, m_byResolution, 1);
        if (board && m_pDisplay)
            m_pDeviceLayer->SetSplitMode(m_pDisplay->m_nSplitMode, m_pDisplay->m_bySelChannel);
        else if (screen)
            screen->RedrawScreen(true, true);
    }
    // The surfaces are set up anew only for a changed standard, and while capture is still
    // stopped.
    if (standardChanged && screen) {
        screen->InitSurfaces(false);
        screen->InitSurfaces(true);
    }
    // 8, 9: the frame budget, then capture again.
    // The one-second reset timer runs on since the recording started; a new
    // second begins as a start of the allocator would begin it.
    owner->FillFrameBudget(CVornManager::BudgetSecond::kNew);
    // Ends the pause begun by Stop at the top, after sizes, device settings and the frame budget
    // are in place.
    m_pDeviceLayer->Start();
    // 10.
    if (board) {
        if (screen)
            screen->RedrawBoardScreen();
        // Reads each channel's colour values and writes the same ones back, after capture has
        // started.
        for (int ch = 0; ch < kChannelCount; ++ch) {
            int mode = 0, second = 0, gain = 0;
            m_pDeviceLayer->GetColorControl(ch, &mode, &second, &gain);
            m_pDeviceLayer->SetColorControl(ch, mode, second, gain, 1);
        }
    }
    // 11 to 14.
    m_pConfig->m_nExitMode = m_nExitMode;
    m_pConfig->m_nAutoStart = m_nAutoStart;
    // Auto start is kept in the application profile as well as in the configuration, here strictly
    // as 0 or 1.
    WriteAppProfileInt("CheckSum", "AutoStart", m_nAutoStart ? 1 : 0);
    if (!board && m_pDisplay)
        m_pDisplay->BuildMotionCellMaps();
    owner->m_nResMode = m_nResMode;
    const std::int32_t resMode = m_nResMode;
    // Written under the same section and key that OnInitDialog reads. SaveConfig follows once the
    // configuration and the owner hold all new values.
    platform::WriteProfileStruct(owner->GetSettingsPath(), "System", "ResMode", resMode);
    owner->SaveConfig(owner->GetSettingsPath());
    // 15, 16.
    if (window) {
        // A channel with audio gets lamp state 1 and one without gets 2. With split mode 0 the
        // selected channel is then set to 0, which must come after the loop or it would be
        // overwritten.
        for (int ch = 0; ch < kChannelCount; ++ch)
            window->SetAudioLamp(ch, m_AudioInfo[ch].enabled ? 1 : 2);
        if (m_pDisplay && m_pDisplay->m_nSplitMode == 0)
            window->SetAudioLamp(m_pDisplay->m_bySelChannel, 0);
    }
    // Comes last, so a further Apply does nothing until the next edit.
    ClearModified();
}
