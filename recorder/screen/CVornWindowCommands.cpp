// The surveillance window's commands: the message map, the access check,
// the camera pad, recording, freeze, log-in and log-out, the dialogs, the
// search hand-over, exit and camera tours.
#include <atomic>
#include <cstring>

#include "devices/ptz/ControlPTZ.h"
#include "outside/logger/Logger.h"
#include "platform/Sinks.h"
#include "recorder/core/AlarmSound.h"
#include "recorder/core/CCaptureEngine.h"
#include "recorder/core/CDisplayEngine.h"
#include "recorder/core/CMixer.h"
#include "recorder/core/CRecordModeTable.h"
#include "recorder/core/CScenarioThread.h"
#include "recorder/core/CUserManager.h"
#include "recorder/screen/CDisplaySettingDlg.h"
#include "recorder/screen/CLogInDlg.h"
#include "recorder/screen/CNetInfoDlg.h"
#include "recorder/screen/CQuickSettingDlg.h"
#include "recorder/screen/CSentryDlg.h"
#include "recorder/screen/CVornWindow.h"
#include "recorder/screen/SentryStrings.h"
#include "recorder/screen/WindowDialogOwner.h"
#include "recorder/setup/CConfigDlg.h"
#include "ui/MessageBox.h"
#include "ui/StringTable.h"
#include "ui/controls/CSkinButton.h"

namespace {

// Passed as the channel when a right is asked for the command as a whole, not for one camera.
// OnRecord asks in both ways: first with this value, then for the channel it is about to switch.
constexpr int kAnyChannel = 255;
constexpr std::uint32_t kCommandLogCode = 0x10000001;

// Camera command of each pad button; the check buttons send the first
// number when checked after the click, else the second.
struct PadRow {
    // The id must lie between kPadFirst and kPadLast, since WireMessageMap routes just that range
    // to OnPad. A zero in unchecked marks a plain button, so zero can't serve as the second
    // command of a check button.
    int id;
    std::uint8_t command;
    std::uint8_t unchecked;
};
// Button 1041 sends 1 on each click. Button 1055 sends 13 if the click left it checked and 14 if
// it did not.
constexpr PadRow kPad[] = {
    {1041, 1, 0},  {1048, 2, 0},  {1043, 3, 0},   {1044, 4, 0},   {1042, 5, 0},   {1046, 6, 0},
    {1045, 7, 0},  {1047, 8, 0},  {1049, 9, 0},   {1050, 10, 0},  {1052, 11, 0},  {1051, 12, 0},
    {1055, 13, 14}, {1053, 15, 16}, {1054, 17, 18},
};

// The text goes in as an argument of "%s", so a percent sign in it is logged as it stands.
void LogCommand(const char* text)
{
    CLogger::Instance()->Log(kCommandLogCode, "CSentryDlg", 0xFFFFFFFF, 0, "%s", text);
}

} // namespace

// Ties command ids to handlers. The kMenu ids belong to entries of the context menu: OnContextMenu
// passes the chosen id to command(), so a new entry there needs its handler here as well.
void CVornWindow::WireMessageMap()
{
    // Enter and Escape never reach the window's controls (Escape in full
    // screen leaves it first, eventFilter).
    setKeyFilter({27, 13});
    // Layouts count from 1 because 0 is the single view, which has no split button. The lambda
    // copies layout, as the loop variable is gone by the time a button is clicked.
    for (int layout = 1; layout <= 7; ++layout)
        onCommand(kSplitButtons[layout - 1], [this, layout] { OnSplitButton(layout); });
    onCommand(kNextScreen, [this] { OnNextScreen(); });
    // Two id ranges lead to the same handler. Subtracting the first id of the range gives the
    // channel counted from zero, which is what OnChannel checks against kChannelCount.
    onCommandRange(kFirstTile, kFirstTile + kChannelCount - 1, [this](int id) { OnChannel(id - kFirstTile); });
    onCommandRange(kFirstChannelCommand, kFirstChannelCommand + kChannelCount - 1,
                   [this](int id) { OnChannel(id - kFirstChannelCommand); });
    onCommand(kRotation, [this] { OnSequenceRotation(); });
    onCommand(kFullScreen, [this] { OnFullScreen(); });
    // Covering the controls asks for no right, while uncovering them below needs a logged-in user.
    onCommand(kCoverOpen, [this] { OpenCover(false); });
    onCommand(kCoverClose, [this] {
        if (CheckUserRight(CUserManager::kLoggedIn, true, kAnyChannel))
            OpenCover(true);
    });
    onCommandRange(kPadFirst, kPadLast, [this](int id) { OnPad(id); });
    onMessage(CSkinButton::kRepeatEnded, [this](std::uintptr_t, std::intptr_t) {
        OnPadReleased();
        return 0L;
    });
    onCommand(1000, [this] { OnExit(); });
    onCommand(kRecord, [this] { OnRecord(); });
    onCommand(kAllRecord, [this] { OnAllRecord(); });
    // Both freeze buttons share one handler, which takes its direction from m_bFrozen and not from
    // the id. The log-in and log-out buttons work the same way through IsLoggedIn.
    onCommand(kFreezeOn, [this] { OnFreeze(); });
    onCommand(kFreezeOff, [this] { OnFreeze(); });
    onCommand(kLogIn, [this] { OnLogInOut(); });
    onCommand(kLogOut, [this] { OnLogInOut(); });
    onCommand(1455, [this] { OnNetworkInformation(); });
    onCommand(1030, [this] { OnConfiguration(); });
    onCommand(1029, [this] { OnSearchPlayback(); });
    onCommand(1169, [] {});
    onCommand(1170, [] {});
    onCommand(kMenuChannelSetting, [this] { OnChannelSetting(); });
    onCommand(kMenuSelectChannel, [] {});
    onCommand(kMenuWindowMode, [this] { LeaveFullScreen(); });
    onCommand(kMenuDisplayOption, [this] { OnDisplayOption(); });
    onCommand(kMenuScenario, [this] { OnScenario(); });
    onCommand(kMenuPause, [this] { OnScenarioPause(); });
}

