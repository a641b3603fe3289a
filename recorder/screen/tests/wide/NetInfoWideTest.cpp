// The network information dialog on a screen larger than 800 x 600
// (1024 x 768): centred over the main dialog, dragged by its blue band, and
// closing it leaves the freeze alone.
#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QTimer>
#include <QTreeWidget>

#include "WindowTestSupport.h"
#include "recorder/screen/CNetInfoDlg.h"

namespace {

using windowtest::WindowTest;

TEST_F(WindowTest, OnALargerScreenTheNetworkInformationIsCentredAndDraggedByItsBand)
{
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1024, 768));
    maxWindow = 0;
    Start();
    W().OnFreeze();
    ASSERT_TRUE(W().m_bFrozen);
    EXPECT_TRUE(windowtest::WhileOpen<CNetInfoDlg>([&] { W().command(1455); }, [&](CNetInfoDlg& shown) {
        CNetInfoDlg* d = &shown;
        EXPECT_TRUE(d->IsCentred());
        const QPoint centre = dialog->mapToGlobal(QPoint(0, 0)) + QPoint(400, 300);
        EXPECT_LE((d->geometry().center() - centre).manhattanLength(), 2) << d->geometry().x() << "," << d->geometry().y();
        EXPECT_EQ(d->OnNcHitTest(d->mapToGlobal(QPoint(400, 10))), CNetInfoDlg::kHitCaption);
        EXPECT_EQ(d->OnNcHitTest(d->mapToGlobal(QPoint(400, 30))), CNetInfoDlg::kHitClient);
        const QPoint before = d->pos();
        uitest::mousePress(d, {400, 10});
        uitest::mouseMove(d, {430, 30}, Qt::LeftButton);
        uitest::mouseRelease(d, {430, 30});
        EXPECT_EQ(d->pos(), before + QPoint(30, 20));
        // A press below the band drags nothing.
        uitest::mousePress(d, {400, 300});
        uitest::mouseMove(d, {450, 350}, Qt::LeftButton);
        uitest::mouseRelease(d, {450, 350});
        EXPECT_EQ(d->pos(), before + QPoint(30, 20));
        d->command(CNetInfoDlg::kIdOkButton);
    }));
    // Centred, it froze nothing and ends no freeze.
    EXPECT_TRUE(W().m_bFrozen);
    EXPECT_EQ(D().m_nFreeze.load(), 1);
}

// The client list's columns: two fifths, two fifths and one fifth of the
// list's client width (422 less a 2-pixel frame each side), and each header
// ("Client ID", "Client IP", "Socket") in full within its column.
TEST_F(WindowTest, TheClientListsHeadersReadInFull)
{
    maxWindow = 0;
    Start();
    EXPECT_TRUE(windowtest::WhileOpen<CNetInfoDlg>([&] { W().command(1455); }, [&](CNetInfoDlg& d) {
        auto* list = d.itemAs<QTreeWidget>(CNetInfoDlg::kIdList);
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->width(), 422);
        const int client = 422 - 2 * list->frameWidth();
        const int widths[] = {client * 2 / 5, client * 2 / 5, client / 5};
        const char* texts[] = {"Client ID", "Client IP", "Socket"};
        const QFontMetrics metrics(list->header()->font());
        for (int column = 0; column < 3; ++column) {
            SCOPED_TRACE(texts[column]);
            EXPECT_EQ(list->headerItem()->text(column), QString::fromLatin1(texts[column]));
            EXPECT_EQ(list->header()->sectionSize(column), widths[column]);
            EXPECT_LT(metrics.horizontalAdvance(QString::fromLatin1(texts[column])), widths[column] - 8);
        }
        d.command(CNetInfoDlg::kIdOkButton);
    }));
}

} // namespace
