// The export's progress dialog running the export thread on recorded hours.
#include <gtest/gtest.h>

#include <chrono>

#include <QProgressBar>
#include <QTest>

#include "ExportHour.h"
#include "FfTools.h"
#include "aviexport/AviMarking.h"
#include "aviexport/CAviConvertDlg.h"
#include "platform/testing/TestSupport.h"
#include "search/testing/RecordedHours.h"
#include "store/CPlayBackManager.h"
#include "ui/testing/GuiTestSupport.h"

namespace {

using searchtest::RecordedHours;

// Each test calls LoadAndMark first, which leaves a loaded hour, a complete range and the number
// of channels to export. The dialog then works on panel, which points at the player and the output
// folder of the fixture.
class CAviConvertDlgTest : public ::testing::Test {
protected:
    CAviConvertDlgTest() { hours.SetDay(2004, 5, 15); }

    // Channels 0 and 2 recorded 13:05:00 to 13:05:20, marked whole.
    void LoadAndMark()
    {
        hours.Pictures(0, hours.At(13, 5, 0), hours.At(13, 5, 20));
        hours.Pictures(2, hours.At(13, 5, 0), hours.At(13, 5, 20));
        ASSERT_TRUE(hours.Write());
        player = std::make_unique<CPlayBackManager>(0x40000000, &hours.Master());
        player->SetBuildSecondMode(1);
        const SYSTEMTIME day{2004, 5, 0, 15, 13, 0, 0, 0};
        ASSERT_TRUE(avitest::BuildExportHour(*player, day, seconds));
        source.player = player.get();
        source.hour = day;
        for (int ch = 0; ch < 16; ++ch)
            source.secondTable[ch] = seconds[ch];
        panel.m_pPlayBackManager = player.get();
        panel.m_strAviFolder = out.path() + "/";
        bool buttons[16] = {};
        buttons[0] = buttons[2] = true;
        // Marks are seconds of the hour: 13:05:00 is 5 x 60 = 300 and 13:05:19 is 319. The first
        // press sets the start, the second the end, and PrepareExport returns nullptr when it has
        // no complaint.
        ASSERT_EQ(marks.Press(buttons, 300, source, panel), AviMarks::Step::StartMarked);
        ASSERT_EQ(marks.Press(buttons, 319, source, panel), AviMarks::Step::EndMarked);
        ASSERT_EQ(marks.PrepareExport(buttons, source, panel, &count), nullptr);
        ASSERT_EQ(count, 2);
    }

    // The player holds a pointer to the master in hours, so it is declared after it and destroyed
    // before it.
    RecordedHours hours;
    std::unique_ptr<CPlayBackManager> player;
    platform::testing::TempFolder out{"clipperout"};
    std::uint8_t seconds[16][3600] = {};
    AviMarkSource source;
    AviExportPanel panel;
    AviMarks marks;
    int count = 0;
};

TEST_F(CAviConvertDlgTest, RunsTheExportAndOnlyOkClosesIt)
{
    LoadAndMark();
    CAviConvertDlg dialog(nullptr, &panel);
    // The channel count is handed over before OnInitDialog, which sets up the controls.
    dialog.m_nChannelCount = count;
    dialog.OnInitDialog();
    dialog.show();
    auto* bar = dialog.itemAs<QProgressBar>(CAviConvertDlg::kIdProgress);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->maximum(), kAviProgressEnd);
    EXPECT_EQ(bar->value(), 0);
    ASSERT_NE(dialog.item(ui::kIdOk), nullptr);
    EXPECT_FALSE(dialog.item(ui::kIdOk)->isEnabled());

    // STOP before the thread has started has no effect; neither STOP nor
    // Escape closes the dialog.
    EXPECT_FALSE(dialog.ThreadStarted());
    // The stop flag is set here, yet the export below must still reach its end status with both
    // files written.
    dialog.command(ui::kIdCancel);
    EXPECT_EQ(dialog.m_bStop.load(), 1);
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());

    // The thread's end event comes first and the OK button follows. Both waits pump events,
    // because the dialog's updates run in this thread.
    ASSERT_TRUE(uitest::pumpUntil([&] { return dialog.m_hEndEvent.Wait(0); }, std::chrono::minutes(5)));
    ASSERT_TRUE(uitest::pumpUntil([&] { return dialog.item(ui::kIdOk)->isEnabled(); }));
    EXPECT_EQ(dialog.itemText(CAviConvertDlg::kIdStatus).toStdString(), kAviEndStatus);
    EXPECT_EQ(bar->value(), kAviProgressEnd);
    EXPECT_TRUE(dialog.m_failedFiles.empty());
    // The names carry the start mark, 13:05:00, and the channel, so both files share all but the
    // last two digits.
    for (const char* name : {"20040515-130500-CH-00.AVI", "20040515-130500-CH-02.AVI"}) {
        std::string errors;
        auto streams = avitest::ProbeStreams(out / name, &errors);
        EXPECT_EQ(errors, "") << name;
        EXPECT_EQ(streams["0.codec_tag_string"], "h263") << name;
    }
    dialog.command(ui::kIdOk);
    EXPECT_EQ(dialog.result(), ui::kIdOk);
}

} // namespace
