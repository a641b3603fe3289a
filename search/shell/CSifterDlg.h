#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <QPointer>
#include <QString>
#include <QRect>

#include "search/panel/CPanelHost.h"
#include "ui/Dialog.h"
#include "ui/controls/CSplashScreenEx.h"

class CArtPlan;
class CBackupFolderDlg;
class CCoordinateManager;
class CDvrPManager;
class CMasterORBManager;
class CSifterApp;

// The search program's outer window (dialog 102): it owns the layout
// manager, the skin table, the store's master object and the playback panel,
// keeps the window within 800 x 600 to 1600 x 1200, and carries the hand-over
// with the recorder: "WM_MSG_TO_SEARCH" shows the pre-loaded window at the
// recorder's place, and the panel's "View Mode" hides it again and posts
// "WM_MSG_FROM_SEARCH" (or, in a visible start, ends the program).
class CSifterDlg : public ui::Dialog, public CPanelHost {
    Q_OBJECT
public:
    static constexpr int kDialogId = 102;
    static constexpr int kTimerHide = 3;
    static constexpr int kTimerLoadToday = 4;
    static constexpr int kLoadTodayDelayMs = 1000;
    static constexpr unsigned kWmViewMode = ui::kWmUser + 100;
    // wParam of "WM_MSG_TO_SEARCH".
    static constexpr std::uintptr_t kSearchShow = 1;
    static constexpr std::uintptr_t kSearchQuit = 2;
    static constexpr std::uintptr_t kSearchPosition = 3;
    static constexpr std::uintptr_t kSearchSize = 4;

    // Becomes the application's main window; `app` gives the start kind, the
    // hidden flag and the data-folder buffer, which the folder dialog rewrites.
    explicit CSifterDlg(CSifterApp* app);
    ~CSifterDlg() override;

    void SetInstallPath(std::string path) { m_strInstallPath = std::move(path); }
    const std::string& InstallPath() const { return m_strInstallPath; }
    void SetPathGiven(int given) { m_bPathGiven = given; }
    void SetStrings(std::string first, std::string second, std::string third);
    const std::string& DataPath() const { return m_strFirst; }

    // The initialisation, then the dialog until it ends (a hidden start runs
    // its loop without showing the window). The dialog's result.
    int Run();
    // Steps 1 to 8; false when the window could not be made (the dialog has
    // then ended).
    bool OnInitDialog();
    // TRUE: builds layout manager, skin table, master object and panel (1 on
    // success). FALSE: deletes the panel, the master object, the skin table
    // and the layout manager, in that order (1).
    int CreateEngine(bool create);
    int ShowPanel(bool show);
    void ShowLoadingSplash(bool show);
    long OnSearchMessage(std::uintptr_t wParam, std::intptr_t lParam);
    void OnViewMode();

    // The sizing rule: the corrected rectangle for a border drag to
    // `requested`, remembered as the last sizing rectangle.
    QRect OnSizing(const QRect& requested);
    // The end of a move or resize: the panel and the layout follow the window.
    void OnExitSizeMove();
    // Whether a point (client coordinates) is the top-left corner that moves
    // the window as its caption does.
    bool IsMoveCorner(QPoint point) const;

    // CPanelHost and the getters.
    CCoordinateManager* GetCoordinateManager() const override { return m_pManager.get(); }
    CArtPlan* GetArtPlan() const override { return m_pPlan.get(); }
    CMasterORBManager* GetMasterORBManager() const override { return m_pMaster.get(); }
    bool IsHiddenStart() const override;
    std::uint8_t GetStartKind() const override;
    std::uint8_t GetSurfaceMode() const override { return m_bySurfaceMode; }
    std::string GetDataFolder() const override;
    std::shared_ptr<ui::Module> GetSkinLibrary() const override;
    void ShowStepText(const char* text) override { SetSplashText(text); }
    CDvrPManager* GetPanel() const { return m_pPanel.get(); }

    CSplashScreenEx* Splash() const { return m_pSplash.data(); }
    CBackupFolderDlg* FolderDialog() const { return m_pFolderDlg; }
    std::uint8_t SurfaceMode() const { return m_bySurfaceMode; }
    bool IsInitialized() const { return m_bInitialized; }
    bool IsShown() const { return m_byShown != 0; }
    bool HasSizingFrame() const { return m_bSizingFrame; }
    QRect RequestedPlace() const { return {m_nX, m_nY, m_nWidth, m_nHeight}; }

    // Test seams: called in the middle of the handling of a show request
    // (where a second request could slip in), and after each object that
    // CreateEngine (FALSE) deletes ("panel", "master", "plan", "manager").
    std::function<void()> m_onShowing;
    std::function<void(std::string_view)> m_onEngineDeleted;

protected:
    // The panel the window holds (the export program's has its own).
    virtual std::unique_ptr<CDvrPManager> MakePanel();
    void resizeEvent(QResizeEvent* event) override;
    // The title the window takes when the panel is shown.
    QString m_strTitle = QStringLiteral("Sentry");
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnTimer(int id);
    void RunFolderDialog();
    void SetSplashText(const char* text);
    void HideApplication();
    void Note(const std::string& line) const;

    CSifterApp* m_pApp;
    std::string m_strInstallPath;
    int m_bPathGiven = 0;
    std::string m_strFirst, m_strSecond, m_strThird;
    CBackupFolderDlg* m_pFolderDlg = nullptr;
    std::unique_ptr<CCoordinateManager> m_pManager;
    std::unique_ptr<CArtPlan> m_pPlan;
    std::unique_ptr<CMasterORBManager> m_pMaster;
    std::unique_ptr<CDvrPManager> m_pPanel;
    QPointer<CSplashScreenEx> m_pSplash;
    std::uint8_t m_bySurfaceMode = 0;
    bool m_bInitialized = false;
    bool m_bSizingFrame = true;
    bool m_bInShow = false;
    QRect m_rcLastSizing;
    int m_nX = 0, m_nY = 0, m_nWidth = 800, m_nHeight = 600;
    std::uint8_t m_byShown = 0;
    unsigned m_nFromSearch = 0;
};
