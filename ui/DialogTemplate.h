#pragma once
#include <functional>
#include <vector>

class QWidget;

namespace ui {

// The kinds of control a dialog template holds (the standard controls of
// the original platform, each made with its Qt counterpart).
enum class ControlKind {
    PushButton,    // QPushButton
    CheckBox,      // QCheckBox, or a checkable QPushButton with kPushLike
    RadioButton,   // QRadioButton, or a checkable QPushButton with kPushLike
    GroupBox,      // QGroupBox, a sibling below the controls it frames
    Label,         // static text (QLabel)
    Edit,          // QLineEdit, or QPlainTextEdit with kMultiline
    Spin,          // SpinButton bound to the control before it in the template
    ComboDropDown, // editable QComboBox
    ComboDropList, // QComboBox
    ListBox,       // QListWidget
    ListView,      // QTreeWidget in report style (rows with columns)
    SliderH,       // QSlider, positions grow to the right
    SliderV,       // QSlider, positions grow downwards
    Progress,      // QProgressBar without text
    Frame,         // a plain rectangle frame (QFrame)
    EtchedLine,    // a horizontal etched separator (QFrame)
    Picture,       // a static showing a picture (QLabel)
    IpAddress,     // an IPv4 address edit (QLineEdit with an input mask)
    Custom,        // made by ControlSpec::create
};

// Style flags of a control in a template.
inline constexpr unsigned kHidden = 0x1;
inline constexpr unsigned kDisabled = 0x2;
inline constexpr unsigned kReadOnly = 0x4;
inline constexpr unsigned kDigits = 0x8;      // an edit that takes digits only
inline constexpr unsigned kPassword = 0x10;   // an edit that hides its text
inline constexpr unsigned kPushLike = 0x20;   // a check box or radio button drawn as a button
inline constexpr unsigned kGroup = 0x40;      // the first radio button of a group
inline constexpr unsigned kMultiline = 0x80;  // an edit of several lines
inline constexpr unsigned kCenter = 0x100;    // centred text (labels, edits)
inline constexpr unsigned kRight = 0x200;     // right-aligned text
inline constexpr unsigned kGridLines = 0x400; // a list view with grid lines

// One control: its id (-1 for texts that nothing addresses), kind, place in
// the dialog's client area, its text (string number, or a fixed text when
// textId is 0) and its flags.
struct ControlSpec {
    int id = -1;
    ControlKind kind = ControlKind::Label;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int textId = 0;
    const char* text = nullptr;
    unsigned flags = 0;
    std::function<QWidget*(QWidget* parent)> create = {};
};

// A dialog's size (0 x 0: keep the window's size), title and controls in
// template order (the order fixes radio groups and spin buddies).
struct DialogTemplate {
    int width = 0;
    int height = 0;
    int titleId = 0;
    const char* title = nullptr;
    std::vector<ControlSpec> controls;
};

} // namespace ui
