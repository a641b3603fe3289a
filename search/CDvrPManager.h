#pragma once
#include <memory>
#include <string>

#include <QImage>

#include "ui/Dialog.h"

class CPanelHost;

// The search and playback panel (dialog 204), a child that fills the outer
// window. For now it is the empty panel: its background, the "View Mode"
// button and the interface the outer window uses; the playback engine joins
// it later.
class CDvrPManager : public ui::Dialog {
    Q_OBJECT
public:
    static constexpr int kDialogId = 204;
    static constexpr int kIdViewMode = 1105;
    // Posted to the parent after playback has stopped ("View Mode").
    static constexpr unsigned kWmViewMode = ui::kWmUser + 100;
    static constexpr int kBackgroundBitmap = 401;
    static constexpr int kViewModeItem = 8;
    static constexpr int kViewModeBitmap = 402;
    static constexpr int kViewModeHiddenBitmap = 480;

    // `parent` is the window the panel is made in; `installPath` ends with '/'.
    CDvrPManager(QWidget* parent, std::string installPath);
    ~CDvrPManager() override;

    // Keeps the host, takes its layout manager and makes the panel a child
    // at (x, y, width, height) of `parent`; false when the panel could not be
    // made.
    virtual bool CreatePanel(int x, int y, int width, int height, QWidget* parent, CPanelHost* host);
    bool IsReady() const { return m_bReady; }
    // Re-reads the display and watermark settings; the outer window calls it
    // on every show.
    virtual void ReloadSettings();
    // Opens today's recordings (the outer window asks about a second after a
    // show).
    virtual void LoadToday();
    // "View Mode": stops playback and asks the parent to leave.
    void OnViewMode();

    const std::string& GetLastErrorText() const { return m_strError; }
    const std::string& SettingsPath() const { return m_strSettingsPath; }

    // The window-drag state: set while the operator drags the panel's sizing
    // corner; the outer window clears it when it takes a sizing request.
    bool m_bWindowDrag = false;

    // How often each request came (the next issue's engine acts on them).
    int m_nReloadCount = 0;
    int m_nLoadTodayCount = 0;

protected:
    void paintEvent(QPaintEvent* event) override;
    virtual bool OnInitDialog();

    CPanelHost* m_pHost = nullptr;
    std::string m_strInstallPath;
    std::string m_strSettingsPath;
    std::string m_strError = "No Error";
    QImage m_background;
    bool m_bReady = false;
};
