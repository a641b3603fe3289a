// Dialogs by control id: the template factory, command dispatch, posted
// messages, timers by id, key filters, modal runs, message boxes and strings.
#include <gtest/gtest.h>

#include <thread>

#include <QApplication>
#include <QScreen>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <QThread>
#include <QTimer>

#include "TestSupport.h"
#include "platform/MessageBus.h"
#include "platform/Process.h"
#include "platform/testing/TestSupport.h"
#include "ui/CommonDialogs.h"
#include "ui/Dialog.h"
#include "ui/MessageBox.h"
#include "ui/SpinButton.h"
#include "ui/StringTable.h"

namespace {

using ui::ControlKind;
using ui::Dialog;

// The fields are id, kind, x, y, width and height, then optionally a string id, a literal text and
// style flags. A string id such as 149 takes its text from the table that SetUp fills; with 0 the
// literal stands, as for 1093. Many tests below address these controls by number, so changing an
// id or a rectangle here changes what they check.
const ui::DialogTemplate& sampleTemplate()
{
    // Static, so the returned reference stays valid after the call. The tests count on edit 794
    // being the buddy of spin 795, and on kGroup opening two separate radio groups: 1323 with
    // 1324, and 1347 with 1349.
    static const ui::DialogTemplate t{
        400, 260, 0, "Sample",
        {
            {1345, ControlKind::GroupBox, 14, 6, 317, 48, 165},
            {1371, ControlKind::Label, 25, 26, 70, 15, 166},
            {1372, ControlKind::Edit, 103, 23, 135, 18},
            {794, ControlKind::Edit, 151, 60, 60, 18, 0, nullptr, ui::kDigits},
            {795, ControlKind::Spin, 209, 60, 17, 18},
            {1378, ControlKind::CheckBox, 23, 90, 140, 24, 149, nullptr, ui::kPushLike},
            {1093, ControlKind::CheckBox, 180, 90, 156, 24, 0, "Draw Small MD box"},
            {1323, ControlKind::RadioButton, 10, 120, 90, 15, 0, "Normal", ui::kGroup},
            {1324, ControlKind::RadioButton, 10, 140, 90, 15, 0, "Full"},
            {1347, ControlKind::RadioButton, 150, 120, 90, 24, 0, "Recording", ui::kGroup | ui::kPushLike},
            {1349, ControlKind::RadioButton, 150, 146, 90, 24, 0, "Motion", ui::kPushLike},
            {552, ControlKind::SliderH, 10, 175, 200, 20},
            {1394, ControlKind::SliderV, 250, 110, 25, 90},
            {1, ControlKind::PushButton, 220, 225, 70, 24, 146},
            {1028, ControlKind::PushButton, 300, 225, 70, 24, 147},
            {611, ControlKind::PushButton, 10, 225, 70, 24, 0, "Default", ui::kHidden},
            {612, ControlKind::PushButton, 90, 225, 70, 24, 0, "Reset", ui::kDisabled},
            {1357, ControlKind::ComboDropList, 290, 10, 100, 20},
            {1499, ControlKind::ListBox, 290, 40, 100, 60},
        }};
    return t;
}

// The string table is reached through static calls and outlives a single test, so it is emptied on
// both sides and texts added by one test do not reach the next.
class DialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui::StringTable::clear();
        // 165, 166, 149, 146 and 147 label controls of the sample template; 7 and 2 are the text
        // and the caption in the message box test.
        ui::StringTable::add(ui::kEnglish, {{165, "(&C)hannel"}, {166, "Place"}, {149, "Channel Number"},
                                            {146, "Ok"}, {147, "Cancel"}, {7, "Not correct User ID or Password."},
                                            {2, "General Error"}});
    }
    void TearDown() override { ui::StringTable::clear(); }
};

