#pragma once

#include "platform/Sinks.h"

// The receiver library reports port failures itself, in message boxes that
// stay on top of every window.
inline constexpr char kInitializeErrorCaption[] = "Initialize Error";
inline constexpr unsigned kErrorBoxStyle = platform::kMbOk | platform::kMbIconError | platform::kMbTopmost;
