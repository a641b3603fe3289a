#include <QApplication>

#include "tools/common/InstanceLock.h"
#include "tools/loganalyser/CAnnalistDlg.h"
#include "ui/GuiSetup.h"

int CAnnalistApp::Run(int argc, char** argv)
{
    // One instance: a second one ends at once, without a window or a message.
    tools::InstanceLock lock;
    if (!lock.Acquire("Annalist"))
        return 0;
    QApplication app(argc, argv);
    ui::applyStandardLook(app);
    CAnnalistDlg dialog;
    dialog.doModal();
    return 0;
}
