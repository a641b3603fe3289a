/*
 * Shows a frameless login window and runs one login attempt at a time. The constructor builds the
 * controls, binds commands and messages, and fills the fields from the settings file and the
 * password store. Connecting reads the fields, checks the port, saves the settings and hands the
 * login to the panel as a probe. The outcome comes back as a message: success closes the dialog, a
 * retry makes the connect button usable again. Keys pressed in a control are routed through the
 * dialog, so Enter, Escape and the Alt shortcuts act the same wherever the focus is.
 */
#include "webviewer/CConnectDlg.h"

#include <chrono>
#include <cstring>
#include <thread>

#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>

#include "platform/FileSystem.h"
#include "platform/Profile.h"
#include "platform/Sinks.h"
#include "ui/MessageBox.h"
#include "ui/Module.h"
#include "ui/controls/CCoordinateManager.h"
#include "ui/controls/CSkinButton.h"
#include "webviewer/CWebPanelDlg.h"
#include "webviewer/LookoutIds.h"
#include "webviewer/LookoutResources.h"

using namespace lookout;

namespace {

constexpr int kBackgroundWidth = 300;
constexpr int kBackgroundHeight = 200;

// Template 208 at its pixel places.
ui::DialogTemplate ConnectTemplate()
{
    using ui::ControlKind;
    // The connect and close buttons are not listed here; the constructor adds them as skin
    // buttons.
    ui::DialogTemplate t;
    t.width = kBackgroundWidth;
    t.height = kBackgroundHeight;
    t.controls = {
        {kIdAddress, ControlKind::Edit, 138, 52, 114, 16, 0, "", ui::kDisabled},
        {kIdPort, ControlKind::Edit, 138, 72, 114, 16, 0, "", ui::kDigits},
        {kIdUserId, ControlKind::Edit, 138, 99, 114, 16, 0, ""},
        {kIdPassword, ControlKind::Edit, 138, 119, 114, 16, 0, "", ui::kPassword},
        {kIdSave, ControlKind::CheckBox, 46, 154, 16, 16, 0, ""},
    };
    return t;
}

struct Place {
    int id, x, y, w, h;
};
// Repeats the template's positions and adds the two skin buttons. A control moved in one table
// must be moved in the other, since the layout is applied after the template.
constexpr Place kPlaces[] = {
    {kIdAddress, 138, 52, 114, 16}, {kIdPort, 138, 72, 114, 16},   {kIdUserId, 138, 99, 114, 16},
    {kIdPassword, 138, 119, 114, 16}, {kIdSave, 46, 154, 16, 16},   {kIdConnect, 144, 151, 106, 20},
    {kIdClose, 273, 11, 16, 16},
};

// Blocks the calling thread, so the dialog neither repaints nor handles input meanwhile.
void Pause(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

} // namespace

CConnectDlg::CConnectDlg(const std::string& host, CWebPanelDlg* panel, QWidget* parent)
    : ui::Dialog(parent, Kind::TopLevel), m_strAddress(host), m_pPanel(panel)
{
    AddStrings();
    std::memset(&m_loginInfo, 0, sizeof m_loginInfo);
    setObjectName(QStringLiteral("CConnectDlg"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    buildControls(ConnectTemplate());
    if (auto* edit = itemAs<QLineEdit>(kIdUserId))
        edit->setMaxLength(kMaxUserIdLength);
    if (auto* edit = itemAs<QLineEdit>(kIdPassword))
        edit->setMaxLength(kMaxPasswordLength);
    if (auto* edit = itemAs<QLineEdit>(kIdAddress))
        edit->setMaxLength(kMaxAddressLength);
    if (auto* edit = itemAs<QLineEdit>(kIdPort))
        edit->setMaxLength(5);
    auto* connectButton = new CSkinButton(this);
    connectButton->setText(QStringLiteral("CONNECT"));
    addItem(kIdConnect, connectButton);
    auto* closeButton = new CSkinButton(this);
    closeButton->setText(QStringLiteral("X"));
    addItem(kIdClose, closeButton);
    // Runs after both addItem calls so that the skin buttons get the key filter too.
    for (int id : itemIds())
        item(id)->installEventFilter(this);

    onCommand(kIdConnect, [this] { OnConnect(); });
    onCommand(kIdClose, [this] { AskExit(); });
    // Escape and the window's close ask; Enter moves on as Tab does.
    onCommand(ui::kIdCancel, [this] { AskExit(); });
    onCommand(ui::kIdOk, [this] { focusNextChild(); });
    onMessage(kWmLoginOk, [this](std::uintptr_t, std::intptr_t) -> long {
        // The connecting dialog is told to finish before this one closes; the message is posted,
        // so nothing waits for it here.
        if (m_pPanel)
            ui::postMessage(&m_pPanel->ConnectingDialog(), kWmConnectingEnd, kProbePosition);
        endDialog(ui::kIdOk);
        return 1;
    });
    onMessage(kWmLoginRetry, [this](std::uintptr_t, std::intptr_t) -> long {
        // OnConnect disabled the button, and this is what allows another attempt.
        enableItem(kIdConnect, true);
        return 1;
    });
    // The destructor clears this registration, so the two calls belong together.
    CWebPanelDlg::SetConnectDialog(this);
    OnInitDialog();
}

CConnectDlg::~CConnectDlg()
{
    CWebPanelDlg::ClearConnectDialog(this);
}

void CConnectDlg::OnInitDialog()
{
    setItemText(kIdAddress, QString::fromStdString(m_strAddress));
    setItemText(kIdPort, QString::fromLatin1(kDefaultPort));
    // The address is fixed for normal use; Alt+F11 unlocks it through FillDefaultServer.
    enableItem(kIdAddress, false);

    m_background = ui::loadBitmap(kIdbConnectBack, ResourceModule().get());
    {
        // The module is selected just for the two bitmap loads and released at the end of the
        // block.
        ui::ScopedResourceModule scope(ResourceModule());
        if (auto* button = itemAs<CSkinButton>(kIdConnect))
            button->SetBitmaps(kIdbConnectButton, 106, 20);
        if (auto* button = itemAs<CSkinButton>(kIdClose))
            button->SetBitmaps(kIdbCloseButton, 16, 16);
    }
    LoadConfig();

    m_pLayout = std::make_unique<CCoordinateManager>();
    const ui::Rect window{0, 0, kBackgroundWidth, kBackgroundHeight};
    const ui::Rect video{0, 0, 0, 0};
    m_pLayout->SetBaseRect(&window, &video);
    // The items are looked up by id, so every control in the table must have been created before
    // this point.
    for (const Place& place : kPlaces)
        m_pLayout->AddWindow(item(place.id), place.x, place.y, place.w, place.h, 3);
    m_pLayout->Relayout();
    resize(kBackgroundWidth, kBackgroundHeight);
}

void CConnectDlg::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (!m_background.isNull())
        painter.drawImage(0, 0, m_background);
}

// Returns false when no record could be read. A record with the save flag off still counts as
// read, but the fields keep their defaults and the box stays unticked.
bool CConnectDlg::LoadConfig()
{
    LOGIN_INFO record{};
    const std::string path = SettingsFilePath();
    platform::CreateFolderTree(SettingsFolder());
    if (!platform::ReadProfileStruct(path, "Config", "ID", record))
        return false;
    m_loginInfo = record;
    if (!record.save)
        return true;
    // The record comes from a file and may fill the whole field, so it is terminated before being
    // used as a string.
    record.userId[sizeof record.userId - 1] = '\0';
    m_strUserId = record.userId;
    // A password remembered by an older viewer sits in the record itself.
    const std::size_t legacy = ::strnlen(record.password, sizeof record.password - 1);
    if (legacy > 0)
        m_strPassword.assign(record.password, legacy);
    else
        m_strPassword = PasswordStore().Load().value_or(std::string());
    setItemText(kIdUserId, QString::fromStdString(m_strUserId));
    setItemText(kIdPassword, QString::fromStdString(m_strPassword));
    setChecked(kIdSave, true);
    return true;
}

bool CConnectDlg::SaveConfig()
{
    const bool save = isChecked(kIdSave);
    // The password field of the record stays zero; the password itself goes to the password store.
    // A password found in an existing record therefore disappears from the file with the next
    // successful save.
    std::memset(&m_loginInfo, 0, sizeof m_loginInfo);
    std::memcpy(m_loginInfo.userId, m_strUserId.data(), std::min<std::size_t>(m_strUserId.size(), kMaxUserIdLength));
    m_loginInfo.save = save ? 1 : 0;
    if (save)
        PasswordStore().Save(m_strPassword);
    else
        PasswordStore().Remove();

    const std::string path = SettingsFilePath();
    const bool opened = platform::CreateFolderTree(SettingsFolder()).ok() && !platform::IsFolder(path);
    if (!opened) {
        ui::messageBox(QStringLiteral(" Failed to create config file. "), QString(), platform::kMbOk);
        // OnConnect reads this flag after the probe and then closes the dialog.
        m_bEndAfterConnect = true;
    }
    if (!platform::WriteProfileStruct(path, "Config", "ID", m_loginInfo)) {
        ui::messageBox(QStringLiteral("Failed to write init version."), QString(), platform::kMbOk);
        return false;
    }
    return opened;
}

// Returns true when the user chooses to stay and false once the dialog is ending. The quit flag is
// set on the panel before the dialog ends with 0, a result distinct from the one a successful
// login gives.
bool CConnectDlg::AskExit()
{
    const int answer = ui::messageBox(QStringLiteral("Are You Exit?"), QStringLiteral("DezOdavev"),
                                      platform::kMbYesNo | platform::kMbIconQuestion);
    if (answer != platform::kIdYes)
        return true;
    if (m_pPanel)
        m_pPanel->SetQuit(true);
    endDialog(0);
    return false;
}

// Cuts to the limits again because the edit fields count characters while these strings count
// UTF-8 bytes: a Hangul syllable is one character but three bytes. Spaces are trimmed from the
// port and address but kept in the user ID and password, where they may be meant.
void CConnectDlg::TakeEdits()
{
    m_strUserId = itemText(kIdUserId).toStdString().substr(0, kMaxUserIdLength);
    m_strPassword = itemText(kIdPassword).toStdString().substr(0, kMaxPasswordLength);
    m_strPort = itemText(kIdPort).trimmed().toStdString();
    m_strAddress = itemText(kIdAddress).trimmed().toStdString().substr(0, kMaxAddressLength);
}

void CConnectDlg::OnConnect()
{
    TakeEdits();
    bool portOk = false;
    // Text that is no number, or too large for an int, clears portOk; 70000 converts but fails the
    // range check below. The probe gets the converted number, so "0080" is sent as "80".
    const int port = QString::fromStdString(m_strPort).toInt(&portOk);
    if (m_strAddress.empty() || m_strPort.empty() || !portOk || port < 1 || port > 65535) {
        ui::messageBox(QString::fromUtf8("PORT 를 입력해주세요"), QString(), platform::kMbOk);
        return;
    }
    // Must come before SaveConfig, which may set the flag again.
    m_bEndAfterConnect = false;
    SaveConfig();
    // Stays disabled until a retry message arrives, so a second click cannot start another probe.
    enableItem(kIdConnect, false);
    if (m_pPanel) {
        // The probe's channel is dropped again after a short wait. With the second pause this
        // holds the thread for at least 200 ms.
        m_pPanel->LoginProbe(m_strAddress, std::to_string(port), m_strUserId, m_strPassword, 1);
        Pause(100);
        m_pPanel->DisconnectChannel(kProbePosition);
        Pause(100);
    }
    if (m_bEndAfterConnect)
        endDialog(0);
}

// Unlocks the address field even when the settings name no default server, so that one can be
// typed in.
void CConnectDlg::FillDefaultServer()
{
    enableItem(kIdAddress, true);
    const std::string server = platform::ReadProfileString(SettingsFilePath(), "Advance", "DefaultServer", "");
    if (!server.empty())
        setItemText(kIdAddress, QString::fromStdString(server.substr(0, kMaxAddressLength)));
}

bool CConnectDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Escape ||
            ((key->modifiers() & Qt::AltModifier) && (key->key() == Qt::Key_F4 || key->key() == Qt::Key_F11))) {
            keyPressEvent(key);
            // Stops the key here, so the focused control does not handle it a second time.
            return true;
        }
    }
    return ui::Dialog::eventFilter(watched, event);
}

void CConnectDlg::keyPressEvent(QKeyEvent* event)
{
    // Alt with any other key falls through to the switch, so Alt+Enter moves the focus just as
    // Enter does.
    if (event->modifiers() & Qt::AltModifier) {
        if (event->key() == Qt::Key_F4) {
            AskExit();
            return;
        }
        if (event->key() == Qt::Key_F11) {
            FillDefaultServer();
            return;
        }
    }
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        focusNextChild();
        return;
    case Qt::Key_Escape:
        AskExit();
        return;
    default:
        ui::Dialog::keyPressEvent(event);
    }
}