// Without an engine the answer is no. Handlers rely on this: after a true answer they use m_engine
// without testing it again, as OnSearchPlayback and OnChannel do.
bool CVornWindow::CheckUserRight(int kind, bool showMessage, int channel)
{
    return m_engine && m_engine->CheckUserRight(kind, showMessage, channel);
}

// --- camera pad ----------------------------------------------------------------

void CVornWindow::OnPad(int id)
{
    CControlPTZ* ptz = m_engine ? m_engine->GetControlPTZ() : nullptr;
    const CDisplayEngine* display = Display();
    if (!ptz || !display)
        return;
    // An id inside the pad range that has no row runs through the loop and sends nothing.
    for (const PadRow& row : kPad) {
        if (row.id != id)
            continue;
        std::uint8_t command = row.command;
        // The check state is read after the click has toggled it. If the button can't be found it
        // counts as unchecked, so 1055 would then send 14.
        if (row.unchecked) {
            const auto* button = itemAs<CSkinButton>(id);
            command = button && button->GetCheck() ? row.command : row.unchecked;
        }
        const int channel = display->GetCurrentChannel();
        // The right is asked for the selected camera and without a message, so a refused pad click
        // ends silently.
        if (!CheckUserRight(CUserManager::kCameraControl, false, channel))
            return;
        // Select and send under the receiver's one lock that tours and
        // network commands share.
        ptz->SendPTZCommandTo(static_cast<std::uint8_t>(channel), command, 0);
        return;
    }
}

// The stop is not sent here. It goes out from OnPadStop once the timer fires through
// OnWindowTimer.
void CVornWindow::OnPadReleased()
{
    setTimer(kTimerPadStop, kPadStopDelayMs);
}

void CVornWindow::OnPadStop()
{
    // Stopping the timer first makes it fire once per release; otherwise the stop command would be
    // repeated at each tick.
    stopTimer(kTimerPadStop);
    // The stop goes to the receiver's selected camera, without a right
    // asked: a camera that was moving is never left moving.
    if (CControlPTZ* ptz = m_engine ? m_engine->GetControlPTZ() : nullptr)
        ptz->SendPTZCommand(kPadStopCommand, 0);
}

// --- recording and freeze --------------------------------------------------------

void CVornWindow::OnRecord()
{
    CDisplayEngine* display = Display();
    if (!display || !CheckUserRight(CUserManager::kRecording, true, kAnyChannel))
        return;
    // A storage failure blocks the command only while overwriting is off. The notice sound is
    // started before the box, because the box holds this function until it is answered.
    if (m_engine->m_bStorageFailure && !m_engine->m_nOverwrite) {
        if (m_engine->m_nUseSound && m_engine->GetAlarmSounds())
            m_engine->GetAlarmSounds()->PlayResource(kWaveStorageNotice, false);
        ui::messageBox(kStrDiskFull, kStrGeneralError, platform::kMbOk | platform::kMbIconError);
        return;
    }
    CRecordModeTable* table = CRecordModeTable::Instance();
    // The engine's flag and the kReqManual bit in the mode table have to change together. The flag
    // is what the next click reads to choose its direction, so a change to one alone would leave
    // the two telling different stories.
    auto set = [&](int channel, bool on) {
        m_engine->m_bManualRecord[channel] = on;
        if (on)
            table->SetBits(channel, kReqManual);
        else
            table->ClearBits(channel, kReqManual);
    };
    // With All Record on, the permitted channels are switched as a group. If 0, 1 and 2 are
    // permitted and just 1 records, the click turns all three off and the next click turns all
    // three on.
    if (m_bAllRecord) {
        std::vector<int> permitted;
        bool anyRecords = false;
        for (int channel = 0; channel < kChannelCount; ++channel) {
            // Asked without a message, or a user with few rights would get one box per refused
            // channel.
            if (!CheckUserRight(CUserManager::kRecording, false, channel))
                continue;
            permitted.push_back(channel);
            anyRecords = anyRecords || m_engine->m_bManualRecord[channel];
        }
        // Runs as a second pass because anyRecords is final only after the whole scan. Switching
        // inside the first loop could send channels different ways.
        for (int channel : permitted)
            set(channel, !anyRecords);
    } else {
        const int channel = display->GetCurrentChannel();
        if (display->m_nVideoValid[channel] && CheckUserRight(CUserManager::kRecording, true, channel))
            set(channel, !m_engine->m_bManualRecord[channel]);
    }
    RedrawBoard();
}

