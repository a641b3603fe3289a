// The export thread on recorded hours: every exported file is read back by
// ffprobe and ffmpeg and compared with what the store holds.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "FfTools.h"
#include "aviexport/AviConvertThread.h"
#include "aviexport/AviMarking.h"
#include "platform/FileSystem.h"
#include "platform/testing/TestSupport.h"
#include "search/testing/RecordedHours.h"
#include "store/CPlayBackManager.h"

namespace {

using avitest::CopyStream;
using avitest::ProbePackets;
using avitest::ProbeStreams;
using searchtest::PictureFormat;
using searchtest::RecordedHours;

// The picture size in the file's video format (its offsets in the three
// stream layout: strf of stream 0 at 164, width at 176, height at 180).
std::pair<std::uint32_t, std::uint32_t> StrfSize(const std::string& path)
{
    const auto b = avitest::ReadFileBytes(path);
    std::uint32_t w = 0, h = 0;
    if (b.size() >= 184) {
        std::memcpy(&w, b.data() + 176, 4);
        std::memcpy(&h, b.data() + 180, 4);
    }
    return {w, h};
}

// The flags of the video entries ("00dc") of the file's index, in order.
std::vector<std::uint32_t> VideoIndexFlags(const std::string& path)
{
    const auto b = avitest::ReadFileBytes(path);
    const std::string bytes(b.begin(), b.end());
    std::vector<std::uint32_t> flags;
    const std::size_t idx = bytes.rfind("idx1");
    if (idx == std::string::npos || idx + 8 > bytes.size())
        return flags;
    std::uint32_t size = 0;
    std::memcpy(&size, bytes.data() + idx + 4, 4);
    for (std::size_t at = idx + 8; at + 16 <= bytes.size() && at + 16 <= idx + 8 + size; at += 16)
        if (bytes.compare(at, 4, "00dc") == 0) {
            std::uint32_t f = 0;
            std::memcpy(&f, bytes.data() + at + 4, 4);
            flags.push_back(f);
        }
    return flags;
}

std::vector<std::string> FileNames(const std::string& folder)
{
    std::vector<platform::FolderEntry> entries;
    platform::ListFolder(folder, "*", &entries);
    std::vector<std::string> names;
    for (const auto& e : entries)
        names.push_back(e.name);
    return names;
}

// The progress dialog of the tests: records what the thread posts; can ask
// for a stop when a chosen status text arrives.
class TestDialog : public AviConvertOwner {
public:
    void PostProgress(int position) override
    {
        std::lock_guard lock(m_mutex);
        progress.push_back(position);
    }
    void PostStatusText(std::string_view text) override
    {
        std::lock_guard lock(m_mutex);
        statuses.emplace_back(text);
        if (!stopAt.empty() && text == stopAt)
            m_bStop.store(1);
    }
    void PostEnableOk() override
    {
        std::lock_guard lock(m_mutex);
        okEnabled = true;
    }

    std::mutex m_mutex;
    std::vector<int> progress;
    std::vector<std::string> statuses;
    bool okEnabled = false;
    std::string stopAt;
};

class AviExportTest : public ::testing::Test {
protected:
    AviExportTest() { hours.SetDay(2004, 5, 15); }

    FILETIME At(int minute, int second, int ms = 0) const { return hours.At(13, minute, second, ms); }

    // Records the plan and builds hour 13 in export build mode.
    void Load()
    {
        ASSERT_TRUE(hours.Write());
        for (const auto& patch : m_patches)
            patch();
        player = std::make_unique<CPlayBackManager>(0x40000000, &hours.Master());
        player->SetBuildSecondMode(1);
        SYSTEMTIME day{2004, 5, 0, 15, 13, 0, 0, 0};
        ASSERT_EQ(player->BuildDate(day), KVSTATUS_SUCCESS);
        for (std::uint32_t ch = 0; ch < 16; ++ch) {
            SYSTEMTIME hour{2004, 5, 0, 15, 13, 0, 0, 0};
            player->BuildSecond(ch, hour);
        }
        panel.m_pPlayBackManager = player.get();
        panel.m_strAviFolder = out.path() + "/";
        dialog.m_pPanel = &panel;
    }

