#include "recorder/screen/CVornWindow.h"

#include <QLabel>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include "BTCImageObject.h"
#include "BTCSliderCtrl.h"
#include "recorder/core/CDisplayEngine.h"
#include "recorder/core/CCaptureEngine.h"
#include "recorder/core/CUserManager.h"
#include "recorder/screen/CSentryApp.h"
#include "recorder/screen/CSentryDlg.h"
#include "recorder/screen/ScreenEngineFactory.h"
#include "skins/CArtPlan.h"
#include "skins/RecorderControls.h"
#include "ui/Module.h"
#include "ui/MessageBox.h"
#include "ui/StringTable.h"
#include "ui/VideoWidget.h"
#include "ui/controls/CCoordinateManager.h"
#include "ui/controls/CLedStatic.h"
#include "ui/controls/CSkinButton.h"
#include "ui/controls/CSkinStatic.h"
#include "ui/controls/SkinFrame.h"

namespace {

// The engine's texts from the program's string table.
class StringTableTexts final : public IEngineTexts {
public:
    std::string Text(int id) const override
    {
        return ui::StringTable::contains(id) ? ui::StringTable::utf8(id) : m_english.Text(id);
    }

private:
    EnglishEngineTexts m_english;
};
const StringTableTexts g_texts;

enum class ControlClass { Button, CheckButton, Static, Led, Slider, Picture };

struct ControlRow {
    int id;
    ControlClass kind;
};

// Every control of dialog 202 by id and class.
std::vector<ControlRow> ControlTable()
{
    std::vector<ControlRow> rows;
    auto add = [&](std::initializer_list<int> ids, ControlClass kind) {
        for (int id : ids)
            rows.push_back({id, kind});
    };
    add({1000, 1001, 1019, 1020, 1031, 1021, 1032, 1033, 1022, 1023, 1029, 1030, 1057, 1059, 1183, 1061, 1186,
         1169, 1170, 1172, 1455},
        ControlClass::Button);
    // All Record, Light, AutoPan and Power keep their check state; Sequence
    // Rotation shows whether the rotation runs.
    add({1056, 1024}, ControlClass::CheckButton);
    for (int id = 1041; id <= 1052; ++id)
        rows.push_back({id, ControlClass::Button});
    add({1053, 1054, 1055}, ControlClass::CheckButton);
    for (int id = 1002; id <= 1017; ++id)
        rows.push_back({id, ControlClass::Static});
    add({1018, 1070, 1071, 1072, 1073, 1074, 1075, 1076, 1080, 1081, 1082, 1083, 1084, 1085, 1086, 1087, 1025, 1026,
         1027, 1028, 1306},
        ControlClass::Static);
    add({1058, 1063, 1305, 1308}, ControlClass::Led);
    add({1454}, ControlClass::Slider);
    add({CVornWindow::kLogoId}, ControlClass::Picture);
    // The cover and its two buttons lie above the panel they cover.
    add({1210, 1307, 1209}, ControlClass::Button);
    return rows;
}

// Control texts by string number.
constexpr std::pair<int, int> kControlTexts[] = {
    {1000, 119}, {1019, 107}, {1020, 108}, {1031, 109}, {1021, 110}, {1032, 111}, {1033, 112}, {1022, 113},
    {1001, 114}, {1024, 120}, {1023, 121}, {1029, 122}, {1030, 123}, {1183, 124}, {1059, 125}, {1061, 126},
    {1186, 127}, {1170, 117}, {1169, 118}, {1056, 128}, {1057, 129}, {1172, 130}, {1042, 131}, {1041, 132},
    {1045, 133}, {1043, 134}, {1049, 135}, {1050, 136}, {1051, 137}, {1052, 138}, {1044, 139}, {1046, 140},
    {1048, 141}, {1047, 142}, {1053, 143}, {1054, 144}, {1055, 145}, {1455, 309}, {1209, 115}, {1307, 116},
};

constexpr int kVolumeRecord = 9;
constexpr int kVolumeBitmap = 443;
constexpr int kBackgroundBitmap = 400;
constexpr int kTopLeftCorner = 8;
constexpr int kTileRefreshMs = 33; // one picture time at 30 a second // the sizing border of the main dialog's frame

} // namespace

