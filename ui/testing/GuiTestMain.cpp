// main() of every GUI test program: Qt's offscreen platform with an 800 x 600
// screen (another size through SENTRY_SCREEN_SIZE), the standard look, and message boxes that never wait for anyone
// (tests that look at them install their own sink).
#include <gtest/gtest.h>

#include <QApplication>

#include "platform/Sinks.h"
#include "ui/GuiSetup.h"

int main(int argc, char** argv)
{
    ui::useOffscreenPlatform();
    QApplication app(argc, argv);
    ui::applyStandardLook(app);
    platform::SetMessageSink(nullptr);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
