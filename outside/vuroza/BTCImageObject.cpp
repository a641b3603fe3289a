/*
 * Fills one image from a file when a name is given, otherwise from resource bytes found by type
 * and id, and reports whether a picture resulted.
 */
#include "BTCImageObject.h"

bool BTCImageObject::Load(int nID, const char* pszFile, const ui::Module* pModule, int nType)
{
    // Dropped first, so a failed load cannot leave the earlier picture behind.
    image_ = QImage();
    if (pszFile && *pszFile) {
        image_ = ui::loadBitmapFile(pszFile);
    } else {
        const unsigned char* data = nullptr;
        unsigned long size = 0;
        const bool found = pModule ? pModule->find(nType, nID, &data, &size)
                                   : ui::ResourceChain::find(nType, nID, &data, &size);
        if (found) {
            image_ = QImage::fromData(data, static_cast<int>(size));
            image_.detach();
        }
    }
    return IsValid();
}

bool BTCImageObject::Load(const QImage& image)
{
    image_ = image;
    return IsValid();
}
