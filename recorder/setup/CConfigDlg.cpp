/*
 * Runs the set-up window, from building its controls to ending the modal loop with the result of
 * Apply or Cancel. DoModal creates the pages, then InitFrame places the window, freezes the live
 * display on an 800 x 600 screen and shows the first page. Tab clicks deactivate one page and
 * activate another. Both closing buttons let the pages act first, then clear the freeze, destroy
 * the pages and end the dialog. The on-screen keyboard is handled by free functions whose process
 * object outlives the dialog.
 */
#include "recorder/setup/CConfigDlg.h"

#include <filesystem>

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QScreen>

#include "platform/Process.h"
#include "platform/Sinks.h"
#include "recorder/core/AppStart.h"
#include "recorder/core/CCaptureEngine.h"
#include "recorder/core/CUserManager.h"
#include "recorder/core/CVornManager.h"
#include "recorder/setup/ConfigPages.h"
#include "recorder/setup/IConfigOwner.h"
#include "recorder/setup/SetupStrings.h"
#include "ui/Dc.h"
#include "ui/Fonts.h"
#include "ui/Module.h"
#include "ui/StringTable.h"
#include "ui/controls/CSkinButton.h"

namespace {

// Ids and labels are looked up by tab index because the ids have a gap: 1033 + 10 would be 1043,
// the separator line, while tab 10 is button 1046.
constexpr int kTabButtons[CConfigDlg::kPageCount] = {1033, 1034, 1035, 1036, 1037, 1038,
                                                     1039, 1040, 1041, 1042, 1046, 1047};
constexpr int kTabLabels[CConfigDlg::kPageCount] = {369, 370, 371, 372, 373, 374, 375, 376, 377, 378, 389, 398};
// Blue is in the high byte of a COLORREF, so 0xFF0000 is blue and not red.
constexpr COLORREF kBlue = 0xFF0000;
constexpr COLORREF kWhite = 0xFFFFFF;

ui::DialogTemplate Template226()
{
    using ui::ControlKind;
    ui::DialogTemplate t;
    t.width = CConfigDlg::kWidth;
    t.height = CConfigDlg::kHeight;
    t.titleId = kStrConfiguration;
    // Six tabs to a row: tab 7 is column 1 of the second row, at x = 139, y = 40. Only the first
    // button starts a group, so both rows act as one set of radio buttons. InitFrame repeats this
    // formula; change both together.
    for (int i = 0; i < CConfigDlg::kPageCount; ++i)
        t.controls.push_back({kTabButtons[i], ControlKind::RadioButton, 10 + 129 * (i % 6), 20 * (1 + i / 6), 129, 20,
                              kTabLabels[i], nullptr, ui::kPushLike | (i == 0 ? ui::kGroup : 0u)});
    t.controls.push_back({CConfigDlg::kIdApply, ControlKind::PushButton, 620, 570, 80, 20, kStrApply, nullptr,
                          ui::kDisabled});
    t.controls.push_back({CConfigDlg::kIdCancelButton, ControlKind::PushButton, 705, 570, 80, 20, kStrCancel});
    t.controls.push_back({CConfigDlg::kIdLine, ControlKind::EtchedLine, 10, 565, 775, 2});
    t.controls.push_back({CConfigDlg::kIdVersion, ControlKind::Label, 10, 569, 600, 20, 0, "", ui::kDisabled});
    return t;
}

std::string g_keyboardProgram = "/usr/bin/onboard";
// The keyboard this program started: it lives as long as the program.
platform::ChildProcess& KeyboardProcess()
{
    static platform::ChildProcess process;
    return process;
}

} // namespace

int CConfigDlg::TabButton(int tab)
{
    return tab >= 0 && tab < kPageCount ? kTabButtons[tab] : -1;
}

int CConfigDlg::TabLabel(int tab)
{
    return tab >= 0 && tab < kPageCount ? kTabLabels[tab] : 0;
}

// Must name each tab exactly once. ApplyAll, CancelAll and the teardown in CreatePages walk this
// list, so a tab left out would be neither applied nor cancelled, and its DestroyWindow would not
// be called.
const std::array<int, CConfigDlg::kPageCount>& CConfigDlg::ApplyOrder()
{
    // General, Channel, Store, Network, Schedule, Maintenance, Event,
    // Receiver, VideoOut, User management, E-Mail, Preset.
    static const std::array<int, kPageCount> order = {0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 10, 8};
    return order;
}

