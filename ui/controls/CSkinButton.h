#pragma once
#include <memory>

#include <QAbstractButton>
#include <QString>

#include "ui/Color.h"
#include "ui/TimerHost.h"
#include "ui/controls/SkinStrip.h"

// The button of every skinned window: a push button, check box or radio
// button drawn from a strip of four state pictures (normal, pressed or
// checked, mouse over, disabled) with magenta transparent, shaped to the
// non-transparent pixels of its first picture. It shows its text as a
// tooltip and can repeat its click while held (the camera pad).
//
// It reports to its parent window: the click command (WM_COMMAND with its
// control id) when released over itself, through the clicked signal that the
// window's message map wires; with auto-repeat also posted at once on the
// press and at every repeat tick; message 0x501 posted when a repeat ends;
// and message 0x500 posted to the other buttons of its radio group when it
// becomes checked.
class CSkinButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Kind { PushButton, CheckBox, RadioButton };

    static constexpr unsigned kRadioCleared = 0x500;  // WM_USER + 0x100
    static constexpr unsigned kRepeatEnded = 0x501;   // WM_USER + 0x101
    static constexpr int kRepeatTimer = 99;

    // The kind a button of that window style becomes: both lowest bits set
    // (automatic check box) a check box; else bits 0 and 3 (automatic radio
    // button) a radio button; anything else a push button.
    static Kind KindFromStyle(unsigned style);

    explicit CSkinButton(QWidget* parent = nullptr, Kind kind = Kind::PushButton);
    ~CSkinButton() override;

    Kind GetKind() const { return m_kind; }

    // Loads the strip `id` (exactly four cells of width x height), shapes the
    // button, resizes it to one cell and takes its text as the tooltip. FALSE
    // for id 0, a missing picture or a strip of another size: the button then
    // has no pictures and draws the button face colour.
    bool SetBitmaps(int id, int width, int height, COLORREF key = ui::kColorKey);
    bool HasBitmaps() const { return m_strip.IsLoaded(); }

    void SetToolTipText(const QString& text);
    // The standard tooltip is kept either way.
    void SetBalloonTip(bool balloon) { m_balloon = balloon; }
    void SetAutoRepeat(bool autoRepeat);
    bool GetAutoRepeat() const { return m_autoRepeat; }

    // Check state: a push button never stays checked.
    void SetCheck(bool checked);
    bool GetCheck() const { return isChecked(); }
    // Radio buttons clear each other by posted message within one group of
    // sibling buttons (0 unless set).
    void SetRadioGroup(int group) { m_radioGroup = group; }
    int GetRadioGroup() const { return m_radioGroup; }

    // The cell the button shows now (0 normal, 1 pressed or checked, 2 mouse
    // over, 3 disabled).
    int CurrentCell() const;
    bool IsMouseOver() const { return m_mouseOver; }
    int RepeatPhase() const { return m_repeatPhase; }

    // The system's keyboard delay (0 to 3) and repeat speed (0 to 31) that
    // the auto-repeat follows: the first repeat after (delay + 1) x 250 ms,
    // the next ones every 400 - 12 x speed ms. Process-wide.
    static void SetKeyboardRepeat(int delay, int speed);
    static int FirstRepeatDelay();
    static int RepeatPeriod();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    void nextCheckState() override;

private:
    void OnTimer(int id);
    void PostCommand();
    void EndRepeat();
    // Ends a press whose release will not reach the button.
    void ReleasePress();
    void Check();
    void ApplyShape();

    Kind m_kind;
    SkinStrip m_strip;
    bool m_mouseOver = false;
    bool m_pressed = false;
    bool m_autoRepeat = false;
    bool m_balloon = false;
    int m_repeatPhase = 0;
    int m_radioGroup = 0;
    std::unique_ptr<ui::TimerHost> m_timers;
};
