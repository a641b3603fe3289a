#pragma once
#include "ui/Dialog.h"

// The notice of a coming restart (dialog 236): one line of text, centred on
// its parent, closing itself as with OK after its time.
class CTimedNoticeDlg : public ui::Dialog {
    Q_OBJECT
public:
    static constexpr int kTextId = 1;
    static constexpr int kCloseTimer = 1;
    static constexpr char kText[] = "System will be restarted for stable working.";
    explicit CTimedNoticeDlg(QWidget* parent, int milliseconds = 6000);
};
