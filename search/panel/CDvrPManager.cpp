/*
 * Builds the playback panel, starts and stops the engine behind it, and places its controls from
 * the skin plan. The constructor makes the controls and handlers; CreatePanel then stores the host
 * and runs OnInitDialog, which brings up the engine, sets the texts, applies the skin and arms the
 * timer that loads the first recording. InitEngine and InitSkin each work both ways, and
 * InitEngine releases users before the things they use. The panel owns decoders and picture
 * buffers, while m_play carries raw pointers to them for playback. A failing step leaves its
 * reason behind the error lock, and OnInitDialog shows it in a message box.
 */
#include "search/panel/CDvrPManager.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QWindow>

#include "BTCImageObject.h"
#include "BTCSliderCtrl.h"
#include "outside/decoder/CKV263Decoder.h"
#include "outside/logger/Logger.h"
#include "platform/MappedFile.h"
#include "platform/Profile.h"
#include "media/CSoundBuffer.h"
#include "media/CSoundManager.h"
#include "search/panel/CDisplay.h"
#include "search/panel/CLeapBuffer.h"
#include "search/panel/CPanelHost.h"
#include "search/panel/CSearchCalendarDlg.h"
#include "search/panel/CSoundThread.h"
#include "search/panel/CWaitDlg.h"
#include "skins/CArtPlan.h"
#include "store/CMasterORBManager.h"
#include "store/CMmf.h"
#include "store/CPlayBackManager.h"
#include "ui/MessageBox.h"
#include "ui/Module.h"
#include "ui/controls/CCoordinateManager.h"
#include "ui/controls/CLedStatic.h"
#include "ui/controls/CSkinButton.h"
#include "ui/controls/CSkinSlider.h"
#include "ui/controls/CSkinStatic.h"
#include "ui/controls/SkinFrame.h"

namespace {

// The skinned buttons besides the split, play and hour buttons; the last
// five in the order of their layout records (from SkinItems::dataSearch).
constexpr int kButtons[] = {
    CDvrPManager::kIdNextChannel, CDvrPManager::kIdCoverOn,    CDvrPManager::kIdCoverOff,
    CDvrPManager::kIdCover,       CDvrPManager::kIdDetectWm,   CDvrPManager::kIdDataSearch,
    CDvrPManager::kIdImagePrint,  CDvrPManager::kIdImageSave,  CDvrPManager::kIdPrevFrame,
    CDvrPManager::kIdNextFrame,
};

// The six play buttons in the order of their layout records.
constexpr int kPlayButtons[6] = {CDvrPManager::kIdStop,     CDvrPManager::kIdPlay,
                                 CDvrPManager::kIdPlayX2,   CDvrPManager::kIdBackPlay,
                                 CDvrPManager::kIdBackPlayX2, CDvrPManager::kIdPlayAllX2};

// The dialog template's texts; the string table's captions replace them when
// the panel controls set theirs.
struct ControlText {
    int id;
    const char* text;
};
constexpr ControlText kTemplateTexts[] = {
    {CDvrPManager::kIdStop, "Stop"},
    {CDvrPManager::kIdPlay, "Play"},
    {CDvrPManager::kIdPlayX2, "Play X2"},
    {CDvrPManager::kIdBackPlay, "Back Play"},
    {CDvrPManager::kIdBackPlayX2, "Back Play X2"},
    {CDvrPManager::kIdPlayAllX2, "Play ALL X2"},
    {CDvrPManager::kIdImagePrint, "Image Print"},
    {CDvrPManager::kIdDataSearch, "Data Search"},
    {CDvrPManager::kIdImageSave, "Image Save"},
    {CDvrPManager::kIdViewMode, "View Mode"},
    {CDvrPManager::kIdPrevFrame, "Play Previous Frame"},
    {CDvrPManager::kIdNextFrame, "Play Next Frame"},
    {CDvrPManager::kIdNextChannel, "Next Channel"},
    {CDvrPManager::kIdDetectWm, "Detect WM"},
    {CDvrPManager::kIdAll, "All"},
    {CDvrPManager::kIdCover, "Cover"},
    {CDvrPManager::kIdCoverOn, "Cover On"},
    {CDvrPManager::kIdCoverOff, "Cover Off"},
};

// The four sound buffer capabilities of the streaming buffer.
constexpr int kSoundCooperativeLevel = 2;

} // namespace

