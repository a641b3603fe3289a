#pragma once
#include <QWidget>

class QLineEdit;
class QToolButton;

namespace ui {

// The up-down control: two arrows that step an integer kept as the text of
// its buddy edit, within a range. The position is read back from the buddy's
// text, so a number typed into the edit counts as well.
class SpinButton : public QWidget {
    Q_OBJECT
public:
    explicit SpinButton(QWidget* parent = nullptr);

    void setBuddy(QLineEdit* buddy);
    QLineEdit* buddy() const { return buddy_; }
    void setRange(int lower, int upper);
    int lower() const { return lower_; }
    int upper() const { return upper_; }
    // Writes the position into the buddy (clamped to the range).
    void setPos(int position);
    // The buddy's number; `ok` false when its text is not a number in the range.
    int pos(bool* ok = nullptr) const;

    // Steps by `delta` as an arrow click does.
    void step(int delta);

Q_SIGNALS:
    // After a step, with the new position.
    void stepped(int position);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QToolButton* up_;
    QToolButton* down_;
    QLineEdit* buddy_ = nullptr;
    int lower_ = 0;
    int upper_ = 100;
    int value_ = 0;
};

} // namespace ui
