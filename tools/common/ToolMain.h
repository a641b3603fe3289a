#pragma once
#include <functional>
#include <memory>

namespace ui {
class Dialog;
}

namespace tools {

// A tool's whole run: with `lockName`, first the single-instance lock of that
// name (a second instance ends at once, silently, with 0); then the
// application with the standard look and the dialog `makeDialog` makes, run
// modally. Returns 0 when the dialog has closed.
int RunToolProgram(int argc, char** argv, const char* lockName,
                   const std::function<std::unique_ptr<ui::Dialog>()>& makeDialog);

} // namespace tools
