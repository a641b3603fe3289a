/*
 * Maps a position from m_minimum to m_maximum + 1 to a thumb on a horizontal track and back, and
 * draws marked stretches behind it. A drag moves the thumb silently, because Notify posts nothing
 * while m_dragging is set; the release clears the flag and then posts WM_HSCROLL to the parent.
 * Outside a drag, each handled key press posts at once. SetPos, SetRange and SetPosition post
 * nothing, so the parent can move the slider without an echo.
 */
#include "ui/controls/CSkinSlider.h"

#include <algorithm>
#include <cmath>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "ui/Dialog.h"
#include "ui/Module.h"
#include "ui/controls/CMemDC.h"

namespace {

// COLORREF keeps red in its lowest byte.
constexpr COLORREF kMarkRed = 0x0000FF;

} // namespace

CSkinSlider::CSkinSlider(QWidget* parent) : QWidget(parent), m_marks(kMaxMarks)
{
    setFocusPolicy(Qt::StrongFocus);
    // Painting covers the whole control.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

bool CSkinSlider::SetBitmaps(int backgroundId, int maskId, int thumbId, int draggedThumbId, int focusThumbId,
                             int barId, int margin)
{
    // With id 0 for a state, the plain thumb is shown in it.
    if (draggedThumbId == 0)
        draggedThumbId = thumbId;
    if (focusThumbId == 0)
        focusThumbId = thumbId;
    m_background = ui::loadBitmap(backgroundId);
    m_mask = ui::loadBitmap(maskId);
    m_thumb = ui::loadBitmap(thumbId);
    m_draggedThumb = ui::loadBitmap(draggedThumbId);
    m_focusThumb = ui::loadBitmap(focusThumbId);
    m_bar = ui::loadBitmap(barId);
    // The plain thumb's size is used for the mask and the other two looks as well, so they are
    // expected to match it.
    m_thumbWidth = m_thumb.width();
    m_thumbHeight = m_thumb.height();
    m_margin = margin;
    m_thumbX = margin;
    m_hasBar = !m_bar.isNull();
    update();
    return m_hasBar;
}

void CSkinSlider::ClearMarks()
{
    m_markCount = 0;
    std::fill(m_marks.begin(), m_marks.end(), Mark{});
    m_selectionStart = m_selectionEnd = 0;
    update();
}

void CSkinSlider::AddMark(int start, int end)
{
    // Marks past kMaxMarks are dropped silently. The ends are not checked here; painting skips a
    // mark whose start is not below its end.
    if (m_markCount >= kMaxMarks)
        return;
    m_marks[static_cast<std::size_t>(m_markCount++)] = {start, end};
    update();
}

void CSkinSlider::SetPosition(int position, bool fromOutside)
{
    // An outside update must not pull the thumb away from the operator's drag.
    if (fromOutside && m_dragging)
        return;
    SetPos(position);
}

void CSkinSlider::SetRange(int minimum, int maximum)
{
    m_minimum = minimum;
    // A maximum at or above the minimum makes the span m_maximum + 1 - m_minimum at least 1, so
    // ThumbX does not divide by zero.
    m_maximum = std::max(minimum, maximum);
    SetPos(m_position);
}

void CSkinSlider::GetSelection(int* start, int* end) const
{
    if (start)
        *start = m_selectionStart;
    if (end)
        *end = m_selectionEnd;
}

void CSkinSlider::SetPos(int position)
{
    m_position = std::clamp(position, m_minimum, m_maximum + 1);
    update();
}

int CSkinSlider::TrackLength() const { return width() - 2 * m_margin - m_thumbWidth; }

int CSkinSlider::ThumbX() const
{
    const int track = TrackLength();
    // A track of no length keeps the thumb at the margin.
    if (track <= 0)
        return m_margin;
    // With range 0 to 99 and a track of 200 pixels the scale is 2: position 50 puts the thumb 100
    // pixels past the margin, position 100 at the track's end.
    const double scale = static_cast<double>(track) / (m_maximum + 1 - m_minimum);
    return static_cast<int>(std::trunc(m_position * scale - m_minimum * scale)) + m_margin;
}

bool CSkinSlider::PositionFromPoint(int pointX)
{
    const int track = TrackLength();
    if (track <= 0)
        return false;
    // Centres the thumb on the pointer. With margin 5, a thumb 20 wide, range 0 to 99 and a track
    // of 200, a pointer at 115 gives x = 100 and position 50. Past either end the clamp below
    // holds the position at the limit.
    const int x = pointX - m_thumbWidth / 2 - m_margin;
    m_thumbX = x;
    const double perPixel = static_cast<double>(m_maximum + 1 - m_minimum) / track;
    const int position = std::clamp(static_cast<int>(std::trunc(perPixel * x)) + m_minimum, m_minimum, m_maximum + 1);
    // False tells the mouse handlers that there is no change to report; repainting is left to
    // them.
    if (position == m_position)
        return false;
    m_position = position;
    return true;
}

void CSkinSlider::Notify(int code)
{
    if (m_dragging)
        return;
    ui::postMessage(parentWidget(), ui::kWmHScroll, ui::makeWParam(code, m_position),
                    reinterpret_cast<std::intptr_t>(this));
}

void CSkinSlider::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || m_dragging) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    m_dragging = true;
    m_moved = false;
    setFocus(Qt::MouseFocusReason);
    if (PositionFromPoint(event->position().toPoint().x()))
        m_moved = true;
    repaint();
}

void CSkinSlider::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    event->accept();
    if (PositionFromPoint(event->position().toPoint().x()))
        m_moved = true;
    repaint();
}

