/*
 * Mouse events are built by hand and sent synchronously, so a widget's handler has run when the
 * call returns; work that it posts needs pumpEvents or pumpUntil afterwards. The picture functions
 * draw into an RGB32 image already filled with the colour that shows through.
 */
#include "ui/testing/GuiTestSupport.h"

#include <thread>

#include <QCoreApplication>
#include <QEventLoop>
#include <QMouseEvent>
#include <QPainter>

namespace uitest {

void pumpEvents()
{
    // Deferred deletes are requested by type because processEvents alone may leave them waiting
    // for an outer loop. Further rounds pick up what earlier handlers posted.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        // The deadline is checked only after done has failed, so a condition that already holds
        // succeeds even with a deadline of zero.
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

namespace {

void send(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    const QPointF local(at);
    const QPointF global(widget->mapToGlobal(at));
    QMouseEvent event(type, local, local, global, button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

} // namespace

void mousePress(QWidget* widget, QPoint at, Qt::MouseButton button)
{
    send(widget, QEvent::MouseButtonPress, at, button, button);
}

void mouseRelease(QWidget* widget, QPoint at, Qt::MouseButton button)
{
    send(widget, QEvent::MouseButtonRelease, at, button, Qt::NoButton);
}

void mouseMove(QWidget* widget, QPoint at, Qt::MouseButtons buttons)
{
    send(widget, QEvent::MouseMove, at, Qt::NoButton, buttons);
}

QImage render(QWidget* widget, QRgb background)
{
    QImage image(widget->size(), QImage::Format_RGB32);
    image.fill(background);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

QImage onDesktop(QWidget& window, QRgb desktop)
{
    QImage screen(window.size(), QImage::Format_RGB32);
    screen.fill(desktop);
    QPainter painter(&screen);
    painter.drawImage(0, 0, window.grab().toImage());
    return screen;
}

} // namespace uitest
