/*
 * Builds dialogs from control templates out of Qt widgets and reports what happens in them as
 * numbered commands and scroll notices in the Windows manner. buildControls() and addItem()
 * register a widget under its id and wire() connects its signals, which end in command() or
 * scroll(), where the handlers set beforehand are looked up. Messages may also be queued: they
 * travel as a MessageEvent through event() to sendMessage() and reach the same two places. Enter,
 * Escape and the close box become OK or Cancel commands, so a handler for those ids decides
 * whether endDialog() runs. Handlers are looked up at the moment of the call, so they can be set
 * before or after the controls are made.
 */
#include "ui/Dialog.h"

#include <mutex>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QEventLoop>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QSlider>
#include <QTreeWidget>

#include "platform/MessageBus.h"
#include "platform/Sinks.h"
#include "ui/Fonts.h"
#include "ui/MessageBox.h"
#include "ui/SpinButton.h"
#include "ui/StringTable.h"

namespace ui {
namespace {

// The id travels on the widget itself as a dynamic property, so controlId() can read it without
// knowing the dialog.
const char* const kIdProperty = "sentryControlId";

// Static texts show "&" as the mark of a mnemonic, not as a character.
QString withoutMnemonics(const QString& text)
{
    // "&Save && exit" becomes "Save & exit": a single mark is dropped, a doubled one leaves one
    // character, and a lone mark at the end vanishes.
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&'))
                out += QLatin1Char('&'), ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

// A string table id wins over the literal text; with neither, the result is an empty string.
QString specText(const ControlSpec& spec)
{
    if (spec.textId != 0)
        return StringTable::text(spec.textId);
    return spec.text ? QString::fromUtf8(spec.text) : QString();
}

// Adding to the position counts as moving down, or right on a horizontal slider. The -1 for other
// actions tells wire() to send no notice.
int scrollCodeOf(int action)
{
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: return kSbLineDown;
    case QAbstractSlider::SliderSingleStepSub: return kSbLineUp;
    case QAbstractSlider::SliderPageStepAdd: return kSbPageDown;
    case QAbstractSlider::SliderPageStepSub: return kSbPageUp;
    case QAbstractSlider::SliderToMinimum: return kSbTop;
    case QAbstractSlider::SliderToMaximum: return kSbBottom;
    case QAbstractSlider::SliderMove: return kSbThumbTrack;
    default: return -1;
    }
}

// Check boxes and radio buttons answer a click anywhere in their rectangle,
// not only on the box and the text, as the original's did.
class CheckBox : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

class RadioButton : public QRadioButton {
public:
    using QRadioButton::QRadioButton;

protected:
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

// Gives only the horizontal part, to which callers add the vertical one. If both kCenter and
// kRight are set, centring wins.
Qt::Alignment textAlignment(unsigned flags)
{
    const Qt::Alignment h = (flags & kCenter) ? Qt::AlignHCenter : (flags & kRight) ? Qt::AlignRight : Qt::AlignLeft;
    return h;
}

} // namespace

// --- messages --------------------------------------------------------------------

MessageEvent::MessageEvent(unsigned m, std::uintptr_t w, std::intptr_t l)
    : QEvent(eventType()), message(m), wParam(w), lParam(l)
{
}

// The number is registered on the first call and kept, because the constructor and the test in
// Dialog::event() must agree on it for the whole run.
QEvent::Type MessageEvent::eventType()
{
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// Only queues the message and returns at once; Qt's event queue takes ownership of the event and
// delivers it in the target's thread. A null target is ignored.
void postMessage(QObject* target, unsigned message, std::uintptr_t wParam, std::intptr_t lParam)
{
    if (target)
        QCoreApplication::postEvent(target, new MessageEvent(message, wParam, lParam));
}

// Gives -1 both for a null widget and for one that was never tagged, a value that item() does not
// find.
int controlId(const QWidget* widget)
{
    if (!widget)
        return -1;
    const QVariant v = widget->property(kIdProperty);
    return v.isValid() ? v.toInt() : -1;
}

void postCommandToParent(QWidget* control, int code)
{
    if (!control)
        return;
    // The id goes in the low half and the code in the high half, as sendMessage() unpacks them.
    // The control's address goes along as a plain number. The receiver is the direct parent, which
    // need not be the nearest Dialog.
    postMessage(control->parentWidget(), kWmCommand, makeWParam(controlId(control), code),
                reinterpret_cast<std::intptr_t>(control));
}

// Only tags the widget. Lookup by id and signal reports need addItem() or buildControls().
void setControlId(QWidget* widget, int id)
{
    if (widget)
        widget->setProperty(kIdProperty, id);
}

// Translates Qt key codes to Windows virtual-key codes for setKeyFilter(). Unmapped keys give 0,
// so a filter set holding 0 would match each of them.
int virtualKeyOf(int key)
{
    switch (key) {
    case Qt::Key_Escape: return 27;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 13;
    case Qt::Key_Space: return 32;
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Tab: return 9;
    case Qt::Key_PageUp: return 33;
    case Qt::Key_PageDown: return 34;
    case Qt::Key_End: return 35;
    case Qt::Key_Home: return 36;
    case Qt::Key_Left: return 37;
    case Qt::Key_Up: return 38;
    case Qt::Key_Right: return 39;
    case Qt::Key_Down: return 40;
    case Qt::Key_Delete: return 46;
    default: break;
    }
    // Digits and letters have their character code as key code: Key_7 gives 55, the code of '7'.
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return '0' + (key - Qt::Key_0);
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return 'A' + (key - Qt::Key_A);
    // The function keys are consecutive from 0x70, so F5 gives 0x70 + 4 = 0x74.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return 0x70 + (key - Qt::Key_F1);
    return 0;
}

// --- Dialog ------------------------------------------------------------------------

Dialog::Dialog(QWidget* parent, Kind kind) : QDialog(parent), timers_(makeTimerHost())
{
    // A child window starts hidden, as a page does, until it is shown.
    if (kind == Kind::Child) {
        // A QDialog is a window of its own even with a parent; this flag embeds it in the parent's
        // area instead.
        setWindowFlags(Qt::Widget);
        hide();
    }
    setFont(defaultGuiFont());
    // The handler is read at each tick, so onTimer() may come later than setTimer(). The local
    // copy keeps the running function alive if it calls onTimer() itself.
    timers_->setHandler([this](int id) {
        if (timerHandler_) {
            auto handler = timerHandler_;
            handler(id);
        }
    });
}

// Where broadcasts of registered messages are posted: the dialog clears it
// before it goes, under the lock a broadcast posts under.
struct Dialog::Mailbox {
    // Held by the dialog and by its bus listeners through shared pointers, so a listener can still
    // lock it after the dialog has gone.
    std::mutex mutex;
    Dialog* target = nullptr;
};

Dialog::~Dialog()
{
    // Listeners are removed before the mailbox is cleared. Should one still be running after its
    // removal, it finds a null target and posts nothing.
    for (std::uint64_t token : busTokens_)
        platform::RemoveMessageListener(token);
    if (mailbox_) {
        // Taking the lock waits for a broadcast that is just posting, so no post can use the
        // dialog's address once this block is done.
        std::lock_guard lock(mailbox_->mutex);
        mailbox_->target = nullptr;
    }
    // The application object may already be gone when a dialog is destroyed late in shutdown.
    if (appFilterInstalled_ && qApp)
        qApp->removeEventFilter(this);
}

// The search starts with the widget itself, so a Dialog passed in is returned as it is; null gives
// null.
Dialog* Dialog::of(QWidget* widget)
{
    for (QWidget* w = widget; w; w = w->parentWidget())
        if (auto* d = qobject_cast<Dialog*>(w))
            return d;
    return nullptr;
}

void Dialog::addItem(int id, QWidget* widget)
{
    if (!widget)
        return;
    // The tag is set even for a negative id, but such a widget is neither listed nor wired.
    setControlId(widget, id);
    if (id < 0)
        return;
    // Wiring the same widget twice would connect its signals twice and run each handler two times
    // per event.
    auto it = items_.find(id);
    if (it != items_.end() && it->second == widget)
        return; // already wired
    // A widget that replaces another under the same id keeps the old place in the order.
    if (it == items_.end())
        order_.push_back(id);
    items_[id] = widget;
    wire(id, widget, nullptr);
}

// Null for an unknown id, and an entry may itself hold null, so callers test the result before
// using it.
QWidget* Dialog::item(int id) const
{
    auto it = items_.find(id);
    return it == items_.end() ? nullptr : it->second.data();
}

// Template order carries meaning: a spin control takes the control before it as its buddy, and a
// radio button joins the group of the one before it.
void Dialog::buildControls(const DialogTemplate& t)
{
    if (t.width > 0 && t.height > 0)
        resize(t.width, t.height);
    if (t.titleId != 0)
        setWindowTitle(StringTable::text(t.titleId));
    else if (t.title)
        setWindowTitle(QString::fromUtf8(t.title));

    // `group` is the radio group opened last, and `previous` the last control that was really
    // created, of whatever kind.
    QButtonGroup* group = nullptr;
    QWidget* previous = nullptr;
    std::vector<QWidget*> lowered;
    for (const ControlSpec& spec : t.controls) {
        const QString text = specText(spec);
        QWidget* w = nullptr;
        switch (spec.kind) {
        case ControlKind::PushButton: {
            auto* b = new QPushButton(text, this);
            w = b;
            break;
        }
        case ControlKind::CheckBox:
        case ControlKind::RadioButton: {
            QAbstractButton* b;
            // Push-like check boxes and radio buttons are both checkable push buttons; for the
            // radio kind, the button group below makes them exclude each other.
            if (spec.flags & kPushLike) {
                auto* p = new QPushButton(text, this);
                p->setCheckable(true);
                // A push-like check box stays pressed in while checked: sunken
                // and darker, its text moved in, plainly unlike the raised look.
                if (spec.kind == ControlKind::CheckBox)
                    p->setStyleSheet(QStringLiteral("QPushButton:checked { background-color: palette(mid); "
                                                    "border: 2px inset palette(shadow); padding-left: 2px; "
                                                    "padding-top: 2px; }"));
                b = p;
            } else if (spec.kind == ControlKind::CheckBox) {
                b = new CheckBox(text, this);
            } else {
                b = new RadioButton(text, this);
                b->setAutoExclusive(false); // the template's group decides
            }
            if (spec.kind == ControlKind::RadioButton) {
                // A radio button joins the open group only if it lacks kGroup and directly follows
                // a member of that group. With radio 10, radio 11, a label and radio 12, the first
                // two share a group and 12 starts a new one. A radio button with a negative id is
                // not recorded, so the next one starts a new group too.
                const bool continues = group && !(spec.flags & kGroup) && previous &&
                                       groupOfItem_.count(controlId(previous)) &&
                                       groupOfItem_.at(controlId(previous)) == group;
                if (!continues) {
                    group = new QButtonGroup(this);
                    group->setExclusive(true);
                    groups_.push_back(group);
                }
                // The order of adding is the order that radioIndex() and setRadioIndex() count in.
                group->addButton(b);
                if (spec.id >= 0)
                    groupOfItem_[spec.id] = group;
            }
            w = b;
            break;
        }
        case ControlKind::GroupBox: {
            w = new QGroupBox(text, this);
            lowered.push_back(w);
            break;
        }
        case ControlKind::Label: {
            auto* l = new QLabel(withoutMnemonics(text), this);
            l->setWordWrap(true);
            l->setAlignment(textAlignment(spec.flags) | Qt::AlignTop);
            w = l;
            break;
        }
        case ControlKind::Picture: {
            auto* l = new QLabel(this);
            l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            w = l;
            break;
        }
        case ControlKind::Edit:
        case ControlKind::IpAddress: {
            // The multi-line kind takes only the read-only flag; alignment, password, digit and
            // address rules apply to the one-line field.
            if (spec.flags & kMultiline) {
                auto* e = new QPlainTextEdit(text, this);
                e->setReadOnly(spec.flags & kReadOnly);
                w = e;
            } else {
                auto* e = new QLineEdit(text, this);
                e->setReadOnly(spec.flags & kReadOnly);
                e->setAlignment(textAlignment(spec.flags) | Qt::AlignVCenter);
                if (spec.flags & kPassword)
                    e->setEchoMode(QLineEdit::Password);
                // A validator limits what the user types, not what setItemText() puts in.
                if (spec.flags & kDigits)
                    e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), e));
                // The pattern limits the shape, not the value: up to four parts of at most three
                // digits. It accepts an empty field and half-typed text such as "192.168.". A
                // field has one validator, so this one replaces the digit validator if both apply.
                if (spec.kind == ControlKind::IpAddress)
                    e->setValidator(new QRegularExpressionValidator(
                        QRegularExpression(QStringLiteral("([0-9]{1,3}(\\.[0-9]{0,3}){0,3})?")), e));
                w = e;
            }
            break;
        }
        case ControlKind::Spin: {
            auto* s = new SpinButton(this);
            // The edit field must stand directly before its spin control in the template; after
            // any other control, null is passed as the buddy.
            s->setBuddy(qobject_cast<QLineEdit*>(previous));
            w = s;
            break;
        }
        case ControlKind::ComboDropDown:
        case ControlKind::ComboDropList: {
            auto* c = new QComboBox(this);
            // Must be set before wire(), which connects the edit-text signal only for an editable
            // box.
            c->setEditable(spec.kind == ControlKind::ComboDropDown);
            w = c;
            break;
        }
        case ControlKind::ListBox:
            w = new QListWidget(this);
            break;
        case ControlKind::ListView: {
            auto* v = new QTreeWidget(this);
            v->setRootIsDecorated(false);
            v->setUniformRowHeights(true);
            v->setSelectionBehavior(QAbstractItemView::SelectRows);
            v->setSelectionMode(QAbstractItemView::SingleSelection);
            v->setAllColumnsShowFocus(true);
            // With this policy Qt emits customContextMenuRequested, which wire() turns into
            // kNmRClick.
            v->setContextMenuPolicy(Qt::CustomContextMenu);
            w = v;
            break;
        }
        case ControlKind::SliderH:
        case ControlKind::SliderV: {
            auto* s = new QSlider(spec.kind == ControlKind::SliderV ? Qt::Vertical : Qt::Horizontal, this);
            // The original's positions grow downwards, and its keys follow.
            if (spec.kind == ControlKind::SliderV) {
                // Together the two settings put the minimum at the top and make the Down key a
                // step up in value, which scrollCodeOf() reports as kSbLineDown.
                s->setInvertedAppearance(true);
                s->setInvertedControls(true);
            }
            s->setRange(0, 100);
            s->setPageStep(20);
            s->setSingleStep(1);
            w = s;
            break;
        }
        case ControlKind::Progress: {
            auto* p = new QProgressBar(this);
            p->setTextVisible(false);
            p->setRange(0, 100);
            p->setValue(0);
            w = p;
            break;
        }
        case ControlKind::Frame: {
            auto* f = new QFrame(this);
            f->setFrameStyle(QFrame::Box | QFrame::Plain);
            lowered.push_back(f);
            w = f;
            break;
        }
        case ControlKind::EtchedLine: {
            auto* f = new QFrame(this);
            f->setFrameStyle(QFrame::HLine | QFrame::Sunken);
            w = f;
            break;
        }
        case ControlKind::Custom:
            // Without a factory, or when it returns null, the entry is skipped and `previous`
            // stays at the control before it.
            w = spec.create ? spec.create(this) : nullptr;
            // The geometry below is relative to the dialog, so the widget must be its child.
            // Reparenting hides a widget; the show() further down brings it back.
            if (w && w->parentWidget() != this)
                w->setParent(this);
            break;
        }
        if (!w)
            continue;
        w->setGeometry(spec.x, spec.y, spec.width, spec.height);
        if (spec.flags & kDisabled)
            w->setEnabled(false);
        // The explicit show() matters when the dialog is already on screen, where a new child
        // stays hidden. Before that it only marks the child to appear with the dialog.
        if (spec.flags & kHidden)
            w->hide();
        else
            w->show();
        setControlId(w, spec.id);
        // Controls with a negative id, such as plain captions, cannot be looked up and report
        // nothing. If an id occurs twice, the later control is the one item() finds. Wiring comes
        // after the initial text is set, so that text raises no change command.
        if (spec.id >= 0) {
            if (items_.find(spec.id) == items_.end())
                order_.push_back(spec.id);
            items_[spec.id] = w;
            wire(spec.id, w, &spec);
        }
        previous = w;
    }
    // Group boxes and frames are siblings of the controls they surround.
    for (QWidget* w : lowered)
        w->lower();
}

