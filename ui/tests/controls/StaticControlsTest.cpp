/*
 * Checks a skinned static, an LED display, a text progress bar and two memory drawing contexts,
 * largely by rendering them to an image and reading pixels. Controls created with new belong to a
 * local parent widget, which deletes them. Colours passed to the controls have red in the low
 * byte, while image pixels have it above green and blue, so one colour is written in two ways,
 * with ui::toQRgb converting between them. Where render is given a second argument, it is a
 * backdrop that must remain visible if the control paints nothing.
 */
#include <set>

#include <gtest/gtest.h>

#include <QPainter>

#include "ControlsTestSupport.h"
#include "ui/Dialog.h"
#include "ui/controls/CLedStatic.h"
#include "ui/controls/CMemDC.h"
#include "ui/controls/CSkinStatic.h"
#include "ui/controls/CTextProgressCtrl.h"

namespace {

using namespace controls_test;

// --- skinned static -----------------------------------------------------------------

TEST(SkinStatic, ShowsOneOfThreePictures)
{
    TestResources resources;
    QWidget parent;
    auto* tile = new CSkinStatic(&parent);
    EXPECT_TRUE(tile->SetBitmaps(kThreeCellStrip, 20, 10, ui::kColorKey, 1));
    EXPECT_EQ(tile->size(), QSize(20, 10));
    EXPECT_EQ(tile->GetState(), 1);
    EXPECT_EQ(render(tile).pixel(10, 5), CellColour(1));
    // The key colour is cut out through the widget's mask, so this corner lies outside its shape.
    EXPECT_FALSE(tile->mask().contains(QPoint(0, 0)));

    EXPECT_TRUE(tile->SetState(2));
    EXPECT_EQ(render(tile).pixel(10, 5), CellColour(2));
    // Setting the state it already has counts as success.
    EXPECT_TRUE(tile->SetState(2));
    // Valid states are 0 to 2, one per picture. A refused value returns false and leaves the
    // current state, 2, in place.
    for (int refused : {-1, 3, 100}) {
        EXPECT_FALSE(tile->SetState(refused));
        EXPECT_EQ(tile->GetState(), 2);
    }
    EXPECT_TRUE(tile->SetState(0));
    EXPECT_EQ(render(tile).pixel(10, 5), CellColour(0));
}

TEST(SkinStatic, StripOfAnotherCountDrawsNothing)
{
    TestResources resources;
    QWidget parent;
    auto* tile = new CSkinStatic(&parent);
    tile->resize(20, 10);
    EXPECT_FALSE(tile->SetBitmaps(kButtonStrip, 20, 10, ui::kColorKey, 0));
    EXPECT_FALSE(tile->HasBitmaps());
    // The refused call asked for state 0, but the state is still 1.
    EXPECT_EQ(tile->GetState(), 1);
    EXPECT_EQ(render(tile, 0xFF345678).pixel(10, 5), 0xFF345678u);
}

TEST(SkinStatic, NotifyingStaticSendsItsCommand)
{
    TestResources resources;
    ui::Dialog dialog(nullptr, ui::Dialog::Kind::Child);
    auto* tile = new CSkinStatic(&dialog);
    tile->SetBitmaps(kThreeCellStrip, 20, 10, ui::kColorKey, 1);
    dialog.addItem(1002, tile);
    int clicks = 0;
    dialog.onCommand(1002, [&] { ++clicks; });
    mousePress(tile, {5, 5});
    mouseRelease(tile, {5, 5});
    EXPECT_EQ(clicks, 0);
    // The click above had no effect because notifying is off by default; the same click now
    // reaches the handler registered for id 1002.
    tile->SetNotify(true);
    mousePress(tile, {5, 5});
    mouseRelease(tile, {5, 5});
    EXPECT_EQ(clicks, 1);
}

// --- LED display ----------------------------------------------------------------------

TEST(LedStatic, GeometryFromTheHeight)
{
    // Even height 0 gives 1 for both values. Heights 16 and 23 share T 1 while L grows from 5 to
    // 8.
    struct {
        int h, T, L;
    } cases[] = {{0, 1, 1}, {16, 1, 5}, {23, 1, 8}, {50, 3, 17}, {100, 6, 35}, {180, 10, 62}};
    for (const auto& c : cases) {
        const auto g = CLedStatic::GeometryFor(c.h);
        EXPECT_EQ(g.T, c.T) << c.h;
        EXPECT_EQ(g.L, c.L) << c.h;
    }
}

TEST(LedStatic, ColonsSitCloserToTheirDigits)
{
    // {1, 8} is T and L, the values for height 23. The positions add up as 0, +12 = 12, +9 = 21
    // for the colon, +9 = 30 for the next digit, and so on to 72.
    const auto xs = CLedStatic::CharacterPositions(QStringLiteral("12:34:56"), {1, 8});
    EXPECT_EQ(xs, (std::vector<int>{0, 12, 21, 30, 42, 51, 60, 72}));
    // digit to digit 12 (L + 4T); digit to colon 9 (T + L); colon to digit 9 (L + 1)
}

TEST(LedStatic, SegmentMasks)
{
    const char* chars = "0123456789-_";
    // One mask per character, in the order of chars. The loop stops at the string's terminator, so
    // both lists must have the same length.
    const int masks[] = {0xFC, 0x60, 0xDA, 0xF2, 0x66, 0xB6, 0xBE, 0xE0, 0xFE, 0xF6, 0x02, 0x10};
    for (int i = 0; chars[i]; ++i)
        EXPECT_EQ(CLedStatic::SegmentMask(QLatin1Char(chars[i])), masks[i]) << chars[i];
    // Characters that cannot be shown give 0. The colon is among them: it has a place in the
    // layout but is not made of segments.
    for (char c : {'A', ' ', '.', ':', 'x'})
        EXPECT_EQ(CLedStatic::SegmentMask(QLatin1Char(c)), 0) << c;
}

class LedPixels : public ::testing::Test {
protected:
    // A display of height 23 (T 1, L 8): the top segment is the line from
    // (2, 1) to (8, 1), the middle one from (2, 11) to (8, 11).
    QImage draw(const QString& text, bool unlit = true)
    {
        // The parent and display last for this call alone, and the image is returned by value. A
        // new display each time also matters because the geometry is fixed at the first paint.
        QWidget parent;
        auto* led = new CLedStatic(&parent);
        led->resize(40, 23);
        led->SetBkColor(kBack);
        led->SetTextColor(kText);
        led->SetShowUnlit(unlit);
        led->SetText(text);
        return render(led);
    }
    static constexpr COLORREF kBack = 0x1E1E1E;
    static constexpr COLORREF kText = 0xFFC000;
    static QRgb rgbOf(COLORREF c) { return ui::toQRgb(c); }
};

TEST_F(LedPixels, LitAndUnlitSegments)
{
    const QRgb lit = rgbOf(kText);
    // 0xFF / 3 = 0x55 for blue and 0xC0 / 3 = 0x40 for green; red is 0 and stays 0.
    const QRgb unlit = rgbOf(0x554000); // each of red, green, blue divided by 3
    const QRgb back = rgbOf(kBack);

    QImage seven = draw(QStringLiteral("7"));
    EXPECT_EQ(seven.pixel(4, 1), lit);     // top
    EXPECT_EQ(seven.pixel(9, 4), lit);     // upper right (L + T, 2T .. L + 2T)
    EXPECT_EQ(seven.pixel(4, 11), unlit);  // middle
    EXPECT_EQ(seven.pixel(4, 20), unlit);  // bottom (2L + 4T)
    EXPECT_EQ(seven.pixel(30, 10), back);

    QImage letter = draw(QStringLiteral("A"));
    std::set<QRgb> colours;
    for (int y = 0; y < letter.height(); ++y)
        for (int x = 0; x < letter.width(); ++x)
            colours.insert(letter.pixel(x, y));
    // The set holds each colour found in the image. The mask of a letter is 0, so its segments are
    // painted unlit and the lit colour must not occur.
    EXPECT_EQ(colours, (std::set<QRgb>{back, unlit}));

    QImage dark = draw(QStringLiteral("7"), false);
    EXPECT_EQ(dark.pixel(4, 11), back);
    EXPECT_EQ(dark.pixel(4, 1), lit);
}

TEST(LedStatic, SystemColoursAndGeometryFixedAtFirstPaint)
{
    QWidget parent;
    auto* led = new CLedStatic(&parent);
    EXPECT_EQ(led->GetText(), QStringLiteral("0"));
    EXPECT_EQ(led->GetBkColor(), 0x000000u);
    EXPECT_EQ(led->GetTextColor(), 0x00FF00u);
    // 0xFFFFFFFF asks for the system colour. The getter returns the palette colour it stands for,
    // not the value passed in.
    led->SetBkColor(0xFFFFFFFF);
    EXPECT_EQ(led->GetBkColor(), ui::fromQColor(led->palette().color(QPalette::Button)));
    led->SetTextColor(0xFFFFFFFF);
    EXPECT_EQ(led->GetTextColor(), ui::fromQColor(led->palette().color(QPalette::ButtonText)));

    led->resize(60, 100);
    render(led);
    EXPECT_EQ(led->GetGeometry().T, 6);
    // Heights 16 and 23 both give T 1, so a recalculation for height 20 would show up against the
    // 6 kept from height 100.
    led->resize(60, 20);
    render(led);
    EXPECT_EQ(led->GetGeometry().T, 6);
    EXPECT_EQ(led->GetGeometry().L, 35);
}

// --- text progress bar --------------------------------------------------------------------

TEST(TextProgress, PositionAboveTheUpperBoundRestartsAtTheLowerOne)
{
    CTextProgressCtrl bar;
    bar.SetRange(10, 100);
    // SetPos returns the previous position. It is 0 here, below the new range, so SetRange has not
    // moved it.
    EXPECT_EQ(bar.SetPos(50), 0);
    EXPECT_EQ(bar.SetPos(101), 50);
    EXPECT_EQ(bar.GetPos(), 10);
    // The upper bound itself is still valid; only a value beyond it, such as 101, goes back to 10.
    EXPECT_EQ(bar.SetPos(100), 10);
    EXPECT_EQ(bar.GetPos(), 100);
}

TEST(TextProgress, TextWithAndWithoutPrefix)
{
    CTextProgressCtrl bar;
    bar.SetPos(50);
    EXPECT_EQ(bar.Text(), QStringLiteral("50%"));
    bar.SetWindowText(QStringLiteral("Free :"));
    EXPECT_EQ(bar.GetWindowText(), QStringLiteral("Free :"));
    EXPECT_EQ(bar.Text(), QStringLiteral("Free :  50%"));
    bar.SetRange(0, 3);
    bar.SetPos(2);
    // 2 / 3 is 66.67 percent, cut to 66. Two spaces separate the prefix from the number.
    EXPECT_EQ(bar.Text(), QStringLiteral("Free :  66%"));
}

TEST(TextProgress, TextChangesColourAtTheEdgeOfTheFilledPart)
{
    QWidget parent;
    parent.resize(300, 100);
    auto* bar = new CTextProgressCtrl(&parent);
    bar->setGeometry(0, 0, 200, 20);
    bar->SetBarColor(0x0000FF);
    bar->SetBkColor(0xFFFFFF);
    bar->SetTextColor(0x00FF00);   // over the empty part
    bar->SetTextBkColor(0xFF0000); // over the filled part
    // 50 percent of the 200 pixel width puts the edge at x 100, where the text has to change
    // colour.
    bar->SetPos(50);
    const QImage shot = render(bar);
    int left = 0, right = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb c = shot.pixel(x, y);
            const QRgb background = x < 100 ? ui::toQRgb(0x0000FF) : ui::toQRgb(0xFFFFFF);
            if (c == background)
                continue;
            // Every text pixel has the colour of its side of the edge.
            EXPECT_EQ(c, x < 100 ? ui::toQRgb(0xFF0000) : ui::toQRgb(0x00FF00)) << x << ", " << y;
            (x < 100 ? left : right)++;
        }
    // Without text on both sides the loop would have compared nothing there and passed.
    EXPECT_GT(left, 0);
    EXPECT_GT(right, 0);
}

