#pragma once
// The recorder's small skinned dialogs and its camera pad, as the pictures
// are drawn for them and the layout table places them: one table per
// dialog (its background picture and every control's place), the role
// table that names each button role's label, and the pad's buttons. The
// skin generator paints the backgrounds and button pictures from these
// tables and the layout table writes its log-in and pad records from them,
// so pictures and places cannot drift apart.
#include <span>

namespace art {

// What a button does; its picture carries the role's label.
enum class Role { None, Ok, Cancel, Keyboard };

struct RoleLabel {
    Role role;
    const char* label;
};

inline constexpr RoleLabel kRoleLabels[] = {
    {Role::Ok, "OK"},
    {Role::Cancel, "CANCEL"},
    {Role::Keyboard, "KEYS"},
};

constexpr const char* LabelOf(Role role)
{
    for (const RoleLabel& r : kRoleLabels)
        if (r.role == role)
            return r.label;
    return "";
}

// A control of a dialog: a text printed on the background, an edit box or
// a bar (a field sunk into the background under the control), or a button
// (a picture of its own).
enum class Part { Text, Edit, Bar, Button };

struct DialogControl {
    int id;        // control id; 0 for a text of the background
    Part kind;
    int x, y, width, height;
    int bitmap;    // a button's picture
    Role role;     // a button's role
    const char* text;
};

struct DialogLayout {
    int dialog;
    int background; // picture id, 296 x 186
    const char* title;
    std::span<const DialogControl> controls;
};

inline constexpr int kDialogWidth = 296;
inline constexpr int kDialogHeight = 186;

inline constexpr DialogControl kLogInControls[] = {
    {0, Part::Text, 20, 48, 256, 16, 0, Role::None, "Enter your user ID and password."},
    {0, Part::Text, 20, 79, 66, 14, 0, Role::None, "User ID"},
    {0, Part::Text, 20, 100, 66, 14, 0, Role::None, "Password"},
    {1475, Part::Edit, 91, 79, 128, 14, 0, Role::None, nullptr},
    {1476, Part::Edit, 91, 100, 128, 14, 0, Role::None, nullptr},
    {1, Part::Button, 77, 131, 42, 20, 524, Role::Ok, nullptr},
    {2, Part::Button, 128, 131, 42, 20, 521, Role::Cancel, nullptr},
    {3, Part::Button, 179, 131, 42, 20, 527, Role::Keyboard, nullptr},
};

inline constexpr DialogControl kPasswordControls[] = {
    {0, Part::Text, 20, 52, 256, 16, 0, Role::None, "Enter the password."},
    {1184, Part::Edit, 65, 83, 165, 20, 0, Role::None, nullptr},
    {1, Part::Button, 67, 136, 62, 22, 472, Role::Ok, nullptr},
    {2, Part::Button, 167, 136, 62, 22, 471, Role::Cancel, nullptr},
};

inline constexpr DialogControl kShutdownControls[] = {
    {0, Part::Text, 20, 62, 256, 20, 0, Role::None, "Shutting down..."},
    {1245, Part::Bar, 78, 115, 135, 25, 0, Role::None, nullptr},
};

inline constexpr DialogLayout kLogInDialog = {238, 520, "LOG IN", kLogInControls};
inline constexpr DialogLayout kPasswordDialog = {217, 470, "PASSWORD", kPasswordControls};
inline constexpr DialogLayout kShutdownDialog = {220, 516, "SHUTDOWN", kShutdownControls};
inline constexpr const DialogLayout* kDialogs[] = {&kLogInDialog, &kPasswordDialog, &kShutdownDialog};

constexpr const DialogControl& ControlOf(const DialogLayout& layout, int id)
{
    for (const DialogControl& c : layout.controls)
        if (c.id == id)
            return c;
    return layout.controls.front();
}

// The camera pad of the surveillance window, in the window's order (each
// button lies above the ones before it). The diagonal buttons sit in the
// corners of the zoom and focus buttons; the pictures share those corners
// out so that every button keeps a part of its own.
struct PadButton {
    int record; // layout record
    int x, y, width, height;
    int bitmap;
};

inline constexpr PadButton kCameraPad[] = {
    {60, 716, 432, 28, 15, 459}, // Up
    {61, 697, 447, 19, 20, 452}, // Left Up
    {62, 744, 447, 19, 20, 458}, // Right Up
    {63, 681, 467, 16, 28, 450}, // Left
    {64, 763, 467, 16, 28, 456}, // Right
    {65, 716, 515, 28, 15, 433}, // Down
    {66, 697, 495, 19, 20, 451}, // Left Down
    {67, 744, 495, 19, 20, 457}, // Right Down
    {68, 701, 451, 29, 25, 461}, // Zoom In
    {69, 701, 486, 29, 25, 460}, // Zoom Out
    {70, 730, 451, 29, 25, 449}, // Focus Near
    {71, 730, 486, 29, 25, 448}, // Focus Far
};

} // namespace art
