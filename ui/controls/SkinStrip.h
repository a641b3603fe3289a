#pragma once
#include <QImage>
#include <QRegion>

#include "ui/Color.h"

// A skinned control's state pictures: a strip of equal cells side by side,
// loaded by id through the resource search, with the transparent colour cut
// out, and the window region of its first cell.
class SkinStrip {
public:
    // Loads picture `id` when it is exactly `cells` cells of width x height;
    // false (and empty) otherwise, or for id 0.
    bool Load(int id, int width, int height, int cells, COLORREF key);
    // The same for a picture at hand.
    bool Assign(const QImage& picture, int width, int height, int cells, COLORREF key);
    void Clear();

    bool IsLoaded() const { return !m_keyed.isNull(); }
    int CellWidth() const { return m_width; }
    int CellHeight() const { return m_height; }
    int Cells() const { return m_cells; }
    // Cell `index` with its transparent pixels fully transparent.
    QImage Cell(int index) const;
    // The non-transparent pixels of cell 0, in the cell's coordinates.
    const QRegion& Region() const { return m_region; }

private:
    QImage m_keyed;
    QRegion m_region;
    int m_width = 0;
    int m_height = 0;
    int m_cells = 0;
};
