#pragma once
#include <memory>

#include "ui/Module.h"

namespace lookout {

// The web viewer library's own pictures (the no-video picture 203, the
// connect dialog's background 211 and buttons 209 and 210, toolbox picture 1),
// found by id like a skin library's. Needs the GUI application.
std::shared_ptr<ui::Module> ResourceModule();

} // namespace lookout
