#pragma once
#include <QImage>
#include <QPainter>

class CCoordinateManager;

// Paints the frame round the video area of a skinned window from its
// background picture, as the layout manager places the pieces: per side in
// the order left, top, bottom, right, the first piece from its rectangle in
// the picture to its place, the middle slice repeated after it along the
// side for the middle's current length (whole copies, then the rest), and
// the last piece from its rectangle in the picture to its place. Parts of a
// piece beyond the picture are left out.
void PaintSkinFrame(QPainter& painter, const QImage& background, const CCoordinateManager& manager);
