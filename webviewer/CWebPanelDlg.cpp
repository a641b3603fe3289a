/*
 * Runs the viewer's control panel: it builds the 800 x 600 controls over a video widget, owns the
 * display engine and its threads, and turns clicks into stream client calls. A log-in starts in
 * the window thread with FillRequest and StartLogin, then blocks in the "Connecting..." dialog
 * until StatusCallback, called from a stream client thread, posts the answer back. Callbacks touch
 * the engine and the shared data directly but leave widget work to posted messages.
 * CreateDisplay(true) must succeed before channels can be connected, and CreateDisplay(false)
 * takes everything down in a fixed order, the stream client first. The shared data outlives the
 * engine and threads, which hold raw pointers into it.
 */
#include "webviewer/CWebPanelDlg.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QSlider>

#include "SplitLayout.h"
#include "net/include/NetMonitor.h"
#include "platform/FileSystem.h"
#include "platform/Profile.h"
#include "platform/Sinks.h"
#include "ui/MessageBox.h"
#include "ui/StringTable.h"
#include "ui/VideoWidget.h"
#include "webviewer/LookoutIds.h"
#include "webviewer/ViewerSettings.h"

using namespace lookout;

// The stream client is given static functions, so this pointer is how a callback finds its panel.
// Create sets it and the destructor clears it; a callback that loads null returns at once.
std::atomic<CWebPanelDlg*> CWebPanelDlg::s_pPanel{nullptr};

namespace {
// Guards the pointer below and is held across the post as well, so a dialog that calls
// ClearConnectDialog before it dies cannot disappear between the null test and the post.
std::mutex g_connectLock;
QObject* g_connectDlg = nullptr;
} // namespace

void CWebPanelDlg::SetConnectDialog(QObject* dialog)
{
    std::lock_guard lock(g_connectLock);
    g_connectDlg = dialog;
}

// Clears the target only if it is still this dialog. When a newer dialog has already registered
// itself, the late clean-up of the older one leaves it in place.
void CWebPanelDlg::ClearConnectDialog(QObject* dialog)
{
    std::lock_guard lock(g_connectLock);
    if (g_connectDlg == dialog)
        g_connectDlg = nullptr;
}

void CWebPanelDlg::PostToConnectDialog(unsigned message)
{
    std::lock_guard lock(g_connectLock);
    if (g_connectDlg)
        ui::postMessage(g_connectDlg, message);
}

