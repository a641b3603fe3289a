#pragma once
#include <vector>

#include <QString>
#include <QWidget>

#include "ui/Color.h"

namespace ui {
class Dc;
}

// A text shown as seven-segment digits (the date, the time and the link
// counters of the surveillance window). Digits, '-', '_', '.' and ':' have
// segments; any other character shows only the unlit segments.
class CLedStatic : public QWidget {
    Q_OBJECT
public:
    // Segment masks of the characters (bit 0x80 top, 0x40 upper right, 0x20
    // lower right, 0x10 bottom, 0x08 lower left, 0x04 upper left, 0x02
    // middle); 0 for characters without segments.
    static int SegmentMask(QChar c);

    // Segment width T and length L for a client height: trunc(0.06 h) and
    // trunc(0.35 h), each at least 1.
    struct Geometry {
        int T;
        int L;
    };
    static Geometry GeometryFor(int clientHeight);
    // The x position of each character of `text`.
    static std::vector<int> CharacterPositions(const QString& text, const Geometry& g);
    // Draws `text` into `dc`, whose area `rect` it fills with `back` first.
    static void Draw(ui::Dc& dc, const QRect& rect, const QString& text, const Geometry& g, COLORREF back,
                     COLORREF textColor, bool showUnlit);

    explicit CLedStatic(QWidget* parent = nullptr);

    // The text is the control's window text, as a static's is: setting the
    // window text (a dialog's item text) shows it as well.
    void SetText(const QString& text);
    QString GetText() const { return m_text; }
    // 0xFFFFFFFF: the system's button face (background) or button text colour.
    void SetBkColor(COLORREF color);
    void SetTextColor(COLORREF color);
    COLORREF GetBkColor() const { return m_back; }
    COLORREF GetTextColor() const { return m_textColor; }
    // Each of red, green and blue of the text colour divided by 3.
    COLORREF GetUnlitColor() const;
    void SetShowUnlit(bool show);
    bool GetShowUnlit() const { return m_showUnlit; }

    // The geometry fixed at the first paint (T = L = 0 before it).
    Geometry GetGeometry() const { return m_geometry; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString m_text = QStringLiteral("0");
    COLORREF m_back = 0x000000;
    COLORREF m_textColor = 0x00FF00;
    bool m_showUnlit = true;
    Geometry m_geometry{0, 0};
};
