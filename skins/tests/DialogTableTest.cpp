// The dialogs and windows of each skin library against tables written out
// here by hand from the dialogs' own descriptions (and the layout records
// of ArtTables.cpp), apart from the tables the pictures are drawn from: each control's picture fits it, each button shows the label of its
// role, the background's edit boxes and bars lie under their controls, and
// no clickable control hides another one shown at the same time.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QFont>
#include <QPainter>

#include "ArtTables.h"
#include "skins/SkinDialogs.h"
#include "ui/Module.h"

namespace {

using art::Role;
using skintest::ThisLibrary;

constexpr QRgb kMagenta = 0xFFFF00FF;

enum class Kind { Button, Static, Edit, Bar, Display, Slider, Calendar };

// The states a dialog shows its controls in: a control lists those it is
// hidden in.
enum State : unsigned { kOnly = 0, kCoverOpen = 1, kCoverClosed = 2 };
constexpr unsigned kStates[] = {kCoverOpen, kCoverClosed};

struct Control {
    int id;
    Kind kind;
    int x, y, width, height;
    int bitmap;
    Role role = Role::None;
    unsigned hiddenIn = 0; // bit per state
};

struct Dialog {
    const char* name;
    int background;
    int width, height;
    std::vector<Control> controls; // in the window's order: later ones lie above
    // Whether which controls show together is known: the export panel applies
    // the search panel's records by index over its own table, whose places
    // overlap in many pairs; its overlaps are left out here.
    bool overlapsKnown = true;
};

constexpr unsigned Bit(State s) { return 1u << s; }

bool IsRecorder() { return std::string(ThisLibrary().name) == "SentryArt"; }

// A record's control: the recorder's kinds are 0 button, 1 static, 2 the
// volume slider, 3 LED display; the players' 0 button, 1 static (the month
// sheet of the calendar is a control of its own), 2 the volume slider, 3
// the time slider, 5 LED display.
Control ControlOf(const skintest::ItemRow& r, int x0 = 0, int y0 = 0)
{
    Kind kind = Kind::Display;
    switch (r.kind) {
    case 0: kind = Kind::Button; break;
    case 1: kind = r.bitmaps[0] == 375 ? Kind::Calendar : Kind::Static; break;
    case 2: kind = Kind::Slider; break;
    case 3: kind = IsRecorder() ? Kind::Display : Kind::Slider; break;
    default: break;
    }
    return {r.index, kind, r.x - x0, r.y - y0, r.w, r.h, static_cast<int>(r.bitmaps[0])};
}

// The surveillance window (dialog 202): its records in the order the window
// applies them; the closed cover hides the layout buttons, the page marks
// and the camera pad, the open cover hides the cover and its closing button.
// Log In and Log Out share a place and are never shown together: Log In is
// shown with the closed cover (logged out), Log Out with the open one.
Dialog SurveillanceWindow()
{
    Dialog d{"surveillance window 202", 400, 800, 600, {}};
    std::vector<skintest::ItemRow> rows = ThisLibrary().items;
    auto order = [](int index) {
        // 0 to 11; each channel's tile, then its mark; 44 to 74; 76, 75, 77.
        if (index < 12)
            return index * 2;
        if (index < 28)
            return 100 + (index - 12) * 2;
        if (index < 44)
            return 101 + (index - 28) * 2;
        if (index == 76)
            return 900;
        if (index == 75)
            return 901;
        if (index == 77)
            return 902;
        return 200 + index;
    };
    std::sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) { return order(a.index) < order(b.index); });
    for (const auto& r : rows) {
        if (r.index > 77)
            continue;
        Control c = ControlOf(r);
        if (r.index == 3 || r.index == 75 || r.index == 77)
            c.hiddenIn = Bit(kCoverOpen); // Log In, Cover Close, the cover
        if (r.index == 2 || r.index == 76 || (r.index >= 46 && r.index <= 74))
            c.hiddenIn = Bit(kCoverClosed); // Log Out, Cover Open, the panel under the cover
        d.controls.push_back(c);
    }
    return d;
}

