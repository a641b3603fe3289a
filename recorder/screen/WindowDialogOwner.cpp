/*
 * Gives dialogs access to a CVornWindow through an interface: the methods pass their calls and
 * values straight on to m_window. The window has to outlive this object, which refers to it
 * without a check.
 */
#include "recorder/screen/WindowDialogOwner.h"

#include "recorder/screen/CSentryDlg.h"
#include "recorder/screen/CVornWindow.h"

CVornManager* CWindowDialogOwner::GetVornManager() const
{
    return m_window.Engine();
}

QWidget* CWindowDialogOwner::GetOwnerWindow() const
{
    return &m_window;
}

QWidget* CWindowDialogOwner::GetMainDialog() const
{
    return m_window.GetMainDialog();
}

bool CWindowDialogOwner::IsStartupDone() const
{
    return m_window.m_bStartupDone.load();
}

void CWindowDialogOwner::SetStartupDone(bool done)
{
    m_window.m_bStartupDone = done;
}

void CWindowDialogOwner::SetWindowTimer(int id, std::uint32_t milliseconds)
{
    m_window.setTimer(id, static_cast<int>(milliseconds));
}

void CWindowDialogOwner::KillWindowTimer(int id)
{
    m_window.stopTimer(id);
}

int CWindowDialogOwner::GetRotationInterval() const
{
    return m_window.m_nRotationInterval;
}

// Only stores the value; a timer that is already running is not changed here.
void CWindowDialogOwner::SetRotationInterval(int milliseconds)
{
    m_window.m_nRotationInterval = milliseconds;
}

void CWindowDialogOwner::SetAudioLamp(int channel, int state)
{
    m_window.SetMark(channel, state);
}

// The flag and the two items have to change together: not frozen means kFreezeOff hidden and
// kFreezeOn shown.
void CWindowDialogOwner::OnFreezeCleared()
{
    m_window.m_bFrozen = false;
    m_window.showItem(CVornWindow::kFreezeOff, false);
    m_window.showItem(CVornWindow::kFreezeOn, true);
}
