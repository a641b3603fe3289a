/*
 * Drives a CSkinSlider with synthetic mouse and key events and checks three results: the position
 * it reports, the scroll messages it posts to its parent and the pixels it paints. In most tests a
 * recording parent stores the raw messages; the last one uses a dialog instead, to check what it
 * makes of them. Positions change while the event is handled, but messages are posted and arrive
 * when the event queue is pumped. The range is set to 0 to 3599, yet its far end counts as
 * position 3600.
 */
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>

#include "ControlPictures.h"
#include "ControlsTestSupport.h"
#include "ui/Dialog.h"
#include "ui/controls/CSkinSlider.h"

namespace {

using namespace controls_test;
using namespace control_pictures;

constexpr int kSliderId = 1060;
constexpr QRgb kRed = 0xFFFF0000; // 0x0000FF as a Windows colour

// The search program's time bar: 437 x 31, range 0 to 3599, margin 8, a
// thumb 11 wide. Track 437 - 16 - 11 = 410 pixels; mark area x 8 to 428,
// usable width 419, y 8 to 22.
struct SliderFixture {
    // Declared first so that the pictures exist before the constructor body loads them, and are
    // destroyed after the parent, which deletes the slider as its Qt child.
    PictureResources pictures;
    RecordingParent parent;
    CSkinSlider* slider = new CSkinSlider(&parent);
    // Kept for the tests to check, because a fatal gtest assertion cannot be used inside a
    // constructor.
    bool barLoaded = false;