void CSkinSlider::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_dragging) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    // Has to come before the Notify calls, which would otherwise return without posting.
    m_dragging = false;
    // The track code goes out only when the release point itself changes the position, the
    // position code once if anything moved since the press. A drag from 10 to 40 released where it
    // stopped posts just the second, with 40; a click that changes nothing posts neither.
    if (PositionFromPoint(event->position().toPoint().x())) {
        Notify(ui::kSbThumbTrack);
        m_moved = true;
    }
    if (m_moved) {
        Notify(ui::kSbThumbPosition);
        m_moved = false;
    }
    repaint();
}

void CSkinSlider::keyPressEvent(QKeyEvent* event)
{
    int position = m_position;
    int code = -1;
    switch (event->key()) {
    case Qt::Key_PageUp: position = std::max(m_minimum, m_position - m_pageSize); code = ui::kSbPageUp; break;
    // The limit is one past the maximum, as in SetPos: with maximum 99 and page size 10, Page Down
    // from 95 stops at 100.
    case Qt::Key_PageDown: position = std::min(m_maximum + 1, m_position + m_pageSize); code = ui::kSbPageDown; break;
    case Qt::Key_End: position = m_maximum + 1; code = ui::kSbBottom; break;
    case Qt::Key_Home: position = m_minimum; code = ui::kSbTop; break;
    case Qt::Key_Left: position = std::max(m_minimum, m_position - m_lineSize); code = ui::kSbLineUp; break;
    case Qt::Key_Right: position = std::min(m_maximum + 1, m_position + m_lineSize); code = ui::kSbLineDown; break;
    default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
    m_position = position;
    repaint();
    // Posted even when the position was already at its limit.
    Notify(code);
}

void CSkinSlider::keyReleaseEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_PageUp: case Qt::Key_PageDown: case Qt::Key_End:
    case Qt::Key_Home: case Qt::Key_Left: case Qt::Key_Right:
        event->accept();
        // A held key repeats its presses; the scroll ends when it is let go.
        if (!event->isAutoRepeat())
            Notify(ui::kSbEndScroll);
        return;
    default: QWidget::keyReleaseEvent(event);
    }
}

void CSkinSlider::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    update();
}

void CSkinSlider::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

void CSkinSlider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    CMemDC dc(painter, rect());
    const int w = width(), h = height();
    if (!m_background.isNull())
        dc.stretchBlt(0, 0, w, h, m_background, 0, 0, m_background.width(), m_background.height());
    else
        dc.fillRect(ui::Rect::fromSize(0, 0, w, h), ui::fromQColor(palette().color(QPalette::Window)));

    // Marks: many marks fall on the same columns, so the covered columns are
    // collected first and each run drawn once (the same pixels either way).
    const int areaLeft = kMarkInset;
    // The last usable column, counted from areaLeft; column 0 counts too, hence usable + 1 entries
    // below.
    const int usable = w - 2 * kMarkInset - 2;
    const long long range = static_cast<long long>(m_maximum) + 1 - m_minimum;
    if (usable >= 0 && range > 0 && m_markCount > 0 && h > 2 * kMarkInset) {
        std::vector<unsigned char> covered(static_cast<std::size_t>(usable) + 1, 0);
        bool any = false;
        for (int i = 0; i < m_markCount; ++i) {
            const Mark& m = m_marks[static_cast<std::size_t>(i)];
            if (m.start >= m.end)
                continue;
            // For range 0 to 99 and usable = 200, a mark from 10 to 20 covers columns 20 to 40,
            // both included. The 64-bit product keeps large positions from overflowing.
            const long long x1 = (static_cast<long long>(m.start) - m_minimum) * usable / range;
            const long long x2 = (static_cast<long long>(m.end) - m_minimum) * usable / range;
            // Stretches outside the range are cut at the ends of the area.
            const long long from = std::max(0LL, x1), to = std::min<long long>(usable, x2);
            for (long long x = from; x <= to; ++x)
                covered[static_cast<std::size_t>(x)] = 1;
            any = any || from <= to;
        }
        const int top = kMarkInset, height = h - 2 * kMarkInset;
        for (int x = 0; any && x <= usable;) {
            if (!covered[static_cast<std::size_t>(x)]) {
                ++x;
                continue;
            }
            int end = x;
            while (end + 1 <= usable && covered[static_cast<std::size_t>(end + 1)])
                ++end;
            // The bar is copied from the same column it is drawn at, so separate marks show their
            // own parts of one continuous picture.
            if (m_hasBar)
                dc.bitBlt(areaLeft + x, top, end + 1 - x, height, m_bar, x, 0);
            else
                dc.fillRect({areaLeft + x, top, areaLeft + end + 1, top + height}, kMarkRed);
            x = end + 1;
        }
    }

    // Dragging is tested first because the press also takes the focus.
    const QImage& look = m_dragging ? m_draggedThumb : (hasFocus() ? m_focusThumb : m_thumb);
    const int thumbX = ThumbX();
    // The AND keeps the background where the mask is white and blackens it where the mask is
    // black; the OR then adds the thumb, whose surroundings must be black to leave the background
    // unchanged.
    if (!m_mask.isNull())
        dc.bitBlt(thumbX, 0, m_thumbWidth, m_thumbHeight, m_mask, 0, 0, ui::Rop::And);
    if (!look.isNull())
        dc.bitBlt(thumbX, 0, m_thumbWidth, m_thumbHeight, look, 0, 0, ui::Rop::Or);
}
