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
    void SetPos(int percent);
    int GetPos() const;
    CTextProgressCtrl* Bar() const { return m_pBar; }

private:
    CTextProgressCtrl* m_pBar;
};
