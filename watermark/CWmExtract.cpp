/*
 * Looks up the mark bit for a block and compares it with the parity of the given level, passing
 * whatever it has no bit for.
 */
#include "watermark/CWmExtract.h"

#include "watermark/WmTables.h"

bool CWmExtract::wmDecoding(const WmMask& /*pattern*/, int cellCount, int macroblock, int block, int level)
{
    // The embedder leaves 255 as it is, so its parity says nothing.
    if (level == 255)
        return true;
    int bit = 0;
    switch (cellCount) {
    case 300: {
        // A block number outside 0..3 is checked against the picture's first cell.
        WmCell cell{0, 0};
        if (block >= 0 && block <= 3 &&
            (macroblock < 0 || macroblock >= 300 || !WmCellOfBlock(2, macroblock, block, cell)))
            return true;
        // Set for count 300 alone; the other counts leave the last cell as it was.
        row_ = cell.row;
        column_ = cell.column;
        bit = wm_tables::Table1200()[cell.row][cell.column];
        break;
    }
    case 1200: bit = wm_tables::Table1200Macroblocks()[0][0]; break;
    case 1350: bit = wm_tables::Table1350Macroblocks()[0][0]; break;
    default: return true;
    }
    if (bit == 0)
        return (level & 1) == 0;
    if (bit == 1)
        return (level & 1) != 0;
    return true;
}
