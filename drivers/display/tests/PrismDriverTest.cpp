// The display driver on the display board model: its requests, start and
// removal, the commands and the interrupt path.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "drivers/display/KDecoderBank.h"
#include "drivers/display/KDisplayDevice.h"
#include "drivers/display/KDisplayDriver.h"
#include "drivers/display/OverlayInterface.h"
#include "drivers/display/testing/DisplayTestSupport.h"
#include "drivers/framework/DriverStatus.h"
#include "platform/Event.h"

using namespace kmodel;
using display_testing::ClockPump;

namespace {

// Four bytes of the 0xEE fill that Buffer() lays down. A dword that still reads this value after a
// request was not written by the driver.
constexpr std::uint32_t kUntouched = 0xEEEEEEEE;
constexpr NTSTATUS kInvalidRequest = MakeStatus(0xC0000010);

// The copy through memcpy avoids reading a misaligned dword. There is no bounds check, so offset +
// 4 must not exceed the buffer's length.
std::uint32_t Get32(const std::vector<std::uint8_t>& b, std::size_t offset)
{
    std::uint32_t value;
    std::memcpy(&value, b.data() + offset, 4);
    return value;
}
void Put32(std::vector<std::uint8_t>& b, std::size_t offset, std::uint32_t value)
{
    std::memcpy(b.data() + offset, &value, 4);
}
// The command number goes into the first dword and the rest keeps the 0xEE fill, so the tests can
// tell written fields from untouched ones. The minimum with 4 allows buffers too short for a
// command: a length of 3 copies three bytes and leaves the number incomplete.
std::vector<std::uint8_t> Buffer(std::uint32_t command, std::size_t length = 72)
{
    std::vector<std::uint8_t> b(length, 0xEE);
    std::memcpy(b.data(), &command, std::min<std::size_t>(length, 4));
    return b;
}

// Polls `condition` for up to five seconds of host time.
template <class F>
bool Eventually(F condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One last look after the deadline, so a condition that came true during the final sleep still
    // counts.
    return condition();
}

// Fixture with the driver loaded but no device added, so a test can choose how the board is added
// and started. The registry base is built before the members and outlives them, which keeps it in
// place while the driver is loaded and unloaded.
class PrismTest : public ::testing::Test, protected display_testing::RegistryForTest {
protected:
    PrismTest()
    {
        kernel.Clock().SetWaitersRunDueEvents(true);
        // EXPECT rather than ASSERT, because a fatal assertion returns from its function and
        // cannot be used in a constructor.
        EXPECT_EQ(kernel.LoadDriver("Veneer", PrismDriverEntry, &driver), STATUS_SUCCESS);
    }
    // Runs before the members are destroyed, so the kernel, bus and board still exist while
    // handles close and the driver unloads. The handles go first, as in the unload test.
    ~PrismTest() override
    {
        for (HANDLE h : handles)
            process.Close(h);
        // Null when the test has unloaded the driver itself.
        if (driver)
            kernel.UnloadDriver(driver);
    }
    // The cast is unchecked: it relies on PrismDriverEntry having installed a KDisplayDriver, and
    // on the driver still being loaded.
    KDisplayDriver& Driver() { return static_cast<KDisplayDriver&>(*KDriverContext::Of(driver).driver); }
    // Gives null once the device has been removed. The hold ends with this expression, so it does
    // not cover the returned pointer; use the result only while the test keeps the device in
    // place.
    KDisplayDevice* Display() { return KDisplayDriver::DisplayHold(Driver()).Device(); }
    // Adding must come before starting. The pair can be repeated after a removal. A failed ASSERT
    // here leaves only this helper, and the calling test carries on.
    void AddAndStart()
    {
        ASSERT_EQ(PnpManager::AddDevice(driver, board.BusDevice()), STATUS_SUCCESS);
        ASSERT_EQ(PnpManager::Start(board.BusDevice()), STATUS_SUCCESS);
    }
    // The handle is recorded so that the destructor closes it. A test that closes one itself must
    // also take it out of the list.
    HANDLE Open()
    {
        HANDLE h = 0;
        EXPECT_EQ(process.Open(overlay::kControlPath, &h), STATUS_SUCCESS);
        handles.push_back(h);
        return h;
    }
    // The request travels in the output buffer, with no input buffer: the command number and
    // arguments go in there, and the reply comes back in the same bytes. An empty vector is passed
    // as null with length 0.
    NTSTATUS Send(HANDLE h, std::vector<std::uint8_t>& b, std::uint32_t code = overlay::kControlCode)
    {
        return process.DeviceIoControl(h, code, nullptr, 0, b.empty() ? nullptr : b.data(), std::uint32_t(b.size()),
                                       nullptr);
    }
    std::optional<std::uint32_t> ErrorCode()
    {
        return platform::Registry().ReadDword(platform::RegistryHive::LocalMachine,
                                              "SYSTEM\\CurrentControlSet\\Services\\Veneer\\Enum", "ErrorCode");
    }

