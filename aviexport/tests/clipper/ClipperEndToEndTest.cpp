// The export panel on a store the real recorder wrote: a few seconds recorded
// by Sentry, the latest hour loaded by the panel's own hour loading, a range
// of two channels marked and exported with the panel's buttons. The video of
// every AVI file must be the record files' pictures, read here through the
// files' own index, over the range the panel marked.
#if defined(SENTRY_PROGRAM)

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "FfTools.h"
#include "PanelTestHost.h"
#include "aviexport/CAviConvertDlg.h"
#include "aviexport/CClipperPanel.h"
#include "platform/Drives.h"
#include "platform/LocalTime.h"
#include "platform/Paths.h"
#include "recorder/screen/tests/e2e/SentryInstallation.h"
#include "search/panel/CSearchDisplayThread.h"
#include "store/CMasterORBManager.h"
#include "store/IDriveManager.h"
#include "store/OrbFormat.h"
#include "ui/controls/CSkinSlider.h"
#include "ui/testing/CommonDialogsDouble.h"
#include "ui/testing/GuiTestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One stored picture of a record file, as the file's own index gives it.
struct StoredPicture {
    int second = -1; // second of the loaded hour; -1 in another hour
    bool intra = false;
    std::vector<std::uint8_t> bytes;
};
using RecordPictures = std::vector<StoredPicture>;

// The channel's record files of `hour` (date and hour) in the order of their
// names, which is the order of their start times.
std::vector<RecordPictures> ReadRecordFiles(const std::string& store, int channel, const SYSTEMTIME& hour)
{
    char day[16];
    std::snprintf(day, sizeof day, "%04d%02d%02d", hour.wYear, hour.wMonth, hour.wDay);
    const std::vector<fs::path> paths = sentry_e2e::RecordFiles(store, channel, day);
    std::vector<RecordPictures> files;
    for (const fs::path& path : paths) {
        const std::vector<std::uint8_t> bytes = avitest::ReadFileBytes(path.string());
        if (bytes.size() < ORB_DATA_START)
            continue;
        ORB_FILE_HEADER header;
        std::memcpy(&header, bytes.data(), sizeof header);
        RecordPictures pictures;
        for (std::uint32_t i = 0; i < header.videoIndex.entriesInUse && i < ORB_MAX_VIDEO; ++i) {
            const ORB_INDEX_ENTRY e = header.videoEntries[i];
            const auto time = platform::ToSystemTime(e.time);
            StoredPicture p;
            if (time && time->wYear == hour.wYear && time->wMonth == hour.wMonth && time->wDay == hour.wDay &&
                time->wHour == hour.wHour)
                p.second = time->wMinute * 60 + time->wSecond;
            p.intra = e.kind == 0;
            const std::uint64_t at = ORB_DATA_START + std::uint64_t{e.offset};
            if (at + e.size <= bytes.size())
                p.bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                               bytes.begin() + static_cast<std::ptrdiff_t>(at + e.size));
            pictures.push_back(std::move(p));
        }
        files.push_back(std::move(pictures));
    }
    return files;
}

std::set<int> SecondsWithPictures(const std::vector<RecordPictures>& files)
{
    std::set<int> seconds;
    for (const RecordPictures& file : files)
        for (const StoredPicture& p : file)
            if (p.second >= 0)
                seconds.insert(p.second);
    return seconds;
}

// The pictures of a range: from picture `startFrame` of record file
// `startFile` (the files of the hour counted from 0 in their order) up to,
// not including, picture `endFrame` of record file `endFile`.
std::vector<const StoredPicture*> RangePictures(const std::vector<RecordPictures>& files, const AviChannelRange& range)
{
    std::vector<const StoredPicture*> pictures;
    if (range.startFile < 0 || range.endFile < range.startFile || range.endFile >= static_cast<int>(files.size()))
        return pictures;
    for (int f = range.startFile; f <= range.endFile; ++f) {
        const RecordPictures& file = files[static_cast<std::size_t>(f)];
        const std::size_t from = f == range.startFile ? static_cast<std::size_t>(std::max(range.startFrame, 0)) : 0;
        const std::size_t to = f == range.endFile && range.endFrame >= 0
                                   ? std::min(static_cast<std::size_t>(range.endFrame), file.size())
                                   : file.size();
        for (std::size_t i = from; i < to; ++i)
            pictures.push_back(&file[i]);
    }
    return pictures;
}