TEST_F(DialogTest, TemplateBuildsEachControlByIdAtItsRectangle)
{
    Dialog dlg;
    dlg.buildControls(sampleTemplate());
    EXPECT_EQ(dlg.size(), QSize(400, 260));
    EXPECT_EQ(dlg.windowTitle(), "Sample");
    // Walks the same template that built the dialog, so a control added there is checked for its
    // id, rectangle and owner without a new line here.
    for (const ui::ControlSpec& spec : sampleTemplate().controls) {
        QWidget* w = dlg.item(spec.id);
        // ASSERT rather than EXPECT, since the next line dereferences the pointer.
        ASSERT_NE(w, nullptr) << spec.id;
        EXPECT_EQ(w->geometry(), QRect(spec.x, spec.y, spec.width, spec.height)) << spec.id;
        EXPECT_EQ(ui::controlId(w), spec.id);
        EXPECT_EQ(Dialog::of(w), &dlg);
    }
    EXPECT_NE(dlg.itemAs<QGroupBox>(1345), nullptr);
    EXPECT_NE(dlg.itemAs<QLabel>(1371), nullptr);
    EXPECT_NE(dlg.itemAs<QLineEdit>(1372), nullptr);
    EXPECT_NE(dlg.itemAs<ui::SpinButton>(795), nullptr);
    EXPECT_NE(dlg.itemAs<QCheckBox>(1093), nullptr);
    EXPECT_NE(dlg.itemAs<QRadioButton>(1323), nullptr);
    ASSERT_NE(dlg.itemAs<QPushButton>(1378), nullptr); // push-like check box
    EXPECT_TRUE(dlg.itemAs<QPushButton>(1378)->isCheckable());
    EXPECT_EQ(dlg.itemAs<QSlider>(1394)->orientation(), Qt::Vertical);
    EXPECT_EQ(dlg.item(4242), nullptr);

    // Texts come from the string table; a static text shows no mnemonic mark.
    EXPECT_EQ(dlg.itemText(1345), "(&C)hannel");
    EXPECT_EQ(dlg.itemText(1371), "Place");
    EXPECT_EQ(dlg.itemText(1378), "Channel Number");
    EXPECT_EQ(dlg.itemText(1), "Ok");
    EXPECT_EQ(dlg.itemText(1093), "Draw Small MD box");

    // Qt reports a child as not visible while its window is hidden. Only after show does the false
    // for 611 come from kHidden, and the true for 612 show that a disabled control is still
    // displayed.
    dlg.show();
    EXPECT_FALSE(dlg.item(611)->isVisible());
    EXPECT_TRUE(dlg.item(612)->isVisible());
    EXPECT_FALSE(dlg.item(612)->isEnabled());
    // The group box lies under the controls it frames.
    EXPECT_EQ(dlg.childAt(150, 30), dlg.item(1372));
}

TEST_F(DialogTest, AClickReachesItsHandlerById)
{
    Dialog dlg;
    dlg.buildControls(sampleTemplate());
    std::vector<int> calls;
    dlg.onCommand(1028, [&] { calls.push_back(1028); });
    // The range covers 1028 too, yet the expected list holds that id once: the handler registered
    // for the exact id takes the click and the range handler is not called as well.
    dlg.onCommandRange(1000, 1100, [&](int id) { calls.push_back(id); });
    // The pushed number records the state the handler sees: 13781 if the box is already checked
    // when it runs, 13780 if the call came before the change.
    dlg.onCommand(1378, [&] { calls.push_back(dlg.isChecked(1378) ? 13781 : 13780); });
    dlg.show();

    QTest::mouseClick(dlg.item(1028), Qt::LeftButton);
    QTest::mouseClick(dlg.item(1093), Qt::LeftButton); // the range takes it
    QTest::mouseClick(dlg.item(1378), Qt::LeftButton); // checked after the click
    QTest::mouseClick(dlg.item(612), Qt::LeftButton);  // disabled: nothing
    EXPECT_EQ(calls, (std::vector<int>{1028, 1093, 13781}));

    // An edit reports each change of its text.
    int changes = 0;
    dlg.onNotify(1372, ui::kEnChange, [&] { ++changes; });
    QTest::keyClicks(dlg.item(1372), "ab");
    dlg.setItemText(1372, "Place");
    // Two typed letters give two notices and setItemText gives the third. Text set by the program
    // therefore notifies, unlike the slider values and list selections in the tests further down.
    EXPECT_EQ(changes, 3);
}

