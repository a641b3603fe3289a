#pragma once
#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace tools {

// What an open-file dialog is asked for: the folder it starts in, the filter
// text ("Log Files (*.txt)") and the extension added to a bare name.
struct OpenFileRequest {
    std::string startFolder;
    std::string filter;
    std::string defaultExtension;
};

// Shows the open-file dialog and returns the chosen file, or nothing when the
// operator cancels. Tests replace the dialog with a function of their own.
std::optional<std::string> OpenFileDialog(QWidget* parent, const OpenFileRequest& request);

using OpenFileDialogHook = std::function<std::optional<std::string>(const OpenFileRequest&)>;
// Installs `hook` in place of the dialog (an empty function restores it).
void SetOpenFileDialogForTesting(OpenFileDialogHook hook);

} // namespace tools
