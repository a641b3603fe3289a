/*
 * Lets the user lay out captured channel pictures on a page, with a live preview, and prints them
 * to a printer or a PDF file. OnInitDialog copies the channel pictures once; preview and print
 * both work from these copies. Each drawing pass asks for a list of places for the print type,
 * turns each place's list selection into a channel, loads that picture through a YUY2 and an
 * RGB565 surface, and draws it. Each change of type, channel or option redraws the whole preview.
 */
#include "search/stills/CImagePrintDlg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QScreen>
#include <QTransform>

#include "outside/logger/Logger.h"
#include "platform/FileSystem.h"
#include "platform/LocalTime.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "ui/CommonDialogs.h"
#include "ui/Dc.h"
#include "ui/Fonts.h"
#include "ui/MessageBox.h"
#include "ui/StringTable.h"
#include "ui/Surface.h"
#include "ui/ShadowText.h"
#include "ui/SurfaceDc.h"
#include "ui/VideoDevice.h"
#include "ui/controls/CSkinStatic.h"

namespace {

constexpr int kStringNotification = 1;
constexpr int kStringSetPrinter = 6;
constexpr int kStringChannelGroup = 161;
constexpr int kStringOptionGroup = 162;
constexpr int kStringTypeGroup = 163;
constexpr int kStringCaption = 164;
constexpr int kStringFillPage = 165;
constexpr int kStringPrinterSetup = 166;
constexpr int kStringPrint = 167;
constexpr int kStringCancel = 168;

constexpr int kPreviewWidth = 215;
constexpr int kPreviewHeight = 251;
constexpr int kLists = 8;
constexpr int kPictureWidth = 320;
constexpr int kPictureHeight = 240;
// The type pictures: bitmaps of types 0 to 4, strips of three 50 x 70 cells
// (picture 1 shown as chosen, 0 not).
constexpr int kTypeBitmaps[CImagePrintDlg::kTypes] = {465, 466, 467, 468, 464};
constexpr int kTypeLeft[CImagePrintDlg::kTypes] = {30, 95, 160, 224, 290};
constexpr int kTypeTop = 285;
constexpr int kTypeCellWidth = 50;
constexpr int kTypeCellHeight = 70;
// The clickable rectangle is 5 pixels shorter than the 70-pixel picture cell.
constexpr int kTypeRectHeight = 65;
constexpr int kChosen = 1;
constexpr int kNotChosen = 0;
// The caption font: a height in the units of what it is drawn on (surface
// pixels for the preview, logical units on the page).
constexpr int kPreviewCaptionHeight = 14;
constexpr int kPageCaptionHeight = 20;

void AddImagePrintStrings()
{
    ui::StringTable::add(ui::kEnglish, {
        {kStringNotification, "Notification"},
        {kStringSetPrinter, "Please set your printer."},
        {kStringChannelGroup, "(&P)rint Channel"},
        {kStringOptionGroup, "(&O)ption"},
        {kStringTypeGroup, "Print (&T)ype"},
        {kStringCaption, "Caption"},
        {kStringFillPage, "Fill Page"},
        {kStringPrinterSetup, "Printer Setup"},
        {kStringPrint, "Print (P)"},
        {kStringCancel, "Cancel (&C)"},
    });
}

// The preview area: shows the dialog's preview picture.
class PreviewArea : public QWidget {
public:
    // Holds a pointer to the dialog's image, not a copy, so the image must outlive the widget. In
    // return DrawPreview only has to change the image and call update() for the new content to
    // appear.
    PreviewArea(QWidget* parent, const QImage* picture) : QWidget(parent), m_picture(picture) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.drawImage(0, 0, *m_picture);
    }

private:
    const QImage* m_picture;
};

void Log(const char* format, const std::string& text)
{
    CLogger::Instance()->Log(0x20000001, "CImagePrintDlg", 0xFFFFFFFF, 0, format, text.c_str());
}

} // namespace

