/*
 * Copies the marked ranges of the chosen channels from the store into AVI files, picture by
 * picture. AviConvertThread builds one AviConversion, whose Run walks channels, then record files,
 * then pictures; WritePicture adds the picture, the sound of a newly reached second and a caption
 * sample to the open AviFile. BeginFile and CloseFile bound an output file, and a change of
 * picture size or a nearly full file closes one and begins the next. A write failure gives up the
 * rest of that channel, while a stop request ends the run.
 */
#include "aviexport/AviConvertThread.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>

#include "platform/LocalTime.h"
#include "store/CPlayBackManager.h"

namespace {

constexpr std::uint32_t kH263 = MakeFourCC("h263");
constexpr std::uint32_t kDraw = MakeFourCC("draw");
// Room kept free for the sound and caption samples of a picture when a file
// is checked against its size limit before the picture.
constexpr std::uint32_t kSideSampleRoom = 65'536;

std::uint32_t WholeRate(double frameRate)
{
    // The negated comparison also catches NaN, which fails every comparison, so it yields 1 like 0
    // and negative rates do.
    if (!(frameRate >= 1.0))
        return 1;
    // The cap keeps the conversion within the range of the integer type; below it the fraction is
    // dropped, so 29.97 becomes 29.
    return frameRate >= 1'000'000.0 ? 1'000'000u : static_cast<std::uint32_t>(frameRate);
}

// When the store gives no sound format, or one with a rate of 0, the stream
// still needs a valid one: PCM mono, 11,025 samples a second, 8 bits.
ORB_WAVEFORMAT UsableWaveFormat(CPlayBackManager& player, std::uint32_t ch)
{
    ORB_WAVEFORMAT format{};
    // A failed call may leave the format partly filled, so the fallback replaces the whole
    // structure and not just the rate.
    if (player.GetWaveHeader(ch, &format) != KVSTATUS_SUCCESS || format.samplesPerSec == 0)
        format = ORB_WAVEFORMAT{1, 1, 11'025, 11'025, 1, 8, 0};
    return format;
}

// Every field 0 but the type, the handler and the rate in samples a second.
void ClearStreamInfo(AVISTREAMINFO* info, std::uint32_t type, std::uint32_t handler, std::uint32_t rate)
{
    std::memset(info, 0, sizeof(*info));
    info->fccType = type;
    info->fccHandler = handler;
    info->dwScale = 1;
    info->dwRate = rate;
}

// Milliseconds are left out on purpose: pictures of one second must compare equal so that they
// share one caption text.
bool SameSecond(const SYSTEMTIME& a, const SYSTEMTIME& b)
{
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay && a.wHour == b.wHour &&
           a.wMinute == b.wMinute && a.wSecond == b.wSecond;
}

const std::uint8_t* SilenceBlock()
{
    static const std::uint8_t zeros[kAviSilenceBytes] = {};
    return zeros;
}

// " %2d channel %2dth File %2d Frame Processing... ", formatted without
// printf: it is set for every picture.
class PictureStatusText {
public:
    // The view points into this object's buffer and holds until the next call. The longest text,
    // with three 11-character numbers, takes 72 of the 96 bytes, so Put and Number need no bounds
    // check.
    std::string_view operator()(int ch, int file, int picture)
    {
        m_length = 0;
        Put(" ");
        Number(ch);
        Put(" channel ");
        Number(file);
        Put("th File ");
        Number(picture);
        Put(" Frame Processing... ");
        return std::string_view(m_text, m_length);
    }

private:
    void Put(std::string_view text)
    {
        std::memcpy(m_text + m_length, text.data(), text.size());
        m_length += text.size();
    }
    // At least two characters wide, right-aligned.
    void Number(int value)
    {
        char digits[12];
        int n = 0;
        // Negating as unsigned also gives the right magnitude for the smallest int, which has no
        // positive counterpart.
        unsigned v = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
        do {
            // Digits come out lowest first and are copied in reverse below: 123 is stored as 3, 2,
            // 1. A single digit gets a leading space, so 7 is written as " 7".
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        if (value < 0)
            digits[n++] = '-';
        if (n < 2)
            m_text[m_length++] = ' ';
        while (n > 0)
            m_text[m_length++] = digits[--n];
    }

    char m_text[96];
    std::size_t m_length = 0;
};

// One run of the export (the working state of the thread).
class AviConversion {
public:
    // Dereferences the panel and its playback manager at once, so the caller must have checked
    // both for null, as AviConvertThread does.
    explicit AviConversion(AviConvertOwner& owner)
        : m_owner(owner), m_panel(*owner.m_pPanel), m_player(*owner.m_pPanel->m_pPlayBackManager)
    {
    }

