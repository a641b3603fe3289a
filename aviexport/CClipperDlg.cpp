/*
 * Titles the outer window and overrides the MakePanel factory so that the base window gets an
 * export panel with this window's install path.
 */
#include "aviexport/CClipperDlg.h"

#include "aviexport/CClipperPanel.h"

CClipperDlg::CClipperDlg() : CSifterDlg(nullptr)
{
    setObjectName(QStringLiteral("CClipperDlg"));
    m_strTitle = QStringLiteral("Clipper Manager");
    setWindowTitle(m_strTitle);
}

CClipperDlg::~CClipperDlg() = default;

std::unique_ptr<CDvrPManager> CClipperDlg::MakePanel()
{
    return std::make_unique<CClipperPanel>(this, InstallPath());
}
