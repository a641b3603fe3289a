/*
 * Builds a store with known contents and answers questions about what went in. The planning calls
 * only append to lists; Write turns those lists into steps sorted by time, sets the clock to each
 * step and passes it to the recorder driver. Beside the store it keeps its own copy of each
 * picture in m_recorded, and IndexAt and Decoded work from that copy without reading the store.
 * SetDay has to come before the At calls it is meant for, and Master can be used only after Write
 * has created the storage manager.
 */
#include "search/testing/RecordedHours.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

#include "search/testing/SceneCoding.h"
#include "outside/decoder/CKV263Decoder.h"
#include "outside/decoder/tests/MarkBits.h"
#include "store/tests/RecorderDriver.h"

namespace searchtest {

namespace {

using CodedPictures = std::vector<std::vector<std::uint8_t>>;

// The two lists run in parallel: types[n] is the coding type of picture n, and zero means intra.
struct CodedEntry {
    std::shared_ptr<const CodedPictures> pictures;
    std::vector<std::uint8_t> types;
};

// The end is excluded, so spans that touch share no picture.
bool Within(std::uint64_t t, std::uint64_t from, std::uint64_t to)
{
    return t >= from && t < to;
}

// What Write records, in time order.
enum class Kind { Picture = 0, Sound = 1, Caption = 2, Watermark = 3, Stop = 4 };

struct Step {
    std::uint64_t ticks;
    Kind kind;
    std::uint32_t ch;
    std::size_t item;  // stretch, sound span, caption or watermark number
    std::size_t frame; // picture number in the stretch
};

} // namespace

std::shared_ptr<const CodedPictures> RecordedHours::CodedScene(int scene, std::uint32_t width, std::uint32_t height,
                                                               std::vector<std::uint8_t>* types)
{
    // The lock is held while a scene is coded, so a second thread asking for the same scene waits
    // and then gets the finished entry.
    static std::mutex mutex;
    static std::map<std::tuple<int, std::uint32_t, std::uint32_t>, CodedEntry> cache;
    const std::lock_guard<std::mutex> lock(mutex);
    CodedEntry& entry = cache[{scene, width, height}];
    if (!entry.pictures) {
        entry.pictures = std::make_shared<const CodedPictures>(
            benchscenes::CodeScene(static_cast<benchscenes::Scene>(scene), static_cast<int>(width),
                                   static_cast<int>(height), &entry.types));
    }
    if (types != nullptr)
        *types = entry.types;
    return entry.pictures;
}

RecordedHours::RecordedHours(const std::string& drives) : m_env(drives), m_drives(drives) {}

// The manager goes while the store environment it works on still exists.
RecordedHours::~RecordedHours()
{
    m_master.reset();
}

// The day is read at the moment of the call, so a later SetDay does not move times that are
// already planned.
FILETIME RecordedHours::At(int hour, int minute, int second, int ms) const
{
    return storetest::LocalTime(m_year, m_month, m_day, hour, minute, second, ms);
}

void RecordedHours::SetDay(int year, int month, int day)
{
    m_year = year;
    m_month = month;
    m_day = day;
}

void RecordedHours::Pictures(std::uint32_t ch, FILETIME from, FILETIME to, const PictureFormat& format)
{
    m_stretches.push_back(Stretch{ch, FileTimeTicks(from), FileTimeTicks(to), format});
}

void RecordedHours::Events(std::uint32_t ch, FILETIME from, FILETIME to, std::uint8_t events)
{
    m_events.push_back(Span{ch, FileTimeTicks(from), FileTimeTicks(to), events});
}

// The block size goes in a second list at the same index as the span, so both must always grow
// together.
void RecordedHours::Sound(std::uint32_t ch, FILETIME from, FILETIME to, std::uint32_t blockBytes)
{
    m_sound.push_back(Span{ch, FileTimeTicks(from), FileTimeTicks(to), 0});
    m_soundBlockBytes.push_back(blockBytes);
}

void RecordedHours::Caption(std::uint32_t ch, FILETIME at, const std::string& text)
{
    // With a picture planned at the same time, the order is picture at 0 ms, sound block at 10 ms
    // and this record at 20 ms.
    m_captions.push_back(Blob{ch, FileTimeTicks(at) + 20 * kTicksPerMillisecond, {text.begin(), text.end()}});
}

void RecordedHours::Watermark(std::uint32_t ch, FILETIME at, const std::vector<std::uint8_t>& record)
{
    m_marks.push_back(Blob{ch, FileTimeTicks(at) + 20 * kTicksPerMillisecond, record});
}

void RecordedHours::AlterMark(std::uint32_t ch, FILETIME at)
{
    m_altered.push_back(Mark{ch, FileTimeTicks(at)});
}

void RecordedHours::Damage(std::uint32_t ch, FILETIME at)
{
    m_damaged.push_back(Mark{ch, FileTimeTicks(at)});
}

bool RecordedHours::Write()
{
    std::vector<Step> steps;
    for (std::size_t i = 0; i < m_stretches.size(); ++i) {
        const Stretch& s = m_stretches[i];
        // Four a second gives 10,000,000 / 4 = 2,500,000 ticks between pictures. A rate of zero
        // counts as one a second, which avoids dividing by zero.
        const std::uint64_t step = kTicksPerSecond / std::max<std::uint32_t>(1, s.format.perSecond);
        std::size_t frame = 0;
        std::uint64_t last = s.from;
        for (std::uint64_t t = s.from; t < s.to; t += step, ++frame) {
            steps.push_back(Step{t, Kind::Picture, s.ch, i, frame});
            last = t;
        }
        // The stop carries the time of the last picture, or the start of the stretch when it holds
        // none. At 4 a second up to 07:05:30 that is 07:05:29.750.
        steps.push_back(Step{last, Kind::Stop, s.ch, i, 0});
    }
    for (std::size_t i = 0; i < m_sound.size(); ++i) {
        const Span& s = m_sound[i];
        // Rounds up to a whole second: a span from 07:05:00.300 gets its first block in second
        // 07:05:01, while one from exactly 07:05:00 starts there.
        const std::uint64_t first = (s.from + kTicksPerSecond - 1) / kTicksPerSecond * kTicksPerSecond;
        for (std::uint64_t t = first; t < s.to; t += kTicksPerSecond)
            steps.push_back(Step{t + 10 * kTicksPerMillisecond, Kind::Sound, s.ch, i, 0});
    }
    for (std::size_t i = 0; i < m_captions.size(); ++i)
        steps.push_back(Step{m_captions[i].ticks, Kind::Caption, m_captions[i].ch, i, 0});
    for (std::size_t i = 0; i < m_marks.size(); ++i)
        steps.push_back(Step{m_marks[i].ticks, Kind::Watermark, m_marks[i].ch, i, 0});
    // At equal times the order of the Kind values decides, so a Stop falls after the picture that
    // shares its time. Steps equal in both keep the order in which they were planned.
    std::stable_sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) {
        return std::tie(a.ticks, a.kind) < std::tie(b.ticks, b.kind);
    });

    // Each channel's first intra picture at or after a chosen time is
    // altered, its first picture at or after one is damaged.
    std::vector<bool> alterPending(m_altered.size(), true);
    std::vector<bool> damagePending(m_damaged.size(), true);
    bool ok = true;
    std::uint64_t lastTicks = 0;
    {
        // The driver lives only in this block, so it is gone before the clock moves on and the
        // reading manager is created.
        storetest::RecorderSettings settings;
        settings.storeDrives = m_drives.substr(0, 1);
        storetest::RecorderDriver driver(settings);
        // The last size set for each channel, zero when it is stopped. Channel numbers index these
        // arrays and m_recorded, so they must stay below 16.
        std::uint32_t width[16] = {};
        std::uint32_t height[16] = {};
        for (const Step& step : steps) {
            // The record calls take no time, so the clock has to be set before each of them.
            m_env.Clock().Set(FileTimeFromTicks(step.ticks));
            lastTicks = std::max(lastTicks, step.ticks);
            KVSTATUS status = KVSTATUS_SUCCESS;
            switch (step.kind) {
            case Kind::Picture: {
                const Stretch& s = m_stretches[step.item];
                std::vector<std::uint8_t> types;
                const auto coded = CodedScene(s.format.scene, s.format.width, s.format.height, &types);
                // Unlike a refused record, a scene without pictures ends Write at once, before a
                // storage manager exists.
                if (coded->empty())
                    return false;
                const std::size_t n = step.frame % coded->size();
                // The channel is stopped before its size changes. As a Stop step clears the
                // remembered size, the first picture after it passes through here even at the same
                // size.
                if (width[step.ch] != s.format.width || height[step.ch] != s.format.height) {
                    driver.StopChannel(step.ch);
                    driver.SetPictureSize(step.ch, s.format.width, s.format.height);
                    width[step.ch] = s.format.width;
                    height[step.ch] = s.format.height;
                }
                RecordedPicture picture;
                picture.ticks = step.ticks;
                picture.width = s.format.width;
                picture.height = s.format.height;
                picture.kind = types[n] == 0 ? 0 : 1;
                // Overlapping event spans combine: 0x02 and 0x04 over the same picture give 0x06.
                for (const Span& e : m_events)
                    if (e.ch == step.ch && Within(step.ticks, e.from, e.to))
                        picture.events |= e.value;
                // This is a copy because the coded pictures are shared by everyone who uses the
                // scene; the changes below must not reach the cache.
                std::vector<std::uint8_t> bytes = (*coded)[n];
                for (std::size_t i = 0; i < m_altered.size(); ++i)
                    if (alterPending[i] && m_altered[i].ch == step.ch && step.ticks >= m_altered[i].ticks &&
                        picture.kind == 0) {
                        decodertest::FlipFirstDcParity(bytes);
                        picture.altered = true;
                        alterPending[i] = false;
                    }
                // Any kind of picture qualifies here, not just intra. The minimum keeps resize
                // from padding a picture that is already shorter than the cut.
                for (std::size_t i = 0; i < m_damaged.size(); ++i)
                    if (damagePending[i] && m_damaged[i].ch == step.ch && step.ticks >= m_damaged[i].ticks) {
                        bytes.resize(std::min<std::size_t>(bytes.size(), kDamagedBytes));
                        picture.damaged = true;
                        damagePending[i] = false;
                    }
                const auto size = static_cast<std::uint32_t>(bytes.size());
                // The callback refers to bytes, which is moved away right afterwards, so the copy
                // has to be made during this call.
                status = driver.RecordPicture(step.ch, size, picture.events, picture.kind,
                                              [&](std::uint8_t* p) { std::memcpy(p, bytes.data(), size); });
                picture.bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
                // Kept even when the driver refused the picture, so indexes follow the plan; the
                // result of Write tells the caller about the refusal.
                m_recorded[step.ch].push_back(std::move(picture));
                break;
            }
            case Kind::Sound: {
                // A block at 07:05:07.010 belongs to second 307, or 0x0133, so its bytes alternate
                // 0x33, 0x01. With an odd block size the last byte is a low byte without its
                // partner.
                const auto second = static_cast<std::uint16_t>((step.ticks / kTicksPerSecond) % 3600);
                const std::uint32_t bytes = m_soundBlockBytes[step.item];
                status = driver.RecordSound(step.ch, bytes, [&](std::uint8_t* p) {
                    for (std::uint32_t i = 0; i < bytes; ++i)
                        p[i] = static_cast<std::uint8_t>(i % 2 ? second >> 8 : second & 0xFF);
                });
                break;
            }
            case Kind::Caption:
            case Kind::Watermark: {
                const Blob& blob = step.kind == Kind::Caption ? m_captions[step.item] : m_marks[step.item];
                const auto size = static_cast<std::uint32_t>(blob.bytes.size());
                const auto fill = [&](std::uint8_t* p) { std::memcpy(p, blob.bytes.data(), size); };
                status = step.kind == Kind::Caption ? driver.RecordCaption(step.ch, size, 0, fill)
                                                    : driver.RecordWatermark(step.ch, size, fill);
                break;
            }
            case Kind::Stop:
                driver.StopChannel(step.ch);
                width[step.ch] = 0;
                height[step.ch] = 0;
                break;
            }
            // A refusal is remembered, but the remaining steps are still recorded.
            if (status != KVSTATUS_SUCCESS)
                ok = false;
        }
    }
    m_env.Clock().Set(FileTimeFromTicks(lastTicks + kTicksPerSecond));
    m_master = std::make_unique<CMasterORBManager>();
    m_master->InitAddress();
    return ok;
}

