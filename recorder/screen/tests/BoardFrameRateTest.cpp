// The live view on the display board through the display driver (the board
// library's driver back end on the model machine): with the frame-rate
// overlay that the test mode switches on behind its access code, every cell
// of the 16-cell layout shows its channel's "%d fps" at its bottom right in
// the window's picture.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "CPrismBackend.h"
#include "CVeneerStub.h"
#include "WindowPicturesSupport.h"
#include "platform/Registry.h"
#include "recorder/core/AppStart.h"
#include "recorder/core/CVornManager.h"
#include "recorder/screen/CPasswordDlg.h"

namespace {

using windowtest::WindowPictures;

constexpr char kAccessCode[] = "A1b2C3d4E5f";

// The 16-cell layout on the 640 x 480 live view: cells of 158 x 118 at X 1,
// 161, 321, 481 and Y 1, 121, 241, 361, row by row; a cell's text sits with
// its top left at (X + W - 46, Y + H - 19).
constexpr int kCellW = 158, kCellH = 118;
QPoint CellCorner(int cell) { return {1 + 160 * (cell % 4), 1 + 120 * (cell / 4)}; }
const QRect kTextBox(kCellW - 46, kCellH - 19, 44, 17); // in the cell

// The pixels of `box` that are exactly the overlay's green (0x00FF00), as a
// mask of the box's size (white where green).
QImage GreenPixels(const QImage& picture, const QRect& box)
{
    QImage mask(box.size(), QImage::Format_Mono);
    mask.fill(0);
    for (int y = 0; y < box.height(); ++y)
        for (int x = 0; x < box.width(); ++x)
            if (picture.pixel(box.left() + x, box.top() + y) == qRgb(0, 255, 0))
                mask.setPixel(x, y, 1);
    return mask;
}

int GreenCount(const QImage& mask)
{
    int count = 0;
    for (int y = 0; y < mask.height(); ++y)
        for (int x = 0; x < mask.width(); ++x)
            count += mask.pixelIndex(x, y);
    return count;
}

class BoardFrameRate : public WindowPictures {
protected:
    void SetUp() override
    {
        platform::Registry registry;
        const auto machine = platform::RegistryHive::LocalMachine;
        ASSERT_TRUE(registry.WriteDword(machine, "System\\CurrentControlSet\\Services\\Prism\\Parameters",
                                        "DisplayBoard", 1));
        ASSERT_TRUE(registry.WriteDword(machine, CVeneerStub::kSettingsKey, "Backend", 1));
        StartWithVideo();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(CVornManager::IsDisplayBoard());
        ASSERT_NE(dynamic_cast<CPrismBackend*>(E().GetDeviceLayer()->OverlayBoard()->Backend()), nullptr)
            << "the setting chose the display driver";
    }
    void TearDown() override
    {
        if (screen && screen->Primary())
            screen->Primary()->setClipWidget(nullptr);
    }

