#pragma once
#include <memory>

#include "ui/Module.h"

namespace lookout {

// The web viewer library's own pictures (the no-video picture, bitmap 203),
// found by id like a skin library's. Needs the GUI application.
std::shared_ptr<ui::Module> ResourceModule();

} // namespace lookout
