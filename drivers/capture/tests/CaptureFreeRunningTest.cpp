// The capture driver on the free-running model: four chips capture while
// another thread sends requests, as the capture library and a settings
// dialog would at once. Run under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "drivers/capture/testing/CaptureTestSupport.h"
#include "drivers/framework/DriverStatus.h"
#include "platform/Event.h"

using namespace kmodel;
using capture_testing::Code;
using capture_testing::Get32;
using capture_testing::Put32;

namespace {

// Four chips on one board are started and set to capture, then the model clock runs freely for 10
// s of model time while two threads work. The requester sends a rotating mix of requests, and the
// test thread polls the delivery events, resets them and counts. The handle and event tables are
// filled before the requester starts and are just read afterwards, so they need no lock. The
// request counts are atomic, and the delivery counts belong to the test thread. The requester is
// joined before the chips stop and the totals are checked.
constexpr int kChips = 4;
constexpr int kChannels = 4;
// A tick is 100 ns, so 10'000'000 ticks make one second.
constexpr std::int64_t kRunTicks = 10 * 10'000'000; // 10 s

class CaptureFreeRunningTest : public capture_testing::CaptureTest {
protected:
    // The input buffer is null: the one record carries the arguments in and the results out, so
    // its size is the length the driver sees.
    NTSTATUS Send(int chip, std::uint32_t function, std::vector<std::uint8_t>& record)
    {
        return process.DeviceIoControl(handles[std::size_t(chip)], Code(function), nullptr, 0, record.data(),
                                       std::uint32_t(record.size()), nullptr);
    }
    // Sends a request that must succeed and returns its record.
    std::vector<std::uint8_t> Request(int chip, std::uint32_t function, std::vector<std::uint8_t> record = {})
    {
        // A default or short record grows to 68 bytes with zeros, and one that already has 68
        // passes unchanged.
        record.resize(68, 0);
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns a record.
        EXPECT_EQ(Send(chip, function, record), STATUS_SUCCESS) << std::hex << function;
        return record;
    }

