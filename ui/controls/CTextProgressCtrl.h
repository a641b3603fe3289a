#pragma once
#include <QString>
#include <QWidget>

#include "ui/Color.h"

// A progress bar with its percentage centred over it in two colours: one
// over the filled part, one over the empty part (the Store page's usage bar,
// the shutdown progress). Its window text is a prefix shown before the
// percentage.
class CTextProgressCtrl : public QWidget {
    Q_OBJECT
public:
    explicit CTextProgressCtrl(QWidget* parent = nullptr);

    void SetRange(int lower, int upper);
    void GetRange(int& lower, int& upper) const;
    void SetStep(int step) { m_step = step; }
    int GetStep() const { return m_step; }
    // Returns the previous position. A position above the upper bound
    // becomes the lower bound; the bar redraws only when its filled width
    // in pixels changes.
    int SetPos(int position);
    int GetPos() const { return m_pos; }

    void SetBarColor(COLORREF color) { m_barColor = color; }
    void SetBkColor(COLORREF color) { m_bkColor = color; }
    // The text over the empty part, and over the filled part.
    void SetTextColor(COLORREF color) { m_textColor = color; }
    void SetTextBkColor(COLORREF color) { m_textBkColor = color; }
    COLORREF GetBarColor() const { return m_barColor; }
    COLORREF GetBkColor() const { return m_bkColor; }
    COLORREF GetTextColor() const { return m_textColor; }
    COLORREF GetTextBkColor() const { return m_textBkColor; }

    void ShowText(bool show);
    bool IsTextShown() const { return m_showText; }

    // The prefix; a change redraws the bar.
    void SetWindowText(const QString& text);
    QString GetWindowText() const { return m_prefix; }

    // The text drawn now: "50%", or "Free :  50%" with the prefix "Free :".
    QString Text() const;
    // Filled width for the current position and width (0 for an empty range).
    int FilledWidth() const;
    // How many times the bar has been painted (tests count redraws).
    int PaintCount() const { return m_paints; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The fraction of the range filled, as the bar computes it.
    double Fraction() const;

    int m_lower = 0;
    int m_upper = 100;
    int m_pos = 0;
    int m_step = 1;
    QString m_prefix;
    bool m_showText = true;
    COLORREF m_barColor;
    COLORREF m_bkColor;
    COLORREF m_textColor;
    COLORREF m_textBkColor;
    int m_lastWidth = -1;
    int m_paints = 0;
};