// Makes widgets and handlers only. Decoders, display, playback manager and threads do not exist
// until CreatePanel leads to InitEngine, so code reached before then has to cope with null
// members.
CDvrPManager::CDvrPManager(QWidget* parent, std::string installPath, int volumeId, const SkinItems& items)
    : BTCDialog(parent, Kind::Child), m_nVolumeId(volumeId), m_items(items),
      m_strInstallPath(std::move(installPath))
{
    setObjectName(QStringLiteral("CDvrPManager"));
    // Qt then does not erase the widget before painting, which obliges paintEvent to cover the
    // whole rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The parts are joined without a separator, so the install path has to end with '/':
    // "/opt/dvr/" gives "/opt/dvr/Config/DvrConfig.ini".
    m_strSettingsPath = m_strInstallPath + "Config/DvrConfig.ini";
    // Code 2 is what ResolutionCodeOf answers for 320 x 240, the size InitEngine first sets every
    // decoder to.
    for (int ch = 0; ch < kChannels; ++ch)
        m_byResolution[ch] = 2;
    m_play.allChannels = 1;
    std::memcpy(m_WmMask, kBuiltInWmPattern, sizeof(WmMask));
    MakeControls();
    onCommand(kIdViewMode, [this] { OnViewMode(); });
    ConnectControls();
    onCommand(kIdPrevFrame, [this] { StepBackward(); });
    onCommand(kIdNextFrame, [this] { OnPlayRightOne(); });
    onMessage(kPlayEndedMessage, [this](std::uintptr_t channel, std::intptr_t) {
        OnPlayEnded(static_cast<int>(channel));
        return 0L;
    });
    onCommand(kIdDataSearch, [this] { OnDataSearch(); });
    onMessage(kWmJumpTime, [this](std::uintptr_t second, std::intptr_t speed) {
        // As the time bar's jump: the decode thread paused, and the jump lock
        // held so that no jump of the decode thread's runs beside this one.
        PauseDecoding(1);
        std::lock_guard lock(m_play.jumpLock);
        // The flag covers just the jump and is cleared before the lock is released at the end of
        // the handler, which is why the result waits in a local.
        m_play.jumping = 1;
        const int result = OnJumpTime(static_cast<int>(second), static_cast<std::int32_t>(speed));
        m_play.jumping = 0;
        return static_cast<long>(result);
    });
    onScroll([this](const ui::ScrollNotice& notice) {
        if (notice.id == kIdTimeBar)
            OnHScroll();
    });
    onTimer([this](int id) {
        if (id == kTimerClock) {
            OnClockTimer();
            return;
        }
        if (id != kTimerOpen)
            return;
        // Stopped before loading, so that a load lasting longer than the interval is not started a
        // second time by the same timer.
        stopTimer(kTimerOpen);
        // A path given on the command side takes precedence over today's recordings.
        if (!m_strCommandPath.empty())
            LoadMinuteData(m_strCommandPath);
        else
            LoadToday();
    });
    // A child panel never ends through Enter or Escape.
    onCommand(ui::kIdOk, [] {});
    onCommand(ui::kIdCancel, [] {});
}

CDvrPManager::~CDvrPManager()
{
    // A calendar still open ends with the panel.
    if (m_pCalendarRun)
        m_pCalendarRun->endDialog(ui::kIdCancel);
    InitSkin(false);
    // Runs in the destructor's body, while the members still exist: the display and sound threads
    // were given this panel and have to stop before its members are destroyed.
    InitEngine(false);
}

// Gives each control its id, through which item and itemAs find it later. No positions are set
// here; InitSkin places the controls from the plan.
void CDvrPManager::MakeControls()
{
    auto button = [this](int id) { addItem(id, new CSkinButton(this)); };
    for (int id = kIdChannelFirst; id < kIdChannelFirst + kChannels; ++id) {
        button(id);
        showItem(id, false); // the channel buttons have no place in this layout
    }
    // Check boxes, because the button of the current play mode stays pressed; InitSkin and
    // OnPlayEnded reset the group to Stop.
    for (int id : kPlayButtons)
        addItem(id, new CSkinButton(this, CSkinButton::Kind::CheckBox));
    for (int id : kButtons)
        button(id);
    button(kIdViewMode);
    for (int id = kIdSplitFirst; id < kIdSplitFirst + 8; ++id)
        button(id);
    // The 24 ids are consecutive, so code finds an hour's button by adding: 13 o'clock is
    // kIdHourFirst + 13.
    for (int id = kIdHourFirst; id < kIdHourFirst + 24; ++id)
        button(id);
    addItem(kIdAll, new CSkinButton(this, CSkinButton::Kind::CheckBox));
    showItem(kIdAll, false); // pressed in code only: every play acts on all channels
    for (int id = kIdPageLampFirst; id < kIdPageLampFirst + 4; ++id)
        addItem(id, new CSkinStatic(this));
    addItem(kIdDate, new CLedStatic(this));
    addItem(kIdTime, new CLedStatic(this));
    addItem(kIdTimeBar, new CSkinSlider(this));
    // This id comes from the constructor's caller and must differ from the panel's own control
    // ids, since all share one lookup.
    addItem(m_nVolumeId, new BTCSliderCtrl(this));
    m_pLogo = new QLabel(this);
    m_pLogo->hide();
    addItem(kIdLogo, m_pLogo);
}

