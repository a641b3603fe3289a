/*
 * Turns a face name and a size into a QFont of the DejaVu family. An alias table gives the family,
 * a size percentage and forced boldness for the name; the height becomes a pixel size, directly or
 * by measuring, and is then scaled and built with fixed rendering settings. loadBundledFonts
 * records the families it registers, and availableFaces checks its names against that record. One
 * mutex guards the folder, the load state, the families and the cache of measured sizes.
 */
#include "ui/Fonts.h"

#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>

namespace ui {
namespace {

struct Alias {
    const char* face;   // the Windows face name
    const char* family; // its stand-in
    int scalePercent;   // stand-in size against the size fitted to the height
    bool bold;          // the face is bold by nature
};

// DejaVu Sans is about 8% wider than Tahoma and Arial; Impact is a narrow
// heavy face, for which the bold face at a smaller size keeps the width.
const Alias kAliases[] = {
    {"Tahoma", "DejaVu Sans", 92, false},
    {"Arial", "DejaVu Sans", 92, false},
    {"Impact", "DejaVu Sans", 85, true},
    {"MS Sans Serif", "DejaVu Sans", 92, false},
    {"MS Shell Dlg", "DejaVu Sans", 92, false},
    {"Courier New", "DejaVu Sans Mono", 100, false},
    {"Times New Roman", "DejaVu Serif", 100, false},
    {"\xEB\x8F\x8B\xEC\x9B\x80\xEC\xB2\xB4", "DejaVu Sans Mono", 100, false}, // DotumChe
    {"\xEA\xB5\xB4\xEB\xA6\xBC\xEC\xB2\xB4", "DejaVu Sans Mono", 100, false}, // GulimChe
    {"\xB5\xB8\xBF\xF2\xC3\xBC", "DejaVu Sans Mono", 100, false}, // DotumChe in code page 949
    {"\xB1\xBC\xB8\xB2\xC3\xBC", "DejaVu Sans Mono", 100, false}, // GulimChe in code page 949
    {"DotumChe", "DejaVu Sans Mono", 100, false},
    {"GulimChe", "DejaVu Sans Mono", 100, false},
};

// The faces the font enumeration lists, in its order.
const char* const kListedFaces[] = {
    "Tahoma", "Arial", "Impact", "\xEB\x8F\x8B\xEC\x9B\x80\xEC\xB2\xB4", "\xEA\xB5\xB4\xEB\xA6\xBC\xEC\xB2\xB4",
};

const char* const kFiles[] = {
    "DejaVuSans.ttf",      "DejaVuSans-Bold.ttf", "DejaVuSansMono.ttf",
    "DejaVuSansMono-Bold.ttf", "DejaVuSerif.ttf", "DejaVuSerif-Bold.ttf",
};

// Not recursive: code that holds it must not call fitCellHeight, which locks it too.
std::mutex g_mutex;
std::string g_folder = "/usr/share/fonts/truetype/dejavu";
bool g_loaded = false;
QStringList g_families;
// Keyed by family, so aliases of one family share an entry; the alias percentage is applied later.
// Entries are never dropped, so register the files before the first measurement.
std::map<std::tuple<std::string, int, int>, int> g_fitCache; // (family, cell height, weight) -> pixel size

const Alias* aliasOf(std::string_view face)
{
    for (const Alias& a : kAliases)
        if (face == a.face)
            return &a;
    return nullptr;
}

// kFiles has two weights per family, so 600 and above picks bold and anything less regular.
// Without font merging, missing glyphs are not borrowed from other fonts; without kerning, a
// character's advance does not depend on its neighbour.
QFont baseFont(const QString& family, int weight, bool italic, bool underline)
{
    QFont f(family);
    f.setWeight(weight >= 600 ? QFont::Bold : QFont::Normal);
    f.setItalic(italic);
    f.setUnderline(underline);
    f.setStyleStrategy(QFont::StyleStrategy(QFont::NoAntialias | QFont::NoFontMerging));
    f.setHintingPreference(QFont::PreferFullHinting);
    f.setKerning(false);
    return f;
}

// The largest pixel size of `family` whose line height is at most `cell`.
int fitCellHeight(const QString& family, int cell, int weight)
{
    const auto key = std::make_tuple(family.toStdString(), cell, weight);
    {
        std::lock_guard lock(g_mutex);
        if (auto it = g_fitCache.find(key); it != g_fitCache.end())
            return it->second;
    }
    int size = 1;
    // Counts down, so the first size that fits is the largest. The lock is free while measuring:
    // two threads may repeat the work and store the same result. A cell below 1 skips the loop and
    // leaves 1.
    for (int px = cell; px >= 1; --px) {
        QFont f = baseFont(family, weight, false, false);
        f.setPixelSize(px);
        if (QFontMetrics(f).height() <= cell) {
            size = px;
            break;
        }
    }
    std::lock_guard lock(g_mutex);
    g_fitCache[key] = size;
    return size;
}

QFont build(std::string_view face, int emPixels, int weight, bool italic, bool underline)
{
    const Alias* a = aliasOf(face);
    const QString family = a ? QString::fromLatin1(a->family) : QStringLiteral("DejaVu Sans");
    QFont f = baseFont(family, (a && a->bold) ? 700 : weight, italic, underline);
    f.setPixelSize(std::max(1, emPixels));
    return f;
}

// Rounds to the nearest pixel with a floor of 1: Tahoma at 11 gives 10.12, so 10; Impact at 20
// gives 17. An unknown face gets 92, in line with its fallback to DejaVu Sans.
int scaled(std::string_view face, int px)
{
    const Alias* a = aliasOf(face);
    const int percent = a ? a->scalePercent : 92;
    return std::max(1, static_cast<int>(std::lround(px * percent / 100.0)));
}

} // namespace

void setFontFolder(std::string_view folder)
{
    std::lock_guard lock(g_mutex);
    g_folder = std::string(folder);
}

bool loadBundledFonts()
{
    std::lock_guard lock(g_mutex);
    if (g_loaded)
        return true;
    bool all = true;
    // A missing file does not stop the others from registering. g_loaded then stays false, so the
    // next call tries every file again.
    for (const char* file : kFiles) {
        const QString path = QString::fromStdString(g_folder) + QLatin1Char('/') + QLatin1String(file);
        const int id = QFontDatabase::addApplicationFont(path);
        if (id < 0) {
            all = false;
            continue;
        }
        g_families << QFontDatabase::applicationFontFamilies(id);
    }
    g_loaded = all;
    return all;
}

QString familyFor(std::string_view face)
{
    const Alias* a = aliasOf(face);
    return a ? QString::fromLatin1(a->family) : QStringLiteral("DejaVu Sans");
}

QFont makeFont(std::string_view face, int height, int weight, bool italic, bool underline)
{
    const QString family = familyFor(face);
    int em;
    if (height > 0)
        em = fitCellHeight(family, height, weight);
    else if (height < 0)
        em = -height;
    else
        em = fitCellHeight(family, 13, weight);
    // Scaling follows the fit, so a face below 100 percent usually ends up smaller than the
    // largest size that fits the cell.
    return build(face, scaled(face, em), weight, italic, underline);
}

QFont makePointFont(std::string_view face, int tenthsOfPoint, int weight, bool italic, bool underline)
{
    // An inch is 720 tenths of a point and 96 pixels: 90 tenths give 12 pixels, which scaled()
    // makes 11 for Tahoma.
    const int em = static_cast<int>(std::lround(tenthsOfPoint * 96.0 / 720.0));
    return build(face, scaled(face, em), weight, italic, underline);
}

QFont defaultGuiFont() { return makeFont("MS Shell Dlg", -11); }

QStringList availableFaces()
{
    // Stays empty until loadBundledFonts has registered at least one family that a listed face
    // maps to.
    QStringList faces;
    std::lock_guard lock(g_mutex);
    for (const char* face : kListedFaces) {
        const Alias* a = aliasOf(face);
        if (a && g_families.contains(QString::fromLatin1(a->family)))
            faces << QString::fromUtf8(face);
    }
    return faces;
}

} // namespace ui
