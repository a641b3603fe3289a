/*
 * Asks the operator for one existing file, or hands the request to an installed hook instead.
 */
#include "tools/common/FileDialog.h"

#include <QFileDialog>
#include <QString>

namespace tools {

namespace {
OpenFileDialogHook& Hook()
{
    // Built on first use, so a hook can be set even during the start-up of other static objects.
    static OpenFileDialogHook hook;
    return hook;
}
} // namespace

std::optional<std::string> OpenFileDialog(QWidget* parent, const OpenFileRequest& request)
{
    // With a hook no widget is created, and an empty result from it counts as a cancel.
    if (Hook())
        return Hook()(request);
    QFileDialog dialog(parent, QString(), QString::fromStdString(request.startFolder),
                       QString::fromStdString(request.filter));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (!request.defaultExtension.empty())
        dialog.setDefaultSuffix(QString::fromStdString(request.defaultExtension));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
}

void SetOpenFileDialogForTesting(OpenFileDialogHook hook) { Hook() = std::move(hook); }

} // namespace tools
