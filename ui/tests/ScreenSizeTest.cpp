// The offscreen platform takes its screen size from SENTRY_SCREEN_SIZE; this
// program runs with 1024 x 768.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include "ui/GuiSetup.h"

TEST(OffscreenScreen, TakesTheSizeTheEnvironmentNames)
{
    const ui::ScreenSize size = ui::offscreenScreenSize();
    EXPECT_EQ(size.width, 1024);
    EXPECT_EQ(size.height, 768);
    ASSERT_NE(QGuiApplication::primaryScreen(), nullptr);
    EXPECT_EQ(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1024, 768));
}

TEST(OffscreenScreen, AnUnreadableSizeGivesTheStandardScreen)
{
    const char* const before = std::getenv("SENTRY_SCREEN_SIZE");
    const std::string kept = before ? before : "";
    for (const char* text : {"", "1024", "1024x", "x768", "0x768", "1024x768x", "-5x10", "big"}) {
        ::setenv("SENTRY_SCREEN_SIZE", text, 1);
        const ui::ScreenSize size = ui::offscreenScreenSize();
        EXPECT_EQ(size.width, 800) << text;
        EXPECT_EQ(size.height, 600) << text;
    }
    ::setenv("SENTRY_SCREEN_SIZE", kept.c_str(), 1);
}