// Goes by the widget's Qt class and not by the template, so widgets handed to addItem() report in
// the same way as built ones.
void Dialog::wire(int id, QWidget* widget, const ControlSpec*)
{
    if (auto* b = qobject_cast<QPushButton*>(widget)) {
        // A default or auto-default push button would take Enter as its own click. Without both,
        // the key reaches keyPressEvent() and becomes the OK command.
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    if (auto* b = qobject_cast<QAbstractButton*>(widget)) {
        // `clicked` is not emitted by setChecked(), so checking a button from code sends no
        // command.
        connect(b, &QAbstractButton::clicked, this, [this, id] { command(id, kBnClicked); });
    } else if (auto* e = qobject_cast<QLineEdit*>(widget)) {
        // `textChanged` also fires when code sets the text, so setItemText() can run the kEnChange
        // handler before it returns.
        connect(e, &QLineEdit::textChanged, this, [this, id] { command(id, kEnChange); });
    } else if (auto* e = qobject_cast<QPlainTextEdit*>(widget)) {
        connect(e, &QPlainTextEdit::textChanged, this, [this, id] { command(id, kEnChange); });
    } else if (auto* c = qobject_cast<QComboBox*>(widget)) {
        // `activated` comes from the user's choice only, unlike the list box's currentRowChanged
        // below, which also follows changes made by code.
        connect(c, &QComboBox::activated, this, [this, id] { command(id, kCbnSelChange); });
        if (c->isEditable())
            connect(c, &QComboBox::editTextChanged, this, [this, id] { command(id, kCbnEditChange); });
    } else if (auto* l = qobject_cast<QListWidget*>(widget)) {
        connect(l, &QListWidget::currentRowChanged, this, [this, id] { command(id, kLbnSelChange); });
        connect(l, &QListWidget::itemDoubleClicked, this, [this, id] { command(id, kLbnDblClk); });
    } else if (auto* v = qobject_cast<QTreeWidget*>(widget)) {
        connect(v, &QTreeWidget::itemClicked, this, [this, id] { command(id, kNmClick); });
        connect(v, &QTreeWidget::itemDoubleClicked, this, [this, id] { command(id, kNmDblClk); });
        connect(v, &QTreeWidget::customContextMenuRequested, this, [this, id] { command(id, kNmRClick); });
        connect(v, &QTreeWidget::currentItemChanged, this, [this, id] { command(id, kLvnItemChanged); });
        // Qt has no key signal on the tree, so eventFilter() watches for key presses and sends
        // kLvnKeyDown.
        v->installEventFilter(this);
    } else if (auto* s = qobject_cast<QSlider*>(widget)) {
        // When this signal comes, the slider position is already the new one but value() is still
        // the old. A page down from 50 with a page step of 20 reports 70, while value() would say
        // 50.
        connect(s, &QAbstractSlider::actionTriggered, this, [this, id, s](int action) {
            const int code = scrollCodeOf(action);
            if (code >= 0)
                scroll({id, code, s->sliderPosition(), s->orientation() == Qt::Vertical});
        });
        // The end of a drag or key movement is not among the actions above; eventFilter() reports
        // it from the release events.
        s->installEventFilter(this);
    } else if (auto* sp = qobject_cast<SpinButton*>(widget)) {
        // A step is complete in itself, so the new position is followed at once by the end notice.
        connect(sp, &SpinButton::stepped, this, [this, id](int position) {
            scroll({id, kSbThumbPosition, position, true});
            scroll({id, kSbEndScroll, position, true});
        });
    }
}

// Chooses the setter by widget class; an unknown id does nothing. Labels lose their mnemonic marks
// here, as they do in buildControls().
void Dialog::setItemText(int id, const QString& text)
{
    QWidget* w = item(id);
    if (!w)
        return;
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        b->setText(text);
    else if (auto* l = qobject_cast<QLabel*>(w))
        l->setText(withoutMnemonics(text));
    else if (auto* e = qobject_cast<QLineEdit*>(w))
        e->setText(text);
    else if (auto* e = qobject_cast<QPlainTextEdit*>(w))
        e->setPlainText(text);
    else if (auto* g = qobject_cast<QGroupBox*>(w))
        g->setTitle(text);
    else if (auto* c = qobject_cast<QComboBox*>(w); c && c->isEditable())
        c->setEditText(text);
    else
        w->setWindowTitle(text); // a custom control's window text
}

// A button's text comes back with its "&" marks, a label's without them, since they were removed
// when it was set. An unknown id gives an empty string.
QString Dialog::itemText(int id) const
{
    QWidget* w = item(id);
    if (!w)
        return {};
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text();
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text();
    if (auto* e = qobject_cast<QPlainTextEdit*>(w))
        return e->toPlainText();
    if (auto* g = qobject_cast<QGroupBox*>(w))
        return g->title();
    if (auto* c = qobject_cast<QComboBox*>(w))
        return c->currentText();
    return w->windowTitle();
}

void Dialog::setItemInt(int id, int value) { setItemText(id, QString::number(value)); }

// " 42 " gives 42. Empty text, "4a" or a number too large for an int gives 0 with `ok` false, so
// only `ok` tells a real 0 from a failure.
int Dialog::itemInt(int id, bool* ok) const
{
    bool parsed = false;
    const int v = itemText(id).trimmed().toInt(&parsed);
    if (ok)
        *ok = parsed;
    return parsed ? v : 0;
}

// False also for an unknown id or a control that is no button.
bool Dialog::isChecked(int id) const
{
    auto* b = qobject_cast<QAbstractButton*>(item(id));
    return b && b->isChecked();
}

void Dialog::setChecked(int id, bool checked)
{
    auto* b = qobject_cast<QAbstractButton*>(item(id));
    if (!b)
        return;
    QButtonGroup* g = groupOf(id);
    // An exclusive group refuses to uncheck its checked button, so exclusivity is lifted for the
    // moment. Checking needs no such step: the group then unchecks the other one itself.
    if (g && !checked && b->isChecked()) {
        g->setExclusive(false);
        b->setChecked(false);
        g->setExclusive(true);
        return;
    }
    b->setChecked(checked);
}

void Dialog::showItem(int id, bool show)
{
    if (QWidget* w = item(id))
        w->setVisible(show);
}

void Dialog::enableItem(int id, bool enable)
{
    if (QWidget* w = item(id))
        w->setEnabled(enable);
}

void Dialog::moveItem(int id, int x, int y, int width, int height)
{
    if (QWidget* w = item(id))
        w->setGeometry(x, y, width, height);
}

void Dialog::setCurSel(int id, int index)
{
    QWidget* w = item(id);
    // Without the blocker, selecting a row from code would come back as kLbnSelChange. It accepts
    // a null widget, so an unknown id passes through harmlessly.
    const QSignalBlocker quiet(w);
    if (auto* c = qobject_cast<QComboBox*>(w))
        c->setCurrentIndex(index);
    else if (auto* l = qobject_cast<QListWidget*>(w))
        l->setCurrentRow(index);
}

// -1 stands for no selection, an unknown id and a control that is neither a combo box nor a list
// box.
int Dialog::curSel(int id) const
{
    QWidget* w = item(id);
    if (auto* c = qobject_cast<QComboBox*>(w))
        return c->currentIndex();
    if (auto* l = qobject_cast<QListWidget*>(w))
        return l->currentRow();
    return -1;
}

// Only radio buttons built from the template with an id of 0 or more have an entry here; others
// give null.
QButtonGroup* Dialog::groupOf(int id) const
{
    auto it = groupOfItem_.find(id);
    return it == groupOfItem_.end() ? nullptr : it->second;
}

// The result is the place within the group, not an id: with radios 10, 11 and 12 and the last one
// checked it is 2. Any member's id names the group. -1 means no group or nothing checked.
int Dialog::radioIndex(int firstId) const
{
    QButtonGroup* g = groupOf(firstId);
    if (!g)
        return -1;
    const auto buttons = g->buttons();
    for (int i = 0; i < buttons.size(); ++i)
        if (buttons[i]->isChecked())
            return i;
    return -1;
}

void Dialog::setRadioIndex(int firstId, int index)
{
    QButtonGroup* g = groupOf(firstId);
    if (!g)
        return;
    const auto buttons = g->buttons();
    // Exclusivity is off during the loop so that the checked button can be cleared. An index
    // outside the group, such as -1, therefore leaves no button checked.
    g->setExclusive(false);
    for (int i = 0; i < buttons.size(); ++i)
        buttons[i]->setChecked(i == index);
    g->setExclusive(true);
}

// With `save` false the value goes to the control, otherwise the control's text goes to the value.
// Both limits are allowed values. With limits 1 and 60, "75" leaves `value` as it was, shows the
// message, moves the focus to the field and returns false.
bool Dialog::exchangeInt(int id, int& value, bool save, int min, int max)
{
    if (!save) {
        setItemInt(id, value);
        return true;
    }
    bool ok = false;
    const int v = itemInt(id, &ok);
    if (ok && v >= min && v <= max) {
        value = v;
        return true;
    }
    messageBox(QStringLiteral("Please enter an integer between %1 and %2.").arg(min).arg(max),
               QCoreApplication::applicationName(), platform::kMbOk | kMbIconExclamation);
    if (QWidget* w = item(id))
        w->setFocus();
    return false;
}

// --- message map ---------------------------------------------------------------------

void Dialog::onCommand(int id, std::function<void()> handler) { onNotify(id, kBnClicked, std::move(handler)); }

// Both ends belong to the range. Ranges are tried in the order they were added and the first match
// wins.
void Dialog::onCommandRange(int first, int last, std::function<void(int)> handler)
{
    rangeHandlers_.emplace_back(first, last, std::move(handler));
}

// There is one handler per pair of id and code; setting another replaces it.
void Dialog::onNotify(int id, int code, std::function<void()> handler)
{
    notifyHandlers_[{id, code}] = std::move(handler);
}

// A handler set for kWmCommand would not be called, since sendMessage() passes that message to
// command() before it looks here.
void Dialog::onMessage(unsigned message, std::function<long(std::uintptr_t, std::intptr_t)> handler)
{
    messageHandlers_[message] = std::move(handler);
}

unsigned Dialog::onRegisteredMessage(std::string_view name,
                                     std::function<long(std::uintptr_t, std::intptr_t)> handler,
                                     bool fromOtherProcesses)
{
    // If no message id is given, neither the handler nor a listener is set, and the caller gets 0.
    const platform::MessageId id = platform::RegisterMessage(name);
    if (id == 0)
        return 0;
    onMessage(id, std::move(handler));
    // One mailbox serves all registered messages of this dialog, so the destructor has a single
    // target to clear.
    if (!mailbox_) {
        mailbox_ = std::make_shared<Mailbox>();
        mailbox_->target = this;
    }
    // The listener only posts: the handler runs later from the dialog's own event loop, and the
    // broadcaster gets 0, not the handler's result. The captured id becomes the message number
    // that sendMessage() looks up.
    busTokens_.push_back(platform::AddMessageListener(
        id, [box = mailbox_, id](std::uintptr_t wParam, std::intptr_t lParam) -> long {
            std::lock_guard lock(box->mutex);
            if (box->target)
                ui::postMessage(box->target, id, wParam, lParam);
            return 0;
        }));
    // Failure here costs only messages from other processes; the listener above stays in place.
    // The length is given with the text because a string_view need not end in a zero.
    if (fromOtherProcesses && !platform::AcceptMessageFromOtherProcesses(id))
        platform::Trace("Dialog: no message bus for \"%.*s\" from other processes\n", static_cast<int>(name.size()),
                        name.data());
    return id;
}

void Dialog::onScroll(std::function<void(const ScrollNotice&)> handler) { scrollHandler_ = std::move(handler); }

void Dialog::onTimer(std::function<void(int)> handler) { timerHandler_ = std::move(handler); }

// Tries the exact id and code first, then, for clicks, the ranges, and last the built-in OK and
// Cancel. The result tells whether one of them took the command.
bool Dialog::command(int id, int code)
{
    if (auto it = notifyHandlers_.find({id, code}); it != notifyHandlers_.end()) {
        auto handler = it->second; // the handler may replace itself
        handler();
        return true;
    }
    if (code == kBnClicked) {
        for (const auto& [first, last, fn] : rangeHandlers_) {
            if (id >= first && id <= last) {
                // The copy keeps the function alive if it adds a range and the vector moves its
                // elements. Returning right after the call avoids going on with an iterator that
                // may no longer be valid.
                auto handler = fn;
                handler(id);
                return true;
            }
        }
        // Without a handler, OK and Cancel end the dialog with their id as the result. A handler
        // for either id replaces this, so the dialog stays open unless the handler calls
        // endDialog().
        if (id == kIdOk || id == kIdCancel) {
            endDialog(id);
            return true;
        }
    }
    return false;
}

void Dialog::postCommand(int id, int code) { postMessage(kWmCommand, makeWParam(id, code), 0); }

void Dialog::postMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam)
{
    ui::postMessage(this, message, wParam, lParam);
}