namespace {

constexpr int kWindowWidth = 800;
constexpr int kWindowHeight = 600;
constexpr std::int32_t kProtocolVersion = 3003;

void Pause(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

// Template 202 as the table places it (pixels of the 800 x 600 window).
ui::DialogTemplate PanelTemplate()
{
    using ui::ControlKind;
    ui::DialogTemplate t;
    t.width = kWindowWidth;
    t.height = kWindowHeight;
    // Adds a control with literal text, so the string id field before the text stays 0. The
    // channel buttons further down are pushed directly instead, because they fill that field with
    // kIdsOn.
    auto add = [&](int id, ControlKind kind, int x, int y, int w, int h, const char* text, unsigned flags = 0) {
        t.controls.push_back({id, kind, x, y, w, h, 0, text, flags});
    };
    add(kIdModeGroup, ControlKind::GroupBox, 660, 10, 123, 85, "Display Mode");
    add(kIdYuvMode, ControlKind::RadioButton, 680, 30, 90, 30, "YUV Mode", ui::kGroup);
    add(kIdRgbMode, ControlKind::RadioButton, 680, 55, 90, 30, "RGB Mode");
    add(kIdSplitGroup, ControlKind::GroupBox, 660, 100, 123, 112, "CH Split");
    // The ids, not the places on screen, follow the number of cells: 201 is "4", 202 is "6", 203
    // is "8", 204 is "9". The split loop in Create computes the layout from the id, so renumbering
    // these buttons would change what they select.
    add(201, ControlKind::PushButton, 680, 120, 23, 23, "4");
    add(204, ControlKind::PushButton, 708, 120, 23, 23, "9");
    add(202, ControlKind::PushButton, 680, 148, 23, 23, "6");
    add(203, ControlKind::PushButton, 708, 148, 23, 23, "8");
    add(205, ControlKind::PushButton, 680, 176, 23, 23, "10");
    add(206, ControlKind::PushButton, 708, 176, 23, 23, "13");
    add(207, ControlKind::PushButton, 736, 176, 23, 23, "16");
    add(kIdPtzGroup, ControlKind::GroupBox, 660, 217, 123, 277, "PTZ");
    add(kIdLeftUp, ControlKind::PushButton, 668, 235, 34, 32, "L.U");
    add(kIdUp, ControlKind::PushButton, 703, 235, 34, 32, "Up");
    add(kIdRightUp, ControlKind::PushButton, 738, 235, 34, 32, "R.U");
    add(kIdLeft, ControlKind::PushButton, 668, 268, 34, 32, "Left");
    add(kIdRight, ControlKind::PushButton, 738, 268, 34, 32, "Right");
    add(kIdLeftDown, ControlKind::PushButton, 668, 301, 34, 32, "L.D");
    add(kIdDown, ControlKind::PushButton, 703, 301, 34, 32, "Down");
    add(kIdRightDown, ControlKind::PushButton, 738, 301, 34, 32, "R.D");
    add(kIdZoomIn, ControlKind::PushButton, 668, 345, 52, 20, "Zoom+");
    add(kIdZoomOut, ControlKind::PushButton, 668, 368, 52, 20, "Zoom-");
    add(kIdFocusIn, ControlKind::PushButton, 719, 345, 52, 20, "Focus+");
    add(kIdFocusOut, ControlKind::PushButton, 719, 368, 52, 20, "Focus-");
    add(kIdLight, ControlKind::CheckBox, 668, 405, 34, 32, "Light", ui::kPushLike);
    add(kIdAuto, ControlKind::CheckBox, 703, 405, 34, 32, "Auto", ui::kPushLike);
    add(kIdCameraOn, ControlKind::CheckBox, 738, 405, 34, 32, "On", ui::kPushLike);
    add(kIdSpeed, ControlKind::SliderH, 662, 450, 115, 20, nullptr);
    static const char* const speeds[5] = {"1", "5", "10", "50", "100"};
    static const int speedX[5] = {668, 692, 713, 738, 757};
    // The five labels match the slider's five steps, 0 to 4, set in OnInitDialog. The last one is
    // 20 pixels wide instead of 17 to hold "100".
    for (int i = 0; i < 5; ++i)
        add(kIdSpeedLabel0 + i, ControlKind::Label, speedX[i], 472, i == 4 ? 20 : 17, 20, speeds[i]);
    add(kIdChannelGroup, ControlKind::GroupBox, 10, 497, 773, 85, "Channel");
    static const char* const numbers[16] = {"1", "2", "3", "4", "5", "6", "7", "8",
                                            "9", "10", "11", "12", "13", "14", "15", "16"};
    // Sixteen columns with a pitch of 40 pixels: the last label starts at 20 + 40 * 15 = 620 and
    // ends at 659, just short of the All Connect button at 669.
    for (int n = 0; n < kViewerPositionCount; ++n)
        add(kIdChannelLabel0 + n, ControlKind::Label, 20 + 40 * n, 513, 39, 16, numbers[n], ui::kCenter);
    // The starting caption matters beyond its looks: OnChannelButton, OnAllConnect and
    // OnAllDisconnect compare the caption with kIdsOn and kIdsOff to learn the state of a channel.
    for (int n = 0; n < kViewerPositionCount; ++n)
        t.controls.push_back({kIdChannelButton0 + n, ControlKind::PushButton, 21 + 40 * n, 535, 39, 30, kIdsOn});
    add(kIdAllConnect, ControlKind::PushButton, 669, 510, 100, 27, "All Connect");
    add(kIdAllDisconnect, ControlKind::PushButton, 669, 539, 100, 27, "All Disconnect");
    add(kIdVersion, ControlKind::Label, 650, 568, 118, 25, "");
    add(ui::kIdOk, ControlKind::PushButton, 0, 0, 50, 14, "OK", ui::kHidden);
    add(ui::kIdCancel, ControlKind::PushButton, 0, 0, 50, 14, "Cancel", ui::kHidden);
    return t;
}

// The four frame sides round the video area, three records each.
void SetFrameSides(CCoordinateManager& layout)
{
    struct Piece {
        int x, y, w, h;
    };
    // SetFrameSide takes three records for each side, so the sides made of two pieces carry an
    // all-zero rectangle as the third.
    static const Piece sides[4][3] = {
        {{0, 0, 15, 495}, {15, 490, 15, 5}, {0, 0, 0, 0}},
        {{15, 0, 640, 15}, {650, 15, 5, 15}, {0, 0, 0, 0}},
        {{655, 0, 145, 85}, {510, 80, 145, 5}, {655, 85, 145, 516}},
        {{0, 495, 189, 105}, {184, 390, 5, 105}, {189, 495, 466, 105}},
    };
    for (int side = 0; side < 4; ++side) {
        WINDOW_RECORD records[3];
        for (int i = 0; i < 3; ++i) {
            records[i].x = sides[side][i].x;
            records[i].y = sides[side][i].y;
            records[i].nWidth = sides[side][i].w;
            records[i].nHeight = sides[side][i].h;
        }
        layout.SetFrameSide(static_cast<std::uint8_t>(side), &records[0], &records[1], &records[2]);
    }
}

// The layout that shows `cells` cells.
int LayoutForCells(int cells)
{
    // Tested from the largest down, so a count with no layout of its own goes up to the next one
    // that holds it: 5 gives SPLIT_6, 11 gives SPLIT_13 and 14 gives SPLIT_16. Anything below 5
    // gives SPLIT_4.
    if (cells >= 14)
        return SPLIT_16;
    if (cells >= 11)
        return SPLIT_13;
    if (cells == 10)
        return SPLIT_10;
    if (cells == 9)
        return SPLIT_9;
    if (cells >= 7)
        return SPLIT_8;
    if (cells >= 5)
        return SPLIT_6;
    return SPLIT_4;
}

// Copies text into a fixed field that always ends in a zero byte: the field is cleared first and
// at most size - 1 bytes are written, so 20 characters in a 16-byte field keep their first 15.
// `size` must be at least 1, since size - 1 is unsigned.
void CopyText(char* field, std::size_t size, const std::string& text)
{
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

} // namespace

// --- "Connecting..." ----------------------------------------------------------------

CConnectingDlg::CConnectingDlg(QWidget* parent) : ui::Dialog(parent, Kind::TopLevel)
{
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setObjectName(QStringLiteral("Connecting"));
    ui::DialogTemplate t;
    t.width = 280;
    t.height = 58;
    t.controls.push_back({-1, ui::ControlKind::Label, 0, 0, 280, 58, 0, "Connecting...", ui::kCenter});
    buildControls(t);
    setStyleSheet(QStringLiteral("CConnectingDlg { border: 1px solid black; }"));
    QFont face(QStringLiteral("DejaVu Sans"));
    face.setPixelSize(16);
    setFont(face);
    // StatusCallback posts this for whichever position got an answer, so the position is compared
    // with the awaited one. A late answer for another position must not close the dialog.
    onMessage(kWmConnectingEnd, [this](std::uintptr_t position, std::intptr_t) -> long {
        if (static_cast<int>(position) == m_nAwaited && isVisible())
            endDialog(ui::kIdOk);
        return 1;
    });
    // Escape: the connect dialog may try again; the log-in itself goes on.
    onCommand(ui::kIdCancel, [this] {
        CWebPanelDlg::PostToConnectDialog(kWmLoginRetry);
        endDialog(ui::kIdCancel);
    });
    // OK on its own does nothing; the kIdOk result comes from the message handler above, once the
    // awaited answer has arrived.
    onCommand(ui::kIdOk, [] {});
}

// Blocks until the awaited position is answered or the user cancels. The position is set before
// the modal loop starts so that the message handler can already match it, and goes back to -1
// afterwards so that stray answers match nothing.
int CConnectingDlg::RunFor(int position)
{
    m_nAwaited = position;
    const int result = doModal();
    m_nAwaited = -1;
    return result;
}

// Escape goes through the Cancel command, so it also posts the retry message. Other keys are
// marked as ignored and are not handed to the base class.
void CConnectingDlg::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        command(ui::kIdCancel);
        return;
    }
    event->ignore();
}

