// The skinned-dialog kit: image objects and lists, the skinned dialog's shape,
// the picture slider, and a screenshot of a skinned dialog against a stored
// reference picture.
#include <gtest/gtest.h>

#include <cstdlib>

#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include "BTCDialog.h"
#include "BTCImageList.h"
#include "BTCImageObject.h"
#include "BTCSliderCtrl.h"
#include "BTIScrollNotification.h"
#include "TestSupport.h"
#include "ui/Dialog.h"
#include "ui/Module.h"
#include "ui/StringTable.h"
#include "ui/testing/ReferencePicture.h"

namespace {

class Recorder : public BTIScrollNotification {
public:
    void OnScrollNotify(int nPos, BTCSliderCtrl* pSlider) override
    {
        positions.push_back(nPos);
        slider = pSlider;
    }
    std::vector<int> positions;
    BTCSliderCtrl* slider = nullptr;
};

class KitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui::ResourceChain::clear();
        skin_ = ui::Module::load("TestSkin.dll");
        ASSERT_NE(skin_, nullptr);
        ui::ResourceChain::add(skin_);
    }
    void TearDown() override { ui::ResourceChain::clear(); }
    std::shared_ptr<ui::Module> skin_;
};

TEST_F(KitTest, AnImageObjectLoadsFromAModuleTheChainOrAFile)
{
    BTCImageObject image;
    EXPECT_TRUE(image.Load(520, nullptr, skin_.get(), ui::kResourceBitmap));
    EXPECT_EQ(image.GetWidth(), 296);
    EXPECT_EQ(image.GetHeight(), 186);
    EXPECT_TRUE(image.Load(443, nullptr, nullptr)); // through the resource search
    EXPECT_EQ(image.GetWidth(), 27);
    EXPECT_FALSE(image.Load(4711, nullptr, skin_.get()));
    EXPECT_FALSE(image.IsValid());
    EXPECT_FALSE(image.Load(0, "/no/such/file.bmp", nullptr));
}

TEST_F(KitTest, AnImageListCutsItsStripIntoCells)
{
    BTCImageObject strip;
    ASSERT_TRUE(strip.Load(443, nullptr, skin_.get()));
    BTCImageList list;
    ASSERT_TRUE(list.Create(strip, 9, ui::kColorKey));
    EXPECT_EQ(list.GetImageCount(), 3);
    EXPECT_EQ(list.GetImageSize(), QSize(9, 85));
    EXPECT_EQ(qAlpha(list.GetImage(0).pixel(0, 0)), 0);   // magenta is cut out
    EXPECT_EQ(qAlpha(list.GetImage(0).pixel(4, 0)), 255); // the groove
    EXPECT_TRUE(list.GetImage(3).isNull());
    ui::MemoryDc dc(9, 85);
    dc.fillRect({0, 0, 9, 85}, 0x0000FF);
    EXPECT_TRUE(list.Draw(dc, 0, 0, 0));
    EXPECT_EQ(dc.pixel(0, 0), 0x0000FFu);
    EXPECT_EQ(dc.pixel(4, 40), ui::rgb(10, 10, 10));
    EXPECT_FALSE(list.Draw(dc, 7, 0, 0));
    EXPECT_FALSE(list.Create(strip, 0, ui::kColorKey));
}

