// Bus transactions of the display board's chip layer on the board model:
// a layout change (112 split-controller writes), a page change, one decoder
// initialisation (96 I2C writes at 400 kHz) and one presence pass (16 status
// reads). Host CPU per operation is the benchmark's time; the counters give
// the transactions and the bus time on the model's clock. The I2C operations
// wait for the chip's completion interrupt; the waiting thread runs the
// clock's due events itself, so the interrupt and its deferred call come on
// that thread (the ".../process_time" rows also count the rig's clock pump).
#include <benchmark/benchmark.h>

#include "drivers/display/KPresenceWatch.h"
#include "drivers/display/testing/DisplayBoardRig.h"

using display_testing::DisplayBoardRig;

namespace {

// Bus time of the logged I2C transfers at 400 kHz: 9 bits a byte (a read's
// byte too) and 2 for start and stop.
double I2cBusMicroseconds(const std::vector<hwmodel::DisplayBoardModel::I2cRecord>& log)
{
    double bits = 0;
    for (const auto& record : log) {
        const bool read = record.bytes.size() == 1 && (record.bytes[0] & 1u);
        bits += 9.0 * double(record.bytes.size() + (read ? 1 : 0)) + 2;
    }
    return bits / 0.4;
}

void Report(benchmark::State& state, DisplayBoardRig& rig, std::int64_t startTicks,
            const hwmodel::DisplayBoardModel::Counters& before)
{
    const auto after = rig.board.Count();
    const double ops = double(state.iterations());
    const auto gpio = double((after.gpioWrites - before.gpioWrites) + (after.gpioReads - before.gpioReads));
    const auto splitWrites = double(after.splitWrites - before.splitWrites);
    state.counters["split_writes_per_op"] = splitWrites / ops;
    if (splitWrites > 0)
        state.counters["gpio_accesses_per_write"] = gpio / splitWrites;
    state.counters["gpio_accesses_per_op"] = gpio / ops;
    state.counters["i2c_transfers_per_op"] = double(after.i2cTransfers - before.i2cTransfers) / ops;
    state.counters["bus_time_us_per_op"] =
        double(rig.kernel.Clock().Now() - startTicks) / double(kmodel::VirtualClock::kTicksPerUs) / ops;
}

void BM_SetSplitMode(benchmark::State& state)
{
    DisplayBoardRig rig;
    rig.StartChip();
    const auto before = rig.board.Count();
    const std::int64_t start = rig.kernel.Clock().Now();
    int mode = 0;
    for (auto _ : state)
        rig.split->SetSplitMode(mode++ & 7);
    Report(state, rig, start, before);
}
BENCHMARK(BM_SetSplitMode)->Unit(benchmark::kMicrosecond);

void BM_SetPage(benchmark::State& state)
{
    DisplayBoardRig rig;
    rig.StartChip();
    rig.split->SetSplitMode(6);
    const auto before = rig.board.Count();
    const std::int64_t start = rig.kernel.Clock().Now();
    int page = 0;
    for (auto _ : state)
        rig.split->SetPage(page++ & 3);
    Report(state, rig, start, before);
}
BENCHMARK(BM_SetPage)->Unit(benchmark::kMicrosecond);

// Runs an operation that goes over the I2C bus; the transfers and their bus
// time come from the model's log, which is emptied outside the timing.
template <class Operation>
void MeasureI2c(benchmark::State& state, DisplayBoardRig& rig, Operation operation)
{
    rig.board.ClearLogs();
    double busUs = 0, transfers = 0;
    int n = 0;
    for (auto _ : state) {
        operation(n++);
        state.PauseTiming();
        const auto log = rig.board.I2cLog();
        busUs += I2cBusMicroseconds(log);
        transfers += double(log.size());
        rig.board.ClearLogs();
        state.ResumeTiming();
    }
    state.counters["i2c_transfers_per_op"] = transfers / double(state.iterations());
    state.counters["bus_time_us_per_op"] = busUs / double(state.iterations());
}

void BM_DecoderInitialisation(benchmark::State& state)
{
    DisplayBoardRig rig;
    rig.StartChip();
    rig.StartDecoders();
    MeasureI2c(state, rig, [&](int n) { rig.decoders->Reinitialise(n & 15); });
}
BENCHMARK(BM_DecoderInitialisation)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecoderInitialisation)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->Name(
    "BM_DecoderInitialisation/process_time");

void BM_PresencePass(benchmark::State& state)
{
    DisplayBoardRig rig;
    rig.StartChip();
    rig.StartDecoders();
    rig.split->SetSplitMode(0);
    rig.split->SetPage(0);
    KPresenceWatch watch;
    watch.SetObjects(rig.decoders.get(), rig.split.get());
    watch.SetEnable(true);
    std::uint16_t status = 0;
    watch.AttachStatus(&status);
    MeasureI2c(state, rig, [&](int) { watch.Pass(); });
}
BENCHMARK(BM_PresencePass)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PresencePass)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->Name(
    "BM_PresencePass/process_time");

} // namespace