    void Run();

private:
    // Next goes on with the following picture or file; NotOpened skips one record file;
    // ChannelFailed drops the rest of the channel; Stopped ends the whole run.
    enum class Outcome { Next, NotOpened, ChannelFailed, Stopped };

    Outcome ExportFile(int ch, AviChannelRange& range, int file);
    Outcome WritePicture(int ch, int file, int picture);
    // Begins a new AVI file named by `time`; false when it cannot be created.
    bool BeginFile(int ch, const SYSTEMTIME& time, std::uint32_t width, std::uint32_t height);
    void CloseFile();
    void FileFailed(const std::string& path);
    std::string UniquePath(const SYSTEMTIME& time, int ch);
    bool WriteSample(int stream, const void* data, std::uint32_t size, std::uint32_t flags);
    // The picture's recorded time, converted once per second of the record
    // (the pictures of a second share date and time to the second); false
    // when it has none.
    bool PictureTime(const CPlayBackManager::PictureRecord& record, SYSTEMTIME* time);
    const SYSTEMTIME& NamingTime(const AviChannelRange& range) const
    {
        return m_captionWritten ? m_captionTime : range.startTime;
    }

    AviConvertOwner& m_owner;
    AviExportPanel& m_panel;
    CPlayBackManager& m_player;

    AviFile m_avi;
    int m_videoStream = -1;
    int m_textStream = -1;
    int m_soundStream = -1;
    // Picture size of the AVI file begun last; ExportFile compares a record file's size with it to
    // decide whether the file can go on.
    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
    // The range of the channel in work, kept for WritePicture, which needs its start time to name
    // a follow-up file.
    AviChannelRange* m_range = nullptr;