    explicit SliderFixture(int barId = kMarkBar, int width = 437)
    {
        ui::setControlId(slider, kSliderId);
        slider->setGeometry(0, 0, width, 31);
        slider->SetRange(0, 3599);
        barLoaded = slider->SetBitmaps(kBarBack, kThumbMask, kThumb, kDraggedThumb, 0, barId, 8);
    }
    // (code, position) of the WM_HSCROLL messages posted so far, then forgotten.
    std::vector<std::pair<int, int>> notices()
    {
        // The slider posts its messages, so the queue has to run before they show up in
        // parent.messages.
        pumpEvents();
        std::vector<std::pair<int, int>> out;
        for (const auto& m : parent.messages) {
            EXPECT_EQ(m.message, ui::kWmHScroll);
            EXPECT_EQ(m.lParam, reinterpret_cast<std::intptr_t>(slider));
            // Win32 layout: the scroll code is in the low 16 bits of wParam and the position in
            // the bits above them.
            out.emplace_back(static_cast<int>(m.wParam & 0xFFFF), static_cast<int>(m.wParam >> 16));
        }
        // Emptied so that the next call reports just what happened since this one; the tests check
        // one gesture at a time this way.
        parent.messages.clear();
        return out;
    }
    // sendEvent runs the handler before it returns, so GetPos can be read straight after. Press
    // and release are separate calls because the slider reports them separately.
    void key(int key, QEvent::Type type = QEvent::KeyPress)
    {
        QKeyEvent event(type, key, Qt::NoModifier);
        QApplication::sendEvent(slider, &event);
    }
};

using Notices = std::vector<std::pair<int, int>>;

// One slider goes through several drags, and the position left by one decides what the next one
// sends, so the order of the gestures matters. A release posts the track code if it moves the
// thumb itself, and the position code if the value differs from the one before the press.
TEST(SkinSlider, DraggingNotifiesOnlyAtTheRelease)
{
    SliderFixture f;
    ASSERT_TRUE(f.barLoaded);
    // Mouse x to position: trunc(3600 / 410 x (x - 5 - 8)).
    mousePress(f.slider, {113, 15});
    EXPECT_TRUE(f.slider->IsDragging());
    // The offset of 13 is half the thumb, 5, plus the margin, 8. 3600 / 410 x 100 = 878.05, cut to
    // 878; likewise 200 pixels give 1756.1 and 300 give 2634.1. The press itself already moves the
    // thumb.
    EXPECT_EQ(f.slider->GetPos(), 878);
    mouseMove(f.slider, {213, 15}, Qt::LeftButton);
    EXPECT_EQ(f.slider->GetPos(), 1756);
    // The owner's own updates wait while the thumb is held.
    f.slider->SetPosition(100, true);
    EXPECT_EQ(f.slider->GetPos(), 1756);
    EXPECT_EQ(f.notices(), Notices{});
    mouseRelease(f.slider, {313, 15});
    EXPECT_FALSE(f.slider->IsDragging());
    EXPECT_EQ(f.slider->GetPos(), 2634);
    EXPECT_EQ(f.notices(), (Notices{{ui::kSbThumbTrack, 2634}, {ui::kSbThumbPosition, 2634}}));

    // Released where the last move left it: the thumb position alone.
    mousePress(f.slider, {113, 15});
    mouseRelease(f.slider, {113, 15});
    // The press took the value from 2634 to 878, so there is a change to report although the
    // release adds no movement.
    EXPECT_EQ(f.notices(), (Notices{{ui::kSbThumbPosition, 878}}));
    // A click on the thumb that changes nothing sends nothing.
    mousePress(f.slider, {113, 15});
    mouseRelease(f.slider, {113, 15});
    EXPECT_EQ(f.notices(), Notices{});

    // Far outside: the ends of the range.
    mousePress(f.slider, {-100, 15});
    // x -100 gives a negative offset, held at 0. The track ends at x 13 + 410 = 423, so 900 is
    // held at 3600.
    EXPECT_EQ(f.slider->GetPos(), 0);
    mouseRelease(f.slider, {900, 15});
    EXPECT_EQ(f.slider->GetPos(), 3600);
    EXPECT_EQ(f.notices(), (Notices{{ui::kSbThumbTrack, 3600}, {ui::kSbThumbPosition, 3600}}));
    // With the drag over, the owner's updates take effect again.
    f.slider->SetPosition(100, true);
    EXPECT_EQ(f.slider->GetPos(), 100);
}

TEST(SkinSlider, Keys)
{
    SliderFixture f;
    // Each row starts from the position the row before it left, so the rows cannot be reordered. A
    // key that runs into an end of the range still sends its code: Left at 0 posts kSbLineUp with
    // position 0.
    struct {
        int key;
        int position, code;
    } cases[] = {
        {Qt::Key_End, 3600, ui::kSbBottom},     {Qt::Key_PageDown, 3600, ui::kSbPageDown},
        {Qt::Key_Right, 3600, ui::kSbLineDown}, {Qt::Key_PageUp, 3590, ui::kSbPageUp},
        {Qt::Key_Left, 3589, ui::kSbLineUp},    {Qt::Key_Home, 0, ui::kSbTop},
        {Qt::Key_Left, 0, ui::kSbLineUp},       {Qt::Key_PageUp, 0, ui::kSbPageUp},
        {Qt::Key_PageDown, 10, ui::kSbPageDown}, {Qt::Key_Right, 11, ui::kSbLineDown},
    };
    for (const auto& c : cases) {
        f.key(c.key);
        EXPECT_EQ(f.slider->GetPos(), c.position) << c.key;
        f.key(c.key, QEvent::KeyRelease);
        EXPECT_EQ(f.notices(), (Notices{{c.code, c.position}, {ui::kSbEndScroll, c.position}})) << c.key;
    }
    // A key without a scroll meaning is silent on its release too, so no stray kSbEndScroll may
    // appear.
    f.key(Qt::Key_A);
    f.key(Qt::Key_A, QEvent::KeyRelease);
    EXPECT_EQ(f.notices(), Notices{});
    EXPECT_EQ(f.slider->GetLineSize(), 1);
    EXPECT_EQ(f.slider->GetPageSize(), 10);
}

TEST(SkinSlider, MarksRevealTheBarPicture)
{
    SliderFixture f;
    // The column is trunc(value x 419 / 3600): 900 gives 104.75, so 104, and 1800 gives 209.5, so
    // 209. Adding the margin of 8 gives x, and both end columns are painted.
    f.slider->AddMark(900, 1800);   // columns 104 to 209: x 112 to 217
    f.slider->AddMark(2700, 2700);  // start = end: not drawn (x 322)
    f.slider->AddMark(3000, 2900);  // start > end: not drawn (x 357)
    f.slider->SetPosition(3600, false); // thumb at trunc(3600 x 410 / 3600) + 8 = 418
    const QImage shot = render(f.slider);
    // The samples sit on both sides of the mark's edges (x 111 and 112, 217 and 218, y 7 and 8, 22
    // and 23), so an error of one pixel fails. ColumnColour takes the picture's column, x - 8,
    // which also checks that the picture is aligned with the mark area.
    struct {
        int x, y;
        QRgb colour;
    } pixels[] = {
        {111, 15, kBackColour}, {112, 15, ColumnColour(104)}, {112, 8, ColumnColour(104)},
        {112, 22, ColumnColour(104)}, {112, 7, kBackColour}, {112, 23, kBackColour},
        {160, 15, ColumnColour(152)}, {217, 15, ColumnColour(209)}, {218, 15, kBackColour},
        {322, 15, kBackColour}, {357, 15, kBackColour},
        // The thumb: its first and last columns show what is under them.
        {417, 15, kBackColour}, {418, 15, kBackColour}, {419, 0, kThumbColour}, {427, 30, kThumbColour},
        {428, 15, kBackColour}, {0, 0, kBackColour}, {436, 30, kBackColour},
    };
    for (const auto& p : pixels)
        EXPECT_EQ(shot.pixel(p.x, p.y), p.colour) << p.x << "," << p.y;

    // The whole hour: columns 0 to 419, x 8 to 427, under the thumb too.
    f.slider->ClearMarks();
    EXPECT_EQ(f.slider->MarkCount(), 0);
    f.slider->AddMark(0, 3600);
    f.slider->SetPosition(1800, false); // thumb at 205 + 8 = 213
    const QImage whole = render(f.slider);
    EXPECT_EQ(whole.pixel(7, 15), kBackColour);
    EXPECT_EQ(whole.pixel(8, 15), ColumnColour(0));
    EXPECT_EQ(whole.pixel(427, 15), ColumnColour(419));
    EXPECT_EQ(whole.pixel(428, 15), kBackColour);
    // The thumb covers x 213 to 223. Its outer columns let the mark through, here column 213 - 8 =
    // 205.
    EXPECT_EQ(whole.pixel(213, 15), ColumnColour(205));
    EXPECT_EQ(whole.pixel(214, 15), kThumbColour);
    EXPECT_EQ(whole.pixel(223, 15), ColumnColour(215));
    EXPECT_EQ(CompareWithReference(whole, "time_bar"), "");
}

TEST(SkinSlider, WithoutTheBarPictureMarksAreRed)
{
    // No bar picture loads for 4242, but the marks keep the same geometry and are filled with
    // plain red.
    SliderFixture f(4242);
    EXPECT_FALSE(f.barLoaded);
    EXPECT_FALSE(f.slider->HasBarPicture());
    f.slider->AddMark(900, 1800);
    const QImage shot = render(f.slider);
    EXPECT_EQ(shot.pixel(111, 15), kBackColour);
    EXPECT_EQ(shot.pixel(112, 8), kRed);
    EXPECT_EQ(shot.pixel(217, 22), kRed);
    EXPECT_EQ(shot.pixel(218, 15), kBackColour);
    EXPECT_EQ(shot.pixel(150, 23), kBackColour);
}

TEST(SkinSlider, MarksBeyondTheLimitAreDropped)
{
    SliderFixture f;
    // Start equals end in each of these marks, so they fill the list without painting a pixel. A
    // coloured pixel at x 160 could then come only from the mark added past the limit.
    for (int i = 0; i < CSkinSlider::kMaxMarks; ++i)
        f.slider->AddMark(i % 3600, i % 3600); // none drawn
    EXPECT_EQ(f.slider->MarkCount(), CSkinSlider::kMaxMarks);
    f.slider->AddMark(900, 1800);
    EXPECT_EQ(f.slider->MarkCount(), CSkinSlider::kMaxMarks);
    f.slider->SetPosition(0, false);
    EXPECT_EQ(render(f.slider).pixel(160, 15), kBackColour);
    f.slider->ClearMarks();
    // Starting from -2 shows that GetSelection writes both outputs; after ClearMarks they are 0.
    int start = -2, end = -2;
    f.slider->GetSelection(&start, &end);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 0);
    // Clearing made room, so the mark refused above is now accepted and drawn.
    f.slider->AddMark(900, 1800);
    EXPECT_EQ(render(f.slider).pixel(160, 15), ColumnColour(152));
}