int CVornWindow::ControlIdOf(int record)
{
    return art::RecorderControlOf(record);
}

CVornWindow::CVornWindow(CSentryDlg* mainDialog, CCoordinateManager* manager, CArtPlan* plan,
                         EngineFactory* factory)
    : BTCDialog(mainDialog, Kind::Child), m_pMainDialog(mainDialog), m_pManager(manager), m_pPlan(plan),
      m_pVideo(new ui::VideoWidget(this)), m_pFactory(factory)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    if (!m_pFactory) {
        m_ownFactory = std::make_unique<ScreenEngineFactory>(m_pVideo);
        m_pFactory = m_ownFactory.get();
    }
    setMouseTracking(true);
    MakeControls();
    onTimer([this](int id) {
        std::function<void()> handler;
        {
            std::lock_guard lock(m_timerLock);
            if (auto it = m_timerHandlers.find(id); it != m_timerHandlers.end())
                handler = it->second;
        }
        if (handler)
            handler();
        else
            OnWindowTimer(id);
    });
    WireMessageMap();
}

CVornWindow::~CVornWindow()
{
    DestroyEngine();
}

void CVornWindow::MakeControls()
{
    for (const ControlRow& row : ControlTable()) {
        QWidget* w = nullptr;
        switch (row.kind) {
        case ControlClass::Button: w = new CSkinButton(this); break;
        case ControlClass::CheckButton: w = new CSkinButton(this, CSkinButton::Kind::CheckBox); break;
        case ControlClass::Static: {
            auto* picture = new CSkinStatic(this);
            // The channel tiles take clicks: a click sends the tile's command.
            picture->SetNotify(row.id >= kFirstTile && row.id < kFirstTile + kChannelCount);
            w = picture;
            break;
        }
        case ControlClass::Led: w = new CLedStatic(this); break;
        case ControlClass::Slider: w = new BTCSliderCtrl(this); break;
        case ControlClass::Picture: w = new QLabel(this); w->hide(); break;
        }
        addItem(row.id, w);
    }
    // Not placed by the skin, and without effect.
    for (int id : {1169, 1170, 1172, 1061, 1186})
        showItem(id, false);
}

bool CVornWindow::Create(int x, int y, int width, int height)
{
    m_rcCreate = QRect(x, y, width, height);
    setGeometry(m_rcCreate);
    OnInitWindow();
    show();
    return IsInitialized();
}

void CVornWindow::OnInitWindow()
{
    // 1. The control texts in the current language.
    ApplyLanguage();
    // 2. The engine.
    CSentryApp* app = CSentryApp::Instance();
    m_pSounds = app ? app->Hooks().sounds : nullptr;
    EngineHost host;
    host.sounds = m_pSounds;
    host.timers = this;
    host.window = this;
    host.splash = m_pMainDialog;
    host.progress = m_pMainDialog;
    host.texts = &g_texts;
    host.factory = m_pFactory;
    m_engine = std::make_unique<CVornManager>(host);
    if (!m_engine->Initialize(true)) {
        ui::messageBox(QString::fromStdString(m_engine->GetLastErrorText()), QStringLiteral("Error"),
                       platform::kMbOk | platform::kMbIconWarning);
        m_engine->Initialize(false);
        m_engine->SetInitialized(false);
        return;
    }
    // 3. The skin.
    if (!InitUserInterface(true)) {
        ui::messageBox(QString::fromStdString(m_engine->GetLastErrorText()), QStringLiteral("Error"));
        InitUserInterface(false);
        m_engine->SetInitialized(false);
        return;
    }
    // 4. The cover closed: the panel shows its cover picture.
    enableItem(kCoverPicture, false);
    OpenCover(false);
    BoardSplit(Display() ? Display()->GetSplitMode() : 1, Display() ? Display()->GetCurrentPage() : 0);
    // 5. Paging by the layout; tiles, marks and page marks by the engine's state.
    InitViewControls();
    // 6 and 7. The recording budget and the capture board; initialised.
    m_engine->StartRecording();
}

