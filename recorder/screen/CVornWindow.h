#pragma once
#include <functional>
#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QRect>

#include "BTCDialog.h"
#include "BTIScrollNotification.h"
#include "recorder/core/CVornManager.h"
#include "recorder/core/EngineHost.h"

class CArtPlan;
class CCoordinateManager;
class CDisplayEngine;
class QMenu;
class CSentryDlg;
class EngineFactory;
class ScreenEngineFactory;
namespace ui {
class Module;
class VideoWidget;
}

// The surveillance window (dialog 202): every control of its table by id and
// class, the skin applied through the layout table and the layout manager,
// the control texts, the frame painted from background 400, the sizing
// corner, and the engine (CVornManager) that it builds at its initialisation
// and tears down at its end. The operator chooses here what the live view
// shows (layouts and pages, the single view, full screen, rotation, channel
// drags, the cover, the volume, the context menu) and drives the engine
// through the commands (camera pad, recording, freeze, log-in, the dialogs,
// tours). Every handler runs on the window's thread.
class CVornWindow : public BTCDialog, public BTIScrollNotification, public IEngineWindow, public IEngineTimers {
    Q_OBJECT
public:
    static constexpr int kRecordCount = 78; // layout records the window applies (0 to 77)
    static constexpr int kHitClient = 1;
    static constexpr int kHitCaption = 2;
    static constexpr int kHitBottomRight = 17;
    static constexpr int kLogoId = 1451;
    static constexpr const char* kLogoFile = "Logo\\logo2.bmp";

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
    // kHitCaption in the top-left corner (which moves the window), else
    // kHitClient.
    int HitTest(QPoint client) const;
    // The engine and skin off, before the window goes.
    void DestroyEngine();

    const QImage& Background() const { return m_background; }
    // The widget of the live view, placed on the layout manager's video
    // rectangle by PlaceVideo (after every relayout).
    ui::VideoWidget* VideoWidget() const { return m_pVideo; }
    void PlaceVideo();

    // Control ids.
    static constexpr int kSplitButtons[7] = {1019, 1020, 1031, 1021, 1032, 1033, 1022}; // layouts 1 to 7
    static constexpr int kChannelMarks[16] = {1018, 1070, 1071, 1072, 1073, 1074, 1075, 1076,
                                              1080, 1081, 1082, 1083, 1084, 1085, 1086, 1087};
    static constexpr int kFirstTile = 1002;    // tiles 1002 to 1017
    static constexpr int kFirstPageMark = 1025; // page marks 1025 to 1028
    static constexpr int kFirstChannelCommand = 1289; // commands 1289 to 1304
    static constexpr int kNextScreen = 1001, kFullScreen = 1023, kRotation = 1024;
    static constexpr int kCoverOpen = 1209, kCoverClose = 1307, kCoverPicture = 1210;
    static constexpr int kVolumeSlider = 1454, kDiskFullMark = 1306;
    static constexpr int kLogIn = 1183, kLogOut = 1059, kFreezeOn = 1061, kFreezeOff = 1186;
    static constexpr int kRecord = 1057, kAllRecord = 1056;
    static constexpr int kPadFirst = 1041, kPadLast = 1055, kPadPower = 1055, kPadLight = 1053, kPadAutoPan = 1054;
    // Context menu 304.
    static constexpr int kMenuChannelSetting = 32772, kMenuSelectChannel = 32788, kMenuWindowMode = 32792,
                         kMenuDisplayOption = 32794, kMenuScenario = 32795, kMenuPause = 32796;
    // Timers.
    static constexpr int kTimerStartup = 2, kTimerRotation = 4, kTimerRedraw = 0x20, kTimerAutoLogOut = 128;
    static constexpr int kDragCursor = 361;
    static constexpr int kPadStopCommand = 19;
    static constexpr int kPadStopDelayMs = 100;
    static constexpr int kTimerPadStop = 0x501;

    // The views.
    void OnSplitButton(int layout);
    void OnNextScreen();
    // A channel tile or channel command (0-based channel).
    void OnChannel(int channel);
    void OnSequenceRotation();
    void OnFullScreen();
    void LeaveFullScreen();
    bool IsFullScreen() const;
    // FALSE covers the panel (the cover picture and Cover Close shown), TRUE opens it.
    void OpenCover(bool open);
    bool IsCoverOpen() const { return m_bCoverOpen; }
    // The context menu for a right click at a client point.
    void OnContextMenu(QPoint client);
    // Runs a built menu at a screen point and returns the chosen command
    // (0 for none); tests replace it.
    using MenuRunner = std::function<int(QMenu& menu, QPoint screen)>;
    void SetMenuRunner(MenuRunner runner) { m_menuRunner = std::move(runner); }
    // The screen rectangle the cursor is confined to (null: none).
    QRect CursorConfinement() const { return m_rcConfine; }
    bool IsChannelDragging() const { return m_bChannelDrag; }
    bool IsWindowDragging() const { return m_bWindowDrag; }

