#pragma once
#include <QWidget>

#include "ui/Color.h"
#include "ui/controls/SkinStrip.h"

// A skinned static: shows one of the three pictures of its strip (channel
// tiles, page marks, channel marks, the disk-full mark), magenta transparent,
// shaped like its first picture.
class CSkinStatic : public QWidget {
    Q_OBJECT
public:
    explicit CSkinStatic(QWidget* parent = nullptr);

    // Loads strip `id` (exactly three cells of width x height), shapes and
    // sizes the control, and shows picture `initialState`. FALSE for id 0, a
    // missing picture or a strip of another size: the control then draws
    // nothing.
    bool SetBitmaps(int id, int width, int height, COLORREF key = ui::kColorKey, int initialState = 1);
    bool HasBitmaps() const { return m_strip.IsLoaded(); }

    // FALSE for a state outside 0 to 2 (nothing changes); TRUE otherwise.
    bool SetState(int state);
    int GetState() const { return m_state; }

    // A static with the notify style: a left click sends the command of its
    // control id to its window, as a static with that style does; it keeps
    // the press. Without the style a press goes through to the window.
    void SetNotify(bool notify) { m_notify = notify; }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    SkinStrip m_strip;
    int m_state = 1;
    bool m_notify = false;
};
