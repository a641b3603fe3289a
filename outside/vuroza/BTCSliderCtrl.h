#pragma once
#include <QImage>
#include <QString>
#include <QTimer>
#include <QWidget>

#include "ui/Color.h"

class BTCImageObject;
class BTIScrollNotification;

// The kit's picture slider (the volume sliders). Its picture is a strip of
// cells of the slider's size side by side: cell 0 is the track; the thumb is
// the first `thumb` pixels of cell 1 along the slider's length (cell 2 while
// it is dragged, when the strip has a third cell). Pixels of the transparent
// colour show the window behind. A slider taller than wide runs vertically
// with its minimum at the bottom; a wider one runs from left to right. The
// operator moves it by dragging, by clicking the track (the thumb jumps
// there), with the arrow keys and the wheel; each new position goes to the
// scroll notification.
class BTCSliderCtrl : public QWidget {
    Q_OBJECT
public:
    explicit BTCSliderCtrl(QWidget* parent = nullptr);

    // False for a missing picture or one with fewer than two cells of
    // nWidth x nHeight, or a thumb not shorter than the slider.
    bool Initialize(const BTCImageObject* pImage, int nWidth, int nHeight, int nThumb, COLORREF crKey);
    bool Initialize(const QImage& image, int nWidth, int nHeight, int nThumb, COLORREF crKey);

    void SetTipText(const QString& text);
    QString GetTipText() const { return tip_; }
    // How long the mouse rests on the slider before the tip shows, in ms.
    void SetDelayTime(int nMilliseconds);
    void SetRange(int nMin, int nMax, bool bRedraw = true);
    int GetRangeMin() const { return min_; }
    int GetRangeMax() const { return max_; }
    // Sets the position (clamped to the range) without notifying.
    void SetPos(int nPos);
    int GetPos() const { return pos_; }
    void SetScrollNotification(BTIScrollNotification* pNotify) { notify_ = pNotify; }

    bool IsVertical() const { return height() > width(); }
    // Where the thumb starts along the slider, in pixels from the left or top.
    int ThumbOffset() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    int positionAt(const QPoint& point) const;
    void moveByOperator(int pos);

    QImage track_;
    QImage thumb_;
    QImage thumbDragged_;
    int thumbLength_ = 0;
    int min_ = 0;
    int max_ = 100;
    int pos_ = 0;
    bool dragging_ = false;
    QString tip_;
    QTimer tipTimer_;
    QPoint hoverPoint_;
    BTIScrollNotification* notify_ = nullptr;
};