void CDvrPManager::SetControlTexts()
{
    for (const ControlText& t : kTemplateTexts) {
        const QString text = QString::fromLatin1(t.text);
        if (auto* b = itemAs<CSkinButton>(t.id)) {
            b->setText(text);
            b->SetToolTipText(text);
        }
    }
    for (int hour = 0; hour < 24; ++hour) {
        // Hour 9 reads "9:00~9:59"; the hour is not padded.
        const QString text = QString::asprintf("%d:00~%d:59", hour, hour);
        if (auto* b = itemAs<CSkinButton>(kIdHourFirst + hour)) {
            b->setText(text);
            b->SetToolTipText(text);
        }
    }
    // Has to come last, because the captions it sets replace the default texts written above.
    SetControlCaptions();
}

// The host has to be stored before OnInitDialog, since InitEngine and InitSkin take the layout
// manager, skin plan and start options from it. A null host is allowed here and leaves the layout
// manager null.
bool CDvrPManager::CreatePanel(int x, int y, int width, int height, QWidget* parent, CPanelHost* host)
{
    m_pHost = host;
    m_pLayout = host ? host->GetCoordinateManager() : nullptr;
    // Qt hides a widget when its parent changes, so the call is skipped when the parent is already
    // right.
    if (parent && parentWidget() != parent)
        setParent(parent, Qt::Widget);
    setGeometry(x, y, width, height);
    return OnInitDialog();
}

// The engine comes before the skin because InitEngine fetches the plan that InitSkin requires.
// When only the skin fails, the engine stays up until the destructor releases it.
bool CDvrPManager::OnInitDialog()
{
    if (!InitEngine(true)) {
        ui::messageBox(QString::fromStdString(GetLastErrorText()), QStringLiteral("Error"),
                       platform::kMbOk | ui::kMbIconExclamation);
        InitEngine(false);
        return false;
    }
    SetControlTexts();
    if (!InitSkin(true)) {
        ui::messageBox(QString::fromStdString(GetLastErrorText()), QStringLiteral("Error"),
                       platform::kMbOk | ui::kMbIconExclamation);
        InitSkin(false);
        return false;
    }
    m_bReady = 1;
    // Loading through a timer lets CreatePanel return before the first recording is read. A hidden
    // start arms no timer, so nothing is loaded from here.
    if (!m_pHost || !m_pHost->IsHiddenStart())
        setTimer(kTimerOpen, kTimerOpenMs);
    return true;
}

// Answers a copy made under the lock, so the caller's text does not change when another thread
// reports an error.
std::string CDvrPManager::GetLastErrorText() const
{
    std::lock_guard lock(m_errorLock);
    return m_strError;
}

void CDvrPManager::SetError(std::string text)
{
    std::lock_guard lock(m_errorLock);
    m_strError = std::move(text);
}

// The format follows printf rules: arguments have to match it, and a literal percent sign must be
// doubled.
void CDvrPManager::Log(const char* format, ...) const
{
    va_list args;
    va_start(args, format);
    CLogger::Instance()->LogV(kLogEvent, kLogModule, 0xFFFFFFFF, 0, format, args);
    va_end(args);
}

void CDvrPManager::StepText(const char* text)
{
    if (m_pHost)
        m_pHost->ShowStepText(text);
}

// The pointer is borrowed. It is null for a channel out of range or before InitEngine, and it is
// no longer valid once InitEngine(false) has run.
CKV263Decoder* CDvrPManager::GetDecoder(int channel) const
{
    return channel >= 0 && channel < kChannels ? m_pDecoder[channel].get() : nullptr;
}

std::uint8_t* CDvrPManager::GetDecodeBuffer(int channel) const
{
    if (channel < 0 || channel >= kChannels || m_decodeBuffer[channel].empty())
        return nullptr;
    // The const is cast away because callers need a writable buffer from this const method. The
    // address holds until InitEngine releases or reassigns the buffer.
    return const_cast<std::uint8_t*>(m_decodeBuffer[channel].data());
}

