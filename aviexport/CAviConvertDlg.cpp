/*
 * Runs the export on a worker thread behind a modal progress window. Run prepares the controls and
 * arms a timer, whose first tick starts the thread with this dialog as its owner. The thread
 * reports back through the Post methods, which queue their work to the dialog's own thread, while
 * STOP travels the other way as the m_bStop flag.
 */
#include "aviexport/CAviConvertDlg.h"

#include <string>

#include <QMetaObject>
#include <QProgressBar>

#include "ui/DialogTemplate.h"

namespace {

const ui::DialogTemplate& Template()
{
    static const ui::DialogTemplate t{
        320,
        96,
        0,
        nullptr,
        {
            {CAviConvertDlg::kIdProgress, ui::ControlKind::Progress, 10, 10, 300, 18},
            {CAviConvertDlg::kIdStatus, ui::ControlKind::Label, 10, 34, 300, 18, 0, ""},
            {ui::kIdOk, ui::ControlKind::PushButton, 150, 62, 75, 24, 0, "OK"},
            {ui::kIdCancel, ui::ControlKind::PushButton, 235, 62, 75, 24, 0, "STOP"},
        }};
    return t;
}

} // namespace

CAviConvertDlg::CAviConvertDlg(QWidget* parent, AviExportPanel* panel) : ui::Dialog(parent, Kind::TopLevel)
{
    setObjectName(QStringLiteral("CAviConvertDlg"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    m_pPanel = panel;
    m_bStop = 0;
    buildControls(Template());
    onTimer([this](int id) { OnTimer(id); });
    onCommand(ui::kIdCancel, [this] { OnStop(); });
    onCommand(ui::kIdOk, [this] { endDialog(ui::kIdOk); });
}

CAviConvertDlg::~CAviConvertDlg()
{
    // OK is enabled only when the thread has ended; a dialog taken down
    // before that still waits for it.
    if (m_thread.joinable()) {
        // Set before join, which would otherwise wait for the whole export. Destroying a thread
        // object that is still joinable would end the program.
        m_bStop = 1;
        m_thread.join();
    }
}

bool CAviConvertDlg::OnInitDialog()
{
    if (auto* bar = itemAs<QProgressBar>(kIdProgress)) {
        bar->setRange(0, kAviProgressEnd);
        bar->setValue(0);
    }
    if (QWidget* ok = item(ui::kIdOk))
        ok->setEnabled(false);
    setTimer(kTimerStart, kTimerStartMs);
    return true;
}

int CAviConvertDlg::Run()
{
    OnInitDialog();
    return doModal();
}

void CAviConvertDlg::OnTimer(int id)
{
    if (id != kTimerStart)
        return;
    stopTimer(kTimerStart);
    // Assigning over a joinable std::thread ends the program, hence the test. The cast hands over
    // the AviConvertOwner base, the type the thread function works with.
    if (!m_thread.joinable())
        m_thread = std::thread(AviConvertThread, static_cast<AviConvertOwner*>(this));
}

void CAviConvertDlg::OnStop() { m_bStop = 1; }

// Called on the export thread, where widgets must not be touched, so the change is queued. Qt
// drops queued calls whose receiver has been destroyed.
void CAviConvertDlg::PostProgress(int position)
{
    QMetaObject::invokeMethod(
        this,
        [this, position] {
            if (auto* bar = itemAs<QProgressBar>(kIdProgress))
                bar->setValue(position);
        },
        Qt::QueuedConnection);
}

// The text is copied because the view's buffer may be gone when the queued call runs.
void CAviConvertDlg::PostStatusText(std::string_view text)
{
    QMetaObject::invokeMethod(
        this, [this, copy = std::string(text)] { setItemText(kIdStatus, QString::fromStdString(copy)); },
        Qt::QueuedConnection);
}

// Queued behind the progress and text posted earlier by the same thread, so those show before OK
// can be pressed.
void CAviConvertDlg::PostEnableOk()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (QWidget* ok = item(ui::kIdOk))
                ok->setEnabled(true);
        },
        Qt::QueuedConnection);
}