// Runs the handler at once, in the caller's thread, and returns its result; a message without a
// handler gives 0.
long Dialog::sendMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam)
{
    if (message == kWmCommand) {
        // The low 16 bits are the id, unsigned; the next 16 are the code, signed so that negative
        // codes survive. 0xFFFE03E9 gives id 1001 and code -2.
        command(static_cast<std::uint16_t>(wParam), static_cast<std::int16_t>(wParam >> 16));
        return 0;
    }
    auto it = messageHandlers_.find(message);
    if (it == messageHandlers_.end()) {
        // A handler set for kWmHScroll takes the message as it is; only without one is it turned
        // into a scroll notice.
        if (message == kWmHScroll)
            scrollFromMessage(wParam, lParam);
        return 0;
    }
    auto handler = it->second;
    return handler(wParam, lParam);
}

void Dialog::scrollFromMessage(std::uintptr_t wParam, std::intptr_t lParam)
{
    // The sender is named by address; only a control still listed here counts
    // (a posted message can outlive its sender).
    for (const auto& [id, widget] : items_) {
        // The address is only compared, not followed, so a stale one does no harm.
        if (widget && reinterpret_cast<std::intptr_t>(widget.data()) == lParam) {
            // The low half is the code and the high half the position, so 0x00460005 gives code 5
            // at position 70. Positions in this form range from 0 to 65535.
            scroll({id, static_cast<std::int16_t>(wParam & 0xFFFF), static_cast<int>((wParam >> 16) & 0xFFFF), false});
            return;
        }
    }
}

