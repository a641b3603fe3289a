#include "ui/controls/CLedStatic.h"

#include <algorithm>

#include <QEvent>
#include <QPainter>

#include "ui/Dc.h"
#include "ui/controls/CMemDC.h"

int CLedStatic::SegmentMask(QChar c)
{
    switch (c.unicode()) {
    case '0': return 0xFC;
    case '1': return 0x60;
    case '2': return 0xDA;
    case '3': return 0xF2;
    case '4': return 0x66;
    case '5': return 0xB6;
    case '6': return 0xBE;
    case '7': return 0xE0;
    case '8': return 0xFE;
    case '9': return 0xF6;
    case '-': return 0x02;
    case '_': return 0x10;
    default: return 0;
    }
}

CLedStatic::Geometry CLedStatic::GeometryFor(int clientHeight)
{
    // Products in double precision, truncated, as the display always took
    // them (a height of 180 gives L = 62, the product being just below 63).
    const double h = std::max(0, clientHeight);
    return {std::max(1, static_cast<int>(h * 0.06)), std::max(1, static_cast<int>(h * 0.35))};
}

std::vector<int> CLedStatic::CharacterPositions(const QString& text, const Geometry& g)
{
    std::vector<int> xs;
    int x = 0;
    for (int i = 0; i < text.size(); ++i) {
        if (i > 0) {
            if (text[i] == QLatin1Char(':'))
                x += g.T + g.L;
            else if (text[i - 1] == QLatin1Char(':'))
                x += g.L + 1;
            else
                x += g.L + 4 * g.T;
        }
        xs.push_back(x);
    }
    return xs;
}

namespace {

// One segment line per mask bit, relative to the character's x.
void Segments(ui::Dc& dc, int x, int mask, const CLedStatic::Geometry& g)
{
    const int T = g.T, L = g.L;
    struct Line {
        int bit, x1, y1, x2, y2;
    };
    const Line lines[7] = {
        {0x80, 2 * T, T, L, T},
        {0x40, L + T, 2 * T, L + T, L + 2 * T},
        {0x20, L + T, L + 4 * T, L + T, 2 * L + 3 * T},
        {0x10, 2 * T, 2 * L + 4 * T, L, 2 * L + 4 * T},
        {0x08, T, L + 4 * T, T, 2 * L + 3 * T},
        {0x04, T, 2 * T, T, L + 2 * T},
        {0x02, 2 * T, L + 3 * T, L, L + 3 * T},
    };
    for (const Line& line : lines) {
        if (mask & line.bit) {
            dc.moveTo(x + line.x1, line.y1);
            dc.lineTo(x + line.x2, line.y2);
        }
    }
}

} // namespace

void CLedStatic::Draw(ui::Dc& dc, const QRect& rect, const QString& text, const Geometry& g, COLORREF back,
                      COLORREF textColor, bool showUnlit)
{
    dc.fillRect(ui::Rect::fromQRect(rect), back);
    const COLORREF unlit = ui::rgb(ui::redOf(textColor) / 3, ui::greenOf(textColor) / 3, ui::blueOf(textColor) / 3);
    const std::vector<int> xs = CharacterPositions(text, g);
    const int T = g.T, L = g.L;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const int x = rect.left() + xs[i];
        if (showUnlit && c != QLatin1Char(':')) {
            dc.setPen(unlit, T);
            Segments(dc, x, 0xFE, g);
        }
        dc.setPen(textColor, T);
        if (c == QLatin1Char('.')) {
            dc.moveTo(x + 2 * T, 2 * L + 4 * T);
            dc.lineTo(x + L / 2, 2 * L + 4 * T);
        } else if (c == QLatin1Char(':')) {
            int end = L / 2 + 2 * T;
            if (end == 4 * T)
                end = 4 * T + 1;
            dc.moveTo(x + 4 * T, L);
            dc.lineTo(x + end, L);
            dc.moveTo(x + 4 * T, 2 * L + T);
            dc.lineTo(x + end, 2 * L + T);
        } else {
            Segments(dc, x, SegmentMask(c), g);
        }
    }
}

CLedStatic::CLedStatic(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setWindowTitle(m_text);
}

void CLedStatic::SetText(const QString& text)
{
    m_text = text;
    setWindowTitle(text);
    update();
}

void CLedStatic::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::WindowTitleChange && windowTitle() != m_text) {
        m_text = windowTitle();
        update();
    }
    QWidget::changeEvent(event);
}

void CLedStatic::SetBkColor(COLORREF color)
{
    m_back = color == 0xFFFFFFFF ? ui::fromQColor(palette().color(QPalette::Button)) : color;
    update();
}

void CLedStatic::SetTextColor(COLORREF color)
{
    m_textColor = color == 0xFFFFFFFF ? ui::fromQColor(palette().color(QPalette::ButtonText)) : color;
    update();
}

COLORREF CLedStatic::GetUnlitColor() const
{
    return ui::rgb(ui::redOf(m_textColor) / 3, ui::greenOf(m_textColor) / 3, ui::blueOf(m_textColor) / 3);
}

void CLedStatic::SetShowUnlit(bool show)
{
    m_showUnlit = show;
    update();
}

void CLedStatic::paintEvent(QPaintEvent*)
{
    // The geometry follows the height of the first paint only.
    if (m_geometry.T == 0)
        m_geometry = GeometryFor(height());
    QPainter painter(this);
    CLedMemDC dc(painter, rect());
    Draw(dc, rect(), m_text, m_geometry, m_back, m_textColor, m_showUnlit);
}
