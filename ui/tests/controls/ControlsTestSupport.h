#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <QImage>
#include <QWidget>

#include "ui/Module.h"
#include "ui/testing/GuiTestSupport.h"

namespace controls_test {

// Picture ids of the test resources.
enum : int {
    kButtonStrip = 9001,     // four cells of 20 x 10, one colour each, magenta corners
    kThreeCellStrip = 9002,  // three cells of 20 x 10 (a static's strip)
    kEmptyStrip = 9003,      // four all-magenta cells of 20 x 10
    kSplashPicture = 9004,   // 60 x 40, a magenta border of 5 pixels
    kWideStrip = 9005,       // five cells of 20 x 10
};

// The colour of cell `i` of the button and static strips.
QRgb CellColour(int cell);

// Makes the test resources the current resource module for its life.
class TestResources {
public:
    TestResources();
    ~TestResources();

private:
    std::shared_ptr<ui::Module> m_module;
};

// A parent window that records the messages posted to it.
class RecordingParent : public QWidget {
public:
    struct Message {
        unsigned message;
        std::uintptr_t wParam;
        std::intptr_t lParam;
    };
    using QWidget::QWidget;
    std::vector<Message> messages;
    // Messages with that number.
    int count(unsigned message) const;

protected:
    bool event(QEvent* event) override;
};

// The shared GUI test helpers (ui/testing/GuiTestSupport.h).
using uitest::mouseMove;
using uitest::mousePress;
using uitest::mouseRelease;
using uitest::pumpEvents;
using uitest::render;

} // namespace controls_test
