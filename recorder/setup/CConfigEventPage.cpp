/*
 * Edits each channel's reaction to sensors and motion, along with the contact types and warning
 * sound that the channels share. OnInitDialog copies the settings from the device layer, I/O
 * manager, mail connector, configuration and display engine into m_Channel and a few members. The
 * handlers then change mostly those copies, for the channel in m_nChannel, and Apply writes them
 * back, updates the recording requests and saves. The seconds field is held apart in m_nSeconds
 * and must be folded into recTime before the channel changes or is copied. Mouse drags over the
 * preview add or remove zones in the channel's region.
 */
#include "recorder/setup/CConfigEventPage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <sys/stat.h>

#include <QComboBox>
#include <QFileDialog>
#include <QMouseEvent>
#include <QSlider>

#include "recorder/core/CConfigManager.h"
#include "recorder/core/CCaptureEngine.h"
#include "recorder/core/CDeviceLayer.h"
#include "recorder/core/CIoManager.h"
#include "recorder/core/CPosixEncodeThread.h"
#include "recorder/core/CRecordModeTable.h"
#include "recorder/core/CSMTPConnector.h"
#include "recorder/core/CVornManager.h"
#include "recorder/setup/RegionEditing.h"
#include "recorder/setup/SetupPageStrings.h"
#include "codec/CKV263Encoder.h"
#include "ui/Dc.h"
#include "ui/MessageBox.h"
#include "ui/SpinButton.h"

// The position in each of these four tables is the contact number and also the bit number in the
// matching mask. The ids are not in sequence, so a handler has to search the table: id 561 stands
// at index 8 and therefore means bit 0x100.
const int CConfigEventPage::kSensorLinkIds[16] = {559, 560, 562, 563, 572, 574, 576, 578,
                                                  561, 573, 575, 577, 579, 580, 582, 584};
const int CConfigEventPage::kOutputLinkIds[16] = {564, 565, 566, 567, 581, 583, 585, 587,
                                                  586, 588, 589, 590, 591, 592, 593, 594};
const int CConfigEventPage::kInputTypeIds[16] = {597, 598, 599, 600, 601, 602, 603, 604,
                                                 606, 607, 608, 609, 610, 611, 612, 613};
const int CConfigEventPage::kOutputTypeIds[16] = {614, 615, 616, 617, 618, 619, 620, 621,
                                                  622, 623, 624, 625, 626, 627, 628, 629};

