#pragma once
#include <string_view>

#include <QFont>
#include <QStringList>

// Fonts by the face names and heights the programs give (the settings file
// names "Tahoma" for the captions, dialogs ask for "Tahoma", "Impact",
// "Arial" and two Korean fixed-pitch faces). Debian has none of these faces;
// each maps to a face of the DejaVu family (package fonts-dejavu-core), loaded
// from its file so that rendering does not depend on what else the machine
// has, and drawn without anti-aliasing and with full hinting so that pictures
// are the same on every machine. Each alias also scales the size, because
// DejaVu runs wider than the faces it replaces: text then fits the places the
// windows give it (a caption "Ch:16" ends before the "SCH" mark 40 pixels on).
namespace ui {

// Registers the bundled faces with Qt from their files. Needs a
// QGuiApplication; safe to call more than once. False when a file is missing.
bool loadBundledFonts();

// The folder the faces are read from (default /usr/share/fonts/truetype/dejavu).
void setFontFolder(std::string_view folder);

// The DejaVu family that stands for a Windows face name ("Tahoma" gives
// "DejaVu Sans"); unknown faces get "DejaVu Sans" as well.
QString familyFor(std::string_view face);

// A font the way the original made one from a face and a height: a positive
// height is the cell height (the largest size whose line height fits it), a
// negative one the character height in pixels, 0 the default (13). Weight 400
// normal, 700 bold. The Korean faces may be named in UTF-8, in code page 949
// (as the settings file stores them) or as "DotumChe" / "GulimChe".
QFont makeFont(std::string_view face, int height, int weight = 400, bool italic = false, bool underline = false);

// A font from a size in tenths of a point at 96 pixels per inch.
QFont makePointFont(std::string_view face, int tenthsOfPoint, int weight = 400, bool italic = false,
                    bool underline = false);

// The dialogs' default font (the original's default GUI font).
QFont defaultGuiFont();

// The face names that can be asked for, as the original font enumeration
// would list them: every aliased face whose stand-in is loaded.
QStringList availableFaces();

} // namespace ui