TEST(TextProgress, RedrawsOnlyWhenTheFilledWidthChanges)
{
    QWidget parent;
    parent.resize(300, 100);
    auto* bar = new CTextProgressCtrl(&parent);
    bar->setGeometry(0, 0, 200, 20);
    bar->SetRange(0, 1000);
    parent.show();
    pumpEvents();
    // Showing the window paints the bar too, so the count is taken as a baseline after that.
    const int before = bar->PaintCount();
    bar->SetPos(500);
    // No events are pumped in between, so SetPos has to repaint before it returns.
    EXPECT_EQ(bar->PaintCount(), before + 1);
    bar->SetPos(501); // still 100 pixels
    EXPECT_EQ(bar->PaintCount(), before + 1);
    // 510 x 200 / 1000 = 102 pixels, a change from 100, whereas 501 gave 100.2 and was cut to 100.
    bar->SetPos(510);
    EXPECT_EQ(bar->PaintCount(), before + 2);
}

TEST(TextProgress, EmptyOrReversedRangeDrawsNothing)
{
    QWidget parent;
    auto* bar = new CTextProgressCtrl(&parent);
    bar->resize(100, 20);
    bar->SetRange(50, 50);
    bar->SetPos(10);
    EXPECT_EQ(bar->FilledWidth(), 0);
    // Not even the background of the empty part is painted, so the backdrop remains.
    EXPECT_EQ(render(bar, 0xFF445566).pixel(50, 10), 0xFF445566u);
    bar->SetRange(60, 10);
    EXPECT_EQ(render(bar, 0xFF445566).pixel(5, 5), 0xFF445566u);
}