namespace {

using ui::ControlKind;
using ui::ControlSpec;

constexpr int kStrSoundFileFailed = 20;
constexpr int kStrSelectRegion = 35;
constexpr int kStrTooManyBoxes = 36;
constexpr unsigned kNoticeBox = platform::kMbOk | ui::kMbIconExclamation | platform::kMbTopmost;

// Holds the replacement for the file dialog. It starts empty, and OnFind opens the real dialog for
// as long as it stays so. Keeping it in a function makes one instance serve all pages of this
// type.
CConfigEventPage::ChooseFile& FileChooser()
{
    static CConfigEventPage::ChooseFile choose;
    return choose;
}

// The link buttons and contact-type boxes of a row: eight across.
void AddRow(std::vector<ControlSpec>& controls, const int* ids, int y, int height, bool pushLike, int first)
{
    // Columns are 48 apart and 44 wide, which leaves a gap of 4. The last one starts at 22 + 7 *
    // 48 = 358 and ends at 402, inside the group box that ends at 409.
    for (int i = 0; i < 8; ++i) {
        static const char* const kNumbers[16] = {"1", "2", "3",  "4",  "5",  "6",  "7",  "8",
                                                 "9", "10", "11", "12", "13", "14", "15", "16"};
        // The caller has already advanced ids to the row's first control, so only the caption
        // needs the offset: first = 8 and i = 0 give "9". Contact-type boxes all read "NC" and
        // ignore first.
        ControlSpec spec{ids[i], ControlKind::CheckBox, 22 + i * 48, y, 44, height, 0,
                         pushLike ? kNumbers[first + i] : "NC", pushLike ? ui::kPushLike : 0u};
        controls.push_back(spec);
    }
}

// Accepts only a regular file that this process can open. The stat test comes first because
// opening a directory for reading can succeed on Linux, and the stream test then catches a file
// without read permission.
bool IsReadableFile(const std::string& path)
{
    struct stat st = {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    std::ifstream file(path, std::ios::binary);
    return file.is_open();
}

} // namespace

void CConfigEventPage::SetFileChooserForTesting(ChooseFile choose)
{
    FileChooser() = std::move(choose);
}

CConfigEventPage::CConfigEventPage() : CConfigPage(kTemplateId)
{
    AddSetupPageStrings();
}

ui::DialogTemplate CConfigEventPage::Template() const
{
    ui::DialogTemplate t;
    auto& c = t.controls;
    c = {
        {kIdChannel, ControlKind::ComboDropList, 12, 11, 150, 20},
        {kIdApplyAll, ControlKind::PushButton, 290, 10, 119, 22, 180},
        {1385, ControlKind::GroupBox, 12, 38, 397, 122, 293},
        {kIdSensorEnable, ControlKind::CheckBox, 22, 55, 250, 15, 310},
    };
    // Rows alternate between link buttons and the contact-type boxes below them. Both use the same
    // column positions, so a box stands directly under the button with its number.
    AddRow(c, kSensorLinkIds, 74, 20, true, 0);
    AddRow(c, kInputTypeIds, 96, 14, false, 0);
    AddRow(c, kSensorLinkIds + 8, 114, 20, true, 8);
    AddRow(c, kInputTypeIds + 8, 136, 14, false, 8);
    c.insert(c.end(), {
        {1386, ControlKind::GroupBox, 12, 164, 397, 166, 294},
        {kIdEventRecording, ControlKind::CheckBox, 22, 182, 185, 15, 295},
        {kIdWarningSound, ControlKind::CheckBox, 212, 182, 190, 15, 296},
        {kIdMailAtDetection, ControlKind::CheckBox, 22, 202, 185, 15, 297},
        {kIdOutputEnable, ControlKind::CheckBox, 22, 222, 250, 15, 311},
    });
    AddRow(c, kOutputLinkIds, 242, 20, true, 0);
    AddRow(c, kOutputTypeIds, 264, 14, false, 0);
    AddRow(c, kOutputLinkIds + 8, 282, 20, true, 8);
    AddRow(c, kOutputTypeIds + 8, 304, 14, false, 8);
    c.insert(c.end(), {
        {1387, ControlKind::GroupBox, 12, 336, 397, 80, 298},
        {1388, ControlKind::Label, 22, 355, 220, 15, 299},
        {kIdFind, ControlKind::PushButton, 250, 351, 72, 22, 300},
        {kIdDefault, ControlKind::PushButton, 328, 351, 72, 22, 301},
        {kIdWavePath, ControlKind::Edit, 22, 384, 378, 20, 0, nullptr, ui::kReadOnly},
        {1389, ControlKind::GroupBox, 12, 422, 397, 62, 302},
        {1390, ControlKind::Label, 22, 447, 100, 15, 168},
        {kIdSeconds, ControlKind::Edit, 125, 444, 60, 20, 0, nullptr, ui::kReadOnly | ui::kDigits},
        {kIdSpinSeconds, ControlKind::Spin, 185, 444, 18, 20},
        {1348, ControlKind::Label, 210, 447, 40, 15, 170},
        {1359, ControlKind::GroupBox, 422, 11, 340, 473, 167},
        {kIdPreviewFrame, ControlKind::Frame, 432, 30, 317, 240},
        {kIdSetMotion, ControlKind::CheckBox, 432, 284, 150, 15, 182},
        {kIdMotionRecording, ControlKind::CheckBox, 598, 284, 150, 15, 181},
        {kIdSmallBox, ControlKind::CheckBox, 432, 306, 150, 15, 183},
        {kIdMailAtMotion, ControlKind::CheckBox, 598, 306, 150, 15, 363},
        {1391, ControlKind::GroupBox, 432, 398, 320, 76, 169},
        {kIdSensitivity, ControlKind::SliderH, 470, 420, 244, 24},
        {1393, ControlKind::Label, 442, 450, 70, 15, 303},
        {1394, ControlKind::Label, 672, 450, 75, 15, 304},
    });
    return t;
}

// Measured from the right edge, so the preview moves with the page's width. Publishing, hit tests
// and the conversion of points to zone coordinates all use this value and have to agree, or zones
// would land beside the spot that was clicked.
int CConfigEventPage::PreviewLeft() const
{
    return width() - 343;
}

QPoint CConfigEventPage::PreviewOrigin() const
{
    return {PreviewLeft(), kPreviewTop};
}

bool CConfigEventPage::OnInitDialog()
{
    CVornManager* owner = GetOwnerManager();
    if (!owner)
        return false;
    m_pDeviceLayer = owner->GetDeviceLayer();
    m_pIoManager = owner->GetIoManager();
    m_pMail = owner->GetSMTPConnector();
    m_pConfig = owner->GetConfigManager();
    m_pDisplayEngine = owner->GetDisplayEngine();
    // All five objects are used later without a further null check, so the page refuses to open
    // unless every one is present.
    if (!m_pDeviceLayer || !m_pIoManager || !m_pMail || !m_pConfig || !m_pDisplayEngine)
        return false;
    CConfigPage::OnInitDialog();
    // The frame lies over the preview area. Being transparent for the mouse, it lets presses and
    // moves reach the page's own handlers, which draw the zones.
    item(kIdPreviewFrame)->setAttribute(Qt::WA_TransparentForMouseEvents);

    for (int ch = 0; ch < kChannelCount; ++ch) {
        ChannelSettings& s = m_Channel[ch];
        s.sensorEnable = m_pDeviceLayer->GetEnableDI(ch);
        s.outputEnable = m_pDeviceLayer->GetEnableDO(ch);
        s.sensorLink = m_pDeviceLayer->GetStatusDI(ch);
        s.outputLink = m_pDeviceLayer->GetStatusDO(ch);
        s.eventRecording = m_pIoManager->GetEventRecording(ch);
        s.eventSound = m_pIoManager->GetEventSound(ch) ? 1 : 0;
        s.ioMail = m_pMail->GetEnableIOMail(ch);
        s.motionMail = m_pMail->GetEnableMotionMail(ch);
        s.useMd = m_pDisplayEngine->m_byUseMd[ch];
        s.setMotion = static_cast<std::int32_t>(m_pDisplayEngine->m_dwEnableMdRegion[ch]);
        s.regionActive = m_pDisplayEngine->m_nRegionActive[ch];
        // Limited to the slider's top position. The comparison is made on the unsigned value, so a
        // huge stored number becomes 9 instead of turning negative in the cast.
        s.sensitivity = static_cast<std::int32_t>(std::min<std::uint32_t>(m_pDisplayEngine->m_dwMdSensitivity[ch], 9));
        s.smallBox = static_cast<std::int32_t>(m_pDisplayEngine->m_dwSmallBox[ch]);
        s.recTime = m_pDisplayEngine->m_dwRecTime[ch];
        s.region = m_pDisplayEngine->m_MdRegion[ch];
    }
    m_pDeviceLayer->GetIoType(&m_wInputType, &m_wOutputType);
    m_nUseCustomSound = m_pConfig->m_nUseCustomSound;
    // The precision bounds how much of the source is read as well as written: at most one byte
    // less than the buffer, leaving room for the terminator.
    std::snprintf(m_szWaveFile, sizeof m_szWaveFile, "%.*s", static_cast<int>(sizeof m_szWaveFile - 1),
                  m_pConfig->m_szCustomSoundFile);
    m_nSeconds = static_cast<int>(m_Channel[0].recTime / 1000);
    // The type masks belong to the contacts, not to a channel, so the boxes are set once here and
    // ShowChannel leaves them alone.
    for (int i = 0; i < 16; ++i) {
        setChecked(kInputTypeIds[i], (m_wInputType >> i) & 1);
        setChecked(kOutputTypeIds[i], (m_wOutputType >> i) & 1);
    }

    auto* channels = itemAs<QComboBox>(kIdChannel);
    for (int i = 1; i <= kChannelCount; ++i)
        channels->addItem(QStringLiteral("Channel %1").arg(i));
    m_nChannel = 0;
    setCurSel(kIdChannel, 0);
    auto* slider = itemAs<QSlider>(kIdSensitivity);
    slider->setRange(0, 9);
    auto* spin = itemAs<ui::SpinButton>(kIdSpinSeconds);
    spin->setRange(1, 120);
    ShowChannel();
    ShowWavePath();
    if (CVornManager::IsDisplayBoard())
        showItem(kIdSmallBox, false);

    // Handlers are attached only after the controls have their first values, so the setup above
    // does not run them or mark the page as modified through them.
    onNotify(kIdChannel, ui::kCbnSelChange, [this] { OnChannelChanged(); });
    onCommand(kIdEventRecording, [this] {
        m_Channel[m_nChannel].eventRecording = isChecked(kIdEventRecording);
        SetModified();
    });
    onCommand(kIdWarningSound, [this] {
        m_Channel[m_nChannel].eventSound = isChecked(kIdWarningSound);
        SetModified();
    });
    onCommand(kIdMailAtDetection, [this] {
        m_Channel[m_nChannel].ioMail = isChecked(kIdMailAtDetection);
        SetModified();
    });
    onCommand(kIdMailAtMotion, [this] {
        m_Channel[m_nChannel].motionMail = isChecked(kIdMailAtMotion);
        SetModified();
    });
    onCommand(kIdSensorEnable, [this] {
        m_Channel[m_nChannel].sensorEnable = isChecked(kIdSensorEnable);
        EnableLinks();
        SetModified();
    });
    onCommand(kIdOutputEnable, [this] {
        m_Channel[m_nChannel].outputEnable = isChecked(kIdOutputEnable);
        EnableLinks();
        SetModified();
    });
    for (int i = 0; i < 16; ++i) {
        onCommand(kSensorLinkIds[i], [this, id = kSensorLinkIds[i]] { OnLinkButton(id); });
        onCommand(kOutputLinkIds[i], [this, id = kOutputLinkIds[i]] { OnLinkButton(id); });
        onCommand(kInputTypeIds[i], [this, id = kInputTypeIds[i]] { OnTypeBox(id); });
        onCommand(kOutputTypeIds[i], [this, id = kOutputTypeIds[i]] { OnTypeBox(id); });
    }
    onCommand(kIdMotionRecording, [this] { OnMotionRecording(); });
    onCommand(kIdSetMotion, [this] { OnSetMotion(); });
    onCommand(kIdSmallBox, [this] { OnSmallBox(); });
    onCommand(kIdFind, [this] { OnFind(); });
    onCommand(kIdDefault, [this] { OnDefault(); });
    onCommand(kIdApplyAll, [this] { OnApplyAll(); });
    // Takes the value when the slider is let go, so a drag across several positions counts as one
    // change.
    onNotify(kIdSensitivity, ui::kNmReleasedCapture, [this] {
        m_Channel[m_nChannel].sensitivity = itemAs<QSlider>(kIdSensitivity)->value();
        SetModified();
    });
    onScroll([this](const ui::ScrollNotice& notice) {
        if (notice.id == kIdSpinSeconds && notice.code == ui::kSbEndScroll)
            SetModified();
    });
    PublishPreview();
    return SetReady();
}

// Exchanges only the seconds field, with 1 to 120 as its range. The other controls are stored by
// their own handlers as they change.
bool CConfigEventPage::UpdateData(bool save)
{
    return exchangeInt(kIdSeconds, m_nSeconds, save, 1, 120);
}

// Greys the link buttons and type boxes of a side that is switched off for the current channel.
// The masks keep their bits, so switching the side on again brings back the earlier links.
void CConfigEventPage::EnableLinks()
{
    const ChannelSettings& s = m_Channel[m_nChannel];
    for (int i = 0; i < 16; ++i) {
        enableItem(kSensorLinkIds[i], s.sensorEnable != 0);
        enableItem(kInputTypeIds[i], s.sensorEnable != 0);
        enableItem(kOutputLinkIds[i], s.outputEnable != 0);
        enableItem(kOutputTypeIds[i], s.outputEnable != 0);
    }
}

// Loads the controls from the current channel's copy. The seconds go only into m_nSeconds here,
// and a caller that wants them on screen must follow with UpdateData(false), as OnChannelChanged
// does.
void CConfigEventPage::ShowChannel()
{
    const ChannelSettings& s = m_Channel[m_nChannel];
    // Bit 0 alone is the motion recording switch. The other bits of useMd are carried along
    // untouched.
    setChecked(kIdMotionRecording, s.useMd & 1);
    setChecked(kIdSetMotion, s.setMotion != 0);
    setChecked(kIdSmallBox, s.smallBox != 0);
    itemAs<QSlider>(kIdSensitivity)->setValue(s.sensitivity);
    m_nSeconds = static_cast<int>(s.recTime / 1000);
    // The small box and motion mail options depend on motion being set, so they are disabled
    // without it but keep their stored values.
    enableItem(kIdSmallBox, s.setMotion != 0);
    enableItem(kIdMailAtMotion, s.setMotion != 0);
    setChecked(kIdEventRecording, s.eventRecording != 0);
    setChecked(kIdWarningSound, s.eventSound != 0);
    setChecked(kIdMailAtDetection, s.ioMail != 0);
    setChecked(kIdMailAtMotion, s.motionMail != 0);
    setChecked(kIdSensorEnable, s.sensorEnable != 0);
    setChecked(kIdOutputEnable, s.outputEnable != 0);
    for (int i = 0; i < 16; ++i) {
        setChecked(kSensorLinkIds[i], (s.sensorLink >> i) & 1);
        setChecked(kOutputLinkIds[i], (s.outputLink >> i) & 1);
    }
    EnableLinks();
}

void CConfigEventPage::ShowWavePath()
{
    setItemText(kIdWavePath, QString::fromLocal8Bit(m_szWaveFile));
}

void CConfigEventPage::Activate()
{
    m_nSeconds = static_cast<int>(m_Channel[m_nChannel].recTime / 1000);
    ShowChannel();
    PublishPreview();
    CConfigPage::Activate();
}

void CConfigEventPage::Deactivate()
{
    CConfigPage::Deactivate();
    // Done after the base call, so that a field value the base may have taken over is included.
    // Activate reads recTime back into m_nSeconds when the page is shown again.
    m_Channel[m_nChannel].recTime = static_cast<std::uint32_t>(m_nSeconds) * 1000;
}

void CConfigEventPage::OnChannelChanged()
{
    // The field still belongs to the channel being left, so its seconds are read and stored before
    // m_nChannel moves on. In the other order, 30 typed for channel 1 would end up as 30000 in the
    // newly chosen channel.
    UpdateData(true);
    m_Channel[m_nChannel].recTime = static_cast<std::uint32_t>(m_nSeconds) * 1000;
    const int channel = curSel(kIdChannel);
    if (channel < 0 || channel >= kChannelCount)
        return;
    m_nChannel = channel;
    ShowChannel();
    UpdateData(false);
    PublishPreview();
}

// Finds the clicked id in both tables and sets or clears that one bit for the current channel. The
// tables share no id, so one click changes a single mask. For example, output id 586 is at index
// 8, and unchecking it clears 0x100 in outputLink.
void CConfigEventPage::OnLinkButton(int id)
{
    ChannelSettings& s = m_Channel[m_nChannel];
    for (int i = 0; i < 16; ++i) {
        const auto bit = static_cast<std::uint16_t>(1u << i);
        if (id == kSensorLinkIds[i])
            s.sensorLink = isChecked(id) ? (s.sensorLink | bit) : (s.sensorLink & ~bit);
        if (id == kOutputLinkIds[i])
            s.outputLink = isChecked(id) ? (s.outputLink | bit) : (s.outputLink & ~bit);
    }
    SetModified();
}

// Works like OnLinkButton, but on the two masks shared by all channels, so a change made while one
// channel is shown holds for the others too.
void CConfigEventPage::OnTypeBox(int id)
{
    for (int i = 0; i < 16; ++i) {
        const auto bit = static_cast<std::uint16_t>(1u << i);
        if (id == kInputTypeIds[i])
            m_wInputType = isChecked(id) ? (m_wInputType | bit) : (m_wInputType & ~bit);
        if (id == kOutputTypeIds[i])
            m_wOutputType = isChecked(id) ? (m_wOutputType | bit) : (m_wOutputType & ~bit);
    }
    SetModified();
}

void CConfigEventPage::OnMotionRecording()
{
    ChannelSettings& s = m_Channel[m_nChannel];
    // Motion recording needs at least a region marked active. Without one the tick is taken back
    // and useMd stays as it was.
    if (isChecked(kIdMotionRecording) && !s.regionActive) {
        ui::messageBox(kStrSelectRegion, kStrNotification, kNoticeBox);
        setChecked(kIdMotionRecording, false);
    } else if (isChecked(kIdMotionRecording)) {
        s.useMd |= 1;
    } else {
        // Clears bit 0 and keeps the rest: a value of 3 becomes 2.
        s.useMd &= static_cast<std::uint8_t>(~1);
    }
    SetModified();
}

void CConfigEventPage::OnSetMotion()
{
    const int channel = curSel(kIdChannel);
    if (channel >= 0 && channel < kChannelCount)
        m_nChannel = channel;
    ChannelSettings& s = m_Channel[m_nChannel];
    // The same condition as for motion recording: the option is refused until a zone exists. An
    // accepted change also switches the two dependent boxes on or off at once.
    if (isChecked(kIdSetMotion) && !s.regionActive) {
        ui::messageBox(kStrSelectRegion, kStrNotification, kNoticeBox);
        setChecked(kIdSetMotion, false);
    } else {
        s.setMotion = isChecked(kIdSetMotion) ? 1 : 0;
        enableItem(kIdSmallBox, s.setMotion != 0);
        enableItem(kIdMailAtMotion, s.setMotion != 0);
    }
    SetModified();
}

void CConfigEventPage::OnSmallBox()
{
    const bool on = isChecked(kIdSmallBox);
    m_Channel[m_nChannel].smallBox = on ? 1 : 0;
    // The mode goes straight to the display engine, 2 for on and 1 for off, so it does not wait
    // for Apply. The copy in m_Channel does, and Apply stores that one in a separate field.
    m_pDisplayEngine->m_nSmallBoxMode[m_nChannel] = on ? 2 : 1;
    SetModified();
}

void CConfigEventPage::OnFind()
{
    UpdateData(true);
    const QString current = QString::fromLocal8Bit(m_szWaveFile);
    QString chosen;
    if (FileChooser()) {
        chosen = FileChooser()(this, current);
    } else {
        QFileDialog dialog(this, QString(), current, QStringLiteral("Wave File(.wav) (*.wav)"));
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setDefaultSuffix(QStringLiteral("wav"));
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            chosen = dialog.selectedFiles().first();
    }
    // An empty name means the choice was cancelled; the current sound stays and the page is not
    // marked.
    if (chosen.isEmpty())
        return;
    const std::string path = chosen.toLocal8Bit().toStdString();
    if (!IsReadableFile(path)) {
        ui::messageBox(kStrSoundFileFailed, kStrNotification, platform::kMbOk | ui::kMbIconExclamation);
        // An unreadable choice drops any earlier custom sound as well, since OnDefault clears both
        // the flag and the path.
        OnDefault();
        return;
    }
    m_nUseCustomSound = 1;
    // The path is kept in the local 8-bit encoding, the one ShowWavePath and the dialog's start
    // path decode it from.
    std::snprintf(m_szWaveFile, sizeof m_szWaveFile, "%s", path.c_str());
    ShowWavePath();
    SetModified();
}

// Clears the flag and the path together, so Apply never stores the default sound with a leftover
// file name.
void CConfigEventPage::OnDefault()
{
    m_nUseCustomSound = 0;
    std::memset(m_szWaveFile, 0, sizeof m_szWaveFile);
    ShowWavePath();
    SetModified();
}

// Copies the current channel's settings to every channel, but leaves sensorLink and outputLink
// alone, so each channel keeps its own wiring. The result stays in the page until Apply, except
// for the small box mode, which is written to the display engine directly.
void CConfigEventPage::OnApplyAll()
{
    UpdateData(true);
    ChannelSettings& from = m_Channel[m_nChannel];
    // The seconds on screen may not have reached the channel's copy yet, so they are stored before
    // the loop hands recTime on.
    from.recTime = static_cast<std::uint32_t>(m_nSeconds) * 1000;
    const std::int32_t smallBoxMode = m_pDisplayEngine->m_nSmallBoxMode[m_nChannel];
    for (int ch = 0; ch < kChannelCount; ++ch) {
        ChannelSettings& to = m_Channel[ch];
        to.useMd = from.useMd;
        to.sensitivity = from.sensitivity;
        to.recTime = from.recTime;
        to.smallBox = from.smallBox;
        to.setMotion = from.setMotion;
        to.region = from.region;
        to.regionActive = from.regionActive;
        to.eventRecording = from.eventRecording;
        to.eventSound = from.eventSound;
        to.sensorEnable = from.sensorEnable;
        to.outputEnable = from.outputEnable;
        to.ioMail = from.ioMail;
        to.motionMail = from.motionMail;
        m_pDisplayEngine->m_nSmallBoxMode[ch] = smallBoxMode;
    }
    SetModified();
}

// --- The preview and its zones -------------------------------------------------------------------

void CConfigEventPage::PublishPreview()
{
    // Passes the zones, the two drag points and the preview's origin for the current channel. Call
    // it after any change to one of them, or the drawn picture keeps showing the former state.
    RegionEditor::PublishPreview(m_nChannel, m_Channel[m_nChannel].region, m_ptStart[m_nChannel],
                                 m_ptCurrent[m_nChannel], QPoint(PreviewLeft(), kPreviewTop));
}

void CConfigEventPage::DrawPreview(ui::Dc& dc)
{
    DrawPublishedPreview(m_pDisplayEngine, dc);
}

void CConfigEventPage::mousePressEvent(QMouseEvent* event)
{
    MousePress(event);
    CConfigPage::mousePressEvent(event);
}

void CConfigEventPage::mouseMoveEvent(QMouseEvent* event)
{
    MouseMove(event);
    CConfigPage::mouseMoveEvent(event);
}

void CConfigEventPage::mouseReleaseEvent(QMouseEvent* event)
{
    MouseRelease(event);
    CConfigPage::mouseReleaseEvent(event);
}

void CConfigEventPage::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Not the base's, which would take the second click as a press.
    MouseDoubleClick(event);
}