CConfigDlg::CConfigDlg(IConfigOwner* owner)
    : SkinnedDialog(owner ? owner->GetOwnerWindow() : nullptr), m_pOwner(owner),
      m_strProductVersion(kSentryProductVersion)
{
    AddSetupStrings();
    setWindowFlag(Qt::FramelessWindowHint, true);
    // Taken in screen coordinates, because InitFrame later uses the corner to place a top-level
    // window. Without an owner window the rectangle stays empty.
    if (QWidget* window = owner ? owner->GetOwnerWindow() : nullptr)
        m_rcOwner = QRect(window->mapToGlobal(QPoint(0, 0)), window->size());
    buildControls(Template226());
    // Not part of the template, because it is a skinned button. Registering it under its id lets
    // moveItem and onCommand treat it like the others; its bitmaps follow in InitFrame.
    auto* keyboard = new CSkinButton(this);
    keyboard->setGeometry(500, 570, 80, 20);
    addItem(kIdKeyboard, keyboard);
    m_pKeyboardButton = keyboard;

    onCommand(kIdApply, [this] { OnApplyButton(); });
    onCommand(kIdCancelButton, [this] { OnCancelButton(); });
    for (int tab = 0; tab < kPageCount; ++tab)
        onCommand(kTabButtons[tab], [this, tab] { OnSelectPage(kTabButtons[tab]); });
    onCommand(kIdKeyboard, [] { LaunchOnScreenKeyboard(); });
    // Enter, Escape and the close box end nothing.
    onCommand(ui::kIdOk, [] {});
    onCommand(ui::kIdCancel, [] {});
    setRadioIndex(kIdFirstTab, 0);
}

// After Apply or Cancel the pages are already gone and this finds only null entries; it matters
// when the dialog is destroyed without either button.
CConfigDlg::~CConfigDlg()
{
    CreatePages(false);
}

CVornManager* CConfigDlg::GetOwnerManager() const
{
    return m_pOwner ? m_pOwner->GetVornManager() : nullptr;
}

// The pages come first, since InitFrame shows page 0.
bool CConfigDlg::OnInitDialog()
{
    CreatePages(true);
    InitFrame(true);
    return true;
}

int CConfigDlg::DoModal()
{
    OnInitDialog();
    return doModal();
}

// With false, destroys the pages that exist and can be called again without harm. With true,
// labels the tabs and creates the pages in tab order, stopping at the first that fails and leaving
// the reason in m_strLastError.
bool CConfigDlg::CreatePages(bool create)
{
    if (!create) {
        for (int tab : ApplyOrder()) {
            if (!m_pPages[tab])
                continue;
            m_pPages[tab]->DestroyWindow();
            m_pPages[tab].reset();
        }
        return true;
    }
    for (int tab = 0; tab < kPageCount; ++tab)
        setItemText(kTabButtons[tab], ui::loadString(kTabLabels[tab]));
    for (int tab = 0; tab < kPageCount; ++tab) {
        std::unique_ptr<CConfigPage> page = MakeConfigPage(tab);
        if (!page)
            continue; // a page not built: its tab does nothing
        CConfigPage* raw = page.get();
        // Stored before Create is called, so a page that fails half-way is still found and
        // destroyed by CreatePages(false).
        m_pPages[tab] = std::move(page);
        if (!raw->Create(kPageX, kPageY, kPageWidth, kPageHeight, this) || !raw->IsReady()) {
            m_strLastError = "Failed to create the page of tab " + std::to_string(tab) + ".";
            return false;
        }
    }
    // Disabled first and enabled only for an administrator, so the tab also stays closed when
    // there is no manager or no user manager.
    enableItem(kIdTabUser, false);
    CVornManager* manager = GetOwnerManager();
    CUserManager* users = manager ? manager->GetUserManager() : nullptr;
    if (users && users->IsAdministrator())
        enableItem(kIdTabUser, true);
    m_strLastError = "No Error";
    return true;
}