// Answers 1 on success and 0 with the error text set. Creation first releases whatever exists, so
// it can be repeated. A failure leaves the parts already made in place, and the caller then runs
// InitEngine(false), which tests each part and so copes with a half-built engine.
int CDvrPManager::InitEngine(bool create)
{
    if (!create) {
        m_play.timeTable.Clear();
        if (m_pWaitDlg) {
            m_pWaitDlg.reset();
            Log(" WaitDlg Ended....");
        }
        // The thread goes first among the large parts, because it was given the panel and the
        // display and would otherwise outlive the playback manager, decoders and buffers released
        // below.
        if (m_pDisplayThread) {
            if (m_pDisplayThread->IsRunning())
                m_pDisplayThread->Stop();
            m_pDisplayThread.reset();
            Log("SearchDisplayThread Ended....");
        }
        if (m_pPlayBack) {
            m_pPlayBack.reset();
            Log("PlayBackManager Ended....");
        }
        // Gathers the whole loop into one log line, and keeps the log quiet when there was nothing
        // to release, as on a first start.
        bool decoders = false;
        for (int ch = 0; ch < kChannels; ++ch) {
            // The borrowed pointers are cleared before their owners go, so m_play does not keep
            // addresses of freed decoders or buffers.
            m_play.ch[ch].decoder = nullptr;
            m_play.ch[ch].output = nullptr;
            if (m_pDecoder[ch]) {
                m_pDecoder[ch]->Endup();
                m_pDecoder[ch].reset();
                decoders = true;
            }
            if (!m_decodeBuffer[ch].empty()) {
                // Swapping with an empty vector gives the memory back; clear() would keep the
                // capacity.
                std::vector<std::uint8_t>().swap(m_decodeBuffer[ch]);
                decoders = true;
            }
        }
        for (auto& ring : m_pLeapBuffer)
            ring.reset();
        if (decoders)
            Log("Dec and LeapBuffer Ended...");
        if (m_pDisplay) {
            m_pDisplay->InitSourceSurfaces(0);
            m_pDisplay->InitSurfaces(0);
            m_pDisplay->InitOverlay();
            m_pDisplay->InitDirectDraw(0);
            m_pDisplay.reset();
            Log("CDisplay Ended....");
        }
        // The sound thread stops before the buffer and the manager are released, in the order
        // users first.
        if (m_pSoundThread) {
            m_pSoundThread->Stop();
            m_pSoundThread.reset();
            Log("Sound Thread Ended....");
        }
        if (m_pSoundBuffer) {
            m_pSoundBuffer->Stop();
            m_pSoundBuffer.reset();
            Log("Sound Ended....");
        }
        if (m_pSoundManager) {
            m_pSoundManager.reset();
            Log("SoundManager Ended....");
        }
        return 1;
    }

    // 1.
    InitEngine(false);
    // 2.
    StepText("Initializing Deocder...");
    for (int ch = 0; ch < kChannels; ++ch) {
        m_pDecoder[ch] = std::make_unique<CKV263Decoder>();
        m_pDecoder[ch]->Setup(320, 240);
        m_pDecoder[ch]->SetColorFormat(CKV263Decoder::kFourCcYV12, 2);
        // SetupDecoder does not resize this buffer when the picture size changes, so it has to
        // hold the largest accepted picture: 720 x 480 in 4:2:0 needs 518400 bytes.
        m_decodeBuffer[ch].assign(SearchPlayState::kDecodeBufferBytes, 0);
        // Raw pointers into objects the panel owns: whoever replaces the decoder or reassigns the
        // buffer must set these again.
        m_play.ch[ch].decoder = m_pDecoder[ch].get();
        m_play.ch[ch].output = m_decodeBuffer[ch].data();
    }
    // 3.
    StepText("Initializing BackPlay Buffer...");
    m_pLayout = m_pHost ? m_pHost->GetCoordinateManager() : nullptr;
    // 4.
    StepText("Initializing Display...");
    m_pDisplay = std::make_unique<CDisplay>(this, m_pLayout, 1);
    // The surface mode is taken from the host only for start kinds with the lowest bit set;
    // otherwise the display keeps its YUY2 default. It has to be decided here, ahead of
    // InitSourceSurfaces in step 9.
    if (m_pDisplay && m_pHost && (m_pHost->GetStartKind() & 1))
        m_pDisplay->SetRgbMode(m_pHost->GetSurfaceMode() == 1);
    // 5.
    m_pWaitDlg = std::make_unique<CWaitDlg>();
    m_pWaitDlg->SetPanel(this);
    m_pPlan = m_pHost ? m_pHost->GetArtPlan() : nullptr;
    // 6.
    CMasterORBManager* master = m_pHost ? m_pHost->GetMasterORBManager() : nullptr;
    // Cleared first so that a pointer from an earlier start does not remain when the host has no
    // master manager.
    m_pDriveManager = nullptr;
    if (master)
        master->GetDriveManager(&m_pDriveManager);
    // A mapped view of a file has to begin at a multiple of this size, so the value is set before
    // the playback manager and the threads are made.
    g_dwAllocationGranularity = platform::AllocationGranularity();
    // 7.
    m_play.timeTable.Clear();
    // 8.
    StepText("Initializing PlayBackManager...");
    m_pPlayBack = std::make_unique<CPlayBackManager>(0x40000000, master);
    if (!m_pPlayBack) {
        SetError("Failed to Create PlayBackManagr");
        return 0;
    }
    if (m_pHost && m_pHost->ExportBuildMode())
        m_pPlayBack->SetBuildSecondMode(1);
    if (m_pHost && m_pHost->GetStartKind() == CPanelHost::kStartBackupData)
        m_pPlayBack->SetSearchFolder(m_pHost->GetDataFolder(), "BACKUPORBDATA");
    // 9.
    if (!m_pDisplay) {
        SetError("Failed to create display object.");
        return 0;
    }
    char text[512];
    if (!m_pDisplay->InitDirectDraw(1)) {
        std::snprintf(text, sizeof text, "Failed to initialize DirectDraw.\n\nDescription:\n%s",
                      m_pDisplay->GetLastError().c_str());
        SetError(text);
        return 0;
    }
    // A 0 here is a warning and start-up goes on. The error text stays set, so after a successful
    // start the return value counts, not the text.
    if (!m_pDisplay->InitOverlay()) {
        std::snprintf(text, sizeof text, "Failed to initialize DirectSurface.\n\nDescription:\n%s",
                      m_pDisplay->GetLastError().c_str());
        SetError(text);
    }
    if (!m_pDisplay->InitSurfaces(1) || !m_pDisplay->InitSourceSurfaces(1)) {
        std::snprintf(text, sizeof text, "Failed to initialize DirectSurface.\n\nDescription:\n%s",
                      m_pDisplay->GetLastError().c_str());
        SetError(text);
        return 0;
    }
    // 10.
    m_pDisplay->LoadConfig(m_strSettingsPath);
    LoadWatermarkSettings();
    m_pDisplay->SetPictureFlags(0);
    if (m_pDisplay->GetSplitMode() == 1)
        EnablePreviousFrame(true);
    // A copy of the display's setting; ReloadSettings has to refresh it after each LoadConfig.
    m_byCaptionFlags = m_pDisplay->GetCaptionFlags();
    // 11.
    StepText("Starting Engine ...");
    m_pDisplayThread = std::make_unique<CSearchDisplayThread>(this, m_pDisplay.get());
    if (!m_pDisplayThread) {
        SetError("Failed to create display thread.");
        return 0;
    }
    // Started after the decoders, playback manager, display and settings are ready, because the
    // thread can use them at once.
    if (!m_pDisplayThread->Start(1)) {
        SetError(m_pDisplayThread->GetLastError());
        return 0;
    }
    // 12.
    m_bSoundAvailable = 1;
    m_pSoundManager = std::make_unique<CSoundManager>(m_soundDeviceMaker);
    if (!m_pSoundManager) {
        SetError("Failed To Create SoundManager..");
        m_bSoundAvailable = 0;
        return 0;
    }
    if (!m_pSoundManager->Initialize(this, kSoundCooperativeLevel)) {
        SetError("CSoundManager :: Initialize Failed...");
        Log(" Sound Driver Not Detected... Not Supported Sound Initialize Failed");
        m_bSoundAvailable = 0;
    } else if (!m_pSoundManager->SetPrimaryBufferFormat(kSoundChannels, kSoundRate, kSoundBits)) {
        std::snprintf(text, sizeof text, "CSoundManager :: %2d Channel %2d Sampling %2d Bitrate set Failed",
                      kSoundChannels, kSoundRate, kSoundBits);
        SetError(text);
        Log("Sound Driver Not Detected... Not Supported Sound SetPrimary Buffer Format");
        m_bSoundAvailable = 0;
    }
    // 0x80 is the middle level of unsigned 8-bit samples, which is silence; zero would be the
    // lowest extreme.
    m_soundStaging.assign(kSoundSecondBytes, 0x80);
    // 13.
    m_pSoundThread = std::make_unique<CSoundThread>(this);
    // Comes after the staging buffer has its size, since the thread receives the panel and may run
    // immediately.
    if (!m_pSoundThread || !m_pSoundThread->Start()) {
        SetError(" Failed To Create Sound Thread...");
        return 0;
    }
    return 1;
}