void CConfigEventPage::LeftDown(QPoint p)
{
    const int left = PreviewLeft();
    // A press starts a drag only when none is running, so pressing the second button cannot take
    // over the first one's start point. The columns run from left to left + 319, which is 320 in
    // all.
    if (m_drag != Drag::None || p.x() < left || p.x() > left + 319 || p.y() < kPreviewTop ||
        p.y() >= kPreviewTop + kPreviewHeight)
        return;
    m_ptStart[m_nChannel] = m_ptCurrent[m_nChannel] = p;
    // The cursor stays on the preview (right and bottom exclusive).
    m_confine = QRect(QPoint(left, kPreviewTop), QPoint(left + 319, kPreviewTop + kPreviewHeight - 1));
    m_drag = Drag::Left;
    PublishPreview();
}

// Starts a removal drag. Nothing is published here or in Move, because a right drag draws no
// rubber box; the zones change only when the button is released.
void CConfigEventPage::RightDown(QPoint p)
{
    const int left = PreviewLeft();
    if (m_drag != Drag::None || p.x() < left || p.x() > left + 320 || p.y() < kPreviewTop ||
        p.y() >= kPreviewTop + kPreviewHeight)
        return;
    m_ptStart[m_nChannel] = m_ptCurrent[m_nChannel] = p;
    m_confine = QRect(QPoint(left, kPreviewTop), QPoint(left + 319, kPreviewTop + 237));
    m_drag = Drag::Right;
}