// The two calls form a pair: opening freezes the display on a standard screen, closing releases it
// and tells the owner. On any other screen nothing was frozen, so closing returns at once. The
// flag kept from opening decides this, not a new look at the screen.
void CConfigDlg::InitFrame(bool open)
{
    if (!open) {
        if (m_bNonStandardScreen)
            return;
        CVornManager* manager = GetOwnerManager();
        if (CCaptureEngine* capture = manager ? manager->GetCaptureEngine() : nullptr)
            capture->SetFreeze(false, false);
        if (CDisplayEngine* display = manager ? manager->GetDisplayEngine() : nullptr)
            display->SetFreeze(false);
        if (m_pOwner)
            m_pOwner->OnFreezeCleared();
        return;
    }
    setWindowTitle(ui::loadString(kStrConfiguration));
    std::string version;
    if (GetVersionText(&version))
        setItemText(kIdVersion, QString::fromStdString("Sentry " + version));
    setGeometry(m_rcOwner.x(), m_rcOwner.y(), kWidth, kHeight);
    setFixedSize(kWidth, kHeight);
    if (IsNonStandardScreen()) {
        m_bNonStandardScreen = true;
        if (QWidget* main = m_pOwner ? m_pOwner->GetMainDialog() : nullptr) {
            // QRect::center() rounds down for even sizes, which the extra (1, 1) makes up for. A
            // main window 1024 wide at x = 0 has its centre at 511, and 511 - 400 + 1 = 112 leaves
            // equal margins on both sides.
            const QRect r(main->mapToGlobal(QPoint(0, 0)), main->size());
            move(r.center() - QPoint(kWidth / 2, kHeight / 2) + QPoint(1, 1));
        }
    } else if (CVornManager* manager = GetOwnerManager()) {
        if (CDisplayEngine* display = manager->GetDisplayEngine())
            display->SetFreeze(true);
    }
    for (int tab = 0; tab < kPageCount; ++tab)
        moveItem(kTabButtons[tab], 10 + 129 * (tab % 6), 20 * (1 + tab / 6), 129, 20);
    // The skin library is the resource module only within this block, so the button's bitmaps come
    // from it; without a skin the same ids are loaded from the current module.
    if (std::shared_ptr<ui::Module> skin = m_pOwner ? m_pOwner->GetSkinLibrary() : nullptr) {
        ui::ScopedResourceModule scope(skin);
        m_pKeyboardButton->SetBitmaps(525, 80, 20, 0xFF00FF);
    } else {
        m_pKeyboardButton->SetBitmaps(525, 80, 20, 0xFF00FF);
    }
    moveItem(kIdLine, 10, 565, 775, 2);
    moveItem(kIdVersion, 10, 569, 600, 20);
    moveItem(kIdKeyboard, 500, 570, 80, 20);
    moveItem(kIdApply, 620, 570, 80, 20);
    moveItem(kIdCancelButton, 705, 570, 80, 20);
    setItemText(kIdApply, ui::loadString(kStrApply));
    setItemText(kIdCancelButton, ui::loadString(kStrCancel));
    // Stays disabled until EnableApply is called.
    enableItem(kIdApply, false);
    if (m_pPages[0])
        m_pPages[0]->show();
}

bool CConfigDlg::GetVersionText(std::string* text)
{
    if (!text) {
        m_strLastError = "Wrong string pointer.";
        return false;
    }
    // The fallback text is passed on as it is; with the prefix it would read "Version Unknown
    // Version".
    const std::string formatted = FormatVersionText(m_strProductVersion);
    *text = formatted == "Unknown Version" ? formatted : "Version " + formatted;
    return true;
}

void CConfigDlg::EnableApply()
{
    enableItem(kIdApply, true);
}

// Calls Apply on every existing page; whether there is anything to write is the page's own
// decision, as the Channel page does with IsModified.
void CConfigDlg::ApplyAll()
{
    enableItem(kIdApply, false);
    // Applying may restart the capture (a few seconds): the busy cursor meanwhile.
    struct BusyCursor {
        BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
        ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    } busy;
    for (int tab : ApplyOrder())
        if (m_pPages[tab])
            m_pPages[tab]->Apply();
}

void CConfigDlg::CancelAll()
{
    for (int tab : ApplyOrder())
        if (m_pPages[tab])
            m_pPages[tab]->CancelChanges();
}

// The order matters: the pages must write their values before CreatePages(false) destroys them.
// Page::Apply returns nothing, so the dialog closes with kIdOk whatever the pages did.
void CConfigDlg::OnApplyButton()
{
    ApplyAll();
    InitFrame(false);
    CreatePages(false);
    endDialog(ui::kIdOk);
}