// Checked, a push-like check box looks pressed in: clearly darker than
// unchecked, and its border darker than its face.
TEST_F(DialogTest, APushLikeCheckBoxLooksPressedWhileChecked)
{
    ui::Dialog dlg(nullptr, ui::Dialog::Kind::Child);
    dlg.buildControls(sampleTemplate());
    auto* button = dlg.itemAs<QPushButton>(1378);
    ASSERT_NE(button, nullptr);
    // Average grey level of the area, from 0 for black to 255 for white. QRect's bottom and right
    // are the last row and column inside it, hence the <= in both loops.
    const auto mean = [](const QImage& image, QRect area) {
        long sum = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                sum += qGray(image.pixel(x, y));
        return double(sum) / (area.width() * area.height());
    };
    button->setChecked(false);
    // grab paints the button into a pixmap of its own, so the dialog need not be shown.
    const QImage raised = button->grab().toImage();
    button->setChecked(true);
    const QImage pressed = button->grab().toImage();
    ASSERT_EQ(raised.size(), pressed.size());
    // Four pixels come off each side to keep the border out of the face's average: at a pixel
    // ratio of 1, the 140 x 24 button leaves 132 x 16. The caption is in both pictures and so
    // weighs on both averages.
    const QRect face = raised.rect().adjusted(4, 4, -4, -4);
    // The pressed face must be more than 25 grey levels darker, so a barely visible change of
    // shade does not pass.
    EXPECT_LT(mean(pressed, face), mean(raised, face) - 25);
    // The topmost pixel row stands for the border.
    EXPECT_LT(mean(pressed, QRect(0, 0, pressed.width(), 1)), mean(pressed, face));
}

TEST_F(DialogTest, OkAndCancelWithoutHandlersEndTheDialog)
{
    Dialog dlg;
    dlg.buildControls(sampleTemplate());
    dlg.show();
    // No handler is registered for id 1, so the click falls to the dialog's default, which hides
    // it and keeps kIdOk as the result.
    QTest::mouseClick(dlg.item(1), Qt::LeftButton);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), ui::kIdOk);

    Dialog page;
    bool handled = false;
    page.onCommand(ui::kIdCancel, [&] { handled = true; }); // an empty OnCancel
    page.show();
    // A registered handler replaces the default ending, even one that does nothing to the dialog.
    // The true returned here goes with a handled command, not with a closed dialog.
    EXPECT_TRUE(page.command(ui::kIdCancel));
    EXPECT_TRUE(handled);
    EXPECT_TRUE(page.isVisible());
}

TEST_F(DialogTest, APostedMessageArrivesAfterTheCurrentHandlerReturns)
{
    Dialog dlg;
    dlg.buildControls(sampleTemplate());
    std::vector<std::string> order;
    dlg.onCommand(1028, [&] {
        // Both posts come before the push_back, so a message delivered by direct call would put
        // its entry ahead of "handler returns".
        dlg.postMessage(ui::kWmUser + 0x101);
        dlg.postCommand(1001);
        order.push_back("handler returns");
    });
    dlg.onMessage(ui::kWmUser + 0x101, [&](std::uintptr_t, std::intptr_t) {
        order.push_back("0x501");
        return 0L;
    });
    dlg.onCommand(1001, [&] { order.push_back("1001"); });
    dlg.show();

    QTest::mouseClick(dlg.item(1028), Qt::LeftButton);
    ASSERT_EQ(order.front(), "handler returns");
    uitest::pumpEvents();
    // The message and the command go to handlers of different kinds but still arrive in the order
    // in which they were posted.
    EXPECT_EQ(order, (std::vector<std::string>{"handler returns", "0x501", "1001"}));

    // From another thread the message is delivered on the GUI thread.
    QThread* deliveredOn = nullptr;
    std::uintptr_t w = 0;
    std::intptr_t l = 0;
    dlg.onMessage(ui::kWmUser + 0x100, [&](std::uintptr_t wp, std::intptr_t lp) {
        deliveredOn = QThread::currentThread();
        w = wp;
        l = lp;
        return 0L;
    });
    // The worker only posts; the handler writes the captured variables during pumpEvents on this
    // thread, so they need no lock. The negative second parameter checks that the sign survives
    // the trip.
    std::thread worker([&] { ui::postMessage(&dlg, ui::kWmUser + 0x100, 7, -9); });
    worker.join();
    uitest::pumpEvents();
    EXPECT_EQ(deliveredOn, qApp->thread());
    EXPECT_EQ(w, 7u);
    EXPECT_EQ(l, -9);
}

