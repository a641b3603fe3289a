/*
 * Runs CDriveListCtrl on folders mapped to drive letters, and CFontComboBox mainly on face lists
 * supplied by hand, so the results do not depend on the machine's drives and little on its fonts.
 * A drive table has to be in place before Init reads it, and a face source before FillFontList.
 * Drawing builds on measuring: MeasureItem records the widest name and sample, and DrawItem and
 * DropDownWidth use those widths. Pictures are checked by single pixels, by a second drawing of
 * the same text, or against a stored reference, where an empty result means a match.
 */
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QTemporaryDir>

#include "ControlPictures.h"
#include "ControlsTestSupport.h"
#include "platform/Drives.h"
#include "ui/Fonts.h"
#include "ui/controls/CDriveListCtrl.h"
#include "ui/controls/CFontComboBox.h"

namespace {

using namespace control_pictures;

// --- drive list ----------------------------------------------------------------------

// Drives C, D, E and G with folders; F mapped to a folder that does not exist.
class DriveListTest : public ::testing::Test {
protected:
    DriveListTest()
    {
        platform::DriveTable table;
        for (char letter : std::string("CDEFG")) {
            const std::string root = m_dir.path().toStdString() + "/" + letter;
            if (letter != 'F')
                std::filesystem::create_directory(root);
            table.Set(letter, root);
        }
        m_table.emplace(std::move(table));
    }