void CConfigEventPage::Move(QPoint p)
{
    if (m_drag == Drag::None)
        return;
    // The point is held to the rectangle set at the press, so a drag that leaves the preview stops
    // at its edge.
    m_ptCurrent[m_nChannel] = Confined(p);
    if (m_drag == Drag::Left)
        PublishPreview();
}

// Ends a left drag and tries to turn it into a zone. The outcome decides what follows: a mere
// click resets the drag points, a full region brings a message, and both leave the settings
// unmarked.
void CConfigEventPage::LeftUp(QPoint released)
{
    if (m_drag != Drag::Left)
        return;
    const QPoint p = Confined(released);
    m_ptCurrent[m_nChannel] = p;
    const auto endDrag = [this] {
        m_drag = Drag::None;
        m_confine = QRect();
        PublishPreview();
    };
    ChannelSettings& s = m_Channel[m_nChannel];
    switch (AddRegionBox(s.region, m_ptStart[m_nChannel], p, QPoint(PreviewLeft(), kPreviewTop),
                         m_pDisplayEngine->m_byResolution[m_nChannel])) {
    case RegionDrawn::Click:
        m_ptStart[m_nChannel] = m_ptCurrent[m_nChannel] = QPoint(0, 0);
        endDrag();
        return;
    case RegionDrawn::Full:
        // The drag is ended before the message opens, so the confinement is no longer in force
        // while the box is up.
        endDrag();
        ui::messageBox(kStrTooManyBoxes, kStrNotification, kNoticeBox);
        return;
    case RegionDrawn::Added:
    case RegionDrawn::NotKept: break; // the zones count as present either way
    }
    s.regionActive = 1;
    SetModified();
    endDrag();
}