void CVornWindow::ApplyLanguage()
{
    for (const auto& [id, text] : kControlTexts) {
        QWidget* w = item(id);
        if (auto* button = qobject_cast<CSkinButton*>(w)) {
            button->setText(ui::loadString(text));
            button->SetToolTipText(ui::loadString(text));
        } else if (w) {
            setItemText(id, ui::loadString(text));
        }
    }
}

void CVornWindow::ApplySkinItem(int record, QWidget* control)
{
    ApplySkinPicture(record, control);
    PlaceSkinItem(record, control);
}

void CVornWindow::ApplySkinPicture(int record, QWidget* control)
{
    if (!m_pPlan || !control || record < 0 || record >= m_pPlan->GetItemCount())
        return;
    const SKIN_ITEM& it = m_pPlan->m_pItems[record];
    const int bitmap = static_cast<int>(it.nBitmapID[0]);
    switch (it.byKind) {
    case 0:
    case 5:
        if (auto* button = qobject_cast<CSkinButton*>(control))
            button->SetBitmaps(bitmap, it.nWidth, it.nHeight, ui::kColorKey);
        break;
    case 1:
        if (auto* tile = qobject_cast<CSkinStatic*>(control))
            tile->SetBitmaps(bitmap, it.nWidth, it.nHeight, ui::kColorKey, 1);
        break;
    case 3:
        if (auto* led = qobject_cast<CLedStatic*>(control)) {
            led->SetBkColor(it.crBack);
            led->SetTextColor(it.crText);
            led->SetShowUnlit(true);
        }
        break;
    default: break;
    }
}

void CVornWindow::PlaceSkinItem(int record, QWidget* control)
{
    if (!m_pPlan || !control || record < 0 || record >= m_pPlan->GetItemCount())
        return;
    const SKIN_ITEM& it = m_pPlan->m_pItems[record];
    switch (it.byKind) {
    case 0:
    case 1:
    case 2:
    case 3:
        if (m_pManager)
            m_pManager->AddWindow(control, it.x, it.y, it.nWidth, it.nHeight, it.byAnchor);
        break;
    case 5:
    case 6: control->setGeometry(it.x, it.y, it.nWidth, it.nHeight); break;
    default: break;
    }
}

void CVornWindow::LoadSkin(bool second)
{
    std::shared_ptr<ui::Module> module;
    if (second)
        module = ui::Module::load("SentryArt2.dll"); // null when missing: the chain answers
    else if (CSentryApp* app = CSentryApp::Instance())
        module = app->SkinLibrary();
    ui::ResourceChain::setCurrent(module);
    InitVolumeSlider(module.get());
    m_background = ui::loadBitmap(kBackgroundBitmap).convertToFormat(QImage::Format_RGB32);
    // New pictures, the same states: tiles, marks and page marks keep what they show.
    std::map<int, int> states;
    for (int id : itemIds())
        if (const auto* picture = itemAs<CSkinStatic>(id))
            states[id] = picture->GetState();
    // Both skins share one layout table: the controls keep the places the
    // layout manager gave them for the window as it is now (registering them
    // again would put them back at their 800 x 600 places), and take the new
    // pictures only. A picture resizes its control to the size it had.
    ApplySkinItems(false);
    for (const auto& [id, state] : states)
        itemAs<CSkinStatic>(id)->SetState(state);
    PlaceVideo();
    // The second library's pictures are in the controls now.
    ui::ResourceChain::setCurrent(ui::ResourceChain::executable());
    update();
}

