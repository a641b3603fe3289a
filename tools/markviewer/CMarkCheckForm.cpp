/*
 * Loads a BMP snapshot, checks it for alteration and shows the picture, its stored mark, the mark
 * read from its pixels and a text report. Drawing goes to m_canvas, which paintEvent copies to the
 * window, so a repaint needs no new drawing. LoadImage starts from CloseImage and fills the pixel,
 * trailer and size members; OnWmDetect then runs the trailer check, the pixel check and the report
 * in that order. The check boxes redraw from the kept pixels and block flags. Positions in the
 * control template, in the drawing code here and in markcheck must agree.
 */
#include "tools/markviewer/CMarkCheckForm.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>

#include <QListWidget>
#include <QPainter>
#include <QPaintEvent>

#include "platform/Paths.h"
#include "tools/common/FileDialog.h"
#include "ui/Dc.h"

namespace {

// The 14-byte BMP file header plus the 40-byte info header; the pixels are read from right behind
// them.
constexpr int kHeaderBytes = 54;
// Top left corner of the picture on the canvas, the same place as IDC_PIC_IMAGE in the template.
constexpr int kImageX = 30;
constexpr int kImageY = 44;
constexpr COLORREF kGrey = 0x808080;
constexpr COLORREF kGridColor = ui::rgb(198, 146, 219);
constexpr COLORREF kBlockColor = ui::rgb(230, 0, 0);

ui::DialogTemplate FormTemplate()
{
    using ui::ControlKind;
    ui::DialogTemplate t;
    t.width = 580;
    t.height = 500;
    // The three picture frames repeat the places used for drawing: 30,44 for the image, 380,25 and
    // 380,172 for the marks. Moving one here means moving its constants and the fillRect areas
    // too.
    t.controls = {
        {IDC_FRAME, ControlKind::Frame, -2, -2, 700, 600},
        {IDC_GROUP_IMAGE, ControlKind::GroupBox, 13, 10, 355, 287, 0, "Image"},
        {IDC_PIC_IMAGE, ControlKind::Frame, 30, 44, 320, 240},
        {IDC_CHECK_CAPTION, ControlKind::CheckBox, 160, 22, 70, 20, 0, "Caption", ui::kDisabled},
        {IDC_CHECK_ABUSED_BLOCK, ControlKind::CheckBox, 250, 22, 102, 20, 0, "Abused Block", ui::kDisabled},
        {IDC_GROUP_USER_MARK, ControlKind::GroupBox, 375, 10, 170, 140, 0, "User Defined Mark"},
        {IDC_PIC_USER_MARK, ControlKind::Frame, 380, 25, 160, 120},
        {IDC_GROUP_EXTRACTED, ControlKind::GroupBox, 375, 157, 170, 140, 0, "Extracted Mark"},
        {IDC_PIC_EXTRACTED, ControlKind::Frame, 380, 172, 160, 120},
        {IDC_LIST_REPORT, ControlKind::ListBox, 13, 310, 420, 135},
        {IDC_BUTTON_WM_DETECT, ControlKind::PushButton, 445, 310, 100, 135, 0, "WM Detect", ui::kDisabled},
    };
    return t;
}

// Reads four bytes, lowest first, whatever the byte order of the machine: 40 01 00 00 (hex) gives
// 320. Each byte is widened before the shift so that the top one cannot run into a sign bit.
std::uint32_t U32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The file's creation time when the file system keeps one, else its last change.
long long CreationTime(const std::string& path)
{
    struct statx st {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &st) == 0) {
        // The call can succeed without a creation time; the mask tells which fields were really
        // filled in.
        if (st.stx_mask & STATX_BTIME)
            return st.stx_btime.tv_sec;
        return st.stx_mtime.tv_sec;
    }
    // A failed call yields 0, which the report prints as 1 January 1970.
    return 0;
}

} // namespace