    // The marking of the export program: the start at second `s1`, the end
    // at second `s2` (the last picture of s2 is the last exported).
    void Mark(int ch, int s1, int s2, double rate)
    {
        AviChannelRange& r = panel.m_aAviRange[ch];
        r = AviChannelRange{};
        r.selected = 1;
        r.startTime = r.endTime = SYSTEMTIME{2004, 5, 0, 15, 13, static_cast<std::uint16_t>(s1 / 60),
                                             static_cast<std::uint16_t>(s1 % 60), 0};
        const auto c = static_cast<std::uint8_t>(ch);
        int found = -1;
        if (player->GetFileNumInSecond(c, s1) != -1) {
            r.startFrame = player->GetNearIFrmaeInSecond(c, s1);
            r.startFile = player->GetFileNumInSecond(c, s1);
        } else {
            r.startFrame = 0;
            r.startFile = player->GetStartFileNum(c, s1, found);
            r.startTime.wMinute = static_cast<std::uint16_t>(found / 60);
            r.startTime.wSecond = static_cast<std::uint16_t>(found % 60);
        }
        r.endTime.wMinute = static_cast<std::uint16_t>(s2 / 60);
        r.endTime.wSecond = static_cast<std::uint16_t>(s2 % 60);
        if (player->GetFileNumInSecond(c, s2) != -1) {
            const AviEndPoint end = AviEndOfSecond(*player, ch, s2);
            r.endFile = end.file;
            r.endFrame = end.frame;
        } else {
            r.endFile = player->GetEndFileNum(c, s2, found);
            r.endFrame = -1;
        }
        panel.m_dAviFrameRate[ch] = rate;
    }

    // The panel's view of hour 13: its per-second tables from the store.
    AviMarkSource Source()
    {
        for (int ch = 0; ch < 16; ++ch)
            for (int s = 0; s < 3600; ++s)
                m_seconds[ch][s] = player->GetFileNumInSecond(static_cast<std::uint8_t>(ch), s) != -1;
        AviMarkSource source;
        source.player = player.get();
        source.hour = SYSTEMTIME{2004, 5, 0, 15, 13, 0, 0, 0};
        for (int ch = 0; ch < 16; ++ch)
            source.secondTable[ch] = m_seconds[ch];
        return source;
    }