// Places are in preview pixels, with the list that chooses the channel of each. In type 3 the
// second row starts at 15 + 65 = 80 and uses the third and fourth lists; in type 4 the last row
// starts at 10 + 59 * 3 = 187 and ends at 242, inside the 251-pixel area. Caption points are (0,
// 0) because preview captions are drawn into the picture before it is scaled. An unknown type
// gives no places, so the preview stays white.
std::vector<CImagePrintDlg::Place> CImagePrintDlg::PreviewPlaces(int type, bool fillPage)
{
    std::vector<Place> places;
    switch (type) {
    case 0:
        places.push_back({QRect(20, 15, 75, 60), QPoint(0, 0), kIdFirstList});
        break;
    case 1:
        places.push_back({QRect(20, 15, 150, fillPage ? 200 : 110), QPoint(0, 0), kIdFirstList});
        break;
    case 2:
        for (int k = 0; k < 2; ++k)
            places.push_back({QRect(20, 15 + 115 * k, 150, 110), QPoint(0, 0), kIdFirstList + k});
        break;
    case 3:
    case 4: {
        const int rows = type == 3 ? 2 : 4;
        for (int r = 0; r < rows; ++r) {
            const int y = type == 3 ? 15 + 65 * r : 10 + 59 * r;
            const int height = type == 3 ? 60 : 55;
            places.push_back({QRect(17, y, 75, height), QPoint(0, 0), kIdFirstList + 2 * r});
            places.push_back({QRect(96, y, 75, height), QPoint(0, 0), kIdFirstList + 2 * r + 1});
        }
        break;
    }
    default:
        break;
    }
    return places;
}

// The same arrangement in page units, where the page is 1024 wide; OnPrint's transform turns the
// units into printer pixels. Here the caption points are on the page, not within the picture. The
// list order must match PreviewPlaces, or the print would show other channels than the preview.
std::vector<CImagePrintDlg::Place> CImagePrintDlg::PagePlaces(int type)
{
    std::vector<Place> places;
    switch (type) {
    case 0:
        places.push_back({QRect(27, 10, 480, 360), QPoint(76, 10), kIdFirstList});
        break;
    case 1:
        places.push_back({QRect(17, 20, 990, 660), QPoint(81, 20), kIdFirstList});
        break;
    case 2:
        for (int k = 0; k < 2; ++k) {
            const int y = 10 + 670 * k;
            places.push_back({QRect(17, y, 990, 660), QPoint(23, y), kIdFirstList + k});
        }
        break;
    case 3:
    case 4: {
        const int rows = type == 3 ? 2 : 4;
        for (int r = 0; r < rows; ++r) {
            const int y = 10 + 370 * r;
            places.push_back({QRect(27, y, 480, 360), QPoint(30, y), kIdFirstList + 2 * r});
            places.push_back({QRect(517, y, 480, 360), QPoint(520, y), kIdFirstList + 2 * r + 1});
        }
        break;
    }
    default:
        break;
    }
    return places;
}

// Gives the logical height that is fitted to the printable area. Types 0, 1 and 3 end at 370, 680
// and 740, so 768 holds. Type 2 ends at 680 + 660 = 1340 and gets 1350; type 4 ends at 1120 + 360
// = 1480 and gets 1490, so its last row still fits with a margin of 10.
int CImagePrintDlg::PageWindowHeight(int type, bool anisotropic)
{
    if (anisotropic)
        return 768;
    int bottom = 0;
    for (const Place& place : PagePlaces(type))
        bottom = std::max(bottom, place.rect.y() + place.rect.height());
    return std::max(768, bottom + 10);
}

CImagePrintDlg::CImagePrintDlg(QWidget* parent, IPrintPictureSource* source) : ui::Dialog(parent), m_pSource(source)
{
    // The strings are added before MakeControls, whose controls refer to them by number.
    AddImagePrintStrings();
    m_preview = QImage(kPreviewWidth, kPreviewHeight, QImage::Format_RGB32);
    m_preview.fill(Qt::white);
    for (int i = 0; i < kTypes; ++i)
        m_typeRects[static_cast<std::size_t>(i)] =
            QRect(QPoint(kTypeLeft[i], kTypeTop), QSize(kTypeCellWidth, kTypeRectHeight));
    MakeControls();
}