// Each key falls back on its own when it cannot be read: insertion on, no user mark, the built-in
// pattern. A reload therefore drops an earlier custom pattern if its key is gone.
void CDvrPManager::LoadWatermarkSettings()
{
    std::uint8_t insert = 0;
    m_byWmInsert = platform::ReadProfileStruct(m_strSettingsPath, kWmSection, "Water Mark Insert", insert) ? insert : 1;
    std::int32_t user = 0;
    m_nUserDefineMark =
        platform::ReadProfileStruct(m_strSettingsPath, kWmSection, "Use UserDefine Mark", user) ? user : 0;
    // Read into a temporary, so a failed read cannot leave m_WmMask partly overwritten.
    std::vector<std::byte> mark(sizeof(WmMask));
    if (platform::ReadProfileStruct(m_strSettingsPath, kWmSection, "Water Mark Data", std::span<std::byte>(mark)))
        std::memcpy(m_WmMask, mark.data(), sizeof(WmMask));
    else
        std::memcpy(m_WmMask, kBuiltInWmPattern, sizeof(WmMask));
}

// Gives a control its pictures or colours and its place from one plan record. An index outside the
// plan, such as -1 for an item the layout lacks, does nothing: the control is neither moved nor
// hidden. If the control's type does not suit the record's kind, the look is skipped but the
// placement still happens.
void CDvrPManager::ApplySkinItem(int index, QWidget* control)
{
    if (!m_pPlan || !control || index < 0 || index >= m_pPlan->GetItemCount())
        return;
    const SKIN_ITEM& it = m_pPlan->m_pItems[index];
    const int bitmap = static_cast<int>(it.nBitmapID[0]);
    switch (it.byKind) {
    case 0:
        if (auto* button = qobject_cast<CSkinButton*>(control))
            button->SetBitmaps(bitmap, it.nWidth, it.nHeight, ui::kColorKey);
        break;
    case 1:
        if (auto* picture = qobject_cast<CSkinStatic*>(control))
            picture->SetBitmaps(bitmap, it.nWidth, it.nHeight, ui::kColorKey);
        break;
    case 3:
        if (auto* slider = qobject_cast<CSkinSlider*>(control))
            slider->SetBitmaps(bitmap, static_cast<int>(it.nBitmapID[1]), static_cast<int>(it.nBitmapID[2]),
                               static_cast<int>(it.nBitmapID[3]), static_cast<int>(it.nBitmapID[4]),
                               static_cast<int>(it.nBitmapID[5]), it.nExtra);
        break;
    case 5:
        if (auto* led = qobject_cast<CLedStatic*>(control)) {
            led->SetBkColor(it.crBack);
            led->SetTextColor(it.crText);
            led->SetShowUnlit(true);
        }
        break;
    default: return; // kinds 2, 4 and 6 and above: the panel places such windows itself
    }
    // With a layout manager the control is registered with its anchor and moves on Relayout;
    // without one it stays at the plan's fixed position.
    if (m_pLayout)
        m_pLayout->AddWindow(control, it.x, it.y, it.nWidth, it.nHeight, it.byAnchor);
    else
        control->setGeometry(it.x, it.y, it.nWidth, it.nHeight);
}

