#pragma once
#include <string>
#include <vector>

// What the Maintenance page shows of the machine and of the installation,
// apart from the page so that it can be read without a window.

// The processor's brand string (the extended identification leaves
// 0x80000002 to 0x80000004) without leading blanks; "Unknown type" when the
// processor has none.
std::string ProcessorBrandText();

// "%d MB (free) /  %d MB (total)" of the physical memory (bytes >> 20).
std::string MemoryText(unsigned long long availableBytes, unsigned long long totalBytes);
// The same of this machine now (available and total memory).
std::string MemoryText();

// The board line: our model name for the board type (one for a recorder with
// a display board, one without), a dash, the series number and the channel
// count in two digits, then " Audio <audio devices>+<1 with the sound card,
// else 0>Ch"; a board type without a model gives "Unknown(%d Ch) Audio %d+%dCh".
std::string BoardTypeText(int boardType, bool displayBoard, int channels, int audioDevices, bool soundCard);

// One row of the installed-file list.
struct ProgramFileRow {
    std::string path; // the full path
    std::string size; // " %d KB"
    std::string time; // last write, local time, "%04d-%02d-%02d %02d:%02d"
};

// The recorder's program and library files in `installPath` (ending with the
// separator), in their fixed order, each only when it exists and can be read.
std::vector<ProgramFileRow> ListProgramFiles(const std::string& installPath);
// The file names the list looks for, in order.
const std::vector<std::string>& ProgramFileNames();