    // The commands.
    bool CheckUserRight(int kind, bool showMessage, int channel);
    void OnPad(int id);
    void OnPadReleased();
    void OnPadStop();
    void OnRecord();
    void OnAllRecord();
    void OnFreeze();
    void OnLogInOut();
    void OnNetworkInformation();
    void OnConfiguration();
    void OnSearchPlayback();
    // The sound card's microphone heard through the speakers when the
    // selected channel's sound comes from the sound card: `on` unmutes or
    // mutes it; otherwise it is muted when `muteOtherwise`, else left.
    void SetLiveSound(bool on, bool muteOtherwise);
    void OnExit();
    void OnChannelSetting();
    void OnDisplayOption();
    void OnScenario();
    void OnScenarioPause();
    // The dialogs of the commands above that are not in this window; each
    // hook runs after the command's check and log record. Network
    // Information, Configuration, Channel Setting and Display Setting open
    // their dialogs when their hook is not set.
    struct DialogHooks {
        std::function<void()> configuration, networkInformation, channelSetting, displayOption;
    };
    void SetDialogHooks(DialogHooks hooks) { m_dialogHooks = std::move(hooks); }
    // The log-in dialog, run modally; true when it ended with OK.
    virtual bool RunLogInDialog();

    bool m_bMoved = false;
    int m_nSavedPage = 0;
    bool m_bRotation = false;
    int m_nRotationInterval = 3000;
    QRect m_rcBeforeFullScreen;
    std::atomic<bool> m_bStartupDone{true};
    bool m_bAllRecord = false;
    bool m_bFrozen = false;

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
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class CWindowDialogOwner; // the window's marks for the dialogs it opens
    void MakeControls();
    void WireMessageMap();
    void OnWindowTimer(int id);
    void OnRotationTimer();
    // Initial tiles, marks and paging buttons by the engine's state.
    void InitViewControls();
    CDisplayEngine* Display() const;
    // The display engine's full redraw, or the board's caption layer.
    void RedrawLive(bool clear, bool video);
    void RedrawBoard();
    bool HasBoard() const;
    bool AudioEnabled(int channel) const;
    // Mark state by audio (1 with, 2 without).
    void SetMarkByAudio(int channel);
    void SetMark(int channel, int state);
    void SetTile(int channel, int state);
    void ApplyPendingTiles();
    void SetPageMarks(int current); // -1: all 1
    void EnablePaging(bool enable);
    // After a return to the split view (steps common to the tile, the double click and Next Screen).
    void ShowSplitControls();
    void BoardSplit(int layout, int pageOrChannel);
    void SelectForAudio(int channel);
    void SetSoundCardMicrophone(int channel);
    bool SoundFromCard(int channel) const;
    // The next enabled and permitted channel from `from` on, at most one
    // cycle; -1 when there is none.
    int FindViewableChannel(int from);
    void AfterNextScreen(int page, bool fromTimer);
    bool HitChannel(QPoint client, int* channel) const;
    QRect VideoRectOnScreen() const;
    QPoint Confined(QPoint screen) const;
    void ShowLoggedOut();
    void ShowLoggedIn();
    void AutoLogOut();
    // The layout table's pictures, and with `place` the places too (each
    // control registered with the layout manager).
    void ApplySkinItems(bool place);
    void ApplySkinPicture(int record, QWidget* control);
    void PlaceSkinItem(int record, QWidget* control);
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
    bool m_bChannelDrag = false;
    bool m_bWindowDrag = false;
    QPoint m_ptDragStart;
    QRect m_rcConfine;
    bool m_bCoverOpen = true;
    MenuRunner m_menuRunner;
    DialogHooks m_dialogHooks;
    IAlarmSounds* m_pSounds = nullptr;
    std::array<std::atomic<int>, kChannelCount> m_pendingTiles = MakePendingTiles();
    std::atomic<bool> m_tilesPosted{false};
    static std::array<std::atomic<int>, kChannelCount> MakePendingTiles()
    {
        return {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    }
};