void CVornWindow::ApplySkinItems(bool place)
{
    const auto apply = [&](int r) {
        QWidget* control = item(ControlIdOf(r));
        if (place)
            ApplySkinItem(r, control);
        else
            ApplySkinPicture(r, control);
    };
    // 0 to 11; each channel's tile and then its mark; 44 to 74; 76, 75, 77.
    for (int r = 0; r <= 11; ++r)
        apply(r);
    for (int ch = 0; ch < 16; ++ch) {
        apply(12 + ch);
        apply(28 + ch);
    }
    for (int r = 44; r <= 74; ++r)
        apply(r);
    for (int r : {76, 75, 77})
        apply(r);
}

void CVornWindow::InitVolumeSlider(const ui::Module* module)
{
    auto* slider = itemAs<BTCSliderCtrl>(1454);
    if (!slider || !m_pPlan)
        return;
    const SKIN_ITEM& v = m_pPlan->m_pItems[kVolumeRecord];
    BTCImageObject image;
    image.Load(kVolumeBitmap, nullptr, module);
    slider->Initialize(&image, v.nWidth, v.nHeight, v.nExtra, ui::kColorKey);
    slider->SetTipText(QStringLiteral("Mute"));
    slider->SetDelayTime(10);
    slider->SetRange(0, 5);
    slider->SetPos(0);
    slider->SetScrollNotification(this);
}

bool CVornWindow::InitUserInterface(bool on)
{
    if (!on) {
        m_background = QImage();
        return true;
    }
    CSentryApp* app = CSentryApp::Instance();
    ui::ScopedResourceModule skin(app ? app->SkinLibrary() : nullptr);
    m_background = ui::loadBitmap(kBackgroundBitmap).convertToFormat(QImage::Format_RGB32);
    if (m_background.isNull())
        return false;
    setGeometry(m_rcCreate);
    // The logo, when the install folder has one, follows the bottom edge;
    // it shows at its own size from the control's top left corner.
    if (m_pManager)
        m_pManager->AddWindow(item(kLogoId), 10, 518, 142, 64, 1);
    if (auto* logo = itemAs<QLabel>(kLogoId)) {
        const QImage picture = ui::loadBitmapFile(kLogoFile);
        if (!picture.isNull()) {
            logo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            logo->setPixmap(QPixmap::fromImage(picture));
            logo->show();
        }
    }
    ApplySkinItems(true);
    // Log In or Log Out by the log-in state.
    const bool loggedIn = m_engine && m_engine->GetUserManager() && m_engine->GetUserManager()->IsLoggedIn();
    showItem(1183, !loggedIn);
    showItem(1059, loggedIn);
    InitVolumeSlider(app ? app->SkinLibrary().get() : nullptr);
    for (int id = 1041; id <= 1055; ++id)
        if (auto* b = itemAs<CSkinButton>(id))
            b->SetAutoRepeat(id <= 1052);
    if (m_pManager)
        m_pManager->Relayout();
    PlaceVideo();
    return true;
}

void CVornWindow::PlaceVideo()
{
    // In full screen the live view is the whole window: the layout manager
    // keeps only the left and top of its video rectangle there (for the hit
    // test), its right and bottom still pulled in by the frame.
    if (IsFullScreen()) {
        m_pVideo->setGeometry(rect());
        return;
    }
    ui::Rect video;
    if (!m_pManager || !m_pManager->GetVideoRect(&video) || video.width() <= 0 || video.height() <= 0)
        return;
    m_pVideo->setGeometry(video.left, video.top, video.width(), video.height());
}

void CVornWindow::PauseDisplay(bool pause)
{
    if (!m_engine)
        return;
    if (CCaptureEngine* capture = m_engine->GetCaptureEngine())
        capture->SetFreeze(pause, false);
    if (CDisplayEngine* display = m_engine->GetDisplayEngine())
        display->SetFreeze(pause);
}

int CVornWindow::HitTest(QPoint client) const
{
    const bool resizable = !m_pMainDialog || m_pMainDialog->MayResize();
    constexpr int kCorner = 17; // the width of a scroll bar
    if (resizable && client.x() >= width() - kCorner && client.y() >= height() - kCorner && rect().contains(client))
        return kHitBottomRight;
    // The top-left sizing corner of the main dialog's frame moves the window.
    if (resizable && client.x() >= 0 && client.y() >= 0 && client.x() < kTopLeftCorner && client.y() < kTopLeftCorner)
        return kHitCaption;
    return kHitClient;
}

void CVornWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!m_background.isNull() && m_pManager)
        PaintSkinFrame(painter, m_background, *m_pManager);
}

void CVornWindow::DestroyEngine()
{
    InitUserInterface(false);
    if (m_engine) {
        m_engine->Initialize(false);
        m_engine.reset();
    }
}

void CVornWindow::OnWindowThread(std::function<void()> work)
{
    if (QThread::currentThread() == thread())
        work();
    else
        QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void CVornWindow::SetLedTexts(int firstId, std::string_view first, int secondId, std::string_view second)
{
    OnWindowThread([this, firstId, secondId, a = QString::fromUtf8(first.data(), static_cast<int>(first.size())),
                    b = QString::fromUtf8(second.data(), static_cast<int>(second.size()))] {
        if (auto* led = itemAs<CLedStatic>(firstId))
            led->SetText(a);
        if (auto* led = itemAs<CLedStatic>(secondId))
            led->SetText(b);
    });
}

void CVornWindow::SetClockTexts(std::string_view date, std::string_view time)
{
    SetLedTexts(1058, date, 1063, time);
}

void CVornWindow::SetUserCounts(std::string_view network, std::string_view modem)
{
    SetLedTexts(1305, network, 1308, modem);
}

void CVornWindow::ShowTimedNotice(int milliseconds)
{
    OnWindowThread([this, milliseconds] {
        if (m_pMainDialog)
            m_pMainDialog->ShowTimedNotice(milliseconds);
    });
}

void CVornWindow::SetAutoRebootFlag()
{
    if (CSentryApp* app = CSentryApp::Instance())
        app->m_bAutoReboot = true;
}

void CVornWindow::PostShutdown()
{
    if (m_pMainDialog)
        m_pMainDialog->postMessage(CSentryDlg::kWmShutdown);
}

void CVornWindow::SetChannelTileState(int channel, int state)
{
    if (channel < 0 || channel >= kChannelCount)
        return;
    if (QThread::currentThread() == thread()) {
        SetTile(channel, state);
        return;
    }
    // The capture threads change tiles up to 30 times a second each: the
    // newest state per tile waits here, and the window applies all that
    // changed at most once a picture time (one repaint for all of them).
    m_pendingTiles[channel].store(state);
    if (!m_tilesPosted.exchange(true))
        QMetaObject::invokeMethod(
            this, [this] { QTimer::singleShot(kTileRefreshMs, this, [this] { ApplyPendingTiles(); }); },
            Qt::QueuedConnection);
}

void CVornWindow::ApplyPendingTiles()
{
    m_tilesPosted = false;
    for (int channel = 0; channel < kChannelCount; ++channel)
        if (const int state = m_pendingTiles[channel].exchange(-1); state >= 0)
            SetTile(channel, state);
}

void CVornWindow::RunWatchDog(bool on)
{
    if (m_pMainDialog)
        m_pMainDialog->RunWatchDog(on);
}

void CVornWindow::SetTimer(int id, std::uint32_t milliseconds, std::function<void()> onFire)
{
    {
        std::lock_guard lock(m_timerLock);
        if (onFire)
            m_timerHandlers[id] = std::move(onFire);
        else
            m_timerHandlers.erase(id);
    }
    OnWindowThread([this, id, milliseconds] { setTimer(id, static_cast<int>(milliseconds)); });
}

bool CVornWindow::KillTimer(int id)
{
    {
        std::lock_guard lock(m_timerLock);
        m_timerHandlers.erase(id);
    }
    if (QThread::currentThread() == thread())
        return stopTimer(id);
    QMetaObject::invokeMethod(this, [this, id] { stopTimer(id); }, Qt::QueuedConnection);
    return true;
}


