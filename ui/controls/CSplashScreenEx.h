#pragma once
#include <memory>

#include <QFont>
#include <QImage>
#include <QPointer>
#include <QRect>
#include <QRegion>
#include <QString>
#include <QWidget>

#include "ui/Color.h"
#include "ui/TimerHost.h"

class QPropertyAnimation;
namespace ui {
class Module;
}

// The borderless start-up picture: a top-most tool window shaped like its
// bitmap (one colour transparent, by per-pixel transparency, so that every
// platform shows the shape; the cut-out pixels take no clicks), with a line of text over the picture,
// optional fading in and out, an automatic hide after a time and a hide on
// the first key or mouse press. Made on the heap; the window deletes itself
// when hidden, so its owner forgets it after Hide.
class CSplashScreenEx : public QWidget {
    Q_OBJECT
public:
    // Style bits.
    static constexpr unsigned kFadeIn = 1;
    static constexpr unsigned kFadeOut = 2;
    static constexpr unsigned kShadow = 4;
    static constexpr unsigned kCenterScreen = 8;
    static constexpr unsigned kCenterParent = 16;
    static constexpr unsigned kHideOnInput = 32;
    static constexpr int kHideTimer = 0;
    static constexpr int kFadeInMs = 500;
    static constexpr int kFadeOutMs = 200;

    // Whether windows of this platform can fade (the original looked the
    // fading function up at run time and did without it when missing).
    static void SetFadingAvailable(bool available);
    static bool IsFadingAvailable();

    CSplashScreenEx();
    ~CSplashScreenEx() override;

    // The programs' loading splash, shown: `text` in "Impact" 10 point at
    // the picture's bottom right, over the picture file `bitmapFile` (a
    // relative name under the install folder) or, when that cannot be read,
    // the picture `bitmapId` of `skin`, magenta transparent; it fades, has
    // a shadow, sits in the screen's centre and goes on the first input.
    static CSplashScreenEx* ShowLoading(QWidget* parent, const QString& text, const QString& bitmapFile,
                                        int bitmapId, const std::shared_ptr<ui::Module>& skin);

    // Prepares the window: owned by `parent`, with `text` (empty for null),
    // hiding itself `timeoutMs` after Show (0: never), with `style` bits.
    bool Create(QWidget* parent, const char* text = nullptr, int timeoutMs = 2000, unsigned style = 0);
    bool Create(QWidget* parent, const QString& text, int timeoutMs, unsigned style);

    // A bitmap from the skin resources, or from a file (relative names under
    // the install folder). red 0xFFFF, or green or blue 0xFFFF or more, means
    // no transparent colour. SetBitmap drops the old bitmap first (a failed
    // load leaves none); SetBitmapFile keeps it when the file cannot be read.
    bool SetBitmap(int id, int red = 0xFFFF, int green = 0, int blue = 0);
    bool SetBitmapFile(const QString& path, int red = 0xFFFF, int green = 0, int blue = 0);
    bool GetBitmapSize(QSize* size) const;

    // Face, size in tenths of a point, style bits 1 bold, 2 italic, 4 underline.
    bool SetTextFont(const char* face, int tenthsOfPoint, unsigned style);
    void SetText(const QString& text);
    void SetTextColor(COLORREF color);
    void SetTextRect(const QRect& rect);
    void SetTextFormat(unsigned format) { m_format = format; }

    QString GetText() const { return m_text; }
    QRect GetTextRect() const { return m_textRect; }
    unsigned GetStyle() const { return m_style; }
    QPoint GetPosition() const { return m_position; }
    const QFont& GetTextFont() const { return m_font; }

    void Show();
    // Hides (fading out with kFadeOut) and then deletes the object.
    void Hide();

    // The window's picture: the bitmap with the text over it, its
    // transparent colour fully transparent.
    QImage Render() const;
    // The pixels that show and take clicks; empty when the whole window does.
    const QRegion& GetShape() const { return m_shape; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    bool TakeBitmap(const QImage& image, int red, int green, int blue);
    void Finish();

    QPointer<QWidget> m_parent;
    QImage m_bitmap; // transparent where the transparent colour was
    QRegion m_shape;
    QPoint m_position;
    unsigned m_style = 0;
    int m_timeout = 2000;
    QString m_text;
    QRect m_textRect;
    COLORREF m_textColor = 0x000000;
    unsigned m_format = 21; // centred (DT_CENTER | DT_VCENTER | DT_WORDBREAK)
    QFont m_font;
    bool m_hiding = false;
    std::unique_ptr<ui::TimerHost> m_timers;
    QPropertyAnimation* m_fade = nullptr;
};