// Release drops only the background picture; the controls belong to the panel and keep their look.
// Creation answers 0 with the error text when the background or the plan is missing.
int CDvrPManager::InitSkin(bool create)
{
    if (!create) {
        m_background = QImage();
        return 1;
    }
    ui::ScopedResourceModule skin(m_pHost ? m_pHost->GetSkinLibrary() : nullptr);
    // 1.
    m_background = ui::loadBitmap(kBackgroundBitmap).convertToFormat(QImage::Format_RGB32);
    // Converting a null QImage gives a null QImage, so this one test also catches a failed load.
    if (m_background.isNull()) {
        SetError("Failed to load the panel's background picture.");
        return 0;
    }
    if (!m_pPlan) {
        SetError("No skin plan.");
        return 0;
    }
    // 2. The logo follows the bottom edge.
    if (m_pLayout)
        m_pLayout->AddWindow(m_pLogo, 10, 518, 142, 64, 1);
    else
        m_pLogo->setGeometry(10, 518, 142, 64);
    // 3.
    const SkinItems& at = m_items;
    ApplySkinItem(at.date, item(kIdDate));
    ApplySkinItem(at.time, item(kIdTime));
    // Items of a group lie next to each other in the plan, in the order of their control ids, so
    // one first index serves the group.
    for (int i = 0; i < 4; ++i)
        ApplySkinItem(at.pageLampFirst + i, item(kIdPageLampFirst + i));
    for (int i = 0; i < 8; ++i)
        ApplySkinItem(at.splitFirst + i, item(kIdSplitFirst + i));
    ApplySkinItem(at.nextChannel, item(kIdNextChannel));
    ApplySkinItem(at.viewMode, item(kIdViewMode));
    {
        // Replaces the picture ApplySkinItem has just set: a hidden start shows a different one,
        // in the same size from the plan.
        const SKIN_ITEM& v = m_pPlan->m_pItems[at.viewMode];
        const bool hidden = m_pHost && m_pHost->IsHiddenStart();
        itemAs<CSkinButton>(kIdViewMode)
            ->SetBitmaps(hidden ? kViewModeHiddenBitmap : kViewModeBitmap, v.nWidth, v.nHeight, ui::kColorKey);
    }
    // A layout without the cover keeps its three buttons hidden.
    ApplySkinItem(at.coverOn, item(kIdCoverOn));
    ApplySkinItem(at.coverOff, item(kIdCoverOff));
    ApplySkinItem(at.cover, item(kIdCover));
    showItem(kIdCover, false);
    showItem(kIdCoverOn, false);
    // Of the three cover buttons only this one starts visible, and only when the layout has a
    // record for it, as a negative index means none.
    showItem(kIdCoverOff, at.coverOff >= 0);
    ApplySkinItem(at.timeBar, item(kIdTimeBar));
    if (auto* bar = itemAs<CSkinSlider>(kIdTimeBar)) {
        // Positions count from 0, so kSeconds positions end at kSeconds - 1.
        bar->SetRange(0, kSeconds - 1);
        bar->SetPosition(0, false);
    }
    ApplySkinItem(at.detectWm, item(kIdDetectWm));
    // Pairs five consecutive records with entries 5 to 9 of kButtons: i = 0 is Data Search, i = 3
    // takes kButtons[8], Previous Frame. Reordering that table breaks the pairing.
    for (int i = 0; i < 5; ++i)
        ApplySkinItem(at.dataSearch + i, item(kButtons[5 + i]));
    // ApplySkinItem has no case for this slider type, so its pictures and its place are set by
    // hand.
    if (auto* volume = itemAs<BTCSliderCtrl>(m_nVolumeId)) {
        const SKIN_ITEM& v = m_pPlan->m_pItems[at.volume];
        BTCImageObject image;
        image.Load(kVolumeBitmap, nullptr, m_pHost ? m_pHost->GetSkinLibrary().get() : nullptr);
        volume->Initialize(&image, v.nWidth, v.nHeight, kVolumeThumb, ui::kColorKey);
        volume->SetTipText(QStringLiteral("Volume 100"));
        volume->SetDelayTime(10);
        volume->SetRange(0, 5);
        // The top of the 0 to 5 range, in agreement with the "Volume 100" tip.
        volume->SetPos(5);
        volume->SetScrollNotification(this);
        if (m_pLayout)
            m_pLayout->AddWindow(volume, v.x, v.y, v.nWidth, v.nHeight, v.byAnchor);
        else
            volume->setGeometry(v.x, v.y, v.nWidth, v.nHeight);
    }
    for (int i = 0; i < 6; ++i)
        ApplySkinItem(at.playFirst + i, item(kPlayButtons[i]));
    // All are released before Stop is pressed, so the group begins with exactly one button down.
    for (int id : kPlayButtons)
        itemAs<CSkinButton>(id)->SetCheck(false);
    itemAs<CSkinButton>(kIdStop)->SetCheck(true);
    for (int hour = 0; hour < 24; ++hour) {
        ApplySkinItem(at.hourFirst + hour, item(kIdHourFirst + hour));
        itemAs<CSkinButton>(kIdHourFirst + hour)->SetBalloonTip(false);
    }
    // 4. The controls' first state comes with the hour loading.
    // 5.
    if (m_pLayout)
        m_pLayout->Relayout();
    // Has to follow Relayout, because the video widget is placed over the layout manager's video
    // rectangle.
    if (m_pDisplay)
        m_pDisplay->UpdateVideoRect();
    update();
    return 1;
}