// --- the panel ----------------------------------------------------------------------

CWebPanelDlg::CWebPanelDlg(QWidget* parent) : ui::Dialog(parent, Kind::Child)
{
    AddStrings();
    // Each position starts at the last quality, "5(Very Low)" in the menu, until
    // ImageQualityCallback reports a value or the user picks one.
    for (auto& quality : m_nQuality)
        quality.store(kQualityCount - 1);
}

CWebPanelDlg::~CWebPanelDlg()
{
    // The exchange clears the global pointer only if it still names this panel, so a newer panel
    // stays registered. It needs a local copy because a failed exchange overwrites the expected
    // value.
    CWebPanelDlg* self = this;
    s_pPanel.compare_exchange_strong(self, nullptr);
    if (m_bCreated) {
        // Every channel the recorder offered is let go, then the machinery.
        const std::uint16_t mask = m_nActiveMask.load();
        for (int n = 0; n < kViewerPositionCount; ++n)
            if (mask & (1u << n))
                DisconnectChannel(n);
    }
    // The engine and the threads were given raw pointers to the shared data, so they must be gone
    // before m_pData is released.
    CreateDisplay(false);
    m_pData.reset();
}

bool CWebPanelDlg::Create(QWidget* parent)
{
    // The two-argument setParent keeps the window flags; the one-argument form would reset them.
    if (parent && parentWidget() != parent)
        setParent(parent, windowFlags());
    setObjectName(QStringLiteral("CWebPanelDlg"));
    buildControls(PanelTemplate());
    m_pVideo = new ui::VideoWidget(this);
    m_pVideo->setObjectName(QStringLiteral("VideoArea"));
    // The engine presents at the video area's place in the panel (12, 12):
    // the widget it draws on starts at the panel's corner, behind the controls.
    m_pVideo->setGeometry(0, 0, 12 + CWebDirectDraw::kWidth, 12 + CWebDirectDraw::kHeight);
    m_pVideo->lower();
    m_pVideo->installEventFilter(this);
    // Without tracking, move events arrive only while a button is held, which is all that dragging
    // needs.
    m_pVideo->setMouseTracking(false);
    m_pConnecting = new CConnectingDlg(this);

    // The layout is SPLIT_4 plus the distance of the id from kIdSplit4, so the button ids and the
    // SPLIT_ constants must run in the same order. The engine is tested at each click because it
    // is null after a failed set-up.
    for (int id = kIdSplit4; id <= kIdSplit16; ++id)
        onCommand(id, [this, id] {
            if (m_pDisplay)
                m_pDisplay->SetSplitMode(SPLIT_4 + id - kIdSplit4);
        });
    onCommandRange(kIdChannelButton0, kIdChannelButton0 + kViewerPositionCount - 1,
                   [this](int id) { OnChannelButton(id - kIdChannelButton0); });
    onCommand(kIdAllConnect, [this] { OnAllConnect(); });
    onCommand(kIdAllDisconnect, [this] { OnAllDisconnect(); });
    for (int id : {kIdUp, kIdDown, kIdLeft, kIdRight, kIdLeftUp, kIdLeftDown, kIdRightUp, kIdRightDown, kIdZoomIn,
                   kIdZoomOut, kIdFocusIn, kIdFocusOut, kIdCameraOn, kIdLight, kIdAuto})
        onCommand(id, [this, id] { OnCameraCommand(id); });
    onCommand(kIdYuvMode, [this] { OnDisplayMode(kDisplayModeYuv); });
    onCommand(kIdRgbMode, [this] { OnDisplayMode(kDisplayModeRgb); });
    onCommandRange(kIdmQuality0, kIdmQuality0 + kQualityCount - 1,
                   [this](int id) { OnQualityItem(id - kIdmQuality0); });
    onCommand(kIdmAllApply, [this] { OnAllApply(); });
    // Enter and Escape inside the panel end nothing.
    onCommand(ui::kIdOk, [] {});
    onCommand(ui::kIdCancel, [] {});
    // Runs in the window thread the work that StatusCallback asks for from a stream client thread,
    // where widgets must not be touched.
    onMessage(kWmChannelMask, [this](std::uintptr_t mask, std::intptr_t) -> long {
        OnChannelMask(static_cast<std::uint16_t>(mask));
        return 1;
    });
    onMessage(kWmErrorBox, [this](std::uintptr_t textId, std::intptr_t) -> long {
        ErrorBox(static_cast<int>(textId));
        return 1;
    });
    // Published once the video widget, the connecting dialog and the handlers exist, because a
    // callback posts to them as soon as it can find the panel. OnInitDialog, which starts the
    // threads, comes after it.
    s_pPanel.store(this);
    m_bCreated = true;
    OnInitDialog();
    return true;
}

