/*
 * Shows the store drives as rows with check boxes and converts between the ticks and drive
 * letters. Init builds the rows and stores each letter as item data; the tick methods then walk
 * the rows, get the letter back through LetterAt and map it to a mask bit. Init has to run before
 * ticks are set, because it discards the old rows and starts the new ones unticked.
 */
#include "ui/controls/CDriveListCtrl.h"

#include <cctype>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <QHeaderView>
#include <QStyle>

#include "platform/Drives.h"

namespace {

constexpr int kLetterRole = Qt::UserRole;

// Valid for 'A' to 'Z' only, which fit in bits 0 to 25; 'C' gives 1 << 2 = 4.
std::uint32_t BitOf(char letter) { return std::uint32_t{1} << (letter - 'A'); }

} // namespace

CDriveListCtrl::CDriveListCtrl(QWidget* parent) : QTreeWidget(parent)
{
    // A report view with one column, no header, one row selectable at a time.
    setColumnCount(1);
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSortingEnabled(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
}

void CDriveListCtrl::Init(int iconSize, unsigned typeMask)
{
    clear();
    const int side = iconSize == 32 ? 32 : 16;
    setIconSize(QSize(side, side));
    const QIcon icon = style()->standardIcon(QStyle::SP_DriveHDIcon);

    const auto table = platform::CurrentDriveTable();
    // Without a drive table the list simply stays empty.
    if (table) {
        for (char letter : table->PresentLetters()) {
            if (!table->IsFixedDrive(letter) || (typeMask & kFixed) == 0)
                continue;
            // The folder may have gone since the table looked; such a drive
            // cannot be described and is left out.
            const auto root = table->Root(letter);
            // The error_code overload reports a failed lookup as false instead of throwing out of
            // the loop.
            std::error_code error;
            if (!root || !std::filesystem::is_directory(*root, error))
                continue;
            // Constructing the item with the tree as parent appends the row and hands it to the
            // tree, which deletes it in clear().
            auto* item = new QTreeWidgetItem(this);
            item->setText(0, QStringLiteral("%1: (%2)").arg(QChar::fromLatin1(letter), QString::fromStdString(*root)));
            item->setIcon(0, icon);
            item->setData(0, kLetterRole, QChar::fromLatin1(letter));
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            // Qt draws a check box only once a check state has been set, so this line is needed
            // besides the flag.
            item->setCheckState(0, Qt::Unchecked);
        }
    }
    resizeColumnToContents(0);
}

char CDriveListCtrl::LetterAt(int row) const
{
    const QTreeWidgetItem* item = topLevelItem(row);
    return item ? item->data(0, kLetterRole).toChar().toLatin1() : 0;
}

void CDriveListCtrl::SetCheckedMask(std::uint32_t mask)
{
    for (int row = 0; row < topLevelItemCount(); ++row)
        topLevelItem(row)->setCheckState(0, (mask & BitOf(LetterAt(row))) ? Qt::Checked : Qt::Unchecked);
}

void CDriveListCtrl::SetCheckedLetters(const char* letters)
{
    std::uint32_t mask = 0;
    // A null or empty string leaves the mask 0 and so unticks every row. "cD" gives 4 | 8 = 12.
    for (const char* p = letters; p && *p; ++p) {
        // toupper is undefined for negative values other than EOF, hence the cast to unsigned
        // char.
        const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
        // Other characters are dropped here, before BitOf could shift by an invalid amount.
        if (platform::IsDriveLetter(upper))
            mask |= BitOf(upper);
    }
    SetCheckedMask(mask);
}

std::uint8_t CDriveListCtrl::GetCheckedCount() const
{
    std::uint8_t count = 0;
    for (int row = 0; row < topLevelItemCount(); ++row)
        count += topLevelItem(row)->checkState(0) == Qt::Checked;
    return count;
}

void CDriveListCtrl::GetCheckedMask(std::uint32_t* mask) const
{
    // A null pointer is ignored; otherwise the mask is cleared first, as the loop only adds bits.
    if (!mask)
        return;
    *mask = 0;
    for (int row = 0; row < topLevelItemCount(); ++row)
        if (topLevelItem(row)->checkState(0) == Qt::Checked)
            *mask |= BitOf(LetterAt(row));
}

void CDriveListCtrl::GetCheckedLetters(char* letters) const
{
    if (!letters)
        return;
    int n = 0;
    // 26 letters at most, then the zero.
    for (int row = 0; row < topLevelItemCount() && n < 26; ++row)
        if (topLevelItem(row)->checkState(0) == Qt::Checked)
            letters[n++] = LetterAt(row);
    letters[n] = '\0';
}