void CConfigEventPage::RightUp(QPoint released)
{
    const auto reset = [this] {
        m_ptStart[m_nChannel] = m_ptCurrent[m_nChannel] = QPoint(0, 0);
        m_drag = Drag::None;
        m_confine = QRect();
    };
    // With no drag running, the release just resets the points; the second release of a
    // double-click arrives this way. During a left drag nothing is touched, so that drag can go
    // on.
    if (m_drag != Drag::Right) {
        if (m_drag == Drag::None)
            reset();
        return;
    }
    ChannelSettings& s = m_Channel[m_nChannel];
    // Zones are stored relative to the preview, so its origin is subtracted: a release 40 right of
    // and 25 below the corner is looked up as (40, 25).
    if (RemoveRegionBoxAt(s.region, Confined(released) - QPoint(PreviewLeft(), kPreviewTop)))
        s.regionActive = 0;
    SetModified();
    reset();
    PublishPreview();
}

// Replaces the drawn zones with the whole picture. The engine's motion cells are filled at once,
// while the region itself waits in m_Channel for Apply.
void CConfigEventPage::LeftDoubleClick(QPoint p)
{
    const int left = PreviewLeft();
    if (p.x() < left || p.x() > left + 320 || p.y() < kPreviewTop || p.y() >= kPreviewTop + kPreviewHeight)
        return;
    ChannelSettings& s = m_Channel[m_nChannel];
    s.regionActive = 1;
    m_pDisplayEngine->FillMotionCells(m_nChannel, 1);
    SetWholePictureRegion(s.region);
    SetModified();
    PublishPreview();
}