void Dialog::scroll(const ScrollNotice& notice)
{
    if (scrollHandler_) {
        auto handler = scrollHandler_;
        handler(notice);
    }
}

void Dialog::setTimer(int id, int milliseconds) { timers_->setTimer(id, milliseconds); }

bool Dialog::stopTimer(int id) { return timers_->killTimer(id); }

// A new list replaces the old one. The filter sits on the application because keys go to the
// focused child and not to the dialog. An empty list leaves it installed, but eventFilter() then
// holds back no keys.
void Dialog::setKeyFilter(std::initializer_list<int> virtualKeys)
{
    filteredKeys_ = std::set<int>(virtualKeys);
    if (!appFilterInstalled_ && qApp) {
        qApp->installEventFilter(this);
        appFilterInstalled_ = true;
    }
}

int Dialog::doModal() { return exec(); }

// Waits for the end without the modality that exec() brings, and can leave a hidden dialog hidden.
// The dialog must end after this call: a `finished` signal emitted earlier is not seen, and the
// loop would go on waiting.
int Dialog::runUntilEnded(bool show)
{
    QEventLoop loop;
    const auto connection = connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
    if (show)
        this->show();
    loop.exec(QEventLoop::DialogExec);
    disconnect(connection);
    return result();
}

// Hides the dialog, stores the result and emits `finished`, which ends both doModal() and
// runUntilEnded().
void Dialog::endDialog(int result) { QDialog::done(result); }

