/*
 * Builds a fixed recording on the test clock and reads picture numbers back from it. The
 * constructor steps through the schedule in time order; the clock is set before each driver call,
 * because the driver is given no time. Record gives each picture its number, has FillPicture write
 * that number into the bytes and logs the picture in m_pictures. SequenceOf reverses FillPicture,
 * and NetworkSequences uses it on what the player hands out. The manager behind Master() is
 * created only after both drivers have been destroyed.
 */
#include "store/tests/RecordedStore.h"

#include <cstring>

#include "store/CNetworkPlayBackManager.h"
#include "store/OrbFormat.h"

namespace storetest {

namespace {

// Must divide the schedule's times evenly, since stops, captions and the watermark are matched
// with ==. With 300 ms, for example, no step would land on 07:05:10 and the watermark would be
// missed.
constexpr std::uint64_t kStepMs = 250;

std::uint64_t At(int day, int hour, int minute, int second, int ms = 0)
{
    return FileTimeTicks(LocalTime(2024, 1, day, hour, minute, second, ms));
}

bool Within(std::uint64_t t, std::uint64_t from, std::uint64_t to)
{
    // The end is excluded, so adjoining ranges never share a picture.
    return t >= from && t < to;
}

} // namespace

// Needs room for the header plus 8 bytes whatever `size` says; only the filler loop is bounded by
// it.
void RecordedStore::FillPicture(std::uint8_t* p, std::uint32_t size, std::uint32_t ch, std::uint32_t seq)
{
    // A picture header as the encoder writes it (every eighth picture intra),
    // then the channel and the sequence number.
    WritePictureHeader(p, seq % 8 == 0 ? 0 : 1);
    std::memcpy(p + kPictureHeaderSize, &ch, 4);
    std::memcpy(p + kPictureHeaderSize + 4, &seq, 4);
    for (std::uint32_t i = kPictureHeaderSize + 8; i < size; ++i)
        p[i] = static_cast<std::uint8_t>(seq + i);
}

// The 64-bit result keeps -1 apart from every 32-bit number. On -1, `channel` is left untouched.
std::int64_t RecordedStore::SequenceOf(const std::uint8_t* data, std::uint32_t size, std::uint32_t* channel)
{
    if (data == nullptr || size < kPictureHeaderSize + 8)
        return -1;
    std::uint32_t seq = 0;
    std::memcpy(&seq, data + kPictureHeaderSize + 4, 4);
    if (channel)
        std::memcpy(channel, data + kPictureHeaderSize, 4);
    return seq;
}

std::vector<std::int64_t> RecordedStore::NetworkSequences(CNetworkPlayBackManager& net, std::uint32_t ch,
                                                         SYSTEMTIME from)
{
    std::vector<std::int64_t> seqs;
    SYSTEMTIME st = from;
    bool flags[3600];
    if (net.GetDate(ch, st, flags) != KVSTATUS_SUCCESS)
        return seqs;
    st.wHour = from.wHour; // the day list leaves its last hour
    if (net.GetHour(ch, st, flags) != KVSTATUS_SUCCESS || net.SetPlayTime(ch, from) != KVSTATUS_SUCCESS ||
        net.Play(ch) != KVSTATUS_SUCCESS)
        return seqs;
    // The loop ends only when the player refuses a number. `frame` is passed by address, so the
    // next request follows whatever value the call leaves in it.
    for (int frame = static_cast<int>(net.GetImageStart(ch));; ++frame) {
        std::uint8_t* picture = nullptr;
        std::uint32_t size = 0;
        if (net.MoveToSuelPicture(ch, &frame, &picture, &size) != KVSTATUS_SUCCESS)
            break;
        seqs.push_back(SequenceOf(picture, size));
    }
    return seqs;
}

void RecordedStore::Record(RecorderDriver& driver, std::uint32_t ch, FILETIME at, std::uint8_t events)
{
    m_env.Clock().Set(at);
    std::vector<RecordedPicture>& list = m_pictures[ch];
    // Taken before the push, so a picture's number is also its index in m_pictures[ch], and
    // numbering runs on across files and drivers.
    const std::uint32_t seq = static_cast<std::uint32_t>(list.size());
    // The same rule as in FillPicture, so the index entry and the picture header agree: 0, 8 and
    // 16 are intra.
    const std::uint8_t kind = seq % 8 == 0 ? 0 : 1;
    // Sizes vary from 64 to 563 bytes; picture 20 gets 64 + 740 % 500 = 304.
    const std::uint32_t size = 64 + (seq * 37) % 500;
    driver.RecordPicture(ch, size, events, kind, [&](std::uint8_t* p) { FillPicture(p, size, ch, seq); });
    list.push_back(RecordedPicture{seq, FileTimeTicks(at), events, kind});
}

RecordedStore::RecordedStore() : m_env("DE")
{
    {
        RecorderDriver driver;
        const std::uint64_t start = At(15, 7, 5, 0);
        const std::uint64_t end = At(15, 7, 11, 0);
        const std::uint64_t step = kStepMs * kTicksPerMillisecond;
        int caption = 0;
        for (std::uint64_t t = start; t < end; t += step) {
            // Channel 0, with its gap and its second file.
            if (Within(t, At(15, 7, 8, 0), At(15, 7, 9, 0))) {
                if (t == At(15, 7, 8, 0))
                    driver.StopChannel(0);
            } else {
                const std::uint8_t events = Within(t, At(15, 7, 6, 0), At(15, 7, 6, 5))    ? 0x01
                                            : Within(t, At(15, 7, 10, 0), At(15, 7, 10, 3)) ? 0x02
                                                                                             : 0;
                Record(driver, 0, FileTimeFromTicks(t), events);
                if (t % kTicksPerSecond == 0) {
                    // Sound is stamped 10 ms after the picture and captions or the watermark 20 ms
                    // after, so times within the channel keep rising.
                    m_env.Clock().Set(FileTimeFromTicks(t + 10 * kTicksPerMillisecond));
                    driver.RecordSound(0, 1100, [](std::uint8_t* p) { std::memset(p, 0x80, 1100); });
                }
                const std::uint64_t captions[] = {At(15, 7, 5, 30), At(15, 7, 6, 30), At(15, 7, 7, 30)};
                // The count is tested first, which keeps the index inside the array after the
                // third caption.
                if (caption < 3 && t == captions[caption]) {
                    const std::string text = "caption " + std::to_string(caption++);
                    m_env.Clock().Set(FileTimeFromTicks(t + 20 * kTicksPerMillisecond));
                    driver.RecordCaption(0, static_cast<std::uint32_t>(text.size()), 0,
                                         [&](std::uint8_t* p) { std::memcpy(p, text.data(), text.size()); });
                }
                if (t == At(15, 7, 5, 10)) {
                    m_env.Clock().Set(FileTimeFromTicks(t + 20 * kTicksPerMillisecond));
                    driver.RecordWatermark(0, 16, [](std::uint8_t* p) { std::memset(p, 1, 16); });
                }
            }
            // Channel 1, a tenth of a second later.
            const std::uint64_t t1 = t + 100 * kTicksPerMillisecond;
            // Events are judged by the shifted time: 07:07:00.100 to 07:07:01.850, eight pictures,
            // 480 to 487.
            Record(driver, 1, FileTimeFromTicks(t1), Within(t1, At(15, 7, 7, 0), At(15, 7, 7, 2)) ? 0x04 : 0);
            // Channel 2.
            if (Within(t, At(15, 7, 6, 30), At(15, 7, 8, 30)))
                Record(driver, 2, FileTimeFromTicks(t), 0);
            else if (t == At(15, 7, 8, 30))
                driver.StopChannel(2);
        }
        driver.StopChannel(0);
        driver.StopChannel(1);
        // Channel 2 was stopped at 07:08:30, so this opens a new file, with numbers going on from
        // 480 to 499.
        for (std::uint64_t t = At(15, 8, 0, 0); t < At(15, 8, 0, 5); t += step)
            Record(driver, 2, FileTimeFromTicks(t), 0);
    }
    {
        RecordedStore* self = this;
        RecorderSettings settings;
        // The first driver is gone by now, its channels stopped at the end of its block. This one
        // may store on E alone.
        settings.storeDrives = "E";
        RecorderDriver driver(settings);
        for (std::uint64_t t = At(16, 9, 0, 0); t < At(16, 9, 0, 10); t += kStepMs * kTicksPerMillisecond)
            self->Record(driver, 3, FileTimeFromTicks(t), 0);
    }
    m_env.Clock().Set(2024, 1, 16, 12, 0, 0);
    m_master = std::make_unique<CMasterORBManager>();
    m_master->InitAddress();
}

RecordedStore::~RecordedStore()
{
    // The manager goes while m_env still stands, as the member order would also ensure.
    m_master.reset();
}

std::string RecordedStore::FilePath(const std::string& day, const std::string& name, char drive) const
{
    return m_env.Root(drive) + "/ORBDATA/" + day + "/" + name;
}

} // namespace storetest
