#pragma once
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include <QImage>
#include <QPointer>

#include "BTCDialog.h"
#include "BTIScrollNotification.h"
#include "recorder/core/CVornManager.h"
#include "recorder/core/EngineHost.h"

class CArtPlan;
class CCoordinateManager;
class CSentryDlg;
class EngineFactory;
class ScreenEngineFactory;
namespace ui {
class Module;
class VideoWidget;
}

// The surveillance window (dialog 202) as far as its frame goes: every
// control of its table by id and class, the skin applied through the layout
// table and the layout manager, the control texts, the frame painted from
// background 400, the sizing corner, and the engine (CVornManager) that it
// builds at its initialisation and tears down at its end. The live picture
// and the commands come later.
class CVornWindow : public BTCDialog, public BTIScrollNotification, public IEngineWindow, public IEngineTimers {
    Q_OBJECT
public:
    static constexpr int kRecordCount = 78; // layout records the window applies (0 to 77)
    static constexpr int kHitClient = 1;
    static constexpr int kHitBottomRight = 17;
    static constexpr int kLogoId = 1451;

    // The control of layout record 0 to 77 (-1 for any other).
    static int ControlIdOf(int record);

    // `factory` null: the program's own engine objects, the live view on this window.
    CVornWindow(CSentryDlg* mainDialog, CCoordinateManager* manager, CArtPlan* plan, EngineFactory* factory);
    ~CVornWindow() override;

    // Makes the window at (x, y) with that size inside the main dialog and
    // runs its initialisation; false when the engine or the skin failed.
    bool Create(int x, int y, int width, int height);
    bool IsInitialized() const { return m_engine && m_engine->IsInitialized(); }
    CVornManager* Engine() const { return m_engine.get(); }
    CSentryDlg* GetMainDialog() const { return m_pMainDialog; }
    CCoordinateManager* GetCoordinateManager() const { return m_pManager; }

    void ApplyLanguage();
    void ApplySkinItem(int record, QWidget* control);
    // Applies the second skin (SentryArt2, loaded by name only while this
    // runs) or the program's own.
    void LoadSkin(bool second);
    bool InitUserInterface(bool on);
    // Freezes or resumes the live display (the search hand-over).
    void PauseDisplay(bool pause);
    // kHitBottomRight in the sizing corner while the window may be resized,
    // else kHitClient.
    int HitTest(QPoint client) const;
    // The engine and skin off, before the window goes.
    void DestroyEngine();

    const QImage& Background() const { return m_background; }
    // The widget of the live view, placed on the layout manager's video
    // rectangle by PlaceVideo (after every relayout).
    ui::VideoWidget* VideoWidget() const { return m_pVideo; }
    void PlaceVideo();
    bool m_bMoved = false;

    // IEngineWindow (the clock tick calls these from the schedule thread).
    void SetClockTexts(std::string_view date, std::string_view time) override;
    void SetUserCounts(std::string_view network, std::string_view modem) override;
    void ShowTimedNotice(int milliseconds) override;
    void SetAutoRebootFlag() override;
    void PostShutdown() override;
    void SetChannelTileState(int channel, int state) override;
    void RunWatchDog(bool on) override;
    // IEngineTimers on the window's own timers.
    void SetTimer(int id, std::uint32_t milliseconds, std::function<void()> onFire) override;
    bool KillTimer(int id) override;
    // BTIScrollNotification (the volume slider).
    void OnScrollNotify(int nPos, BTCSliderCtrl* pSlider) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void MakeControls();
    void ApplySkinItems();
    void InitVolumeSlider(const ui::Module* module);
    void OnInitWindow();
    // Two LED texts, set on the window's thread.
    void SetLedTexts(int firstId, std::string_view first, int secondId, std::string_view second);
    // Runs `work` on the window's thread (now when already there).
    void OnWindowThread(std::function<void()> work);

    CSentryDlg* m_pMainDialog;
    CCoordinateManager* m_pManager;
    CArtPlan* m_pPlan;
    ui::VideoWidget* m_pVideo;
    std::unique_ptr<ScreenEngineFactory> m_ownFactory;
    EngineFactory* m_pFactory;
    std::unique_ptr<CVornManager> m_engine;
    QImage m_background;
    QRect m_rcCreate;
    std::map<int, std::function<void()>> m_timerHandlers;
    std::mutex m_timerLock;
};
