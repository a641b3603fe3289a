/*
 * The constructor does all the work: it builds the label, places the dialog, then installs the
 * timer handler before starting the timer.
 */
#include "recorder/screen/CTimedNoticeDlg.h"

#include <QLabel>

CTimedNoticeDlg::CTimedNoticeDlg(QWidget* parent, int milliseconds) : ui::Dialog(parent)
{
    setWindowTitle(QStringLiteral("Sentry"));
    auto* text = new QLabel(QString::fromLatin1(kText), this);
    text->setAlignment(Qt::AlignCenter);
    text->setGeometry(10, 20, 300, 30);
    addItem(kTextId, text);
    setFixedSize(320, 70);
    if (parent) {
        const QRect p = parent->window()->geometry();
        // Needs the fixed size set above: half of it, 160 by 35, is subtracted from the centre of
        // the parent's top-level window.
        move(p.center() - QPoint(width() / 2, height() / 2));
    }
    onTimer([this](int id) {
        if (id == kCloseTimer) {
            stopTimer(kCloseTimer);
            command(ui::kIdOk);
        }
    });
    setTimer(kCloseTimer, milliseconds);
}
