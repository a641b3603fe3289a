#pragma once
// Mouse input for the panel tests: events sent straight to the panel, the
// point where the display's hit test answers a channel, and a panel whose
// context menu the test answers.
#include <string>
#include <vector>

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPoint>
#include <QWheelEvent>
#include <QWidget>

#include "search/panel/CDisplay.h"
#include "search/panel/CDvrPManager.h"

namespace siftertest {

// The middle of the area of the panel where the display's hit test answers
// `channel`; (-1, -1) when it answers it nowhere.
inline QPoint PointOf(CDvrPManager& panel, int channel)
{
    long sx = 0, sy = 0, n = 0;
    for (int y = 0; y < panel.height(); y += 4)
        for (int x = 0; x < panel.width(); x += 4) {
            int hit = -1;
            if (panel.GetDisplay()->HitTest(x, y, &hit) && hit == channel) {
                sx += x;
                sy += y;
                ++n;
            }
        }
    return n ? QPoint(static_cast<int>(sx / n), static_cast<int>(sy / n)) : QPoint(-1, -1);
}

inline void Send(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButton button)
{
    QMouseEvent event(type, at, widget->mapToGlobal(at), button, type == QEvent::MouseButtonRelease ? Qt::NoButton : button,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

inline void Wheel(QWidget* widget, QPoint at, int delta)
{
    QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(widget, &event);
}

// A panel whose context menu is answered by the test: it records the menu's
// items and chooses the one with the given text.
class MenuPanel : public CDvrPManager {
public:
    using CDvrPManager::CDvrPManager;
    int TrackContextMenu(QMenu& menu, QPoint) override
    {
        ++menus;
        items.clear();
        int chosen = 0;
        for (QAction* a : menu.actions()) {
            items.push_back(a->isSeparator() ? "-" : a->text().toStdString() + (a->isChecked() ? " [x]" : ""));
            if (!a->isSeparator() && a->text().toStdString() == choose)
                chosen = a->data().toInt();
        }
        return chosen;
    }
    int menus = 0;
    std::vector<std::string> items;
    std::string choose;
};

} // namespace siftertest