// The second of the hour of a mark text "hh:mm:ss".
int MarkedSecond(const QString& text)
{
    int h = 0, m = 0, sec = 0;
    if (std::sscanf(text.toStdString().c_str(), "%d:%d:%d", &h, &m, &sec) != 3)
        return -1;
    return m * 60 + sec;
}

// The panel's host in the export program: export build mode, a hidden start.
class ExportHost : public siftertest::TestHost {
public:
    explicit ExportHost(CMasterORBManager* master) : TestHost(3, true, master) {}
    bool ExportBuildMode() const override { return true; }
};

void Click(QWidget* button)
{
    ASSERT_NE(button, nullptr);
    const QPoint centre = button->rect().center();
    uitest::mousePress(button, centre);
    uitest::mouseRelease(button, centre);
    uitest::pumpEvents();
}

TEST(ClipperEndToEnd, ARangeOfTheRecordersStoreExportedWithThePanelsButtonsHoldsItsPictures)
{
    ASSERT_NE(siftertest::Skin(), nullptr);
    // A few seconds of the recorder's own recording, within one hour.
    const SYSTEMTIME now = platform::LocalSystemTime();
    if (now.wMinute == 59 && now.wSecond >= 30)
        std::this_thread::sleep_for(std::chrono::seconds(62 - now.wSecond));
    sentry_e2e::Installation install;
    ASSERT_TRUE(install.Install());
    ASSERT_TRUE(install.Start());
    ASSERT_TRUE(install.WaitForLog("Run Sifter")) << install.Output();
    std::this_thread::sleep_for(8s);
    ASSERT_TRUE(install.Program().Terminate());
    ASSERT_TRUE(install.Program().Wait(60s)) << install.Output();
    ASSERT_EQ(install.Program().ExitStatus(), 0) << install.Output();

    platform::SetInstallFolderForTesting(install.Folder());
    // Also when a check below ends the test early.
    struct Restore {
        ~Restore()
        {
            CLogger::Destroy();
            platform::SetInstallFolderForTesting({});
        }
    } restore;
    std::vector<std::string> errors;
    auto drives = std::make_unique<platform::ScopedDriveTable>(
        platform::DriveTable::LoadForInstallFolder(install.Folder() + "/", &errors));
    {
        CMasterORBManager master;
        master.InitAddress();
        IDriveManager* driveManager = nullptr;
        ASSERT_EQ(master.GetDriveManager(&driveManager), KVSTATUS_SUCCESS);
        driveManager->SetStoreDrive("C", 1);
        CSearchDisplayThread::ClearCaptionBuffers();
        ExportHost host(&master);
        QWidget window;
        window.resize(800, 600);
        auto panel = std::make_unique<CClipperPanel>(&window, install.Folder() + "/");
        ASSERT_TRUE(panel->CreatePanel(0, 0, 800, 600, &window, &host));
        ASSERT_TRUE(panel->IsReady()) << panel->GetLastErrorText();

        // The panel loads the latest hour of today, as at its start, and
        // plays it; Stop.
        panel->LoadToday();
        ASSERT_EQ(panel->m_bDataLoaded.load(), 1);
        const SYSTEMTIME hour = panel->m_stLoaded;
        Click(panel->item(CDvrPManager::kIdStop));

        // Two channels' seconds, as their record files give them.
        const int channels[] = {0, 9};
        std::vector<RecordPictures> files[2];
        std::set<int> common;
        for (int i = 0; i < 2; ++i) {
            files[i] = ReadRecordFiles(install.Path("store"), channels[i], hour);
            const std::set<int> seconds = SecondsWithPictures(files[i]);
            if (i == 0)
                common = seconds;
            else
                std::erase_if(common, [&](int s) { return seconds.count(s) == 0; });
        }
        ASSERT_GE(common.size(), 5u) << "seconds recorded by both channels in hour " << hour.wHour;

        // The channel buttons; the time bar (at the third second both
        // recorded) and the mark button for the start; the time bar (at the
        // last but one) and the mark button for the end. The marks are where
        // the jumps of the time bar left the playback.
        Click(panel->item(CClipperPanel::kIdChannelFirst + channels[0]));
        Click(panel->item(CClipperPanel::kIdChannelFirst + channels[1]));
        auto* bar = panel->itemAs<CSkinSlider>(CDvrPManager::kIdTimeBar);
        ASSERT_NE(bar, nullptr);
        bar->SetPosition(*std::next(common.begin(), 2), false);
        panel->OnHScroll();
        Click(panel->item(CClipperPanel::kIdMark));
        const int first = MarkedSecond(panel->itemText(CClipperPanel::kIdStartText));
        bar->SetPosition(*std::next(common.rbegin()), false);
        panel->OnHScroll();
        Click(panel->item(CClipperPanel::kIdMark));
        const int last = MarkedSecond(panel->itemText(CClipperPanel::kIdEndText));
        ASSERT_TRUE(panel->m_marks.Complete());
        ASSERT_TRUE(common.count(first) && common.count(last) && first < last) << first << " " << last;

        // The export button, a folder, the progress dialog to its OK.
        platform::testing::TempFolder out{"clipper-e2e"};
        platform::testing::RecordingMessageSink boxes;
        uitest::CommonDialogsDouble dialogs;
        dialogs.answerFolder(QString::fromStdString(out.path()));
        ui::setCommonDialogs(&dialogs);
        panel->m_onConvertDialog = [](CAviConvertDlg& dialog) {
            ASSERT_TRUE(uitest::pumpUntil([&] { return dialog.item(ui::kIdOk)->isEnabled(); }, std::chrono::minutes(5)));
            dialog.command(ui::kIdOk);
        };
        Click(panel->item(CClipperPanel::kIdExport));
        ui::setCommonDialogs(nullptr);
        ASSERT_EQ(boxes.Boxes().size(), 1u);
        EXPECT_EQ(boxes.Boxes()[0].text, kAviMsgEnd);

        // Each channel's file holds, as its video, the record files' pictures
        // of the channel's range: from an intra picture at or before the
        // start's second up to a picture of the end's second at the latest.
        for (int i = 0; i < 2; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "%04d%02d%02d-%02d%02d%02d-CH-%02d.AVI", hour.wYear, hour.wMonth,
                          hour.wDay, hour.wHour, first / 60, first % 60, channels[i]);
            SCOPED_TRACE(name);
            const AviChannelRange& range = panel->m_avi.m_aAviRange[channels[i]];
            const std::vector<const StoredPicture*> pictures = RangePictures(files[i], range);
            ASSERT_FALSE(pictures.empty()) << "files " << range.startFile << " to " << range.endFile << ", pictures "
                                           << range.startFrame << " to " << range.endFrame;
            EXPECT_TRUE(pictures.front()->intra);
            EXPECT_LE(pictures.front()->second, first);
            EXPECT_GE(pictures.back()->second, first);
            EXPECT_LE(pictures.back()->second, last);
            std::vector<std::uint8_t> expected;
            for (const StoredPicture* p : pictures)
                expected.insert(expected.end(), p->bytes.begin(), p->bytes.end());

            std::string probeErrors;
            const auto streams = avitest::ProbeStreams(out / name, &probeErrors);
            EXPECT_EQ(probeErrors, "");
            EXPECT_EQ(streams.count("0.codec_tag_string") ? streams.at("0.codec_tag_string") : "", "h263");
            const std::vector<std::uint8_t> video = avitest::CopyStream(out / name, 0, "h263");
            EXPECT_EQ(video.size(), expected.size());
            EXPECT_TRUE(video == expected);
        }
        // Only those two files.
        int written = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(out.path()))
            ++written;
        EXPECT_EQ(written, 2);

        panel->StopByUser();
        panel.reset();
    }
    drives.reset();
}

} // namespace

#endif