// The search relies on the list being in time order, which the sorted steps of Write ensure.
std::size_t RecordedHours::IndexAt(std::uint32_t ch, FILETIME at) const
{
    const auto& list = m_recorded[ch];
    const std::uint64_t t = FileTimeTicks(at);
    return static_cast<std::size_t>(
        std::find_if(list.begin(), list.end(), [t](const RecordedPicture& p) { return p.ticks >= t; }) -
        list.begin());
}

std::vector<std::uint8_t> RecordedHours::Decoded(std::uint32_t ch, std::size_t index) const
{
    const auto& list = m_recorded[ch];
    if (index >= list.size())
        return {};
    // An inter picture builds on the ones before it, so decoding has to start at the nearest intra
    // picture. For picture 81 with an intra picture every 30, that is picture 60.
    std::size_t first = index;
    while (first > 0 && list[first].kind != 0)
        --first;
    const RecordedPicture& target = list[index];
    CKV263Decoder decoder;
    if (decoder.Setup(target.width, target.height) != 1)
        return {};
    // Planar 4:2:0 needs one and a half bytes a pixel: 320 x 240 gives 115,200.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(target.width) * target.height * 3 / 2);
    // Each picture overwrites out, so the target remains at the end. A refusal anywhere in the run
    // gives an empty result: with picture 82 damaged, 82 to 89 are empty and 90 starts afresh.
    for (std::size_t i = first; i <= index; ++i) {
        const auto& bytes = *list[i].bytes;
        std::uint8_t type = 0;
        if (decoder.Decompress(&type, bytes.data(), static_cast<std::uint32_t>(bytes.size()), out.data(),
                               static_cast<std::uint32_t>(out.size())) != 1)
            return {};
    }
    return out;
}

} // namespace searchtest
