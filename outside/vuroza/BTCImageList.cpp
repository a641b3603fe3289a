/*
 * Cuts a strip into separate keyed pictures once, so that drawing only has to copy the one picked
 * by index.
 */
#include "BTCImageList.h"

#include "BTCImageObject.h"

bool BTCImageList::Create(const BTCImageObject& strip, int nCellWidth, COLORREF crKey)
{
    return Create(strip.GetImage(), nCellWidth, crKey);
}

bool BTCImageList::Create(const QImage& strip, int nCellWidth, COLORREF crKey)
{
    // Cleared before the checks, so a failed call leaves an empty list, not the earlier pictures.
    images_.clear();
    if (strip.isNull() || nCellWidth < 1)
        return false;
    const QImage keyed = ui::keyToAlpha(strip, crKey);
    // A strip 100 wide with cells of 30 gives cells at 0, 30 and 60.
    for (int x = 0; x + nCellWidth <= keyed.width(); x += nCellWidth)
        images_.push_back(keyed.copy(x, 0, nCellWidth, keyed.height()));
    return !images_.empty();
}

QImage BTCImageList::GetImage(int nIndex) const
{
    if (nIndex < 0 || nIndex >= GetImageCount())
        return {};
    return images_[static_cast<std::size_t>(nIndex)];
}

bool BTCImageList::Draw(ui::Dc& dc, int nIndex, int x, int y) const
{
    if (nIndex < 0 || nIndex >= GetImageCount())
        return false;
    const QImage& image = images_[static_cast<std::size_t>(nIndex)];
    dc.bitBlt(x, y, image.width(), image.height(), image, 0, 0);
    return true;
}
