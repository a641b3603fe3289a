#pragma once
#include <memory>

#include "search/shell/CSifterDlg.h"

// The export program's outer window (dialog 102, "Clipper Manager"): the
// search program's outer window without its folder dialog, hidden start and
// recorder hand-over, holding the export panel. It keeps the window within
// 800 x 600 to 1600 x 1200, moves it by its top-left corner, drops Escape,
// and ends the program on the panel's "View Mode" (WM_USER + 100).
class CClipperDlg : public CSifterDlg {
    Q_OBJECT
public:
    CClipperDlg();
    ~CClipperDlg() override;

    bool ExportBuildMode() const override { return true; }

protected:
    std::unique_ptr<CDvrPManager> MakePanel() override;
};
