#pragma once
#include "BTCDialog.h"

class CDvrPManager;

// The small modal dialog (dialog 224) that the playback panel shows while a
// long operation runs: the panel sets the operation kind (and for an hour
// load the hour) and runs the dialog; once it is on screen a timer starts the
// operation on the window thread, and the dialog then closes itself. The
// panel makes it with its engine and deletes it at teardown.
class CWaitDlg : public BTCDialog {
    Q_OBJECT
public:
    static constexpr int kDialogId = 224;
    static constexpr int kBackgroundBitmap = 392; // 400 x 60
    static constexpr int kStartMs = 100;
    static constexpr int kCloseMs = 10;

    // Operation kinds; each starts its own timer (kind + 1, none for kind 2).
    static constexpr int kKindHourLoad = 0;
    static constexpr int kKindJump = 1;
    static constexpr int kKindNone = 2;    // stays open until closed otherwise
    static constexpr int kKindClose = 3;   // closes at once
    static constexpr int kKindPrepareSteps = 4;
    static constexpr int kKindRefillSteps = 5;

    CWaitDlg();
    ~CWaitDlg() override;

    void SetPanel(CDvrPManager* panel) { m_pPanel = panel; }
    CDvrPManager* GetPanel() const { return m_pPanel; }
    // 0..24 accepted (1); other hours refused (0).
    int SetHour(int hour);
    int GetHour() const { return m_nHour; }
    // OnInitDialog, then the modal run; the result is OK.
    int DoModal();
    bool OnInitDialog();
    // The jump to the panel's current second (timer 2): every channel is
    // positioned on the common start there and primed with its picture, and
    // the channels that played restart at their speed.
    void JumpToCurrentSecond();

    // The operation kind the next run starts.
    int m_nKind = 0;

private:
    void OnTimer(int id);

    CDvrPManager* m_pPanel = nullptr;
    int m_nHour = 0;
};
