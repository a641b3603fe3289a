/*
 * Offers a short list of permitted fonts, each shown with its name and a sample in its own face.
 * FillFontList takes faces from the replaceable source, keeps those IsAllowedFace accepts and
 * stores name and type in the combo box items. MeasureItem records the widest name and sample, and
 * DropDownWidth and DrawItem depend on those widths, so the items are measured before the list is
 * drawn. DrawItem serves both the list, through the delegate, and the closed field, through
 * paintEvent.
 */
#include "ui/controls/CFontComboBox.h"

#include <iconv.h>

#include <array>

#include <QAbstractItemDelegate>
#include <QAbstractItemView>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStylePainter>

#include "ui/Dc.h"
#include "ui/Fonts.h"
#include "ui/Module.h"

namespace {

// The allowed faces as the settings file and the original enumeration spell
// them: plain ASCII, and the Korean faces DotumChe and GulimChe in code page 949.
const std::array<std::string, 5> kAllowedFaces = {
    "Tahoma", "Arial", "Impact", "\xB5\xB8\xBF\xF2\xC3\xBC", "\xB1\xBC\xB8\xB2\xC3\xBC",
};

// `text` in code page 949; empty when it has no such spelling.
std::string ToCodePage949(const QString& text)
{
    // A local copy is needed because iconv takes a pointer to non-const input and advances it.
    QByteArray utf8 = text.toUtf8();
    iconv_t cd = iconv_open("CP949", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return {};
    // Code page 949 uses at most two bytes for a character and UTF-8 at least one, so this size
    // suffices. A name of three Hangul syllables is 9 bytes in UTF-8, gets a buffer of 22 and is
    // cut to 6 at the end.
    std::string out(static_cast<std::size_t>(utf8.size()) * 2 + 4, '\0');
    char* in = utf8.data();
    std::size_t inLeft = static_cast<std::size_t>(utf8.size());
    char* o = out.data();
    std::size_t outLeft = out.size();
    const std::size_t converted = iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv_close(cd);
    // Checked after iconv_close so that the failure path releases the descriptor too.
    if (converted == static_cast<std::size_t>(-1) || inLeft != 0)
        return {};
    out.resize(out.size() - outLeft);
    return out;
}

// Must stay Qt::UserRole, the role under which addItem stores its user data.
constexpr int kTypeRole = Qt::UserRole;

// The owner-draw operations of the drop-down list.
class FontItemDelegate : public QAbstractItemDelegate {
public:
    // The combo box is also the parent, so it deletes the delegate and the raw pointer does not
    // outlive its target.
    explicit FontItemDelegate(CFontComboBox* combo) : QAbstractItemDelegate(combo), m_combo(combo) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const bool selected = option.state & QStyle::State_Selected;
        const bool focused = option.state & QStyle::State_HasFocus;
        m_combo->DrawItem(*painter, option.rect, index.row(), selected, focused, false);
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        // Measured first, since this call may raise the widths that DropDownWidth adds up.
        const int height = m_combo->MeasureItem(index.row());
        return QSize(m_combo->DropDownWidth(), height);
    }

private:
    CFontComboBox* m_combo;
};

} // namespace

const QString& CFontComboBox::SampleText()
{
    static const QString sample = QStringLiteral("abcdeABCDE");
    return sample;
}

CFontComboBox::CFontComboBox(QWidget* parent) : QComboBox(parent)
{
    setFont(ui::defaultGuiFont());
    setItemDelegate(new FontItemDelegate(this));
    // Only the default source is installed here; the list stays empty until FillFontList is
    // called.
    m_source = [] {
        std::vector<Face> faces;
        for (const QString& name : ui::availableFaces())
            faces.push_back({name, kTrueType}); // every stand-in face is TrueType
        return faces;
    };
}

// Takes effect at the next FillFontList; an empty function then gives an empty list.
void CFontComboBox::SetFaceSource(FaceSource source) { m_source = std::move(source); }

bool CFontComboBox::IsAllowedFace(const QString& name)
{
    const std::string spelled = ToCodePage949(name);
    if (spelled.empty())
        return false;
    // The comparison is byte for byte, so a name differing only in case is refused.
    for (const std::string& allowed : kAllowedFaces)
        if (spelled == allowed)
            return true;
    return false;
}