    // Declared before the table, so the mapping is withdrawn before the folders are deleted.
    QTemporaryDir m_dir;
    // Optional because the scoped table takes over a finished DriveTable, which the constructor
    // body has to fill first.
    std::optional<platform::ScopedDriveTable> m_table;
};

// Joins the letters in row order, so a comparison covers both which drives are listed and their
// order.
std::string Letters(const CDriveListCtrl& list)
{
    std::string letters;
    for (int row = 0; row < list.topLevelItemCount(); ++row)
        letters += list.LetterAt(row);
    return letters;
}

std::string Checked(const CDriveListCtrl& list)
{
    // Room for 26 letters and the closing zero. Filling it with 'x' leaves no zero in the buffer,
    // so the text ends properly only if GetCheckedLetters writes the zero itself, even when
    // nothing is ticked.
    char text[27];
    std::memset(text, 'x', sizeof(text));
    list.GetCheckedLetters(text);
    return text;
}

TEST_F(DriveListTest, ListsTheFixedDrivesThatCanBeDescribed)
{
    CDriveListCtrl list;
    list.Init(16, CDriveListCtrl::kFixed);
    // F has no folder: G takes its place.
    EXPECT_EQ(Letters(list), "CDEG");
    // G sits in row 3, not 4, because the drive before it was skipped. The row text is the letter
    // followed by its folder.
    EXPECT_EQ(list.topLevelItem(3)->text(0).toStdString(), "G: (" + m_dir.path().toStdString() + "/G)");
    EXPECT_EQ(list.iconSize(), QSize(16, 16));
    EXPECT_FALSE(list.topLevelItem(0)->icon(0).isNull());

    // A second Init starts over; no other drive type exists.
    list.Init(32, CDriveListCtrl::kCdRom | CDriveListCtrl::kRemovable | CDriveListCtrl::kRemote |
                      CDriveListCtrl::kRamDisk);
    EXPECT_EQ(list.topLevelItemCount(), 0);
    // The fixed drives are included again, so the emptied list gets its four rows back.
    list.Init(32, 0x1F);
    EXPECT_EQ(Letters(list), "CDEG");
    EXPECT_EQ(list.iconSize(), QSize(32, 32));
}

TEST_F(DriveListTest, TicksByLettersAndByMask)
{
    CDriveListCtrl list;
    list.Init(16, CDriveListCtrl::kFixed);
    // All bits set beforehand, so a result of 0 shows that the whole mask is overwritten rather
    // than added to.
    std::uint32_t mask = 0xFFFFFFFF;

    list.GetCheckedMask(&mask);
    EXPECT_EQ(mask, 0u);
    EXPECT_EQ(list.GetCheckedCount(), 0);
    EXPECT_EQ(Checked(list), "");

    list.SetCheckedLetters("cd");
    EXPECT_EQ(Checked(list), "CD");
    EXPECT_EQ(list.GetCheckedCount(), 2);
    list.GetCheckedMask(&mask);
    // Bit 0 stands for A, so C is 4 and D is 8, together 0x0C.
    EXPECT_EQ(mask, 0x0Cu);

    // Upper case too; a letter with no drive ticks nothing.
    list.SetCheckedLetters("GzF");
    // Setting letters replaces the earlier ticks: C and D are cleared although the text does not
    // mention them.
    EXPECT_EQ(Checked(list), "G");

    list.SetCheckedLetters("");
    EXPECT_EQ(Checked(list), "");
    EXPECT_EQ(list.GetCheckedCount(), 0);

    // F has no row, so its bit is dropped and does not come back from GetCheckedMask: C is 4 and E
    // is 16, together 0x14.
    list.SetCheckedMask((1u << ('E' - 'A')) | (1u << ('C' - 'A')) | (1u << ('F' - 'A')));
    EXPECT_EQ(Checked(list), "CE");
    list.GetCheckedMask(&mask);
    EXPECT_EQ(mask, 0x14u);

    // The operator's tick counts the same.
    list.topLevelItem(1)->setCheckState(0, Qt::Checked);
    // Row 1 is D. The letters come back in row order, not in the order of ticking.
    EXPECT_EQ(Checked(list), "CDE");
}

TEST(DriveList, ReferenceScreenshot)
{
    // Fixed folders, so that the names in the picture stay the same.
    const std::string base = "/tmp/sentry-drive-list-shot";
    platform::DriveTable table;
    for (char letter : std::string("CDE")) {
        // Accepts folders that already exist, so repeated runs can share them.
        std::filesystem::create_directories(base + "/" + letter);
        table.Set(letter, base + "/" + letter);
    }
    // Has to outlast Init, which reads the drives from it; being declared before the list, it is
    // also destroyed after it.
    platform::ScopedDriveTable scoped(std::move(table));
    CDriveListCtrl list;
    list.resize(240, 80);
    list.Init(16, CDriveListCtrl::kFixed);
    list.SetCheckedLetters("CE");
    EXPECT_EQ(CompareWithReference(controls_test::render(&list), "drive_list"), "");
}

// --- font combo ------------------------------------------------------------------------

const QString kDotumChe = QString::fromUtf8("\xEB\x8F\x8B\xEC\x9B\x80\xEC\xB2\xB4");
const QString kGulimChe = QString::fromUtf8("\xEA\xB5\xB4\xEB\xA6\xBC\xEC\xB2\xB4");

CFontComboBox::FaceSource Source(std::vector<CFontComboBox::Face> faces)
{
    // The faces are copied into the function, so it stays usable after the argument is gone and
    // returns the same list at every call.
    return [faces] { return faces; };
}

TEST(FontCombo, ListsTheAllowedFacesAsEnumerated)
{
    PictureResources pictures;
    CFontComboBox combo;
    combo.SetFaceSource(Source({
        {QStringLiteral("Courier New"), 4},
        {QStringLiteral("Tahoma"), 4},
        {QStringLiteral("tahoma"), 4}, // compared case-sensitively
        {QStringLiteral("Impact"), 0},
        {kDotumChe, 4},
        {QStringLiteral("DotumChe"), 4}, // the Korean faces count by their Korean names
        {QStringLiteral("Arial"), 4},
        {kGulimChe, 4},
        {QStringLiteral("Tahoma"), 4}, // enumerated twice, listed twice
    }));
    combo.FillFontList();
    // Three of the nine faces are dropped: Courier New, the lower-case tahoma and the Latin
    // spelling DotumChe.
    ASSERT_EQ(combo.count(), 6);
    const QString expected[6] = {QStringLiteral("Tahoma"), QStringLiteral("Impact"), kDotumChe,
                                 QStringLiteral("Arial"),  kGulimChe,              QStringLiteral("Tahoma")};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(combo.itemText(i), expected[i]) << i;
    // The number supplied with a face stays with its item; drawing uses it to decide on the
    // TrueType picture.
    EXPECT_EQ(combo.ItemType(0), 4);
    EXPECT_EQ(combo.ItemType(1), 0);
    // Filling selects the first face. When no face is allowed, as below, the old items are still
    // removed and the index becomes -1.
    EXPECT_EQ(combo.currentIndex(), 0);
    EXPECT_TRUE(combo.HasImageList());

    combo.SetFaceSource(Source({{QStringLiteral("Courier New"), 4}, {QStringLiteral("Times New Roman"), 4}}));
    combo.FillFontList();
    EXPECT_EQ(combo.count(), 0);
    EXPECT_EQ(combo.currentIndex(), -1);
}

// No face source is set here, so the combo falls back on the faces the program itself offers.
TEST(FontCombo, TheMachinesFacesAreAllAllowed)
{
    CFontComboBox combo;
    combo.FillFontList();
    EXPECT_EQ(combo.count(), ui::availableFaces().size());
    EXPECT_EQ(combo.count(), 5);
    EXPECT_FALSE(combo.HasImageList()); // no skin module
}

// Pixels of `image` inside `area` that are not `background`.
int Inked(const QImage& image, const QRect& area, QRgb background)
{
    int n = 0;
    // QRect's bottom() and right() are the last row and column inside the area, hence the <=. The
    // area must lie within the image.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += image.pixel(x, y) != background;
    return n;
}

TEST(FontCombo, DrawsNamePictureAndSampleInItsFace)
{
    PictureResources pictures;
    CFontComboBox combo;
    combo.SetFaceSource(Source({{QStringLiteral("Tahoma"), 4}, {QStringLiteral("Impact"), 0}}));
    combo.FillFontList();
    // Must come before drawing: the widest name is 0 until items are measured, and DrawItem places
    // the sample by it.
    for (int i = 0; i < combo.count(); ++i)
        EXPECT_EQ(combo.MeasureItem(i), 20);
    const int widestName = combo.WidestName();
    ASSERT_GT(widestName, 0);

    const QRgb base = combo.palette().color(QPalette::Base).rgb();
    const QRgb sampleInk = 0xFF3C0000; // 0x00003C as a Windows colour
    const QRect item(0, 0, 300, 20);
    for (int index : {0, 1}) {
        QImage drawn(300, 20, QImage::Format_RGB32);
        // Black beforehand, so that the base colour found later comes from DrawItem's own
        // background.
        drawn.fill(0xFF000000);
        {
            // The inner block ends the painter before the pixels are read.
            QPainter painter(&drawn);
            combo.DrawItem(painter, item, index, false, false, false);
        }
        SCOPED_TRACE(index);
        // The TrueType picture at (5, 4) with white left out, for TrueType faces only.
        EXPECT_EQ(drawn.pixel(5 + 2, 4 + 2), index == 0 ? kNavy : base);
        EXPECT_EQ(drawn.pixel(5 + 12, 4 + 9), index == 0 ? kNavy : base);
        EXPECT_EQ(drawn.pixel(5 + 1, 4 + 1), base);
        EXPECT_EQ(drawn.pixel(5 + 13, 4 + 10), base);
        // Nothing between the picture and the name.
        EXPECT_EQ(Inked(drawn, QRect(21, 0, 4, 20), base), 0);

        // The sample: the Part's text in the item's own face, height 16, at
        // 35 + the widest name, centred in the item, in 0x00003C.
        const int sampleX = 35 + widestName;
        QImage expected(300, 20, QImage::Format_RGB32);
        expected.fill(base);
        {
            QPainter painter(&expected);
            painter.setFont(ui::makeFont(index == 0 ? "Tahoma" : "Impact", 16));
            painter.setPen(QColor::fromRgb(sampleInk));
            painter.drawText(QRect(sampleX, 0, 300 - sampleX, 20), Qt::AlignLeft | Qt::AlignVCenter,
                             QStringLiteral("abcdeABCDE"));
        }
        const QRect sampleArea(sampleX, 0, 300 - sampleX, 20);
        // Two blank areas would also be equal, so the sample must first be shown to have left ink.
        EXPECT_GT(Inked(drawn, sampleArea, base), 50);
        EXPECT_EQ(drawn.copy(sampleArea), expected.copy(sampleArea));
        // The name ends before the sample begins.
        EXPECT_GT(Inked(drawn, QRect(25, 0, widestName, 20), base), 20);
        EXPECT_EQ(Inked(drawn, QRect(25 + widestName, 0, 10, 20), base), 0);
    }

    // Selected: highlight behind, the sample in the highlighted text colour.
    QImage selected(300, 20, QImage::Format_RGB32);
    {
        // This image is not filled first, so DrawItem has to cover the whole item for the pixels
        // read below to be defined.
        QPainter painter(&selected);
        combo.DrawItem(painter, item, 0, true, false, false);
    }
    const QRgb highlight = combo.palette().color(QPalette::Highlight).rgb();
    const QRgb highlightText = combo.palette().color(QPalette::HighlightedText).rgb();
    EXPECT_EQ(selected.pixel(1, 1), highlight);
    int sampleInHighlight = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 35 + widestName; x < 300; ++x) {
            EXPECT_NE(selected.pixel(x, y), sampleInk);
            sampleInHighlight += selected.pixel(x, y) == highlightText;
        }
    EXPECT_GT(sampleInHighlight, 20);
}