// Drops all zones of the channel. The motion options stay ticked for the moment; Apply clears
// those that need an active region.
void CConfigEventPage::RightDoubleClick(QPoint p)
{
    const int left = PreviewLeft();
    if (p.x() < left || p.x() > left + 320 || p.y() < kPreviewTop || p.y() >= kPreviewTop + kPreviewHeight - 1)
        return;
    ChannelSettings& s = m_Channel[m_nChannel];
    s.regionActive = 0;
    s.region = {};
    SetModified();
    PublishPreview();
}

// --- Apply ---------------------------------------------------------------------------------------

void CConfigEventPage::Apply()
{
    if (!IsModified())
        return;
    UpdateData(true);
    // The last edit of the seconds is still outside m_Channel, so it is folded in before the loop
    // stores every channel's recTime.
    m_Channel[m_nChannel].recTime = static_cast<std::uint32_t>(m_nSeconds) * 1000;
    m_pConfig->m_nUseCustomSound = m_nUseCustomSound;
    std::snprintf(m_pConfig->m_szCustomSoundFile, sizeof m_pConfig->m_szCustomSoundFile, "%s", m_szWaveFile);
    m_pDeviceLayer->SetIoType(m_wInputType, m_wOutputType);

    CVornManager* owner = GetOwnerManager();
    CCaptureEngine* capture = owner->GetCaptureEngine();
    CRecordModeTable* requests = CRecordModeTable::Instance();
    CDisplayEngine& display = *m_pDisplayEngine;
    for (int ch = 0; ch < kChannelCount; ++ch) {
        ChannelSettings& s = m_Channel[ch];
        m_pDeviceLayer->SetEnableDI(ch, s.sensorEnable);
        m_pDeviceLayer->SetEnableDO(ch, s.outputEnable);
        m_pDeviceLayer->SetStatusDI(ch, s.sensorLink);
        m_pDeviceLayer->SetStatusDO(ch, s.outputLink);
        m_pIoManager->SetEventRecording(ch, s.eventRecording);
        m_pIoManager->SetEventSound(ch, s.eventSound);
        if (s.eventRecording)
            requests->SetBits(ch, kRequestSensor);
        else
            requests->ClearBits(ch, kRequestSensor);

        display.m_dwSmallBox[ch] = static_cast<std::uint32_t>(s.smallBox);
        display.m_byUseMd[ch] = s.useMd;
        display.m_dwEnableMdRegion[ch] = static_cast<std::uint32_t>(s.setMotion);
        display.m_nRegionActive[ch] = s.regionActive;
        display.m_dwMdSensitivity[ch] = static_cast<std::uint32_t>(s.sensitivity);
        // The region must be in the engine before BuildMotionCellMap below, which receives only
        // the channel number and has to find the boxes there.
        display.SetRegion(ch, s.region);
        display.m_dwRecTime[ch] = s.recTime;
        m_pMail->SetEnableIOMail(ch, s.ioMail);
        m_pMail->SetEnableMotionMail(ch, s.motionMail);

        // The cell grid from all the channel's boxes; a channel without any keeps its grid.
        bool boxes = false;
        for (int slot = 0; slot < kMaxBoxes; ++slot)
            boxes = boxes || s.region.enabled[slot] != 0;
        if (boxes)
            display.BuildMotionCellMap(ch);
        const int code = display.m_byResolution[ch];
        // An encode thread takes the motion values if the capture engine has one for this channel.
        // Otherwise they go to the channel's encoder, and with neither present the step is
        // skipped. Both receive the block grid as it stands after the rebuild above.
        if (CPosixEncodeThread* thread = capture ? capture->GetEncodeThread(ch) : nullptr)
            thread->SetMdValue(code, s.sensitivity, display.GetMdBlockGrid());
        else if (CKV263Encoder* encoder = owner->GetEncoder(ch))
            encoder->SetMdValue(ch, code, s.sensitivity, display.GetMdBlockGrid());

        // A motion request needs both the switch and an active region. If either is missing, bit 0
        // is cleared in the engine and in the page's copy, so useMd 3 without a region becomes 2
        // in both, and the visible box follows for the channel on screen.
        if ((s.useMd & 1) && s.regionActive) {
            requests->SetBits(ch, kRequestMotion);
        } else {
            requests->ClearBits(ch, kRequestMotion);
            display.m_byUseMd[ch] &= static_cast<std::uint8_t>(~1);
            s.useMd &= static_cast<std::uint8_t>(~1);
            if (ch == m_nChannel)
                setChecked(kIdMotionRecording, false);
        }
        // The same rule for the set-motion request, except that the whole value is zeroed. Only
        // exactly 1 counts as on, so any other stored number is reset here too.
        if (s.setMotion == 1 && s.regionActive) {
            requests->SetBits(ch, kRequestSetMotion);
        } else {
            requests->ClearBits(ch, kRequestSetMotion);
            display.m_dwEnableMdRegion[ch] = 0;
            s.setMotion = 0;
            if (ch == m_nChannel)
                setChecked(kIdSetMotion, false);
        }
    }
    // Saved once after the loop, when all channels have their final values, including the switches
    // cleared for want of a region.
    owner->SaveConfig(owner->GetSettingsPath());
    if (CVornManager::IsDisplayBoard())
        m_pDisplayEngine->RedrawBoardScreen();
}