void CWebPanelDlg::OnInitDialog()
{
    // After a failure the half-built parts are taken down again and the panel stays open without
    // an engine. That is why the handlers test m_pDisplay and why the colour mode below has a
    // default.
    if (!CreateDisplay(true)) {
        ui::messageBox(QString::fromStdString(m_strError), QStringLiteral("Error"), ui::kMbIconExclamation);
        CreateDisplay(false);
    }
    LayoutControls(true);
    std::string version;
    GetVersionText(&version);
    setItemText(kIdVersion, QString::fromStdString("Web " + version));
    if (auto* slider = itemAs<QSlider>(kIdSpeed)) {
        slider->setRange(0, 4);
        slider->setValue(0);
    }
    const std::uint8_t mode = m_pDisplay ? m_pDisplay->m_nColorMode.load() : kDisplayModeRgb;
    setChecked(kIdYuvMode, mode == kDisplayModeYuv);
    setChecked(kIdRgbMode, mode == kDisplayModeRgb);
}

bool CWebPanelDlg::LayoutControls(bool place)
{
    if (!place)
        return false;
    move(0, 0);
    resize(kWindowWidth, kWindowHeight);
    // There is no layout manager after a failed set-up; the controls then stay where buildControls
    // placed them.
    if (!m_pLayout)
        return true;
    // Hands each visible control to the layout manager with its template rectangle. The hidden OK
    // and Cancel buttons are left out, as they have no place in the picture.
    for (const ui::ControlSpec& spec : PanelTemplate().controls)
        if (spec.id != ui::kIdOk && spec.id != ui::kIdCancel)
            if (QWidget* control = item(spec.id))
                m_pLayout->AddWindow(control, spec.x, spec.y, spec.width, spec.height, 3);
    m_pLayout->Relayout();
    return true;
}

bool CWebPanelDlg::CreateDisplay(bool create)
{
    if (!create) {
        if (m_pData) {
            // The stream client first: its threads write into the buffers.
            for (int position = 0; position < kTetherPositionCount; ++position)
                m_pData->Tether().LandingConnect(kTetherLive, position);
            Pause(100);
            // A callback still running uses the engine: its threads end first
            // (they end at once once stopped, and never wait for this thread).
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (m_pData->Tether().GetThreadCount() > 0 && std::chrono::steady_clock::now() < deadline)
                Pause(5);
        }
        if (m_pFinal) {
            m_pFinal->Stop();
            m_pFinal.reset();
        }
        // Three passes on purpose: all threads are told to stop before the first Join, so they
        // wind down side by side instead of one after another, and no thread object is destroyed
        // until all have been joined.
        for (auto& thread : m_pThreads)
            if (thread)
                thread->Stop();
        for (auto& thread : m_pThreads)
            if (thread)
                thread->Join();
        for (auto& thread : m_pThreads)
            thread.reset();
        // The shared data survives this release and may be used again by a later
        // CreateDisplay(true), so its raw pointers to the destroyed threads are cleared.
        if (m_pData) {
            m_pData->displayThreads = nullptr;
            m_pData->finalThread = nullptr;
        }
        // Source surfaces, then surfaces, then the device: the reverse of the set-up order, as the
        // engine requires. The layout manager goes after the engine, which keeps a pointer to it.
        if (m_pDisplay) {
            const std::uint8_t mode = m_pDisplay->m_nColorMode.load();
            m_pDisplay->InitSourceSurfaces(false, mode);
            m_pDisplay->InitSurfaces(false, mode);
            m_pDisplay->InitDirectDraw(false);
            m_pDisplay.reset();
        }
        m_pLayout.reset();
        return true;
    }

    const ui::Rect window{0, 0, kWindowWidth, kWindowHeight};
    // Left, top, right and bottom: 652 - 12 = 640 and 492 - 12 = 480, the size of the engine's
    // back buffer. The margin of 12 is the same one that Create uses for the video widget.
    const ui::Rect video{12, 12, 652, 492};
    m_pLayout = std::make_unique<CCoordinateManager>();
    m_pLayout->SetBaseRect(&window, &video);
    SetFrameSides(*m_pLayout);

    if (!m_pData)
        m_pData = GlobalData::Create();
    if (!m_pData) {
        m_strError = "Failed to create GlobalData object.";
        return false;
    }
    m_pDisplay = std::make_unique<CWebDirectDraw>(m_pVideo, m_pLayout.get(), m_pData.get(), SettingsFilePath());
    // The thread objects are only created and entered in the tables here. They start further down,
    // once the surfaces they draw on exist.
    for (int n = 0; n < kViewerPositionCount; ++n) {
        m_pThreads[n] = std::make_unique<CDisplayThread>(this, kDisplayLive);
        m_threadTable[n] = m_pThreads[n].get();
    }
    m_pData->displayThreads = m_threadTable;
    m_pFinal = std::make_unique<CDisplayFinalThread>(this);
    m_pData->finalThread = m_pFinal.get();

    const std::uint8_t mode = m_pDisplay->m_nColorMode.load();
    if (!m_pDisplay->InitDirectDraw(true)) {
        m_strError = "Failed to initialize DirectDraw.\n\nDescription:\n" + m_pDisplay->GetLastErrorText();
        return false;
    }
    if (!m_pDisplay->InitSurfaces(true, mode) || !m_pDisplay->InitSourceSurfaces(true, mode)) {
        m_strError = "Failed to initialize DirectSurface.\n\nDescription:\n" + m_pDisplay->GetLastErrorText();
        return false;
    }
    m_pDisplay->LoadNoPicture();

    for (int n = 0; n < kViewerPositionCount; ++n) {
        CDisplayThread& thread = *m_pThreads[n];
        // Channel, run flag and frame event are filled in before Start, so the new thread finds
        // them ready from its first instruction.
        thread.m_nChannel = n;
        thread.m_bRun.store(1);
        thread.m_hFrameEvent = m_pData->frameEvents[n].get();
        if (!thread.Start()) {
            m_strError = "Failed to create display thread.";
            return false;
        }
    }
    if (!m_pFinal->Start()) {
        m_strError = "Failed to create display final thread.";
        return false;
    }
    // The stream client gets its tables last, when the display threads that take its frames are
    // already running.
    CTether& tether = m_pData->Tether();
    tether.SetScreenChannel(m_pData->screenTable);
    tether.SetThreadInfo(&m_pData->liveInfo, &m_pData->playbackInfo);
    return true;
}