    // The order of these members matters. The board takes the kernel and bus, and the pump takes
    // the kernel's clock, so those come first; destruction in reverse ends the pump before the
    // objects it depends on.
    Kernel kernel;
    PciBus bus;
    hwmodel::DisplayBoardModel board{kernel, bus, {}};
    ClockPump pump{kernel.Clock()};
    DriverObject* driver = nullptr;
    CallerProcess process;
    std::vector<HANDLE> handles;
};

TEST_F(PrismTest, RequestsAreCheckedBeforeAnyCommandRuns)
{
    AddAndStart();
    HANDLE h = Open();
    auto version = Buffer(overlay::Version);
    EXPECT_EQ(Send(h, version), STATUS_SUCCESS);
    // The reply fills the dwords at 4 to 16 and leaves the one at 20 alone, so it ends after 20
    // bytes. The 19-byte version request below is one byte short of that.
    EXPECT_EQ(std::vector<std::uint32_t>({Get32(version, 4), Get32(version, 8), Get32(version, 12),
                                          Get32(version, 16), Get32(version, 20)}),
              std::vector<std::uint32_t>({1, 0, 918, 97, kUntouched}));

    struct Case {
        const char* what;
        std::uint32_t command;
        std::size_t length;
        std::uint32_t code;
        NTSTATUS status;
    };
    // Of the control code's parts, only the function number decides here: 0x801 is refused, while
    // a different device type, method or access with function 0x800 still succeeds. Command 2
    // leaves its buffer unchanged, so the same comparison serves the accepted and the refused
    // rows.
    const Case cases[] = {
        {"command 33", 33, 72, overlay::kControlCode, kInvalidRequest},
        {"another function", 2, 72, CTL_CODE(0xA825, 0x801, METHOD_OUT_DIRECT, 0), kInvalidRequest},
        {"another device type", 2, 72, CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_OUT_DIRECT, 0), STATUS_SUCCESS},
        {"another method", 2, 72, CTL_CODE(0xA825, 0x800, METHOD_IN_DIRECT, 0), STATUS_SUCCESS},
        {"another access", 2, 72, CTL_CODE(0xA825, 0x800, METHOD_OUT_DIRECT, 1), STATUS_SUCCESS},
        {"short window map", overlay::WindowMap, 71, overlay::kControlCode, STATUS_BUFFER_TOO_SMALL},
        {"short version", overlay::Version, 19, overlay::kControlCode, STATUS_BUFFER_TOO_SMALL},
        {"no command number", 0, 3, overlay::kControlCode, STATUS_BUFFER_TOO_SMALL},
    };
    for (const Case& c : cases) {
        auto b = Buffer(c.command, c.length);
        // Copy taken before sending, to show that a refused request, and command 2 as well,
        // changes no byte of the caller's buffer.
        const auto before = b;
        EXPECT_EQ(Send(h, b, c.code), c.status) << c.what;
        EXPECT_EQ(b, before) << c.what;
    }
    // The display device itself takes no commands.
    const auto paths = CallerProcess::InterfacePaths(overlay::kDisplayInterfaceGuid);
    ASSERT_EQ(paths.size(), 1u);
    HANDLE display = 0;
    ASSERT_EQ(process.OpenInterface(overlay::kDisplayInterfaceGuid, 0, &display), STATUS_SUCCESS);
    handles.push_back(display);
    auto b = Buffer(overlay::Version);
    // The same version request succeeded on the control handle, so the refusal comes from the
    // device it was sent to and not from its contents.
    EXPECT_EQ(Send(display, b), kInvalidRequest);
    EXPECT_EQ(Get32(b, 4), kUntouched);
}

