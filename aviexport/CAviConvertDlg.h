#pragma once
#include <string_view>
#include <thread>

#include "aviexport/AviConvertThread.h"
#include "ui/Dialog.h"

// The export's progress dialog (template 130, no title bar): a bar of 0 to
// 1600, a status text, OK (enabled by the export thread when it has ended)
// and STOP. A second after it opens it starts the export thread; STOP, Escape
// and the close request (all Cancel) only ask the thread to stop, so the
// dialog cannot close before the thread has ended.
class CAviConvertDlg : public ui::Dialog, public AviConvertOwner {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 130;
    static constexpr int kIdProgress = 1001;
    static constexpr int kIdStatus = 1002;
    static constexpr int kTimerStart = 1;
    static constexpr int kTimerStartMs = 1000;
    static constexpr char kEndEventName[] = "AviConvertThreadEndEvent";

    // `panel` holds the ranges, rates and folder; the caller sets
    // m_nChannelCount before the dialog runs.
    CAviConvertDlg(QWidget* parent, AviExportPanel* panel);
    ~CAviConvertDlg() override;

    bool OnInitDialog();
    // Opens the dialog and runs it until OK closes it.
    int Run();
    bool ThreadStarted() const { return m_thread.joinable(); }

    // AviConvertOwner: posted to the dialog's thread.
    void PostProgress(int position) override;
    void PostStatusText(std::string_view text) override;
    void PostEnableOk() override;

private:
    void OnTimer(int id);
    void OnStop();

    std::thread m_thread;
};
