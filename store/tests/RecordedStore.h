#pragma once
// A store recorded by the real write side for the playback and checker
// tests: a few channels for a few minutes of test-clock time, with a gap, a
// second file in the hour, events, sound, captions and a watermark record,
// on 2024-01-15 (drive D) and a short recording on 2024-01-16 (drive E).
//
// Schedule (four pictures a second, every eighth picture of a channel intra):
//   channel 0: 07:05:00-07:08:00 (file 0705), gap, 07:09:00-07:11:00 (file
//              0709); events 0x01 in 07:06:00-07:06:05 and 0x02 in
//              07:10:00-07:10:03; one sound block a second; captions at
//              07:05:30, 07:06:30 and 07:07:30; a watermark record at 07:05:10
//   channel 1: 07:05:00.100-07:11:00 (one file); events 0x04 in 07:07:00-07:07:02
//   channel 2: 07:06:30-07:08:30, and 08:00:00-08:00:05 in the next hour
//   channel 3: 2024-01-16 09:00:00-09:00:10 on drive E
// Every picture starts with its channel and its sequence number in the
// channel (u32 each), so a test can tell which picture it was handed.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "store/CMasterORBManager.h"
#include "store/tests/RecorderDriver.h"
#include "store/tests/StoreTestSupport.h"

class CNetworkPlayBackManager;

namespace storetest {

struct RecordedPicture {
    std::uint32_t seq;
    std::uint64_t ticks;
    std::uint8_t events;
    std::uint8_t kind;
};

class RecordedStore {
public:
    RecordedStore();
    ~RecordedStore();

    StoreEnvironment& Env() { return m_env; }
    // A storage manager for the playback managers to take their drive and
    // address managers from (nothing records through it).
    CMasterORBManager& Master() { return *m_master; }

    // The pictures of a channel in recording order (channel 2: both hours).
    const std::vector<RecordedPicture>& Pictures(std::uint32_t ch) const { return m_pictures[ch]; }
    // The real path of a record file ("20240115", "00-202401150705-0000.ORB").
    std::string FilePath(const std::string& day, const std::string& name, char drive = 'D') const;

    // Sequence number carried by a picture's bytes; -1 when unreadable.
    static std::int64_t SequenceOf(const std::uint8_t* data, std::uint32_t size, std::uint32_t* channel = nullptr);
    // The sequence numbers of a channel's pictures as the network player
    // hands them out by number from `from` on (after building the day's and
    // the hour's lists), up to the first refusal; empty when play fails.
    static std::vector<std::int64_t> NetworkSequences(CNetworkPlayBackManager& net, std::uint32_t ch, SYSTEMTIME from);
    // Fills a picture of `size` bytes.
    static void FillPicture(std::uint8_t* p, std::uint32_t size, std::uint32_t ch, std::uint32_t seq);

private:
    void Record(RecorderDriver& driver, std::uint32_t ch, FILETIME at, std::uint8_t events);

    StoreEnvironment m_env;
    std::unique_ptr<CMasterORBManager> m_master;
    std::vector<RecordedPicture> m_pictures[16];
};

} // namespace storetest