CImagePrintDlg::~CImagePrintDlg() = default;

void CImagePrintDlg::MakeControls()
{
    using ui::ControlKind;
    ui::DialogTemplate dialog;
    dialog.width = kWidth;
    dialog.height = kHeight;
    dialog.title = "Print";
    dialog.controls.push_back({kIdPreview, ControlKind::Custom, 16, 0, kPreviewWidth, kPreviewHeight, 0, nullptr, 0,
                               [this](QWidget* parent) { return m_pPreview = new PreviewArea(parent, &m_preview); }});
    // Eight lists in two columns: even ones at x 247, odd ones at 327, with a new row after each
    // pair. List 5 is therefore at x 327, y 18 + 24 * 2 = 66.
    for (int k = 0; k < kLists; ++k)
        dialog.controls.push_back({kIdFirstList + k, ControlKind::ComboDropList, k % 2 == 0 ? 247 : 327,
                                   18 + 24 * (k / 2), 75, 20});
    dialog.controls.push_back({kIdGroupChannel, ControlKind::GroupBox, 240, 0, 172, 122, kStringChannelGroup});
    dialog.controls.push_back({kIdCaption, ControlKind::CheckBox, 249, 156, 154, 21, kStringCaption});
    dialog.controls.push_back({kIdFillPage, ControlKind::CheckBox, 249, 188, 154, 21, kStringFillPage});
    dialog.controls.push_back({kIdPrinterSetup, ControlKind::PushButton, 249, 219, 154, 21, kStringPrinterSetup});
    dialog.controls.push_back({kIdGroupOption, ControlKind::GroupBox, 240, 134, 172, 120, kStringOptionGroup});
    for (int i = 0; i < kTypes; ++i)
        dialog.controls.push_back({kIdFirstType + i, ControlKind::Custom, kTypeLeft[i], kTypeTop, kTypeCellWidth,
                                   kTypeCellHeight, 0, nullptr, 0, [this, i](QWidget* parent) {
                                       // The pointer is kept because OnInitDialog and SetPrintType
                                       // use m_typeImages without a null test. Notification is
                                       // switched on so that a click on the picture arrives as a
                                       // command in the range registered below.
                                       auto* image = new CSkinStatic(parent);
                                       image->SetNotify(true);
                                       m_typeImages[static_cast<std::size_t>(i)] = image;
                                       return image;
                                   }});
    dialog.controls.push_back({kIdGroupType, ControlKind::GroupBox, 16, 263, 396, 107, kStringTypeGroup});
    dialog.controls.push_back({ui::kIdOk, ControlKind::PushButton, 18, 375, 205, 21, kStringPrint});
    dialog.controls.push_back({ui::kIdCancel, ControlKind::PushButton, 226, 375, 186, 21, kStringCancel});
    buildControls(dialog);

    for (int k = 0; k < kLists; ++k) {
        // Entries are the numbers from 1 in order, so an entry's index is the zero-based channel.
        // ChannelOf depends on this.
        if (auto* list = itemAs<QComboBox>(kIdFirstList + k))
            for (int channel = 1; channel <= kChannels; ++channel)
                list->addItem(QString::number(channel));
        onNotify(kIdFirstList + k, ui::kCbnSelChange, [this] { DrawPreview(); });
    }
    onCommand(kIdCaption, [this] { DrawPreview(); });
    onCommand(kIdFillPage, [this] { DrawPreview(); });
    onCommand(kIdPrinterSetup, [this] { OnPrinterSetup(); });
    onCommandRange(kIdFirstType, kIdFirstType + kTypes - 1, [this](int id) { SetPrintType(id - kIdFirstType); });
    onCommand(ui::kIdOk, [this] { OnPrint(); });
    onCommand(ui::kIdCancel, [this] { endDialog(ui::kIdCancel); });
    onTimer([this](int id) { OnTimer(id); });
}

