// The recorder's skin on screen: where its controls land, and reference
// pictures of the empty window, its buttons in every state, the camera pad,
// the splash and the log-in, password and shutdown dialogs.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QPainter>

#include "BTCDialog.h"
#include "RecorderWindow.h"
#include "skins/SkinDialogs.h"
#include "ui/Module.h"
#include "ui/controls/CSkinButton.h"
#include "ui/controls/CSkinStatic.h"
#include "ui/controls/CSplashScreenEx.h"
#include "ui/controls/CTextProgressCtrl.h"

namespace {

class RecorderSkin : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui::Module::addSearchFolder(SKIN_DIR);
        skin = ui::Module::load("SentryArt");
        ASSERT_TRUE(skin);
        // The skin joins the resource chain at start and is current while
        // skinned windows are built.
        ui::ResourceChain::add(skin);
        ui::ResourceChain::setCurrent(skin);
    }
    void TearDown() override
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ui::ResourceChain::clear();
    }

    std::shared_ptr<ui::Module> skin;
};

constexpr QRgb kMagenta = 0xFFFF00FF;
const QColor kDesktop(0x3A, 0x6E, 0xA5);

int MagentaPixels(const QImage& image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x)
            count += rgb.pixel(x, y) == kMagenta;
    return count;
}

// A window of its own as the screen shows it: over the desktop, through its
// transparent pixels.
QImage OnDesktop(QWidget& window, int margin)
{
    QImage screen(window.size() + QSize(2 * margin, 2 * margin), QImage::Format_RGB32);
    screen.fill(kDesktop);
    QPainter painter(&screen);
    painter.drawImage(margin, margin, window.grab().toImage());
    return screen;
}

QRect GeometryOf(RecorderWindow& w, int id)
{
    QWidget* c = w.control(id);
    return c ? c->geometry() : QRect();
}

TEST_F(RecorderSkin, ControlsLandWhereTheTableSays)
{
    RecorderWindow window;
    EXPECT_EQ(GeometryOf(window, 1000), QRect(549, 522, 52, 52));
    EXPECT_EQ(GeometryOf(window, 1058), QRect(684, 23, 89, 16));
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(GeometryOf(window, 1002 + i), QRect(668 + 30 * (i % 4), 101 + 19 * (i / 4), 27, 16)) << i;
        EXPECT_EQ(GeometryOf(window, RecorderWindow::ControlIdOf(28 + i)),
                  QRect(671 + 30 * (i % 4), 106 + 19 * (i / 4), 6, 6))
            << i;
    }
    // Every skinned control loaded its pictures.
    for (int record = 0; record < 78; ++record) {
        QWidget* c = window.control(RecorderWindow::ControlIdOf(record));
        ASSERT_NE(c, nullptr) << record;
        if (auto* b = qobject_cast<CSkinButton*>(c)) {
            EXPECT_TRUE(b->HasBitmaps()) << record;
        }
        if (auto* s = qobject_cast<CSkinStatic*>(c)) {
            EXPECT_TRUE(s->HasBitmaps()) << record;
        }
    }
    EXPECT_EQ(window.manager().GetWindowCount(), 78);
}

TEST_F(RecorderSkin, EmptyWindowAtNormalSize)
{
    RecorderWindow window;
    window.ShowLoggedInWithCoverOpen();
    const QImage shot = window.Shot();
    EXPECT_EQ(MagentaPixels(shot), 0);
    const std::string diff = CompareWithReference(shot, QStringLiteral("recorder-frame.png"));
    EXPECT_TRUE(diff.empty()) << diff;
}

TEST_F(RecorderSkin, EmptyWindowAtFullScreen)
{
    RecorderWindow window;
    window.ShowLoggedInWithCoverOpen();
    window.EnterFullScreen();
    int visible = 0;
    for (int record = 0; record < 78; ++record)
        visible += window.control(RecorderWindow::ControlIdOf(record))->isVisibleTo(&window);
    EXPECT_EQ(visible, 1);
    EXPECT_TRUE(window.control(1306)->isVisibleTo(&window));
    const QImage shot = window.Shot();
    EXPECT_EQ(MagentaPixels(shot), 0);
    const std::string diff = CompareWithReference(shot, QStringLiteral("recorder-fullscreen.png"));
    EXPECT_TRUE(diff.empty()) << diff;

    window.LeaveFullScreen();
    EXPECT_EQ(GeometryOf(window, 1000), QRect(549, 522, 52, 52));
}