CMarkCheckForm::CMarkCheckForm(QWidget* parent)
    : ui::Dialog(parent, parent ? Kind::Child : Kind::TopLevel)
    , m_canvas(580, 500, QImage::Format_RGB32)
{
    m_canvas.fill(palette().color(QPalette::Window));
    buildControls(FormTemplate());
    // The frames are only where the pictures go; the pictures are painted beneath.
    for (int id : {IDC_FRAME, IDC_PIC_IMAGE, IDC_PIC_USER_MARK, IDC_PIC_EXTRACTED})
        item(id)->setAttribute(Qt::WA_TransparentForMouseEvents);
    resize(580, 500);
    onCommand(IDC_BUTTON_WM_DETECT, [this] { OnWmDetect(); });
    onCommand(IDC_CHECK_CAPTION, [this] { OnCaption(); });
    onCommand(IDC_CHECK_ABUSED_BLOCK, [this] { OnAbusedBlock(); });
    // Brings controls, flags and canvas to the state without a picture, so it must follow
    // buildControls. It also enables WM Detect, which the template starts disabled.
    CloseImage();
}

CMarkCheckForm::~CMarkCheckForm() = default;

// Canvas and client area share their coordinates, so the exposed rectangle is both source and
// target.
void CMarkCheckForm::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.drawImage(event->rect(), m_canvas, event->rect());
}

QStringList CMarkCheckForm::ReportLines() const
{
    QStringList lines;
    auto* list = itemAs<QListWidget>(IDC_LIST_REPORT);
    for (int i = 0; i < list->count(); ++i)
        lines << list->item(i)->text();
    return lines;
}

void CMarkCheckForm::AddReportLine(const QString& line) { itemAs<QListWidget>(IDC_LIST_REPORT)->addItem(line); }

// Drops the picture and all results. LoadImage calls it first, so a load that fails leaves nothing
// of the former picture behind.
void CMarkCheckForm::CloseImage()
{
    m_pixels.clear();
    m_header.clear();
    m_width = m_height = 0;
    m_noPicture = true;
    m_abused = m_headerDeleted = m_detected = false;
    setChecked(IDC_CHECK_CAPTION, false);
    setChecked(IDC_CHECK_ABUSED_BLOCK, false);
    enableItem(IDC_CHECK_CAPTION, false);
    enableItem(IDC_CHECK_ABUSED_BLOCK, false);
    for (int id : {IDC_PIC_IMAGE, IDC_PIC_USER_MARK, IDC_PIC_EXTRACTED})
        showItem(id, true);
    // The button stays enabled without a picture; OnWmDetect itself returns early while
    // m_noPicture is set.
    enableItem(IDC_BUTTON_WM_DETECT, true);
    {
        ui::Dc dc(m_canvas);
        dc.fillRect({kImageX, kImageY, kImageX + 320, kImageY + 240}, ui::fromQColor(palette().color(QPalette::Window)));
    }
    ClearMarkAreas();
}

void CMarkCheckForm::ClearMarkAreas()
{
    {
        ui::Dc dc(m_canvas);
        dc.fillRect({380, 25, 540, 145}, kGrey);
        dc.fillRect({380, 172, 540, 292}, kGrey);
    }
    itemAs<QListWidget>(IDC_LIST_REPORT)->clear();
    // The pixel check sets flags and never clears them, so those of an earlier picture must go
    // here.
    std::memset(m_blocks, 0, sizeof m_blocks);
    update();
}

void CMarkCheckForm::OpenImage()
{
    const auto chosen =
        tools::OpenFileDialog(this, {platform::InstallFolder() + "Images", "BMP File(.bmp) (*.bmp)", "bmp"});
    // A cancelled dialog gives no value, and the picture already loaded stays.
    if (chosen)
        LoadImage(*chosen);
}