TEST_F(DialogTest, ARegisteredMessageBroadcastElsewhereArrivesOnTheGuiThread)
{
    const platform::MessageId id = platform::RegisterMessage("WM_MSG_TO_SEARCH");
    std::vector<std::pair<std::uintptr_t, QThread*>> received;
    {
        // The inner block ends the dialog's life while received lives on, so the broadcast after
        // it can show that nothing more arrives.
        Dialog dlg;
        // The name is spelled in another case than at its registration above and must still give
        // the same id: message names are matched without regard to case.
        EXPECT_EQ(dlg.onRegisteredMessage("wm_msg_to_search",
                                          [&](std::uintptr_t w, std::intptr_t) {
                                              received.emplace_back(w, QThread::currentThread());
                                              return 0L;
                                          }),
                  id);
        // The second parameter packs two numbers into one, 800 in the upper 16 bits and 600 in the
        // lower: 800 * 65536 + 600 = 52429400.
        std::thread other([&] { platform::BroadcastMessage(id, 1, (800 << 16) | 600); });
        other.join();
        EXPECT_TRUE(received.empty()); // posted, not called on the broadcasting thread
        uitest::pumpEvents();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].first, 1u);
        EXPECT_EQ(received[0].second, qApp->thread());
    }
    EXPECT_EQ(platform::BroadcastMessage(id, 2, 0), 0); // the dialog's listener left with it
    uitest::pumpEvents();
    EXPECT_EQ(received.size(), 1u);
}

#ifdef SENTRY_BUS_PEER
TEST_F(DialogTest, AnotherProcessesMessagesArriveOnTheGuiThreadAsBroadcastsDo)
{
    platform::testing::TempFolder folder("sentry-dialog-bus");
    // Set before this test registers a message or starts the peer, so for its whole length
    // XDG_RUNTIME_DIR names a temporary folder and not the session's own.
    platform::testing::ScopedEnv runtime("XDG_RUNTIME_DIR", folder.path().c_str());
    const platform::MessageId to = platform::RegisterMessage("Dialog Test To");
    std::vector<std::pair<std::uintptr_t, std::intptr_t>> received;
    std::vector<QThread*> threads;
    {
        Dialog dlg;
        const auto record = [&](std::uintptr_t w, std::intptr_t l) {
            received.emplace_back(w, l);
            threads.push_back(QThread::currentThread());
            return 0L;
        };
        // The dialog listens before the peer is started, so a reply cannot come in while there is
        // no handler for it.
        const unsigned from = dlg.onRegisteredMessage("Dialog Test From", record, true);
        // The peer posts "Dialog Test From" back with the parameters of every
        // "Dialog Test To" it gets.
        const std::string log = folder / "peer.log";
        platform::ChildProcess peer;
        ASSERT_TRUE(peer.Start(SENTRY_BUS_PEER, {log, "Dialog Test To", "Dialog Test From"}));
        // The peer's log is the only sign that it is up. Messages sent before it listens could go
        // unanswered, and the wait for three replies would then fail.
        ASSERT_TRUE(platform::testing::WaitUntil(
            [&] { return platform::testing::ReadWholeFile(log).find("ready") != std::string::npos; }));
        // With a single peer running, each of the three calls is expected to return 1. Where
        // intptr_t has 64 bits, 0xFFF60000 is the positive number 4294311936; the comparison below
        // fails if it comes back sign-extended from 32 bits.
        EXPECT_EQ(platform::SendMessageToAll(to, 3, 0xFFF60000), 1);
        EXPECT_EQ(platform::SendMessageToAll(to, 4, (800 << 16) | 600), 1);
        EXPECT_EQ(platform::PostMessageToAll(to, 1, 0), 1);
        // Posted to this process by the peer: only the GUI thread calls the handler.
        ASSERT_TRUE(platform::testing::WaitUntil([&] {
            // Pumping belongs inside the wait: the handler runs only when this thread processes
            // its events, so received would not grow during a plain sleep.
            uitest::pumpEvents();
            return received.size() >= 3;
        }));
        EXPECT_EQ(received, (std::vector<std::pair<std::uintptr_t, std::intptr_t>>{
                                {3, 0xFFF60000}, {4, (800 << 16) | 600}, {1, 0}}));
        for (QThread* thread : threads)
            EXPECT_EQ(thread, qApp->thread());
        EXPECT_EQ(from, platform::RegisterMessage("dialog test from"));
        EXPECT_TRUE(peer.End(std::chrono::seconds(10)));
    }
    // Comes after the block, when the dialog and the peer are gone, but before the function ends,
    // while the temporary folder and the environment setting still exist.
    platform::CloseMessageBus();
}
#endif

TEST_F(DialogTest, TheTestScreenIs800x600)
{
    ASSERT_NE(QGuiApplication::primaryScreen(), nullptr);
    // Holds only while SENTRY_SCREEN_SIZE leaves the default size in place.
    EXPECT_EQ(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 800, 600));
    EXPECT_EQ(QGuiApplication::platformName(), "offscreen");
}

