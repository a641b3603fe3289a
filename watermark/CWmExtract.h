#pragma once
#include "WmPattern.h"

// Checks the DC parity of one block against the library's own tables.
class CWmExtract {
public:
    CWmExtract() = default;
    CWmExtract(const CWmExtract&) = default;
    CWmExtract& operator=(const CWmExtract&) = default;

    // True when `level` has the parity of the block's mark bit. The pattern
    // is not read: the library checks against its own tables. `cellCount` 300
    // checks a 320x240 picture block by block; 1200 and 1350 check the first
    // cell of the tables for those picture sizes; any other count, a level of
    // 255 or a block without a cell passes.
    virtual bool wmDecoding(const WmMask& pattern, int cellCount, int macroblock, int block, int level);
    virtual ~CWmExtract() = default;

    // The cell of the last 300-cell check.
    int LastRow() const { return row_; }
    int LastColumn() const { return column_; }

private:
    int column_ = 0;
    int row_ = 0;
};
