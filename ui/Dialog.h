#pragma once
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <tuple>
#include <vector>

#include <QDialog>
#include <QEvent>
#include <QPointer>

#include "ui/DialogTemplate.h"
#include "ui/TimerHost.h"

class QButtonGroup;

namespace ui {

// Command ids and codes with the original's values: the windows, their
// templates and the skins all number by them.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr unsigned kWmCommand = 0x0111;
inline constexpr unsigned kWmHScroll = 0x0114; // low word the scroll code, high word the position
inline constexpr unsigned kWmUser = 0x0400;

// Notification codes a control sends with its id.
inline constexpr int kBnClicked = 0;          // button clicked (also menu commands)
inline constexpr int kCbnSelChange = 1;       // combo selection changed by the user
inline constexpr int kCbnEditChange = 5;      // text of an editable combo changed
inline constexpr int kLbnSelChange = 1;       // list box selection changed by the user
inline constexpr int kLbnDblClk = 2;
inline constexpr int kEnChange = 0x300;       // edit text changed (by the user or by code)
inline constexpr int kNmClick = -2;           // list view clicked
inline constexpr int kNmDblClk = -3;
inline constexpr int kNmRClick = -5;
inline constexpr int kNmReleasedCapture = -16; // slider released by the mouse
inline constexpr int kLvnItemChanged = -101;
inline constexpr int kLvnKeyDown = -155;
inline constexpr int kUdnDeltaPos = -722;     // up-down about to step

// Scroll codes of sliders and up-down controls.
inline constexpr int kSbLineUp = 0;
inline constexpr int kSbLineDown = 1;
inline constexpr int kSbPageUp = 2;
inline constexpr int kSbPageDown = 3;
inline constexpr int kSbThumbPosition = 4;
inline constexpr int kSbThumbTrack = 5;
inline constexpr int kSbTop = 6;
inline constexpr int kSbBottom = 7;
inline constexpr int kSbEndScroll = 8;

struct ScrollNotice {
    int id;        // the slider's or up-down's control id
    int code;      // kSb...
    int position;  // the control's position now
    bool vertical; // WM_VSCROLL rather than WM_HSCROLL
};

// A window message posted to a widget: the target handles it on its own
// thread after the handler that posted it has returned.
class MessageEvent : public QEvent {
public:
    MessageEvent(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);
    static QEvent::Type eventType();

    const unsigned message;
    const std::uintptr_t wParam;
    const std::intptr_t lParam;
};

// Posts `message` to `target` (a Dialog, or any widget that handles
// MessageEvent). Safe from any thread while the target exists.
void postMessage(QObject* target, unsigned message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);
constexpr std::uintptr_t makeWParam(int low, int high)
{
    return (static_cast<std::uintptr_t>(static_cast<std::uint16_t>(high)) << 16) | static_cast<std::uint16_t>(low);
}

// The control id of a widget (-1 when it has none).
int controlId(const QWidget* widget);
void setControlId(QWidget* widget, int id);

// Posts WM_COMMAND with the control's id and `code` and the control itself to
// its parent window, as a control reports to its dialog.
void postCommandToParent(QWidget* control, int code = 0);

// Windows virtual-key code of a Qt key (27 Escape, 13 Enter, 32 Space, letters
// and digits as their upper-case characters, ...; 0 when it has none).
int virtualKeyOf(int qtKey);

// The window base of every dialog, page and skinned window of the programs:
// its controls by id, a message map (commands and notifications by control
// id, posted messages, scroll notices, timers by id), key filters, and modal
// or modeless life. Everything runs on the GUI thread except postMessage.
class Dialog : public QDialog {
    Q_OBJECT
public:
    enum class Kind {
        TopLevel, // a window of its own (modal or modeless)
        Child,    // a child window inside its parent, such as a page
    };
    explicit Dialog(QWidget* parent = nullptr, Kind kind = Kind::TopLevel);
    ~Dialog() override;

    // The dialog a widget belongs to (itself when it is one), or null.
    static Dialog* of(QWidget* widget);

    // --- controls by id
    // Makes the template's controls at their places (client coordinates),
    // sets their texts from the string table and wires their notifications.
    void buildControls(const DialogTemplate& dialogTemplate);
    // Adds a control made elsewhere under `id` (a custom or skinned control).
    void addItem(int id, QWidget* widget);
    QWidget* item(int id) const;
    template <class T>
    T* itemAs(int id) const { return qobject_cast<T*>(item(id)); }
    std::vector<int> itemIds() const { return order_; }