TEST_F(DialogTest, TimersFireByIdAndStopWhenKilled)
{
    // Time moves only through advance here, so periods of many seconds cost no waiting and the
    // edges can be checked to the millisecond.
    ui::ScopedFakeTimers timers;
    Dialog dlg;
    std::vector<int> fired;
    dlg.onTimer([&](int id) {
        fired.push_back(id);
        if (id == 2)
            dlg.stopTimer(2); // a one-shot timer kills itself
    });
    dlg.setTimer(4, 3000);
    dlg.setTimer(2, 10000);
    EXPECT_EQ(dlg.timers().period(4), 3000);

    timers.advance(2999);
    EXPECT_TRUE(fired.empty());
    timers.advance(1);
    EXPECT_EQ(fired, (std::vector<int>{4}));
    // The clock stands at 3000, so this step ends at exactly 10000; a timer due at the very end of
    // a step still fires within it.
    timers.advance(7000); // 6000, 9000, then 2 at 10000
    EXPECT_EQ(fired, (std::vector<int>{4, 4, 4, 2}));
    EXPECT_FALSE(dlg.timers().isActive(2));

    EXPECT_TRUE(dlg.stopTimer(4));
    // The result tells whether the id was running, so a second stop gives false and does no harm.
    EXPECT_FALSE(dlg.stopTimer(4));
    timers.advance(60000);
    EXPECT_EQ(fired.size(), 4u);

    // Setting a running id again re-arms it from now.
    fired.clear();
    dlg.setTimer(32, 100);
    timers.advance(50);
    // At 50 the period starts afresh, so the timer is due at 150 and no longer at 100. The next 99
    // ms reach 149 without a call, and one more fires it.
    dlg.setTimer(32, 100);
    timers.advance(99);
    EXPECT_TRUE(fired.empty());
    timers.advance(1);
    EXPECT_EQ(fired, (std::vector<int>{32}));
}

TEST_F(DialogTest, RealTimersFireOnTheGuiThread)
{
    Dialog dlg;
    int fired = 0;
    dlg.onTimer([&](int id) {
        if (id == 99) {
            ++fired;
            // Stopped from within its own handler; otherwise the 1 ms timer could fire again
            // before the loop looks at the count, and it would pass 1.
            dlg.stopTimer(99);
        }
    });
    dlg.setTimer(99, 1);
    // Gives the timer up to 5000 waits of 1 ms and leaves at the first firing. qWait runs the
    // event loop, which a plain sleep would not, and without it no timer fires.
    for (int i = 0; i < 5000 && fired == 0; ++i)
        QTest::qWait(1);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(dlg.timers().isActive(99));
}

TEST_F(DialogTest, EscapeDoesNotCloseADialogThatFiltersIt)
{
    Dialog filtering;
    filtering.buildControls(sampleTemplate());
    // 27 and 13 are the virtual key codes of Escape and Return.
    filtering.setKeyFilter({27, 13});
    bool ok = false;
    filtering.onCommand(ui::kIdOk, [&] { ok = true; });
    filtering.show();
    QTest::keyClick(&filtering, Qt::Key_Escape);
    // The key goes to an edit inside the dialog this time: the filter has to cover the children as
    // well, since the focused control is the one that receives typing.
    QTest::keyClick(filtering.item(1372), Qt::Key_Escape);
    QTest::keyClick(filtering.item(1372), Qt::Key_Return);
    EXPECT_TRUE(filtering.isVisible());
    EXPECT_FALSE(ok);
    // Other keys still reach the controls.
    QTest::keyClicks(filtering.item(1372), "x");
    EXPECT_EQ(filtering.itemText(1372), "x");

    // The counterpart without a filter: Escape closes this one with kIdCancel, which shows that
    // the filter kept the first dialog open.
    Dialog plain;
    plain.show();
    QTest::keyClick(&plain, Qt::Key_Escape);
    EXPECT_FALSE(plain.isVisible());
    EXPECT_EQ(plain.result(), ui::kIdCancel);
}

