#pragma once
#include <string>
#include <vector>

#include <QImage>

#include "platform/Sinks.h"
#include "ui/Surface.h"
#include "ui/testing/GuiTestSupport.h"

namespace uitest {

// Records every message box instead of showing it, for its life.
class RecordingSink : public platform::MessageSink {
public:
    struct Box {
        std::string text;
        std::string caption;
        unsigned style;
    };
    RecordingSink() { platform::SetMessageSink(this); }
    ~RecordingSink() override { platform::SetMessageSink(nullptr); }
    int Show(std::string_view text, std::string_view caption, unsigned style) override
    {
        boxes.push_back({std::string(text), std::string(caption), style});
        return answer;
    }
    std::vector<Box> boxes;
    int answer = platform::kIdOk;
};

// Pixel of an RGB565 surface, read under a lock.
std::uint16_t pixel565(ui::Surface& surface, int x, int y);

} // namespace uitest
