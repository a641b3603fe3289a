#pragma once
#include "BTCDialog.h"

class CTextProgressCtrl;

// The shutdown progress (dialog 220): background 516 with its bar 1245.
class CShutdownProgressDlg : public BTCDialog {
    Q_OBJECT
public:
    static constexpr int kBarId = 1245;
    static constexpr int kBackground = 516;
    explicit CShutdownProgressDlg(QWidget* parent);
    // Shows the dialog and paints it before the caller goes on: the teardown
    // that follows holds the window's thread until it ends, so the dialog is
    // on the screen (at most a second's wait for it) before that begins.
    void ShowNow();
    // Moves the bar and paints it at once (the caller holds the window's thread).
    void SetPos(int percent);
    int GetPos() const;
    CTextProgressCtrl* Bar() const { return m_pBar; }

private:
    CTextProgressCtrl* m_pBar;
};