// LoadConfig writes settings that drawing reads without a lock, so no drawing may run during this
// call. The cached caption flags and the watermark settings are renewed with it.
void CDvrPManager::ReloadSettings()
{
    ++m_nReloadCount;
    if (m_pDisplay) {
        m_pDisplay->LoadConfig(m_strSettingsPath);
        m_byCaptionFlags = m_pDisplay->GetCaptionFlags();
    }
    LoadWatermarkSettings();
    if (m_pDisplay && m_pDisplay->GetSplitMode() == 1)
        EnablePreviousFrame(true);
}

namespace {

// The display's resolution code of a picture size (0: a size the panel does
// not show).
std::uint8_t ResolutionCodeOf(std::uint32_t width, std::uint32_t height)
{
    // 720 x 480 gives 5, while 720 x 576 gives 0 although the display has a code for it. Code 2
    // has no entry of its own in PictureSizeOf and lands on its 320 x 240 default.
    if (width == 320 && height == 240)
        return 2;
    if (width == 640 && height == 480)
        return 4;
    if (width == 720 && height == 480)
        return 5;
    return 0;
}

} // namespace

// Works from the size already stored in the channel's play state, so callers set width and height
// first. A size without a code leaves the previous code standing.
void CDvrPManager::SetupDecoder(int channel)
{
    SearchChannel& c = m_play.ch[channel];
    if (const std::uint8_t code = ResolutionCodeOf(c.width, c.height))
        m_byResolution[channel] = code;
    if (m_pDecoder[channel]) {
        m_pDecoder[channel]->Endup();
        // Follows Endup of the old size, and the colour format is set again afterwards, the same
        // sequence as in InitEngine.
        m_pDecoder[channel]->Setup(c.width, c.height);
        m_pDecoder[channel]->SetColorFormat(CKV263Decoder::kFourCcYV12, 2);
    }
}

void CDvrPManager::SetDisplayFormats()
{
    if (!m_pDisplay)
        return;
    std::int32_t flags[kChannels];
    std::int32_t codes[kChannels];
    for (int ch = 0; ch < kChannels; ++ch) {
        // A channel that is not playing is passed as 0, whatever picture flag the display still
        // holds for it.
        flags[ch] = m_play.ch[ch].fPlay ? m_pDisplay->GetPictureFlag(ch) : 0;
        codes[ch] = m_byResolution[ch];
    }
    // Rebuilds the source surfaces for all channels and waits for drawings in progress, so callers
    // update all sizes first and come here once.
    m_pDisplay->SetChannelFormat(flags, codes, 0);
}

