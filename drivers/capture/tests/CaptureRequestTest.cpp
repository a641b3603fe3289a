// The request interface of a started capture chip, from a calling process.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <vector>

#include "drivers/capture/CaptureInterface.h"
#include "drivers/capture/testing/CaptureTestSupport.h"
#include "drivers/framework/DriverStatus.h"
#include "outside/kernel/IoManager.h"
#include "platform/Event.h"

using namespace kmodel;
using capture_testing::CaptureTest;

namespace {

// Sends requests to one opened chip and compares the reply record, the driver's state and the chip
// model's registers with what each request may change. Failures show at two levels: an unknown
// code or a short record fails the call itself, while bad contents let the call succeed and put an
// error in the status word at byte 0. Records start out filled with 0xEE, so a byte that still
// holds 0xEE was not written. The tests therefore check what a request leaves alone as well as
// what it fills.
constexpr NTSTATUS kAccessViolation = MakeStatus(0xC0000005);

using capture_testing::Code;
using capture_testing::Get32;
using capture_testing::Put32;

class CaptureRequestTest : public capture_testing::OpenedChipTest { };

TEST_F(CaptureRequestTest, CodesOutsideTheTableAndShortRecordsAreRefusedWithoutTouchingTheRecord)
{
    struct Case {
        std::uint32_t function;
        std::size_t length;
        NTSTATUS status;
    };
    // The lengths are one byte under what each request needs: 0x812 takes 12 + 32 = 44 bytes,
    // 0x829 takes 68 and 0x803 takes 32. Function 0x7FF lies just below 0x800, the lowest code
    // used here.
    const Case cases[] = {
        {0x82F, 68, STATUS_INVALID_DEVICE_REQUEST}, {0x830, 68, STATUS_INVALID_DEVICE_REQUEST},
        {0xFFF, 68, STATUS_INVALID_DEVICE_REQUEST}, {0x7FF, 68, STATUS_INVALID_DEVICE_REQUEST},
        {0x812, 43, STATUS_BUFFER_TOO_SMALL},       {0x829, 67, STATUS_BUFFER_TOO_SMALL},
        {0x800, 0, STATUS_BUFFER_TOO_SMALL},        {0x803, 31, STATUS_BUFFER_TOO_SMALL}, // 16 + 4 x 4 channels
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        std::vector<std::uint8_t> record = Record(c.length);
        EXPECT_EQ(Send(c.function, record), c.status);
        EXPECT_EQ(record, Record(c.length));
    }
    // An accepted 0x803 resets the chip, so zero resets shows that the short one was turned away
    // before it reached the hardware.
    EXPECT_EQ(board->Chip(0).Resets(), 0);
    // A no-operation needs no record.
    std::vector<std::uint8_t> none;
    EXPECT_EQ(Send(0x809, none), STATUS_SUCCESS);
}

TEST_F(CaptureRequestTest, QueriesFillTheirRecords)
{
    std::vector<std::uint8_t> record = Record();
    ASSERT_EQ(Send(0x812, record), STATUS_SUCCESS);
    EXPECT_EQ(Get32(record, 0), 0u);
    EXPECT_EQ(Get32(record, 8), 32u);
    EXPECT_EQ(std::vector<std::uint8_t>(record.begin() + 12, record.begin() + 44), std::vector<std::uint8_t>(32, 0));
    // Byte 44 still holds the filler, so the reply ends after the 32 bytes that start at 12.
    EXPECT_EQ(record[44], 0xEE);

    record = Record();
    ASSERT_EQ(Send(0x801, record), STATUS_SUCCESS);
    EXPECT_EQ(Get32(record, 0), 0u);
    EXPECT_EQ(Get32(record, 4), 4u);

    record = Record();
    ASSERT_EQ(Send(0x826, record), STATUS_SUCCESS);
    EXPECT_EQ(record[0], 0); // no I/O controller on this board
    EXPECT_EQ(record[1], 0); // instance index
    EXPECT_EQ(record[2], 0xEE);

    // 0x808 reports the channel's last delivery and leaves the status word as sent.
    record = Record();
    Put32(record, 0, 0x12345678);
    Put32(record, 8, 2);
    ASSERT_EQ(Send(0x808, record), STATUS_SUCCESS);
    EXPECT_EQ(Get32(record, 0), 0x12345678u);
    EXPECT_EQ(Get32(record, 12), 0u);
    EXPECT_EQ(Get32(record, 16), 0u);
}

TEST_F(CaptureRequestTest, ChannelNumbersOfSixteenAndAboveAreRefusedInTheStatusWordAlone)
{
    for (std::uint32_t function : {0x805u, 0x808u, 0x816u}) {
        SCOPED_TRACE(function);
        std::vector<std::uint8_t> record = Record();
        Put32(record, 8, 16);
        ASSERT_EQ(Send(function, record), STATUS_SUCCESS);
        // The expected record is the filler plus the error and the channel number as sent, so a
        // write to any other byte fails the comparison.
        std::vector<std::uint8_t> expected = Record();
        Put32(expected, 0, std::uint32_t(DRIVER_INVALID_CHANNEL_NUMBER));
        Put32(expected, 8, 16);
        EXPECT_EQ(record, expected);
    }
    std::vector<std::uint8_t> record = Record();
    Put32(record, 8, 3);
    ASSERT_EQ(Send(0x805, record), STATUS_SUCCESS);
    EXPECT_EQ(Get32(record, 0), 0u);
    // The chip is not capturing here, and the colour is held in the channel's slot as pending.
    EXPECT_TRUE(device->ChannelSlot(3).color.pending);
}

TEST_F(CaptureRequestTest, TheSpareSettingIsRefusedWhileCapturing)
{
    std::vector<std::uint8_t> enables = Record();
    std::memset(enables.data() + 8, 1, 4);
    ASSERT_EQ(Send(0x804, enables), STATUS_SUCCESS);
    std::vector<std::uint8_t> record = Record();
    ASSERT_EQ(Send(0x806, record), STATUS_SUCCESS);
    ASSERT_TRUE(device->Capturing());

    record = Record();
    Put32(record, 8, 7);
    ASSERT_EQ(Send(0x815, record), STATUS_SUCCESS);
    EXPECT_EQ(Get32(record, 0), std::uint32_t(DRIVER_SETTING_REFUSED_WHILE_CAPTURING));
    // The setting still has the value from before the request, so the refused 7 was not stored for
    // later either.
    EXPECT_EQ(device->SpareSetting(), 1u);

    record = Record();
    ASSERT_EQ(Send(0x807, record), STATUS_SUCCESS);
    record = Record();
    Put32(record, 8, 7);
    ASSERT_EQ(Send(0x815, record), STATUS_SUCCESS);
    EXPECT_EQ(Get32(record, 0), 0u);
    EXPECT_EQ(device->SpareSetting(), 7u);
}

TEST_F(CaptureRequestTest, FrameBufferAddressesAppearWithTheMappingAndReadTheChannelsBuffers)
{
    std::vector<std::uint8_t> record = Record();
    // Just the low byte is set, and bytes 9 to 11 keep the filler. Read as 32 bits the field would
    // be 0xEEEEEE02, far above the channel limit of 16, so this request must take the channel from
    // one byte.
    record[8] = 2;
    ASSERT_EQ(Send(0x816, record), STATUS_SUCCESS);
    EXPECT_EQ(Get32(record, 0), 0u);
    EXPECT_EQ(Get32(record, 12), 0u);
    EXPECT_EQ(Get32(record, 16), 0u);

    record = Record();
    ASSERT_EQ(Send(0x80F, record), STATUS_SUCCESS);
    EXPECT_EQ(Get32(record, 0), 0u);
    // This is the full list of writes to the register, so an extra, missing or reordered write
    // fails, including one made before this request.
    EXPECT_EQ(board->Chip(0).Writes(0x058),
              (std::vector<std::uint32_t>{0x80, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00}));

    // Each buffer gets its own byte through the kernel address, 0x20 and 0x21. Reading them back
    // through the reported addresses shows that both views share memory and that the two buffers
    // are not swapped.
    for (int i = 0; i < 2; ++i)
        std::memset(device->Buffers()->Frame(2, i).KernelAddress(), 0x20 + i, 16);
    record = Record();
    record[8] = 2;
    ASSERT_EQ(Send(0x816, record), STATUS_SUCCESS);
    for (int i = 0; i < 2; ++i) {
        const std::uint32_t address = Get32(record, 12 + 4 * std::size_t(i));
        ASSERT_NE(address, 0u);
        // The model maps into the test's own address space, so the reported address can be read
        // directly. It must lie below 4 GB to fit the 32-bit field.
        EXPECT_EQ(*reinterpret_cast<const std::uint8_t*>(std::uintptr_t(address)), 0x20 + i);
    }
    record = Record();
    ASSERT_EQ(Send(0x817, record), STATUS_SUCCESS);
    EXPECT_NE(Get32(record, 8), 0u);

    // The handle's clean-up removes what 0x80F mapped.
    EXPECT_GT(process.MappingCount(), 0u);
    process.Close(handle);
    EXPECT_EQ(process.MappingCount(), 0u);
    EXPECT_EQ(device->Buffers()->Frame(2, 0).UserAddress(), nullptr);
    // The fixture's handle was closed above, so a live one takes its place.
    EXPECT_EQ(process.OpenInterface(kCaptureInterfaceGuids[0], 0, &handle), STATUS_SUCCESS);
}

TEST_F(CaptureRequestTest, ChannelEventsStopAtTheFirstBadHandle)
{
    HANDLE good = process.AddEvent(std::make_shared<platform::Event>(platform::ResetMode::Auto));
    std::vector<std::uint8_t> record = Record();
    Put32(record, 8, std::uint32_t(good));
    // Channel 1 gets a handle the process does not own. Channel 0 keeps the event set before the
    // error, and channels 2 and 3 get none although their handles are good.
    Put32(record, 12, 0x7777);
    Put32(record, 16, std::uint32_t(good));
    Put32(record, 20, std::uint32_t(good));
    ASSERT_EQ(Send(0x802, record), STATUS_SUCCESS);
    EXPECT_EQ(Get32(record, 0), std::uint32_t(STATUS_INVALID_HANDLE));
    EXPECT_NE(device->ChannelSlot(0).event, nullptr);
    for (int n = 1; n < 4; ++n)
        EXPECT_EQ(device->ChannelSlot(n).event, nullptr) << n;
}

TEST_F(CaptureRequestTest, ThePciConfigurationWriteTakesOnlyLatencyAndBusGrants)
{
    std::vector<std::uint8_t> image = Record();
    ASSERT_EQ(Send(0x829, image), STATUS_SUCCESS);
    // This must be a copy: a reference would follow the write below and be compared with itself.
    const std::array<std::uint8_t, 256> before = PciBus::Slot(pdo).config.configSpace;
    EXPECT_EQ(std::vector<std::uint8_t>(image.begin(), image.end()),
              std::vector<std::uint8_t>(before.begin(), before.begin() + 68));
    // XOR with a nonzero value changes every byte, so each offset the driver takes shows up.
    for (std::uint8_t& byte : image)
        byte = std::uint8_t(byte ^ 0x5A);
    ASSERT_EQ(Send(0x828, image), STATUS_SUCCESS);
    const std::array<std::uint8_t, 256>& after = PciBus::Slot(pdo).config.configSpace;
    for (std::size_t offset = 0; offset < 256; ++offset) {
        // In the PCI header 0x0D is the latency timer, 0x3E the minimum grant and 0x3F the maximum
        // latency. The loop also covers the bytes past the 68 of the image, which must stay as
        // they were.
        const bool taken = offset == 0x0D || offset == 0x3E || offset == 0x3F;
        EXPECT_EQ(after[offset], taken ? std::uint8_t(before[offset] ^ 0x5A) : before[offset]) << offset;
    }
}

TEST_F(CaptureRequestTest, RegisterAccessStaysInTheWindowAndWritesOnlyToTheCallersMemory)
{
    // A record below 4 GB, so that its address fits the record's 32-bit field.
    void* low = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    ASSERT_NE(low, MAP_FAILED);
    auto* record = static_cast<std::uint8_t*>(low);
    const auto lowAddress = std::uint32_t(reinterpret_cast<std::uintptr_t>(low));
    // The record holds a 16-bit register offset at 8, a data byte at 10 and a 32-bit target
    // address at 12. It is refilled on each call so that no result carries over from the one
    // before.
    auto send = [&](std::uint32_t function, std::uint16_t offset, std::uint32_t target) {
        std::memset(record, 0xEE, 32);
        std::memcpy(record + 8, &offset, 2);
        record[10] = 0xA7;
        std::memcpy(record + 12, &target, 4);
        return process.DeviceIoControl(handle, Code(function), nullptr, 0, record, 32, nullptr);
    };
    auto status = [&] {
        std::uint32_t value;
        std::memcpy(&value, record, 4);
        return value;
    };
    ASSERT_EQ(send(0x81A, 0x0D4, 0), STATUS_SUCCESS);
    EXPECT_EQ(board->Chip(0).Peek(0x0D4), 0xA7u);
    // The target is byte 20 of the record itself, past the fields and inside the 32 bytes passed.
    // On success the status word keeps its filler.
    ASSERT_EQ(send(0x819, 0x0D4, lowAddress + 20), STATUS_SUCCESS);
    EXPECT_EQ(record[20], 0xA7);
    EXPECT_EQ(status(), 0xEEEEEEEEu);

    // 0x1000 is refused as outside the register window, and 0xFFFF below is the largest offset the
    // 16-bit field can hold.
    ASSERT_EQ(send(0x81A, 0x1000, 0), STATUS_SUCCESS);
    EXPECT_EQ(status(), std::uint32_t(STATUS_INVALID_PARAMETER));
    EXPECT_TRUE(board->Chip(0).Writes(0x1000).empty());
    ASSERT_EQ(send(0x819, 0xFFFF, lowAddress + 20), STATUS_SUCCESS);
    EXPECT_EQ(status(), std::uint32_t(STATUS_INVALID_PARAMETER));
    EXPECT_EQ(record[20], 0xEE);
    // Past the record, and memory the caller was never given.
    for (std::uint32_t target : {lowAddress + 32, 0x10000u}) {
        // The first target is the byte right after the 32-byte record. Its page is mapped and
        // writable, so the refusal must come from the bounds of the buffer. Byte 32 keeps the zero
        // that mmap gave it.
        ASSERT_EQ(send(0x819, 0x0D4, target), STATUS_SUCCESS);
        EXPECT_EQ(status(), std::uint32_t(kAccessViolation));
        EXPECT_EQ(record[32], 0);
    }
    ::munmap(low, 4096);
}

TEST_F(CaptureRequestTest, CaptureParametersOutsideWhatTheFrameBufferHoldsChangeNothing)
{
    struct Case {
        std::uint32_t standard, format, code;
        NTSTATUS status;
    };
    // Packed 640 x 480 is 307,200 pixels and fills the buffer, so packed 720 x 480 with 345,600
    // cannot fit. Planar takes fewer bytes per pixel and does fit at that size.
    const Case cases[] = {
        {2, 1, 2, DRIVER_INVALID_VIDEO_SOURCE},
        {0, 5, 2, DRIVER_INVALID_PIXEL_FORMAT},
        {0, 1, 11, DRIVER_CHANNEL_RESOLUTION_NOT_COMPATIBLE},
        {0, 0, 5, DRIVER_CHANNEL_RESOLUTION_NOT_COMPATIBLE}, // packed 720 x 480
        {0, 4, 4, DRIVER_CHANNEL_RESOLUTION_NOT_COMPATIBLE}, // RGB24 640 x 480
        {0, 3, 4, DRIVER_CHANNEL_RESOLUTION_NOT_COMPATIBLE}, // RGB32 640 x 480
        {1, 0, 4, STATUS_SUCCESS}, // packed 640 x 480 fills it exactly
        {1, 1, 5, STATUS_SUCCESS}, // planar 720 x 480
    };
    int resets = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        std::vector<std::uint8_t> record = Record();
        Put32(record, 8, c.standard);
        Put32(record, 12, c.format);
        // Channels 0 to 2 get code 2 in every case, so a single unfit channel is enough to refuse
        // the whole request.
        for (std::size_t n = 0; n < 4; ++n)
            Put32(record, 16 + 4 * n, n == 3 ? c.code : 2);
        ASSERT_EQ(Send(0x803, record), STATUS_SUCCESS);
        EXPECT_EQ(Get32(record, 0), std::uint32_t(c.status));
        // The count stays 0 through the six refusals and then goes to 1 and 2, one reset for each
        // accepted request.
        resets += NT_SUCCESS(c.status) ? 1 : 0;
        EXPECT_EQ(board->Chip(0).Resets(), resets);
        // Channel 3 keeps code 2 through the refusals, then takes 4 and 5 from the two accepted
        // cases.
        EXPECT_EQ(device->ChannelSlot(3).resolutionCode, NT_SUCCESS(c.status) ? c.code : resets ? 4u : 2u);
    }
}

} // namespace
