/*
 * Draws a two-colour bar with a percentage that changes colour where the fill ends. Fraction feeds
 * both FilledWidth and Text. SetPos compares the new filled width with m_lastWidth, which
 * paintEvent records, and repaints only on a difference. SetRange and the colour setters store
 * their values without asking for a redraw.
 */
#include "ui/controls/CTextProgressCtrl.h"

#include <QPainter>

#include "ui/Dc.h"
#include "ui/controls/CMemDC.h"

CTextProgressCtrl::CTextProgressCtrl(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The system's highlight and window colours.
    const QPalette& p = palette();
    m_barColor = ui::fromQColor(p.color(QPalette::Highlight));
    m_bkColor = ui::fromQColor(p.color(QPalette::Base));
    // The text starts in the reverse of the bar's colours, so it shows on both parts.
    m_textColor = m_barColor;
    m_textBkColor = m_bkColor;
}

void CTextProgressCtrl::SetRange(int lower, int upper)
{
    m_lower = lower;
    m_upper = upper;
}

void CTextProgressCtrl::GetRange(int& lower, int& upper) const
{
    lower = m_lower;
    upper = m_upper;
}

double CTextProgressCtrl::Fraction() const
{
    if (m_upper <= m_lower)
        return 0.0;
    // The range need not start at 0: position 70 in 20 to 120 gives 50 / 100 = 0.5.
    return static_cast<double>(m_pos - m_lower) / static_cast<double>(m_upper - m_lower);
}

int CTextProgressCtrl::FilledWidth() const
{
    if (m_upper <= m_lower)
        return 0;
    return static_cast<int>(width() * Fraction());
}

QString CTextProgressCtrl::Text() const
{
    const int percent = static_cast<int>(Fraction() * 100.0);
    if (m_prefix.isEmpty())
        return QString::asprintf("%d%%", percent);
    return m_prefix + QString::asprintf("  %d%%", percent);
}

int CTextProgressCtrl::SetPos(int position)
{
    const int previous = m_pos;
    m_pos = position > m_upper ? m_lower : position;
    // On a bar 50 pixels wide, positions 50 and 51 of 100 both fill 25 pixels, so the second
    // causes no paint. repaint() draws at once, without waiting for the event loop.
    if (FilledWidth() != m_lastWidth)
        repaint();
    return previous;
}

void CTextProgressCtrl::ShowText(bool show)
{
    if (show == m_showText)
        return;
    m_showText = show;
    update();
}

void CTextProgressCtrl::SetWindowText(const QString& text)
{
    if (text == m_prefix)
        return;
    m_prefix = text;
    update();
}

void CTextProgressCtrl::resizeEvent(QResizeEvent* event)
{
    // Forgets the drawn width, so that the next SetPos within the range repaints at the new size.
    m_lastWidth = -1;
    QWidget::resizeEvent(event);
}

void CTextProgressCtrl::paintEvent(QPaintEvent*)
{
    ++m_paints;
    if (m_upper <= m_lower)
        return;
    const int filled = FilledWidth();
    m_lastWidth = filled;
    QPainter painter(this);
    CLedMemDC dc(painter, rect());
    const QRect all = rect();
    const ui::Rect full = ui::Rect::fromQRect(all);
    const ui::Rect left{full.left, full.top, full.left + filled, full.bottom};
    const ui::Rect right{full.left + filled, full.top, full.right, full.bottom};
    dc.fillRect(left, m_barColor);
    dc.fillRect(right, m_bkColor);
    if (m_showText) {
        const QString text = Text();
        dc.setBkMode(ui::BkMode::Transparent);
        constexpr unsigned format = ui::DT_CENTER | ui::DT_VCENTER | ui::DT_SINGLELINE;
        // The same text twice, each clipped to its part of the bar.
        dc.painter().save();
        dc.painter().setClipRect(left.toQRect());
        dc.setTextColor(m_textBkColor);
        // Both passes centre the text in the full bar, not in their own part, so the two halves of
        // a split letter line up.
        dc.drawText(text, full, format);
        dc.painter().setClipRect(right.toQRect());
        dc.setTextColor(m_textColor);
        dc.drawText(text, full, format);
        dc.painter().restore();
    }
}