TEST_F(DialogTest, ModalRunEndsWithTheCodeGivenToEndDialog)
{
    Dialog dlg;
    dlg.buildControls(sampleTemplate());
    dlg.setKeyFilter({27, 13});
    // doModal does not return until the dialog ends, so the input is scheduled beforehand and runs
    // from inside the modal loop.
    QTimer::singleShot(0, &dlg, [&] {
        QTest::keyClick(&dlg, Qt::Key_Escape); // filtered: the dialog stays
        QTest::mouseClick(dlg.item(1), Qt::LeftButton);
    });
    // An Escape that got through would have ended the run with kIdCancel, so kIdOk shows both that
    // the key was filtered and that the click ended the dialog.
    EXPECT_EQ(dlg.doModal(), ui::kIdOk);

    Dialog other;
    // Registered before buildControls, the reverse of the order above. The run's result is
    // whatever number endDialog is given, here the command's own id, and not just OK or Cancel.
    other.onCommand(1028, [&] { other.endDialog(1028); });
    other.buildControls(sampleTemplate());
    QTimer::singleShot(0, &other, [&] { other.postCommand(1028); });
    EXPECT_EQ(other.doModal(), 1028);
}

TEST_F(DialogTest, AMessageBoxGoesToTheSinkWithItsTexts)
{
    uitest::RecordingSink sink;
    // 7 is the string id of the text and 2 that of the caption, both resolved before the box
    // reaches the sink.
    ui::messageBox(7, 2, platform::kMbOk | platform::kMbIconError);
    ui::StringTable::setLanguage(ui::kKorean); // no Korean table: English
    ui::messageBox(7, 2, platform::kMbOk | platform::kMbIconError | platform::kMbTopmost);
    ASSERT_EQ(sink.boxes.size(), 2u);
    for (const auto& box : sink.boxes) {
        EXPECT_EQ(box.text, "Not correct User ID or Password.");
        EXPECT_EQ(box.caption, "General Error");
    }
    // kMbOk was passed but is not listed here: like MB_OK in the Windows numbering it is zero and
    // adds no bit to the style.
    EXPECT_EQ(sink.boxes[0].style, platform::kMbIconError);
    EXPECT_EQ(sink.boxes[1].style, platform::kMbIconError | platform::kMbTopmost);
}

TEST_F(DialogTest, StringsFallBackToEnglishTextByText)
{
    ui::StringTable::setLanguage(ui::kGerman);
    // The German table holds a single text, so the fallback has to work for one id at a time: 147
    // is found in German while 146 comes from the English table.
    ui::StringTable::add(ui::kGerman, {{147, "Abbrechen"}});
    EXPECT_EQ(ui::loadString(147), "Abbrechen");
    EXPECT_EQ(ui::loadString(146), "Ok");
    EXPECT_EQ(ui::loadString(9999), "");
    ui::StringTable::setLanguage(ui::kEnglish);
    EXPECT_EQ(ui::loadString(147), "Cancel");
}

TEST_F(DialogTest, IntegerExchangeChecksTheRange)
{
    uitest::RecordingSink sink;
    Dialog dlg;
    dlg.buildControls(sampleTemplate());
    int seconds = 5;
    // The third argument gives the direction: false writes the variable to the edit, true reads
    // the edit into the variable.
    EXPECT_TRUE(dlg.exchangeInt(794, seconds, false, 1, 120));
    EXPECT_EQ(dlg.itemText(794), "5");
    dlg.setItemText(794, "121");
    // 121 is one above the limit: the call returns false, leaves seconds at 5 and shows one
    // message box, so a caller can stop there with its old value intact.
    EXPECT_FALSE(dlg.exchangeInt(794, seconds, true, 1, 120));
    EXPECT_EQ(seconds, 5);
    ASSERT_EQ(sink.boxes.size(), 1u);
    EXPECT_EQ(sink.boxes[0].text, "Please enter an integer between 1 and 120.");
    // The limit itself is accepted, since the range includes its ends.
    dlg.setItemText(794, "120");
    EXPECT_TRUE(dlg.exchangeInt(794, seconds, true, 1, 120));
    EXPECT_EQ(seconds, 120);
}

TEST_F(DialogTest, RadioGroupsFollowTheTemplate)
{
    Dialog dlg;
    dlg.buildControls(sampleTemplate());
    dlg.show();
    // A group is addressed by the id of its first button and the index counts from there: in group
    // 1323, index 0 is 1323 and index 1 is 1324.
    dlg.setRadioIndex(1323, 0);
    dlg.setRadioIndex(1347, 0);
    QTest::mouseClick(dlg.item(1324), Qt::LeftButton);
    EXPECT_EQ(dlg.radioIndex(1323), 1);
    EXPECT_FALSE(dlg.isChecked(1323));
    EXPECT_EQ(dlg.radioIndex(1347), 0); // the other group is untouched
    QTest::mouseClick(dlg.item(1349), Qt::LeftButton);
    EXPECT_EQ(dlg.radioIndex(1347), 1);
    EXPECT_EQ(dlg.radioIndex(1323), 1);
    // -1 stands for no button checked, both when setting and when reading back.
    dlg.setRadioIndex(1323, -1);
    EXPECT_EQ(dlg.radioIndex(1323), -1);
}