// A channel out of range is ignored. A channel that never gets a time keeps its valid flag unset,
// and CaptionText then gives it no caption.
void CImagePrintDlg::SetChannelTime(int channel, const SYSTEMTIME& time)
{
    if (channel < 0 || channel >= kChannels)
        return;
    m_times[static_cast<std::size_t>(channel)] = time;
    m_bTimeValid[static_cast<std::size_t>(channel)] = 1;
    m_bTimeGiven = true;
}

bool CImagePrintDlg::OnInitDialog()
{
    // DoModal calls this itself, so the guard keeps a second call from resetting the user's
    // selections and copying the pictures again.
    if (m_bInitialised)
        return true;
    m_bInitialised = true;
    for (int k = 0; k < kLists; ++k)
        setCurSel(kIdFirstList + k, k);
    for (int i = 0; i < kTypes; ++i)
        m_typeImages[static_cast<std::size_t>(i)]->SetBitmaps(kTypeBitmaps[i], kTypeCellWidth, kTypeCellHeight,
                                                              ui::kColorKey, i == 0 ? kChosen : kNotChosen);
    enableItem(kIdFillPage, false);
    for (int channel = 0; channel < kChannels; ++channel) {
        const auto c = static_cast<std::size_t>(channel);
        m_bHasPicture[c] = m_pSource ? m_pSource->GetPictureFlag(channel) : 0;
        // The buffer gets its full size first, because the source writes straight into it. If the
        // copy fails the flag is cleared, so LoadPicture skips the channel rather than showing the
        // zero-filled buffer.
        m_buffers[c].assign(kPictureBytes, 0);
        if (m_bHasPicture[c] && !m_pSource->CopyChannelImage(channel, m_buffers[c].data()))
            m_bHasPicture[c] = 0;
    }
    setFixedSize(kWidth, kHeight);
    const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    const QRect around = owner ? owner->geometry()
                               : (QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry()
                                                                   : QRect(0, 0, kWidth, kHeight));
    move(around.center() - QPoint(kWidth / 2, kHeight / 2));
    DrawPreview();
    // Asks for one more preview 300 ms later; OnTimer stops the timer at its first tick, so it
    // does not repeat.
    setTimer(0, 300);
    return true;
}

int CImagePrintDlg::DoModal()
{
    OnInitDialog();
    return runUntilEnded();
}

void CImagePrintDlg::OnTimer(int id)
{
    if (id != 0)
        return;
    stopTimer(0);
    DrawPreview();
}

void CImagePrintDlg::SetPrintType(int type)
{
    if (type < 0 || type >= kTypes)
        return;
    m_nPrintType = type;
    for (int i = 0; i < kTypes; ++i)
        m_typeImages[static_cast<std::size_t>(i)]->SetState(i == type ? kChosen : kNotChosen);
    // Only type 1 has a second shape to stretch to. Disabling the box does not clear its check
    // mark, so DrawPreview and OnPrint test the type as well as the mark.
    enableItem(kIdFillPage, type == 1);
    DrawPreview();
}

void CImagePrintDlg::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        for (int i = 0; i < kTypes; ++i)
            if (m_typeRects[static_cast<std::size_t>(i)].contains(event->position().toPoint())) {
                // Handles presses that reach the dialog itself; clicks on the type pictures come
                // through the command range and end in the same method.
                SetPrintType(i);
                return;
            }
    }
    ui::Dialog::mousePressEvent(event);
}

// Returns -1 for no selection or one out of range. LoadPicture refuses that value, so the place is
// left blank and the others are still drawn.
int CImagePrintDlg::ChannelOf(int list) const
{
    const int selection = curSel(list);
    return selection >= 0 && selection < kChannels ? selection : -1;
}

