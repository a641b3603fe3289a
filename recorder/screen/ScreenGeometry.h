#pragma once
#include <QGuiApplication>
#include <QRect>
#include <QScreen>

// The primary screen's rectangle (800 x 600 when there is no screen).
inline QRect PrimaryScreenRect()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect(0, 0, 800, 600);
}
