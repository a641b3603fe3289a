/*
 * Load and Assign both clear the strip before any check, so a refused picture leaves no trace of
 * the previous one. Assign cuts the key colour out of the whole strip but takes the region from
 * the first cell alone, and Cell hands out copies.
 */
#include "ui/controls/SkinStrip.h"

#include "ui/Dc.h"
#include "ui/Module.h"
#include "ui/Region.h"

bool SkinStrip::Load(int id, int width, int height, int cells, COLORREF key)
{
    Clear();
    if (id == 0)
        return false;
    return Assign(ui::loadBitmap(id), width, height, cells, key);
}

bool SkinStrip::Assign(const QImage& picture, int width, int height, int cells, COLORREF key)
{
    Clear();
    if (picture.isNull() || width <= 0 || height <= 0 || cells <= 0)
        return false;
    // The size must fit exactly: 4 cells of 20 need a width of 80, and 81 is refused.
    if (picture.width() != width * cells || picture.height() != height)
        return false;
    m_keyed = ui::keyToAlpha(picture, key);
    m_region = ui::regionFromKey(picture, key, QRect(0, 0, width, height));
    m_width = width;
    m_height = height;
    m_cells = cells;
    return true;
}

void SkinStrip::Clear()
{
    m_keyed = QImage();
    m_region = QRegion();
    m_width = m_height = m_cells = 0;
}

QImage SkinStrip::Cell(int index) const
{
    if (!IsLoaded() || index < 0 || index >= m_cells)
        return {};
    return m_keyed.copy(index * m_width, 0, m_width, m_height);
}
