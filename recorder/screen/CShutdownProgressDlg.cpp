#include "recorder/screen/CShutdownProgressDlg.h"

#include <QGuiApplication>
#include <QScreen>

#include "recorder/screen/CSentryApp.h"
#include "ui/Module.h"
#include "ui/controls/CTextProgressCtrl.h"

CShutdownProgressDlg::CShutdownProgressDlg(QWidget* parent) : BTCDialog(parent), m_pBar(new CTextProgressCtrl(this))
{
    CSentryApp* app = CSentryApp::Instance();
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

void CShutdownProgressDlg::SetPos(int percent)
{
    m_pBar->SetPos(percent);
}

int CShutdownProgressDlg::GetPos() const
{
    return m_pBar->GetPos();
}