// The search or export panel (background 401) and its calendar dialog
// (background 374, 371 x 246), whose records (search 58 to 62, export 55
// to 59) place the month sheet and four buttons inside the dialog. The
// search panel's cover: "Cover Off" (12) shown while the panel is open,
// "Cover On" (11) and the cover picture (13) while it is closed, which hides
// the split buttons (14 to 21), "Next Channel" (22) and the page lamps (4
// to 7). The export panel's cover buttons do nothing.
std::vector<Dialog> PlayerWindows()
{
    const bool search = std::string(ThisLibrary().name) == "SifterArt";
    const int firstCalendar = search ? 58 : 55;
    Dialog panel{search ? "search panel" : "export panel", 401, 800, 600, {}};
    Dialog calendar{"calendar dialog", 374, 371, 246, {}};
    for (const auto& r : ThisLibrary().items) {
        if (r.index >= firstCalendar && r.index < firstCalendar + 5) {
            calendar.controls.push_back(ControlOf(r));
            continue;
        }
        Control c = ControlOf(r);
        if (search && (r.index == 11 || r.index == 13))
            c.hiddenIn = Bit(kCoverOpen);
        if (search && (r.index == 12 || (r.index >= 14 && r.index <= 22) || (r.index >= 4 && r.index <= 7)))
            c.hiddenIn = Bit(kCoverClosed);
        panel.controls.push_back(c);
    }
    panel.overlapsKnown = search;
    return {panel, calendar};
}

// The log-in dialog (238): background 520; OK, CANCEL and the keyboard
// button from records 78 to 80, the two edits from records 81 and 82.
Dialog LogInDialog()
{
    return {"log-in dialog 238", 520, 296, 186,
            {
                {1475, Kind::Edit, 91, 79, 128, 14, 0},
                {1476, Kind::Edit, 91, 100, 128, 14, 0},
                {1, Kind::Button, 77, 131, 42, 20, 524, Role::Ok},
                {2, Kind::Button, 128, 131, 42, 20, 521, Role::Cancel},
                {3, Kind::Button, 179, 131, 42, 20, 527, Role::Keyboard},
            }};
}

// The password dialog (217): background 470; the edit at (65, 83) 165 x 20;
// OK with picture 472 at (67, 136), CANCEL with 471 at (167, 136), 62 x 22.
Dialog PasswordDialog()
{
    return {"password dialog 217", 470, 296, 186,
            {
                {1184, Kind::Edit, 65, 83, 165, 20, 0},
                {1, Kind::Button, 67, 136, 62, 22, 472, Role::Ok},
                {2, Kind::Button, 167, 136, 62, 22, 471, Role::Cancel},
            }};
}

// The shutdown progress dialog (220): background 516; the progress bar 1245
// at (78, 115) 135 x 25.
Dialog ShutdownDialog()
{
    return {"shutdown dialog 220", 516, 296, 186, {{1245, Kind::Bar, 78, 115, 135, 25, 0}}};
}

class SKIN_SUITE(DialogTables) : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ui::Module::addSearchFolder(SKIN_DIR);
        module = ui::Module::load(ThisLibrary().name);
    }
    static void TearDownTestSuite() { module.reset(); }
    static QImage picture(int id)
    {
        return module ? module->bitmap(id).convertToFormat(QImage::Format_RGB32) : QImage();
    }
    static std::vector<Dialog> dialogs()
    {
        if (IsRecorder())
            return {SurveillanceWindow(), LogInDialog(), PasswordDialog(), ShutdownDialog()};
        return PlayerWindows();
    }

    static std::shared_ptr<ui::Module> module;
};

std::shared_ptr<ui::Module> SKIN_SUITE(DialogTables)::module;

int CellsOf(Kind kind)
{
    return kind == Kind::Button ? 4 : kind == Kind::Static ? 3 : 0;
}

bool Clickable(Kind kind)
{
    return kind == Kind::Button || kind == Kind::Edit || kind == Kind::Slider || kind == Kind::Calendar;
}

// The pixels of a control where it shows and takes clicks, in the dialog's
// coordinates: the non-magenta pixels of a button's first cell, the whole
// rectangle of any other control.
std::vector<QPoint> ShapeOf(const Control& c, const QImage& strip)
{
    std::vector<QPoint> out;
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
            if (c.kind != Kind::Button || strip.pixel(x, y) != kMagenta)
                out.emplace_back(c.x + x, c.y + y);
    return out;
}

