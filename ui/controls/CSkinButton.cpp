#include "ui/controls/CSkinButton.h"

#include <algorithm>
#include <atomic>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "ui/Dialog.h"

namespace {

std::atomic<int> g_keyboardDelay{1};  // 0 to 3
std::atomic<int> g_keyboardSpeed{31}; // 0 to 31

} // namespace

CSkinButton::Kind CSkinButton::KindFromStyle(unsigned style)
{
    const unsigned low = style & 0xFF;
    if ((low & 0x03) == 0x03)
        return Kind::CheckBox;
    if ((low & 0x09) == 0x09)
        return Kind::RadioButton;
    return Kind::PushButton;
}

void CSkinButton::SetKeyboardRepeat(int delay, int speed)
{
    g_keyboardDelay = std::clamp(delay, 0, 3);
    g_keyboardSpeed = std::clamp(speed, 0, 31);
}

int CSkinButton::FirstRepeatDelay() { return (g_keyboardDelay + 1) * 250; }

int CSkinButton::RepeatPeriod() { return 400 - 12 * g_keyboardSpeed; }

CSkinButton::CSkinButton(QWidget* parent, Kind kind)
    : QAbstractButton(parent), m_kind(kind), m_timers(ui::makeTimerHost())
{
    setCheckable(kind != Kind::PushButton);
    // Radio buttons clear each other by message, not through Qt's groups.
    setAutoExclusive(false);
    setMouseTracking(true);
    setAttribute(Qt::WA_NoSystemBackground);
    m_timers->setHandler([this](int id) { OnTimer(id); });
}

CSkinButton::~CSkinButton()
{
    // The timer host goes first so that no tick reaches a half-destroyed button.
    m_timers.reset();
}

bool CSkinButton::SetBitmaps(int id, int width, int height, COLORREF key)
{
    const bool loaded = m_strip.Load(id, width, height, 4, key);
    ApplyShape();
    if (!loaded) {
        update();
        return false;
    }
    resize(width, height);
    SetToolTipText(text());
    update();
    return true;
}

void CSkinButton::ApplyShape()
{
    if (!m_strip.IsLoaded()) {
        clearMask();
        setAttribute(Qt::WA_TransparentForMouseEvents, false);
        return;
    }
    // An all-transparent first picture leaves the button invisible and deaf
    // to the mouse (Qt takes an empty mask as no mask at all).
    const bool empty = m_strip.Region().isEmpty();
    setAttribute(Qt::WA_TransparentForMouseEvents, empty);
    if (empty)
        clearMask();
    else
        setMask(m_strip.Region());
}

void CSkinButton::SetToolTipText(const QString& text) { setToolTip(text); }

void CSkinButton::SetAutoRepeat(bool autoRepeat)
{
    if (!autoRepeat && m_repeatPhase != 0)
        EndRepeat();
    m_autoRepeat = autoRepeat;
}

void CSkinButton::SetCheck(bool checked)
{
    if (m_kind == Kind::PushButton)
        checked = false;
    setChecked(checked);
    update();
}

int CSkinButton::CurrentCell() const
{
    if (!isEnabled())
        return 3;
    if (isDown() || isChecked())
        return 1;
    return m_mouseOver ? 2 : 0;
}

void CSkinButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (!m_strip.IsLoaded()) {
        painter.fillRect(rect(), palette().button());
        return;
    }
    // Transparent pixels keep what the parent painted under the button.
    painter.drawImage(0, 0, m_strip.Cell(CurrentCell()));
}

bool CSkinButton::hitButton(const QPoint& pos) const
{
    if (!rect().contains(pos))
        return false;
    return mask().isEmpty() || mask().contains(pos);
}

void CSkinButton::PostCommand()
{
    ui::postCommandToParent(this);
}

void CSkinButton::EndRepeat()
{
    m_repeatPhase = 0;
    m_timers->killTimer(kRepeatTimer);
    ui::postMessage(parentWidget(), kRepeatEnded, 0, 0);
}

void CSkinButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractButton::mousePressEvent(event);
        return;
    }
    m_mouseOver = false;
    const QPoint pos = event->position().toPoint();
    if (m_autoRepeat && m_kind == Kind::PushButton && rect().contains(pos)) {
        // Qt keeps sending this button the mouse until the release (the capture).
        PostCommand();
        m_timers->setTimer(kRepeatTimer, FirstRepeatDelay());
        m_repeatPhase = 1;
    }
    m_pressed = true;
    setDown(hitButton(pos));
    if (focusPolicy() != Qt::NoFocus)
        setFocus(Qt::MouseFocusReason);
    update();
    event->accept();
}

void CSkinButton::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void CSkinButton::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (m_pressed) {
        // The pushed look follows the cursor while the button is held.
        const bool over = hitButton(pos);
        if (over != isDown()) {
            setDown(over);
            update();
        }
    } else if (!m_mouseOver && hitButton(pos)) {
        m_mouseOver = true;
        update();
    }
    event->accept();
}

void CSkinButton::leaveEvent(QEvent* event)
{
    m_mouseOver = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void CSkinButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_pressed) {
        QAbstractButton::mouseReleaseEvent(event);
        return;
    }
    const bool over = hitButton(event->position().toPoint());
    if (over) {
        if (m_kind == Kind::CheckBox)
            SetCheck(!isChecked());
        else if (m_kind == Kind::RadioButton)
            Check();
    }
    if (m_repeatPhase != 0)
        EndRepeat();
    m_pressed = false;
    setDown(false);
    update();
    // The ordinary click, as any button sends it on a release over itself.
    if (over)
        emit clicked(isChecked());
    event->accept();
}

void CSkinButton::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat()) {
        if (m_kind == Kind::CheckBox)
            SetCheck(!isChecked());
        else if (m_kind == Kind::RadioButton)
            Check();
    }
    QAbstractButton::keyPressEvent(event);
}

void CSkinButton::nextCheckState()
{
    // The check state changes where the button says so above, not in Qt's click.
}

void CSkinButton::ReleasePress()
{
    // The release will not come here: a repeat ends now, as a release ends
    // it, or the camera would keep turning with nobody holding the button.
    if (m_repeatPhase != 0)
        EndRepeat();
    if (m_pressed) {
        m_pressed = false;
        setDown(false);
        update();
    }
}

void CSkinButton::focusOutEvent(QFocusEvent* event)
{
    ReleasePress();
    QAbstractButton::focusOutEvent(event);
}

void CSkinButton::hideEvent(QHideEvent* event)
{
    ReleasePress();
    QAbstractButton::hideEvent(event);
}

void CSkinButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange) {
        if (!isEnabled())
            ReleasePress();
        update();
    }
    QAbstractButton::changeEvent(event);
}

void CSkinButton::Check()
{
    SetCheck(true);
    QWidget* parent = parentWidget();
    if (!parent)
        return;
    for (QObject* child : parent->children()) {
        auto* other = qobject_cast<CSkinButton*>(child);
        if (other && other != this && other->m_kind == Kind::RadioButton && other->m_radioGroup == m_radioGroup)
            ui::postMessage(other, kRadioCleared, 0, 0);
    }
}

void CSkinButton::OnTimer(int id)
{
    if (id != kRepeatTimer)
        return;
    if (m_repeatPhase == 0) {
        m_timers->killTimer(kRepeatTimer);
        ui::postMessage(parentWidget(), kRepeatEnded, 0, 0);
        return;
    }
    if (m_repeatPhase == 1) {
        m_timers->setTimer(kRepeatTimer, RepeatPeriod());
        m_repeatPhase = 2;
    }
    PostCommand();
}

bool CSkinButton::event(QEvent* event)
{
    if (event->type() == ui::MessageEvent::eventType()) {
        const auto* message = static_cast<ui::MessageEvent*>(event);
        if (message->message == kRadioCleared) {
            setChecked(false);
            update();
        }
        return true;
    }
    return QAbstractButton::event(event);
}
