#pragma once
#include <functional>
#include <string>
#include <vector>

#include <QComboBox>
#include <QImage>
#include <QString>

#include "ui/Color.h"

class QPainter;

// The channel page's list of caption faces: the faces the recorder allows
// that the machine has, each drawn with its name and a sample in its own face.
// Items are 20 pixels high.
class CFontComboBox : public QComboBox {
    Q_OBJECT
public:
    // A face as the font enumeration reports it.
    struct Face {
        QString name;
        int type = 0; // bit kTrueType: a TrueType face
    };
    using FaceSource = std::function<std::vector<Face>()>;

    static constexpr int kTrueType = 0x04;
    static constexpr int kFontHeight = 16;
    static constexpr COLORREF kSampleColor = 0x00003C;
    static constexpr int kImageListBitmap = 523; // "TT" pictures, 15 pixels a frame, white transparent
    static constexpr int kImageWidth = 15;
    static const QString& SampleText(); // "abcdeABCDE"

    explicit CFontComboBox(QWidget* parent = nullptr);

    // Where FillFontList takes the enumerated faces from: the GUI layer's
    // faces (all TrueType) unless replaced.
    void SetFaceSource(FaceSource source);

    // Whether an enumerated face is one the recorder allows: "Tahoma",
    // "Arial", "Impact" and the two Korean fixed-pitch faces, compared byte
    // for byte with their code page 949 names.
    static bool IsAllowedFace(const QString& name);

    // Lists the allowed faces in the order enumerated (a face enumerated
    // twice is listed twice), each with its font type as item data, and
    // selects the first. Loads the image list first.
    void FillFontList();

    // The height of item `index` (the font height + 4); keeps the widest
    // face name and sample measured so far.
    int MeasureItem(int index);
    // Draws item `index` (-1: no item) into `rect`. `inField`: the combo's
    // own selection field rather than the drop-down list.
    void DrawItem(QPainter& painter, const QRect& rect, int index, bool selected, bool focused, bool inField);

    int WidestName() const { return m_widestName; }
    int WidestSample() const { return m_widestSample; }
    // The drop-down list's width: a vertical scroll bar + 15 + the widest
    // name + the widest sample + 20.
    int DropDownWidth() const;
    // The font type of item `index` (0 when there is no such item).
    int ItemType(int index) const;
    bool HasImageList() const { return !m_images.isNull(); }

    void showPopup() override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont ItemFont(int index) const;

    FaceSource m_source;
    QImage m_images;
    int m_widestName = 0;
    int m_widestSample = 0;
};