TEST_F(DialogTest, SlidersAndSpinsReportScrollsAndReleases)
{
    Dialog dlg;
    dlg.buildControls(sampleTemplate());
    std::vector<ui::ScrollNotice> scrolls;
    int releases = 0;
    dlg.onScroll([&](const ui::ScrollNotice& n) { scrolls.push_back(n); });
    dlg.onNotify(1394, ui::kNmReleasedCapture, [&] { ++releases; });
    dlg.show();

    auto* vertical = dlg.itemAs<QSlider>(1394);
    vertical->setRange(0, 511);
    vertical->setValue(10); // set by the program: no notice
    EXPECT_TRUE(scrolls.empty());
    vertical->setFocus();
    QTest::keyClick(vertical, Qt::Key_Down); // downwards grows, as the original's did
    // One key press gives two notices: the line step, already carrying the new position 10 + 1 =
    // 11, then the end of the scroll. A handler that acts on every notice therefore runs twice for
    // each key.
    ASSERT_EQ(scrolls.size(), 2u);
    EXPECT_EQ(scrolls[0].id, 1394);
    EXPECT_EQ(scrolls[0].code, ui::kSbLineDown);
    EXPECT_EQ(scrolls[0].position, 11);
    EXPECT_TRUE(scrolls[0].vertical);
    EXPECT_EQ(scrolls[1].code, ui::kSbEndScroll);

    // The slider is 25 x 90, so y 80 is near its lower end, while the handle at 11 of 511 sits
    // near the top. The click thus lands on the track and not on the handle.
    QTest::mouseClick(vertical, Qt::LeftButton, {}, QPoint(12, 80));
    EXPECT_EQ(releases, 1);
    EXPECT_GT(vertical->value(), 11); // a click low on the track pages downwards

    scrolls.clear();
    auto* spin = dlg.itemAs<ui::SpinButton>(795);
    ASSERT_EQ(spin->buddy(), dlg.item(794));
    spin->setRange(1, 120);
    spin->setPos(5);
    int edits = 0;
    // Registered after setPos(5), so only the step below is counted.
    dlg.onNotify(794, ui::kEnChange, [&] { ++edits; });
    // One step changes the buddy's text from 5 to 6, which raises the edit's change notice, and
    // also reports a scroll under the spin's own id.
    spin->step(1);
    EXPECT_EQ(dlg.itemText(794), "6");
    EXPECT_EQ(edits, 1);
    ASSERT_FALSE(scrolls.empty());
    EXPECT_EQ(scrolls[0].id, 795);
    EXPECT_EQ(scrolls[0].position, 6);
    // A position set through the spin is pulled into its range, so 500 becomes 120.
    spin->setPos(500);
    EXPECT_EQ(spin->pos(), 120);
    // Text put straight into the edit is not corrected that way: pos reads 300, which is outside 1
    // to 120, and reports it by clearing ok.
    dlg.setItemText(794, "300");
    bool ok = true;
    spin->pos(&ok);
    EXPECT_FALSE(ok);
}

TEST_F(DialogTest, SelectionsSetByTheProgramDoNotNotify)
{
    Dialog dlg;
    dlg.buildControls(sampleTemplate());
    int listChanges = 0, comboChanges = 0;
    dlg.onNotify(1499, ui::kLbnSelChange, [&] { ++listChanges; });
    dlg.onNotify(1357, ui::kCbnSelChange, [&] { ++comboChanges; });
    auto* list = dlg.itemAs<QListWidget>(1499);
    list->addItems({"one", "two", "three"});
    dlg.itemAs<QComboBox>(1357)->addItems({"0", "1", "2"});
    // Both handlers are already registered, so a notice caused by these calls would be counted.
    dlg.setCurSel(1499, 2);
    dlg.setCurSel(1357, 1);
    EXPECT_EQ(dlg.curSel(1499), 2);
    EXPECT_EQ(dlg.curSel(1357), 1);
    EXPECT_EQ(listChanges, 0);
    EXPECT_EQ(comboChanges, 0);
    dlg.show();
    // A list widget draws its items on its viewport and takes mouse input there, and
    // visualItemRect answers in the viewport's coordinates. The click moves the selection from row
    // 2 to row 0 and gives the single notice.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    EXPECT_EQ(dlg.curSel(1499), 0);
    EXPECT_EQ(listChanges, 1);
}

