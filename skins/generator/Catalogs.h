#pragma once
// The pictures of each skin library, by id.
#include <vector>

#include "ArtPainter.h"

namespace art {

std::vector<Picture> SentryArtPictures(const Palette& palette);
std::vector<Picture> SifterArtPictures(const Palette& palette);
std::vector<Picture> ClipperArtPictures(const Palette& palette);

// The font list box's image: "TT" in a 16-colour picture of 15 x 12.
QImage FontListPicture();

} // namespace art