    SYSTEMTIME m_captionTime{}; // the last caption text written in the run
    bool m_captionWritten = false;
    bool m_captionDue = false; // the next caption sample of the file carries its text
    int m_soundSecond = -1;
    // The start value can't equal a real second count, since dividing the ticks by the ticks per
    // second gives far smaller numbers, so the first timed picture is always converted.
    std::uint64_t m_convertedSecond = ~0ull; // whole seconds of the last time converted
    SYSTEMTIME m_converted{};
    int m_progressBase = 0;
    int m_step = 0;
    std::set<std::string> m_usedNames;
    PictureStatusText m_pictureStatus;
    std::vector<std::string> m_failed;
};

// Channels run in turn and share the progress scale equally. With 3 channels the step is 1600 / 3
// = 533; after the first of 4 files of the second channel the position is 533 + 533 / 4 = 666.
// Rounding can leave the last position slightly short of the end, here at 1599.
void AviConversion::Run()
{
    m_step = m_owner.m_nChannelCount > 0 ? kAviProgressEnd / m_owner.m_nChannelCount : 0;
    for (int ch = 0; ch < kAviChannels; ++ch) {
        AviChannelRange& range = m_panel.m_aAviRange[ch];
        if (!range.selected || range.startFile == -1 || range.endFile == -1)
            continue;
        m_range = &range;
        Outcome outcome = Outcome::Next;
        for (int file = range.startFile; file <= range.endFile; ++file) {
            outcome = ExportFile(ch, range, file);
            // A failed channel leaves only this inner loop, and the next channel is still
            // exported.
            if (outcome == Outcome::ChannelFailed || outcome == Outcome::Stopped)
                break;
            // A record file that did not open posts no progress of its own; the step posted at the
            // end of the channel makes up for it.
            if (outcome == Outcome::Next) {
                const int k = file - range.startFile;
                m_owner.PostProgress(m_progressBase + (k + 1) * m_step / (range.endFile - range.startFile + 1));
            }
        }
        // A stop leaves the AVI file open here, and the CloseFile after the loop finishes it, so
        // what was written up to the stop gets its index and final header.
        if (outcome == Outcome::Stopped)
            break;
        CloseFile();
        m_progressBase += m_step;
        m_owner.PostProgress(m_progressBase);
    }
    CloseFile();
    m_owner.m_failedFiles = m_failed;
}

// Exports one record file's share of the range. The AVI file stays open across record files of the
// same picture size, so a channel usually yields one continuous file. The record file must be
// opened before BeginFile is reached, because the count, the resolution and the sound format are
// asked of the channel's open file.
AviConversion::Outcome AviConversion::ExportFile(int ch, AviChannelRange& range, int file)
{
    const auto channel = static_cast<std::uint8_t>(ch);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    m_player.CloseStop(channel);
    // Starting afresh for each record file makes a second that spans two files be looked up again
    // in the second one, where the sound cell may name that file.
    m_soundSecond = -1;
    if (m_player.OpenFile(channel, file) != KVSTATUS_SUCCESS)
        return Outcome::NotOpened;

    const int count = m_player.GetVIDFrameCount(channel);
    // The start frame applies to the first file and the end frame to the last; files between are
    // taken whole. With start 40, end 100 and 90 pictures in a single file, pictures 40 to 89 are
    // written.
    int first = file == range.startFile ? range.startFrame : 0;
    int limit = count;
    if (file == range.endFile) {
        if (range.endFrame == -1)
            range.endFrame = count;
        limit = range.endFrame;
    }
    // The stored marks may lie outside the file, so both bounds are clamped. An inverted or empty
    // range then simply runs no loop pass.
    first = std::max(first, 0);
    limit = std::min(limit, count);

    std::uint32_t width = 0;
    std::uint32_t height = 0;
    m_player.GetResolution(channel, &width, &height);
    if (!m_avi.IsOpen()) {
        // Named by the range's start and not by NamingTime, since m_captionTime may still hold the
        // last caption of the channel exported before.
        if (!BeginFile(ch, range.startTime, width, height))
            return Outcome::ChannelFailed;
    } else if (width != m_width || height != m_height) {
        CloseFile();
        if (!BeginFile(ch, NamingTime(range), width, height))
            return Outcome::ChannelFailed;
    }

    for (int picture = first; picture < limit; ++picture) {
        // Relaxed order is enough: the flag is a plain request and no other data is handed over
        // with it.
        if (m_owner.m_bStop.load(std::memory_order_relaxed))
            return Outcome::Stopped;
        const Outcome outcome = WritePicture(ch, file, picture);
        if (outcome != Outcome::Next)
            return outcome;
    }
    return Outcome::Next;
}

// Writes the picture first, then sound and caption, which both depend on its recorded time. A
// picture that can't be acquired is passed over and the export goes on. Acquired picture and sound
// data must be released on every way out, including the failing ones.
AviConversion::Outcome AviConversion::WritePicture(int ch, int file, int picture)
{
    const auto channel = static_cast<std::uint8_t>(ch);
    const auto index = static_cast<std::uint32_t>(picture);
    CPlayBackManager::PictureRecord record;
    if (m_player.AcquirePictureRecord(channel, index, &record) == KVSTATUS_SUCCESS) {
        std::uint8_t* data = record.data;
        const std::uint32_t size = record.size;
        // A file about to pass its limit is followed by a new one, as after a
        // change of picture size.
        if (m_avi.SizeWith(size + kSideSampleRoom) > m_panel.m_nAviFileLimit && m_avi.Length(m_videoStream) > 0) {
            const std::uint32_t width = m_width;
            const std::uint32_t height = m_height;
            CloseFile();
            if (!BeginFile(ch, NamingTime(*m_range), width, height)) {
                m_player.ReleasePicture(channel, index, data);
                return Outcome::ChannelFailed;
            }
        }
        bool written = true;
        if (data != nullptr)
            written = WriteSample(m_videoStream, data, size, record.intra ? AVIIF_KEYFRAME : 0);
        // The data can be given back right after the write, because AviFile copies samples into
        // its own buffer.
        m_player.ReleasePicture(channel, index, data);
        if (!written)
            return Outcome::ChannelFailed;

        SYSTEMTIME time{};
        if (PictureTime(record, &time)) {
            // The second within the hour, which is the index into the channel's sound table: 12
            // minutes 34 seconds gives 754. The bound below keeps the index inside the table.
            const int second = time.wMinute * 60 + time.wSecond;
            if (second != m_soundSecond && second < kPlaybackSeconds) {
                // Set before the lookup, so a second is tried once per record file even if its
                // sound can't be acquired.
                m_soundSecond = second;
                const SOUND_CELL& cell = m_player.m_sound[ch][second];
                const auto entry = static_cast<std::int32_t>(cell.audio);
                // A cell can refer to sound kept in another record file. Its entry number means
                // nothing in the file open now, so it counts as missing here.
                const bool inThisFile = cell.valid == 1 && entry != -1 && static_cast<int>(cell.orb_no) == file;
                if (!inThisFile) {
                    // Silence fills the gap only if the record file has sound at all; otherwise
                    // the sound stream gets no samples from it.
                    if (m_player.GetAUDFrameCount(channel) > 0 &&
                        !WriteSample(m_soundStream, SilenceBlock(), kAviSilenceBytes, AVIIF_LIST))
                        return Outcome::ChannelFailed;
                } else {
                    std::uint8_t* sound = nullptr;
                    std::uint32_t soundSize = 0;
                    const auto n = static_cast<std::uint32_t>(entry);
                    if (m_player.AcquireSoundData(channel, n, &sound, &soundSize) == KVSTATUS_SUCCESS) {
                        const bool ok = WriteSample(m_soundStream, sound, soundSize, AVIIF_LIST);
                        m_player.ReleaseSoundData(channel, n, sound);
                        if (!ok)
                            return Outcome::ChannelFailed;
                    }
                }
            }
            char caption[kAviCaptionBytes];
            bool ok = true;
            // m_captionDue forces the text at the start of a new AVI file even when the second has
            // not changed, so the file does not begin with an empty caption.
            if (m_captionDue || !m_captionWritten || !SameSecond(time, m_captionTime)) {
                m_captionTime = time;
                m_captionWritten = true;
                m_captionDue = false;
                const int length = FormatAviCaption(caption, time);
                ok = WriteSample(m_textStream, caption, static_cast<std::uint32_t>(length + 1), AVIIF_KEYFRAME);
            } else {
                // With size 0 the buffer is not read; the empty sample only keeps the caption
                // stream in step with the pictures.
                ok = WriteSample(m_textStream, caption, 0, AVIIF_KEYFRAME);
            }
            if (!ok)
                return Outcome::ChannelFailed;
        }
    }
    m_owner.PostStatusText(m_pictureStatus(ch, file, picture));
    return Outcome::Next;
}

// Converts on a change of second and otherwise reuses the cached time. A failed conversion leaves
// the cache as it was.
bool AviConversion::PictureTime(const CPlayBackManager::PictureRecord& record, SYSTEMTIME* time)
{
    if (!record.timed)
        return false;
    const std::uint64_t second = FileTimeTicks(record.time) / kTicksPerSecond;
    if (second != m_convertedSecond) {
        const auto converted = platform::ToSystemTime(record.time);
        if (!converted)
            return false;
        m_converted = *converted;
        m_convertedSecond = second;
    }
    *time = m_converted;
    // The cache holds whole seconds, so the milliseconds are set for each picture: ticks are 100
    // ns, and a remainder of 1,234,567 gives 123.
    time->wMilliseconds = static_cast<std::uint16_t>(FileTimeTicks(record.time) % kTicksPerSecond / 10'000);
    return true;
}

// On failure the AVI file is already closed and reported when this returns false, so callers only
// have to release what they hold and give up the channel.
bool AviConversion::WriteSample(int stream, const void* data, std::uint32_t size, std::uint32_t flags)
{
    if (m_avi.Write(stream, data, size, flags).ok())
        return true;
    // The file keeps what it holds; the rest of the channel's range is left out.
    const std::string path = m_avi.path();
    CloseFile();
    FileFailed(path);
    return false;
}

// Checks the names of this run only; a file left by an earlier run under the same name is replaced
// by Create.
std::string AviConversion::UniquePath(const SYSTEMTIME& time, int ch)
{
    std::string folder = m_panel.m_strAviFolder;
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    const std::string name = AviFileName(time, ch);
    std::string path = folder + name;
    // A name this run wrote already (a file begun again within the same
    // second) gets a number, so that no exported file is replaced.
    const std::string stem = path.substr(0, path.size() - 4);
    for (int n = 1; m_usedNames.count(path) != 0; ++n)
        path = stem + "-" + std::to_string(n) + ".AVI";
    m_usedNames.insert(path);
    return path;
}

// The caller closes the previous file through CloseFile first. Create would close it too, but a
// failure of that close would then go unreported.
bool AviConversion::BeginFile(int ch, const SYSTEMTIME& time, std::uint32_t width, std::uint32_t height)
{
    const auto channel = static_cast<std::uint8_t>(ch);
    AVISTREAMINFO video;
    AVISTREAMINFO text;
    AVISTREAMINFO sound;
    ORB_BITMAP_HEADER format;
    const double rate = m_panel.m_dAviFrameRate[ch];
    InitVideoStreamInfo(&video, rate);
    InitTextStreamInfo(&text, rate);
    InitVideoFormat(&format, kH263, static_cast<int>(width), static_cast<int>(height));
    const ORB_WAVEFORMAT wave = UsableWaveFormat(m_player, channel);
    InitAudioStreamInfo(&sound, wave.samplesPerSec);

    const std::string path = UniquePath(time, ch);
    if (!m_avi.Create(path).ok()) {
        m_avi.Close();
        FileFailed(path);
        return false;
    }
    const std::uint32_t captionFormat = 4;
    // The order of creation sets the stream numbers 0, 1 and 2. Formats must be set before the
    // first sample, because that fixes the header's size.
    m_videoStream = m_avi.CreateStream(video);
    m_avi.SetFormat(m_videoStream, &format, sizeof(format));
    m_textStream = m_avi.CreateStream(text);
    m_avi.SetFormat(m_textStream, &captionFormat, sizeof(captionFormat));
    m_soundStream = m_avi.CreateStream(sound);
    m_avi.SetFormat(m_soundStream, &wave, sizeof(wave));
    m_width = width;
    m_height = height;
    m_captionDue = true;
    return true;
}

// Does nothing when no file is open, so Run can call it after a channel that already failed. A
// failure known before the close is left to WriteSample to report.
void AviConversion::CloseFile()
{
    if (!m_avi.IsOpen())
        return;
    const std::string path = m_avi.path();
    const bool failedBefore = m_avi.Failed();
    if (!m_avi.Close().ok() && !failedBefore)
        FileFailed(path);
}

// Records the bare name once, however many failures the file has, and shows the status text on
// that first occasion.
void AviConversion::FileFailed(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    for (const std::string& known : m_failed) {
        if (known == name)
            return;
    }
    m_failed.push_back(name);
    m_owner.PostStatusText(" Write Failed: " + name + " ");
}

} // namespace

// Even without a panel or playback manager the closing steps run, so a dialog waiting for the end
// is released. m_hEndEvent is set last: a waiter may read m_failedFiles, or dispose of the owner,
// as soon as it is signalled.
void AviConvertThread(AviConvertOwner* owner)
{
    // A stop asked for before the thread began is not this run's.
    owner->m_bStop.store(0, std::memory_order_relaxed);
    owner->m_hEndEvent.Reset();
    owner->m_failedFiles.clear();
    if (owner->m_pPanel != nullptr && owner->m_pPanel->m_pPlayBackManager != nullptr) {
        AviConversion conversion(*owner);
        conversion.Run();
    }
    owner->PostEnableOk();
    owner->PostStatusText(kAviEndStatus);
    owner->m_hEndEvent.Set();
}

void InitVideoStreamInfo(AVISTREAMINFO* info, double frameRate)
{
    ClearStreamInfo(info, streamtypeVIDEO, kH263, WholeRate(frameRate));
    info->dwQuality = 0xFFFFFFFFu;
}

void InitTextStreamInfo(AVISTREAMINFO* info, double frameRate)
{
    ClearStreamInfo(info, streamtypeTEXT, kDraw, WholeRate(frameRate));
}

void InitAudioStreamInfo(AVISTREAMINFO* info, std::uint32_t sampleRate)
{
    ClearStreamInfo(info, streamtypeAUDIO, 0, sampleRate);
}

// Zeroing first leaves the fields not set here at 0.
void InitVideoFormat(ORB_BITMAP_HEADER* header, std::uint32_t compression, int width, int height)
{
    std::memset(header, 0, sizeof(*header));
    header->size = sizeof(*header);
    header->width = width;
    header->height = height;
    header->planes = 1;
    header->bitCount = 16;
    header->compression = compression;
}

int FormatAviCaption(char* buffer, const SYSTEMTIME& time)
{
    // The remainders hold each field to its width, so the text is 23 characters for any input and,
    // with its zero byte, exactly fills kAviCaptionBytes.
    const int length = std::snprintf(buffer, kAviCaptionBytes, "%04d/%02d/%02d<br> %02d:%02d:%02d", time.wYear % 10000,
                                     time.wMonth % 100, time.wDay % 100, time.wHour % 100, time.wMinute % 100,
                                     time.wSecond % 100);
    return length;
}

std::string AviFileName(const SYSTEMTIME& time, int channel)
{
    char name[96];
    std::snprintf(name, sizeof(name), "%04d%02d%02d-%02d%02d%02d-CH-%02d.AVI", time.wYear, time.wMonth, time.wDay,
                  time.wHour, time.wMinute, time.wSecond, channel);
    return name;
}
