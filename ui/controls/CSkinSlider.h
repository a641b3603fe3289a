#pragma once
#include <cstdint>
#include <vector>

#include <QImage>
#include <QWidget>

// The horizontal time bar of the search and export programs: a stretched
// background, the recorded stretches of the hour as marks revealed from a bar
// picture (or red rectangles without one), and a masked thumb with a normal,
// a dragged and a focused look. It posts WM_HSCROLL to its parent (low word
// the scroll code, high word the position, the control as last parameter),
// but never while the thumb is dragged.
//
// Positions run from the minimum to the maximum + 1 (the search program's
// range 0 to 3599 gives 3,601 positions, one a second of an hour).
class CSkinSlider : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxMarks = 57600;
    static constexpr int kMarkInset = 8; // the mark area's distance from each edge

    struct Mark {
        int start = -1;
        int end = -1;
    };

    explicit CSkinSlider(QWidget* parent = nullptr);

    // Loads the six pictures through the resource search; a dragged or
    // focused thumb id of 0 takes the normal thumb's. Returns whether the bar
    // picture loaded; without it the marks are drawn as red rectangles.
    bool SetBitmaps(int backgroundId, int maskId, int thumbId, int draggedThumbId, int focusThumbId, int barId,
                    int margin);

    void ClearMarks();
    // Appends a mark while fewer than 57,600 are in use; later ones are dropped.
    void AddMark(int start, int end);
    int MarkCount() const { return m_markCount; }
    // Mark `index` (0..MarkCount() - 1); outside that an empty mark.
    Mark GetMark(int index) const
    {
        return index >= 0 && index < m_markCount && index < static_cast<int>(m_marks.size()) ? m_marks[index] : Mark{};
    }

    // From outside (`fromOutside` set) while the thumb is dragged: nothing.
    void SetPosition(int position, bool fromOutside);

    // The slider's own range, position, steps and selection.
    void SetRange(int minimum, int maximum);
    int GetRangeMin() const { return m_minimum; }
    int GetRangeMax() const { return m_maximum; }
    int GetPos() const { return m_position; }
    int GetLineSize() const { return m_lineSize; }
    int GetPageSize() const { return m_pageSize; }
    void GetSelection(int* start, int* end) const;

    bool IsDragging() const { return m_dragging; }
    bool HasBarPicture() const { return m_hasBar; }
    // The thumb's left edge as the next paint places it.
    int ThumbX() const;
    int TrackLength() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // Moves to the position under mouse x `x`; true when it changed.
    bool PositionFromPoint(int x);
    void SetPos(int position);
    void Notify(int code);

    QImage m_background;
    QImage m_mask;
    QImage m_thumb;
    QImage m_draggedThumb;
    QImage m_focusThumb;
    QImage m_bar;
    bool m_hasBar = false;
    int m_thumbWidth = 0;
    int m_thumbHeight = 0;
    int m_margin = 0;
    std::vector<Mark> m_marks;
    int m_markCount = 0;
    int m_minimum = 0;
    int m_maximum = 100;
    int m_position = 0;
    int m_lineSize = 1;
    int m_pageSize = 10;
    int m_selectionStart = 0;
    int m_selectionEnd = 0;
    int m_thumbX = 0;
    bool m_dragging = false;
    bool m_moved = false;
};
