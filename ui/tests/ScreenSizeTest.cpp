// The offscreen platform takes its screen size from SENTRY_SCREEN_SIZE; this
// program runs with 1024 x 768.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <QGuiApplication>
#include <QScreen>

#include "platform/Process.h"
#include "platform/testing/TestSupport.h"
#include "ui/GuiSetup.h"

// Checks how the offscreen screen size is read from the environment, and which screen files are
// cleared away when the platform is set up. The first test relies on the variable the program was
// started with, so the second one, which overwrites it, puts the old value back. The third uses
// one ended and one running child process to get a dead and a live process number.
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
    // Copied because setenv may invalidate the pointer that getenv returned.
    const std::string kept = before ? before : "";
    // A half-readable text is dropped as a whole: "1024x" gives 800 x 600, not a width of 1024.
    for (const char* text : {"", "1024", "1024x", "x768", "0x768", "1024x768x", "-5x10", "big"}) {
        ::setenv("SENTRY_SCREEN_SIZE", text, 1);
        const ui::ScreenSize size = ui::offscreenScreenSize();
        EXPECT_EQ(size.width, 800) << text;
        EXPECT_EQ(size.height, 600) << text;
    }
    ::setenv("SENTRY_SCREEN_SIZE", kept.c_str(), 1);
}

// A killed program leaves its screen file: the next program on the offscreen
// platform removes it, and keeps those of programs that still run.
TEST(OffscreenScreen, ScreenFilesOfProgramsThatNoLongerRunAreRemoved)
{
    using namespace std::chrono_literals;
    platform::testing::TempFolder folder("offscreen");
    platform::ChildProcess ended;
    ASSERT_TRUE(ended.Start("/bin/true"));
    // An ended child keeps its process number until it is waited for, so without this it could
    // still pass for a running program.
    ASSERT_TRUE(ended.Wait(10s));
    platform::ChildProcess running;
    ASSERT_TRUE(running.Start("/bin/sleep", {"30"}));
    const auto path = [&](const std::string& tail) { return std::filesystem::path(folder.path()) / tail; };
    const std::string deadFile = "sentry-offscreen-" + std::to_string(ended.Id()) + ".json";
    const std::string liveFile = "sentry-offscreen-" + std::to_string(running.Id()) + ".json";
    // The third name holds no process number, so its owner cannot be judged and the file must
    // stay.
    for (const std::string& name : {deadFile, liveFile, std::string("sentry-offscreen-x.json")})
        std::ofstream(path(name)) << "{}";

    const std::string platformBefore = std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "";
    {
        // Points the temporary folder here for this one call, so that the clearing works on the
        // files above and not on the machine's own.
        platform::testing::ScopedEnv tmp("TMPDIR", folder.path().c_str());
        ui::useOffscreenPlatform();
    }
    ::setenv("QT_QPA_PLATFORM", platformBefore.c_str(), 1);
    EXPECT_FALSE(std::filesystem::exists(path(deadFile)));
    EXPECT_TRUE(std::filesystem::exists(path(liveFile)));
    EXPECT_TRUE(std::filesystem::exists(path("sentry-offscreen-x.json")));
    // The same call also leaves a screen file for this program.
    EXPECT_TRUE(std::filesystem::exists(path("sentry-offscreen-" + std::to_string(::getpid()) + ".json")));
    EXPECT_TRUE(running.End(10s));
}
