/*
 * Checks a button drawn from a strip of four pictures: how the strip shapes it, which picture goes
 * with which state, and how presses turn into clicks, toggles and repeated commands. Most tests
 * share a fixture whose parent records the messages it receives and whose timers move only when a
 * test advances them. An ordinary click acts during the release itself, but repeated commands, the
 * end of a repeat and the clearing of other radio buttons are posted, so those tests call
 * pumpEvents before they look. Timing therefore takes two steps, advancing the timers and then
 * pumping.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFocusEvent>
#include <QKeyEvent>

#include "ControlsTestSupport.h"
#include "ui/Dialog.h"
#include "ui/TimerHost.h"
#include "ui/controls/CSkinButton.h"

namespace {

using namespace controls_test;
using Kind = CSkinButton::Kind;

constexpr int kId = 1041;

class SkinButtonTest : public ::testing::Test {
protected:
    // The repeat settings are static and shared by all buttons. Setting them before each test
    // keeps the values of RepeatTimingFollowsTheKeyboardSettings from reaching the next one. Here
    // they mean a first delay of 500 ms and a period of 28 ms.
    void SetUp() override { CSkinButton::SetKeyboardRepeat(1, 31); }

    // The parent owns the button, and all buttons made here share one id, so messages from several
    // of them can be told apart only by the pointer in lParam. The strip is checked with EXPECT
    // because ASSERT returns without a value and doesn't compile in a function that returns one.
    CSkinButton* makeButton(Kind kind = Kind::PushButton)
    {
        auto* button = new CSkinButton(&parent, kind);
        ui::setControlId(button, kId);
        button->setText(QStringLiteral("Up"));
        EXPECT_TRUE(button->SetBitmaps(kButtonStrip, 20, 10));
        button->move(10, 10);
        return button;
    }

    // The colour at the middle of the drawn button.
    static QRgb shown(CSkinButton* button) { return render(button).pixel(10, 5) | 0xFF000000; }

    // Picks the command messages out of the record, leaving out others such as kRepeatEnded. The
    // result is a copy of the moment: posted messages appear only after pumpEvents, and a later
    // message needs a new call.
    std::vector<RecordingParent::Message> commands() const
    {
        std::vector<RecordingParent::Message> out;
        for (const auto& m : parent.messages)
            if (m.message == ui::kWmCommand)
                out.push_back(m);
        return out;
    }

    // The order matters at the end of a test: members go in reverse, so the parent and its buttons
    // are destroyed while the fake timers and the resources still exist.
    TestResources resources;
    ui::ScopedFakeTimers timers;
    RecordingParent parent;
};

TEST(SkinButtonKind, FromTheLowByteOfTheStyle)
{
    // The last entries carry bits above the low byte: 0x10009 and 0x1003 must give the same kinds
    // as 0x09 and 0x03.
    struct {
        unsigned style;
        Kind kind;
    } cases[] = {
        {0x00, Kind::PushButton},  {0x01, Kind::PushButton},  {0x02, Kind::PushButton}, // (default) push, check box
        {0x03, Kind::CheckBox},    {0x0B, Kind::CheckBox},    {0x06, Kind::PushButton}, // auto check, owner-draw, 3-state
        {0x04, Kind::PushButton},  {0x09, Kind::RadioButton}, {0x10009, Kind::RadioButton},
        {0x1003, Kind::CheckBox},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CSkinButton::KindFromStyle(c.style), c.kind) << std::hex << c.style;
}

TEST_F(SkinButtonTest, StripOfFourCellsShapesAndSizesTheButton)
{
    CSkinButton* button = makeButton();
    EXPECT_TRUE(button->HasBitmaps());
    EXPECT_EQ(button->size(), QSize(20, 10));
    EXPECT_EQ(button->pos(), QPoint(10, 10));
    EXPECT_EQ(button->toolTip(), QStringLiteral("Up"));
    // The window region is the first cell without its magenta corners.
    EXPECT_FALSE(button->mask().contains(QPoint(0, 0)));
    EXPECT_FALSE(button->mask().contains(QPoint(19, 9)));
    EXPECT_TRUE(button->mask().contains(QPoint(1, 0)));
    EXPECT_TRUE(button->mask().contains(QPoint(10, 5)));
    EXPECT_EQ(shown(button), CellColour(0));
}

TEST_F(SkinButtonTest, StripOfAnotherSizeIsRefused)
{
    auto* button = new CSkinButton(&parent);
    button->resize(33, 17);
    // Each entry fails for one reason: no such strip for the first two, a strip of the wrong width
    // for the next two, and a good strip asked for with a size one pixel off for the last two.
    struct {
        int id, w, h;
    } refused[] = {{0, 20, 10}, {12345, 20, 10}, {kThreeCellStrip, 20, 10}, {kWideStrip, 20, 10},
                   {kButtonStrip, 19, 10}, {kButtonStrip, 20, 9}};
    for (const auto& r : refused) {
        EXPECT_FALSE(button->SetBitmaps(r.id, r.w, r.h)) << r.id;
        EXPECT_FALSE(button->HasBitmaps());
    }
    // Without pictures it keeps its size and draws the button face in every state.
    EXPECT_EQ(button->size(), QSize(33, 17));
    EXPECT_EQ(render(button).pixel(5, 5), button->palette().color(QPalette::Button).rgb());
    // A later good strip replaces everything.
    EXPECT_TRUE(button->SetBitmaps(kButtonStrip, 20, 10));
    EXPECT_EQ(button->size(), QSize(20, 10));
}

TEST_F(SkinButtonTest, AllTransparentFirstCellMakesTheButtonInvisibleToTheMouse)
{
    auto* button = new CSkinButton(&parent);
    // Qt takes an empty region as no mask at all, so a mask can't express a button without visible
    // pixels. The attribute lets the mouse through instead, and it has to be taken back when a
    // visible strip follows.
    EXPECT_TRUE(button->SetBitmaps(kEmptyStrip, 20, 10));
    EXPECT_TRUE(button->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The fill colour given to render comes through unchanged, so the button painted nothing.
    EXPECT_EQ(render(button, 0xFF123456).pixel(10, 5), 0xFF123456u);
    EXPECT_TRUE(button->SetBitmaps(kButtonStrip, 20, 10));
    EXPECT_FALSE(button->testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST_F(SkinButtonTest, CellFollowsTheState)
{
    // The cells are 0 for normal, 1 for pushed, 2 for the mouse over the button and 3 for
    // disabled.
    CSkinButton* button = makeButton();
    EXPECT_EQ(button->CurrentCell(), 0);
    mouseMove(button, {10, 5});
    EXPECT_TRUE(button->IsMouseOver());
    EXPECT_EQ(button->CurrentCell(), 2);
    EXPECT_EQ(shown(button), CellColour(2));

    // The simulated moves don't carry a real cursor away from the button, so the leave event has
    // to be sent by hand. sendEvent delivers it before it returns, and no pumping is needed.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(button, &leave);
    EXPECT_EQ(button->CurrentCell(), 0);

    mousePress(button, {10, 5});
    EXPECT_EQ(button->CurrentCell(), 1);
    EXPECT_EQ(shown(button), CellColour(1));
    mouseRelease(button, {10, 5});

    button->setEnabled(false);
    EXPECT_EQ(button->CurrentCell(), 3);
    EXPECT_EQ(shown(button), CellColour(3));
}

TEST_F(SkinButtonTest, PushButtonNeverStaysChecked)
{
    CSkinButton* push = makeButton(Kind::PushButton);
    // A push button ignores SetCheck. A check box keeps it and shows it with cell 1, the same
    // picture as for a button held down.
    push->SetCheck(true);
    EXPECT_FALSE(push->GetCheck());
    CSkinButton* check = makeButton(Kind::CheckBox);
    check->SetCheck(true);
    EXPECT_TRUE(check->GetCheck());
    EXPECT_EQ(check->CurrentCell(), 1);
}

TEST_F(SkinButtonTest, ClickReachesTheWindowOnlyWhenReleasedOverTheButton)
{
    // A real dialog stands in for the recording parent because the test needs the handler
    // registered with onCommand to run. The count is right straight after the release, without
    // pumping: this command isn't posted.
    ui::Dialog dialog(nullptr, ui::Dialog::Kind::Child);
    auto* button = new CSkinButton(&dialog);
    button->SetBitmaps(kButtonStrip, 20, 10);
    dialog.addItem(kId, button);
    int clicks = 0;
    dialog.onCommand(kId, [&] { ++clicks; });

    mousePress(button, {10, 5});
    mouseRelease(button, {10, 5});
    EXPECT_EQ(clicks, 1);

    mousePress(button, {10, 5});
    // x 40 lies outside the 20 pixel button. Leaving only lifts the pushed look; the press goes
    // on, so coming back pushes the button again.
    mouseMove(button, {40, 5}, Qt::LeftButton);
    EXPECT_FALSE(button->isDown()); // the pushed look follows the cursor
    mouseMove(button, {5, 5}, Qt::LeftButton);
    EXPECT_TRUE(button->isDown());
    mouseMove(button, {0, 0}, Qt::LeftButton); // a transparent corner is not the button
    EXPECT_FALSE(button->isDown());
    mouseRelease(button, {40, 5});
    EXPECT_EQ(clicks, 1);
}

TEST_F(SkinButtonTest, CheckBoxTogglesOnReleaseAndOnSpace)
{
    CSkinButton* box = makeButton(Kind::CheckBox);
    mousePress(box, {10, 5});
    mouseRelease(box, {10, 5});
    EXPECT_TRUE(box->GetCheck());
    // The second press is released at x 30, off the button, and must not toggle. The box is
    // therefore still checked when the space bar is tried, and a key press with its release
    // unchecks it.
    mousePress(box, {10, 5});
    mouseRelease(box, {30, 5});
    EXPECT_TRUE(box->GetCheck());
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QCoreApplication::sendEvent(box, &space);
    QKeyEvent spaceUp(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QCoreApplication::sendEvent(box, &spaceUp);
    EXPECT_FALSE(box->GetCheck());
}

TEST_F(SkinButtonTest, RadioButtonsClearEachOtherByPostedMessage)
{
    CSkinButton* a = makeButton(Kind::RadioButton);
    CSkinButton* b = makeButton(Kind::RadioButton);
    CSkinButton* other = makeButton(Kind::RadioButton);
    // The other two stay in the default group. Moving this one to group 1 lets it stay checked
    // beside b and keeps it out of reach of the message from a.
    other->SetRadioGroup(1);
    b->SetCheck(true);
    other->SetCheck(true);

    mousePress(a, {10, 5});
    mouseRelease(a, {10, 5});
    EXPECT_TRUE(a->GetCheck());
    EXPECT_TRUE(b->GetCheck()); // not yet: the message is on its way
    pumpEvents();
    EXPECT_FALSE(b->GetCheck());
    // The sender must not be cleared by its own message, so a is looked at again after the
    // pumping.
    EXPECT_TRUE(a->GetCheck());
    EXPECT_TRUE(other->GetCheck()); // another group
}

TEST_F(SkinButtonTest, AutoRepeatPostsClicksUntilReleased)
{
    CSkinButton* button = makeButton();
    button->SetAutoRepeat(true);
    int clicked = 0;
    QObject::connect(button, &QAbstractButton::clicked, [&] { ++clicked; });

    // The press itself posts the first command, before any timer runs. Phase 1 is the wait for the
    // first repeat, phase 2 the steady repeat, and 0 means none is running.
    mousePress(button, {10, 5});
    pumpEvents();
    ASSERT_EQ(commands().size(), 1u);
    EXPECT_EQ(commands()[0].wParam, ui::makeWParam(kId, 0));
    EXPECT_EQ(commands()[0].lParam, reinterpret_cast<std::intptr_t>(button));
    EXPECT_EQ(button->RepeatPhase(), 1);

    // Stopping one millisecond short of 500 pins the first delay exactly. After it, three periods
    // of 28 ms bring three more commands: 2 + 3 = 5.
    timers.advance(499);
    pumpEvents();
    EXPECT_EQ(commands().size(), 1u);
    timers.advance(1); // (delay 1 + 1) x 250 ms
    pumpEvents();
    EXPECT_EQ(commands().size(), 2u);
    EXPECT_EQ(button->RepeatPhase(), 2);
    timers.advance(3 * 28); // 400 - 12 x 31 ms
    pumpEvents();
    EXPECT_EQ(commands().size(), 5u);

    // Sliding off keeps the repeat; the pushed look follows the cursor.
    mouseMove(button, {60, 5}, Qt::LeftButton);
    EXPECT_FALSE(button->isDown());
    timers.advance(28);
    pumpEvents();
    EXPECT_EQ(commands().size(), 6u);

    mouseRelease(button, {60, 5});
    pumpEvents();
    // The end is announced once, even though the button was released away from it, so the parent
    // can stop whatever it started. The long advance below then shows that no timer is left
    // running.
    EXPECT_EQ(parent.count(CSkinButton::kRepeatEnded), 1);
    EXPECT_EQ(button->RepeatPhase(), 0);
    EXPECT_EQ(clicked, 0); // released off the button
    timers.advance(1000);
    pumpEvents();
    EXPECT_EQ(commands().size(), 6u);
}

TEST_F(SkinButtonTest, ReleaseOverARepeatingButtonEndsTheRepeatThenClicks)
{
    CSkinButton* button = makeButton();
    button->SetAutoRepeat(true);
    int clicked = 0;
    QObject::connect(button, &QAbstractButton::clicked, [&] {
        ++clicked;
        // The end of the repeat was posted before the click.
        EXPECT_EQ(button->RepeatPhase(), 0);
    });
    mousePress(button, {10, 5});
    mouseRelease(button, {10, 5});
    EXPECT_EQ(clicked, 1);
    pumpEvents();
    EXPECT_EQ(parent.count(CSkinButton::kRepeatEnded), 1);
    // The one command is the one posted by the press. The release emits clicked but adds no second
    // command, so a short tap on a repeating button counts once for the window.
    EXPECT_EQ(commands().size(), 1u);
}

TEST_F(SkinButtonTest, SwitchingAutoRepeatOffEndsARepeat)
{
    CSkinButton* button = makeButton();
    button->SetAutoRepeat(true);
    mousePress(button, {10, 5});
    // The mouse button is still down here: switching the repeat off has to stop the timer and post
    // the end by itself, without waiting for a release.
    button->SetAutoRepeat(false);
    pumpEvents();
    EXPECT_EQ(parent.count(CSkinButton::kRepeatEnded), 1);
    EXPECT_EQ(button->RepeatPhase(), 0);
    timers.advance(1000);
    pumpEvents();
    EXPECT_EQ(commands().size(), 1u);
}

TEST_F(SkinButtonTest, RepeatTimingFollowsTheKeyboardSettings)
{
    // The first delay is (delay + 1) * 250 ms, so 3 gives 1000 and 0 gives 250. The period is 400
    // - 12 * speed, so speed 0 gives 400 and speed 31 gives 28.
    CSkinButton::SetKeyboardRepeat(3, 0);
    EXPECT_EQ(CSkinButton::FirstRepeatDelay(), 1000);
    EXPECT_EQ(CSkinButton::RepeatPeriod(), 400);
    CSkinButton::SetKeyboardRepeat(0, 31);
    EXPECT_EQ(CSkinButton::FirstRepeatDelay(), 250);
    EXPECT_EQ(CSkinButton::RepeatPeriod(), 28);
}

TEST_F(SkinButtonTest, OnlyPushButtonsRepeat)
{
    CSkinButton* box = makeButton(Kind::CheckBox);
    box->SetAutoRepeat(true);
    mousePress(box, {10, 5});
    mouseRelease(box, {10, 5});
    pumpEvents();
    // A repeating push button would have posted a command on the press, so an empty list shows
    // that the setting has no effect on a check box.
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(parent.count(CSkinButton::kRepeatEnded), 0);
}

TEST_F(SkinButtonTest, LosingTheFocusReleasesThePress)
{
    CSkinButton* button = makeButton();
    mousePress(button, {10, 5});
    EXPECT_TRUE(button->isDown());
    QFocusEvent out(QEvent::FocusOut, Qt::OtherFocusReason);
    QCoreApplication::sendEvent(button, &out);
    EXPECT_FALSE(button->isDown());
    EXPECT_EQ(button->CurrentCell(), 0);
}

// A repeating button that loses its press without a release (the focus
// goes, the button is hidden or disabled) ends the repeat, so that a camera
// does not keep moving.
TEST_F(SkinButtonTest, RepeatEndsWhenThePressIsLostWithoutARelease)
{
    for (int way = 0; way < 3; ++way) {
        // The three ways share one parent, so the record is emptied to make the counts below hold
        // for each way alone.
        parent.messages.clear();
        CSkinButton* button = makeButton();
        button->SetAutoRepeat(true);
        mousePress(button, {10, 5});
        if (way == 0) {
            QFocusEvent out(QEvent::FocusOut, Qt::OtherFocusReason);
            QCoreApplication::sendEvent(button, &out);
        } else if (way == 1) {
            // Qt sends a hide event only to a widget that was visible. Without showing the parent
            // first, hide() would not tell the button anything and the repeat would go on.
            parent.show();
            button->hide();
        } else {
            button->setEnabled(false);
        }
        pumpEvents();
        EXPECT_EQ(button->RepeatPhase(), 0) << way;
        EXPECT_EQ(parent.count(CSkinButton::kRepeatEnded), 1) << way;
        // 2000 ms would be enough for the first delay and dozens of periods, so a timer still
        // running could not go unnoticed.
        timers.advance(2000);
        pumpEvents();
        EXPECT_EQ(commands().size(), 1u) << way;
        // Deleting a child takes it off its parent's list, so the parent won't delete it again,
        // and the next round starts without an old button.
        delete button;
    }
}

} // namespace
