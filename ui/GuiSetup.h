#pragma once
#include <functional>

class QApplication;
class QObject;
class QWidget;

// The same look on every machine: what a GUI program and the GUI tests set up
// around their QApplication.
namespace ui {

// Before the QApplication exists: run on Qt's offscreen platform with one
// screen at 96 dots per inch (the tests, and programs asked to run without a
// display). The screen is 800 x 600 unless the environment value
// SENTRY_SCREEN_SIZE ("1024x768") names another size; Qt reads the size once,
// when it starts. Writes the platform's screen description to a file in the
// temporary folder ("sentry-offscreen-<process id>.json", removed at exit),
// and removes the files that programs no longer running left there.
void useOffscreenPlatform();
// useOffscreenPlatform when there is no display (neither DISPLAY nor
// WAYLAND_DISPLAY, and no QT_QPA_PLATFORM) or QT_QPA_PLATFORM asks for
// "offscreen".
void useOffscreenPlatformWithoutDisplay();

// The screen size useOffscreenPlatform gives: SENTRY_SCREEN_SIZE when it holds
// two positive numbers "WxH", else 800 x 600.
struct ScreenSize {
    int width = 800;
    int height = 600;
};
ScreenSize offscreenScreenSize();

// After it exists: the bundled fonts, the Fusion style with its standard
// palette, the default dialog font, and the Qt message sink.
void applyStandardLook(QApplication& app);

// On the offscreen platform (no display to show a window on): Qt's debug,
// information and warning messages go to the trace (platform::Trace), its
// critical and fatal ones to standard error as before. Nothing elsewhere.
void traceQtMessagesOffscreen();

// A test hook of the programs: when SENTRY_SCREENSHOT holds
// "SECONDS:FILE[;SECONDS:FILE...]", saves a picture (PNG) of the widget that
// `which` gives then (none: no picture) that many seconds after the call,
// while `context` lives.
void scheduleWindowPictures(QObject* context, std::function<QWidget*()> which);
// The same of the program's main window: the largest one shown (a dialog
// open over it is not in its picture).
void scheduleWindowPictures(QApplication& app);

} // namespace ui