// The light glyph pixels of a picture's first cell, cropped to their bounds.
QImage Ink(const QImage& cell)
{
    QRect bounds;
    for (int y = 0; y < cell.height(); ++y)
        for (int x = 0; x < cell.width(); ++x)
            if (cell.pixel(x, y) != kMagenta && qGray(cell.pixel(x, y)) > 160)
                bounds |= QRect(x, y, 1, 1);
    QImage ink(bounds.size(), QImage::Format_Grayscale8);
    ink.fill(0);
    for (int y = 0; y < bounds.height(); ++y)
        for (int x = 0; x < bounds.width(); ++x) {
            const QRgb p = cell.pixel(bounds.left() + x, bounds.top() + y);
            if (p != kMagenta && qGray(p) > 160)
                ink.setPixel(x, y, 255);
        }
    return ink;
}

// How well `text` in bold DejaVu Sans, at the size that fits the ink's
// bounds, covers the ink: 0 (not at all) to 1 (the same pixels).
double Likeness(const QImage& ink, const QString& text)
{
    double best = 0;
    for (int size = 5; size <= 40; ++size) {
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(size);
        font.setBold(true);
        QImage canvas(ink.width() + 40 + size * text.size(), size * 2 + 20, QImage::Format_RGB32);
        canvas.fill(Qt::black);
        {
            QPainter g(&canvas);
            g.setFont(font);
            g.setPen(Qt::white);
            g.drawText(QPointF(10, size + 10), text);
        }
        const QImage drawn = Ink(canvas);
        if (std::abs(drawn.width() - ink.width()) > 2 || std::abs(drawn.height() - ink.height()) > 2)
            continue;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                int both = 0, either = 0;
                for (int y = -2; y < ink.height() + 2; ++y)
                    for (int x = -2; x < ink.width() + 2; ++x) {
                        const bool a = ink.rect().contains(x, y) && qGray(ink.pixel(x, y)) > 0;
                        const bool b = drawn.rect().contains(x + dx, y + dy) && qGray(drawn.pixel(x + dx, y + dy)) > 0;
                        both += a && b;
                        either += a || b;
                    }
                if (either > 0)
                    best = std::max(best, double(both) / either);
            }
    }
    return best;
}

TEST_F(SKIN_SUITE(DialogTables), EveryPictureFitsItsControl)
{
    ASSERT_TRUE(module);
    for (const Dialog& d : dialogs()) {
        SCOPED_TRACE(::testing::Message() << "" << d.name);
        EXPECT_EQ(picture(d.background).size(), QSize(d.width, d.height));
        for (const Control& c : d.controls) {
            if (c.bitmap == 0 || CellsOf(c.kind) == 0)
                continue;
            EXPECT_EQ(picture(c.bitmap).size(), QSize(CellsOf(c.kind) * c.width, c.height)) << "picture " << c.bitmap;
        }
    }
}

TEST_F(SKIN_SUITE(DialogTables), EveryButtonShowsTheLabelOfItsRole)
{
    ASSERT_TRUE(module);
    int checked = 0;
    for (const Dialog& d : dialogs())
        for (const Control& c : d.controls) {
            if (c.role == Role::None)
                continue;
            SCOPED_TRACE(::testing::Message() << d.name << " control " << c.id << " picture " << c.bitmap);
            const QImage ink = Ink(picture(c.bitmap).copy(0, 0, c.width, c.height));
            ASSERT_FALSE(ink.isNull());
            const QString expected = QString::fromLatin1(art::LabelOf(c.role));
            QString shown;
            double best = 0;
            for (const art::RoleLabel& r : art::kRoleLabels) {
                const double likeness = Likeness(ink, QString::fromLatin1(r.label));
                if (likeness > best) {
                    best = likeness;
                    shown = QString::fromLatin1(r.label);
                }
            }
            EXPECT_EQ(shown.toStdString(), expected.toStdString()) << "likeness " << best;
            EXPECT_GT(best, 0.5);
            ++checked;
        }
    EXPECT_EQ(checked, IsRecorder() ? 5 : 0);
}