// Brings channels in line with the recording. One is skipped when it is not playing, its size
// cannot be read, the size is unsupported or nothing changed, so a decoder is not restarted
// needlessly.
void CDvrPManager::UpdateDecoderSizes()
{
    for (int ch = 0; ch < kChannels; ++ch) {
        SearchChannel& c = m_play.ch[ch];
        std::uint32_t width = 0, height = 0;
        if (!c.fPlay || !m_pPlayBack ||
            m_pPlayBack->GetResolution(static_cast<std::uint32_t>(ch), &width, &height) != KVSTATUS_SUCCESS ||
            !ResolutionCodeOf(width, height) || (width == c.width && height == c.height))
            continue;
        c.width = width;
        c.height = height;
        // A 4:2:0 picture has a full luma plane and two quarter-size colour planes: 640 x 480
        // gives 460800 bytes.
        c.outputSize = width * height * 3 / 2;
        SetupDecoder(ch);
    }
    SetDisplayFormats();
}

// Applies a size the caller has already stored for this channel, without asking the playback
// manager or comparing with the old one.
void CDvrPManager::UpdateDecoderSizes(int channel)
{
    if (channel < 0 || channel >= kChannels)
        return;
    SetupDecoder(channel);
    SetDisplayFormats();
}

// Answers the cell even when drawing failed, so the caller can pass it to DrawPanoramaTexts. The
// position moves on only through NextPanoramaCell.
int CDvrPManager::DrawPanoramaCell(int channel, const std::uint8_t* frame)
{
    const int cell = m_nPanoramaCell;
    if (m_pDisplay && m_pDisplay->DrawImageToCell(channel, frame, cell))
        m_pDisplay->SetPictureFlag(cell, 1);
    return cell;
}

void CDvrPManager::DrawPanoramaTexts(int cell, const char* channelText, const char* timeText)
{
    if (!m_pDisplay)
        return;
    // The display places texts by channel, so the cell is turned into the channel that currently
    // occupies it, which need not be the channel being played.
    const int slot = m_pDisplay->ChannelOfCell(cell);
    if (channelText)
        m_pDisplay->DrawChannelNumber(slot, channelText, 0);
    if (timeText)
        m_pDisplay->DrawTimeText(slot, timeText);
}

// Wraps from the last cell to cell 0.
void CDvrPManager::NextPanoramaCell() { m_nPanoramaCell = (m_nPanoramaCell + 1) % kChannels; }

// The ended channel is ignored because the play buttons stand for all channels together: Stop is
// pressed and the rest are released.
void CDvrPManager::OnPlayEnded(int)
{
    for (int id : kPlayButtons)
        if (auto* button = itemAs<CSkinButton>(id))
            button->SetCheck(id == kIdStop);
}

// Tells the resize corner from the rest of the panel. The corner is a square as wide as a scroll
// bar: with an extent of 16 in a 1000 x 700 panel it begins at x 984, y 684. An 800 x 600 screen
// has no such corner, and a missing screen is treated the same. Calling it also ends a window
// drag.
int CDvrPManager::HitTest(QPoint client)
{
    m_bWindowDrag = false;
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize size = screen ? screen->geometry().size() : QSize(800, 600);
    const int corner = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    if (size != QSize(800, 600) && rect().contains(client) && client.x() >= width() - corner &&
        client.y() >= height() - corner)
        return kHitBottomRight;
    return kHitClient;
}

void CDvrPManager::mousePressEvent(QMouseEvent* event)
{
    // Tested before the button handlers, so a left press in the corner resizes the window and does
    // not reach OnLeftButtonDown.
    if (event->button() == Qt::LeftButton && HitTest(event->position().toPoint()) == kHitBottomRight) {
        // The native window exists only once the top-level widget has been created, so the handle
        // can be null. The window system runs the rest of the drag.
        if (QWindow* top = window()->windowHandle())
            top->startSystemResize(Qt::BottomEdge | Qt::RightEdge);
        return;
    }
    const QPoint point = event->position().toPoint();
    switch (event->button()) {
    case Qt::LeftButton: OnLeftButtonDown(point); return;
    case Qt::RightButton: OnRightButtonDown(point); return;
    case Qt::MiddleButton: OnMiddleButtonDown(point); return;
    default: break;
    }
    BTCDialog::mousePressEvent(event);
}

void CDvrPManager::resizeEvent(QResizeEvent* event)
{
    m_bWindowDrag = false;
    BTCDialog::resizeEvent(event);
    // The outer window moves the layout manager after the panel: the video
    // widget follows once both have moved.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Tested when the queued call runs, as the display may have been released meanwhile.
            // With the panel as context object, Qt drops the call if the panel is destroyed first.
            if (m_pDisplay)
                m_pDisplay->UpdateVideoRect();
        },
        Qt::QueuedConnection);
}

void CDvrPManager::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Covers the area that the background picture, drawn at its own size, does not reach when the
    // panel is larger.
    painter.fillRect(rect(), Qt::black);
    if (m_background.isNull())
        return;
    painter.drawImage(0, 0, m_background);
    // Painted last, so the frame lies over the background picture.
    if (m_pLayout)
        PaintSkinFrame(painter, m_background, *m_pLayout);
}
