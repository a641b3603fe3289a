#pragma once
#include <vector>

#include <QImage>
#include <QSize>

#include "ui/Color.h"
#include "ui/Dc.h"

class BTCImageObject;

// Equal pictures cut from one strip, drawn by index with one colour transparent.
class BTCImageList {
public:
    // Cuts the strip into cells `nCellWidth` wide (the strip's height tall);
    // a last cell narrower than that is dropped. False for an empty strip or
    // a cell width below 1.
    bool Create(const BTCImageObject& strip, int nCellWidth, COLORREF crKey);
    bool Create(const QImage& strip, int nCellWidth, COLORREF crKey);
    void Release() { images_.clear(); }

    int GetImageCount() const { return static_cast<int>(images_.size()); }
    QSize GetImageSize() const { return images_.empty() ? QSize() : images_.front().size(); }
    // The picture with its transparent pixels cleared; null for a bad index.
    QImage GetImage(int nIndex) const;
    // Draws picture `nIndex` with its top-left corner at (x, y); false for a bad index.
    bool Draw(ui::Dc& dc, int nIndex, int x, int y) const;

private:
    std::vector<QImage> images_;
};
