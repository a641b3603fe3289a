#pragma once
#include <QImage>

#include "ui/Module.h"

// A picture of the kit, loaded by id from a skin module or from a file.
class BTCImageObject {
public:
    BTCImageObject() = default;

    // Loads picture `nID` of resource type `nType` from `pModule` (through the
    // resource search when null), or the file `pszFile` when one is given (a
    // relative name lies under the install folder). False when nothing loads;
    // the object is then empty.
    bool Load(int nID, const char* pszFile, const ui::Module* pModule, int nType = ui::kResourceBitmap);
    bool Load(const QImage& image);
    void Release() { image_ = QImage(); }

    bool IsValid() const { return !image_.isNull(); }
    int GetWidth() const { return image_.width(); }
    int GetHeight() const { return image_.height(); }
    const QImage& GetImage() const { return image_; }

private:
    QImage image_;
};