    CallerProcess process;
    std::array<HANDLE, kChips> handles{};
    std::array<std::array<std::shared_ptr<platform::Event>, kChannels>, kChips> events;
    // Two handle sets for the same events, which request 0x802 alternates.
    std::array<std::array<std::array<HANDLE, kChannels>, 2>, kChips> eventHandles{};
};

TEST_F(CaptureFreeRunningTest, RequestsFromAnotherThreadWhileFourChipsCapture)
{
    SetChipCount(kChips);
    MakeBoard({.chips = kChips});
    LoadDriver();
    for (int k = 0; k < kChips; ++k) {
        ASSERT_EQ(PnpManager::AddDevice(m_driver, board->BusDevice(k)), STATUS_SUCCESS);
        ASSERT_EQ(PnpManager::Start(board->BusDevice(k)), STATUS_SUCCESS);
        ASSERT_EQ(process.OpenInterface(kCaptureInterfaceGuids[std::size_t(k)], 0, &handles[std::size_t(k)]),
                  STATUS_SUCCESS);
        std::vector<std::uint8_t> setEvents(68, 0);
        for (std::size_t n = 0; n < kChannels; ++n) {
            events[std::size_t(k)][n] = std::make_shared<platform::Event>(platform::ResetMode::Manual);
            // Both handle sets name the same event object, so the polling loop sees a delivery
            // whichever handle the driver was given.
            for (auto& set : eventHandles[std::size_t(k)])
                set[n] = process.AddEvent(events[std::size_t(k)][n]);
            // Channel n's handle lies at 8 + 4 n, so the four fill bytes 8 to 23.
            Put32(setEvents, 8 + 4 * n, std::uint32_t(eventHandles[std::size_t(k)][0][n]));
        }
        EXPECT_EQ(Get32(Request(k, 0x802, setEvents), 0), 0u);
        std::vector<std::uint8_t> setup(68, 0);
        Put32(setup, 8, 0); // NTSC
        Put32(setup, 12, 1); // planar
        for (std::size_t n = 0; n < kChannels; ++n)
            Put32(setup, 16 + 4 * n, 2); // 320 x 240
        EXPECT_EQ(Get32(Request(k, 0x803, setup), 0), 0u);
        std::vector<std::uint8_t> enables(68, 0);
        // The enables are one byte per channel, bytes 8 to 11, unlike the 32-bit fields of the
        // setup record.
        std::memset(enables.data() + 8, 1, kChannels);
        Request(k, 0x804, enables);
        Request(k, 0x806);
    }

    VirtualClock& clock = kernel.Clock();
    const std::int64_t end = clock.Now() + kRunTicks;
    // Ends both loops when the model runs too slowly to reach its end tick. The check on the clock
    // after the run then reports the shortfall.
    const auto wallDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    auto running = [&] { return clock.Now() < end && std::chrono::steady_clock::now() < wallDeadline; };
    clock.SetMode(VirtualClock::Mode::FreeRunning);

    // The other thread: queries, colours, the TV output, register reads, the
    // events replaced, and settings refused while capturing.
    std::atomic<int> requests{0}, refused{0};
    std::thread requester([&] {
        CurrentProcessScope scope(&process);
        for (int i = 0; running(); ++i) {
            const int k = i % kChips;
            std::vector<std::uint8_t> record(68, 0);
            switch (i % 6) {
            case 0:
                Put32(record, 8, std::uint32_t(i % kChannels));
                Request(k, 0x808, record);
                break;
            case 1:
                Put32(record, 8, std::uint32_t(i % kChannels));
                Put32(record, 12, std::uint32_t(i % 200));
                Put32(record, 16, 255);
                Put32(record, 24, 255);
                Put32(record, 28, 255);
                Request(k, 0x805, record);
                break;
            case 2:
                Put32(record, 4, std::uint32_t(i % 16));
                Request(k, 0x811, record);
                break;
            case 3:
                for (std::size_t n = 0; n < kChannels; ++n)
                    Put32(record, 8 + 4 * n, std::uint32_t(eventHandles[std::size_t(k)][std::size_t(i / 6 % 2)][n]));
                Request(k, 0x802, record);
                break;
            case 4:
                Put32(record, 8, 1);
                record = Request(k, 0x815, record);
                // A refusal arrives in the record's status word while the request itself succeeds,
                // so the check in Request still holds. The chips stay in capture until this thread
                // is joined, which is why refusals are expected.
                refused += Get32(record, 0) == std::uint32_t(DRIVER_SETTING_REFUSED_WHILE_CAPTURING) ? 1 : 0;
                break;
            default:
                Request(k, 0x812, record);
                Request(k, 0x817, record);
                break;
            }
            ++requests;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    // This thread takes the deliveries as the capture library would.
    std::array<std::array<int, kChannels>, kChips> delivered{};
    while (running()) {
        for (std::size_t k = 0; k < kChips; ++k)
            for (std::size_t n = 0; n < kChannels; ++n)
                if (events[k][n]->IsSet()) {
                    // The events are manual-reset and stay set until this call. Deliveries that
                    // fall between two polls count as one, so the totals are lower bounds.
                    events[k][n]->Reset();
                    ++delivered[k][n];
                }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Joining comes before the first ASSERT below, since an early return with the thread still
    // joinable would end the whole program.
    requester.join();
    for (int k = 0; k < kChips; ++k)
        Request(k, 0x807);
    clock.SetMode(VirtualClock::Mode::Stepped);

    ASSERT_GE(clock.Now(), end) << "the run did not reach 10 s of model time";
    std::cout << requests.load() << " requests from the other thread\n";
    EXPECT_GT(requests.load(), 1000);
    EXPECT_GT(refused.load(), 0);
    for (int k = 0; k < kChips; ++k) {
        SCOPED_TRACE(k);
        for (int n = 0; n < kChannels; ++n)
            EXPECT_GE(delivered[std::size_t(k)][std::size_t(n)], 10) << n;
        EXPECT_EQ(board->Chip(k).Halts(), 0);
        EXPECT_EQ(board->Chip(k).StrayWrites(), 0);
    }
    for (HANDLE handle : handles)
        process.Close(handle);
}

} // namespace