TEST(SkinSlider, ThumbLooks)
{
    SliderFixture f;
    QWidget* window = &f.parent;
    window->resize(500, 100);
    window->show();
    // A widget has keyboard focus only in the active window, so the hasFocus check below depends
    // on showing and activating the parent first.
    QApplication::setActiveWindow(window);
    f.slider->SetPosition(0, false); // thumb at 8
    f.slider->clearFocus();
    EXPECT_EQ(render(f.slider).pixel(12, 15), kThumbColour);
    // x 13 is the middle of the thumb at position 0 (13 - 5 - 8 = 0), so press and release leave
    // the value alone and no notice follows.
    mousePress(f.slider, {13, 15});
    ASSERT_TRUE(f.slider->IsDragging());
    EXPECT_EQ(render(f.slider).pixel(12, 15), kDraggedColour);
    mouseRelease(f.slider, {13, 15});
    // Focused: the focus look, which defaults to the normal thumb.
    EXPECT_TRUE(f.slider->hasFocus());
    EXPECT_EQ(render(f.slider).pixel(12, 15), kThumbColour);
    EXPECT_EQ(f.notices(), Notices{});
}

TEST(SkinSlider, NarrowerThanItsThumb)
{
    // The track comes to -7 pixels, so a mouse x has no position to map to: dragging leaves 1800
    // in place and the thumb stays at the margin.
    SliderFixture f(kMarkBar, 20); // track 20 - 16 - 11 < 0
    f.slider->AddMark(0, 3600);
    f.slider->SetPosition(1800, false);
    EXPECT_EQ(f.slider->ThumbX(), 8);
    mousePress(f.slider, {15, 15});
    mouseMove(f.slider, {2, 15}, Qt::LeftButton);
    mouseRelease(f.slider, {19, 15});
    EXPECT_EQ(f.slider->GetPos(), 1800);
    EXPECT_EQ(f.notices(), Notices{});
    const QImage shot = render(f.slider);
    // Usable mark width 20 - 16 - 2 = 2: columns 0 to 2 at x 8 to 10.
    EXPECT_EQ(shot.pixel(8, 15), ColumnColour(0));
    // The thumb covers x 8 to 18 and hides columns 1 and 2; column 0 shows through its first
    // column.
    EXPECT_EQ(shot.pixel(9, 15), kThumbColour);
    EXPECT_EQ(shot.pixel(19, 15), kBackColour);
    EXPECT_EQ(shot.pixel(0, 15), kBackColour);
}

