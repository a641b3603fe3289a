#pragma once
// Recorded hours for the search and export tests: a temporary store written
// through the store's write side on the settable clock, with pictures coded
// by the recorder's encoder from the benchmarks' scenes.
//
// A test plans what each channel recorded, then calls Write once:
//
//   searchtest::RecordedHours hours;
//   hours.Pictures(0, hours.At(7, 5, 0), hours.At(7, 6, 0));            // 320 x 240, 4 a second
//   hours.Pictures(1, hours.At(7, 5, 0), hours.At(7, 5, 30), {640, 480, 10});
//   hours.Caption(0, hours.At(7, 5, 10), "gate");
//   hours.Write();
//   CPlayBackManager player(0x40000000, &hours.Master());
//
// Each stretch of pictures is one record file (the channel stops after its
// last picture, so two stretches leave a gap); a new file starts at each
// hour. Picture k of a stretch is picture k % 60 of the coded scene (intra
// every 30 pictures). Sound blocks are one a second, of kSoundBlockBytes
// bytes (unless given otherwise), each 16-bit little-endian word holding the
// block's second of the hour (minute * 60 + second).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "TimeRecords.h"
#include "store/CMasterORBManager.h"
#include "store/tests/StoreTestSupport.h"

namespace searchtest {

struct PictureFormat {
    std::uint32_t width = 320;
    std::uint32_t height = 240;
    std::uint32_t perSecond = 4;
    int scene = 1; // benchscenes::Scene: 0 still, 1 panning, 2 noisy
};

// One recorded picture, as the store holds it.
struct RecordedPicture {
    std::uint64_t ticks = 0; // FILETIME ticks of its recording time
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t kind = 0;   // 0 intra, 1 inter
    std::uint8_t events = 0;
    bool altered = false;    // its watermark was changed (first DC level's parity)
    bool damaged = false;    // cut short: the decoder refuses it
    std::shared_ptr<const std::vector<std::uint8_t>> bytes; // what the store holds
};

class RecordedHours {
public:
    static constexpr std::uint32_t kSoundBlockBytes = 11025;
    static constexpr std::uint32_t kDamagedBytes = 12;

    // A store over drive folders `drives` (the first one records).
    explicit RecordedHours(const std::string& drives = "D");
    ~RecordedHours();
    RecordedHours(const RecordedHours&) = delete;
    RecordedHours& operator=(const RecordedHours&) = delete;

    // A local time of the recorded day (2024-01-15 unless given otherwise).
    FILETIME At(int hour, int minute, int second, int ms = 0) const;
    void SetDay(int year, int month, int day);

    // --- the plan (before Write) ------------------------------------------
    // Pictures of channel `ch` from `from` up to (not including) `to`.
    void Pictures(std::uint32_t ch, FILETIME from, FILETIME to, const PictureFormat& format = {});
    // The pictures of `ch` recorded in [from, to) carry the event byte.
    void Events(std::uint32_t ch, FILETIME from, FILETIME to, std::uint8_t events);
    // One sound block a second of `ch` for the seconds in [from, to), of
    // `blockBytes` bytes each.
    void Sound(std::uint32_t ch, FILETIME from, FILETIME to, std::uint32_t blockBytes = kSoundBlockBytes);
    // A caption record of the text's bytes (no terminator), 20 ms after `at`.
    void Caption(std::uint32_t ch, FILETIME at, const std::string& text);
    // A watermark record of these bytes (the first nonzero: marks present), 20 ms after `at`.
    void Watermark(std::uint32_t ch, FILETIME at, const std::vector<std::uint8_t>& record);
    // The first intra picture of `ch` at or after `at` has its mark altered.
    void AlterMark(std::uint32_t ch, FILETIME at);
    // The first picture of `ch` at or after `at` is cut to kDamagedBytes bytes.
    void Damage(std::uint32_t ch, FILETIME at);

    // Records the plan in time order and leaves the clock one second after
    // the last record. Returns false when the store refused a record.
    bool Write();

    // --- after Write -------------------------------------------------------
    storetest::StoreEnvironment& Env() { return m_env; }
    // A storage manager for the playback managers (nothing records through it).
    CMasterORBManager& Master() { return *m_master; }
    // The channel's pictures in recording order.
    const std::vector<RecordedPicture>& Recorded(std::uint32_t ch) const { return m_recorded[ch]; }
    // Index of the channel's first picture at or after `at` (its size when none).
    std::size_t IndexAt(std::uint32_t ch, FILETIME at) const;
    // Picture `index` of the channel as the decoder gives it (planar 4:2:0):
    // decoded from the intra picture before it with a fresh decoder; empty
    // when it cannot be decoded.
    std::vector<std::uint8_t> Decoded(std::uint32_t ch, std::size_t index) const;
    // The coded pictures of a scene at a size (made once per process).
    static std::shared_ptr<const std::vector<std::vector<std::uint8_t>>> CodedScene(int scene, std::uint32_t width,
                                                                                   std::uint32_t height,
                                                                                   std::vector<std::uint8_t>* types);

private:
    struct Stretch {
        std::uint32_t ch;
        std::uint64_t from, to;
        PictureFormat format;
    };
    struct Span {
        std::uint32_t ch;
        std::uint64_t from, to;
        std::uint8_t value;
    };
    struct Blob {
        std::uint32_t ch;
        std::uint64_t ticks;
        std::vector<std::uint8_t> bytes;
    };
    struct Mark {
        std::uint32_t ch;
        std::uint64_t ticks;
    };

    storetest::StoreEnvironment m_env;
    std::string m_drives;
    int m_year = 2024, m_month = 1, m_day = 15;
    std::vector<Stretch> m_stretches;
    std::vector<Span> m_events;
    std::vector<Span> m_sound;
    std::vector<std::uint32_t> m_soundBlockBytes;
    std::vector<Blob> m_captions;
    std::vector<Blob> m_marks;
    std::vector<Mark> m_altered;
    std::vector<Mark> m_damaged;
    std::vector<RecordedPicture> m_recorded[16];
    std::unique_ptr<CMasterORBManager> m_master;
};

} // namespace searchtest
