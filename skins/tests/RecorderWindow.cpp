/*
 * Builds the recorder window's skinned surface from the layout table and renders it to images for
 * comparison. The constructor turns table records into child widgets through Apply, which files
 * each under its control id and registers it with the layout manager; a single Relayout then
 * follows. Later size changes need both the widget and the manager told. Painting reads the
 * manager's video rectangle and cell tables, while m_fullScreen decides how paintEvent and Shot
 * map window coordinates to the screen.
 */
#include "RecorderWindow.h"

#include <QPainter>

#include "BTCSliderCtrl.h"
#include "SplitLayout.h"
#include "skins/RecorderControls.h"
#include "ui/Dialog.h"
#include "ui/Module.h"
#include "ui/controls/CLedStatic.h"
#include "ui/controls/CSkinButton.h"
#include "ui/controls/CSkinStatic.h"
#include "ui/controls/SkinFrame.h"
#include "ui/testing/ReferencePicture.h"

int RecorderWindow::ControlIdOf(int record)
{
    return art::RecorderControlOf(record);
}

// The plan keeps a pointer to m_manager, so m_manager must stay declared before m_plan: it is then
// built first and destroyed last.
RecorderWindow::RecorderWindow() : m_plan(std::make_unique<CArtPlan>(&m_manager))
{
    // Qt does not clear the background with this attribute, so paintEvent has to cover the whole
    // window itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_plan->InitBaseRectWizard();
    m_background = ui::loadBitmap(400).convertToFormat(QImage::Format_RGB32);
    resize(800, 600);
    // The window's order: 0 to 11; each channel's tile and then its mark;
    // 44 to 74; 76, 75, 77.
    for (int r = 0; r <= 11; ++r)
        Apply(r);
    // Channel 3, for example, applies records 15 and 31. Qt stacks later siblings on top, so the
    // mark shows over its tile.
    for (int ch = 0; ch < 16; ++ch) {
        Apply(12 + ch);
        Apply(28 + ch);
    }
    for (int r = 44; r <= 74; ++r)
        Apply(r);
    for (int r : {76, 75, 77})
        Apply(r);
    m_manager.Relayout();
}

RecorderWindow::~RecorderWindow() = default;

void RecorderWindow::Apply(int record)
{
    const SKIN_ITEM& item = m_plan->m_pItems[record];
    QWidget* w = nullptr;
    switch (item.byKind) {
    case 0: {
        auto* button = new CSkinButton(this);
        button->SetBitmaps(static_cast<int>(item.nBitmapID[0]), item.nWidth, item.nHeight, ui::kColorKey);
        w = button;
        break;
    }
    case 1: {
        auto* tile = new CSkinStatic(this);
        tile->SetBitmaps(static_cast<int>(item.nBitmapID[0]), item.nWidth, item.nHeight, ui::kColorKey, 1);
        w = tile;
        break;
    }
    case 2: {
        auto* slider = new BTCSliderCtrl(this);
        slider->Initialize(ui::loadBitmap(static_cast<int>(item.nBitmapID[0])), item.nWidth, item.nHeight,
                           item.nExtra, ui::kColorKey);
        slider->SetRange(0, 5);
        slider->SetPos(0);
        w = slider;
        break;
    }
    case 3: {
        auto* led = new CLedStatic(this);
        led->SetBkColor(item.crBack);
        led->SetTextColor(item.crText);
        led->SetShowUnlit(true);
        w = led;
        break;
    }
    // A record of another kind gets no widget, id or registration, so control() returns null for
    // it.
    default: return;
    }
    ui::setControlId(w, ControlIdOf(record));
    // The map does not own the widget; the window does, as its Qt parent.
    m_controls[ControlIdOf(record)] = w;
    // The position is for the 800 x 600 layout, and the anchor says which edges it follows. At
    // 1024 x 768, anchor 3 moves x 549 to 773 and y 522 to 690.
    m_manager.AddWindow(w, item.x, item.y, item.nWidth, item.nHeight, item.byAnchor);
}

QWidget* RecorderWindow::control(int id) const
{
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

void RecorderWindow::ShowLoggedInWithCoverOpen()
{
    // These lookups are not checked for null, so the constructor must have applied a record for
    // every id used here.
    control(1183)->hide(); // Log In
    control(1307)->hide(); // Cover Close
    control(1210)->hide(); // the cover picture
    control(1001)->setEnabled(false);
    control(1024)->setEnabled(false);
    static_cast<CLedStatic*>(control(1058))->SetText(QStringLiteral("2026-12-17"));
    static_cast<CLedStatic*>(control(1063))->SetText(QStringLiteral("04:26:26"));
    static_cast<CLedStatic*>(control(1305))->SetText(QStringLiteral("0"));
    static_cast<CLedStatic*>(control(1308))->SetText(QStringLiteral("0"));
}

void RecorderWindow::EnterFullScreen()
{
    m_fullScreen = true;
    // The window covers the 800 x 600 screen from (-3, -3).
    resize(806, 606);
    // The values are edges, not sizes: 803 - (-3) = 806 and 603 - (-3) = 606, matching the resize.
    m_manager.SetFullScreen(-3, -3, 803, 603, 1);
    for (auto& [id, w] : m_controls)
        if (id != 1306)
            w->hide();
}

void RecorderWindow::LeaveFullScreen()
{
    m_fullScreen = false;
    resize(800, 600);
    m_manager.SetFullScreen(0, 0, 0, 0, 0);
}

void RecorderWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const ui::Rect& v = m_manager.m_rcVideo;
    QRect video;
    QPoint origin;
    if (m_fullScreen) {
        // The picture covers the window; the screen's origin is at (3, 3).
        video = rect();
        origin = QPoint(3, 3) + QPoint(v.left, v.top);
    } else {
        PaintSkinFrame(painter, m_background, m_manager);
        // The right and bottom edges are exclusive, so plain differences give the width and
        // height.
        video = QRect(v.left, v.top, v.right - v.left, v.bottom - v.top);
        origin = QPoint(v.left, v.top);
    }
    // Black goes down first and remains visible wherever no cell covers the video area.
    painter.fillRect(video, Qt::black);
    // The cells of the 16-cell layout, as the display engine places pictures.
    painter.setClipRect(video);
    for (int slot = 0; slot < 16; ++slot) {
        const QRect cell(origin.x() + m_manager.m_nCellX[SPLIT_16][slot], origin.y() + m_manager.m_nCellY[SPLIT_16][slot],
                         m_manager.m_nCellW[SPLIT_16][slot], m_manager.m_nCellH[SPLIT_16][slot]);
        painter.fillRect(cell, QColor(0x16, 0x1A, 0x20));
    }
}

QImage RecorderWindow::Shot()
{
    QImage image(size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    render(&image);
    // Cuts the 3 pixel overhang from each side, 806 x 606 to 800 x 600, so window point (3, 3)
    // becomes image point (0, 0).
    if (m_fullScreen)
        return image.copy(3, 3, 800, 600);
    return image;
}

std::string CompareWithReference(const QImage& shot, const QString& name)
{
    // Both macros must be string literals, as they are joined to the slash at compile time.
    return uitest::CompareWithReference(shot, QStringLiteral(SKIN_TEST_DATA "/") + name,
                                        QStringLiteral(SKIN_TEST_OUTPUT "/") + name);
}