TEST(SkinSlider, DialogParentGetsScrollNotices)
{
    PictureResources pictures;
    ui::Dialog dialog(nullptr, ui::Dialog::Kind::Child);
    auto* slider = new CSkinSlider(&dialog);
    slider->setGeometry(0, 0, 437, 31);
    slider->SetRange(0, 3599);
    slider->SetBitmaps(kBarBack, kThumbMask, kThumb, kDraggedThumb, 0, kMarkBar, 8);
    dialog.addItem(kSliderId, slider);
    std::vector<ui::ScrollNotice> notices;
    dialog.onScroll([&](const ui::ScrollNotice& n) { notices.push_back(n); });
    QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
    QApplication::sendEvent(slider, &end);
    pumpEvents();
    // A press alone gives one notice, as kSbEndScroll belongs to the key release, which is not
    // sent here.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].id, kSliderId);
    EXPECT_EQ(notices[0].code, ui::kSbBottom);
    EXPECT_EQ(notices[0].position, 3600);
    EXPECT_FALSE(notices[0].vertical);
    // A message naming no control of the dialog is no notice.
    dialog.postMessage(ui::kWmHScroll, ui::makeWParam(ui::kSbTop, 0), 12345);
    pumpEvents();
    EXPECT_EQ(notices.size(), 1u);
}

} // namespace
