#pragma once
#include "BTCDialog.h"

class CDvrPManager;

// The small modal dialog (dialog 224) that the playback panel shows while a
// long operation runs. The panel makes it with its engine and deletes it at
// teardown; its operations come with the hour loading.
class CWaitDlg : public BTCDialog {
    Q_OBJECT
public:
    static constexpr int kDialogId = 224;

    CWaitDlg();
    ~CWaitDlg() override;

    void SetPanel(CDvrPManager* panel) { m_pPanel = panel; }
    CDvrPManager* GetPanel() const { return m_pPanel; }
    // The operation kind the next run starts.
    int m_nKind = 0;

private:
    CDvrPManager* m_pPanel = nullptr;
};
