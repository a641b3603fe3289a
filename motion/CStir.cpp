/*
 * Maps a block to a motion cell, compares its SAD with the threshold of the level and stores 1 or
 * 0 there. Motion in a watched cell also raises the check flag and a counter that decides, with
 * the level, on the record flag. Reading a flag clears that flag but not the counter, which runs
 * for the detector's whole life.
 */
#include "motion/CStir.h"

#include <limits>

namespace {

constexpr int kThresholds[10] = {1400, 1250, 1100, 950, 800, 750, 700, 650, 600, 550};
constexpr int kDefaultThreshold = 800;

} // namespace

int CStir::CalcBlockNum(int macroblock, int block, MdMode layout)
{
    switch (layout) {
    case kMdMode8x8Cells: {
        static constexpr int kBlockOffset[4] = {0, 1, 40, 41};
        if (block < 0 || block > 3)
            return -1;
        // A macroblock row covers two rows of 40 cells, hence 80 per row and 40 for the lower
        // blocks: macroblock 21, block 3 gives 80 + 2 + 41 = 123.
        return 80 * (macroblock / 20) + 2 * (macroblock % 20) + kBlockOffset[block];
    }
    case kMdModeMacroblocks640:
    case kMdModeMacroblocks720: return macroblock;
    default: return 0;
    }
}

int CStir::ReturnSensitivityValue(int level)
{
    return level >= 0 && level <= 9 ? kThresholds[level] : kDefaultThreshold;
}

void CStir::ReturnMdBlock(MdResultGrid& results, int channel, MdMode layout, int macroblock, int block, int sad,
                          int level, const MdBlockGrid& masks)
{
    const int cell = CalcBlockNum(macroblock, block, layout);
    if (channel < 0 || channel >= kMdChannels || cell < 0 || cell >= kMdCells)
        return;
    if (sad <= ReturnSensitivityValue(level)) {
        results[channel][cell].store(0, std::memory_order_relaxed);
        return;
    }
    results[channel][cell].store(1, std::memory_order_relaxed);
    const int region = masks[channel][cell];
    if (region < 1 || region > 10)
        return;
    // Only the first three matter; a recorder running for days must not overflow.
    if (motionCount_ < std::numeric_limits<int>::max())
        ++motionCount_;
    motionCheck_ = true;
    // A level below 0 meets none of these conditions, so it raises the check flag but never the
    // record flag.
    if (level >= 4 || ((level == 2 || level == 3) && motionCount_ >= 2) ||
        ((level == 0 || level == 1) && motionCount_ >= 3))
        record_ = true;
}

bool CStir::bReturnMotionCheck()
{
    const bool flag = motionCheck_;
    motionCheck_ = false;
    return flag;
}

int CStir::bGetMDRecord()
{
    const int flag = record_ ? 1 : 0;
    record_ = false;
    return flag;
}