// Fills the request slot that StartLogin then lets the stream client read, so it must be called
// first. The whole structure is reset beforehand, so nothing of an earlier log-in remains; m_pData
// must exist and `position` must be a valid slot.
void CWebPanelDlg::FillRequest(int position, const std::string& userId, const std::string& password)
{
    NET_CONNECT_REQ& request = *m_pData->requests[position];
    request = NET_CONNECT_REQ{};
    request.version = kProtocolVersion;
    CopyText(request.id, sizeof request.id, userId);
    CopyText(request.password, sizeof request.password, password);
    request.mode = 0;
}

// Hands over buffers, events, callbacks, address and port first, because FlightingConnect starts
// the attempt with whatever is set at that moment. The result only says whether the attempt began;
// the outcome of the log-in arrives later in StatusCallback.
bool CWebPanelDlg::StartLogin(int position, int channel, const std::string& address, const std::string& port)
{
    CTether& tether = m_pData->Tether();
    tether.SetDataInteface(kTetherLive, m_pData->liveImage.Get());
    tether.SetInterface(kTetherLive, m_pData->requests, m_pData->frameEventList, m_pData->successEventList,
                        m_pData->streamGate.get());
    tether.SetCallbackProc(kTetherLive, &CWebPanelDlg::StatusCallback);
    tether.SetCallbackProcIQ(&CWebPanelDlg::ImageQualityCallback);
    CopyText(m_pData->liveInfo.hostName[position], kTetherHostNameSize, address);
    // Kept as a plain channel number: StatusCallback turns it into a bit after the log-in, and
    // SendRemoteCommand puts it into each camera command.
    m_pData->wantedChannels[position] = channel;
    tether.SetChannelData(position, channel);
    tether.SetPort(std::atoi(port.c_str()));
    return tether.FlightingConnect(position, kTetherLive) == 1;
}

// Logs in on the probe position to learn which channels the recorder offers, and keeps the address
// and credentials for the later ConnectChannel calls. True means that an attempt was made and the
// dialog has closed, not that the log-in succeeded; success is reported by kWmLoginOk.
bool CWebPanelDlg::LoginProbe(const std::string& address, const std::string& port, const std::string& userId,
                              const std::string& password, int wantedChannel)
{
    m_strAddress = address;
    m_strPort = port;
    m_strUserId = userId;
    m_strPassword = password;
    if (!m_pData) {
        PostToConnectDialog(kWmLoginRetry);
        return false;
    }
    FillRequest(kProbePosition, userId, password);
    StartLogin(kProbePosition, wantedChannel, address, port);
    m_pConnecting->RunFor(kProbePosition);
    return true;
}

bool CWebPanelDlg::ConnectChannel(int position, int channel)
{
    if (!m_pDisplay || position < 0 || position >= kViewerPositionCount)
        return false;
    // This table is shifted by one: position 0 uses entry 1 and position 15 uses entry 16.
    // DisconnectChannel reads the same entry back.
    m_pData->channelTable[position + 1].store(position);
    FillRequest(position, m_strUserId, m_strPassword);
    StartLogin(position, channel, m_strAddress, m_strPort);
    // Marked as connected while the log-in is still pending; the failure branches of
    // StatusCallback store -1 here again. The image quality menu opens only for positions found in
    // this table.
    m_pData->connectedPositions[position].store(position);
    m_pDisplay->SetChannelActive(true, position);
    m_pConnecting->RunFor(position);
    return true;
}

bool CWebPanelDlg::DisconnectChannel(int position)
{
    // With no shared data or an invalid position there is nothing to let go, which counts as
    // success. The limit is the stream client's count, not the viewer's, so the steps that use
    // viewer tables check kViewerPositionCount again.
    if (!m_pData || position < 0 || position >= kTetherPositionCount)
        return true;
    *m_pData->requests[position] = NET_CONNECT_REQ{};
    CTether& tether = m_pData->Tether();
    tether.LandingConnect(kTetherLive, position);
    m_pData->streamGate->Set();
    tether.CommandToRemote(position, NET_MONITOR_CONTROL{0, 0, 0}, true, nullptr);
    m_pData->liveInfo.active[position].store(0);
    if (position < kViewerPositionCount)
        m_pData->connectedPositions[position].store(-1);
    if (m_pDisplay)
        m_pDisplay->Redraw(true);
    // Blocks the caller, so letting go of all 16 channels in the destructor or in OnAllDisconnect
    // takes at least 1.6 seconds.
    Pause(100);
    if (position < kViewerPositionCount) {
        // Read before the entry is set to -1 below. It may already be -1, hence the range test
        // before it is used as a cell.
        const int marker = m_pData->channelTable[position + 1].load();
        if (m_pDisplay) {
            m_pDisplay->DrawNoPicture(position);
            if (marker >= 0 && marker < kViewerPositionCount)
                m_pDisplay->SetChannelActive(false, marker);
        }
        m_pData->channelTable[position + 1].store(-1);
    }
    return true;
}