// Qt's own accept and reject calls become commands, so a handler for OK or Cancel can keep the
// dialog open.
void Dialog::accept() { command(kIdOk); }

void Dialog::reject() { command(kIdCancel); }

bool Dialog::event(QEvent* e)
{
    if (e->type() == MessageEvent::eventType()) {
        // The cast relies on the registered type number, which only MessageEvent carries. The
        // handler's result is dropped, as the poster has long moved on.
        const auto* m = static_cast<MessageEvent*>(e);
        sendMessage(m->message, m->wParam, m->lParam);
        return true;
    }
    return QDialog::event(e);
}

bool Dialog::eventFilter(QObject* watched, QEvent* e)
{
    const QEvent::Type t = e->type();
    // The shortcut query is held back along with press and release, so a filtered key cannot get
    // through as a shortcut.
    if (!filteredKeys_.empty() &&
        (t == QEvent::KeyPress || t == QEvent::KeyRelease || t == QEvent::ShortcutOverride)) {
        // An application-wide filter sees the keys of all windows; only those meant for this
        // dialog or a widget inside its window are held back.
        auto* w = qobject_cast<QWidget*>(watched);
        if (w && (w == this || isAncestorOf(w)) &&
            filteredKeys_.count(virtualKeyOf(static_cast<QKeyEvent*>(e)->key())))
            return true;
    }
    // The lookup confirms that the slider is this dialog's own, since the application-wide filter
    // also sees sliders of other dialogs, which may use the same id.
    if (auto* s = qobject_cast<QSlider*>(watched); s && item(controlId(s)) == s) {
        const int id = controlId(s);
        const bool vertical = s->orientation() == Qt::Vertical;
        if (t == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
            // Let the slider finish the release first, then report it.
            const bool dragged = s->isSliderDown();
            // Calling event() directly goes past the event filters, so this function is not
            // entered again. Whether the slider was held down is read before, because the release
            // clears it, and returning true keeps Qt from delivering the release a second time.
            s->event(e);
            // A drag let go at 40 reports the thumb position 40 and then the end at 40; a click
            // beside the thumb reports only the end.
            if (dragged)
                scroll({id, kSbThumbPosition, s->sliderPosition(), vertical});
            scroll({id, kSbEndScroll, s->sliderPosition(), vertical});
            command(id, kNmReleasedCapture);
            return true;
        }
        // A held key produces repeated releases on some platforms; only the real one ends the
        // movement. The event still goes on to the slider.
        if (t == QEvent::KeyRelease && !static_cast<QKeyEvent*>(e)->isAutoRepeat()) {
            switch (static_cast<QKeyEvent*>(e)->key()) {
            case Qt::Key_Left: case Qt::Key_Right: case Qt::Key_Up: case Qt::Key_Down:
            case Qt::Key_PageUp: case Qt::Key_PageDown: case Qt::Key_Home: case Qt::Key_End:
                scroll({id, kSbEndScroll, s->sliderPosition(), vertical});
                break;
            default: break;
            }
        }
    } else if (auto* v = qobject_cast<QTreeWidget*>(watched); v && item(controlId(v)) == v) {
        // The command runs before the tree handles the key, so the handler still finds the old
        // current item.
        if (t == QEvent::KeyPress)
            command(controlId(v), kLvnKeyDown);
    }
    return QDialog::eventFilter(watched, e);
}

// Gets only keys that the focused control did not take; a multi-line edit field, for example, uses
// Enter for a new line.
void Dialog::keyPressEvent(QKeyEvent* e)
{
    switch (e->key()) {
    case Qt::Key_Escape:
        command(kIdCancel);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        command(kIdOk);
        return;
    default:
        QDialog::keyPressEvent(e);
    }
}

void Dialog::closeEvent(QCloseEvent* e)
{
    // A spontaneous event comes from the window system, any other from a close() call in the
    // program.
    if (e->spontaneous()) {
        // The close box asks for Cancel; the Cancel handler decides.
        e->ignore();
        command(kIdCancel);
        return;
    }
    // Closing from code does not ask the Cancel handler. Going through done() emits `finished`, so
    // a waiting doModal() or runUntilEnded() returns with kIdCancel; a hidden dialog is just
    // closed.
    if (isVisible())
        QDialog::done(kIdCancel);
    e->accept();
}

} // namespace ui
