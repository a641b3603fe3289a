/*
 * Shows one cell of a three-picture strip and reports left clicks. SetBitmaps loads the strip and
 * shapes the widget to it, SetState picks the cell, and paintEvent draws that cell. A click always
 * raises the signal, while the dialog command also needs the notify style.
 */
#include "ui/controls/CSkinStatic.h"

#include <QMouseEvent>
#include <QPainter>

#include "ui/Dialog.h"

CSkinStatic::CSkinStatic(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_NoSystemBackground);
}

bool CSkinStatic::SetBitmaps(int id, int width, int height, COLORREF key, int initialState)
{
    const bool loaded = m_strip.Load(id, width, height, 3, key);
    if (loaded && !m_strip.Region().isEmpty())
        setMask(m_strip.Region());
    else
        clearMask();
    if (loaded) {
        resize(width, height);
        // A state beyond the strip is refused as SetState refuses it.
        if (initialState >= 0 && initialState <= 2)
            m_state = initialState;
    }
    update();
    return loaded;
}

bool CSkinStatic::SetState(int state)
{
    if (state < 0 || state > 2)
        return false;
    // Setting the state already shown succeeds without a repaint.
    if (state == m_state)
        return true;
    m_state = state;
    update();
    return true;
}

void CSkinStatic::paintEvent(QPaintEvent*)
{
    if (!m_strip.IsLoaded())
        return;
    QPainter painter(this);
    painter.drawImage(0, 0, m_strip.Cell(m_state));
}

void CSkinStatic::mousePressEvent(QMouseEvent* event)
{
    if (m_notify)
        event->accept();
    else
        event->ignore();
}

void CSkinStatic::mouseReleaseEvent(QMouseEvent* event)
{
    // The release has to fall inside the widget too, so dragging off before letting go cancels the
    // click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit clicked();
        if (m_notify) {
            if (ui::Dialog* dialog = ui::Dialog::of(parentWidget()))
                dialog->command(ui::controlId(this), ui::kBnClicked);
        }
    }
    QWidget::mouseReleaseEvent(event);
}
