/*
 * Builds the playback panel inside its host window and passes the "View Mode" button on to the
 * parent. Construction sets the paths and command handlers; CreatePanel() then stores the host,
 * places the panel and runs OnInitDialog(), which needs that host for the skin and the layout.
 */
#include "search/CDvrPManager.h"

#include <QPainter>

#include "search/CPanelHost.h"
#include "skins/CArtPlan.h"
#include "ui/Module.h"
#include "ui/controls/CCoordinateManager.h"
#include "ui/controls/CSkinButton.h"

CDvrPManager::CDvrPManager(QWidget* parent, std::string installPath)
    : ui::Dialog(parent, Kind::Child), m_strInstallPath(std::move(installPath))
{
    setObjectName(QStringLiteral("CDvrPManager"));
    // Joined without adding a separator: "/a/" gives "/a/Config/DvrConfig.ini".
    m_strSettingsPath = m_strInstallPath + "Config/DvrConfig.ini";
    onCommand(kIdViewMode, [this] { OnViewMode(); });
    // A child panel never ends through Enter or Escape.
    onCommand(ui::kIdOk, [] {});
    onCommand(ui::kIdCancel, [] {});
}

CDvrPManager::~CDvrPManager() = default;

bool CDvrPManager::CreatePanel(int x, int y, int width, int height, QWidget* parent, CPanelHost* host)
{
    m_pHost = host;
    // Qt hides a widget when its parent changes, so the panel must be shown again afterwards.
    if (parent && parentWidget() != parent)
        setParent(parent, Qt::Widget);
    setGeometry(x, y, width, height);
    return OnInitDialog();
}

bool CDvrPManager::OnInitDialog()
{
    // The button's place and size come from the skin plan, so without one the panel stays not
    // ready.
    if (!m_pHost || !m_pHost->GetArtPlan()) {
        m_strError = "No skin plan.";
        return false;
    }
    m_background = ui::ResourceChain::bitmap(kBackgroundBitmap);
    const SKIN_ITEM& viewMode = m_pHost->GetArtPlan()->m_pItems[kViewModeItem];
    auto* button = new CSkinButton(this);
    addItem(kIdViewMode, button);
    button->setText(QStringLiteral("View Mode"));
    button->SetBitmaps(m_pHost->IsHiddenStart() ? kViewModeHiddenBitmap : kViewModeBitmap, viewMode.nWidth,
                       viewMode.nHeight, ui::kColorKey);
    // With a layout manager the button is registered with its anchor; otherwise it gets a fixed
    // place.
    if (CCoordinateManager* manager = m_pHost->GetCoordinateManager())
        manager->AddWindow(button, viewMode.x, viewMode.y, viewMode.nWidth, viewMode.nHeight, viewMode.byAnchor);
    else
        button->setGeometry(viewMode.x, viewMode.y, viewMode.nWidth, viewMode.nHeight);
    m_bReady = true;
    return true;
}

void CDvrPManager::ReloadSettings() { ++m_nReloadCount; }

void CDvrPManager::LoadToday() { ++m_nLoadTodayCount; }

void CDvrPManager::OnViewMode()
{
    // Posted and not sent, so this click handler returns before the parent acts on it.
    if (QWidget* parent = parentWidget())
        ui::postMessage(parent, kWmViewMode, 0, 0);
}

void CDvrPManager::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Black covers whatever the background picture leaves free.
    painter.fillRect(rect(), Qt::black);
    if (!m_background.isNull())
        painter.drawImage(0, 0, m_background);
}
