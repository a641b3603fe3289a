#pragma once
// Drawing of the skin pictures: one plain style for every library, with a
// palette per skin. Every picture is drawn on magenta (the one transparent
// colour) without smoothing along its outline, so that no half-magenta pixel
// is left at an edge; glyphs and texts inside a face are smoothed.
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRect>
#include <QString>

namespace art {

inline constexpr QRgb kMagenta = 0xFFFF00FF;

struct Palette {
    QColor frame;       // the frame round the video area
    QColor frameLight;  // bevel lines
    QColor frameDark;
    QColor tray;        // recessed panels under groups of controls
    QColor trayEdge;
    QColor faceTop;     // buttons: normal face, top and bottom of its gradient
    QColor faceBottom;
    QColor hoverTop;
    QColor hoverBottom;
    QColor pressedTop;
    QColor pressedBottom;
    QColor disabledFace;
    QColor border;
    QColor glyph;
    QColor glyphDisabled;
    QColor accent;      // checked glyphs, hover outlines, titles
    QColor label;       // texts printed on the frame
    QColor video;       // the video area of a background
};

Palette StandardPalette();
Palette SecondPalette();

// The four looks of a button cell, in strip order.
enum class State { Normal = 0, Pressed = 1, Hover = 2, Disabled = 3 };

// What a button or static shows.
enum class Glyph {
    None,
    Text,
    ArrowUp, ArrowDown, ArrowLeft, ArrowRight, ArrowUpLeft, ArrowUpRight, ArrowDownLeft, ArrowDownRight,
    Split,      // a split layout picture (param = cells: 1, 4, 6, 8, 9, 10, 13, 16)
    Power,
    Gear,
    LogIn,
    LogOut,
    Search,     // magnifier
    ZoomIn,
    ZoomOut,
    Info,
    FullScreen,
    Rotate,
    NextPage,
    Record,
    Light,
    AutoPan,
    Play, Stop, PlayFast, Back, BackFast, PlayAll, PrevFrame, NextFrame,
    Print,
    Save,
    Monitor,
    Calendar,
    Keyboard,
    Watermark,
    CoverLeft,  // an arrow pointing left on a grip (open the cover)
    CoverRight,
};

struct Face {
    Face() = default;
    Face(Glyph g, QString t = QString(), int p = 0, bool r = false) : glyph(g), text(std::move(t)), param(p), round(r) {}

    Glyph glyph = Glyph::None;
    QString text;      // the text of Glyph::Text, or a caption under a glyph
    int param = 0;      // a split picture's cells; a text's largest pixel size (0: any)
    bool round = false; // a round button instead of a rounded rectangle
    QPainterPath shape;  // the outline in the cell's coordinates; empty: the usual one
    QRectF content;      // where glyph and text go in the cell; empty: inside the edge
};

// One picture of a library: its id and its image.
struct Picture {
    int id;
    QImage image;
    bool fourBit = false; // stored as a 16-colour picture
};

class ArtPainter {
public:
    explicit ArtPainter(const Palette& palette) : p_(palette) {}
    const Palette& palette() const { return p_; }

    // A strip of `cells` button cells of w x h (four: normal, pressed or
    // checked, mouse over, disabled).
    QImage button(int w, int h, const Face& face, int cells = 4) const;
    // A strip of three static cells; `draw` paints cell i into its rectangle.
    QImage strip(int w, int h, int cells, const std::function<void(QPainter&, const QRect&, int cell)>& draw) const;

    // Static cells used by several skins.
    QImage channelTiles(int w, int h, int channel) const;   // 0 recording, 1 live, 2 no video
    QImage lamp(int w, int h, const QString& text) const;   // 0 current, 1 other, 2 off
    QImage dot(int w, int h) const;                         // 0 playing, 1 audio on, 2 no audio
    QImage diskFull(int w, int h) const;                    // 0 full, 1 normal (empty), 2 nearly full
    QImage printType(int w, int h, int type) const;         // 0 not chosen, 1 chosen, 2 disabled

    // A vertical or horizontal kit slider strip of `cells` cells of w x h: the
    // track, then the thumb (`thumb` pixels long) normal, dragged, hover, disabled.
    QImage volumeSlider(int w, int h, int cells, int thumb) const;

    // A dialog background: a rounded panel on magenta with a title band.
    QImage dialog(int w, int h, const QString& title) const;
    // A plain picture with a centred caption (camera off, logo).
    QImage card(int w, int h, const QString& title, const QString& subtitle, bool cameraOff) const;

    // Drawing helpers.
    void drawGlyph(QPainter& painter, const QRectF& box, Glyph glyph, int param, const QColor& color) const;
    void drawText(QPainter& painter, const QRectF& box, const QString& text, const QColor& color, int maxPixel = 0,
                  bool bold = true) const;
    void tray(QPainter& painter, const QRect& rect, const QString& caption = QString()) const;
    void bevelFrame(QPainter& painter, const QRect& rect) const;

private:
    void buttonCell(QPainter& painter, const QRect& cell, const Face& face, State state) const;

    Palette p_;
};

// Largest pixel size of DejaVu Sans (bold) whose text fits `box`.
int FitPixelSize(const QString& text, const QSizeF& box, bool bold, int maxPixel);
QFont LabelFont(int pixelSize, bool bold);

// Writes a picture as an uncompressed BMP: 24 bits per pixel, or 4 bits
// with a 16-colour palette (the image must then have at most 16 colours).
QByteArray EncodeBmp(const QImage& image, bool fourBit);

} // namespace art