// The same sequence as Apply, but the pages take back what they had already changed live, such as
// the picture values of the Channel page.
void CConfigDlg::OnCancelButton()
{
    CancelAll();
    InitFrame(false);
    CreatePages(false);
    endDialog(ui::kIdCancel);
}

void CConfigDlg::OnSelectPage(int id)
{
    int tab = -1;
    for (int i = 0; i < kPageCount; ++i)
        if (kTabButtons[i] == id)
            tab = i;
    // The click has already checked the new button by now, so the old one must be checked again to
    // match the page still on view.
    if (tab < 0 || !m_pPages[tab]) {
        // A tab without a page does nothing: the selection stays.
        setRadioIndex(kIdFirstTab, m_nSelectedTab);
        return;
    }
    // The old page is deactivated before the new one appears, which lets it take over its edit
    // fields. The test is needed because the selected tab, 0 at the start, may have no page.
    if (CConfigPage* current = m_pPages[m_nSelectedTab].get())
        current->Deactivate();
    m_nSelectedTab = tab;
    setRadioIndex(kIdFirstTab, tab);
    m_pPages[tab]->Activate();
}

CConfigPage* CConfigDlg::Page(int tab) const
{
    return tab >= 0 && tab < kPageCount ? m_pPages[tab].get() : nullptr;
}

QString CConfigDlg::Title() const
{
    return windowTitle().isEmpty() ? ui::loadString(kStrConfiguration) : windowTitle();
}

// Pages start at x = 10, y = 63, one pixel inside the corner of the blue frame, so they don't
// paint over it. Moving the page rectangle means moving this frame too.
void CConfigDlg::DrawFrames(ui::Dc& dc) const
{
    dc.frameRect({9, 20, 786, 61}, kWhite);
    dc.frameRect({9, 62, 786, 561}, kBlue);
}

bool CConfigDlg::event(QEvent* e)
{
    if (e->type() == QEvent::WhatsThis || e->type() == QEvent::EnterWhatsThisMode) {
        e->accept();
        return OnHelpInfo();
    }
    return ui::Dialog::event(e);
}

// Looks at the primary screen only. Qt reports the size in device-independent pixels, so a display
// scaling factor changes the result: 1600 x 1200 at a factor of 2 counts as 800 x 600. With no
// screen the answer is true, and InitFrame then freezes nothing.
bool IsNonStandardScreen()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return true;
    const QSize size = screen->geometry().size();
    return size.width() != 800 || size.height() != 600;
}

void SetOnScreenKeyboardForTesting(const std::string& program)
{
    KeyboardProcess().End(platform::ChildProcess::kEndTimeout);
    g_keyboardProgram = program.empty() ? "/usr/bin/onboard" : program;
}

// Searches the running processes by bare file name, "onboard" for the default path, so a keyboard
// started elsewhere is found as well. In that case the result is true even if the request to show
// it fails.
bool LaunchOnScreenKeyboard()
{
    const std::string name = std::filesystem::path(g_keyboardProgram).filename().string();
    if (!platform::FindProcesses(name).empty()) {
        // Show the running keyboard again through its own interface.
        static const char kGdbus[] = "/usr/bin/gdbus";
        if (std::filesystem::exists(kGdbus)) {
            platform::ChildProcess show;
            if (show.Start(kGdbus, {"call", "--session", "--dest", "org.onboard.Onboard", "--object-path",
                                    "/org/onboard/Onboard/Keyboard", "--method",
                                    "org.onboard.Onboard.Keyboard.Show"}))
                show.Wait(std::chrono::milliseconds(2000));
        }
        return true;
    }
    // With the error code a failed check counts as "not there" and throws nothing.
    std::error_code error;
    if (!std::filesystem::exists(g_keyboardProgram, error)) {
        platform::TraceText("on-screen keyboard not installed: " + g_keyboardProgram);
        return false;
    }
    // Second guard against a double start: it catches a keyboard started from here that the search
    // by name didn't list. A finished process object is replaced by a fresh one before the new
    // start.
    platform::ChildProcess& process = KeyboardProcess();
    if (process.Started() && process.IsRunning())
        return true;
    process = platform::ChildProcess();
    return process.Start(g_keyboardProgram);
}

// The dialog keeps a plain pointer to the owner, which stays valid because this call returns only
// after the modal run has ended.
int OpenConfigDialog(IConfigOwner& owner)
{
    auto dialog = std::make_unique<CConfigDlg>(&owner);
    return dialog->DoModal();
}
