// The AVI writer on its own: coded pictures of the encoder, captions and
// sound blocks written into a file that ffprobe and ffmpeg then read.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "search/testing/SceneCoding.h"
#include "FfTools.h"
#include "aviexport/AviConvertThread.h"
#include "aviexport/AviFile.h"
#include "platform/FileSystem.h"
#include "platform/testing/TestSupport.h"

namespace {

using avitest::CopyStream;
using avitest::ProbePackets;
using avitest::ProbeStreams;

// Copies four bytes in the host's byte order, which equals the file's order on a little-endian
// machine. Past the end it gives 0, so a short file fails the checks for nonzero values.
std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    std::uint32_t v = 0;
    if (at + 4 <= b.size())
        std::memcpy(&v, b.data() + at, 4);
    return v;
}

std::string Id(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return at + 4 <= b.size() ? std::string(reinterpret_cast<const char*>(b.data()) + at, 4) : "";
}

// The scene is coded once per process and shared, so a test can compare a file's bytes with the
// very pictures WriteSample wrote.
const std::vector<std::vector<std::uint8_t>>& Pictures()
{
    static const auto pictures = benchscenes::CodeScene(benchscenes::kPanning, 320, 240);
    return pictures;
}

// 60 pictures at 10 a second: a caption text on every tenth picture and an
// empty caption sample on the others, one sound block per second whose
// bytes carry the second's number.
struct WrittenFile {
    std::vector<std::uint8_t> video;
    std::vector<std::uint8_t> sound;
    std::vector<std::uint8_t> captions;
};

