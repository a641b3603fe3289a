#pragma once
#include <optional>

#include <QCursor>

namespace ui {

class Module;

// A cursor resource (type kResourceCursor) is a PNG or BMP file image whose
// text entries "HotspotX" and "HotspotY" give the hot spot (0, 0 without
// them); transparent pixels show what is under the cursor.
//
// Cursor `id` from `module`, or through the resource search when module is
// null; nothing when it is missing or not a picture. GUI thread only.
std::optional<QCursor> loadCursor(int id, const Module* module = nullptr);

} // namespace ui
