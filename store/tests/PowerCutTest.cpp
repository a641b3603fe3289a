// The store through a power cut: 16 channels recorded as the recorder
// records them, the power cut at a random moment (while recording, just
// after an hour roll, just after a clean close) by a model that keeps only
// what the store made durable, or that and a random half of the other
// changed pages; then the record file checker and a reading of every file.
//
// Rounds use fixed seeds; SENTRY_POWER_CUT_ROUNDS=<n> runs n rounds of each
// kind instead of the one the test command runs (each round costs about a
// second: 16 files of 16 MiB are read at the cut and again to restore them).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Event.h"
#include "platform/MappedFile.h"
#include "platform/PowerCut.h"
#include "platform/Registry.h"
#include "platform/testing/TestSupport.h"
#include "store/CNetworkPlayBackManager.h"
#include "store/COrb.h"
#include "store/CVerifier.h"
#include "store/IDriveManager.h"
#include "store/OrbFormat.h"
#include "store/tests/RecordedStore.h"
#include "store/tests/RecorderDriver.h"
#include "store/tests/StoreTestSupport.h"

namespace {

using platform::PowerCutModel;
using storetest::At;
using storetest::LocalTime;
using storetest::RecordedStore;

constexpr std::uint32_t kChannels = 16;
constexpr std::uint64_t kFrameMs = 33;         // about 30 pictures a second per channel
constexpr std::uint64_t kFlushPeriodMs = 1000; // the most a power cut may take from an open file
constexpr std::uint32_t kSoundSize = 300;

enum class CutAt { WhileRecording, AfterHourRoll, AfterCleanClose };

const char* Name(CutAt at)
{
    switch (at) {
    case CutAt::WhileRecording: return "while recording";
    case CutAt::AfterHourRoll: return "after an hour roll";
    default: return "after a clean close";
    }
}

std::uint32_t PictureSize(std::uint32_t ch, std::uint32_t seq)
{
    return 64 + (seq * 397 + ch * 101) % 1800;
}

struct Recorded {
    std::uint64_t ticks; // when it was appended
    std::uint32_t size;
};

// --- an independent reading of a record file, from the format's table ------

template <typename T>
T Get(const std::vector<std::uint8_t>& f, std::size_t at)
{
    return At<T>(f, at);
}

// Every problem a reader of the stored format finds in the header area of a
// file of `fileSize` bytes the checker has passed; empty when none.
std::vector<std::string> FormatProblems(std::uint64_t fileSize, const std::vector<std::uint8_t>& f)
{
    std::vector<std::string> problems;
    const auto expect = [&](bool ok, const std::string& what) {
        if (!ok)
            problems.push_back(what);
    };
    if (fileSize != 16'777'216u || f.size() != 726'414u)
        return {"file size " + std::to_string(fileSize)};
    const std::pair<std::size_t, const char*> ids[] = {
        {0, "RIFF"},      {8, "AVI "},      {12, "LIST"},     {20, "kvhd"},     {32, "orbh"},     {166, "LIST"},
        {174, "hdrl"},    {178, "avih"},    {242, "LIST"},    {250, "strl"},    {254, "strh"},    {318, "strf"},
        {366, "indx"},    {414, "LIST"},    {422, "strl"},    {426, "strh"},    {490, "strf"},    {516, "indx"},
        {564, "LIST"},    {572, "strl"},    {576, "strh"},    {640, "strf"},    {648, "indx"},    {696, "LIST"},
        {704, "strl"},    {708, "strh"},    {772, "strf"},    {780, "indx"},    {828, "JUNK"},    {1070, "LIST"},
        {1078, "movi"},   {1082, "ix00"},   {1098, "00dc"},   {541114, "ix01"}, {541130, "01wb"}, {701146, "ix02"},
        {701162, "02cc"}, {702978, "ix03"}, {702994, "03wm"}, {704810, "HOUR"},
    };
    for (const auto& [at, id] : ids)
        expect(std::memcmp(f.data() + at, id, 4) == 0, std::string("chunk id ") + id + " at " + std::to_string(at));
    const std::pair<std::size_t, std::uint32_t> sizes[] = {{16, 138},       {36, 126},        {170, 654},
                                                           {182, 56},       {1086, 540'024},  {541118, 160'024},
                                                           {701150, 1'824}, {702982, 1'824}};
    for (const auto& [at, size] : sizes)
        expect(Get<std::uint32_t>(f, at) == size, "size at " + std::to_string(at));
    expect(Get<std::uint8_t>(f, 116) == 1, "status");

    const std::uint32_t video = Get<std::uint32_t>(f, 1094);
    const std::uint32_t audio = Get<std::uint32_t>(f, 541126);
    const std::uint32_t captions = Get<std::uint32_t>(f, 701158);
    const std::uint32_t marks = Get<std::uint32_t>(f, 702990);
    if (video > 30'000 || audio > 10'000 || captions > 100 || marks > 100)
        return {"count beyond the index"};
    expect(Get<std::uint32_t>(f, 134) == video + audio + captions + marks, "total entries");

    // The records: inside the data area, none over another.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> records;
    bool seconds[3600] = {};
    for (std::uint32_t i = 0; i < video; ++i) {
        const std::size_t e = 1114 + 18 * std::size_t{i};
        records.emplace_back(Get<std::uint32_t>(f, e), Get<std::uint32_t>(f, e + 4));
        seconds[(Get<std::uint64_t>(f, e + 8) / 10'000'000) % 3600] = true;
    }
    for (std::uint32_t i = 0; i < audio; ++i) {
        const std::size_t e = 541146 + 16 * std::size_t{i};
        records.emplace_back(Get<std::uint32_t>(f, e), Get<std::uint32_t>(f, e + 4));
    }
    std::sort(records.begin(), records.end());
    std::uint64_t end = 0;
    for (const auto& [offset, size] : records) {
        expect(offset >= end, "records overlap at " + std::to_string(offset));
        end = offset + size;
    }
    expect(end <= 16'777'216u - 726'414u, "a record beyond the file");
    expect(Get<std::uint32_t>(f, 4) == end + 726'410, "RIFF size");
    expect(Get<std::uint32_t>(f, 1074) == end + 726'414, "movie list size");
    for (std::size_t s = 0; s < 3600; ++s) {
        const std::size_t cell = 704'814 + 6 * s;
        expect(f[cell] == (seconds[s] ? 1 : 0), "second " + std::to_string(s));
        for (std::size_t b = 1; b < 6; ++b)
            expect(f[cell + b] == 0, "second " + std::to_string(s) + " reserved");
    }
    return problems;
}

// Each way the record file makes itself durable keeps every picture appended
// before it through a power cut, with the header status it wrote: a close
// and Finalize say "finalised", the periodic flush "appended" (the checker
// then finishes the file). Pictures appended after it are what the cut takes.
TEST(RecordFileDurability, CloseFinalizeAndFlushKeepWhatCameBefore)
{
    struct Case {
        const char* name;
        std::function<KVSTATUS(COrb&)> makeDurable;
        std::uint8_t status;
    };
    const Case cases[] = {
        {"close", [](COrb& orb) { return orb.Close(); }, ORB_STATUS_FINALIZED},
        {"Finalize", [](COrb& orb) { return orb.Finalize(); }, ORB_STATUS_FINALIZED},
        {"periodic flush", [](COrb& orb) { return orb.FlushWritten(); }, ORB_STATUS_APPENDED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        storetest::StoreEnvironment env{"D"};
        auto master = std::make_unique<CMasterORBManager>(); // sets the allocation granularity
        const std::string shown = "D:\\ORBDATA\\20240115\\05-202401150705-0000.ORB";
        std::filesystem::create_directories(env.Root('D') + "/ORBDATA/20240115");
        constexpr std::uint32_t kBefore = 40;
        {
            PowerCutModel model;
            platform::ScopedMapFaultHook hook(model);
            COrb orb(0, 5);
            ASSERT_EQ(orb.Open(shown.c_str(), MMF_MODE_CREATE), KVSTATUS_SUCCESS);
            ASSERT_EQ(orb.WriteHeaderAt(320, 240, FOURCC_KVVD, 0, LocalTime(2024, 1, 15, 7, 5, 0)), KVSTATUS_SUCCESS);
            const auto append = [&](std::uint32_t seq) {
                const std::uint32_t size = PictureSize(5, seq);
                std::uint8_t* p = orb.AcquireWritePointer(storetest::RecorderDriver::kPictureRoom);
                ASSERT_NE(p, nullptr);
                RecordedStore::FillPicture(p, size, 5, seq);
                orb.ReleaseWritePointer(p);
                ASSERT_TRUE(orb.AppendIndexAt(ORB_TYPE_VIDEO, size, 0, seq % 8 == 0 ? 0 : 1,
                                              LocalTime(2024, 1, 15, 7, 5, seq / 30, (seq % 30) * 33)));
            };
            for (std::uint32_t seq = 0; seq < kBefore; ++seq)
                append(seq);
            ASSERT_EQ(c.makeDurable(orb), KVSTATUS_SUCCESS);
            if (orb.State() == COrb::kWriting)
                for (std::uint32_t seq = kBefore; seq < kBefore + 10; ++seq)
                    append(seq);
            model.Cut();
            orb.Close();
            model.Restore(PowerCutModel::Writeback::None);
        }
        const std::vector<std::uint8_t> file = storetest::ReadFile(env.Real(shown));
        ASSERT_EQ(file.size(), ORB_FILE_SIZE);
        EXPECT_EQ(At<std::uint8_t>(file, 116), c.status);
        ASSERT_EQ(At<std::uint32_t>(file, 1094), kBefore);
        std::uint64_t offset = 0;
        for (std::uint32_t seq = 0; seq < kBefore; ++seq) {
            const std::uint32_t size = PictureSize(5, seq);
            std::vector<std::uint8_t> expected(size);
            RecordedStore::FillPicture(expected.data(), size, 5, seq);
            EXPECT_EQ(At<std::uint32_t>(file, 1114 + 18 * seq), offset);
            EXPECT_EQ(std::memcmp(file.data() + 726'414 + offset, expected.data(), size), 0) << "picture " << seq;
            offset += size;
        }
    }
}

// The periodic flush sends a second's records to the disk from the store's
// flusher thread without holding the write lock: while those records are
// still on their way (the flush is held here), the writer goes on appending.
TEST(StoreFlusher, TheWriterAppendsWhileRecordsGoToTheDisk)
{
    class HeldFlush : public platform::MapFaultHook {
    public:
        int Fault(platform::MapStep step, std::string_view) override
        {
            if (step == platform::MapStep::Flush && armed.exchange(false)) {
                entered.Set();
                released.Wait(60'000);
            }
            return 0;
        }
        std::atomic<bool> armed{false};
        platform::Event entered{platform::ResetMode::Manual};
        platform::Event released{platform::ResetMode::Manual};
    };
    storetest::StoreEnvironment env{"D"};
    env.Clock().Set(LocalTime(2024, 1, 15, 10, 20, 0));
    HeldFlush hold;
    platform::ScopedMapFaultHook hook(hold);
    storetest::RecorderDriver driver(storetest::RecorderSettings{.storeDrives = "D"});
    const auto record = [&](std::uint32_t seq) {
        const std::uint32_t size = PictureSize(0, seq);
        return driver.RecordPicture(0, size, 0, seq == 0 ? 0 : 1,
                                    [&](std::uint8_t* p) { RecordedStore::FillPicture(p, size, 0, seq); });
    };
    ASSERT_EQ(record(0), KVSTATUS_SUCCESS); // starts the file
    ASSERT_TRUE(driver.Store().WaitFlushed(30'000));

    // A second later the next picture asks for the flush of both; the first
    // step of that flush is held.
    hold.armed = true;
    env.Clock().AdvanceMs(kFlushPeriodMs);
    auto asking = std::async(std::launch::async, [&] { return record(1); });
    ASSERT_TRUE(hold.entered.Wait(30'000)) << "no flush came";
    auto more = std::async(std::launch::async, [&] {
        for (std::uint32_t seq = 2; seq < 6; ++seq)
            if (record(seq) != KVSTATUS_SUCCESS)
                return false;
        return true;
    });
    const bool appended = more.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    hold.released.Set();
    EXPECT_TRUE(appended) << "the writer waited for the records' flush";
    EXPECT_TRUE(more.get());
    EXPECT_EQ(asking.get(), KVSTATUS_SUCCESS);
    EXPECT_TRUE(driver.Store().WaitFlushed(30'000));
}

// The header area of a record file (its first 726,414 bytes) and the file's size.
std::vector<std::string> FormatProblemsOf(const std::string& real)
{
    std::vector<std::uint8_t> area(726'414);
    std::ifstream in(real, std::ios::binary);
    in.read(reinterpret_cast<char*>(area.data()), static_cast<std::streamsize>(area.size()));
    area.resize(static_cast<std::size_t>(in.gcount()));
    return FormatProblems(storetest::FileSize(real), area);
}

// --- one round -------------------------------------------------------------

// One round: a store in a temporary folder, what was recorded, the cut.
class PowerCutRound {
public:
    PowerCutRound() { platform::SetRegistryFileForTesting(env.Folder() + "/registry.ini"); }
    ~PowerCutRound() { platform::SetRegistryFileForTesting(""); }

    // Records 16 channels from `start` for `frames` picture steps (one picture
    // per channel each, a sound block per channel each second) under the
    // model; cuts after the step `cutFrame` (or, after a clean close, once
    // every channel is stopped); then restores the files as the cut left them.
    void RecordAndCut(CutAt at, FILETIME start, int frames, int cutFrame, PowerCutModel::Writeback writeback,
                      std::uint64_t seed)
    {

        PowerCutModel model;
        platform::ScopedMapFaultHook hook(model);
        auto driver = std::make_unique<storetest::RecorderDriver>(storetest::RecorderSettings{.storeDrives = "D"});
        for (int frame = 0; frame < frames; ++frame) {
            const std::uint64_t t = FileTimeTicks(start) + frame * kFrameMs * kTicksPerMillisecond;
            env.Clock().Set(FileTimeFromTicks(t));
            for (std::uint32_t ch = 0; ch < kChannels; ++ch) {
                auto& list = recorded[ch];
                const auto seq = static_cast<std::uint32_t>(list.size());
                const std::uint32_t size = PictureSize(ch, seq);
                ASSERT_EQ(driver->RecordPicture(ch, size, 0, seq % 8 == 0 ? 0 : 1,
                                                [&](std::uint8_t* p) { RecordedStore::FillPicture(p, size, ch, seq); }),
                          KVSTATUS_SUCCESS);
                list.push_back(Recorded{t, size});
                if (frame % 30 == 29)
                    driver->RecordSound(ch, kSoundSize, [](std::uint8_t* p) { std::memset(p, 0x80, kSoundSize); });
            }
            // The flushes this step asked for are done before the next step
            // (the flusher runs beside the writers; a cut waits for none).
            ASSERT_TRUE(driver->Store().WaitFlushed(30'000));
            if (frame == cutFrame) {
                cutTicks = t;
                model.Cut();
            }
        }
        if (at == CutAt::AfterCleanClose) {
            driver.reset(); // every channel stopped in order
            cutTicks = FileTimeTicks(start) + frames * kFrameMs * kTicksPerMillisecond;
            model.Cut();
        }
        driver.reset(); // what the files get after the cut never reaches the disk
        for (const PowerCutModel::FileOutcome& outcome : model.Restore(writeback, seed))
            changed[outcome.path] = outcome.vanished || outcome.pagesLost > 0;
    }

    std::vector<std::string> Check()
    {
        auto master = std::make_unique<CMasterORBManager>();
        master->InitAddress();
        IDriveManager* drives = nullptr;
        master->GetDriveManager(&drives);
        storetest::MessageWindow window;
        CVerifier verifier(drives, &window, nullptr);
        EXPECT_EQ(verifier.Verify(), KVSTATUS_SUCCESS);
        return window.messages;
    }

    // The record files left on drive D, by real path, in name order per day.
    std::vector<std::string> Files() const
    {
        std::vector<std::string> files;
        const std::string base = env.Root('D') + "/ORBDATA";
        for (const std::string& day : storetest::ListNames(base))
            for (const std::string& name : storetest::ListNames(base + "/" + day))
                if (name.ends_with(".ORB"))
                    files.push_back(base + "/" + day + "/" + name);
        std::sort(files.begin(), files.end());
        return files;
    }

    // Reads every picture of every file through the record file object, as
    // the players read them; per channel in file order.
    struct Served {
        std::int64_t seq; // -1: no picture recorded on the channel
        bool same;        // the bytes are the recorded picture's
    };
    std::map<std::uint32_t, std::vector<Served>> Serve()
    {
        std::map<std::uint32_t, std::vector<Served>> served;
        for (const std::string& real : Files()) {
            const std::string name = real.substr(real.size() - 24);
            const std::string day = real.substr(real.size() - 33, 8);
            const std::uint32_t ch = static_cast<std::uint32_t>(std::stoi(name.substr(0, 2)));
            COrb orb(0, ch);
            EXPECT_EQ(orb.Open(("D:\\ORBDATA\\" + day + "\\" + name).c_str(), MMF_MODE_READ), KVSTATUS_SUCCESS) << name;
            for (std::uint32_t i = 0; i < orb.GetCount(ORB_TYPE_VIDEO); ++i) {
                std::uint8_t* data = nullptr;
                std::uint32_t size = 0;
                if (orb.GetRecordData(ORB_TYPE_VIDEO, i, &data, &size) != KVSTATUS_SUCCESS) {
                    ADD_FAILURE() << name << " picture " << i << " is not served";
                    continue;
                }
                std::uint32_t channel = 99;
                const std::int64_t seq = RecordedStore::SequenceOf(data, size, &channel);
                const auto& list = recorded[ch];
                if (channel != ch || seq < 0 || static_cast<std::size_t>(seq) >= list.size() ||
                    list[static_cast<std::size_t>(seq)].size != size) {
                    served[ch].push_back(Served{-1, false});
                    continue;
                }
                std::vector<std::uint8_t> expected(size);
                RecordedStore::FillPicture(expected.data(), size, ch, static_cast<std::uint32_t>(seq));
                served[ch].push_back(Served{seq, std::memcmp(expected.data(), data, size) == 0});
            }
            orb.Close();
        }
        return served;
    }

    // Pictures appended at or before this were flushed before the cut.
    std::uint64_t DurableBound() const { return cutTicks - (kFlushPeriodMs + kFrameMs) * kTicksPerMillisecond; }
    // How many of a channel's pictures the cut must leave: those flushed
    // before it, or all after a clean close.
    std::size_t Durable(std::uint32_t ch, CutAt at) const
    {
        std::size_t durable = 0;
        for (const Recorded& r : recorded[ch])
            durable += r.ticks <= DurableBound() || at == CutAt::AfterCleanClose ? 1 : 0;
        return durable;
    }

    storetest::StoreEnvironment env{"D"};
    std::vector<Recorded> recorded[kChannels];
    std::uint64_t cutTicks = 0;
    std::map<std::string, bool> changed; // real path -> whether the cut took anything from it
};

struct RoundPlan {
    CutAt at;
    FILETIME start;
    int frames;
    int cutFrame;
};

RoundPlan Plan(CutAt at, std::uint64_t seed)
{
    std::mt19937_64 random(seed);
    const auto between = [&](int lo, int hi) { return lo + static_cast<int>(random() % static_cast<std::uint64_t>(hi - lo + 1)); };
    switch (at) {
    case CutAt::WhileRecording: {
        const int frames = between(45, 100);
        return {at, LocalTime(2024, 1, 15, 10, 20, 0), frames, between(1, frames - 1)};
    }
    case CutAt::AfterHourRoll: {
        // From 10:59:59: the roll comes at frame 31 (11:00:00.023).
        const int cut = 31 + between(0, 40);
        return {at, LocalTime(2024, 1, 15, 10, 59, 59), cut + 1, cut};
    }
    default:
        return {at, LocalTime(2024, 1, 15, 10, 20, 0), between(30, 90), -1};
    }
}

int Rounds()
{
    const char* text = std::getenv("SENTRY_POWER_CUT_ROUNDS");
    const int rounds = text ? std::atoi(text) : 0;
    return rounds > 0 ? rounds : 1;
}

class PowerCutRounds : public ::testing::TestWithParam<CutAt> {};

// Only what the store made durable survives: every picture flushed before
// the cut is there and is the picture recorded, at most the last flush
// period of an open file is gone, and the checker finds exactly the files the
// cut took something from, with nothing to drop.
TEST_P(PowerCutRounds, NothingDurableIsLostAndNothingLostIsServed)
{
    for (int round = 0; round < Rounds(); ++round) {
        const std::uint64_t seed = 1000 * static_cast<std::uint64_t>(GetParam()) + static_cast<std::uint64_t>(round);
        const RoundPlan plan = Plan(GetParam(), seed);
        SCOPED_TRACE(std::string(Name(plan.at)) + ", seed " + std::to_string(seed) + ", " +
                     std::to_string(plan.frames) + " steps, cut after " + std::to_string(plan.cutFrame));
        PowerCutRound t;
        t.RecordAndCut(plan.at, plan.start, plan.frames, plan.cutFrame, PowerCutModel::Writeback::None, seed);
        if (HasFatalFailure())
            return;
        const std::vector<std::string> messages = t.Check();

        // The checker speaks of a file only when the cut took something from
        // it, and drops nothing: no durable header names bytes that are not.
        std::set<std::string> named;
        for (const std::string& message : messages) {
            EXPECT_EQ(message.find("Lost data"), std::string::npos) << message;
            EXPECT_EQ(message.find("Delete"), std::string::npos) << message;
            named.insert(message.substr(0, message.find(" : ")));
        }
        for (const std::string& real : t.Files()) {
            const std::string shown = "D:\\ORBDATA\\" + real.substr(real.size() - 33, 8) + "\\" +
                                      real.substr(real.size() - 24);
            EXPECT_EQ(named.count(shown) == 1, t.changed[real]) << shown;
            EXPECT_EQ(FormatProblemsOf(real), std::vector<std::string>{}) << shown;
        }

        auto served = t.Serve();
        for (std::uint32_t ch = 0; ch < kChannels; ++ch) {
            const std::vector<PowerCutRound::Served>& list = served[ch];
            const std::size_t durable = t.Durable(ch, plan.at);
            ASSERT_GE(list.size(), durable) << "channel " << ch;
            ASSERT_LE(list.size(), t.recorded[ch].size()) << "channel " << ch;
            for (std::size_t i = 0; i < list.size(); ++i) {
                EXPECT_EQ(list[i].seq, static_cast<std::int64_t>(i)) << "channel " << ch;
                EXPECT_TRUE(list[i].same) << "channel " << ch << " picture " << i;
            }
        }
    }
}

// The disk also wrote back a random half of the other pages changed before
// the cut, in no order: after the checker every file reads clean to an
// independent reader, no file with dropped entries is said to be whole, and
// every picture flushed before the cut is served as recorded, in order. A
// picture appended after the last flush whose first page reached the disk
// and a later page did not still passes the checker (the format carries no
// checksum; only decoding could tell): such pictures are counted and shown.
TEST_P(PowerCutRounds, AfterARandomWritebackTheCheckerLeavesSoundFiles)
{
    for (int round = 0; round < Rounds(); ++round) {
        const std::uint64_t seed = 2000 * static_cast<std::uint64_t>(GetParam()) + static_cast<std::uint64_t>(round);
        const RoundPlan plan = Plan(GetParam(), seed);
        SCOPED_TRACE(std::string(Name(plan.at)) + ", seed " + std::to_string(seed));
        PowerCutRound t;
        t.RecordAndCut(plan.at, plan.start, plan.frames, plan.cutFrame, PowerCutModel::Writeback::RandomHalf, seed);
        if (HasFatalFailure())
            return;
        const std::vector<std::string> messages = t.Check();
        for (const std::string& message : messages)
            if (message.find("Lost data") != std::string::npos)
                EXPECT_EQ(std::count(messages.begin(), messages.end(), message.substr(0, message.find(" : ")) + " : Cure OK."), 0)
                    << "a file with lost data is said to be whole: " << message;
        for (const std::string& real : t.Files())
            EXPECT_EQ(FormatProblemsOf(real), std::vector<std::string>{}) << real;

        auto served = t.Serve();
        int torn = 0;
        for (std::uint32_t ch = 0; ch < kChannels; ++ch) {
            const std::vector<PowerCutRound::Served>& list = served[ch];
            const std::size_t durable = t.Durable(ch, plan.at);
            ASSERT_GE(list.size(), durable) << "channel " << ch;
            ASSERT_LE(list.size(), t.recorded[ch].size()) << "channel " << ch;
            for (std::size_t i = 0; i < list.size(); ++i) {
                if (i < durable) {
                    EXPECT_EQ(list[i].seq, static_cast<std::int64_t>(i)) << "channel " << ch;
                    EXPECT_TRUE(list[i].same) << "channel " << ch << " picture " << i;
                } else if (list[i].seq != static_cast<std::int64_t>(i) || !list[i].same) {
                    ++torn; // its first bytes reached the disk and a later page did not
                }
            }
        }
        if (torn > 0)
            std::printf("%s, seed %llu: %d pictures after the last flush served torn\n", Name(plan.at),
                        static_cast<unsigned long long>(seed), torn);
    }
}

INSTANTIATE_TEST_SUITE_P(StorePowerCut, PowerCutRounds,
                         ::testing::Values(CutAt::WhileRecording, CutAt::AfterHourRoll, CutAt::AfterCleanClose),
                         [](const auto& info) {
                             switch (info.param) {
                             case CutAt::WhileRecording: return std::string("WhileRecording");
                             case CutAt::AfterHourRoll: return std::string("AfterHourRoll");
                             default: return std::string("AfterCleanClose");
                             }
                         });

} // namespace