TEST(FontCombo, SelectionFieldShowsTheChosenFace)
{
    PictureResources pictures;
    CFontComboBox combo;
    combo.SetFaceSource(Source({{QStringLiteral("Arial"), 4}, {QStringLiteral("Impact"), 4}}));
    combo.FillFontList();
    combo.resize(260, 24);
    const QRgb sampleInk = 0xFF3C0000;
    // Counts exact matches of the sample's colour; pixels blended at the edges of letters are left
    // out.
    auto samplePixels = [&](const QImage& image) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += image.pixel(x, y) == sampleInk;
        return n;
    };
    const QImage arial = controls_test::render(&combo);
    EXPECT_GT(samplePixels(arial), 30);
    combo.setCurrentIndex(1);
    const QImage impact = controls_test::render(&combo);
    EXPECT_GT(samplePixels(impact), samplePixels(arial)); // the bold face inks more
}

TEST(FontCombo, DropDownWidthFollowsTheWidestItems)
{
    PictureResources pictures;
    CFontComboBox combo;
    combo.SetFaceSource(Source({{QStringLiteral("Arial"), 4}, {QStringLiteral("Impact"), 4}}));
    combo.FillFontList();
    EXPECT_EQ(combo.WidestName(), 0); // nothing measured yet
    combo.MeasureItem(0);
    // Kept for the comparison below: the widths are running maximums, so measuring the second item
    // may raise them but never lowers them.
    const int nameArial = combo.WidestName(), sampleArial = combo.WidestSample();
    combo.MeasureItem(1);
    // The name is measured in the default font, the sample in the item's own face at height 16.
    EXPECT_EQ(combo.WidestName(), std::max(nameArial, QFontMetrics(ui::defaultGuiFont()).horizontalAdvance("Impact")));
    const int sampleImpact = QFontMetrics(ui::makeFont("Impact", 16)).horizontalAdvance(QStringLiteral("abcdeABCDE"));
    EXPECT_EQ(combo.WidestSample(), std::max(sampleArial, sampleImpact));
    const int scrollBar = combo.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &combo);
    // With a scroll bar of 16, a name of 50 and a sample of 80 this gives 16 + 15 + 50 + 80 + 20 =
    // 181.
    EXPECT_EQ(combo.DropDownWidth(), scrollBar + 15 + combo.WidestName() + combo.WidestSample() + 20);
    // Opening the list is what passes the computed width on to its view.
    combo.showPopup();
    EXPECT_EQ(combo.view()->minimumWidth(), combo.DropDownWidth());
    combo.hidePopup();
}

TEST(FontCombo, ReferenceScreenshot)
{
    PictureResources pictures;
    CFontComboBox combo;
    combo.SetFaceSource(Source({{QStringLiteral("Tahoma"), 4}, {QStringLiteral("Arial"), 4},
                                {QStringLiteral("Impact"), 4}, {kDotumChe, 4}, {kGulimChe, 4}}));
    combo.FillFontList();
    // Every item is measured before the image is created, because the image takes its width from
    // DropDownWidth and all rows share one sample column.
    for (int i = 0; i < combo.count(); ++i)
        combo.MeasureItem(i);
    QImage list(combo.DropDownWidth(), 20 * combo.count(), QImage::Format_RGB32);
    list.fill(0xFF000000);
    {
        QPainter painter(&list);
        // Rows are stacked 20 pixels apart, the height MeasureItem reports, and the third is drawn
        // as selected.
        for (int i = 0; i < combo.count(); ++i)
            combo.DrawItem(painter, QRect(0, 20 * i, list.width(), 20), i, i == 2, i == 2, false);
    }
    EXPECT_EQ(CompareWithReference(list, "font_combo_list"), "");
}

} // namespace