bool CMarkCheckForm::LoadImage(const std::string& path)
{
    CloseImage();
    m_fileName = std::filesystem::path(path).filename().string();
    const QString name = QString::fromStdString(m_fileName);

    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> header(kHeaderBytes);
    // A missing file and one shorter than 54 bytes both end here with ok false.
    bool ok = in && in.read(reinterpret_cast<char*>(header.data()), kHeaderBytes).gcount() == kHeaderBytes;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
    if (ok) {
        // Width and height are taken as signed, so a top-down BMP, whose height is stored as -240,
        // matches neither size below.
        width = static_cast<std::int32_t>(U32(&header[18]));
        height = static_cast<std::int32_t>(U32(&header[22]));
        if ((width == 320 && height == 240) || (width == 640 && height == 480)) {
            // With two sizes admitted, the buffer is 230400 or 921600 bytes, whatever else the
            // header says. Rows of 960 or 1920 bytes are multiples of four, so BMP row padding
            // does not arise.
            pixels.resize(static_cast<std::size_t>(width) * height * 3);
            const auto want = static_cast<std::streamsize>(pixels.size());
            ok = in.read(reinterpret_cast<char*>(pixels.data()), want).gcount() == want;
        } else {
            width = height = 0; // not shown, not tested; the trailer follows the headers
        }
    }
    if (!ok) {
        // Nothing is drawn or tested of bytes never read.
        AddReportLine(QString());
        AddReportLine(QStringLiteral("Alarm > %1 File Load Failed").arg(name));
        enableItem(IDC_BUTTON_WM_DETECT, true);
        return false;
    }
    // Bytes the file does not supply keep the value 2, so their cells are neither 0 nor 1 and
    // CheckTrailer takes them for a deleted trailer. Filling with 0 would make a cut file pass as
    // one with white cells.
    std::memset(m_trailer, 2, sizeof m_trailer);
    in.clear();
    in.read(reinterpret_cast<char*>(m_trailer), sizeof m_trailer);
    std::error_code error;
    // With an error_code the call does not throw; a failure returns the largest unsigned value,
    // which becomes -1 here.
    m_fileSize = static_cast<long long>(std::filesystem::file_size(path, error));
    m_createTime = CreationTime(path);

    m_header = std::move(header);
    m_pixels = std::move(pixels);
    m_width = width;
    m_height = height;
    // From here on Loaded() is true, also for a picture of another size, whose pixels stay empty
    // and whose trailer alone is tested.
    m_noPicture = false;

    ClearMarkAreas();
    AddReportLine(QString());
    AddReportLine(QStringLiteral("Alarm > %1 File Loaded").arg(name));
    AddReportLine(QStringLiteral("Alarm > Push WM Detect Button for WM Checking"));
    m_abused = m_headerDeleted = m_detected = false;
    setChecked(IDC_CHECK_CAPTION, true);
    enableItem(IDC_CHECK_CAPTION, true);
    setChecked(IDC_CHECK_ABUSED_BLOCK, false);
    enableItem(IDC_CHECK_ABUSED_BLOCK, false);
    showItem(IDC_PIC_IMAGE, false);
    // The picture covers the whole image area, so it has to be drawn before the caption.
    DrawImage();
    DrawCaption();
    return true;
}

void CMarkCheckForm::OnWmDetect()
{
    if (m_noPicture)
        return;
    // The grid comes before the trailer check so that the red X lies over it. The lines run on odd
    // x and even y, while the cell dots sit on even x and odd y, between them.
    DrawGrid(381, 26, 540, 145);
    CheckTrailer();
    CheckPixels();
    // Here the grid comes after the check, because the extracted mark fills its whole area and
    // would cover the lines. They take the even x and even y, leaving the dots at odd positions
    // visible.
    DrawGrid(380, 172, 540, 292);
    WriteReport();
    enableItem(IDC_CHECK_ABUSED_BLOCK, true);
    m_detected = true;
    showItem(IDC_PIC_USER_MARK, false);
    showItem(IDC_PIC_EXTRACTED, false);
    update();
}

// Draws lines two pixels apart, so one pixel stays free between neighbours. The right and bottom
// bounds are not themselves line positions.
void CMarkCheckForm::DrawGrid(int left, int top, int right, int bottom)
{
    ui::Dc dc(m_canvas);
    dc.setPen(kGridColor);
    for (int x = left; x < right; x += 2) {
        dc.moveTo(x, top);
        dc.lineTo(x, bottom);
    }
    for (int y = top; y < bottom; y += 2) {
        dc.moveTo(left, y);
        dc.lineTo(right, y);
    }
}

void CMarkCheckForm::CheckTrailer()
{
    // Either check may set m_abused and neither clears it; that is left to CloseImage and
    // LoadImage.
    if (markcheck::CheckTrailer(m_trailer, &m_canvas, m_headerDeleted))
        m_abused = true;
}

void CMarkCheckForm::CheckPixels()
{
    // For a picture of another size the width and height are 0, and the check returns false before
    // it touches the pointer.
    if (markcheck::CheckPixels(m_pixels.data(), m_width, m_height, m_blocks, &m_canvas))
        m_abused = true;
}