TEST_F(KitTest, ASkinnedDialogTakesThePicturesSizeAndShape)
{
    BTCImageObject picture;
    ASSERT_TRUE(picture.Load(520, nullptr, skin_.get()));
    BTCDialog dlg;
    EXPECT_TRUE(dlg.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_FALSE(dlg.Initialize(static_cast<const BTCImageObject*>(nullptr), ui::kColorKey));
    ASSERT_TRUE(dlg.Initialize(&picture, ui::kColorKey));
    EXPECT_EQ(dlg.size(), QSize(296, 186));
    const QRegion shape = dlg.GetShape();
    EXPECT_FALSE(shape.contains(QPoint(0, 0)));   // a cut-out corner
    EXPECT_FALSE(shape.contains(QPoint(295, 185)));
    EXPECT_TRUE(shape.contains(QPoint(148, 93)));
    EXPECT_TRUE(shape.contains(QPoint(0, 93)));
    // A window of its own is cut by transparency, not by a mask, so that
    // no platform shows the magenta: the corner is transparent.
    EXPECT_TRUE(dlg.mask().isEmpty());
    EXPECT_TRUE(dlg.testAttribute(Qt::WA_TranslucentBackground));
    const QImage shown = dlg.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(qAlpha(shown.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(shown.pixel(148, 93)), 255);
    // A press on a cut-out pixel goes nowhere; one on the picture reaches
    // the window.
    struct Counting : BTCDialog {
        int presses = 0;
        void mousePressEvent(QMouseEvent*) override { ++presses; }
    } counting;
    ASSERT_TRUE(counting.Initialize(&picture, ui::kColorKey));
    for (const QPointF at : {QPointF(0, 0), QPointF(148, 93)}) {
        QMouseEvent press(QEvent::MouseButtonPress, at, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&counting, &press);
    }
    EXPECT_EQ(counting.presses, 1);
    // A child window keeps the mask.
    QWidget host;
    BTCDialog child(&host, ui::Dialog::Kind::Child);
    ASSERT_TRUE(child.Initialize(&picture, ui::kColorKey));
    EXPECT_FALSE(child.mask().contains(QPoint(0, 0)));
    EXPECT_TRUE(child.mask().contains(QPoint(148, 93)));
    EXPECT_FALSE(child.testAttribute(Qt::WA_TranslucentBackground));

    // A picture without magenta leaves the window whole.
    BTCDialog plain;
    ASSERT_TRUE(plain.Initialize(ui::loadBitmap(400), ui::kColorKey));
    EXPECT_TRUE(plain.mask().isEmpty());
    EXPECT_TRUE(plain.GetShape().isEmpty());
}

TEST_F(KitTest, TheSliderReportsTheOperatorsPositions)
{
    BTCImageObject picture;
    ASSERT_TRUE(picture.Load(443, nullptr, skin_.get()));
    QWidget parent;
    parent.resize(100, 120);
    BTCSliderCtrl slider(&parent);
    EXPECT_FALSE(slider.Initialize(&picture, 9, 85, 85, ui::kColorKey)); // no room for the thumb
    ASSERT_TRUE(slider.Initialize(&picture, 9, 85, 20, ui::kColorKey));
    slider.move(10, 10);
    Recorder recorder;
    slider.SetScrollNotification(&recorder);
    slider.SetRange(0, 5);
    slider.SetPos(0);
    slider.SetTipText("Mute");
    slider.SetDelayTime(10);
    parent.show();

    EXPECT_TRUE(slider.IsVertical());
    EXPECT_EQ(slider.ThumbOffset(), 65); // the minimum at the bottom
    EXPECT_TRUE(recorder.positions.empty());

    QTest::mouseClick(&slider, Qt::LeftButton, {}, QPoint(4, 10)); // top: the maximum
    EXPECT_EQ(slider.GetPos(), 5);
    EXPECT_EQ(slider.ThumbOffset(), 0);
    QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(4, 10));
    QTest::mouseMove(&slider, QPoint(4, 50));
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(4, 84));
    EXPECT_EQ(slider.GetPos(), 0);
    slider.setFocus();
    QTest::keyClick(&slider, Qt::Key_Up);
    QTest::keyClick(&slider, Qt::Key_Up);
    EXPECT_EQ(slider.GetPos(), 2);
    ASSERT_GE(recorder.positions.size(), 4u);
    EXPECT_EQ(recorder.positions.front(), 5);
    EXPECT_EQ(recorder.positions.back(), 2);
    EXPECT_EQ(recorder.slider, &slider);

    slider.SetPos(9); // clamped, and no notice
    EXPECT_EQ(slider.GetPos(), 5);
    EXPECT_EQ(recorder.positions.back(), 2);
    EXPECT_EQ(slider.GetTipText(), "Mute");
}

// The skinned dialog of the screenshot: the log-in dialog's layout with the
// kit's slider beside it.
class ScreenshotDialog : public BTCDialog {
public:
    explicit ScreenshotDialog(ui::Module* skin)
    {
        BTCImageObject picture;
        picture.Load(520, nullptr, skin);
        Initialize(&picture, ui::kColorKey);
        buildControls({0, 0, 0, nullptr,
                       {
                           {1475, ui::ControlKind::Edit, 91, 79, 128, 14, 0, "admin"},
                           {1476, ui::ControlKind::Edit, 91, 100, 128, 14, 0, "secret", ui::kPassword},
                           {1, ui::ControlKind::PushButton, 77, 131, 42, 20, 0, "OK"},
                           {2, ui::ControlKind::PushButton, 128, 131, 42, 20, 0, "CANCEL"},
                           {3, ui::ControlKind::PushButton, 179, 131, 42, 20, 0, "Key"},
                           {1371, ui::ControlKind::Label, 20, 12, 200, 16, 0, "Log In"},
                       }});
        BTCImageObject strip;
        strip.Load(443, nullptr, skin);
        slider_ = new BTCSliderCtrl(this);
        slider_->Initialize(&strip, 9, 85, 20, ui::kColorKey);
        slider_->move(250, 60);
        slider_->SetRange(0, 5);
        slider_->SetPos(2);
        addItem(1454, slider_);
        QPalette p = item(1371)->palette();
        p.setColor(QPalette::WindowText, Qt::white);
        item(1371)->setPalette(p);
    }

private:
    BTCSliderCtrl* slider_;
};

// What the operator sees: the dialog where its shape lets it show, black elsewhere.
QImage screenshot(QWidget& window)
{
    const QImage grabbed = window.grab().toImage();
    QImage shown(grabbed.size(), QImage::Format_RGB32);
    shown.fill(Qt::black);
    QPainter painter(&shown);
    painter.drawImage(0, 0, grabbed);
    return shown;
}

TEST_F(KitTest, ASkinnedDialogLooksLikeItsReferencePicture)
{
    // Nothing on the picture may depend on where the mouse was left or on
    // which control has the focus (a blinking text cursor).
    QCursor::setPos(799, 599);
    ScreenshotDialog dlg(skin_.get());
    dlg.setFocusPolicy(Qt::NoFocus);
    for (QWidget* child : dlg.findChildren<QWidget*>())
        child->setFocusPolicy(Qt::NoFocus);
    dlg.move(200, 150);
    dlg.show();
    uitest::pumpEvents();
    const QImage shown = screenshot(dlg);

    const std::string diff = uitest::CompareWithReference(shown, QStringLiteral(UI_TEST_DATA "/kit_dialog.png"),
                                                          QStringLiteral(UI_TEST_OUTPUT "/kit_dialog.actual.png"));
    EXPECT_TRUE(diff.empty()) << diff;
}

} // namespace
