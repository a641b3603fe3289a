/*
 * Runs one dialog as a whole program.
 */
#include "tools/common/ToolMain.h"

#include <QApplication>

#include "tools/common/InstanceLock.h"
#include "ui/Dialog.h"
#include "ui/GuiSetup.h"

namespace tools {

int RunToolProgram(int argc, char** argv, const char* lockName,
                   const std::function<std::unique_ptr<ui::Dialog>()>& makeDialog)
{
    InstanceLock lock; // held for the life of the process
    // Comes before QApplication, so a second instance never opens a display connection.
    if (lockName && !lock.Acquire(lockName))
        return 0;
    QApplication app(argc, argv);
    ui::applyStandardLook(app);
    // Declared after app, so the dialog is destroyed before it.
    const std::unique_ptr<ui::Dialog> dialog = makeDialog();
    dialog->doModal();
    return 0;
}

} // namespace tools