    void Export(int channelCount)
    {
        dialog.m_nChannelCount = channelCount;
        std::thread thread(AviConvertThread, &dialog);
        const bool ended = dialog.m_hEndEvent.Wait(300'000);
        thread.join();
        ASSERT_TRUE(ended);
        EXPECT_TRUE(dialog.okEnabled);
        ASSERT_FALSE(dialog.statuses.empty());
        EXPECT_EQ(dialog.statuses.back(), kAviEndStatus);
    }

    std::string Path(const std::string& name) const { return out / name; }

    // The stored bytes of the channel's recorded pictures [first, end).
    std::vector<std::uint8_t> Stored(std::uint32_t ch, std::size_t first, std::size_t end) const
    {
        std::vector<std::uint8_t> bytes;
        const auto& list = hours.Recorded(ch);
        for (std::size_t i = first; i < end && i < list.size(); ++i)
            bytes.insert(bytes.end(), list[i].bytes->begin(), list[i].bytes->end());
        return bytes;
    }

    // The index of the last intra picture recorded before `ticks`.
    std::size_t IntraBefore(std::uint32_t ch, FILETIME at) const
    {
        const auto& list = hours.Recorded(ch);
        std::size_t intra = 0;
        for (std::size_t i = 0; i < list.size() && list[i].ticks < FileTimeTicks(at); ++i)
            if (list[i].kind == 0)
                intra = i;
        return intra;
    }

    // Checks that the file probes clean with the three streams.
    void ExpectClean(const std::string& path, const std::string& rate = "")
    {
        std::string errors;
        auto s = ProbeStreams(path, &errors);
        EXPECT_EQ(errors, "") << path;
        EXPECT_EQ(s["0.codec_tag_string"], "h263") << path;
        if (!rate.empty()) {
            EXPECT_EQ(s["0.r_frame_rate"], rate) << path;
        }
        EXPECT_EQ(s["1.codec_type"], "subtitle") << path;
        EXPECT_EQ(s["2.codec_name"], "pcm_u8") << path;
        EXPECT_EQ(s["2.sample_rate"], "11025") << path;
        EXPECT_EQ(s["2.channels"], "1") << path;
    }

    std::vector<std::function<void()>> m_patches;
    RecordedHours hours;
    std::unique_ptr<CPlayBackManager> player;
    platform::testing::TempFolder out{"aviout"};
    AviExportPanel panel;
    TestDialog dialog;
    std::uint8_t m_seconds[16][3600] = {};
};

// Sound block of second s of the hour as the recorded hours store it: every
// 16-bit word holds the second it was handed over, which the store stamps
// one second earlier (the block ends when it is handed over).
std::vector<std::uint8_t> SoundBlockOfSecond(int s)
{
    const int carried = s + 1;
    std::vector<std::uint8_t> block(RecordedHours::kSoundBlockBytes);
    for (std::size_t i = 0; i + 1 < block.size(); i += 2) {
        block[i] = static_cast<std::uint8_t>(carried & 0xFF);
        block[i + 1] = static_cast<std::uint8_t>(carried >> 8);
    }
    block.back() = static_cast<std::uint8_t>(carried & 0xFF);
    return block;
}

TEST_F(AviExportTest, LayoutAndPicturesAcrossRecordFiles)
{
    hours.Pictures(0, At(5, 0), At(5, 28));
    hours.Pictures(0, At(5, 28), At(5, 40));
    hours.Sound(0, At(5, 0), At(5, 40));
    Load();
    Mark(0, 309, 330, 4.4);
    ASSERT_EQ(panel.m_aAviRange[0].startFile, 0);
    ASSERT_EQ(panel.m_aAviRange[0].endFile, 1);
    Export(1);

    EXPECT_EQ(FileNames(out.path()), std::vector<std::string>{"20040515-130509-CH-00.AVI"});
    const std::string path = Path("20040515-130509-CH-00.AVI");
    ExpectClean(path, "4/1");
    EXPECT_EQ(StrfSize(path), std::make_pair(320u, 240u));
    EXPECT_TRUE(dialog.m_failedFiles.empty());

    // From the intra picture before 13:05:10 up to the last picture of 13:05:30.
    const std::size_t first = IntraBefore(0, At(5, 10));
    const std::size_t end = hours.IndexAt(0, At(5, 31));
    EXPECT_EQ(first, 30u); // 4 a second, intra every 30: 13:05:07.5
    const auto video = CopyStream(path, 0, "h263");
    EXPECT_EQ(video.size(), Stored(0, first, end).size());
    EXPECT_TRUE(video == Stored(0, first, end));
    EXPECT_EQ(ProbePackets(path, 0).size(), end - first);

    // Seeks land on intra pictures.
    for (double seconds : {1.0, 6.0, 9.0, 13.5, 20.0}) {
        const std::int64_t pts = avitest::SeekVideoPts(path, seconds);
        ASSERT_GE(pts, 0) << seconds;
        EXPECT_EQ(hours.Recorded(0)[first + static_cast<std::size_t>(pts)].kind, 0) << seconds;
        EXPECT_LE(pts, static_cast<std::int64_t>(seconds * 4)) << seconds;
    }
    // The index marks the intra pictures as key frames (0x10) and no other
    // picture with any flag (0x01 would call the picture a list), so that a
    // player seeking on it lands on an intra picture and decodes from there
    // without damage. (ffprobe's packet list cannot show it: its H.263
    // reading calls every packet a key frame, whatever the index says.)
    const std::vector<std::uint32_t> flags = VideoIndexFlags(path);
    ASSERT_EQ(flags.size(), end - first);
    for (std::size_t i = 0; i < flags.size(); ++i)
        EXPECT_EQ(flags[i], hours.Recorded(0)[first + i].kind == 0 ? 0x10u : 0u) << i;
    for (double seconds : {10.6, 13.3}) {
        const avitest::ToolRun decoded = avitest::DecodeVideoFrom(path, seconds);
        EXPECT_EQ(decoded.status, 0) << seconds;
        EXPECT_EQ(decoded.err, "") << seconds;
    }
    // A status text for every picture, then the end text.
    std::vector<std::string> statuses;
    const auto status = [&](int file, int picture) {
        char text[96];
        std::snprintf(text, sizeof(text), " %2d channel %2dth File %2d Frame Processing... ", 0, file, picture);
        statuses.emplace_back(text);
    };
    for (int p = 30; p < 112; ++p)
        status(0, p);
    for (int p = 0; p < 12; ++p)
        status(1, p);
    statuses.emplace_back(kAviEndStatus);
    EXPECT_EQ(dialog.statuses, statuses);
}

TEST_F(AviExportTest, CaptionsAndSound)
{
    // Channel 0: five pictures a second; sound only for its first seconds.
    hours.Pictures(0, At(5, 0), At(5, 10), PictureFormat{320, 240, 5});
    hours.Sound(0, At(5, 0), At(5, 5));
    // Channel 1: two pictures a minute apart (two record files).
    hours.Pictures(1, At(5, 0), At(5, 0, 250));
    hours.Pictures(1, At(6, 0), At(6, 0, 250));
    // Channel 2: no sound, and a stored sound rate of 0.
    hours.Pictures(2, At(5, 0), At(5, 3));
    m_patches.push_back([this] {
        std::vector<platform::FolderEntry> files;
        const std::string day = hours.Env().Root('D') + "/ORBDATA/20040515";
        ASSERT_TRUE(platform::ListFolder(day, "02-*.ORB", &files).ok());
        ASSERT_EQ(files.size(), 1u);
        platform::SharedFile file;
        ASSERT_TRUE(file.Open(day + "/" + files[0].name, platform::FileAccess::ReadWrite,
                              platform::FileDisposition::OpenExisting)
                        .ok());
        const std::uint32_t zero = 0;
        ASSERT_TRUE(file.WriteAt(40 + 114, &zero, 4, nullptr).ok()); // the header's samples per second
    });
    Load();
    ORB_WAVEFORMAT stored{};
    ASSERT_EQ(player->OpenFile(2, 0), KVSTATUS_SUCCESS);
    ASSERT_EQ(player->GetWaveHeader(2, &stored), KVSTATUS_SUCCESS);
    EXPECT_EQ(stored.samplesPerSec, 0u);
    player->CloseStop(2);
    Mark(0, 300, 309, 5.0);
    Mark(1, 300, 360, 0.0); // no rate: written as 1
    Mark(2, 300, 302, 4.0);
    Export(3);
    ASSERT_EQ(FileNames(out.path()).size(), 3u);

    // Channel 0: one 24-byte text per second at its first picture.
    const std::string p0 = Path("20040515-130500-CH-00.AVI");
    ExpectClean(p0, "5/1");
    const auto captions = ProbePackets(p0, 1);
    ASSERT_EQ(captions.size(), 10u);
    std::vector<std::uint8_t> texts;
    for (int s = 0; s < 10; ++s) {
        EXPECT_EQ(captions[static_cast<std::size_t>(s)].pts, 5 * s);
        EXPECT_EQ(captions[static_cast<std::size_t>(s)].size, 24);
        const std::string text = "2004/05/15<br> 13:05:0" + std::to_string(s);
        texts.insert(texts.end(), text.begin(), text.end());
        texts.push_back(0);
    }
    EXPECT_EQ(CopyStream(p0, 1, "data"), texts);
    // Between the texts, an empty caption sample for each further picture:
    // the caption stream's length (its strh at 232) is the picture count.
    const auto bytes = avitest::ReadFileBytes(p0);
    std::uint32_t captionSamples = 0;
    ASSERT_GT(bytes.size(), 268u);
    std::memcpy(&captionSamples, bytes.data() + 232 + 32, 4);
    EXPECT_EQ(captionSamples, 50u);
    // Sound: a sample per second; seconds 300 to 303 have blocks, the rest
    // get 11,000 zero bytes.
    std::vector<std::uint8_t> sound;
    for (int s = 300; s < 310; ++s) {
        const auto block = s <= 303 ? SoundBlockOfSecond(s) : std::vector<std::uint8_t>(11'000, 0);
        sound.insert(sound.end(), block.begin(), block.end());
    }
    EXPECT_EQ(ProbePackets(p0, 2).size(), 10u);
    EXPECT_TRUE(CopyStream(p0, 2, "u8") == sound);

    // Channel 1: the two pictures a minute apart each carry their time.
    const std::string p1 = Path("20040515-130500-CH-01.AVI");
    ExpectClean(p1, "1/1");
    const auto c1 = ProbePackets(p1, 1);
    ASSERT_EQ(c1.size(), 2u);
    EXPECT_EQ(c1[0].pts, 0);
    EXPECT_EQ(c1[1].pts, 1);
    const std::string t1 = "2004/05/15<br> 13:05:00";
    const std::string t2 = "2004/05/15<br> 13:06:00";
    std::vector<std::uint8_t> both(t1.begin(), t1.end());
    both.push_back(0);
    both.insert(both.end(), t2.begin(), t2.end());
    both.push_back(0);
    EXPECT_EQ(CopyStream(p1, 1, "data"), both);

    // Channel 2: an empty sound stream in a file that probes clean.
    const std::string p2 = Path("20040515-130500-CH-02.AVI");
    ExpectClean(p2, "4/1");
    EXPECT_TRUE(ProbePackets(p2, 2).empty());
    EXPECT_TRUE(CopyStream(p2, 2, "u8").empty());
    EXPECT_EQ(ProbePackets(p2, 0).size(), 12u);
}

TEST_F(AviExportTest, APictureSizeChangeBeginsAFileNamedByTheLastCaption)
{
    hours.Pictures(0, At(5, 0), At(5, 5), PictureFormat{640, 480, 4});
    hours.Pictures(0, At(5, 5), At(5, 10), PictureFormat{720, 480, 4});
    // Two changes within one second: 640 x 480 in 13:05:09, 720 x 480 for
    // half of 13:05:10, then 640 x 480 again.
    hours.Pictures(1, At(5, 9), At(5, 10), PictureFormat{640, 480, 4});
    hours.Pictures(1, At(5, 10), At(5, 10, 500), PictureFormat{720, 480, 4});
    hours.Pictures(1, At(5, 10, 500), At(5, 12), PictureFormat{640, 480, 4});
    Load();
    Mark(0, 300, 309, 4);
    Mark(1, 309, 311, 4);
    Export(2);

    struct Expected {
        const char* name;
        std::uint32_t ch;
        std::uint32_t width;
        FILETIME from, to;
    };
    const Expected files[] = {
        {"20040515-130500-CH-00.AVI", 0, 640, At(5, 0), At(5, 5)},
        {"20040515-130504-CH-00.AVI", 0, 720, At(5, 5), At(5, 10)},
        {"20040515-130509-CH-01.AVI", 1, 640, At(5, 9), At(5, 10)},
        {"20040515-130509-CH-01-1.AVI", 1, 720, At(5, 10), At(5, 10, 500)},
        {"20040515-130510-CH-01.AVI", 1, 640, At(5, 10, 500), At(5, 12)},
    };
    std::vector<std::string> names;
    for (const Expected& e : files)
        names.push_back(e.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(FileNames(out.path()), names);
    for (const Expected& e : files) {
        const std::string path = Path(e.name);
        ExpectClean(path, "4/1");
        EXPECT_EQ(StrfSize(path), std::make_pair(e.width, 480u)) << e.name;
        EXPECT_TRUE(CopyStream(path, 0, "h263") == Stored(e.ch, hours.IndexAt(e.ch, e.from), hours.IndexAt(e.ch, e.to)))
            << e.name;
        // Every file begins with a caption on its first picture.
        const auto captions = ProbePackets(path, 1);
        ASSERT_FALSE(captions.empty()) << e.name;
        EXPECT_EQ(captions[0].pts, 0) << e.name;
    }
}

TEST_F(AviExportTest, StopAndProgress)
{
    for (std::uint32_t ch : {0u, 3u, 7u})
        hours.Pictures(ch, At(5, 0), At(5, 10));
    Load();
    for (int ch : {0, 3, 7})
        Mark(ch, 300, 309, 4);
    // Channel 5 was chosen but has nothing in the range.
    panel.m_aAviRange[5].selected = 1;
    {
        // A stop asked for before the thread starts is dropped.
        dialog.m_bStop.store(1);
        Export(3);
        EXPECT_EQ(FileNames(out.path()).size(), 3u);
        for (std::size_t i = 1; i < dialog.progress.size(); ++i)
            EXPECT_LE(dialog.progress[i - 1], dialog.progress[i]);
        for (int ch : {0, 3, 7})
            EXPECT_EQ(ProbePackets(Path("20040515-130500-CH-0" + std::to_string(ch) + ".AVI"), 0).size(), 40u);
    }
    // A stop in the middle of channel 3's file: what was written is a closed,
    // readable file.
    for (const auto& name : FileNames(out.path()))
        std::remove(Path(name).c_str());
    dialog.statuses.clear();
    dialog.progress.clear();
    dialog.stopAt = "  3 channel  0th File 17 Frame Processing... ";
    Export(3);
    EXPECT_EQ(FileNames(out.path()),
              (std::vector<std::string>{"20040515-130500-CH-00.AVI", "20040515-130500-CH-03.AVI"}));
    const std::string stopped = Path("20040515-130500-CH-03.AVI");
    ExpectClean(stopped, "4/1");
    EXPECT_TRUE(CopyStream(stopped, 0, "h263") == Stored(3, 0, 18));
    EXPECT_EQ(dialog.progress.back(), 533);
}

TEST_F(AviExportTest, FailedFilesAreNamedAndTheOthersStayReadable)
{
    hours.Pictures(0, At(5, 0), At(5, 20), PictureFormat{640, 480, 10, 2});
    hours.Pictures(1, At(5, 0), At(5, 5));
    Load();
    Mark(0, 300, 319, 10);
    Mark(1, 300, 304, 4);

    // An output folder that cannot hold files.
    {
        std::ofstream file(out / "file");
        file << "x";
    }
    panel.m_strAviFolder = out / "file/";
    Export(2);
    EXPECT_EQ(dialog.m_failedFiles,
              (std::vector<std::string>{"20040515-130500-CH-00.AVI", "20040515-130500-CH-01.AVI"}));
    EXPECT_NE(std::find(dialog.statuses.begin(), dialog.statuses.end(), " Write Failed: 20040515-130500-CH-00.AVI "),
              dialog.statuses.end());

    // A write that fails in the middle of channel 0's file (a full disk).
    panel.m_strAviFolder = out.path() + "/";
    platform::ScriptedWriteFaults faults;
    faults.FailNext(platform::WriteStep::Write, ENOSPC, 1, 1);
    {
        platform::ScopedWriteFaultHook hook(faults);
        Export(2);
    }
    EXPECT_EQ(dialog.m_failedFiles, std::vector<std::string>{"20040515-130500-CH-00.AVI"});
    const std::string failed = Path("20040515-130500-CH-00.AVI");
    ExpectClean(failed, "10/1");
    const auto video = CopyStream(failed, 0, "h263");
    const auto all = Stored(0, 0, 200);
    EXPECT_GT(video.size(), 0u);
    EXPECT_LT(video.size(), all.size());
    EXPECT_TRUE(std::equal(video.begin(), video.end(), all.begin()));
    const std::string other = Path("20040515-130500-CH-01.AVI");
    ExpectClean(other, "4/1");
    EXPECT_TRUE(CopyStream(other, 0, "h263") == Stored(1, 0, 20));
}

TEST_F(AviExportTest, AFileAboutToPassItsLimitIsFollowedByANewOne)
{
    hours.Pictures(0, At(5, 0), At(5, 10), PictureFormat{640, 480, 4});
    Load();
    Mark(0, 300, 309, 4);
    std::size_t total = 0;
    for (const auto& p : hours.Recorded(0))
        total += p.bytes->size();
    panel.m_nAviFileLimit = 70'000 + total / 3;
    Export(1);
    const auto names = FileNames(out.path());
    ASSERT_GE(names.size(), 2u) << total;
    std::vector<std::uint8_t> video;
    // In order of writing: the range's start, then by the last caption.
    std::vector<std::string> ordered = names;
    std::sort(ordered.begin(), ordered.end(), [](const std::string& a, const std::string& b) {
        return a.substr(0, 15) != b.substr(0, 15) ? a < b : a.size() < b.size() || (a.size() == b.size() && a < b);
    });
    for (const auto& name : ordered) {
        std::uint64_t size = 0;
        ASSERT_TRUE(platform::GetFileSize(Path(name), &size).ok());
        EXPECT_LE(size, panel.m_nAviFileLimit) << name;
        ExpectClean(Path(name), "4/1");
        // A file begun within a second still starts with the caption text.
        const auto captions = ProbePackets(Path(name), 1);
        ASSERT_FALSE(captions.empty()) << name;
        EXPECT_EQ(captions[0].pts, 0) << name;
        const auto part = CopyStream(Path(name), 0, "h263");
        video.insert(video.end(), part.begin(), part.end());
    }
    EXPECT_TRUE(video == Stored(0, 0, 40));
    EXPECT_TRUE(dialog.m_failedFiles.empty());
}

} // namespace

// The operator's marks: the messages, the marks moved to the data of each
// channel, the ranges held from the start's channel choice, and the files of
// an export of such marks.
TEST_F(AviExportTest, MarkingAndMessages)
{
    // Channel 0: 13:05:00 to 13:05:40, four pictures a second. Channel 1:
    // 13:05:20 to 13:05:40 in two record files; no data at the marks.
    hours.Pictures(0, At(5, 0), At(5, 40));
    hours.Pictures(1, At(5, 20), At(5, 30));
    hours.Pictures(1, At(5, 30), At(5, 40));
    Load();
    const AviMarkSource source = Source();
    AviMarks marks;
    bool buttons[16] = {};
    int count = -1;

    // No channel button on: 393, nothing marked.
    EXPECT_EQ(marks.Press(buttons, 309, source, panel), AviMarks::Step::NoChannel);
    EXPECT_FALSE(marks.ButtonDown());
    EXPECT_STREQ(marks.PrepareExport(buttons, source, panel, &count), kAviMsgNoMarks);

    // The button pressed twice at one position: 397, the marks cleared.
    buttons[0] = buttons[1] = true;
    EXPECT_EQ(marks.Press(buttons, 309, source, panel), AviMarks::Step::StartMarked);
    EXPECT_TRUE(marks.ButtonDown());
    EXPECT_EQ(marks.Press(buttons, 309, source, panel), AviMarks::Step::EndNotAfterStart);
    EXPECT_FALSE(marks.ButtonDown());
    EXPECT_FALSE(marks.Complete());
    EXPECT_STREQ(marks.PrepareExport(buttons, source, panel, &count), kAviMsgNoMarks);
    EXPECT_STREQ(kAviMsgEndBeforeStart, "'AVI Ending Time' is More than 'AVI Start Time'");

    // Start 13:05:09, end 13:06:00 (no data on either channel there).
    ASSERT_EQ(marks.Press(buttons, 309, source, panel), AviMarks::Step::StartMarked);
    char text[16];
    FormatAviMark(text, sizeof(text), marks.m_stAviStart);
    EXPECT_STREQ(text, "13:05:09");
    ASSERT_EQ(marks.Press(buttons, 360, source, panel), AviMarks::Step::EndMarked);
    EXPECT_TRUE(marks.Complete());
    const AviChannelRange& r0 = panel.m_aAviRange[0];
    const AviChannelRange& r1 = panel.m_aAviRange[1];
    EXPECT_EQ(+r0.startFile, 0);
    EXPECT_EQ(+r0.startFrame, 30); // the intra picture before 13:05:09
    EXPECT_EQ(+r0.startTime.wSecond, 9);
    // Channel 1 starts at its first file's first picture, at 13:05:20.
    EXPECT_EQ(+r1.startFile, 0);
    EXPECT_EQ(+r1.startFrame, 0);
    EXPECT_EQ(r1.startTime.wMinute * 60 + r1.startTime.wSecond, 320);
    // Both end at the end of their last file, at its last second with data.
    EXPECT_EQ(+r0.endFile, 0);
    EXPECT_EQ(+r1.endFile, 1);
    EXPECT_EQ(+r0.endFrame, -1);
    EXPECT_EQ(+r1.endFrame, -1);
    EXPECT_EQ(r1.endTime.wMinute * 60 + r1.endTime.wSecond, 339);
    EXPECT_EQ(+panel.m_aAviRange[2].selected, 0);

    // Buttons changed after the end: the export still counts and rates the
    // channels chosen at the start; with no button on it is refused.
    bool now[16] = {};
    EXPECT_STREQ(marks.PrepareExport(now, source, panel, &count), kAviMsgNoChannel);
    now[2] = true;
    panel.m_dAviFrameRate[2] = 7.0;
    ASSERT_EQ(marks.PrepareExport(now, source, panel, &count), nullptr);
    EXPECT_EQ(count, 2);
    EXPECT_DOUBLE_EQ(panel.m_dAviFrameRate[0], 4.5);
    EXPECT_DOUBLE_EQ(panel.m_dAviFrameRate[1], 4.5);
    EXPECT_DOUBLE_EQ(panel.m_dAviFrameRate[2], 7.0);

    Export(count);
    EXPECT_EQ(FileNames(out.path()),
              (std::vector<std::string>{"20040515-130509-CH-00.AVI", "20040515-130520-CH-01.AVI"}));
    EXPECT_TRUE(dialog.m_failedFiles.empty());
    ExpectClean(Path("20040515-130509-CH-00.AVI"), "4/1");
    ExpectClean(Path("20040515-130520-CH-01.AVI"), "4/1");
    EXPECT_TRUE(CopyStream(Path("20040515-130509-CH-00.AVI"), 0, "h263") == Stored(0, 30, hours.Recorded(0).size()));
    EXPECT_TRUE(CopyStream(Path("20040515-130520-CH-01.AVI"), 0, "h263") == Stored(1, 0, hours.Recorded(1).size()));

    // Loading another hour clears the marks: 394 again.
    marks.Clear();
    EXPECT_STREQ(marks.PrepareExport(buttons, source, panel, &count), kAviMsgNoMarks);
}

// The end marked while playback holds the end's record file open (play
// stopped on it): the end point is read from that file, which stays open.
TEST_F(AviExportTest, AnEndMarkedOnTheFilePlaybackHoldsOpen)
{
    hours.Pictures(0, At(5, 0), At(5, 40)); // four pictures a second
    Load();
    ASSERT_EQ(player->OpenFile(0, 0), KVSTATUS_SUCCESS);
    const AviEndPoint end = AviEndOfSecond(*player, 0, 309);
    EXPECT_EQ(end.file, 0);
    EXPECT_EQ(end.frame, 40); // the first picture of 13:05:10
    EXPECT_EQ(player->IsFileOpen(0), 1);
    EXPECT_EQ(player->GetFileNum(0), 0);
    // Not open: opened for the look and closed again.
    player->CloseStop(0);
    EXPECT_EQ(AviEndOfSecond(*player, 0, 339).frame, 160);
    EXPECT_EQ(player->IsFileOpen(0), 0);
}
