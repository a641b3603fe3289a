#pragma once
#include <memory>
#include <string>

#include <QPointer>
#include <QRect>

#include "recorder/core/ChildProgram.h"
#include "recorder/core/EngineHost.h"
#include "recorder/screen/CShutdownProgressDlg.h"
#include "recorder/screen/CTimedNoticeDlg.h"
#include "ui/Dialog.h"
#include "ui/controls/CSplashScreenEx.h"

class CArtPlan;
class CCoordinateManager;
class CSentryApp;
class CVornWindow;

// The recorder's main dialog (201): it shows the splash while the engine
// starts, holds the surveillance window, runs the watchdog and search
// programs, hands the screen to the search program and takes it back, turns
// a storage failure into the reboot notice and shuts the engine down with its
// progress dialog.
class CSentryDlg : public ui::Dialog, public ISplashSink, public IShutdownProgress {
    Q_OBJECT
public:
    static constexpr int kTimerHeartbeat = 0x40;
    static constexpr int kTimerBoardWatchDog = 0x200;
    static constexpr int kTimerSearch = 0x100;
    static constexpr int kTimerShutdown = 100;
    static constexpr unsigned kWmShutdown = ui::kWmUser + 1;
    static constexpr std::uint32_t kLogCode = 0x10000000;
    static constexpr std::uint32_t kSearchLogCode = 0x10000002;

    // Becomes the application's main dialog.
    explicit CSentryDlg(CSentryApp* app);
    ~CSentryDlg() override;

    void SetInstallPath(std::string path) { m_strInstallPath = std::move(path); }
    void SetOsKind(int kind) { m_nOsKind = kind; }
    void SetVersionText(std::string text) { m_strVersion = std::move(text); }
    const std::string& VersionText() const { return m_strVersion; }

    // The modal run: the initialisation, then the dialog until it ends.
    int Run();
    // Splash, engine, window, geometry, search and watchdog programs; false
    // when the start failed (the dialog has then ended through AbortStart).
    bool OnInitDialog();
    bool IsStarted() const { return m_bInitialized; }

    void ShowSplash(bool show);
    void SetSplashText(const std::string& text);
    CSplashScreenEx* Splash() const { return m_pSplash.data(); }
    bool CreateEngine(bool create);
    bool ShowEngine(bool show);
    void AbortStart();
    void RunWatchDog(bool run);
    void RunSearchProgram(bool run);
    void EndLeftBehind(const char* command);
    void StartSearchMode();
    void StopSearchMode();
    bool InSearchMode() const { return m_bSearchMode; }
    virtual void StepShutdownProgress(int percent);
    // The storage-failure notice over this dialog; an orderly shutdown that
    // arrives meanwhile waits for it to close.
    void ShowTimedNotice(int milliseconds);
    // The shutdown (WM_USER + 1).
    void Shutdown();

    // Sizing: the corrected request for a border drag to `requested`
    // (800 to 1600 by 600 to 1200), remembered as the last one.
    QRect OnSizing(const QRect& requested);
    // The end of a resize or move: the window and its layout follow the
    // dialog's size.
    void OnExitSizeMove();
    // Whether the window may be resized by the operator ([System] MaxWindow
    // off, or MaxWindow and ResMode both on).
    bool MayResize() const;

    CVornWindow* Window() const { return m_pWindow; }
    CCoordinateManager* CoordinateManager() const { return m_pManager.get(); }
    CArtPlan* ArtPlan() const { return m_pPlan.get(); }
    CShutdownProgressDlg* ProgressDialog() const { return m_pProgress.data(); }
    ChildProgram& SearchProgram() { return m_search; }
    ChildProgram& WatchDogProgram() { return m_watchDog; }

    // ISplashSink and IShutdownProgress for the engine.
    void SplashStep(std::string_view text) override { SetSplashText(std::string(text)); }
    void ShutdownProgress(int percent) override { StepShutdownProgress(percent); }

protected:
    // Activation unmutes the live sound, deactivation mutes it.
    void changeEvent(QEvent* event) override;
    // A resize by the window manager (a spontaneous event) is corrected by
    // the sizing rule and then ends as a resize does (OnExitSizeMove); the
    // dialog's own changes of its geometry (full screen) are left alone.
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void OnTimer(int id);
    long OnMmfMessage(std::intptr_t lParam);
    long OnSearchMessage();
    void WriteHeartbeat();
    void Log(std::uint32_t code, const char* text, std::uint32_t channel = 0xFFFFFFFF);
    QRect Sizing(const QRect& requested, const QRect& current);

    CSentryApp* m_pApp;
    std::string m_strInstallPath = "C:\\SENTRY\\";
    int m_nOsKind = 0;
    std::string m_strVersion;
    QPointer<CSplashScreenEx> m_pSplash;
    std::unique_ptr<CCoordinateManager> m_pManager;
    std::unique_ptr<CArtPlan> m_pPlan;
    CVornWindow* m_pWindow = nullptr;
    QPointer<CShutdownProgressDlg> m_pProgress;
    QPointer<CTimedNoticeDlg> m_pNotice;
    ChildProgram m_search;
    ChildProgram m_watchDog;
    unsigned m_nToSearch = 0;
    bool m_bInitialized = false;
    bool m_bSearchMode = false;
    bool m_bShutdownPending = false;
    bool m_bShuttingDown = false;
    QRect m_rcLastSizing;
    // The geometry when the last resize or move had been handled: the
    // rectangle a window-manager resize starts from.
    QRect m_rcSettled;
    bool m_bCorrectingSize = false;
};
