/*
 * Takes CSplashScreenEx through Create, SetBitmap, Show and Hide and checks its size, shape,
 * timeout, input handling, fades and text. The splash is created with new and deletes itself after
 * hiding, once the event queue runs, so the tests do not delete it but watch it through a QPointer
 * that turns null. The raw pointer must not be used after that. Fake timers and animation times
 * set by hand replace real waiting.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScreen>

#include "ControlsTestSupport.h"
#include "ui/TimerHost.h"
#include "ui/controls/CSplashScreenEx.h"

namespace {

using namespace controls_test;

class SplashTest : public ::testing::Test {
protected:
    // The switch is static and outlives a single splash, so without a reset a test that turns it
    // off would change the tests after it.
    void SetUp() override { CSplashScreenEx::SetFadingAvailable(true); }
    void TearDown() override
    {
        CSplashScreenEx::SetFadingAvailable(true);
        // Runs deletions still pending from a closing Hide while the resources and fake timers
        // exist; these members are destroyed after TearDown.
        pumpEvents();
    }

    TestResources resources;
    ui::ScopedFakeTimers timers;
};

TEST_F(SplashTest, BitmapSizesAndShapesTheWindow)
{
    auto* splash = new CSplashScreenEx;
    QPointer<CSplashScreenEx> alive(splash);
    // Centring is requested while the window is still 0 x 0. With the 60 x 40 bitmap set, the
    // position becomes (800 - 60) / 2 = 370 and (600 - 40) / 2 = 280.
    ASSERT_TRUE(splash->Create(nullptr, "Loading", 0, CSplashScreenEx::kCenterScreen));
    QSize size;
    EXPECT_FALSE(splash->GetBitmapSize(&size));
    EXPECT_EQ(splash->size(), QSize(0, 0));
    ASSERT_TRUE(splash->SetBitmap(kSplashPicture, 255, 0, 255));
    // A null output is refused even though a bitmap is loaded by now.
    EXPECT_FALSE(splash->GetBitmapSize(nullptr));
    ASSERT_TRUE(splash->GetBitmapSize(&size));
    EXPECT_EQ(size, QSize(60, 40));
    EXPECT_EQ(splash->size(), QSize(60, 40));
    EXPECT_EQ(splash->GetTextRect(), QRect(0, 0, 60, 40));
    // Centred on the 800 x 600 screen.
    EXPECT_EQ(splash->GetPosition(), QPoint(370, 280));
    // Every magenta pixel is cut out of the shape, by transparency rather
    // than a window mask (which some platforms do not draw).
    EXPECT_FALSE(splash->GetShape().contains(QPoint(2, 2)));
    EXPECT_TRUE(splash->GetShape().contains(QPoint(5, 5)));
    EXPECT_FALSE(splash->GetShape().contains(QPoint(55, 35)));
    EXPECT_TRUE(splash->mask().isEmpty());
    EXPECT_TRUE(splash->testAttribute(Qt::WA_TranslucentBackground));
    const QImage shown = splash->Render();
    EXPECT_EQ(qAlpha(shown.pixel(2, 2)), 0);
    EXPECT_EQ(qAlpha(shown.pixel(5, 5)), 255);
    // Backs up the two samples with a scan of the whole picture: no opaque magenta may be left.
    // The fatal assertion stops at the first bad pixel instead of reporting up to 2400 of them.
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            ASSERT_NE(shown.pixel(x, y), 0xFFFF00FFu) << x << ", " << y;

    // No transparent colour: no shape.
    ASSERT_TRUE(splash->SetBitmap(kSplashPicture, 0xFFFF, 0, 0));
    EXPECT_TRUE(splash->GetShape().isEmpty());
    // Hide deletes the splash even though Show was not called.
    splash->Hide();
    pumpEvents();
    EXPECT_TRUE(alive.isNull());
}

TEST_F(SplashTest, FailedLoads)
{
    auto* splash = new CSplashScreenEx;
    // A null text is accepted and read back as empty.
    splash->Create(nullptr, nullptr, 0, 0);
    EXPECT_TRUE(splash->GetText().isEmpty());
    ASSERT_TRUE(splash->SetBitmap(kSplashPicture, 255, 0, 255));
    // A missing file keeps the bitmap; a missing resource drops it.
    EXPECT_FALSE(splash->SetBitmapFile(QStringLiteral("/nonexistent/logosplash.bmp"), 255, 0, 255));
    QSize size;
    EXPECT_TRUE(splash->GetBitmapSize(&size));
    EXPECT_FALSE(splash->SetBitmap(12345, 255, 0, 255));
    EXPECT_FALSE(splash->GetBitmapSize(&size));
    EXPECT_EQ(splash->size(), QSize(60, 40)); // the window keeps its size
    // The deletion is left to the pump in TearDown.
    splash->Hide();
}

TEST_F(SplashTest, TimeOutHidesAndDeletes)
{
    auto* splash = new CSplashScreenEx;
    QPointer<CSplashScreenEx> alive(splash);
    splash->Create(nullptr, "x", 2000, 0);
    splash->SetBitmap(kSplashPicture, 255, 0, 255);
    splash->Show();
    EXPECT_TRUE(splash->isVisible());
    // Checks the boundary: at 1999 ms the splash is still visible, and one more millisecond
    // reaches the 2000 given to Create. The pump then carries out the deletion.
    timers.advance(1999);
    EXPECT_TRUE(splash->isVisible());
    timers.advance(1);
    pumpEvents();
    EXPECT_TRUE(alive.isNull());
}

TEST_F(SplashTest, NoTimeOutStaysUntilHide)
{
    auto* splash = new CSplashScreenEx;
    QPointer<CSplashScreenEx> alive(splash);
    splash->Create(nullptr, "x", 0, 0);
    splash->SetBitmap(kSplashPicture, 255, 0, 255);
    splash->Show();
    // A timeout of 0 means none, so a minute of fake time changes nothing. The pump would complete
    // a deletion if one had been requested.
    timers.advance(60000);
    pumpEvents();
    // Fatal, because the lines below use the raw pointer, which would dangle if the splash were
    // gone.
    ASSERT_FALSE(alive.isNull());
    EXPECT_TRUE(splash->isVisible());
    // Without the input bit a click does not hide it.
    mousePress(splash, {30, 20});
    pumpEvents();
    ASSERT_FALSE(alive.isNull());
    splash->Hide();
    pumpEvents();
    EXPECT_TRUE(alive.isNull());
}

TEST_F(SplashTest, InputHidesAndIsConsumed)
{
    // Pass 0 sends a key and pass 1 the mouse. Each pass needs its own splash because hiding
    // deletes it.
    for (int kind = 0; kind < 2; ++kind) {
        auto* splash = new CSplashScreenEx;
        QPointer<CSplashScreenEx> alive(splash);
        splash->Create(nullptr, "x", 0, CSplashScreenEx::kHideOnInput);
        splash->SetBitmap(kSplashPicture, 255, 0, 255);
        splash->Show();
        // Takes the result of sendEvent, which is true when the splash handled the input itself.
        bool accepted = false;
        if (kind == 0) {
            QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
            accepted = QCoreApplication::sendEvent(splash, &key);
        } else {
            // A press on a cut-out pixel goes nowhere; one on the picture hides it.
            QMouseEvent outside(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), QPointF(2, 2),
                                Qt::RightButton, Qt::RightButton, Qt::NoModifier);
            QCoreApplication::sendEvent(splash, &outside);
            pumpEvents();
            EXPECT_FALSE(alive.isNull());
            QMouseEvent press(QEvent::MouseButtonPress, QPointF(30, 20), QPointF(30, 20), QPointF(30, 20),
                              Qt::RightButton, Qt::RightButton, Qt::NoModifier);
            accepted = QCoreApplication::sendEvent(splash, &press);
        }
        EXPECT_TRUE(accepted);
        pumpEvents();
        EXPECT_TRUE(alive.isNull()) << kind;
    }
}

TEST_F(SplashTest, FadingInAndOut)
{
    auto* splash = new CSplashScreenEx;
    QPointer<CSplashScreenEx> alive(splash);
    splash->Create(nullptr, "x", 0, CSplashScreenEx::kFadeIn | CSplashScreenEx::kFadeOut);
    splash->SetBitmap(kSplashPicture, 255, 0, 255);
    splash->Show();
    // The fade is found as a child animation of the splash. The count is asserted fatally because
    // fades[0] is used next.
    auto fades = splash->findChildren<QPropertyAnimation*>();
    ASSERT_EQ(fades.size(), 1);
    EXPECT_EQ(fades[0]->duration(), 500);
    EXPECT_EQ(splash->windowOpacity(), 0.0);
    fades[0]->setCurrentTime(500); // the end of the blend, without waiting for it
    EXPECT_EQ(splash->windowOpacity(), 1.0);
    // Setting the time to the full duration ended the fade in. Pumping lets its cleanup run, so
    // that the search after Hide finds the fade out alone.
    pumpEvents();

    splash->Hide();
    pumpEvents();
    ASSERT_FALSE(alive.isNull()); // it goes when the fade out has run
    fades = splash->findChildren<QPropertyAnimation*>();
    ASSERT_EQ(fades.size(), 1);
    EXPECT_EQ(fades[0]->duration(), 200);
    // 200 ms is the full length of the fade out; reaching it leads to the deletion that the next
    // pump completes.
    fades[0]->setCurrentTime(200);
    pumpEvents();
    EXPECT_TRUE(alive.isNull());
}

TEST_F(SplashTest, WithoutFadingShowsAndHidesAtOnce)
{
    // Switched off before Show. Both fade bits are still passed to Create, but the splash is
    // opaque at once and Hide does not wait for a fade.
    CSplashScreenEx::SetFadingAvailable(false);
    auto* splash = new CSplashScreenEx;
    QPointer<CSplashScreenEx> alive(splash);
    splash->Create(nullptr, "x", 0, CSplashScreenEx::kFadeIn | CSplashScreenEx::kFadeOut);
    splash->SetBitmap(kSplashPicture, 255, 0, 255);
    splash->Show();
    EXPECT_EQ(splash->windowOpacity(), 1.0);
    splash->Hide();
    pumpEvents();
    EXPECT_TRUE(alive.isNull());
}

TEST_F(SplashTest, TextDrawnInItsRectangle)
{
    auto* splash = new CSplashScreenEx;
    splash->Create(nullptr, "", 0, 0);
    splash->SetBitmap(kSplashPicture, 255, 0, 255);
    splash->SetTextFont("Impact", 100, 1);
    EXPECT_EQ(splash->GetTextFont().weight(), QFont::Bold);
    // Windows colours keep red in the low byte, so 0x0000FF is the red that appears as 0xFFFF0000
    // in the image.
    splash->SetTextColor(0x0000FF);
    splash->SetTextRect(QRect(5, 5, 50, 30));
    splash->SetTextFormat(10); // right, bottom
    // Rendered before the text is set, so a pixel that differs between the two images belongs to
    // the text.
    const QImage plain = splash->Render();
    splash->SetText(QStringLiteral("Loading..."));
    const QImage text = splash->Render();
    int red = 0;
    for (int y = 0; y < text.height(); ++y)
        for (int x = 0; x < text.width(); ++x)
            if (text.pixel(x, y) != plain.pixel(x, y)) {
                EXPECT_TRUE(QRect(5, 5, 50, 30).contains(x, y)) << x << ", " << y;
                // Smoothed glyph edges can have mixed colours. They must lie inside the rectangle
                // as well, but only fully red pixels count as proof of the text colour.
                red += text.pixel(x, y) == 0xFFFF0000u;
            }
    EXPECT_GT(red, 0);
    splash->Hide();
}

} // namespace