void CMarkCheckForm::WriteReport()
{
    itemAs<QListWidget>(IDC_LIST_REPORT)->clear();
    const QString rule = QStringLiteral("=====================================");
    AddReportLine(rule);
    AddReportLine(QStringLiteral("=              WM Check Report             ="));
    AddReportLine(rule);
    AddReportLine(QStringLiteral("FILENAME : %1").arg(QString::fromStdString(m_fileName)));
    AddReportLine(QStringLiteral("    Size      : %1 [Byte]").arg(m_fileSize));
    if (m_width == 320)
        AddReportLine(QStringLiteral("    Resolution : 320 x 240"));
    else if (m_width == 640)
        AddReportLine(QStringLiteral("    Resolution : 640 x 480"));
    else
        AddReportLine(QString());
    const std::time_t created = static_cast<std::time_t>(m_createTime);
    std::tm t {};
    // The time is shown in UTC, not local time. The %2d fields are padded with blanks: 5 January
    // 2024 reads 2024/ 1/ 5.
    gmtime_r(&created, &t);
    char text[80];
    std::snprintf(text, sizeof text, "    Create Time : %4d/%2d/%2d | %2d:%2d:%2d", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    AddReportLine(QString::fromLatin1(text));
    AddReportLine(rule);
    AddReportLine(QString());
    if (!m_abused)
        AddReportLine(QStringLiteral("RESULT    : It is an Original Image !!"));
    else if (m_headerDeleted)
        AddReportLine(QStringLiteral("RESULT    : The Image File was abused!! (Extra Header was deleted!)"));
    else
        AddReportLine(QStringLiteral("RESULT    : The Image File was abused !!"));
    // CheckTrailer sets this flag but never resets it, so it is cleared once the result line is
    // written. m_abused stays for Abused().
    m_headerDeleted = false;
}

void CMarkCheckForm::DrawImage()
{
    if (m_pixels.empty())
        return;
    QImage picture(m_width, m_height, QImage::Format_RGB32);
    for (int y = 0; y < m_height; ++y) {
        const std::uint8_t* row = m_pixels.data() + static_cast<std::size_t>(m_height - 1 - y) * m_width * 3;
        auto* out = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < m_width; ++x)
            out[x] = qRgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
    }
    ui::Dc dc(m_canvas);
    // A 640 x 480 picture is halved to the same 320 x 240 area, so one block measures 8 x 8 on the
    // screen for both sizes.
    dc.stretchBlt(kImageX, kImageY, 320, 240, picture, 0, 0, m_width, m_height);
    update();
}

// Adds the overlays and erases nothing: callers run DrawImage first to remove old ones. The blocks
// go before the caption, so the text stays on top.
void CMarkCheckForm::DrawCaption()
{
    if (isChecked(IDC_CHECK_ABUSED_BLOCK))
        DrawAbusedBlocks();
    if (!isChecked(IDC_CHECK_CAPTION))
        return;
    ui::Dc dc(m_canvas);
    dc.setBkMode(ui::BkMode::Transparent);
    dc.setTextColor(m_captionColor);
    dc.textOut(32, 46, QString::fromStdString(m_fileName));
    update();
}

void CMarkCheckForm::DrawAbusedBlocks()
{
    ui::Dc dc(m_canvas);
    for (int r = 0; r < markcheck::kBlockRows; ++r)
        for (int c = 0; c < markcheck::kBlockColumns; ++c)
            if (m_blocks[r][c]) {
                const int x = kImageX + 8 * c;
                // Block row 0 is the bottom one, hence 29 - r. Block row 12, column 6 is drawn at
                // x = 30 + 48 = 78 and y = 44 + 136 = 180.
                const int y = kImageY + 8 * (29 - r);
                dc.frameRect({x, y, x + 8, y + 8}, kBlockColor);
            }
    update();
}

void CMarkCheckForm::OnCaption()
{
    // The picture again, then the blocks and the caption as their boxes say.
    DrawImage();
    DrawCaption();
}

// A full redraw serves both boxes, since unticking has to bring back the picture under the
// squares.
void CMarkCheckForm::OnAbusedBlock() { OnCaption(); }

void CMarkCheckForm::SetCaptionColor(COLORREF colour)
{
    // Painting the picture again removes the caption drawn in the old colour.
    DrawImage();
    m_captionColor = colour;
    setChecked(IDC_CHECK_CAPTION, true);
    DrawCaption();
}
