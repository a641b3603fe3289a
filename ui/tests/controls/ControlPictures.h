#pragma once
#include <string>

#include <QImage>
#include <QRgb>
#include <QWidget>

#include "ControlsTestSupport.h"

// Pictures for the tests of the drive list, font combo, grids, calendar and
// time bar: flat colours at known places, so that a test reads from a pixel
// which piece of which picture was drawn there.
namespace control_pictures {

enum : int {
    kFontImages = 523,    // 15 x 12, white with a navy block at (2, 2)-(12, 9)
    kCalendarSheet = 9101, // the search program's sheet layout (face 209 x 176, days 27 x 20, ...)
    kBarBack = 9201,      // 40 x 31, one grey
    kThumbMask = 9202,    // 11 x 31: white columns 0 and 10, black between
    kThumb = 9203,        // 11 x 31: black columns 0 and 10, kThumbColour between
    kDraggedThumb = 9204, // the same in kDraggedColour
    kFocusThumb = 9205,   // the same in kFocusColour
    kMarkBar = 9206,      // 421 x 15: column x in ColumnColour(x)
};

inline constexpr QRgb kNavy = 0xFF000080;
inline constexpr QRgb kBackColour = 0xFF404040;
inline constexpr QRgb kThumbColour = 0xFF20C0E0;
inline constexpr QRgb kDraggedColour = 0xFFE0A020;
inline constexpr QRgb kFocusColour = 0xFFA040E0;

// Colours of the calendar sheet's pieces.
inline constexpr QRgb kFaceColour = 0xFFF0F0E0;
QRgb DayColour(int column, int day); // column 0 plain, 1 marked, 2 selected, 3 unused
QRgb DigitColour(int digit);          // 0 to 11 ('0'-'9', ':', '-')
inline constexpr QRgb kUpArrowColour = 0xFF10E010;
inline constexpr QRgb kDownArrowColour = 0xFFE01010;
inline constexpr QRgb kPreviousColour = 0xFF1010E0;
inline constexpr QRgb kNextColour = 0xFFE0E010;

// The mark bar's column x.
QRgb ColumnColour(int x);

// Makes a module with these pictures (and the schedule grid's cursors as the
// program's own resources) current for its life.
class PictureResources {
public:
    PictureResources();
    ~PictureResources();
    PictureResources(const PictureResources&) = delete;
    PictureResources& operator=(const PictureResources&) = delete;
};

// Runs the posted events and counts the messages `parent` got, each checked
// to be WM_COMMAND from `control` with its id `id` and code 0.
int CommandsFrom(controls_test::RecordingParent& parent, const QWidget* control, int id);

// Compares `image` with data/<name>.png, or writes it there when
// SENTRY_UPDATE_SCREENSHOTS is set. Empty when they match; else what differs.
std::string CompareWithReference(const QImage& image, const char* name);

} // namespace control_pictures