    void setItemText(int id, const QString& text);
    QString itemText(int id) const;
    void setItemInt(int id, int value);
    // The control's text as an integer; `ok` false when it is none.
    int itemInt(int id, bool* ok = nullptr) const;
    bool isChecked(int id) const;
    void setChecked(int id, bool checked);
    void showItem(int id, bool show);
    void enableItem(int id, bool enable);
    void moveItem(int id, int x, int y, int width, int height);
    // Selection of a list box or combo box: setting it does not notify, as
    // the original's did not (Qt's own QListWidget::setCurrentRow does).
    void setCurSel(int id, int index);
    int curSel(int id) const;
    // The checked button's index in the radio group that `firstId` begins
    // (-1 when none is checked); setting checks that button alone.
    int radioIndex(int firstId) const;
    void setRadioIndex(int firstId, int index);
    // Data exchange of an integer edit: with save, reads it into `value` when it
    // holds a number from `min` to `max`, else says so in a message box,
    // focuses the control and returns false; without, writes `value` into it.
    bool exchangeInt(int id, int& value, bool save, int min, int max);

    // --- message map
    void onCommand(int id, std::function<void()> handler);
    void onCommandRange(int first, int last, std::function<void(int id)> handler);
    void onNotify(int id, int code, std::function<void()> handler);
    void onMessage(unsigned message, std::function<long(std::uintptr_t, std::intptr_t)> handler);
    // A registered message (platform/MessageBus.h) by name: broadcasts of it
    // from any thread reach `handler` as posted messages on the GUI thread.
    // With `fromOtherProcesses`, the messages that other processes of this
    // user send or post arrive the same way (and a sender's wait ends once
    // the message is queued here); otherwise only this process's
    // broadcasts do. Returns its id (0 when the name is unusable).
    unsigned onRegisteredMessage(std::string_view name, std::function<long(std::uintptr_t, std::intptr_t)> handler,
                                 bool fromOtherProcesses = false);
    void onScroll(std::function<void(const ScrollNotice&)> handler);
    void onTimer(std::function<void(int id)> handler);

    // Dispatches a command now, as a control's notification does; false when
    // nothing handled it. Without a handler, kIdOk and kIdCancel end the dialog.
    bool command(int id, int code = kBnClicked);
    // Queues a command or a message for after the current handler.
    void postCommand(int id, int code = kBnClicked);
    void postMessage(unsigned message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);
    // Delivers a message now; 0 when nothing handles it. A WM_HSCROLL from
    // one of its controls without a handler of its own becomes a scroll notice.
    long sendMessage(unsigned message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);
    void scroll(const ScrollNotice& notice);

    // --- timers by id
    void setTimer(int id, int milliseconds);
    bool stopTimer(int id);
    TimerHost& timers() { return *timers_; }

    // --- keys: key presses and releases with these virtual-key codes never
    // reach this window or its controls (27 Escape, 13 Enter, 32 Space).
    void setKeyFilter(std::initializer_list<int> virtualKeys);

    // --- life
    int doModal();
    // A modal run that only endDialog ends, as the original's: hiding the
    // window (a main dialog that gives the screen to another program, or one
    // that starts hidden, `show` false) does not end it, where Qt's own
    // modal run would. The dialog's result.
    int runUntilEnded(bool show = true);
    void endDialog(int result);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Dialogs' Ok and Cancel without a handler of their own end the dialog.
    void accept() override;
    void reject() override;

private:
    void wire(int id, QWidget* widget, const ControlSpec* spec);
    void scrollFromMessage(std::uintptr_t wParam, std::intptr_t lParam);
    QButtonGroup* groupOf(int id) const;

    std::map<int, QPointer<QWidget>> items_;
    std::vector<int> order_;
    std::map<std::pair<int, int>, std::function<void()>> notifyHandlers_;
    std::vector<std::tuple<int, int, std::function<void(int)>>> rangeHandlers_;
    std::map<unsigned, std::function<long(std::uintptr_t, std::intptr_t)>> messageHandlers_;
    std::function<void(const ScrollNotice&)> scrollHandler_;
    std::function<void(int)> timerHandler_;
    std::unique_ptr<TimerHost> timers_;
    std::set<int> filteredKeys_;
    bool appFilterInstalled_ = false;
    std::vector<QButtonGroup*> groups_;
    std::map<int, QButtonGroup*> groupOfItem_;
    struct Mailbox;
    std::shared_ptr<Mailbox> mailbox_;
    std::vector<std::uint64_t> busTokens_;
};

} // namespace ui