// --- memory contexts -------------------------------------------------------------------------

TEST(MemDC, KeepsTheBackgroundUnderItsRectangle)
{
    QImage target(40, 40, QImage::Format_RGB32);
    target.fill(0xFFFF0000);
    {
        // The inner block matters: the buffer is copied to the target when the context is
        // destroyed at its end.
        CMemDC dc(target, QRect(10, 10, 20, 20));
        dc.fillRect({0, 0, 5, 5}, 0xFF0000); // blue, at the rectangle's corner
        // Nothing reaches the target before the end.
        EXPECT_EQ(target.pixel(11, 11), 0xFFFF0000u);
    }
    // (0, 0) in the context is (10, 10) in the target, so the blue corner covers (11, 11). (20,
    // 20) is inside the rectangle but was not drawn on, and keeps its red because the context
    // started with the target's pixels.
    EXPECT_EQ(target.pixel(11, 11), 0xFF0000FFu);
    EXPECT_EQ(target.pixel(20, 20), 0xFFFF0000u);
    EXPECT_EQ(target.pixel(5, 5), 0xFFFF0000u);
}

TEST(MemDC, LedContextDrawsInTargetCoordinates)
{
    QImage target(40, 40, QImage::Format_RGB32);
    target.fill(0xFFFFFFFF);
    {
        // Declared before the context so that it is destroyed after it and is still active when
        // the buffer is copied out.
        QPainter painter(&target);
        CLedMemDC dc(painter, QRect(10, 10, 20, 20));
        dc.fillRect({10, 10, 15, 15}, 0x00FF00);
    }
    EXPECT_EQ(target.pixel(12, 12), 0xFF00FF00u);
    EXPECT_EQ(target.pixel(25, 25), 0xFF000000u); // undefined start, copied as it is
    EXPECT_EQ(target.pixel(5, 5), 0xFFFFFFFFu);
    {
        QPainter painter(&target);
        // An empty rectangle selects the whole target, here 40 x 40.
        CLedMemDC whole(painter, QRect());
        EXPECT_EQ(whole.rect(), QRect(0, 0, 40, 40));
    }
}

} // namespace