// Only stores the mode. No recording starts or stops until OnRecord runs, which then acts on all
// permitted channels or on the selected one.
void CVornWindow::OnAllRecord()
{
    const auto* button = itemAs<CSkinButton>(kAllRecord);
    m_bAllRecord = button && button->GetCheck();
}

void CVornWindow::OnFreeze()
{
    // The right is asked for freezing and for releasing alike. A missing capture engine doesn't
    // stop the command: the display and the buttons still change, and m_bFrozen records the state
    // for the next click.
    CDisplayEngine* display = Display();
    CCaptureEngine* capture = m_engine ? m_engine->GetCaptureEngine() : nullptr;
    if (!display || !CheckUserRight(CUserManager::kLiveView, true, kAnyChannel))
        return;
    if (m_bFrozen) {
        showItem(kFreezeOff, false);
        showItem(kFreezeOn, true);
        if (capture)
            capture->SetFreeze(false, false);
        display->SetFreeze(false);
        m_bFrozen = false;
    } else {
        if (capture)
            capture->SetFreeze(true, false);
        showItem(kFreezeOff, true);
        showItem(kFreezeOn, false);
        display->SetFreeze(true);
        m_bFrozen = true;
    }
}

// --- log-in and log-out --------------------------------------------------------

bool CVornWindow::RunLogInDialog()
{
    // True means just that the dialog was closed with OK. OnLogInOut therefore asks the user
    // manager as well before it changes the panel.
    CLogInDlg dialog(this);
    dialog.SetUserManager(m_engine ? m_engine->GetUserManager() : nullptr);
    return dialog.doModal() == ui::kIdOk;
}

// Needs a valid m_engine, which OnLogInOut has tested. The user's id is put in front of string
// 125, and the result serves as both caption and tool tip of the log-out button.
void CVornWindow::ShowLoggedIn()
{
    const CUserManager* users = m_engine->GetUserManager();
    const USERINFO* user = users ? users->GetCurrentUser() : nullptr;
    QString text = ui::loadString(125);
    // The length is bounded by the size of the field, since an id that fills it completely has no
    // closing zero to stop at.
    if (user)
        text = QString::fromLocal8Bit(user->szUserID, static_cast<int>(strnlen(user->szUserID, sizeof user->szUserID))) +
               QLatin1Char(' ') + text;
    setItemText(kLogOut, text);
    if (auto* button = itemAs<CSkinButton>(kLogOut))
        button->SetToolTipText(text);
    showItem(kLogOut, true);
    showItem(kLogIn, false);
    RedrawBoard();
}

// Changes the view only; the caller has already logged the user out. Covering the controls belongs
// to it, because uncovering them asks for kLoggedIn.
void CVornWindow::ShowLoggedOut()
{
    showItem(kLogOut, false);
    showItem(kLogIn, true);
    OpenCover(false);
    RedrawLive(true, true);
    RedrawBoard();
}

void CVornWindow::OnLogInOut()
{
    CUserManager* users = m_engine ? m_engine->GetUserManager() : nullptr;
    if (!users)
        return;
    if (!users->IsLoggedIn()) {
        // Both tests are needed: OK closes the dialog, but the panel may change only if a user is
        // really logged in.
        if (RunLogInDialog() && users->IsLoggedIn())
            ShowLoggedIn();
        return;
    }
    showItem(kLogOut, false);
    showItem(kLogIn, true);
    users->LogOut();
    OpenCover(false);
    RedrawLive(true, true);
    RedrawBoard();
}

