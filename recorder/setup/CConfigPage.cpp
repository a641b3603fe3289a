/*
 * Gives the pages of the set-up dialog their common life: creation at a fixed rectangle, showing
 * and hiding, the modified flag and the live preview. A worker draws through DrawPreview and posts
 * kPreviewReady; OnPreviewReady then fetches the picture and asks for a repaint, and paintEvent
 * draws the copy kept in m_preview. Create has to come before Activate, since it sets the parent,
 * the rectangle and the controls.
 */
#include "recorder/setup/CConfigPage.h"

#include <QPaintEvent>
#include <QPainter>

#include "recorder/setup/CConfigDlg.h"
#include "recorder/setup/CPreviewWorker.h"
#include "recorder/setup/IConfigOwner.h"

CConfigPage::CConfigPage(int templateId) : ui::Dialog(nullptr, Kind::Child), m_nTemplateId(templateId)
{
    onCommand(ui::kIdOk, [this] { OnOK(); });
    onCommand(ui::kIdCancel, [this] { OnCancel(); });
    onMessage(kPreviewReady, [this](std::uintptr_t, std::intptr_t) {
        OnPreviewReady();
        return 0L;
    });
}

CConfigPage::~CConfigPage()
{
    // The worker's callbacks hold a pointer to this page, so it has to stop before the members go.
    StopPreview();
}

bool CConfigPage::Create(int x, int y, int width, int height, CConfigDlg* container)
{
    m_pContainer = container;
    m_rcPage = QRect(x, y, width, height);
    setParent(container, Qt::Widget);
    hide();
    return OnInitDialog();
}

bool CConfigPage::OnInitDialog()
{
    ArrangeControls(true);
    return true;
}

void CConfigPage::ArrangeControls(bool /*initial*/)
{
    setGeometry(m_rcPage);
    if (!m_bBuilt) {
        m_bBuilt = true;
        buildControls(Template());
    }
}

void CConfigPage::Activate()
{
    if (HasPreview())
        StartPreview();
    UpdateData(false);
    show();
}

void CConfigPage::Deactivate()
{
    StopPreview();
    UpdateData(true);
    hide();
}

void CConfigPage::SetModified()
{
    // Create hides the page before OnInitDialog runs, so filling the controls during set-up leaves
    // the flag clear.
    if (!isVisible())
        return;
    m_bModified = true;
    if (m_pContainer)
        m_pContainer->EnableApply();
}

void CConfigPage::DestroyWindow()
{
    StopPreview();
    hide();
    setParent(nullptr);
}

IConfigOwner* CConfigPage::GetOwner() const
{
    return m_pContainer ? m_pContainer->GetOwner() : nullptr;
}

CVornManager* CConfigPage::GetOwnerManager() const
{
    return m_pContainer ? m_pContainer->GetOwnerManager() : nullptr;
}

bool CConfigPage::SetReady()
{
    m_bReady = true;
    return true;
}

void CConfigPage::StartPreview()
{
    if (!m_pPreview)
        m_pPreview = std::make_unique<CPreviewWorker>(this, kPreviewReady);
    // A repeated Activate finds the worker still running and leaves it alone.
    if (m_pPreview->IsAlive())
        return;
    m_pPreview->Start([this](ui::Dc& dc) { DrawPreview(dc); }, [this] { return PreviewPeriod(); });
}

void CConfigPage::StopPreview()
{
    if (m_pPreview)
        m_pPreview->Stop();
}

void CConfigPage::OnPreviewReady()
{
    if (!m_pPreview)
        return;
    m_preview = m_pPreview->TakePicture();
    const QPoint origin = PreviewOrigin();
    // Repaints the picture's rectangle, not the whole page.
    update(QRect(origin, QSize(CPreviewWorker::kWidth, CPreviewWorker::kHeight)));
}

void CConfigPage::paintEvent(QPaintEvent* event)
{
    ui::Dialog::paintEvent(event);
    if (!HasPreview() || m_preview.isNull())
        return;
    QPainter painter(this);
    painter.drawImage(PreviewOrigin(), m_preview);
}