void CFontComboBox::FillFontList()
{
    const QImage list = ui::loadBitmap(kImageListBitmap);
    // A bitmap that fails to load leaves m_images null, and DrawItem then omits the type picture.
    m_images = list.isNull() ? QImage() : ui::keyToAlpha(list, 0xFFFFFF);

    clear();
    for (const Face& face : m_source ? m_source() : std::vector<Face>{})
        if (IsAllowedFace(face.name))
            addItem(face.name, face.type);
    setCurrentIndex(count() > 0 ? 0 : -1);
}

int CFontComboBox::ItemType(int index) const
{
    // An index out of range yields 0, which has no type flags set.
    return index >= 0 && index < count() ? itemData(index, kTypeRole).toInt() : 0;
}

QFont CFontComboBox::ItemFont(int index) const
{
    return ui::makeFont(itemText(index).toStdString(), kFontHeight, 400);
}

int CFontComboBox::MeasureItem(int index)
{
    if (index >= 0 && index < count()) {
        // The maxima are only raised here, so measuring an item again is harmless. The name is
        // measured in the GUI font and the sample in the item's own font, matching how DrawItem
        // draws them.
        m_widestName = std::max(m_widestName, QFontMetrics(ui::defaultGuiFont()).horizontalAdvance(itemText(index)));
        m_widestSample = std::max(m_widestSample, QFontMetrics(ItemFont(index)).horizontalAdvance(SampleText()));
    }
    // The font's height is the cell height it was made with.
    return kFontHeight + 4;
}

int CFontComboBox::DropDownWidth() const
{
    // DrawItem puts the sample 35 pixels plus the name width from the left, and 15 + 20 covers
    // that offset. With a scroll bar of 16, a name of 60 and a sample of 80 the total is 191; the
    // sample ends at 175, clear of the scroll bar.
    return style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this) + 15 + m_widestName + m_widestSample + 20;
}

void CFontComboBox::DrawItem(QPainter& painter, const QRect& rect, int index, bool selected, bool focused,
                             bool inField)
{
    painter.save();
    if (index >= 0 && index < count()) {
        const QPalette& pal = palette();
        const QColor background = selected ? pal.color(QPalette::Highlight) : pal.color(QPalette::Base);
        const QColor text = selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text);
        const QColor sample = selected ? pal.color(QPalette::HighlightedText) : ui::toQColor(kSampleColor);
        painter.fillRect(rect, background);
        const int left = rect.left(), top = rect.top();
        if ((ItemType(index) & kTrueType) && !m_images.isNull())
            painter.drawImage(QPoint(left + 5, top + 4), m_images, QRect(0, 0, kImageWidth, m_images.height()));

        const QString name = itemText(index);
        const QFont nameFont = font();
        painter.setFont(nameFont);
        painter.setPen(text);
        painter.drawText(QRect(left + 25, top, rect.width(), rect.height()), Qt::AlignLeft | Qt::AlignVCenter, name);

        // In the list the samples line up in one column after the widest name; in the closed field
        // the sample directly follows its own name.
        const int nameWidth = inField ? QFontMetrics(nameFont).horizontalAdvance(name) : m_widestName;
        painter.setFont(ItemFont(index));
        painter.setPen(sample);
        const int x = left + 35 + nameWidth;
        // QRect::right() is left + width - 1, hence the + 1. A rectangle at 0 that is 150 wide
        // with a name of 60 gives x = 95 and 55 pixels for the sample; a field too narrow gives 0
        // rather than a negative width.
        painter.drawText(QRect(x, top, std::max(0, rect.right() + 1 - x), rect.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, SampleText());
    }
    if (focused) {
        // Drawn last so that the item's fill does not cover it.
        painter.setPen(QPen(palette().color(QPalette::Text), 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        // A one-pixel outline extends one pixel beyond the rectangle's width and height, so both
        // are reduced to keep it inside the item.
        painter.drawRect(rect.adjusted(0, 0, -1, -1));
    }
    painter.restore();
}

void CFontComboBox::showPopup()
{
    // All the items are measured before the popup opens, so its width and the sample column
    // already suit the widest entry.
    for (int i = 0; i < count(); ++i)
        MeasureItem(i);
    view()->setMinimumWidth(DropDownWidth());
    QComboBox::showPopup();
}

void CFontComboBox::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // Text and icon are cleared because DrawItem supplies the field's contents; the style draws
    // just the control around them.
    option.currentText.clear();
    option.currentIcon = QIcon();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    MeasureItem(currentIndex());
    // Keyboard focus is passed as the selected state, so a focused field shows highlight colours
    // and no dotted frame. With no current item the index is -1 and nothing is drawn in the field.
    DrawItem(painter, field, currentIndex(), hasFocus(), false, true);
}
