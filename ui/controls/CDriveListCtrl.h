#pragma once
#include <cstdint>

#include <QTreeWidget>

// The store page's list of drives with check boxes: one row per store drive
// of the process's drive table (platform/Drives.h), showing the letter and
// its folder with the fixed-drive icon, ticked by drive mask or by letters.
// A drive's bit in a mask is 1 << (letter - 'A').
class CDriveListCtrl : public QTreeWidget {
    Q_OBJECT
public:
    // Drive types of the mask given to Init. Store drives are always fixed
    // drives; the other types never occur.
    static constexpr unsigned kFixed = 0x01;
    static constexpr unsigned kCdRom = 0x02;
    static constexpr unsigned kRemovable = 0x04;
    static constexpr unsigned kRemote = 0x08;
    static constexpr unsigned kRamDisk = 0x10;

    explicit CDriveListCtrl(QWidget* parent = nullptr);

    // Lists the present drives whose type is in `typeMask`, in letter order;
    // a drive whose folder cannot be found is left out. Icon size 32 gives
    // large icons, any other value small ones.
    void Init(int iconSize, unsigned typeMask);

    // Ticks each drive whose bit is set in `mask`, unticks the others.
    void SetCheckedMask(std::uint32_t mask);
    // Ticks each drive whose letter occurs in `letters` (either case),
    // unticks the others.
    void SetCheckedLetters(const char* letters);

    std::uint8_t GetCheckedCount() const;
    // The letter bits of the ticked drives (0 when none).
    void GetCheckedMask(std::uint32_t* mask) const;
    // The letters of the ticked drives in list order, zero-terminated, into
    // the caller's 27 bytes.
    void GetCheckedLetters(char* letters) const;

    // The letter of row `row` (0 when there is no such row).
    char LetterAt(int row) const;
};
