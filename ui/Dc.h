#pragma once
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QString>

#include "ui/Color.h"
#include "ui/Rect.h"

namespace ui {

// Text formats of drawText, with the original's values (the programs store
// and pass them as numbers: 21 = centred on one line, 10 = right, bottom).
inline constexpr unsigned DT_LEFT = 0x0;
inline constexpr unsigned DT_TOP = 0x0;
inline constexpr unsigned DT_CENTER = 0x1;
inline constexpr unsigned DT_RIGHT = 0x2;
inline constexpr unsigned DT_VCENTER = 0x4;
inline constexpr unsigned DT_BOTTOM = 0x8;
inline constexpr unsigned DT_WORDBREAK = 0x10;
inline constexpr unsigned DT_SINGLELINE = 0x20;
inline constexpr unsigned DT_NOCLIP = 0x100;

enum class BkMode { Transparent = 1, Opaque = 2 };

// How a copied picture combines with what is there: a plain copy, or the
// bitwise AND, OR and XOR that masked drawing used. The bitwise ones need a
// 32-bit target (a memory context); on other targets they copy.
enum class Rop { Copy, And, Or, Xor };

// A drawing context over a QPainter on a picture, with the drawing state and
// calls the windows use: colours as COLORREF, a pen for lines, a selected
// font, text and background colours and background mode, rectangles with
// right and bottom outside. Usable on any thread on its own picture.
class Dc {
public:
    explicit Dc(QImage& target);
    virtual ~Dc();
    Dc(const Dc&) = delete;
    Dc& operator=(const Dc&) = delete;

    QPainter& painter() { return painter_; }
    QImage& target() { return *target_; }

    COLORREF setTextColor(COLORREF color);
    COLORREF setBkColor(COLORREF color);
    BkMode setBkMode(BkMode mode);
    COLORREF textColor() const { return textColor_; }
    // Returns the font selected before.
    QFont selectFont(const QFont& font);
    const QFont& font() const { return font_; }
    // The pen of moveTo/lineTo: solid, `width` pixels (black, 1 at first).
    void setPen(COLORREF color, int width = 1);

    void moveTo(int x, int y);
    // A line from the current point to (x, y); a one-pixel line leaves out
    // its last point, as the original did.
    void lineTo(int x, int y);
    void fillRect(const Rect& rect, COLORREF color);
    // A one-pixel border just inside `rect`.
    void frameRect(const Rect& rect, COLORREF color);
    void setPixel(int x, int y, COLORREF color);
    COLORREF pixel(int x, int y) const;

    // Text with its top-left corner at (x, y); in opaque mode its cell is
    // filled with the background colour first.
    void textOut(int x, int y, const QString& text);
    // Text placed in `rect` by a DT_ format; returns the text's height.
    int drawText(const QString& text, const Rect& rect, unsigned format);
    QSize textExtent(const QString& text) const;

    // Copies `sw` x `sh` of `source` from (sx, sy) to (x, y), stretched to
    // `w` x `h` when the sizes differ. A picture with an alpha channel (a skin
    // picture whose magenta was cut out, see keyToAlpha) draws over what is
    // there; others replace it.
    void bitBlt(int x, int y, int w, int h, const QImage& source, int sx, int sy, Rop rop = Rop::Copy);
    void stretchBlt(int x, int y, int w, int h, const QImage& source, int sx, int sy, int sw, int sh);

protected:
    Dc() = default;
    void begin(QImage& target);
    void end();

private:
    QImage* target_ = nullptr;
    QPainter painter_;
    QFont font_;
    COLORREF textColor_ = 0x000000;
    COLORREF bkColor_ = 0xFFFFFF;
    BkMode bkMode_ = BkMode::Opaque;
    COLORREF penColor_ = 0x000000;
    int penWidth_ = 1;
    int curX_ = 0;
    int curY_ = 0;
};

// A context over a picture of its own (an off-screen bitmap), RGB32 unless
// another format is asked for.
class MemoryDc : public Dc {
public:
    MemoryDc(int width, int height, QImage::Format format = QImage::Format_RGB32);
    ~MemoryDc() override;
    QImage& image() { return image_; }

private:
    QImage image_;
};

// A copy of `image` in which every pixel of colour `key` is fully
// transparent, so that drawing it leaves what is under those pixels.
QImage keyToAlpha(const QImage& image, COLORREF key);

} // namespace ui