bool CImagePrintDlg::MakeSurfaces(std::unique_ptr<ui::Surface>& yuv, std::unique_ptr<ui::Surface>& rgb)
{
    ui::VideoDevice* device = m_pSource ? m_pSource->GetVideoDevice() : nullptr;
    if (!device) {
        // The source's device is preferred. Otherwise one is created at first need and kept in the
        // dialog, so later redraws do not create another.
        if (!m_pOwnDevice)
            m_pOwnDevice = ui::VideoDevice::create();
        device = m_pOwnDevice.get();
    }
    if (device)
        yuv = device->createSurface(ui::PixelFormat::Yuy2, kPictureWidth, kPictureHeight);
    // This test covers both a missing device and a failed surface, so below it the device pointer
    // is known to be non-null.
    if (!yuv) {
        ui::messageBox(QStringLiteral("Failed to Create YUV Surface surface."), QString());
        return false;
    }
    rgb = device->createSurface(ui::PixelFormat::Rgb565, kPictureWidth, kPictureHeight);
    if (!rgb) {
        ui::messageBox(QStringLiteral("Failed to Create RGB surface."), QString());
        return false;
    }
    return true;
}

// Fills the caller's two surfaces with one channel's picture; false when the channel is out of
// range, has no picture, or a surface operation fails. The final blt covers the whole RGB surface,
// which wipes the previous picture and any caption drawn into it, so one pair of surfaces serves
// all places.
bool CImagePrintDlg::LoadPicture(int channel, ui::Surface& yuv, ui::Surface& rgb)
{
    if (channel < 0 || channel >= kChannels || !m_bHasPicture[static_cast<std::size_t>(channel)])
        return false;
    {
        // The inner block ends the lock before the blt, which reads this surface. Rows are copied
        // one by one because the surface's pitch may be larger than the 320 * 2 = 640 bytes of a
        // source row: row 1 is read at offset 640 but written at one pitch.
        ui::SurfaceLock lock;
        if (yuv.lock(lock) != ui::SurfaceStatus::Ok)
            return false;
        const std::uint8_t* source = m_buffers[static_cast<std::size_t>(channel)].data();
        for (int row = 0; row < kPictureHeight; ++row)
            std::memcpy(lock.bits() + static_cast<std::ptrdiff_t>(row) * lock.pitch(), source + row * kPictureWidth * 2,
                        kPictureWidth * 2);
    }
    return rgb.blt(nullptr, yuv, nullptr) == ui::SurfaceStatus::Ok;
}

std::string CImagePrintDlg::CaptionText(int channel) const
{
    if (channel < 0 || channel >= kChannels || !m_bTimeValid[static_cast<std::size_t>(channel)])
        return {};
    const SYSTEMTIME& t = m_times[static_cast<std::size_t>(channel)];
    // Numbers shown to the user start at 1: channel 2 is printed as 3. A panorama channel in range
    // replaces the number only, so with 5 the caption says 6 but still carries the time of the
    // channel passed in.
    const int number = (m_nPanoramaChannel >= 0 && m_nPanoramaChannel < kChannels ? m_nPanoramaChannel : channel) + 1;
    char text[64];
    std::snprintf(text, sizeof text, kCaptionFormat, number, t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond,
                  1);
    return text;
}

// A COLORREF has blue in its high byte, so the fallback without a source is cyan, over a grey
// shadow.
COLORREF CImagePrintDlg::CaptionColor() const { return m_pSource ? m_pSource->GetCaptionColor() : 0xFFFF00; }

COLORREF CImagePrintDlg::CaptionShadowColor() const
{
    return m_pSource ? m_pSource->GetCaptionShadowColor() : 0x646464;
}

