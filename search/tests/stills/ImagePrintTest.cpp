/*
 * Drives the print dialog without a printer or a real display and checks both its preview and the
 * page it prints. FakeDisplay gives each channel a picture in its own colour, so ClassOf can tell
 * from a pixel, and FindPlaces from a whole page, which channel was drawn where. Pages are printed
 * to PDF files in a temporary folder, turned into pictures or text by the poppler tools, and
 * measured against the tables of places below. The print folder, the channel flags and the answer
 * to the printer set-up are state of the fixture, and each test sets what it needs before the step
 * that uses it.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>

#include <gtest/gtest.h>

#include "PageReading.h"
#include "StillTestSupport.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/testing/TestSupport.h"
#include "search/stills/CImagePrintDlg.h"
#include "ui/Module.h"
#include "ui/VideoDevice.h"
#include "ui/testing/CommonDialogsDouble.h"
#include "ui/testing/GuiTestSupport.h"
#include "ui/testing/ReferencePicture.h"

namespace {

using stilltest::ClassOf;
using stilltest::FindPlaces;
using stilltest::InfoField;
using stilltest::QuietShell;

// No CUPS server answers in these tests, so there is never a default printer.
const int kNoCups = ::setenv("CUPS_SERVER", "/nonexistent/cups.sock", 1);

// The places of the Part's tables, written out apart from the dialog: page
// places (logical units) and preview places (pixels), left then right per row.
struct Box {
    // The top left corner and the size, so the last pixel inside is x + w - 1, y + h - 1.
    int x, y, w, h;
};

// The place at index i belongs to the dialog's list i. The tests take the lowest bottom edge from
// here to work out the page's scale; for type 4 it is 1120 + 360 = 1480.
std::vector<Box> PagePlacesOf(int type)
{
    switch (type) {
    case 0: return {{27, 10, 480, 360}};
    case 1: return {{17, 20, 990, 660}};
    case 2: return {{17, 10, 990, 660}, {17, 680, 990, 660}};
    case 3: return {{27, 10, 480, 360}, {517, 10, 480, 360}, {27, 380, 480, 360}, {517, 380, 480, 360}};
    default:
        return {{27, 10, 480, 360},   {517, 10, 480, 360},  {27, 380, 480, 360},  {517, 380, 480, 360},
                {27, 750, 480, 360},  {517, 750, 480, 360}, {27, 1120, 480, 360}, {517, 1120, 480, 360}};
    }
}

// Holds places for types 0, 3 and 4. Any other type would get those of type 4, so a preview test
// of type 1 or 2 needs a case of its own here first.
std::vector<Box> PreviewPlacesOf(int type)
{
    switch (type) {
    case 0: return {{20, 15, 75, 60}};
    case 3: return {{17, 15, 75, 60}, {96, 15, 75, 60}, {17, 80, 75, 60}, {96, 80, 75, 60}};
    default:
        return {{17, 10, 75, 55},  {96, 10, 75, 55},  {17, 69, 75, 55},  {96, 69, 75, 55},
                {17, 128, 75, 55}, {96, 128, 75, 55}, {17, 187, 75, 55}, {96, 187, 75, 55}};
    }
}

// The display as the dialog sees it: channels with a picture show their
// colour; every channel's time is 13:05:09 on 15 May 2004.
class FakeDisplay : public IPrintPictureSource {
public:
    // Public so that a test can clear a channel's flag; all 16 start with a picture.
    std::array<int, 16> flags{};
    FakeDisplay() { flags.fill(1); }
    int GetPictureFlag(int channel) const override { return flags.at(static_cast<std::size_t>(channel)); }
    // Hands out the picture whatever the channel's flag says. A place is thus left empty only if
    // the dialog heeds GetPictureFlag. `output` must have room for the whole picture.
    int CopyChannelImage(int channel, std::uint8_t* output) override
    {
        const auto picture = stilltest::ChannelPicture(channel);
        std::copy(picture.begin(), picture.end(), output);
        return 1;
    }
    // A COLORREF is laid out as 0x00BBGGRR, so this is cyan and not yellow; the shadow is a grey
    // of 100 in each part.
    COLORREF GetCaptionColor() const override { return 0xFFFF00; }
    COLORREF GetCaptionShadowColor() const override { return 0x646464; }
};

class ImagePrintTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The variable is set during static initialisation, before any test runs. Had that failed,
        // a default printer of the machine could change what the tests without a print folder see.
        ASSERT_EQ(kNoCups, 0);
#ifdef SIFTER_SKIN_FOLDER
        ui::Module::addSearchFolder(SIFTER_SKIN_FOLDER);
#endif
        ui::Module::addFolderOfLinkedLibrary("libSifterArt.so");
        // Loaded once for the whole program and kept for the later tests. A failed load is kept as
        // well, so every test of the fixture would then stop at the next line.
        static std::shared_ptr<ui::Module> skin = ui::Module::load("SifterArt.dll");
        ASSERT_TRUE(skin);
        ui::ResourceChain::add(skin);
        std::filesystem::create_directories(m_pdfFolder);
    }
    // Also covers a test that stopped at an ASSERT with a fault still set, which would otherwise
    // spoil the surfaces of the next one.
    void TearDown() override { ui::VideoFaults::reset(); }

    // With the value set, OK prints into a new PDF file in that folder even when no printer has
    // been chosen. Without it, and with no printer, OK has nowhere to print.
    void SetPrintFolder(bool set)
    {
        platform::Registry registry;
        if (set)
            ASSERT_TRUE(registry.WriteString(platform::RegistryHive::CurrentUser, platform::kSetupKey, "PrintFolder",
                                             m_pdfFolder));
        else
            registry.DeleteValue(platform::RegistryHive::CurrentUser, platform::kSetupKey, "PrintFolder");
    }

    // The dialog as the panel opens it: every channel's time given.
    std::unique_ptr<CImagePrintDlg> Open()
    {
        // The dialog gets the address of the fixture's display, so it must not outlive the
        // fixture.
        auto dialog = std::make_unique<CImagePrintDlg>(nullptr, &m_display);
        for (int channel = 0; channel < 16; ++channel)
            dialog->SetChannelTime(channel, platform::testing::MakeSystemTime(2004, 5, 15, 13, 5, 9));
        // Called directly instead of running the dialog modally, so the test keeps control and
        // works it through command() and result().
        dialog->OnInitDialog();
        return dialog;
    }

    // Lists full paths, sorted because a directory iterator promises no order.
    std::vector<std::string> Pdfs() const
    {
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(m_pdfFolder))
            if (entry.path().extension() == ".pdf")
                files.push_back(entry.path().string());
        std::sort(files.begin(), files.end());
        return files;
    }

    // Prints the dialog's page and returns the one new PDF file.
    std::string PrintToPdf(CImagePrintDlg& dialog)
    {
        // The new file is found by comparing the folder before and after, so its name need not be
        // known.
        const auto before = Pdfs();
        dialog.command(ui::kIdOk);
        const auto after = Pdfs();
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be
        // used in a function that returns a string.
        EXPECT_EQ(after.size(), before.size() + 1);
        EXPECT_EQ(dialog.result(), ui::kIdOk);
        for (const std::string& file : after)
            if (std::find(before.begin(), before.end(), file) == before.end())
                return file;
        // An empty string means that no new file appeared; the count above has already failed by
        // then.
        return {};
    }

    // The page as a picture at `dpi`.
    QImage Raster(const std::string& pdf, int dpi)
    {
        // Each call overwrites the same page.ppm. That does no harm, as the picture is read into
        // memory before the function returns.
        const std::string root = m_folder / "page";
        QuietShell("pdftoppm -r " + std::to_string(dpi) + " -singlefile " + pdf + " " + root);
        return QImage(QString::fromStdString(root + ".ppm")).convertToFormat(QImage::Format_RGB32);
    }

    // The PDF folder and the registry file are both named from this folder, so it has to be
    // declared before them.
    platform::testing::TempFolder m_folder{"print"};
    const std::string m_pdfFolder = m_folder / "pdf";
    platform::testing::ScopedEnv m_registry{"SENTRY_REGISTRY", (m_folder / "registry.txt").c_str()};
    platform::testing::RecordingMessageSink m_messages;
    // Stands in for the printer set-up dialog. A test gives its answer through answerPrintSetup;
    // with none given, the set-up counts as cancelled.
    uitest::CommonDialogsDouble m_dialogs;
    stilltest::LogCapture m_log;
    FakeDisplay m_display;
};

TEST_F(ImagePrintTest, PreviewShowsEachPlacesChannelOnWhite)
{
    auto dialog = Open();
    for (int type : {0, 3, 4}) {
        SCOPED_TRACE(type);
        dialog->SetPrintType(type);
        const QImage preview = dialog->GetPreviewImage();
        ASSERT_EQ(preview.size(), QSize(215, 251));
        // The expected owner of each preview pixel: the index of a place, or -1 for the white
        // around them.
        std::vector<int> owner(static_cast<std::size_t>(215 * 251), -1);
        const auto places = PreviewPlacesOf(type);
        for (std::size_t i = 0; i < places.size(); ++i)
            for (int y = places[i].y; y < places[i].y + places[i].h; ++y)
                for (int x = places[i].x; x < places[i].x + places[i].w; ++x)
                    owner[static_cast<std::size_t>(y * 215 + x)] = static_cast<int>(i); // list i shows channel i + 1
        int wrong = 0;
        // Checks the ground as well as the places, so a picture one pixel too wide is caught. In
        // type 3 the first place covers x 17 to 91 and the second starts at 96, so 92 to 95 must
        // be white.
        for (int y = 0; y < 251; ++y)
            for (int x = 0; x < 215; ++x)
                wrong += ClassOf(preview.pixel(x, y)) != owner[static_cast<std::size_t>(y * 215 + x)];
        EXPECT_EQ(wrong, 0);
    }
    EXPECT_TRUE(m_messages.Boxes().empty());
}

TEST_F(ImagePrintTest, ReferenceScreenshotOfTheDialogWithTypeFour)
{
    auto dialog = Open();
    dialog->SetPrintType(4);
    dialog->setChecked(CImagePrintDlg::kIdCaption, true);
    dialog->command(CImagePrintDlg::kIdCaption);
    uitest::pumpEvents();
    EXPECT_EQ(dialog->size(), QSize(437, 432));
    const QString output = QDir::tempPath() + QStringLiteral("/print-dialog-type4.png");
    // An empty string is the passing answer; anything else appears in the failure message.
    EXPECT_EQ(uitest::CompareWithReference(uitest::render(dialog.get()),
                                           QStringLiteral(STILLS_TEST_DATA "/print-dialog-type4.png"), output),
              "");
}

TEST_F(ImagePrintTest, TypeChoiceAndFillPage)
{
    auto dialog = Open();
    for (int type = 0; type < 5; ++type) {
        SCOPED_TRACE(type);
        // The ids of the type buttons follow each other in the order of the types, so the type can
        // simply be added to the first.
        dialog->command(CImagePrintDlg::kIdFirstType + type);
        EXPECT_EQ(dialog->GetPrintType(), type);
        EXPECT_EQ(dialog->item(CImagePrintDlg::kIdFillPage)->isEnabled(), type == 1);
    }
    // A press inside a type's rectangle chooses it too.
    uitest::mousePress(dialog.get(), QPoint(120, 300));
    // The loop ended on type 4, so finding type 1 here shows that the press changed it.
    EXPECT_EQ(dialog->GetPrintType(), 1);
    dialog->setChecked(CImagePrintDlg::kIdFillPage, true);
    dialog->command(CImagePrintDlg::kIdFillPage);
    const QImage preview = dialog->GetPreviewImage();
    // The stretched picture starts at (20, 15), so its last pixel is (20 + 150 - 1, 15 + 200 - 1)
    // = (169, 214). One step further in either direction must be white again.
    EXPECT_EQ(ClassOf(preview.pixel(20, 15)), 0);
    EXPECT_EQ(ClassOf(preview.pixel(169, 214)), 0) << "stretched to 150 x 200";
    EXPECT_EQ(ClassOf(preview.pixel(170, 214)), -1);
    EXPECT_EQ(ClassOf(preview.pixel(169, 215)), -1);
}

// Type 4 with every list on its default: one page, channels 1 to 8 in four
// rows of two, odd channels left, and the captions as text.
TEST_F(ImagePrintTest, TypeFourPrintsChannelsOneToEightIntoAPdf)
{
    SetPrintFolder(true);
    auto dialog = Open();
    dialog->SetPrintType(4);
    const std::string pdf = PrintToPdf(*dialog);
    ASSERT_FALSE(pdf.empty());
    const std::string info = QuietShell("pdfinfo " + pdf);
    EXPECT_EQ(InfoField(info, "Title"), "Vigil Zephyra Stored Image");
    EXPECT_EQ(InfoField(info, "Pages"), "1");

    // At 72 dpi one pixel of the picture is one point of the page.
    const auto places = FindPlaces(Raster(pdf, 72));
    ASSERT_EQ(places.size(), 8u);
    for (int channel = 0; channel < 8; ++channel) {
        SCOPED_TRACE(channel);
        ASSERT_EQ(places.count(channel), 1u);
        ASSERT_EQ(places.at(channel).size(), 1u);
        const QRect box = places.at(channel)[0].box;
        // Channels count from 0 here, so an odd index is the right-hand place. Index 5 is compared
        // with 4 beside it and with 3 above it.
        if (channel % 2 == 1) {
            const QRect left = places.at(channel - 1)[0].box;
            EXPECT_NEAR(box.top(), left.top(), 1) << "one row";
            EXPECT_GT(box.left(), left.right()) << "odd channels (counted from 1) left";
        }
        if (channel >= 2) {
            EXPECT_GT(box.top(), places.at(channel - 2)[0].box.bottom()) << "rows top to bottom";
        }
    }
    // pdftotext finds only real text, so this also tells captions from anything drawn as a
    // picture.
    EXPECT_EQ(QuietShell("pdftotext " + pdf + " -").find("Ch:"), std::string::npos) << "captions off";

    // With captions.
    dialog = Open();
    // This is a fresh dialog with its type left at the default; only the caption of channel 1 is
    // looked for.
    dialog->setChecked(CImagePrintDlg::kIdCaption, true);
    const std::string captioned = PrintToPdf(*dialog);
    const std::string text = QuietShell("pdftotext " + captioned + " -");
    EXPECT_NE(text.find("Ch:01 2004-05-15 13:05:09.01"), std::string::npos) << text;
    EXPECT_TRUE(m_messages.Boxes().empty());
}

// On A4 and Letter portrait every place of every type lies wholly on the page,
// at the Part's places under one scale (isotropic), the mapping's height
// being the larger of 768 and the lowest place's bottom plus 10.
TEST_F(ImagePrintTest, EveryPlaceOfEveryTypeLiesOnAPortraitPage)
{
    SetPrintFolder(true);
    // At 72 dpi pixels equal points, so the paper sizes below can be compared with the raster
    // directly.
    constexpr int kDpi = 72;
    constexpr double kMarginMm = 10;
    struct Paper {
        QPageSize::PageSizeId id;
        const char* name;
        double widthPt, heightPt;
    };
    for (const Paper& paper : {Paper{QPageSize::A4, "595 x 842 pts (A4)", 595, 842},
                               Paper{QPageSize::Letter, "612 x 792 pts (letter)", 612, 792}}) {
        for (int type = 0; type < 5; ++type) {
            SCOPED_TRACE(std::string(paper.name) + " type " + std::to_string(type));
            // A new dialog for each type, so neither the kept printer nor the choices of the
            // previous round carry over.
            auto dialog = Open();
            // The answer has to be in place before the set-up command below asks for it. Returning
            // true accepts the set-up, after which the dialog keeps the printer.
            m_dialogs.answerPrintSetup([&](QPrinter& printer) {
                printer.setPageLayout(QPageLayout(QPageSize(paper.id), QPageLayout::Portrait,
                                                  QMarginsF(kMarginMm, kMarginMm, kMarginMm, kMarginMm),
                                                  QPageLayout::Millimeter));
                return true;
            });
            dialog->command(CImagePrintDlg::kIdPrinterSetup);
            ASSERT_NE(dialog->GetKeptPrinter(), nullptr);
            dialog->SetPrintType(type);
            if (type == 2) // two different channels, so both places are found
                dialog->setCurSel(CImagePrintDlg::kIdFirstList + 1, 1);
            const std::string pdf = PrintToPdf(*dialog);
            EXPECT_EQ(InfoField(QuietShell("pdfinfo " + pdf), "Page size"), paper.name);

            const QImage page = Raster(pdf, kDpi);
            // 10 mm are 10 / 25.4 * 72 = 28.35 pixels, which leaves A4 a printable area of about
            // 538.3 x 785.3.
            const double margin = kMarginMm / 25.4 * kDpi;
            const double printableW = paper.widthPt - 2 * margin;
            const double printableH = paper.heightPt - 2 * margin;
            const auto expected = PagePlacesOf(type);
            int bottom = 0;
            for (const Box& b : expected)
                bottom = std::max(bottom, b.y + b.h);
            // The smaller ratio wins, so the whole mapping fits. For type 4 the height is 1480 +
            // 10 = 1490: on A4 the width decides (538.3 / 1024 = 0.526 against 0.527), on Letter
            // the height (735.3 / 1490 = 0.493). For type 0 the lowest bottom is only 370, so 768
            // is used.
            const double s = std::min(printableW / 1024.0, printableH / std::max(768, bottom + 10));
            const auto places = FindPlaces(page);
            for (std::size_t i = 0; i < expected.size(); ++i) {
                SCOPED_TRACE(i);
                const int channel = static_cast<int>(i);
                ASSERT_EQ(places.count(channel), 1u);
                const QRect box = places.at(channel)[0].box;
                // Places are measured from the printable area's corner, hence the margin. Type 0
                // on A4 should start at 28.35 + 27 * 0.526 = 42.5.
                EXPECT_NEAR(box.left(), margin + expected[i].x * s, 1.5);
                EXPECT_NEAR(box.top(), margin + expected[i].y * s, 1.5);
                // A pixel of the raster at each edge may go either way.
                EXPECT_NEAR(box.width(), expected[i].w * s, 3);
                EXPECT_NEAR(box.height(), expected[i].h * s, 3);
                EXPECT_TRUE(QRect(0, 0, page.width(), page.height()).contains(box));
            }
        }
    }
}

// Filling the page gives each axis its own scale: 1024 units over the printable width and 768 over
// its height.
TEST_F(ImagePrintTest, FillPageStretchesTypeOneAnisotropically)
{
    SetPrintFolder(true);
    constexpr int kDpi = 72;
    auto dialog = Open();
    m_dialogs.answerPrintSetup([](QPrinter& printer) {
        printer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(10, 10, 10, 10),
                                          QPageLayout::Millimeter));
        return true;
    });
    dialog->command(CImagePrintDlg::kIdPrinterSetup);
    dialog->SetPrintType(1);
    dialog->setChecked(CImagePrintDlg::kIdFillPage, true);
    const std::string pdf = PrintToPdf(*dialog);
    const auto places = FindPlaces(Raster(pdf, kDpi));
    ASSERT_EQ(places.count(0), 1u);
    const QRect box = places.at(0)[0].box;
    const double margin = 10 / 25.4 * kDpi;
    const double printableW = 595 - 2 * margin, printableH = 842 - 2 * margin;
    EXPECT_NEAR(box.width(), printableW * 990 / 1024, 3);
    // About 785.3 * 660 / 768 = 675 pixels; under the single scale of the unfilled page it would
    // be only about 347, so the check tells the two mappings apart.
    EXPECT_NEAR(box.height(), printableH * 660 / 768, 3);
    EXPECT_NEAR(box.left(), margin + 17 * printableW / 1024, 1.5);
    EXPECT_NEAR(box.top(), margin + 20 * printableH / 768, 1.5);
}

// Two lists on one channel print it twice; a channel without a picture leaves
// its place empty; a channel without a time has no caption.
TEST_F(ImagePrintTest, ListsChooseTheChannelsAndMissingPicturesLeaveEmptyPlaces)
{
    SetPrintFolder(true);
    m_display.flags[2] = 0; // channel 3 shows nothing
    // Built by hand because Open() gives every channel a time, and here channel 2 must go without
    // one.
    auto dialog = std::make_unique<CImagePrintDlg>(nullptr, &m_display);
    for (int channel = 0; channel < 16; ++channel)
        if (channel != 1)
            dialog->SetChannelTime(channel, platform::testing::MakeSystemTime(2004, 5, 15, 13, 5, 9));
    dialog->OnInitDialog();
    dialog->SetPrintType(3);
    dialog->setCurSel(CImagePrintDlg::kIdFirstList + 3, 0); // the fourth place shows channel 1 too
    dialog->setChecked(CImagePrintDlg::kIdCaption, true);
    const std::string pdf = PrintToPdf(*dialog);
    const auto places = FindPlaces(Raster(pdf, 72));
    ASSERT_EQ(places.count(0), 1u);
    ASSERT_EQ(places.at(0).size(), 2u) << "channel 1 twice";
    // The fourth place lies below and to the right of the first, so the second find must clear the
    // first on both axes.
    EXPECT_GT(places.at(0)[1].box.top(), places.at(0)[0].box.bottom());
    EXPECT_GT(places.at(0)[1].box.left(), places.at(0)[0].box.right());
    EXPECT_EQ(places.count(1), 1u);
    EXPECT_EQ(places.count(2), 0u) << "no picture, an empty place";
    // Only channels 1 and 2 are left: the third place is empty and the fourth repeats channel 1.
    EXPECT_EQ(places.size(), 2u);
    const std::string text = QuietShell("pdftotext " + pdf + " -");
    // Counts every occurrence, searching on from one character past the last find so that the loop
    // moves forward and ends.
    std::size_t count = 0;
    for (std::size_t at = text.find("Ch:01 2004-05-15 13:05:09.01"); at != std::string::npos;
         at = text.find("Ch:01 2004-05-15 13:05:09.01", at + 1))
        ++count;
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(text.find("Ch:02"), std::string::npos) << "no time, no caption";
    EXPECT_EQ(text.find("Ch:03"), std::string::npos);
}

TEST_F(ImagePrintTest, WithoutAPrinterTheDialogAsksForOneAndStays)
{
    // With neither a print folder nor a default printer, OK has nothing to print on.
    SetPrintFolder(false);
    auto dialog = Open();
    // Shown first, because the later check that the dialog is still visible would mean nothing for
    // one never shown.
    dialog->show();
    dialog->command(ui::kIdOk);
    ASSERT_EQ(m_messages.Boxes().size(), 1u);
    EXPECT_EQ(m_messages.Boxes()[0].text, "Please set your printer.");
    EXPECT_EQ(m_messages.Boxes()[0].caption, "Notification");
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(Pdfs().empty());

    // A cancelled set-up keeps no printer.
    dialog->command(CImagePrintDlg::kIdPrinterSetup);
    // The count is 1 for the whole test, so the earlier OK only showed its message and did not
    // open the set-up by itself.
    EXPECT_EQ(m_dialogs.printSetupCount, 1);
    EXPECT_EQ(dialog->GetKeptPrinter(), nullptr);
}

TEST_F(ImagePrintTest, SurfacesThatCannotBeMadeLeaveThePlacesEmpty)
{
    SetPrintFolder(true);
    struct Case {
        ui::PixelFormat format;
        const char* text;
    };
    // Each round makes just one pixel format fail, so each message can be traced to its own
    // surface.
    for (const Case& c : {Case{ui::PixelFormat::Yuy2, "Failed to Create YUV Surface surface."},
                          Case{ui::PixelFormat::Rgb565, "Failed to Create RGB surface."}}) {
        SCOPED_TRACE(c.text);
        m_messages.Clear();
        // Set before Open(), since the preview is already drawn while the dialog is being opened.
        // The filter refers to the loop's `c` and must be removed before the round ends.
        ui::VideoFaults::failSurfaceCreation([&](const ui::VideoFaults::Request& r) { return r.format == c.format; });
        auto dialog = Open();
        ASSERT_FALSE(m_messages.Boxes().empty());
        EXPECT_EQ(m_messages.Boxes()[0].text, c.text) << "the preview";
        const QImage preview = dialog->GetPreviewImage();
        // (50, 40) lies inside the first preview place of types 0, 3 and 4 alike, so white there
        // means that no picture was drawn.
        EXPECT_EQ(preview.pixel(50, 40), qRgb(255, 255, 255));
        dialog->SetPrintType(4);
        // Drops the messages of the preview, so that those checked below can only come from
        // printing.
        m_messages.Clear();
        const std::string pdf = PrintToPdf(*dialog);
        ASSERT_FALSE(pdf.empty());
        EXPECT_EQ(InfoField(QuietShell("pdfinfo " + pdf), "Pages"), "1");
        // The failure does not stop the print: a page comes out, but without any channel's
        // picture. Finding nothing needs no fine raster, so 36 dpi will do.
        EXPECT_TRUE(FindPlaces(Raster(pdf, 36)).empty());
        ASSERT_FALSE(m_messages.Boxes().empty());
        EXPECT_EQ(m_messages.Boxes().back().text, c.text) << "the page";
        ui::VideoFaults::reset();
    }
}

} // namespace
