/*
 * Shows a percentage bar while the GUI thread is busy tearing the engine down. Since the event
 * loop may not run meanwhile, ShowNow and SetPos paint directly with repaint instead of waiting
 * for a paint event.
 */
#include "recorder/screen/CShutdownProgressDlg.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include "recorder/screen/CSentryApp.h"
#include "ui/Module.h"
#include "ui/controls/CTextProgressCtrl.h"

CShutdownProgressDlg::CShutdownProgressDlg(QWidget* parent) : BTCDialog(parent), m_pBar(new CTextProgressCtrl(this))
{
    CSentryApp* app = CSentryApp::Instance();
    // Keeps the skin library as the resource module until the constructor ends, so loadBitmap can
    // find the background there.
    ui::ScopedResourceModule skin(app ? app->SkinLibrary() : nullptr);
    Initialize(ui::loadBitmap(kBackground), ui::kColorKey);
    setFixedSize(296, 186);
    m_pBar->SetRange(0, 100);
    m_pBar->SetPos(0);
    m_pBar->SetBkColor(0xFFE9E9);
    m_pBar->SetBarColor(0x787878);
    m_pBar->SetTextBkColor(0xFFE9E9);
    m_pBar->SetTextColor(0x787878);
    m_pBar->ShowText(true);
    m_pBar->setGeometry(78, 115, 135, 25);
    addItem(kBarId, m_pBar);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - QPoint(148, 93));
}

void CShutdownProgressDlg::ShowNow()
{
    show();
    constexpr int kShowDeadlineMs = 1000;
    QElapsedTimer waited;
    waited.start();
    // Waits for the window to be exposed, but about a second at most; user input is held back
    // meanwhile.
    while (windowHandle() && !windowHandle()->isExposed() && waited.elapsed() < kShowDeadlineMs)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents, 20);
    repaint();
}

void CShutdownProgressDlg::SetPos(int percent)
{
    // Compares the bar's own value before and after, so an unchanged position costs no repaint.
    const int before = m_pBar->GetPos();
    m_pBar->SetPos(percent);
    if (isVisible() && m_pBar->GetPos() != before)
        repaint();
}

int CShutdownProgressDlg::GetPos() const
{
    return m_pBar->GetPos();
}
