// The playback managers as the calling programs use them from several
// threads: a display thread waits on a channel's timer and paces it while
// the window thread plays, stops and changes the speed of the same channel,
// and the network server plays the same files. Run under ThreadSanitizer in CI.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "platform/testing/TestSupport.h"
#include "store/CNetworkPlayBackManager.h"
#include "store/CPlayBackManager.h"
#include "store/tests/RecordedStore.h"

namespace {

using platform::testing::MakeSystemTime;
using storetest::RecordedStore;

TEST(StoreConcurrencyTest, PlaybackPacedWhileTheWindowThreadPlaysTheSameChannel)
{
    auto store = std::make_unique<RecordedStore>();
    auto local = std::make_unique<CPlayBackManager>(0x40000000, &store->Master());
    auto net = std::make_unique<CNetworkPlayBackManager>(&store->Master(), 0x40000000);
    SYSTEMTIME hour = MakeSystemTime(2024, 1, 15, 7);
    ASSERT_EQ(local->BuildDate(hour), KVSTATUS_SUCCESS);
    // Channels with one file in the hour: a Play of the same time never
    // closes a file a display thread is reading from.
    for (std::uint32_t ch : {1u, 2u}) {
        ASSERT_EQ(local->BuildSecond(ch, hour), KVSTATUS_SUCCESS);
        local->SetPlayTime(ch, MakeSystemTime(2024, 1, 15, 7, 7, 0, 100));
        local->SetPlaySpeed(ch, PLAY_SPEED_FAST);
        ASSERT_EQ(local->Play(ch), KVSTATUS_SUCCESS);
    }
    local->SetPlayResolution(1);

    std::atomic<bool> stop{false};
    std::atomic<int> shown{0};
    // The display threads: one per channel, as the search program has.
    std::vector<std::thread> threads;
    for (std::uint32_t ch : {1u, 2u}) {
        ASSERT_EQ(local->PlayTimerStart(ch), KVSTATUS_SUCCESS);
        threads.emplace_back([&, ch] {
            while (!stop) {
                if (!local->GetTimerHandle(ch)->Wait(30))
                    continue;
                store->Env().Clock().AdvanceMs(5);
                if (local->Notify(ch) != KVSTATUS_SUCCESS)
                    continue;
                for (std::int32_t i = local->GetImageStart(ch); i < local->GetImageEnd(ch); ++i) {
                    std::uint8_t* data = nullptr;
                    std::uint32_t size = 0;
                    if (local->AcquirePicture(ch, static_cast<std::uint32_t>(i), &data, &size) == KVSTATUS_SUCCESS)
                        shown += RecordedStore::SequenceOf(data, size) >= 0 ? 1 : 0;
                }
            }
        });
    }
    // The network server on channel 1's file meanwhile.
    threads.emplace_back([&] {
        SYSTEMTIME st = MakeSystemTime(2024, 1, 15, 7);
        auto seconds = std::make_unique<bool[]>(3600);
        while (!stop) {
            net->GetDate(1, st, seconds.get());
            st.wHour = 7;
            net->GetHour(1, st, seconds.get());
            SYSTEMTIME from = MakeSystemTime(2024, 1, 15, 7, 5);
            net->SetPlayTime(1, from);
            net->Play(1);
            int frame = static_cast<int>(net->GetImageStart(1));
            for (int i = 0; i < 100; ++i, ++frame) {
                std::uint8_t* picture = nullptr;
                std::uint32_t size = 0;
                if (net->MoveToSuelPicture(1, &frame, &picture, &size) == KVSTATUS_SUCCESS)
                    net->ReleasePicture(1, static_cast<std::uint32_t>(frame), picture);
            }
            net->CloseStop(1);
        }
    });

    // The window thread: play again, change speed, stop, start the timer.
    for (int round = 0; round < 200; ++round) {
        const std::uint32_t ch = static_cast<std::uint32_t>(1 + round % 2);
        local->SetPlaySpeed(ch, round % 3 == 0 ? PLAY_SPEED_FORWARD : PLAY_SPEED_FAST);
        local->Play(ch);
        if (round % 7 == 0) {
            local->Stop(ch);
            local->SetPlaySpeed(ch, PLAY_SPEED_QUICK);
            local->PlayTimerStart(ch);
        }
        std::uint32_t flags[16];
        local->IsCaptionChanged(flags);
        std::this_thread::yield();
    }
    // A display thread that never shows a picture fails the test, not hangs it.
    const bool anyShown = platform::testing::WaitUntil([&] { return shown.load() > 0; }, std::chrono::seconds(60));
    stop = true;
    for (std::thread& t : threads)
        t.join();
    local->CloseStop(1);
    local->CloseStop(2);
    EXPECT_TRUE(anyShown);
    EXPECT_GT(shown.load(), 0);
}

} // namespace