void CWebPanelDlg::SendRemoteCommand(int command, int value, int valueMode, const char* text)
{
    if (!m_pData)
        return;
    // Mode 0 ignores the `value` argument and sends the camera speed of the slider step: step 2,
    // labelled "10", sends kCameraSpeeds[2]. The quality commands pass mode 1 to have their own
    // value sent unchanged.
    if (valueMode == 0) {
        const auto* slider = itemAs<QSlider>(kIdSpeed);
        const int step = slider ? std::clamp(slider->value(), 0, 4) : 0;
        value = kCameraSpeeds[step];
    }
    // The mask keeps the index within the 16 viewer positions.
    const int position = m_pData->selectedPosition.load() & 15;
    const NET_MONITOR_CONTROL control{m_pData->wantedChannels[position], value, command};
    m_pData->Tether().CommandToRemote(position, control, false, text);
}

std::string CWebPanelDlg::FormatVersion(const char* productVersion)
{
    int a = 0, b = 0, c = 0, d = 0;
    // Accepts only four comma-separated numbers with the last from 0 to 25, because that one
    // becomes a letter: "3,1,42,2" gives "3.1 Build 0042c". Null or any other form gives "Unknown
    // Version".
    if (!productVersion || std::sscanf(productVersion, "%d,%d,%d,%d", &a, &b, &c, &d) != 4 || d < 0 || d > 25)
        return "Unknown Version";
    char text[64];
    std::snprintf(text, sizeof text, "%d.%d Build %04d%c", a, b, c, 'a' + d);
    return text;
}

bool CWebPanelDlg::GetVersionText(std::string* text)
{
    if (!text) {
        m_strError = "Wrong string pointer.";
        return false;
    }
    *text = FormatVersion(kProductVersion);
    return true;
}

// --- the stream client's callbacks (its live threads) -----------------------------------

void CWebPanelDlg::StatusCallback(int status, int position, std::uint32_t mask)
{
    CWebPanelDlg* panel = s_pPanel.load();
    if (!panel || !panel->HasBrowser() || !panel->m_pData || position < 0 || position >= kTetherPositionCount)
        return;
    GlobalData& data = *panel->m_pData;
    CTether& tether = data.Tether();
    CWebDirectDraw* display = panel->m_pDisplay.get();
    const bool probe = position == kProbePosition;

    // Posted for every status, even one the switch does not handle, so that the "Connecting..."
    // dialog does not stay open. For the probe, any status but a log-in also sends the connect
    // dialog back for another try.
    ui::postMessage(panel->m_pConnecting, kWmConnectingEnd, static_cast<std::uintptr_t>(position));
    if (status != TETHER_STATUS_LOGGED_IN && probe)
        PostToConnectDialog(kWmLoginRetry);

    auto clear = [&](int p) {
        data.connectedPositions[p].store(-1);
        if (display)
            display->SetChannelActive(false, p);
    };
    switch (status) {
    case TETHER_STATUS_LOGGED_IN:
        if (probe) {
            // Bit n of the mask stands for channel n. It is stored before the messages go out, so
            // OnAllConnect and the destructor can use it, while the posted copy enables the
            // buttons in the window thread.
            panel->m_nActiveMask.store(static_cast<std::uint16_t>(mask));
            PostToConnectDialog(kWmLoginOk);
            ui::postMessage(panel, kWmChannelMask, mask & 0xFFFF);
        } else {
            if (display)
                display->SetChannelActive(true, position);
            // StartLogin passed the plain channel number; now the same call gets a mask with that
            // channel's bit, so channel 5 becomes 1 << 5 = 32.
            tether.SetChannelData(position, 1 << (data.wantedChannels[position] & 15));
            tether.SetChannelEvent();
        }
        break;
    case TETHER_STATUS_NO_CONNECTION:
        if (!probe) {
            data.channelTable[position + 1].store(0);
            clear(position);
        }
        tether.LandingConnect(kTetherLive, position);
        ui::postMessage(panel, kWmErrorBox, kIdsCannotConnect);
        break;
    case TETHER_STATUS_ENDED:
        // An ended stream shows no error box; its cell is released and gets the no-video picture.
        // For the probe nothing more happens than the posts above.
        if (!probe) {
            tether.LandingConnect(kTetherLive, position);
            clear(position);
            if (display)
                display->DrawNoPicture(position);
        }
        break;
    case TETHER_STATUS_INVALID_PASSWORD:
        tether.LandingConnect(kTetherLive, position);
        if (!probe)
            clear(position);
        ui::postMessage(panel, kWmErrorBox, kIdsWrongPassword);
        // Every position logs in with the same stored user and password, so one rejection holds
        // for all of them and all sixteen are let go.
        for (int n = 0; n < kViewerPositionCount; ++n) {
            clear(n);
            tether.LandingConnect(kTetherLive, n);
        }
        break;
    case TETHER_STATUS_VERSION_MISMATCH:
        tether.LandingConnect(kTetherLive, position);
        if (!probe)
            data.connectedPositions[position].store(-1);
        ui::postMessage(panel, kWmErrorBox, kIdsWrongVersion);
        break;
    default:
        break;
    }
}

void CWebPanelDlg::ImageQualityCallback(const int* values)
{
    CWebPanelDlg* panel = s_pPanel.load();
    if (!panel || !values)
        return;
    for (int n = 0; n < kViewerPositionCount; ++n) {
        // Only the low 16 bits are compared. A value that matches no entry of kQualityValues
        // leaves the stored index as it was.
        const int value = values[n] & 0xFFFF;
        for (int index = 0; index < kQualityCount; ++index)
            if (value == kQualityValues[index])
                panel->m_nQuality[n].store(index);
    }
}

// --- the window thread's side ---------------------------------------------------------