void CImagePrintDlg::DrawCaption(QPainter& painter, int x, int y, int channel)
{
    const std::string text = CaptionText(channel);
    if (text.empty())
        return;
    const QString caption = QString::fromLatin1(text.c_str());
    // Transparent background: only the glyphs are drawn, top-left at the point.
    const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip | Qt::TextSingleLine;
    // The shadow is drawn first, one unit further right and down, so the text lies on top of it:
    // for a place at (76, 10) the shadow starts at (79, 13) and the text at (78, 12). The 1 x 1
    // rectangles are only anchors, since clipping is off.
    painter.setPen(ui::toQColor(CaptionShadowColor()));
    painter.drawText(QRect(x + 3, y + 3, 1, 1), flags, caption);
    painter.setPen(ui::toQColor(CaptionColor()));
    painter.drawText(QRect(x + 2, y + 2, 1, 1), flags, caption);
}

void CImagePrintDlg::DrawPreview()
{
    // Cleared before anything can fail, so an early return leaves a white area and not an outdated
    // layout. update() only schedules the paint, which then sees the finished picture.
    m_preview.fill(Qt::white);
    if (m_pPreview)
        m_pPreview->update();
    std::unique_ptr<ui::Surface> yuv, rgb;
    if (!MakeSurfaces(yuv, rgb))
        return;
    const bool caption = isChecked(kIdCaption);
    const bool fillPage = m_nPrintType == 1 && isChecked(kIdFillPage);
    QFont font = ui::makeFont("Tahoma", kPreviewCaptionHeight);
    ui::Dc dc(m_preview);
    for (const Place& place : PreviewPlaces(m_nPrintType, fillPage)) {
        const int channel = ChannelOf(place.list);
        if (!LoadPicture(channel, *yuv, *rgb))
            continue;
        const std::string text = caption ? CaptionText(channel) : std::string();
        if (!text.empty()) {
            // Through a picture of the text: text drawn straight into an
            // RGB565 surface leaves stray pixels beside it.
            ui::SurfaceDc surfaceDc(*rgb);
            // The caption goes into the 320 x 240 picture and is scaled down with it, so its size
            // on screen follows the place: in a place 75 wide it shrinks to about a quarter of its
            // width.
            const QImage shadowed = ui::shadowTextImage(font, text, CaptionColor(), CaptionShadowColor());
            if (surfaceDc.ok())
                surfaceDc.bitBlt(place.caption.x() + 2, place.caption.y() + 2, shadowed.width(), shadowed.height(),
                                 shadowed, 0, 0);
        }
        const QImage picture = ui::surfaceImage(*rgb);
        dc.stretchBlt(place.rect.x(), place.rect.y(), place.rect.width(), place.rect.height(), picture, 0, 0,
                      kPictureWidth, kPictureHeight - 1);
    }
}

// Expects a painter that is already begun and carries the page transform. The font size is in page
// units, so it grows with the print resolution. Captions are drawn over the scaled picture and not
// into it, which keeps them sharp on paper.
void CImagePrintDlg::PrintPage(QPainter& painter)
{
    std::unique_ptr<ui::Surface> yuv, rgb;
    if (!MakeSurfaces(yuv, rgb))
        return;
    const bool caption = isChecked(kIdCaption);
    QFont font = painter.font();
    font.setPixelSize(kPageCaptionHeight);
    painter.setFont(font);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    for (const Place& place : PagePlaces(m_nPrintType)) {
        const int channel = ChannelOf(place.list);
        if (!LoadPicture(channel, *yuv, *rgb))
            continue;
        painter.drawImage(QRectF(place.rect), ui::surfaceImage(*rgb));
        if (caption)
            DrawCaption(painter, place.caption.x(), place.caption.y(), channel);
    }
}

void CImagePrintDlg::OnPrinterSetup()
{
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    // The new printer takes the place of the old one only when the dialog is accepted; cancelling
    // keeps an earlier choice. OnPrint uses the printer for one attempt and then drops it.
    if (ui::commonDialogs().printSetup(this, *printer))
        m_pPrinter = std::move(printer);
}