TEST_F(PrismTest, StartFailuresAreReportedAndRecorded)
{
    // The two flags tell which resource types the slot keeps, and a nonzero windowBase moves the
    // memory range. A windowBase of 0 keeps the board's own address.
    struct Case {
        const char* what;
        bool interrupt, memory;
        std::uint64_t windowBase;
        NTSTATUS status;
    };
    const Case cases[] = {
        {"no interrupt", false, true, 0, STATUS_INSUFFICIENT_RESOURCES},
        {"no memory", true, false, 0, STATUS_INSUFFICIENT_RESOURCES},
        {"unmappable window", true, true, 0xD0000000, DRIVER_STARTDEVICE_MAP_MEMORY},
    };
    for (const Case& c : cases) {
        // A reference, so the edits below change the resources that the start will see. The saved
        // copy is put back at the end of the case, before the next one filters the list again.
        PciSlot& slot = PciBus::Slot(board.BusDevice());
        const ResourceList saved = slot.translated;
        slot.translated.clear();
        // Each descriptor is copied by value, so moving the window does not alter the saved list.
        for (ResourceDescriptor d : saved) {
            if (d.type == CmResourceTypeMemory && c.windowBase)
                d.memory.start = c.windowBase;
            if ((d.type == CmResourceTypeInterrupt && c.interrupt) || (d.type == CmResourceTypeMemory && c.memory))
                slot.translated.push_back(d);
        }
        // The first two cases fail with the same status. Without this deletion, the value left by
        // the first could make the second pass even if nothing was recorded.
        platform::Registry().DeleteValue(platform::RegistryHive::LocalMachine,
                                         "SYSTEM\\CurrentControlSet\\Services\\Veneer\\Enum", "ErrorCode");
        ASSERT_TRUE(NT_SUCCESS(PnpManager::AddDevice(driver, board.BusDevice()))) << c.what;
        EXPECT_EQ(PnpManager::Start(board.BusDevice()), c.status) << c.what;
        EXPECT_EQ(ErrorCode(), std::optional<std::uint32_t>(std::uint32_t(c.status))) << c.what;
        // A failed start leaves the display device in place, so the pointer is still valid here.
        // It goes with the remove request below.
        EXPECT_FALSE(Display()->Started()) << c.what;
        slot.translated = saved;
        // Removes the device so that the next case can add the board afresh.
        EXPECT_EQ(PnpManager::SendPnp(board.BusDevice(), IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS) << c.what;
    }
}

TEST_F(PrismTest, StartInitialisesTheBoardAndRemovalLeavesTheControlDevice)
{
    AddAndStart();
    // Decoder bank: one bus reset, then 96 registers of each of 16 decoders;
    // then the encoder's tables.
    EXPECT_EQ(board.BusResets(), 1);
    // Register writes counted per decoder channel. The encoder has a single counter, since the
    // test just needs to know that it was written at all.
    std::vector<int> decoderWrites(16), encoderWrites(1);
    bool encoderStarted = false, decoderAfterEncoder = false;
    for (const auto& r : board.I2cLog()) {
        // Other transfer lengths are skipped; the three-byte ones are what the counts below are
        // made of.
        if (r.bytes.size() != 3)
            continue;
        if (r.bytes[0] == KTvEncoder::kAddress) {
            encoderStarted = true;
            ++encoderWrites[0];
        } else {
            // Stays true once any decoder write follows an encoder write, which would break the
            // expected order of decoders first.
            decoderAfterEncoder |= encoderStarted;
            // The channel is the pair select plus 8 for the high address: pair select 3 gives
            // channel 3 at the low address and 11 at the high one.
            ++decoderWrites[std::size_t(r.pairSelect + (r.bytes[0] == KDecoderBank::kAddressHigh ? 8 : 0))];
        }
    }
    EXPECT_EQ(decoderWrites, std::vector<int>(16, 96));
    EXPECT_GT(encoderWrites[0], 0);
    EXPECT_FALSE(decoderAfterEncoder);
    for (int channel = 0; channel < 16; ++channel)
        EXPECT_EQ(board.DecoderRegister(channel, 0x5B), KDecoderBank::InitialTable()[0x5B]) << channel;

    // Opened before the removal, to show that the control device and its handles outlast the
    // display device.
    HANDLE h = Open();
    EXPECT_EQ(PnpManager::SendPnp(board.BusDevice(), IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS);
    EXPECT_EQ(Display(), nullptr);
    // No display device: command 0 reports success without an address, the
    // others leave their status.
    auto attach = Buffer(overlay::Attach);
    auto split = Buffer(overlay::SplitMode);
    EXPECT_EQ(Send(h, attach), STATUS_SUCCESS);
    EXPECT_EQ(Send(h, split), STATUS_SUCCESS);
    EXPECT_EQ(Get32(attach, 4), 0u);
    EXPECT_EQ(Get32(attach, 12), kUntouched);
    EXPECT_EQ(Get32(split, 4), kUntouched);
    // A board added again answers on the same handle.
    AddAndStart();
    // The buffer is reused on purpose. Its status field still holds the fill from the first send,
    // so the 0 read back below must have been written by this one.
    Put32(split, 8, 3);
    EXPECT_EQ(Send(h, split), STATUS_SUCCESS);
    EXPECT_EQ(Get32(split, 4), 0u);
}

// Adds a started board, an open control handle and an event known to the calling process.
// Attaching the status block is left to the tests, since command 0 is itself under test.
class AttachedTest : public PrismTest {
protected:
    AttachedTest()
    {
        AddAndStart();
        h = Open();
        eventHandle = process.AddEvent(event);
    }
    // Takes pairs of byte offset and value, and leaves other fields at the 0xEE fill. It checks
    // the status of the request alone; the command's own status is at offset 4 of the returned
    // buffer, and may be an error although the request succeeded. A handle of 0 stands for the
    // fixture's h.
    std::vector<std::uint8_t> Command(std::uint32_t command, std::initializer_list<std::pair<int, std::uint32_t>> fields,
                                      HANDLE on = 0)
    {
        auto b = Buffer(command);
        for (auto [offset, value] : fields)
            Put32(b, std::size_t(offset), value);
        EXPECT_EQ(Send(on ? on : h, b), STATUS_SUCCESS) << command;
        return b;
    }
    // Passes the event handle at offset 8 and takes the block's address from offset 12. That field
    // has 32 bits, so the block must be mapped within the first 4 GiB of the address space.
    OVERLAY_STATUS* AttachBlock()
    {
        auto b = Command(overlay::Attach, {{8, std::uint32_t(eventHandle)}});
        EXPECT_EQ(Get32(b, 4), 0u);
        return reinterpret_cast<OVERLAY_STATUS*>(std::uintptr_t(Get32(b, 12)));
    }
    HANDLE h = 0;
    // Auto-reset, so a successful wait uses up the signal. The initializer runs before the
    // constructor's body, which hands the event to the process.
    std::shared_ptr<platform::Event> event = std::make_shared<platform::Event>(platform::ResetMode::Auto);
    HANDLE eventHandle = 0;
};

TEST_F(AttachedTest, CommandsReachTheBoardAsRecorded)
{
    // Command 32 before any set-up.
    EXPECT_EQ(Get32(Command(overlay::FrameBufferAddress, {{4, 1}}), 8), 0u);
    // Command 0: the block, frame flag 0; a second one keeps address and flag.
    OVERLAY_STATUS* block = AttachBlock();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->frameFlag, 0u);
    // A value the driver did not put there, to show that attaching again does not clear the flag.
    block->frameFlag = 7;
    EXPECT_EQ(AttachBlock(), block);
    EXPECT_EQ(block->frameFlag, 7u);
    // Not an event.
    EXPECT_EQ(Get32(Command(overlay::Attach, {{8, std::uint32_t(h)}}), 4), std::uint32_t(STATUS_OBJECT_TYPE_MISMATCH));

    struct Resolution {
        std::uint32_t code, colorFormat;
        int height;
    };
    // The buffer size is the value at offset 20 times the picture height: 1536 * 480 = 737280
    // bytes for the first two, 1536 * 576 = 884736 for the last.
    for (const Resolution r : {Resolution{5, 0, 480}, Resolution{8, 0, 480}, Resolution{6, 17, 576}}) {
        auto b = Command(overlay::CaptureSetUp, {{8, 9}, {12, r.colorFormat}, {16, r.code}, {20, 1536}});
        EXPECT_EQ(Get32(b, 4), 0u);
        EXPECT_TRUE(Display()->Buffers().SetUp()) << r.code;
        EXPECT_EQ(Display()->Buffers().BufferBytes(), 1536u * std::uint32_t(r.height)) << r.code;
    }
    EXPECT_NE(Get32(Command(overlay::FrameBufferAddress, {{4, 1}}), 8), 0u);

    // Command 6: automatic gain clears bit 7 of 0x0F, a fixed gain sets it.
    board.SetDecoderRegister(2, 0x0F, 0xAA);
    // With the flag at offset 24 set, the gain value 0x33 is not used: 0xAA loses bit 7 and
    // becomes 0x2A.
    Command(overlay::DecoderControlSet, {{8, 2}, {12, 0x11}, {16, 0x22}, {20, 0x33}, {24, 1}});
    EXPECT_EQ(std::vector<int>({board.DecoderRegister(2, 0x09), board.DecoderRegister(2, 0x0E),
                                board.DecoderRegister(2, 0x0F)}),
              std::vector<int>({0x11, 0x22, 0x2A}));
    // With the flag clear, the gain is written with bit 7 added: 0x33 | 0x80 = 0xB3. Reading back
    // below returns the whole register, bit 7 included.
    Command(overlay::DecoderControlSet, {{8, 2}, {12, 0x11}, {16, 0x22}, {20, 0x33}, {24, 0}});
    EXPECT_EQ(board.DecoderRegister(2, 0x0F), 0xB3);
    auto get = Command(overlay::DecoderControlGet, {{8, 2}});
    EXPECT_EQ(Get32(get, 20), 0xB3u);

    // Status 0 without a change.
    EXPECT_EQ(Get32(Command(overlay::ChipCoring, {{8, 4}}), 4), 0u);
    EXPECT_EQ(Get32(Command(overlay::EncoderSetting, {{8, 1}}), 4), 0u);

    // Command 31 by its flags; neither 30 nor 31 writes a status.
    auto raw = Command(overlay::RawRegister, {{8, 152}, {12, 0x01}, {16, 1}, {20, 0}, {24, 0}, {28, 0}, {36, 0}});
    EXPECT_EQ(board.SplitRegister(152), 0x01);
    EXPECT_EQ(Get32(raw, 4), kUntouched);
    Command(overlay::RawRegister, {{8, 210}, {12, 0x1234}, {16, 0}, {20, 1}, {24, 0}, {28, 0}, {36, 0}});
    EXPECT_EQ(board.MotionRegister(210), 0x1234);
    Command(overlay::RawRegister, {{8, 0x0A}, {12, 0x5C}, {16, 0}, {20, 0}, {24, 1}, {28, 0}, {32, 11}, {36, 0}});
    EXPECT_EQ(board.DecoderRegister(11, 0x0A), 0x5C);
    Command(overlay::RawRegister, {{8, 0x104}, {12, 0x0B00}, {16, 0}, {20, 0}, {24, 0}, {28, 0}, {36, 1}});
    EXPECT_EQ(board.Chip().Peek(hwmodel::INT_MASK), 0x0B00u);
    // 0x106 is not a multiple of 4. The value 0 would show in the mask if the write were applied
    // to the register at 0x104.
    Command(overlay::RawRegister, {{8, 0x106}, {12, 0}, {16, 0}, {20, 0}, {24, 0}, {28, 0}, {36, 1}});
    EXPECT_EQ(board.Chip().Peek(hwmodel::INT_MASK), 0x0B00u); // not a whole register: nothing
    auto reset = Command(overlay::Reset, {});
    EXPECT_EQ(Get32(reset, 4), kUntouched);
    EXPECT_EQ(board.DecoderRegister(11, 0x0A), KDecoderBank::InitialTable()[0x0A]);
    for (int channel = 0; channel < 16; ++channel)
        EXPECT_TRUE(board.DecoderRegister(channel, KDecoderBank::kGainControl) & KDecoderBank::kGainHold) << channel;
}

TEST_F(AttachedTest, TheAttachmentBelongsToTheHandleThatMadeIt)
{
    OVERLAY_STATUS* block = AttachBlock();
    ASSERT_NE(block, nullptr);
    HANDLE other = Open();
    // The event handle is the same and valid, so the refusal depends on which control handle made
    // the attachment. 0xC0000043 is the sharing violation status; it comes back in the buffer
    // while the request itself succeeds.
    auto refused = Command(overlay::Attach, {{8, std::uint32_t(eventHandle)}}, other);
    EXPECT_EQ(Get32(refused, 4), 0xC0000043u);
    EXPECT_EQ(Get32(refused, 12), kUntouched);
    const std::size_t mappings = process.MappingCount();
    process.Close(h);
    // Keeps the destructor from closing the handle a second time.
    std::erase(handles, h);
    // Closing the owner removes exactly one mapping, its status block, and frees the attachment
    // for the other handle.
    EXPECT_EQ(process.MappingCount(), mappings - 1);
    auto b = Command(overlay::Attach, {{8, std::uint32_t(eventHandle)}}, other);
    EXPECT_EQ(Get32(b, 4), 0u);
    EXPECT_NE(Get32(b, 12), 0u);
}

TEST_F(AttachedTest, FieldsMotionAndVideoLossReachTheBlock)
{
    OVERLAY_STATUS* block = AttachBlock();
    ASSERT_NE(block, nullptr);
    Command(overlay::CaptureSetUp, {{8, 9}, {12, 0}, {16, 5}, {20, 1440}});
    // Motion in camera 5, watched over its whole picture.
    Command(overlay::MotionMaskA, {{8, std::uint32_t(-1)}, {12, 0}});
    auto window = Buffer(overlay::MotionWindow);
    Put32(window, 8, 5);
    // Twelve rows of 16 bits at offsets 12 to 35, with every bit set.
    std::memset(window.data() + 12, 0xFF, 24);
    ASSERT_EQ(Send(h, window), STATUS_SUCCESS);
    board.SetMotion(5, true);
    board.SetNoVideo(3, true);
    // Motion seen before the start: its interrupt is masked, and the start
    // clears the pending ones, yet the motion must still reach the block.
    ASSERT_TRUE(Eventually([&] { return (board.Chip().Peek(hwmodel::INT_STAT) & hwmodel::INT_GPINT) != 0; }));
    Command(overlay::CaptureStart, {});
    EXPECT_TRUE(Display()->WatchEnabled());
    EXPECT_TRUE(event->Wait(5000));
    // Read atomically, since the block is updated from the driver's side while this thread polls
    // it.
    EXPECT_TRUE(Eventually([&] { return std::atomic_ref(block->frameFlag).load() == 1; }));
    EXPECT_TRUE(Eventually([&] { return (std::atomic_ref(block->motionMask).load() & (1u << 5)) != 0; }));
    // Compared as a whole, so a loss reported for any camera other than 3 fails; the motion check
    // above looks at bit 5 alone.
    EXPECT_TRUE(Eventually([&] { return std::atomic_ref(block->videoLoss).load() == (1u << 3); }));
    Command(overlay::CaptureStop, {});
    EXPECT_FALSE(Display()->WatchEnabled());
}

TEST_F(AttachedTest, OneInterruptServesEveryKindItCarries)
{
    OVERLAY_STATUS* block = AttachBlock();
    ASSERT_NE(block, nullptr);
    // Field end, motion and I2C enabled; capture is not running, so only
    // this interrupt marks a field.
    Command(overlay::RawRegister, {{8, hwmodel::INT_MASK}, {12, 0xB00}, {16, 0}, {20, 0}, {24, 0}, {28, 0}, {36, 1}});
    // Count taken before the interrupt, because setting up the board may already have used the
    // motion controller.
    const std::int64_t motionAccesses = board.Count().motionAccesses;
    // Both causes are raised in one call. Serving just the first would leave either the frame flag
    // or the motion read missing below.
    board.Chip().SignalInterrupt(hwmodel::INT_RISCI | hwmodel::INT_GPINT);
    EXPECT_TRUE(event->Wait(5000));
    EXPECT_TRUE(Eventually([&] { return std::atomic_ref(block->frameFlag).load() == 1; }));
    EXPECT_TRUE(Eventually([&] { return board.Count().motionAccesses > motionAccesses; }));
}

TEST_F(AttachedTest, UnloadEndsTheWatchAndBalancesThePool)
{
    AttachBlock();
    Command(overlay::CaptureSetUp, {{8, 9}, {12, 0}, {16, 5}, {20, 1440}});
    // Capture is deliberately left running, so the unload has to end the watch by itself.
    Command(overlay::CaptureStart, {});
    for (HANDLE handle : handles)
        process.Close(handle);
    // Emptied, and the driver pointer cleared below, so that the destructor does not repeat the
    // work.
    handles.clear();
    kernel.UnloadDriver(driver);
    driver = nullptr;
    EXPECT_EQ(kernel.LiveDevices(), 1); // the bus device
    EXPECT_EQ(kernel.PoolBlocks(kmodel::PoolTag("Wdm ")), 0);
    EXPECT_EQ(kernel.UserMappings(), 0);
}

// Without anyone moving the clock: the watch thread, waiting for its period,
// still ends at once when the device goes.
class PrismStandalone : public ::testing::Test, protected display_testing::RegistryForTest {};

// Unlike PrismTest there is no ClockPump here, so virtual time is not pushed on while the unload
// runs.
TEST_F(PrismStandalone, UnloadDoesNotWaitForTheWatchPeriod)
{
    Kernel kernel;
    kernel.Clock().SetWaitersRunDueEvents(true);
    PciBus bus;
    hwmodel::DisplayBoardModel board(kernel, bus, {});
    DriverObject* driver = nullptr;
    ASSERT_EQ(kernel.LoadDriver("Veneer", PrismDriverEntry, &driver), STATUS_SUCCESS);
    ASSERT_EQ(PnpManager::AddDevice(driver, board.BusDevice()), STATUS_SUCCESS);
    ASSERT_EQ(PnpManager::Start(board.BusDevice()), STATUS_SUCCESS);
    std::atomic<bool> unloaded{false};
    // Unloading on its own thread leaves this one free to time it and, if it hangs, to move the
    // clock.
    std::thread unload([&] {
        kernel.UnloadDriver(driver);
        unloaded = true;
    });
    // Stored before the clock is moved below, so an unload that needed the extra time still fails
    // the test.
    const bool prompt = Eventually([&] { return unloaded.load(); });
    // Let a stuck unload finish before failing.
    while (!unloaded)
        kernel.Clock().AdvanceBy(VirtualClock::kTicksPerMs);
    // The thread uses local variables by reference and must end before they go out of scope.
    unload.join();
    EXPECT_TRUE(prompt);
}

} // namespace