void CWebPanelDlg::ErrorBox(int textId)
{
    ui::messageBox(ui::loadString(textId), QStringLiteral("Error"), platform::kMbOk | ui::kMbIconExclamation);
}

// Enables a channel's button and number together: mask 0x0005 leaves only the channels labelled
// "1" and "3" usable.
void CWebPanelDlg::OnChannelMask(std::uint16_t mask)
{
    for (int n = 0; n < kViewerPositionCount; ++n) {
        const bool on = (mask & (1u << n)) != 0;
        enableItem(kIdChannelButton0 + n, on);
        enableItem(kIdChannelLabel0 + n, on);
    }
}

std::string CWebPanelDlg::ControlText(int id) const { return itemText(id).toStdString(); }

// The caption is the state: it names what the next press will do. A caption that matches neither
// string makes the press do nothing.
void CWebPanelDlg::OnChannelButton(int n)
{
    const int id = kIdChannelButton0 + n;
    const std::string text = ControlText(id);
    if (text == ui::StringTable::utf8(kIdsOn)) {
        ConnectChannel(n, n);
        setItemText(id, ui::loadString(kIdsOff));
    } else if (text == ui::StringTable::utf8(kIdsOff)) {
        DisconnectChannel(n);
        setItemText(id, ui::loadString(kIdsOn));
    }
}

void CWebPanelDlg::OnAllConnect()
{
    // Disabled for the whole run, which waits in a modal dialog for each channel and pauses 300 ms
    // after it.
    enableItem(kIdAllConnect, false);
    const std::uint16_t mask = m_nActiveMask.load();
    // The highest offered channel decides the layout, not how many there are, since channel n is
    // connected at position n. Mask 0x0011 offers two channels, but the highest is 4, so 5 cells
    // are needed and SPLIT_6 is chosen. An empty mask falls back to 1 cell, which gives SPLIT_4.
    int highest = -1;
    for (int n = 0; n < kViewerPositionCount; ++n)
        if (mask & (1u << n))
            highest = n;
    if (m_pDisplay)
        m_pDisplay->SetSplitMode(LayoutForCells(highest + 1 > 0 ? highest + 1 : 1));
    for (int n = 0; n < kViewerPositionCount; ++n) {
        // Skips channels that are not offered and those whose caption already reads Off, so a
        // second run does not log in again on connected channels.
        if (!(mask & (1u << n)) || ControlText(kIdChannelButton0 + n) != ui::StringTable::utf8(kIdsOn))
            continue;
        ConnectChannel(n, n);
        setItemText(kIdChannelButton0 + n, ui::loadString(kIdsOff));
        Pause(300);
    }
    enableItem(kIdAllConnect, true);
}

void CWebPanelDlg::OnAllDisconnect()
{
    enableItem(kIdAllDisconnect, false);
    const std::uint16_t mask = m_nActiveMask.load();
    for (int n = 0; n < kViewerPositionCount; ++n) {
        if (!(mask & (1u << n)) || ControlText(kIdChannelButton0 + n) != ui::StringTable::utf8(kIdsOff))
            continue;
        DisconnectChannel(n);
        setItemText(kIdChannelButton0 + n, ui::loadString(kIdsOn));
    }
    enableItem(kIdAllDisconnect, true);
}

void CWebPanelDlg::OnCameraCommand(int id)
{
    struct Pad {
        int id;
        int command;
    };
    // Ids found here send one fixed command per click; the three switches are missing on purpose
    // and are handled after the loop.
    static constexpr Pad pad[] = {
        {kIdUp, 1},      {kIdDown, 2},     {kIdLeft, 3},     {kIdRight, 4},      {kIdLeftUp, 5},
        {kIdLeftDown, 6}, {kIdRightUp, 7}, {kIdRightDown, 8}, {kIdZoomIn, 9},     {kIdZoomOut, 10},
        {kIdFocusIn, 11}, {kIdFocusOut, 12},
    };
    for (const Pad& entry : pad)
        if (entry.id == id) {
            SendRemoteCommand(entry.command, 0, 0);
            return;
        }
    // The push-like switches: one command when pressed in, the next when released.
    const int pressed = id == kIdCameraOn ? 13 : id == kIdLight ? 15 : 17;
    // Light sends 15 when pressed in and 16 when released. An id that is in neither the table nor
    // the two tests above is treated as Auto, 17 and 18, so a new button registered in Create
    // needs its own entry.
    SendRemoteCommand(isChecked(id) ? pressed : pressed + 1, 0, 0);
}

void CWebPanelDlg::OnDisplayMode(std::uint8_t mode)
{
    if (!m_pDisplay)
        return;
    // The mode events stay reset while the mode changes, and the 500 ms pause gives draws already
    // under way time to finish before the surfaces change.
    for (auto& thread : m_pThreads)
        if (thread)
            thread->ModeEvent().Reset();
    Pause(500);
    // The new mode must be stored before the loop, because SetChannelResolution is what applies it
    // to each channel. A position without a thread uses code 2.
    m_pDisplay->m_nColorMode.store(mode);
    for (int n = 0; n < kViewerPositionCount; ++n)
        m_pDisplay->SetChannelResolution(n, m_pThreads[n] ? m_pThreads[n]->LiveResolutionCode() : 2);
    const std::string path = SettingsFilePath();
    platform::CreateFolderTree(SettingsFolder());
    platform::WriteProfileStruct(path, "Advance", "DisplayMode", mode);
    // Each path that reset the events must get here; a thread waiting on its event would otherwise
    // never go on.
    for (auto& thread : m_pThreads)
        if (thread)
            thread->ModeEvent().Set();
}

