#pragma once
class QApplication;

// The same look on every machine: what a GUI program and the GUI tests set up
// around their QApplication.
namespace ui {

// Before the QApplication exists: run on Qt's offscreen platform with one
// 800 x 600 screen at 96 dots per inch (the tests, and programs asked to run
// without a display). Writes the platform's screen description to a file in
// the temporary folder.
void useOffscreenPlatform();

// After it exists: the bundled fonts, the Fusion style with its standard
// palette, the default dialog font, and the Qt message sink.
void applyStandardLook(QApplication& app);

} // namespace ui