// Returns the payload given to each stream, without chunk headers or padding, for comparison with
// what is read back. The file stays open so that the caller can ask for SizeWith before Close. The
// checks are EXPECT because ASSERT cannot be used in a function that returns a value.
WrittenFile WriteSample(AviFile& avi, const std::string& path)
{
    WrittenFile w;
    EXPECT_TRUE(avi.Create(path).ok());
    AVISTREAMINFO video, text, audio;
    ORB_BITMAP_HEADER format;
    // The fraction exercises the truncation: 10.7 becomes 10, which the layout test finds as rate
    // 10 and 100,000 us per picture.
    InitVideoStreamInfo(&video, 10.7);
    InitTextStreamInfo(&text, 10.7);
    InitAudioStreamInfo(&audio, 11'025);
    InitVideoFormat(&format, MakeFourCC("h263"), 320, 240);
    // One channel of 8-bit PCM: 11,025 samples a second at 1 byte each give 11,025 bytes a second
    // and a block of 1 byte.
    const ORB_WAVEFORMAT wave{1, 1, 11'025, 11'025, 1, 8, 0};
    const std::uint32_t four = 4;
    // Streams are numbered in the order of their creation. The writes below and the chunk ids 00dc
    // and 01tx depend on video being 0, captions 1 and sound 2.
    EXPECT_EQ(avi.CreateStream(video), 0);
    EXPECT_TRUE(avi.SetFormat(0, &format, sizeof(format)));
    EXPECT_EQ(avi.CreateStream(text), 1);
    EXPECT_TRUE(avi.SetFormat(1, &four, sizeof(four)));
    EXPECT_EQ(avi.CreateStream(audio), 2);
    EXPECT_TRUE(avi.SetFormat(2, &wave, sizeof(wave)));
    const auto& pictures = Pictures();
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const auto& p = pictures[i];
        EXPECT_TRUE(avi.Write(0, p.data(), static_cast<std::uint32_t>(p.size()), i % 30 == 0 ? AVIIF_KEYFRAME : AVIIF_LIST).ok());
        w.video.insert(w.video.end(), p.begin(), p.end());
        if (i % 10 == 0) {
            const std::vector<std::uint8_t> block(1'001, static_cast<std::uint8_t>(i / 10 + 1)); // odd: padded
            EXPECT_TRUE(avi.Write(2, block.data(), 1'001, AVIIF_LIST).ok());
            w.sound.insert(w.sound.end(), block.begin(), block.end());
            SYSTEMTIME t{2004, 5, 6, 15, 13, 5, static_cast<std::uint16_t>(9 + i / 10), 0};
            char caption[kAviCaptionBytes];
            const int length = FormatAviCaption(caption, t);
            // The terminating zero is stored too: 23 characters and the zero make 24 bytes.
            EXPECT_TRUE(avi.Write(1, caption, static_cast<std::uint32_t>(length + 1), AVIIF_KEYFRAME).ok());
            w.captions.insert(w.captions.end(), caption, caption + length + 1);
        } else {
            // The empty sample keeps the caption stream at one sample per picture, so that caption
            // sample n has the time of picture n.
            EXPECT_TRUE(avi.Write(1, nullptr, 0, AVIIF_KEYFRAME).ok());
        }
    }
    return w;
}

TEST(AviFileTest, LayoutIsTheDocumentedOne)
{
    platform::testing::TempFolder dir("avi");
    const std::string path = dir / "layout.AVI";
    AviFile avi;
    const WrittenFile w = WriteSample(avi, path);
    // SizeWith(0) counts one further empty sample, which takes 8 bytes of chunk header and 16
    // bytes of index entry.
    const std::uint64_t predicted = avi.SizeWith(0) - 8 - 16; // without the one more sample it counts
    ASSERT_TRUE(avi.Close().ok());
    const auto b = avitest::ReadFileBytes(path);
    ASSERT_GT(b.size(), 500u);

    // Offsets worked out by hand from the layout: 12 + 12 + avih (8 + 56),
    // three strl lists of 12 + strh (8 + 56) + strf (8 + 40 / 4 / 18).
    EXPECT_EQ(Id(b, 0), "RIFF");
    EXPECT_EQ(U32(b, 4), b.size() - 8);
    EXPECT_EQ(Id(b, 8), "AVI ");
    EXPECT_EQ(Id(b, 12), "LIST");
    // A list's size counts from its type id, here at byte 20. The headers end at 402: 88 bytes up
    // to the end of avih, then strl lists of 124, 88 and 102 bytes.
    EXPECT_EQ(U32(b, 16), 402u - 20u);
    EXPECT_EQ(Id(b, 20), "hdrl");
    EXPECT_EQ(Id(b, 24), "avih");
    EXPECT_EQ(U32(b, 28), 56u);
    EXPECT_EQ(U32(b, 32), 100'000u); // us per picture at 10 a second
    EXPECT_EQ(U32(b, 32 + 12), AVIF_HASINDEX);
    EXPECT_EQ(U32(b, 32 + 16), 60u); // total frames
    EXPECT_EQ(U32(b, 32 + 24), 3u);  // streams
    EXPECT_EQ(U32(b, 32 + 32), 320u);
    EXPECT_EQ(U32(b, 32 + 36), 240u);

    EXPECT_EQ(Id(b, 88), "LIST");
    EXPECT_EQ(U32(b, 92), 4u + 64u + 48u);
    EXPECT_EQ(Id(b, 96), "strl");
    EXPECT_EQ(Id(b, 100), "strh");
    EXPECT_EQ(U32(b, 104), 56u);
    EXPECT_EQ(Id(b, 108), "vids");
    EXPECT_EQ(Id(b, 112), "h263");
    EXPECT_EQ(U32(b, 108 + 20), 1u);          // scale
    EXPECT_EQ(U32(b, 108 + 24), 10u);         // rate: 10.7 truncated
    EXPECT_EQ(U32(b, 108 + 32), 60u);         // length
    EXPECT_EQ(U32(b, 108 + 40), 0xFFFFFFFFu); // quality
    EXPECT_EQ(Id(b, 164), "strf");
    EXPECT_EQ(U32(b, 168), 40u);
    EXPECT_EQ(U32(b, 172), 40u);
    EXPECT_EQ(U32(b, 176), 320u);
    EXPECT_EQ(U32(b, 180), 240u);
    EXPECT_EQ(U32(b, 184), 1u | (16u << 16)); // planes 1, 16 bits
    EXPECT_EQ(Id(b, 188), "h263");

    EXPECT_EQ(Id(b, 212), "LIST");
    EXPECT_EQ(Id(b, 232), "txts");
    EXPECT_EQ(Id(b, 236), "draw");
    EXPECT_EQ(U32(b, 232 + 24), 10u);
    EXPECT_EQ(U32(b, 232 + 32), 60u);
    EXPECT_EQ(Id(b, 288), "strf");
    EXPECT_EQ(U32(b, 292), 4u);
    EXPECT_EQ(U32(b, 296), 4u);

    EXPECT_EQ(Id(b, 300), "LIST");
    EXPECT_EQ(Id(b, 320), "auds");
    EXPECT_EQ(U32(b, 324), 0u);
    EXPECT_EQ(U32(b, 320 + 24), 11'025u);
    // The sound's length is the number of blocks written, 6, not their 6,006 bytes.
    EXPECT_EQ(U32(b, 320 + 32), 6u);
    EXPECT_EQ(Id(b, 376), "strf");
    EXPECT_EQ(U32(b, 380), 18u);
    EXPECT_EQ(U32(b, 384 + 4), 11'025u);

    EXPECT_EQ(Id(b, 402), "LIST");
    EXPECT_EQ(Id(b, 410), "movi");
    const auto& pictures = Pictures();
    EXPECT_EQ(Id(b, 414), "00dc");
    EXPECT_EQ(U32(b, 418), pictures[0].size());
    EXPECT_EQ(0, std::memcmp(b.data() + 422, pictures[0].data(), pictures[0].size()));

    // The index closes the file: 60 video, 60 caption and 6 sound entries.
    const std::size_t idx = b.size() - 8 - 126 * 16;
    ASSERT_EQ(Id(b, idx), "idx1");
    EXPECT_EQ(U32(b, idx + 4), 126u * 16u);
    EXPECT_EQ(U32(b, 406), idx - 410); // movi list size
    EXPECT_EQ(Id(b, idx + 8), "00dc");
    EXPECT_EQ(U32(b, idx + 12), AVIIF_KEYFRAME);
    // Offsets in the index count from the movi id at 410, so the first chunk at 414 has offset 4.
    EXPECT_EQ(U32(b, idx + 16), 4u);
    EXPECT_EQ(U32(b, idx + 20), pictures[0].size());
    // Entry 4 is picture 1's empty caption sample: a chunk of length 0.
    EXPECT_EQ(Id(b, idx + 8 + 4 * 16), "01tx");
    // An entry holds id, flags, offset and size, 4 bytes each, so the size is at + 12. Picture 0
    // took entries 0 to 2 for video, sound and caption; picture 1 has no sound and takes 3 and 4.
    EXPECT_EQ(U32(b, idx + 8 + 4 * 16 + 12), 0u);
    const std::uint32_t emptyAt = 410 + U32(b, idx + 8 + 4 * 16 + 8);
    EXPECT_EQ(Id(b, emptyAt), "01tx");
    EXPECT_EQ(U32(b, emptyAt + 4), 0u);
    // Entry 3 is picture 1, non-intra.
    EXPECT_EQ(U32(b, idx + 8 + 3 * 16 + 4), AVIIF_LIST);
    EXPECT_EQ(predicted, b.size());
}

TEST(AviFileTest, PlayersReadEveryStreamBackByteForByte)
{
    platform::testing::TempFolder dir("avi");
    const std::string path = dir / "streams.AVI";
    AviFile avi;
    const WrittenFile w = WriteSample(avi, path);
    ASSERT_TRUE(avi.Close().ok());

    std::string errors;
    auto streams = ProbeStreams(path, &errors);
    EXPECT_EQ(errors, "");
    EXPECT_EQ(streams["0.codec_type"], "video");
    EXPECT_EQ(streams["0.codec_tag_string"], "h263");
    EXPECT_EQ(streams["0.r_frame_rate"], "10/1");
    EXPECT_EQ(streams["1.codec_type"], "subtitle");
    EXPECT_EQ(streams["2.codec_name"], "pcm_u8");
    EXPECT_EQ(streams["2.sample_rate"], "11025");
    EXPECT_EQ(streams["2.channels"], "1");

    EXPECT_EQ(CopyStream(path, 0, "h263"), w.video);
    EXPECT_EQ(CopyStream(path, 2, "u8"), w.sound);
    EXPECT_EQ(CopyStream(path, 1, "data"), w.captions);
    // Only the six caption texts come out as packets, yet their times are 0, 10 and so on to 50,
    // because the empty samples between them still count.
    const auto captions = ProbePackets(path, 1);
    ASSERT_EQ(captions.size(), 6u);
    for (std::size_t i = 0; i < captions.size(); ++i) {
        EXPECT_EQ(captions[i].pts, static_cast<std::int64_t>(10 * i));
        EXPECT_EQ(captions[i].size, kAviCaptionBytes);
    }
    // Seeks land on the intra pictures 0 and 30.
    EXPECT_EQ(avitest::SeekVideoPts(path, 2.5), 0);
    EXPECT_EQ(avitest::SeekVideoPts(path, 4.5), 30);
}

// Create must drop the old content: old bytes left behind the new end would make the file's size
// differ from the prediction.
TEST(AviFileTest, AFileOfTheSameNameIsReplaced)
{
    platform::testing::TempFolder dir("avi");
    const std::string path = dir / "same.AVI";
    {
        std::ofstream old(path, std::ios::binary);
        const std::string junk(3'000'000, 'x');
        old << junk;
    }
    AviFile avi;
    const WrittenFile w = WriteSample(avi, path);
    const std::uint64_t predicted = avi.SizeWith(0) - 8 - 16; // without the one more sample it counts
    ASSERT_TRUE(avi.Close().ok());
    EXPECT_EQ(avitest::ReadFileBytes(path).size(), predicted);
    std::string errors;
    ProbeStreams(path, &errors);
    EXPECT_EQ(errors, "");
    EXPECT_EQ(CopyStream(path, 0, "h263"), w.video);
}

// Close has to leave complete headers even when Write was never called, since ffprobe has nothing
// else to describe the two streams from.
TEST(AviFileTest, AFileWithoutSamplesIsStillAValidFile)
{
    platform::testing::TempFolder dir("avi");
    const std::string path = dir / "empty.AVI";
    AviFile avi;
    ASSERT_TRUE(avi.Create(path).ok());
    AVISTREAMINFO video, audio;
    ORB_BITMAP_HEADER format;
    InitVideoStreamInfo(&video, 0.0); // a rate of 0 is written as 1
    InitAudioStreamInfo(&audio, 11'025);
    InitVideoFormat(&format, MakeFourCC("h263"), 640, 480);
    const ORB_WAVEFORMAT wave{1, 1, 11'025, 11'025, 1, 8, 0};
    avi.SetFormat(avi.CreateStream(video), &format, sizeof(format));
    avi.SetFormat(avi.CreateStream(audio), &wave, sizeof(wave));
    ASSERT_TRUE(avi.Close().ok());
    std::string errors;
    auto streams = ProbeStreams(path, &errors);
    EXPECT_EQ(errors, "");
    EXPECT_EQ(streams["0.r_frame_rate"], "1/1");
    const auto b = avitest::ReadFileBytes(path);
    EXPECT_EQ(U32(b, 176), 640u);
    EXPECT_EQ(streams["1.codec_name"], "pcm_u8");
}

// A write error may cost only the samples from the failing flush on. The file must still open
// without errors, its pictures must be the beginning of what was written, and Close must report
// the failure.
TEST(AviFileTest, AFailedWriteKeepsTheSamplesBeforeIt)
{
    platform::testing::TempFolder dir("avi");
    struct Case {
        int skip;             // writes that pass first
        bool samplesKept;     // samples of the first flush stay in the file
    };
    for (const Case c : {Case{0, false}, Case{1, true}}) {
        const std::string path = dir / ("fail" + std::to_string(c.skip) + ".AVI");
        AviFile avi;
        ASSERT_TRUE(avi.Create(path).ok());
        AVISTREAMINFO video;
        ORB_BITMAP_HEADER format;
        InitVideoStreamInfo(&video, 25);
        InitVideoFormat(&format, MakeFourCC("h263"), 320, 240);
        avi.SetFormat(avi.CreateStream(video), &format, sizeof(format));
        platform::ScriptedWriteFaults faults;
        // One write fails with ENOSPC after c.skip writes have passed. With 0 the first flush is
        // lost and no picture remains; with 1 the first flush stays and the second is lost.
        faults.FailNext(platform::WriteStep::Write, ENOSPC, 1, c.skip);
        platform::ScopedWriteFaultHook hook(faults);
        // Over 1 MiB of pictures: the first write goes out in the middle.
        std::vector<std::uint8_t> written;
        bool failed = false;
        for (int i = 0; i < 3000 && !failed; ++i) {
            const auto& p = Pictures()[static_cast<std::size_t>(i) % Pictures().size()];
            failed = !avi.Write(0, p.data(), static_cast<std::uint32_t>(p.size()), AVIIF_LIST).ok();
            // The picture is added even when its write failed, so written holds more than the file
            // can, as the strict EXPECT_LT below needs.
            written.insert(written.end(), p.begin(), p.end());
        }
        const bool closedClean = avi.Close().ok();
        EXPECT_FALSE(closedClean);
        std::string errors;
        ProbeStreams(path, &errors);
        EXPECT_EQ(errors, "");
        const auto kept = CopyStream(path, 0, "h263");
        EXPECT_EQ(!kept.empty(), c.samplesKept);
        EXPECT_LT(kept.size(), written.size());
        EXPECT_TRUE(std::equal(kept.begin(), kept.end(), written.begin()));
    }
}

// A path below a regular file cannot be created, whatever the user's rights. The later calls must
// then fail in their own ways: -1 as the stream number, a failed status from Write and Close.
TEST(AviFileTest, ACreateThatFailsWritesNothing)
{
    platform::testing::TempFolder dir("avi");
    {
        std::ofstream file(dir / "notafolder");
        file << "x";
    }
    AviFile avi;
    EXPECT_FALSE(avi.Create(dir / "notafolder/x.AVI").ok());
    AVISTREAMINFO video;
    InitVideoStreamInfo(&video, 25);
    EXPECT_EQ(avi.CreateStream(video), -1);
    const std::uint8_t byte = 1;
    EXPECT_FALSE(avi.Write(0, &byte, 1, AVIIF_LIST).ok());
    EXPECT_FALSE(avi.Close().ok());
}

TEST(AviFileTest, StreamInfoAndCaptionValues)
{
    AVISTREAMINFO info;
    // The filling exposes fields the init function leaves alone: without being set, dwQuality,
    // dwLength and the last byte of szName would not read as 0.
    std::memset(&info, 0x5A, sizeof(info));
    InitTextStreamInfo(&info, 29.97);
    EXPECT_EQ(info.fccType, MakeFourCC("txts"));
    EXPECT_EQ(info.fccHandler, MakeFourCC("draw"));
    EXPECT_EQ(info.dwScale, 1u);
    EXPECT_EQ(info.dwRate, 29u);
    EXPECT_EQ(info.dwQuality, 0u);
    EXPECT_EQ(info.dwLength, 0u);
    EXPECT_EQ(info.szName[63], 0);
    InitAudioStreamInfo(&info, 8'000);
    EXPECT_EQ(info.fccType, MakeFourCC("auds"));
    EXPECT_EQ(info.fccHandler, 0u);
    EXPECT_EQ(info.dwRate, 8'000u);

    struct Case {
        SYSTEMTIME time;
        const char* caption;
        const char* name;
        int channel;
    };
    // The second case has 999 milliseconds and still expects 23:59:59, so the time is cut, not
    // rounded up.
    const Case cases[] = {
        {{2004, 5, 6, 15, 13, 5, 9, 0}, "2004/05/15<br> 13:05:09", "20040515-130509-CH-00.AVI", 0},
        {{1999, 12, 5, 31, 23, 59, 59, 999}, "1999/12/31<br> 23:59:59", "19991231-235959-CH-15.AVI", 15},
        {{2024, 1, 1, 1, 0, 0, 0, 0}, "2024/01/01<br> 00:00:00", "20240101-000000-CH-07.AVI", 7},
    };
    for (const Case& c : cases) {
        char buffer[kAviCaptionBytes];
        std::memset(buffer, 'x', sizeof(buffer));
        // Ten characters of date, four of the line break tag, one space and eight of time make 23,
        // without the terminating zero.
        EXPECT_EQ(FormatAviCaption(buffer, c.time), 23);
        EXPECT_STREQ(buffer, c.caption);
        EXPECT_EQ(AviFileName(c.time, c.channel), c.name);
    }
}

} // namespace
