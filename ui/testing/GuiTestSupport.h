#pragma once
// What the GUI test programs share besides their main() and reference
// pictures: running the GUI thread's events, mouse input straight to a
// widget, and a widget's picture as the screen would show it.
#include <chrono>
#include <functional>

#include <QImage>
#include <QPoint>
#include <QWidget>

namespace uitest {

// Runs the posted events (messages, repaints, deferred deletes).
void pumpEvents();

// Runs the GUI thread's events until `done` holds; false when `deadline`
// passed first.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline = std::chrono::seconds(20));

// Mouse input straight to a widget, in its coordinates.
void mousePress(QWidget* widget, QPoint at, Qt::MouseButton button = Qt::LeftButton);
void mouseRelease(QWidget* widget, QPoint at, Qt::MouseButton button = Qt::LeftButton);
void mouseMove(QWidget* widget, QPoint at, Qt::MouseButtons buttons = Qt::NoButton);

// The widget as it is drawn, over a background of `background`.
QImage render(QWidget* widget, QRgb background = 0xFF202020);

// A window of its own as the screen shows it: its picture over a plain
// desktop colour, through its transparent pixels.
QImage onDesktop(QWidget& window, QRgb desktop = 0xFF3A6EA5);

} // namespace uitest
