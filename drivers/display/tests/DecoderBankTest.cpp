// Decoders, encoder and presence watch over the capture chip's I2C master,
// with a harness in place of the display device's interrupt path.
#include <thread>
#include <vector>

#include "drivers/display/KPresenceWatch.h"
#include "drivers/display/testing/DisplayTestSupport.h"

using namespace display_testing;
using hwmodel::DisplayBoardModel;
using hwmodel::I2cAnswer;

namespace {

// The decoders' initial registers 0x00 to 0x5F as documented.
std::vector<std::uint8_t> InitialTable()
{
    // These 19 values fill registers 0x00 to 0x12. The vector's index is the register number, so
    // each resize below moves on to the next documented register: zeros up to 0x3F, 0x82 at 0x40,
    // 0xFF up to 0x57, then eight values that end at 0x5F.
    std::vector<std::uint8_t> t = {0x00, 0x08, 0xC0, 0x3B, 0x00, 0x00, 0xE9, 0x0D,
                                   0xD8, 0x43, 0x80, 0x40, 0x40, 0x00, 0x01, 0x2A, 0x00, 0x08, 0xB1};
    t.resize(0x40, 0x00);
    t.push_back(0x82);
    t.resize(0x58, 0xFF);
    for (std::uint8_t v : {0x40, 0x54, 0x0A, 0x83, 0x00, 0x00, 0x00, 0x00})
        t.push_back(v);
    return t;
}

// Writes (3-byte transfers) to an address, as (register, value, pair select).
struct Write {
    int reg, value, select;
    // The defaulted comparison lets whole write lists be compared, so order, register, value and
    // selected decoder are checked together.
    bool operator==(const Write&) const = default;
};
// A register write is address, register and value, so the length test drops transfers of other
// sizes, such as the register-number transfer of a read. The order of the log is kept.
std::vector<Write> WritesTo(const std::vector<DisplayBoardModel::I2cRecord>& log, std::uint8_t address)
{
    std::vector<Write> writes;
    for (const auto& r : log)
        if (r.bytes.size() == 3 && r.bytes[0] == address)
            writes.push_back({r.bytes[1], r.bytes[2], r.pairSelect});
    return writes;
}

class DecoderBankTest : public DisplayBoardTest {
protected:
    DecoderBankTest()
    {
        // The order matters: the decoder bank and the encoder are built on the capture control and
        // split controller that StartChip creates. The logs are cleared last so that a test counts
        // its own transfers and split writes and not those of start-up.
        StartChip();
        StartDecoders();
        watch.SetObjects(decoders.get(), split.get());
        split->SetSplitMode(0);
        split->SetPage(0);
        board.ClearLogs();
    }
    // As a member of the derived fixture, the watch is destroyed before the rig's decoders and
    // split controller, to which it holds pointers.
    KPresenceWatch watch;
    std::uint16_t status = 0; // the attached caller's video-loss mask
};

TEST_F(DecoderBankTest, StartUpInitialisesEveryDecoderAndTheEncoder)
{
    const std::vector<std::uint8_t> table = InitialTable();
    ASSERT_EQ(table.size(), 96u);
    // The assertion stops at the first difference, as one wrong table would otherwise report
    // failures for up to 1,536 registers.
    for (int channel = 0; channel < 16; ++channel)
        for (int reg = 0; reg < 96; ++reg)
            ASSERT_EQ(board.DecoderRegister(channel, reg), table[std::size_t(reg)]) << channel << " " << reg;
    EXPECT_EQ(board.BusResets(), 1);
}

TEST_F(DecoderBankTest, EncoderReceivesItsThreeTablesInOrder)
{
    // A second encoder start-up, logged from the start.
    KTvEncoder again(*capture);
    // Construction does the whole start-up, so a second object replays it into the cleared log.
    // The expected list has 4 writes from 0x26, one at 0x3A and 38 from 0x5A to 0x7F, 43 in all.
    std::vector<Write> expected;
    int reg = 0x26;
    for (int v : {0x00, 0x00, 0x19, 0x1D})
        expected.push_back({reg++, v, 0});
    expected.push_back({0x3A, 0x13, 0});
    reg = 0x5A;
    for (int v : {0x89, 0x76, 0xA5, 0x2A, 0x2E, 0xAE, 0x00, 0x15, 0x3F, 0x1F, 0x7C, 0xF0, 0x21,
                  0x55, 0x56, 0x67, 0x58, 0x20, 0xF9, 0x00, 0x30, 0x00, 0x80, 0xE8, 0x10, 0x42,
                  0x03, 0x03, 0x05, 0x16, 0x04, 0x16, 0x18, 0x30, 0x40, 0x00, 0x00, 0x00})
        expected.push_back({reg++, v, 0});
    EXPECT_EQ(WritesTo(board.I2cLog(), 0x88), expected);
}

TEST_F(DecoderBankTest, LostVideoIsShownAndReturningVideoReinitialisesTheDecoder)
{
    watch.SetEnable(true);
    watch.AttachStatus(&status);
    board.SetNoVideo(3, true);
    EXPECT_TRUE(watch.Pass());
    EXPECT_EQ(status, 0x0008);
    // Split registers 10 and 11 hold one bit per cell, cells 0 to 7 in the first and 8 to 15 in
    // the second.
    EXPECT_EQ(board.SplitRegister(10), 0x08); // cell 3 shows no picture
    EXPECT_EQ(board.SplitRegister(11), 0x00);

    board.SetDecoderRegister(3, 0x0A, 0x99); // changed while it was away
    board.SetNoVideo(3, false);
    board.ClearLogs();
    EXPECT_TRUE(watch.Pass());
    EXPECT_EQ(status, 0x0000);
    EXPECT_EQ(board.SplitRegister(10), 0x00);
    // Returning video causes the full table to be written again, then register 0x03 once more with
    // bit 0x08 cleared: 0x3B becomes 0x33. The log must hold the table first, since its own 0x3B
    // would set the hold again.
    std::vector<Write> expected;
    const std::vector<std::uint8_t> table = InitialTable();
    for (int reg = 0; reg < 96; ++reg)
        expected.push_back({reg, table[std::size_t(reg)], 3});
    expected.push_back({0x03, 0x33, 3}); // gain hold released
    EXPECT_EQ(WritesTo(board.I2cLog(), 0x4A), expected);
    // The 0x99 written while video was away has been replaced by the table's value.
    EXPECT_EQ(board.DecoderRegister(3, 0x0A), 0x80);
    EXPECT_EQ(board.DecoderRegister(3, 0x03) & 0x08, 0);

    // The hold comes back on the next pass with a single write of 0x3B, and the pass after that
    // finds nothing to do. The gain is thus free for one period after video returns.
    board.ClearLogs();
    EXPECT_TRUE(watch.Pass());
    EXPECT_EQ(board.DecoderRegister(3, 0x03) & 0x08, 0x08); // held one period later
    EXPECT_EQ(WritesTo(board.I2cLog(), 0x4A), (std::vector<Write>{{0x03, 0x3B, 3}}));
    board.ClearLogs();
    EXPECT_TRUE(watch.Pass());
    EXPECT_TRUE(WritesTo(board.I2cLog(), 0x4A).empty());
}

TEST_F(DecoderBankTest, WithoutACallerTheCellsFollowButTheMaskIsNotPublished)
{
    watch.SetEnable(true);
    board.SetNoVideo(9, true);
    EXPECT_TRUE(watch.Pass());
    // Cell 9 is bit 1 of the second register, 9 - 8 = 1.
    EXPECT_EQ(board.SplitRegister(11), 0x02); // cell 9
    board.SetNoVideo(9, false);
    EXPECT_TRUE(watch.Pass());
    EXPECT_EQ(board.SplitRegister(11), 0x00);
    EXPECT_TRUE(WritesTo(board.I2cLog(), 0x48).empty()); // nothing re-initialised
    watch.AttachStatus(&status);
    // The watch takes the previous state from the caller's mask. Setting bit 9 by hand while
    // channel 9 has video looks like a return of video, so this pass clears the bit and
    // re-initialises the decoder: 96 table writes and one to release the gain hold.
    status = 0x0200;
    EXPECT_TRUE(watch.Pass());
    EXPECT_EQ(status, 0);
    EXPECT_EQ(WritesTo(board.I2cLog(), 0x48).size(), 97u);
}

TEST_F(DecoderBankTest, WithCaptureStoppedNoDecoderIsRead)
{
    // The watch is attached but not enabled, so the pass ends before it touches the bus and leaves
    // the caller's mask alone. The second half covers the other condition, enabled but without a
    // decoder bank.
    watch.AttachStatus(&status);
    board.SetNoVideo(1, true);
    EXPECT_FALSE(watch.Pass());
    EXPECT_EQ(board.Count().i2cTransfers, 0);
    EXPECT_EQ(status, 0);
    watch.SetEnable(true);
    watch.SetObjects(nullptr, split.get());
    EXPECT_FALSE(watch.Pass());
    EXPECT_EQ(board.Count().i2cTransfers, 0);
}

TEST_F(DecoderBankTest, AChannelOutsideTheBankReadsZeroWithoutATransfer)
{
    // The select pins still take 20 modulo 8 = 4, but reads and writes are dropped because the
    // bank has 16 channels. Without that check the access would reach a decoder belonging to
    // another channel.
    decoders->Select(20);
    EXPECT_EQ(decoders->ReadSelected(0x1F), 0);
    decoders->WriteSelected(0x0A, 0x55);
    EXPECT_EQ(board.PairSelect(), 4);
    decoders->Release();
    EXPECT_EQ(board.Count().i2cTransfers, 0);
}

TEST_F(DecoderBankTest, ADecoderThatNeverAcknowledgesCostsThreeAttempts)
{
    struct Case {
        I2cAnswer answer;
        int error;
    } cases[] = {{I2cAnswer::NotAcknowledged, KI2cMaster::NoAcknowledge}, {I2cAnswer::Silent, KI2cMaster::TimeOut}};
    for (const Case& c : cases) {
        board.ClearLogs();
        board.SetI2cAnswer(0x4A, c.answer);
        const std::uint8_t before = board.DecoderRegister(2, 0x0B);
        decoders->Select(2);
        decoders->WriteSelected(0x0B, 0x11);
        decoders->Release();
        // A write is one transfer, so three attempts give three. A silent decoder ends in a
        // time-out, which needs the clock pump to move the stepped clock.
        EXPECT_EQ(board.Count().i2cTransfers, 3);
        EXPECT_EQ(capture->I2c().LastError(), c.error);
        EXPECT_EQ(board.DecoderRegister(2, 0x0B), before);
        board.ClearLogs();
        // The preset 0xEE shows that a failed read really sets the result to 0. The count stays at
        // 3 and not 6 because the second transfer of a read is not tried after the first has
        // failed.
        std::uint8_t value = 0xEE;
        EXPECT_FALSE(capture->I2c().Read(0x4A, 0x1F, value));
        EXPECT_EQ(value, 0);
        EXPECT_EQ(board.Count().i2cTransfers, 3); // the first transfer of each attempt
    }
    board.SetI2cAnswer(0x4A, I2cAnswer::Acknowledged);
    std::uint8_t value = 0;
    // All decoders still hold 0x3B in this register from start-up, so the result does not depend
    // on which pair is selected. A success also clears the last error.
    EXPECT_TRUE(capture->I2c().Read(0x4A, 0x03, value));
    EXPECT_EQ(value, 0x3B);
    EXPECT_EQ(capture->I2c().LastError(), KI2cMaster::None);
}

TEST_F(DecoderBankTest, StandardRegistersFollowTheVideoFormat)
{
    const int regs[] = {0x08, 0x09, 0x12, 0x40, 0x5A};
    const int sixty[] = {0xD8, 0x43, 0xB1, 0x82, 0x0A};
    const int fifty[] = {0x98, 0x09, 0xB6, 0x02, 0x07};
    // Format 10 goes first because the start-up table already holds the values of format 9;
    // starting with 9 would pass even if SetStandard wrote nothing.
    for (int format : {10, 9}) {
        decoders->Select(12);
        decoders->SetStandard(format);
        decoders->Release();
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(board.DecoderRegister(12, regs[i]), format == 9 ? sixty[i] : fifty[i]) << format;
    }
}

TEST_F(DecoderBankTest, PresenceWatchThreadPublishesEveryPeriodUntilStopped)
{
    watch.SetEnable(true);
    watch.AttachStatus(&status);
    board.SetNoVideo(5, true);
    ASSERT_EQ(watch.Thread().Start(KPresenceWatch::Routine, &watch), kmodel::STATUS_SUCCESS);
    // Bounded by a host deadline: the pump moves the clock while the thread waits.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The loop polls the split register and not status, which is a plain variable that the watch
    // thread writes. status is read further down, once the thread has ended.
    while (board.SplitRegister(10) != 0x20 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(board.SplitRegister(10), 0x20);
    watch.RequestStop();
    while (!watch.Thread().Terminated() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The thread works on members of this fixture, so the test must see it ended before they are
    // destroyed.
    ASSERT_TRUE(watch.Thread().Terminated());
    EXPECT_EQ(watch.Thread().ExitStatus(), kmodel::STATUS_SUCCESS);
    EXPECT_EQ(status, 0x0020);
}

// The decoder select on one thread against split-controller writes on
// another: the shared GPIO lock keeps every pin of both.
TEST_F(DecoderBankTest, DecoderSelectAndSplitWritesLoseNoPin)
{
    // The selecting thread records a mismatch in an atomic flag, and the main thread checks it
    // after the join.
    std::atomic<bool> wrong{false};
    std::thread selector([&] {
        for (int i = 0; i < 400; ++i) {
            decoders->Select(i % 16);
            // Sixteen channels share eight select values, so channel 11 shows 3. A split write
            // that disturbed the select pins between Select and Release would show up here.
            if (board.PairSelect() != (i % 16) % 8)
                wrong = true;
            decoders->Release();
        }
    });
    for (int i = 0; i < 400; ++i)
        split->WriteRegister(96 + i % 32, std::uint8_t(i));
    selector.join();
    EXPECT_FALSE(wrong.load());
    const auto writes = board.SplitWrites();
    // Exactly 400 entries means that no split write was lost or doubled. The comparison then
    // checks order and content: i = 300 is register 96 + 12 = 108 with value 44, as the value
    // wraps at 256.
    ASSERT_EQ(writes.size(), 400u);
    for (int i = 0; i < 400; ++i)
        ASSERT_EQ(writes[std::size_t(i)], (std::pair<int, std::uint8_t>(96 + i % 32, std::uint8_t(i)))) << i;
}

} // namespace