TEST_F(RecorderSkin, GrownWindowStretchesTheFrame)
{
    RecorderWindow window;
    window.ShowLoggedInWithCoverOpen();
    window.resize(1024, 768);
    window.manager().MoveTo(0, 0, 1024, 768);
    EXPECT_EQ(GeometryOf(window, 1000), QRect(549 + 224, 522 + 168, 52, 52)); // anchor 3
    EXPECT_EQ(GeometryOf(window, 1029), QRect(168, 521 + 168, 52, 52));       // anchor 1
    EXPECT_EQ(GeometryOf(window, 1058), QRect(684 + 224, 23, 89, 16));        // anchor 2
    const QImage shot = window.Shot();
    EXPECT_EQ(MagentaPixels(shot), 0);
    const std::string diff = CompareWithReference(shot, QStringLiteral("recorder-frame-1024x768.png"));
    EXPECT_TRUE(diff.empty()) << diff;
}

TEST_F(RecorderSkin, ButtonsInEveryState)
{
    struct Strip {
        int id, w, h;
    };
    const std::vector<std::vector<Strip>> lines = {
        {{402, 52, 52}, {462, 52, 52}, {432, 42, 42}, {441, 42, 42}, {444, 42, 42}, {439, 51, 51},
         {473, 26, 39}, {455, 54, 22}, {446, 54, 22}, {463, 36, 27}, {434, 32, 32}, {436, 32, 32},
         {454, 32, 32}},
        {{423, 23, 23}, {424, 23, 23}, {425, 23, 23}, {426, 23, 23}, {427, 23, 23}, {428, 23, 23},
         {429, 23, 23}, {438, 23, 23}, {459, 28, 15}, {433, 28, 15}, {450, 16, 28}, {456, 16, 28},
         {452, 19, 20}, {458, 19, 20}, {451, 19, 20}, {457, 19, 20}, {461, 29, 25}, {460, 29, 25},
         {449, 29, 25}, {448, 29, 25}},
        {{524, 42, 20}, {521, 42, 20}, {527, 42, 20}, {471, 62, 22}, {472, 62, 22}, {525, 80, 20}},
    };
    QWidget screen;
    screen.resize(800, 600);
    screen.setAutoFillBackground(true);
    QPalette palette = screen.palette();
    palette.setColor(QPalette::Window, QColor(0x2A, 0x2F, 0x37));
    screen.setPalette(palette);
    int y = 8;
    for (int state = 0; state < 4; ++state) {
        for (const auto& line : lines) {
            int x = 8, height = 0;
            for (const Strip& s : line) {
                auto* b = new CSkinButton(&screen, state == 1 ? CSkinButton::Kind::CheckBox : CSkinButton::Kind::PushButton);
                ASSERT_TRUE(b->SetBitmaps(s.id, s.w, s.h)) << s.id;
                b->move(x, y);
                if (state == 1)
                    b->SetCheck(true);
                if (state == 2) {
                    QMouseEvent move(QEvent::MouseMove, QPointF(s.w / 2, s.h / 2), QPointF(s.w / 2, s.h / 2),
                                     QPointF(s.w / 2, s.h / 2), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
                    QCoreApplication::sendEvent(b, &move);
                }
                if (state == 3)
                    b->setEnabled(false);
                EXPECT_EQ(b->CurrentCell(), state) << s.id;
                x += s.w + 4;
                height = std::max(height, s.h);
            }
            ASSERT_LE(x, 800);
            y += height + 6;
        }
        y += 8;
    }
    ASSERT_LE(y, 600);
    QImage shot(800, 600, QImage::Format_RGB32);
    screen.render(&shot);
    EXPECT_EQ(MagentaPixels(shot), 0);
    const std::string diff = CompareWithReference(shot, QStringLiteral("buttons.png"));
    EXPECT_TRUE(diff.empty()) << diff;
}

TEST_F(RecorderSkin, SplashScreen)
{
    // As the recorder's main dialog shows it: style 47, picture 546 with
    // magenta cut out, "Impact" 10 points, the text at the bottom right.
    auto* splash = new CSplashScreenEx;
    ASSERT_TRUE(splash->Create(nullptr, "Sentry\nLoading...", 0, 47));
    ASSERT_TRUE(splash->SetBitmap(546, 255, 0, 255));
    QSize size;
    ASSERT_TRUE(splash->GetBitmapSize(&size));
    ASSERT_EQ(size, QSize(400, 240));
    splash->SetTextFont("Impact", 100, 0);
    splash->SetTextRect(QRect(QPoint(size.width() - 200, size.height() - 40),
                              QPoint(size.width() - 10 - 1, size.height() - 5 - 1)));
    splash->SetTextColor(0x000000);
    splash->SetTextFormat(10);
    EXPECT_EQ(splash->GetPosition(), QPoint(200, 180));

    // The screen behind it, and the splash over it through its transparent
    // pixels.
    QImage screen(800, 600, QImage::Format_RGB32);
    screen.fill(kDesktop);
    {
        QPainter painter(&screen);
        painter.drawImage(splash->GetPosition(), splash->Render());
    }
    EXPECT_EQ(screen.pixel(200, 180), 0xFF3A6EA5u); // a magenta corner is cut out
    EXPECT_EQ(MagentaPixels(screen), 0);
    splash->Hide();
    const std::string diff = CompareWithReference(screen, QStringLiteral("splash.png"));
    EXPECT_TRUE(diff.empty()) << diff;
}

// The camera pad with the cover open, at four times its size: every button
// whole where the table places it, the diagonal ones in the corners the
// zoom and focus buttons leave them.
TEST_F(RecorderSkin, CameraPad)
{
    RecorderWindow window;
    window.ShowLoggedInWithCoverOpen();
    const QImage pad = window.Shot().copy(672, 426, 112, 110);
    EXPECT_EQ(MagentaPixels(pad), 0);
    const QImage large = pad.scaled(pad.size() * 4, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    const std::string diff = CompareWithReference(large, QStringLiteral("camera-pad.png"));
    EXPECT_TRUE(diff.empty()) << diff;
}

// Every button of the camera pad takes the clicks on a good part of its own
// rectangle, through the shapes the window gives its buttons, and the
// diagonal buttons do so in the corners of the zoom and focus buttons.
TEST_F(RecorderSkin, EveryPadButtonTakesClicksWhereTheTablePlacesIt)
{
    RecorderWindow window;
    window.ShowLoggedInWithCoverOpen();
    const int pad[12] = {1041, 1042, 1045, 1043, 1044, 1048, 1046, 1047, 1049, 1050, 1051, 1052};
    for (int id : pad) {
        QWidget* button = window.control(id);
        ASSERT_NE(button, nullptr) << id;
        const QRect place = button->geometry();
        int taken = 0;
        for (int y = place.top(); y <= place.bottom(); ++y)
            for (int x = place.left(); x <= place.right(); ++x)
                taken += window.childAt(x, y) == button;
        EXPECT_GE(taken * 2, place.width() * place.height()) << id;
    }
    // The corner of each diagonal button, away from the zoom and focus ones.
    EXPECT_EQ(window.childAt(700, 450), window.control(1042)); // Left Up
    EXPECT_EQ(window.childAt(759, 450), window.control(1045)); // Right Up
    EXPECT_EQ(window.childAt(700, 511), window.control(1046)); // Left Down
    EXPECT_EQ(window.childAt(759, 511), window.control(1047)); // Right Down
    // Further in, where the zoom button's rectangle begins.
    EXPECT_EQ(window.childAt(704, 454), window.control(1042));
}

// The small dialogs as the recorder builds them: the background picture,
// the buttons with their pictures, the edits and the bar at their places.
class SmallDialog : public BTCDialog {
public:
    explicit SmallDialog(const art::DialogLayout& layout)
    {
        Initialize(ui::loadBitmap(layout.background), ui::kColorKey);
        for (const art::DialogControl& c : layout.controls) {
            switch (c.kind) {
            case art::Part::Button: {
                auto* button = new CSkinButton(this);
                button->SetBitmaps(c.bitmap, c.width, c.height);
                button->move(c.x, c.y);
                addItem(c.id, button);
                break;
            }
            case art::Part::Edit: {
                ui::DialogTemplate edit;
                edit.controls.push_back({c.id, ui::ControlKind::Edit, c.x, c.y, c.width, c.height, 0,
                                         c.id == 1475 ? "admin" : "secret", c.id == 1475 ? 0u : ui::kPassword});
                buildControls(edit);
                break;
            }
            case art::Part::Bar: {
                auto* bar = new CTextProgressCtrl(this);
                bar->SetRange(0, 100);
                bar->SetBkColor(0xFFE9E9);
                bar->SetBarColor(0x787878);
                bar->SetTextBkColor(0xFFE9E9);
                bar->SetTextColor(0x787878);
                bar->ShowText(true);
                bar->setGeometry(c.x, c.y, c.width, c.height);
                bar->SetPos(40);
                addItem(c.id, bar);
                break;
            }
            case art::Part::Text: break;
            }
        }
        setFocusPolicy(Qt::NoFocus);
        for (QWidget* child : findChildren<QWidget*>())
            child->setFocusPolicy(Qt::NoFocus);
    }
};

TEST_F(RecorderSkin, SmallDialogs)
{
    QCursor::setPos(799, 599);
    const struct {
        const art::DialogLayout* layout;
        const char* name;
    } dialogs[] = {
        {&art::kLogInDialog, "login-dialog.png"},
        {&art::kPasswordDialog, "password-dialog.png"},
        {&art::kShutdownDialog, "shutdown-dialog.png"},
    };
    for (const auto& d : dialogs) {
        SCOPED_TRACE(d.name);
        SmallDialog dialog(*d.layout);
        ASSERT_EQ(dialog.size(), QSize(296, 186));
        dialog.move(266, 200);
        dialog.show();
        QCoreApplication::processEvents();
        const QImage shot = OnDesktop(dialog, 8);
        EXPECT_EQ(MagentaPixels(shot), 0);
        EXPECT_EQ(shot.pixel(8, 8), kDesktop.rgb()); // a cut-out corner shows the desktop
        const std::string diff = CompareWithReference(shot, QString::fromLatin1(d.name));
        EXPECT_TRUE(diff.empty()) << diff;
    }
}

TEST_F(RecorderSkin, WrongStripLeavesTheControlBlank)
{
    QWidget host;
    auto* cover = new CSkinButton(&host);
    EXPECT_FALSE(cover->SetBitmaps(542, 44, 369));
    EXPECT_FALSE(cover->HasBitmaps());
    EXPECT_TRUE(cover->SetBitmaps(542, 45, 369));
    auto* disk = new CSkinStatic(&host);
    EXPECT_FALSE(disk->SetBitmaps(540, 29, 41, ui::kColorKey, 1));
    EXPECT_TRUE(disk->SetBitmaps(540, 39, 41, ui::kColorKey, 1));
}

TEST_F(RecorderSkin, SecondSkinAndItsAbsence)
{
    QWidget host;
    auto* first = new CSkinButton(&host);
    ASSERT_TRUE(first->SetBitmaps(402, 52, 52));
    const QImage one = first->grab().toImage();

    // The second skin is current while the window applies it.
    std::shared_ptr<ui::Module> second = ui::Module::load("SentryArt2");
    ASSERT_TRUE(second);
    {
        ui::ScopedResourceModule current(second);
        auto* button = new CSkinButton(&host);
        ASSERT_TRUE(button->SetBitmaps(402, 52, 52));
        EXPECT_NE(button->grab().toImage(), one);
    }
    // A missing second skin leaves no current module: the chain, where the
    // first skin sits, still answers.
    {
        ui::ScopedResourceModule current(ui::Module::load("SentryArt9"));
        EXPECT_EQ(ui::ResourceChain::current(), nullptr);
        auto* button = new CSkinButton(&host);
        ASSERT_TRUE(button->SetBitmaps(402, 52, 52));
        EXPECT_EQ(button->grab().toImage(), one);
    }
}

TEST_F(RecorderSkin, SecondSkinHoldsTheSamePictures)
{
    std::shared_ptr<ui::Module> second = ui::Module::load("SentryArt2");
    ASSERT_TRUE(second);
    for (int id = 0; id < 1000; ++id) {
        const QImage a = skin->bitmap(id), b = second->bitmap(id);
        EXPECT_EQ(a.isNull(), b.isNull()) << id;
        EXPECT_EQ(a.size(), b.size()) << id;
    }
}

} // namespace