void CWebPanelDlg::OnQualityItem(int index)
{
    if (!m_pData || index < 0 || index >= kQualityCount)
        return;
    // The command goes to the selected position, so the right click that opens the menu selects
    // its cell first. The stored index is what the menu ticks the next time.
    const int position = m_pData->selectedPosition.load() & 15;
    m_nQuality[position].store(index);
    SendRemoteCommand(NET_CONTROL_QUALITY_CHANNEL, kQualityValues[index], 1);
}

void CWebPanelDlg::OnAllApply()
{
    if (!m_pData)
        return;
    // Takes the quality of the selected position, sends it as one command for all channels, and
    // then copies the index to every position so that each menu shows the same tick.
    const int index = m_nQuality[m_pData->selectedPosition.load() & 15].load();
    if (index >= 0 && index < kQualityCount)
        SendRemoteCommand(NET_CONTROL_QUALITY_ALL, kQualityValues[index], 1);
    for (auto& quality : m_nQuality)
        quality.store(index);
}

// --- the mouse in the video area -------------------------------------------------------

QRect CWebPanelDlg::VideoScreenRect() const
{
    // In screen coordinates, and including the margin of 12 pixels, because the widget starts at
    // the panel's corner and not at the picture.
    const QPoint origin = m_pVideo->mapToGlobal(QPoint(0, 0));
    return QRect(origin, m_pVideo->size());
}

void CWebPanelDlg::ClampCursor(const QPoint& global)
{
    const QRect area = VideoScreenRect();
    // QRect's right() and bottom() are the last pixels inside, so the clamped point still lies on
    // the widget. The cursor is moved only when the point changed, since setting it can itself
    // raise another move event.
    const QPoint clamped(std::clamp(global.x(), area.left(), area.right()),
                         std::clamp(global.y(), area.top(), area.bottom()));
    if (clamped != global)
        QCursor::setPos(clamped);
}

bool CWebPanelDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_pVideo) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
            OnVideoMouse(event);
            // The four mouse events stop here and never reach the video widget; everything else
            // takes the normal path.
            return true;
        default:
            break;
        }
    }
    return ui::Dialog::eventFilter(watched, event);
}

void CWebPanelDlg::OnVideoMouse(QEvent* event)
{
    // The cast is valid because eventFilter passes on only the four mouse event types.
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (!m_pDisplay || !m_pData)
        return;
    const QPoint point = m_pVideo->mapTo(this, mouse->position().toPoint());
    int position = -1;
    // The range test matters as much as the hit: `position` is used below as an index into
    // 16-entry tables.
    const bool onCell = m_pDisplay->ChannelAtPoint(&position, point.x(), point.y()) && position >= 0 &&
                        position < kViewerPositionCount;
    switch (event->type()) {
    case QEvent::MouseMove:
        if (m_bDrag)
            ClampCursor(mouse->globalPosition().toPoint());
        return;
    case QEvent::MouseButtonPress:
        if (!onCell)
            return;
        if (mouse->button() == Qt::LeftButton) {
            m_pData->selectedPosition.store(static_cast<std::uint8_t>(position));
            m_pDisplay->SetSelectedChannel(position);
            m_bDrag = true;
            // The grab delivers the release even when the button is let go outside the widget;
            // without it the drag could stay open.
            m_pVideo->grabMouse(Qt::CrossCursor);
        } else if (mouse->button() == Qt::RightButton) {
            m_pData->selectedPosition.store(static_cast<std::uint8_t>(position));
            m_pDisplay->SetSelectedChannel(position);
            bool connected = false;
            // A cell without a connected channel is selected but gets no menu, as there is no
            // stream whose quality could be changed.
            for (const auto& entry : m_pData->connectedPositions)
                connected = connected || entry.load() == position;
            if (!connected)
                return;
            auto* menu = new QMenu(this);
            // popup() returns at once, so the menu has to delete itself when it closes.
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->setObjectName(QStringLiteral("Image quality"));
            static const char* const items[kQualityCount] = {"1(Very High)", "2(High)", "3(Medium)", "4(Low)",
                                                             "5(Very Low)"};
            const int current = m_nQuality[position].load();
            for (int k = 0; k < kQualityCount; ++k) {
                QAction* action = menu->addAction(QString::fromLatin1(items[k]));
                action->setCheckable(true);
                action->setChecked(k == current);
                // Goes through command() so that a menu choice reaches the same range handler that
                // Create registered; k is captured by value because the loop variable is gone by
                // then.
                connect(action, &QAction::triggered, this, [this, k] { command(kIdmQuality0 + k); });
            }
            menu->addSeparator();
            connect(menu->addAction(QStringLiteral("All Apply")), &QAction::triggered, this,
                    [this] { command(kIdmAllApply); });
            m_pMenu = menu;
            menu->popup(mouse->globalPosition().toPoint());
        }
        return;
    case QEvent::MouseButtonRelease:
        // A release without a drag, such as after a press outside every cell, is ignored.
        // Otherwise the channel selected at the press is swapped with the one under the cursor,
        // and a drop outside the cells only ends the drag.
        if (mouse->button() != Qt::LeftButton || !m_bDrag)
            return;
        if (onCell)
            m_pDisplay->SwapChannels(m_pDisplay->GetSelectedChannel(), position);
        m_bDrag = false;
        m_pVideo->releaseMouse();
        return;
    case QEvent::MouseButtonDblClick:
        if (!onCell || mouse->button() != Qt::LeftButton)
            return;
        // Toggles between the single view and the split mode the engine has saved. The first click
        // of the pair has already selected the cell, and its release has ended the drag, so the
        // release after the double click does nothing.
        if (m_pDisplay->GetSplitMode() == SPLIT_1)
            m_pDisplay->RestoreSplitMode();
        else
            m_pDisplay->SetSplitMode(SPLIT_1);
        return;
    default:
        return;
    }
}