// The folder must not be empty, because its last character is read. If a file of this second
// already exists, "-2", "-3" and so on are put before ".pdf" until a free name is found, so an
// earlier print is not overwritten.
std::string CImagePrintDlg::NewPdfPath(const std::string& folder) const
{
    const SYSTEMTIME now = platform::LocalSystemTime();
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "Print_%04d%02d%02d_%02d%02d%02d", now.wYear, now.wMonth, now.wDay, now.wHour,
                  now.wMinute, now.wSecond);
    std::string base = folder;
    if (base.back() != '/')
        base += '/';
    base += stamp;
    std::string path = base + ".pdf";
    for (int n = 2; platform::PathExists(path); ++n)
        path = base + "-" + std::to_string(n) + ".pdf";
    return path;
}

void CImagePrintDlg::OnPrint()
{
    const std::optional<std::string> setting =
        platform::Registry().ReadString(platform::RegistryHive::CurrentUser, platform::kSetupKey, kPrintFolderValue);
    // Only an absolute path counts; a missing, empty or relative value is treated as no folder,
    // and printing goes to a real printer.
    const std::string folder = setting && !setting->empty() && setting->front() == '/' ? *setting : std::string();
    if (!m_pPrinter) {
        if (folder.empty()) {
            const QPrinterInfo destination = QPrinterInfo::defaultPrinter();
            // With neither a folder, a printer from the setup dialog nor a default printer, the
            // user is told and the dialog stays open for another try.
            if (destination.isNull()) {
                ui::messageBox(kStringSetPrinter, kStringNotification, platform::kMbOk | ui::kMbIconExclamation);
                return;
            }
            m_pPrinter = std::make_unique<QPrinter>(destination, QPrinter::HighResolution);
        } else {
            m_pPrinter = std::make_unique<QPrinter>(QPrinter::HighResolution);
        }
    }
    if (!folder.empty()) {
        // A configured folder wins even over a printer picked in the setup dialog: the same object
        // is switched to PDF output.
        m_pPrinter->setOutputFormat(QPrinter::PdfFormat);
        m_pPrinter->setOutputFileName(QString::fromStdString(NewPdfPath(folder)));
    }
    const bool anisotropic = m_nPrintType == 1 && isChecked(kIdFillPage);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_pPrinter->setDocName(QString::fromLatin1(kDocumentName));
    QPainter painter;
    if (!painter.begin(m_pPrinter.get())) {
        // The override cursor is a stack, so it has to be restored on this path too. The printer
        // is dropped so that the next attempt starts afresh, and the dialog stays open.
        QApplication::restoreOverrideCursor();
        Log("Image Print Failed: the document could not be started on %s",
            (m_pPrinter->outputFileName().isEmpty() ? m_pPrinter->printerName() : m_pPrinter->outputFileName())
                .toStdString());
        m_pPrinter.reset();
        return;
    }
    // Window 1024 wide, viewport the printable area, origin (0, 1): one
    // scale for both axes unless "Fill Page" stretches type 1.
    const double sx = static_cast<double>(m_pPrinter->width()) / 1024.0;
    const double sy = static_cast<double>(m_pPrinter->height()) / PageWindowHeight(m_nPrintType, anisotropic);
    const double scale = std::min(sx, sy);
    // For type 1 on a printable area of 4096 x 6144, sx is 4 and sy is 6144 / 768 = 8. Normally
    // both axes use 4 and the 990 x 660 picture becomes 3960 x 2640; with "Fill Page" it becomes
    // 3960 x 5280. Taking the smaller scale keeps the proportions and lets the page fit in both
    // directions.
    painter.setTransform(anisotropic ? QTransform(sx, 0, 0, sy, 0, 1) : QTransform(scale, 0, 0, scale, 0, 1));
    PrintPage(painter);
    // The painter must end before the printer is reset, as it paints on that object; ending it
    // also completes the document.
    painter.end();
    QApplication::restoreOverrideCursor();
    m_pPrinter.reset();
    endDialog(ui::kIdOk);
}