TEST_F(DialogTest, AChildDialogLivesInsideItsParent)
{
    Dialog frame;
    frame.resize(800, 600);
    // Declared after frame so that it is destroyed first and leaves its parent's list of children.
    // In the reverse order the frame would delete a child that lives on the stack.
    Dialog page(&frame, Dialog::Kind::Child);
    page.setGeometry(10, 63, 775, 497);
    frame.show();
    EXPECT_FALSE(page.isVisible()); // pages start hidden
    page.show();
    EXPECT_FALSE(page.isWindow());
    EXPECT_TRUE(page.isVisible());
    // The page's position counts from the frame's own top left corner, so mapping its origin gives
    // back the 10 and 63 set above.
    EXPECT_EQ(page.mapTo(&frame, QPoint(0, 0)), QPoint(10, 63));
    page.hide();
    EXPECT_FALSE(page.isVisible());
}

// Qt's save dialog as an operator uses it: a filter chosen in the list by
// keyboard, a name typed (or the suggested one kept) and Enter. A name without
// an extension takes the chosen filter's, never the first filter's.
TEST_F(DialogTest, TheSaveDialogsDefaultExtensionFollowsTheChosenFilter)
{
    const platform::testing::TempFolder folder("save-dialog");
    const QString base = QString::fromStdString(folder.path()) + "/";
    struct Case {
        int filter;          // 1 or 2, as the dialog answers
        const char* typed;   // empty: the suggested name as it stands
        const char* chosen;  // the file name the dialog answers
    };
    // Filter 2 turns the bare names into .jpg although the request's default extension is .bmp. A
    // name typed with an extension stays as it is, even z.png, which neither filter lists.
    const Case cases[] = {
        {1, "", "Search_01Ch.bmp"}, {2, "", "Search_01Ch.jpg"},   {1, "x", "x.bmp"},
        {2, "x", "x.jpg"},          {2, "y.jpg", "y.jpg"},        {2, "z.png", "z.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " with filter " + std::to_string(c.filter));
        ui::SaveFileRequest request;
        request.initialPath = base + "Search_01Ch";
        // Label and pattern alternate between the bars and a double bar closes the list, so filter
        // 1 is *.bmp and filter 2 is *.jpg.
        request.filter = QStringLiteral("BMP Files (*.bmp)|*.bmp|JPG File(*.jpg)|*.jpg||");
        request.defaultExtension = QStringLiteral(".bmp");
        request.overwritePrompt = false;
        bool answered = false;
        QTimer operatorHand;
        operatorHand.setInterval(20);
        // saveFile blocks until its dialog closes, so the operator's part runs from this timer
        // inside it. A tick that finds no visible file dialog yet does nothing, and the next one
        // tries again 20 ms later.
        QObject::connect(&operatorHand, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            // Stopped before any input, so a later tick cannot type a second time.
            operatorHand.stop();
            auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            // These object names belong to Qt's own file dialog. If either is missing, rejecting
            // lets saveFile return while answered stays false, and the first ASSERT below reports
            // it.
            if (!types || !name) {
                dialog->reject();
                return;
            }
            // Runs filter - 1 times: not at all for filter 1, and one Down for filter 2.
            for (int i = 1; i < c.filter; ++i)
                QTest::keyClick(types, Qt::Key_Down);
            if (*c.typed)
                name->setText(QString::fromLatin1(c.typed));
            answered = true;
            QTest::keyClick(name, Qt::Key_Return);
        });
        operatorHand.start();
        // The dialog's deadline: rejected if it is still open after 20 s.
        QTimer deadline;
        // Both timers are locals of the loop body, so a deadline that was not needed ends with its
        // case and cannot reject the next dialog.
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, [] {
            if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget()))
                dialog->reject();
        });
        deadline.start(20000);
        const auto answer = ui::commonDialogs().saveFile(nullptr, request);
        ASSERT_TRUE(answered) << "no dialog, or no file type list and name field in it";
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->filterIndex, c.filter);
        EXPECT_EQ(answer->path.toStdString(), (base + QString::fromLatin1(c.chosen)).toStdString());
    }
}

} // namespace
