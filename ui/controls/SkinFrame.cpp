/*
 * Draws a frame's four sides from pieces of one background picture. Each side gets a first piece,
 * a middle slice repeated to the needed length, and a last piece. Source rectangles come from
 * m_SavedFrame, target places from m_CurFrame.
 */
#include "ui/controls/SkinFrame.h"

#include "ui/controls/CCoordinateManager.h"

namespace {

// Copies without scaling. A source reaching outside the picture is cut and the target moves along:
// from x -3 to x 10 draws at 13.
void Copy(QPainter& painter, const QImage& picture, const QRect& from, const QPoint& to)
{
    const QRect source = from.intersected(picture.rect());
    if (source.isEmpty())
        return;
    painter.drawImage(to + (source.topLeft() - from.topLeft()), picture, source);
}

QRect RectOf(const WINDOW_RECORD& r) { return QRect(r.x, r.y, r.nWidth, r.nHeight); }

} // namespace

void PaintSkinFrame(QPainter& painter, const QImage& background, const CCoordinateManager& m)
{
    using M = CCoordinateManager;
    painter.save();
    // Replaces the target pixels, alpha included, instead of blending with them.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (int side : {M::kLeft, M::kTop, M::kBottom, M::kRight}) {
        const WINDOW_RECORD& first = m.m_CurFrame[M::kFirst][side];
        const WINDOW_RECORD& middle = m.m_CurFrame[M::kMiddle][side];
        const WINDOW_RECORD& last = m.m_CurFrame[M::kLast][side];
        const QRect savedFirst = RectOf(m.m_SavedFrame[M::kFirst][side]);
        const QRect slice = RectOf(m.m_SavedFrame[M::kMiddle][side]);
        const QRect savedLast = RectOf(m.m_SavedFrame[M::kLast][side]);
        const bool vertical = side == M::kLeft || side == M::kRight;

        Copy(painter, background, savedFirst, QPoint(first.x, first.y));

        // The middle runs on from the end of the first piece.
        const int step = vertical ? slice.height() : slice.width();
        const int length = vertical ? middle.nHeight : middle.nWidth;
        // A step of 0 would never end the loop.
        if (step > 0 && length > 0) {
            QPoint at = vertical ? QPoint(first.x, first.y + first.nHeight) : QPoint(first.x + first.nWidth, first.y);
            for (int done = 0; done < length; done += step) {
                // The last slice is cut to fit: length 25 with step 10 draws 10, 10 and 5.
                const int n = std::min(step, length - done);
                const QRect part = vertical ? QRect(slice.left(), slice.top(), slice.width(), n)
                                            : QRect(slice.left(), slice.top(), n, slice.height());
                Copy(painter, background, part, at);
                at += vertical ? QPoint(0, n) : QPoint(n, 0);
            }
        }
        // Drawn after the middle, so it covers any overlap.
        Copy(painter, background, savedLast, QPoint(last.x, last.y));
    }
    painter.restore();
}
