#pragma once
#include "motion/MdBlockGrid.h"

// Motion detector: turns the motion-compensated SAD of a luma 8x8 block into
// the verdict of one motion cell of the channel's results, and raises a
// motion-check flag and a record flag when the cell is watched.
//
// The counter and the two flags belong to each detector (one per encoder), so
// one channel's encoder never reads or clears the flags raised for another.
class CStir {
public:
    CStir() = default;
    CStir(const CStir&) = default;
    CStir& operator=(const CStir&) = default;

    // Virtual operations in the order callers bind them.

    // Writes the verdict of block `block` of macroblock `macroblock` into
    // results[channel][cell]: 1 when `sad` is above the level's threshold,
    // else 0. Motion in a cell whose mask is 1..10 raises the check flag and,
    // by level and count, the record flag. A channel outside 0..15 or a cell
    // outside the grid is ignored.
    virtual void ReturnMdBlock(MdResultGrid& results, int channel, MdMode layout, int macroblock, int block,
                               int sad, int level, const MdBlockGrid& masks);
    // The motion-check flag; reading clears it.
    virtual bool bReturnMotionCheck();
    // The record flag (0 or 1); reading clears it.
    virtual int bGetMDRecord();
    // The motion cell of a luma block under a layout code, -1 when a layout-2
    // block number lies outside 0..3.
    virtual int CalcBlockNum(int macroblock, int block, MdMode layout);
    // The SAD threshold of a sensitivity level (0..9; 800 for any other).
    virtual int ReturnSensitivityValue(int level);
    virtual ~CStir() = default;

private:
    int motionCount_ = 0;
    bool motionCheck_ = false;
    bool record_ = false;
};
