#pragma once
// The 800 x 600 window backgrounds: a frame round the video area, recessed
// trays under groups of controls, and the thin slices inside the video area
// that the window stretches a frame side with when it grows. Each slice is
// cut so that it repeats cleanly: it holds the last column (top and bottom
// sides) or row (left and right sides) of the side's first piece, and the
// frame is drawn so that the first column or row of the side's last piece is
// the same.
#include <vector>

#include <QImage>
#include <QRect>
#include <QString>

#include "ArtPainter.h"
#include "skins/SkinDialogs.h"

namespace art {

struct FrameLayout {
    QRect video;      // left, top, right, bottom exclusive
    QRect pieces[12]; // top, left, bottom, right; first, middle, last each
};

struct Tray {
    QRect rect;
    QString caption;
};

struct FrameText {
    QRect box;
    QString text;
    int maxPixel;
    bool accent;
};

QImage DrawBackground(const ArtPainter& painter, const FrameLayout& layout, const std::vector<Tray>& trays,
                      const std::vector<FrameText>& texts);

// A small dialog's background: the panel with its title, the texts of the
// dialog's table, and a field sunk into the panel under each edit box and
// bar, exactly the control's size.
QImage DrawDialogBackground(const ArtPainter& painter, const DialogLayout& layout);

} // namespace art