    // Ctrl+F11 and the access code in the password dialog; Yes to the question.
    void SwitchTestModeOn()
    {
        ASSERT_TRUE(platform::Registry().WriteString(platform::RegistryHive::CurrentUser, platform::kSetupKey,
                                                     kTestModeCodeValue, kAccessCode));
        platform::testing::RecordingMessageSink yes(platform::kIdYes);
        QTimer::singleShot(0, [] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* password = qobject_cast<CPasswordDlg*>(w); password && password->isVisible()) {
                    password->setItemText(CPasswordDlg::kEditId, QString::fromLatin1(kAccessCode));
                    password->command(ui::kIdOk);
                }
        });
        EXPECT_TRUE(app->HandleHotKey(Qt::Key_F11, Qt::ControlModifier));
        ASSERT_TRUE(app->m_bTestMode);
    }

    std::vector<int> CaptureRates()
    {
        std::vector<int> rates;
        for (int channel = 0; channel < kChannelCount; ++channel)
            rates.push_back(D().m_byCaptureFps[channel].load());
        return rates;
    }

    // What the window's cells show of the overlay, per cell: the green
    // pixels of the text's box (empty when none), and whether the cell has
    // green nowhere else and the text's shadow a pixel right and down.
    struct CellText {
        QImage green;
        bool placed = false;
    };
    static std::vector<CellText> CellTexts(const QImage& picture, const QPoint& origin)
    {
        std::vector<CellText> cells;
        for (int cell = 0; cell < kChannelCount; ++cell) {
            const QPoint corner = origin + CellCorner(cell);
            CellText text;
            text.green = GreenPixels(picture, kTextBox.translated(corner));
            int inBox = 0, elsewhere = 0, shadowed = 0;
            for (int y = 0; y < kCellH; ++y)
                for (int x = 0; x < kCellW; ++x) {
                    if (picture.pixel(corner.x() + x, corner.y() + y) != qRgb(0, 255, 0))
                        continue;
                    if (kTextBox.contains(x, y))
                        ++inBox;
                    else
                        ++elsewhere;
                    shadowed += picture.pixel(corner.x() + x + 1, corner.y() + y + 1) == qRgb(0, 0x14, 0) ? 1 : 0;
                }
            // The text starts at the box's top left: a green pixel in its
            // first two columns and in its first four rows.
            bool left = false, top = false;
            for (int y = 0; y < kTextBox.height(); ++y)
                for (int x = 0; x < kTextBox.width(); ++x)
                    if (text.green.pixelIndex(x, y)) {
                        left = left || x < 2;
                        top = top || y < 4;
                    }
            text.placed = inBox > 20 && elsewhere == 0 && shadowed > 0 && left && top;
            cells.push_back(text);
        }
        return cells;
    }
};

TEST_F(BoardFrameRate, EveryCellOfTheSixteenShowsItsChannelsRateInTheTestMode)
{
    W().command(CVornWindow::kSplitButtons[6]);
    ASSERT_EQ(D().GetSplitMode(), 7);
    ui::Rect area;
    dialog->CoordinateManager()->GetVideoRect(&area);
    ASSERT_EQ(area.right - area.left, 640);
    ASSERT_EQ(area.bottom - area.top, 480);
    const QPoint origin(area.left, area.top);

    // The capture threads count a channel's pictures over a second of the
    // process clock, which stands still here: it moves a second at a time
    // until every channel has a rate, which then stays.
    ASSERT_TRUE(platform::testing::WaitUntil([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        rig.env.store.Clock().AdvanceMs(1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        uitest::pumpEvents();
        const std::vector<int> rates = CaptureRates();
        return std::count(rates.begin(), rates.end(), 0) == 0;
    })) << ::testing::PrintToString(CaptureRates());

    // Without the test mode no cell has the text.
    for (const CellText& text : CellTexts(W().grab().toImage(), origin))
        EXPECT_EQ(GreenCount(text.green), 0);

    SwitchTestModeOn();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(D().m_nFpsOverlay.load(), 1);
    // The channels' rates as if the capture threads had left them: 10 to
    // 17, channel n + 8 as channel n (set again while waiting, over a thread
    // that published late; with the clock standing still none publishes
    // twice). The cells of equal rates then show the same text, all others
    // different ones.
    auto setRates = [&] {
        for (int channel = 0; channel < kChannelCount; ++channel)
            D().m_byCaptureFps[channel] = std::uint8_t(10 + channel % 8);
    };
    std::vector<CellText> cells;
    auto showsTheRates = [&] {
        for (int cell = 0; cell < kChannelCount; ++cell) {
            if (!cells[std::size_t(cell)].placed)
                return false;
            for (int other = 0; other < cell; ++other)
                if ((cells[std::size_t(cell)].green == cells[std::size_t(other)].green) != (cell % 8 == other % 8))
                    return false;
        }
        return true;
    };
    const bool shown = platform::testing::WaitUntil([&] {
        setRates();
        uitest::pumpEvents();
        cells = CellTexts(W().grab().toImage(), origin);
        return showsTheRates();
    });
    EXPECT_TRUE(shown);
    for (int cell = 0; cell < kChannelCount; ++cell)
        EXPECT_TRUE(cells[std::size_t(cell)].placed) << cell;
}

} // namespace