// An edit box or a bar sits on a field of one colour that fills the
// control's rectangle and stops at its edges; no such field lies elsewhere.
TEST_F(SKIN_SUITE(DialogTables), FieldsLieUnderTheirControls)
{
    ASSERT_TRUE(module);
    int checked = 0;
    for (const Dialog& d : dialogs()) {
        const QImage back = picture(d.background);
        std::vector<QRect> fields;
        for (const Control& c : d.controls)
            if (c.kind == Kind::Edit || c.kind == Kind::Bar)
                fields.emplace_back(c.x, c.y, c.width, c.height);
        for (const QRect& f : fields) {
            SCOPED_TRACE(::testing::Message() << d.name << " field at " << f.x() << ", " << f.y());
            const QRgb colour = back.pixel(f.center());
            EXPECT_NE(colour, kMagenta);
            int inside = 0;
            for (int y = f.top(); y <= f.bottom(); ++y)
                for (int x = f.left(); x <= f.right(); ++x)
                    inside += back.pixel(x, y) == colour;
            EXPECT_GE(inside, f.width() * f.height() * 95 / 100);
            // The ring two to four pixels outside is of other colours.
            int ring = 0, ringSame = 0;
            const QRect outer = f.adjusted(-4, -4, 4, 4), inner = f.adjusted(-2, -2, 2, 2);
            for (int y = outer.top(); y <= outer.bottom(); ++y)
                for (int x = outer.left(); x <= outer.right(); ++x)
                    if (!inner.contains(x, y)) {
                        ++ring;
                        ringSame += back.pixel(x, y) == colour;
                    }
            EXPECT_LE(ringSame, ring / 10);
            // Nowhere else in the picture.
            int stray = 0;
            for (int y = 0; y < back.height(); ++y)
                for (int x = 0; x < back.width(); ++x)
                    if (back.pixel(x, y) == colour &&
                        std::none_of(fields.begin(), fields.end(), [&](const QRect& r) { return r.contains(x, y); }))
                        ++stray;
            EXPECT_LE(stray, f.width() * f.height() / 50);
            ++checked;
        }
    }
    EXPECT_EQ(checked, IsRecorder() ? 4 : 0);
}

// Controls shown together do not share a pixel where both take clicks;
// where the table lets their rectangles overlap, the upper one is shaped
// round the lower one, and each keeps at least a third of its rectangle.
TEST_F(SKIN_SUITE(DialogTables), ControlsShownTogetherLeaveEachOtherUsable)
{
    ASSERT_TRUE(module);
    int overlapping = 0;
    for (const Dialog& d : dialogs()) {
        if (!d.overlapsKnown)
            continue;
        for (unsigned state : kStates) {
            if (state != kCoverOpen && std::none_of(d.controls.begin(), d.controls.end(),
                                                    [](const Control& c) { return c.hiddenIn != 0; }))
                continue; // one state only
            std::vector<std::pair<const Control*, std::vector<QPoint>>> shown;
            for (const Control& c : d.controls)
                if (Clickable(c.kind) && !(c.hiddenIn & Bit(static_cast<State>(state))))
                    shown.emplace_back(&c, ShapeOf(c, c.kind == Kind::Button ? picture(c.bitmap) : QImage()));
            for (std::size_t i = 0; i < shown.size(); ++i) {
                const Control& a = *shown[i].first;
                SCOPED_TRACE(::testing::Message() << d.name << " state " << state << " control " << a.id);
                EXPECT_GE(shown[i].second.size() * 3, std::size_t(a.width * a.height));
                const QRect ra(a.x, a.y, a.width, a.height);
                for (std::size_t j = i + 1; j < shown.size(); ++j) {
                    const Control& b = *shown[j].first;
                    if (!ra.intersects(QRect(b.x, b.y, b.width, b.height)))
                        continue;
                    ++overlapping;
                    int shared = 0;
                    for (const QPoint& p : shown[i].second)
                        shared += std::count(shown[j].second.begin(), shown[j].second.end(), p) > 0;
                    EXPECT_EQ(shared, 0) << "control " << b.id << " covers " << shared << " pixels of it";
                }
            }
        }
    }
    EXPECT_EQ(overlapping, IsRecorder() ? 4 : 0); // the four corners of the camera pad
}

} // namespace