// Runs from kTimerAutoLogOut and stops that timer first, so it acts once. After a log-out in full
// screen, LeaveFullScreen asks IsLoggedIn and shows the log-in button when the panel returns.
void CVornWindow::AutoLogOut()
{
    stopTimer(kTimerAutoLogOut);
    CUserManager* users = m_engine ? m_engine->GetUserManager() : nullptr;
    if (!users)
        return;
    users->LogOut();
    // In full screen the panel is hidden: only the log-out happens.
    if (!IsFullScreen())
        ShowLoggedOut();
}

// --- dialogs and hand-overs --------------------------------------------------------

void CVornWindow::OnNetworkInformation()
{
    // The right is asked and the command logged before the hook is looked at, so both happen
    // whether a hook or the real dialog runs. A hook that is set replaces the dialog entirely.
    if (!CheckUserRight(CUserManager::kNetworkUsers, true, kAnyChannel))
        return;
    LogCommand("Network Information");
    if (m_dialogHooks.networkInformation) {
        m_dialogHooks.networkInformation();
        return;
    }
    CWindowDialogOwner owner(*this);
    OpenNetInfoDialog(owner);
}

void CVornWindow::OnConfiguration()
{
    if (!CheckUserRight(CUserManager::kSetup, true, kAnyChannel))
        return;
    LogCommand("Configuration");
    if (m_dialogHooks.configuration) {
        m_dialogHooks.configuration();
        return;
    }
    CWindowDialogOwner owner(*this);
    OpenConfigDialog(owner);
}

void CVornWindow::OnChannelSetting()
{
    // The right for this command is asked in OnContextMenu, which enables the entry only for a
    // user with kSetup on the clicked channel.
    if (m_dialogHooks.channelSetting) {
        m_dialogHooks.channelSetting();
        return;
    }
    CWindowDialogOwner owner(*this);
    OpenQuickSettingDialog(owner);
}

void CVornWindow::OnDisplayOption()
{
    // OnContextMenu enables this entry only with kSetup on the channel and a display board
    // present.
    if (m_dialogHooks.displayOption) {
        m_dialogHooks.displayOption();
        return;
    }
    CWindowDialogOwner owner(*this);
    OpenDisplaySettingDialog(owner);
}

void CVornWindow::OnSearchPlayback()
{
    // The microphone control is switched off before the search screen takes over. SetOn is
    // followed by ApplyValue here and wherever else the window uses this control.
    if (!CheckUserRight(CUserManager::kSearch, true, kAnyChannel))
        return;
    if (CMixer* mute = m_engine->GetMicMute()) {
        mute->SetOn(false);
        mute->ApplyValue();
    }
    if (m_pMainDialog)
        m_pMainDialog->StartSearchMode();
}

void CVornWindow::OnExit()
{
    // IsExiting is tested before the question, so a second exit command during the shutdown
    // neither asks again nor calls StopForExit again.
    if (!m_engine || !CheckUserRight(CUserManager::kShutdown, true, kAnyChannel) || m_engine->IsExiting())
        return;
    // Any answer other than Yes leaves the recorder running.
    if (ui::messageBox(kStrAskExit, kStrNotification, platform::kMbYesNo | platform::kMbIconWarning) != platform::kIdYes)
        return;
    m_engine->StopForExit();
}

// --- tours -------------------------------------------------------------------

void CVornWindow::OnScenario()
{
    // One menu entry both starts and stops the tour of the selected channel, which OnContextMenu
    // has just set to the clicked one. The same flag picks the entry's text, so text and action
    // agree.
    const CDisplayEngine* display = Display();
    if (!display)
        return;
    const int channel = display->GetCurrentChannel();
    std::uint32_t& run = m_engine->m_dwScenarioRun[channel];
    platform::Trace("m_fScenarioRun[%d] : %d", channel, static_cast<int>(run));
    // run is a reference into the engine's array, so this already changes the engine's flag before
    // StartTour or StopTour is called.
    run = run ? 0 : 1;
    if (run) {
        if (!m_engine->StartTour(channel))
            ui::messageBox(QStringLiteral("Failed Create Thread"), QStringLiteral("Sentry"));
        return;
    }
    // The tour ends at its next wait or before its next command, never
    // within one; its thread is joined before it is deleted.
    m_engine->StopTour(channel);
    // Clears a pause left from the stopped tour, so that the next tour on this channel doesn't
    // start out paused.
    std::atomic_ref<std::uint32_t>(m_engine->m_dwPause[channel]).store(0);
}

void CVornWindow::OnScenarioPause()
{
    const CDisplayEngine* display = Display();
    if (!display)
        return;
    // Wraps the plain field for atomic access. Load and store are two separate steps, so this
    // toggle counts on a single thread doing the toggling.
    std::atomic_ref<std::uint32_t> pause(m_engine->m_dwPause[display->GetCurrentChannel()]);
    pause.store(pause.load() ? 0 : 1);
}
