#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QImage>
#include <QPoint>
#include <QRect>

#include "TimeRecords.h"
#include "ui/Color.h"
#include "ui/Dialog.h"

class CSkinStatic;
class QPainter;
class QPrinter;
class QWidget;
namespace ui {
class Surface;
class VideoDevice;
} // namespace ui

// What the print dialog takes from the playback display when it opens.
class IPrintPictureSource {
public:
    virtual ~IPrintPictureSource() = default;
    // Nonzero when the channel (0 to 15) shows a picture.
    virtual int GetPictureFlag(int channel) const = 0;
    // Copies the channel's shown picture, 320 x 240 YUY2 (153,600 bytes), into
    // `output`; zero when there is none.
    virtual int CopyChannelImage(int channel, std::uint8_t* output) = 0;
    // The display's caption colours, "Color Normal" and "Color Normal Out".
    virtual COLORREF GetCaptionColor() const = 0;
    virtual COLORREF GetCaptionShadowColor() const = 0;
    // The video device the off-screen surfaces are made on; null: the dialog
    // makes its own.
    virtual ui::VideoDevice* GetVideoDevice() { return nullptr; }
};

// The print dialog of "Image Print" (template 216): one page of the pictures
// shown when it opened, in one of five arrangements, with optional captions.
//
// Printing goes through Qt Print Support: to the printer chosen with "Printer
// Setup", else to CUPS's default destination. When the installation setting
// "PrintFolder" (beside "InstallPath", HKEY_CURRENT_USER
// "SOFTWARE\Overseer\Sentry\Setup") names an absolute folder, every print
// becomes a new PDF file there instead ("Print_YYYYMMDD_hhmmss.pdf", with
// "-2", "-3", ... when that name is taken); the chosen paper and margins stay.
class CImagePrintDlg : public ui::Dialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 216;
    static constexpr int kWidth = 437;
    static constexpr int kHeight = 432;
    static constexpr int kChannels = 16;
    static constexpr int kTypes = 5;
    static constexpr int kPictureBytes = 320 * 240 * 2;

    // Control ids.
    static constexpr int kIdPreview = 1141;
    static constexpr int kIdFirstList = 1142; // 1142 to 1149
    static constexpr int kIdPrinterSetup = 1150;
    static constexpr int kIdCaption = 1151;
    static constexpr int kIdFillPage = 1152;
    static constexpr int kIdFirstType = 1153; // 1153 to 1157, types 0 to 4
    static constexpr int kIdGroupChannel = 1345;
    static constexpr int kIdGroupOption = 1450;
    static constexpr int kIdGroupType = 1259;

    static constexpr const char* kDocumentName = "Vigil Zephyra Stored Image";
    static constexpr const char* kPrintFolderValue = "PrintFolder";
    // The caption: channel, year, month, day, hour, minute, second and 1.
    static constexpr const char* kCaptionFormat = "Ch:%02d %02d-%02d-%02d %02d:%02d:%02d.%02d";

    // One place of a layout: the picture's rectangle, the caption point and
    // the list (1142 to 1149) that chooses its channel.
    struct Place {
        QRect rect;
        QPoint caption;
        int list;
    };
    // The places in the preview (pixels of the preview area) and on the page
    // (logical units of the page mapping) of a print type.
    static std::vector<Place> PreviewPlaces(int type, bool fillPage);
    static std::vector<Place> PagePlaces(int type);
    // The logical height the page mapping shows: the larger of 768 and the
    // lowest place's bottom plus 10, so every place of every type lies on a
    // portrait page (the width is always 1024).
    static int PageWindowHeight(int type, bool anisotropic);

    CImagePrintDlg(QWidget* parent, IPrintPictureSource* source);
    ~CImagePrintDlg() override;

    // The picture time of a channel (0 to 15), given by the panel before the
    // dialog runs. A channel without one is printed without a caption.
    void SetChannelTime(int channel, const SYSTEMTIME& time);
    // In the panorama view every cell is one channel's picture: captions then
    // carry that channel's number (0 to 15; -1: each place's own).
    void SetPanoramaChannel(int channel) { m_nPanoramaChannel = channel; }

    // Builds the dialog (as its modal run does first).
    bool OnInitDialog();
    int DoModal();

    void SetPrintType(int type);
    int GetPrintType() const { return m_nPrintType; }
    void OnPrinterSetup();
    // "Print (P)": prints one page; the dialog ends with OK, or stays when
    // there is no printer.
    void OnPrint();

    // Draws the preview area from the current choices.
    void DrawPreview();
    // The preview area's picture (215 x 251).
    const QImage& GetPreviewImage() const { return m_preview; }
    // Draws every place of the current type on `painter`, whose mapping is the
    // page's (logical units).
    void PrintPage(QPainter& painter);
    // The caption of `channel` for the place whose caption point is (x, y):
    // the shadow at (x + 3, y + 3), the text at (x + 2, y + 2), on a
    // transparent background. Nothing for a channel without a time.
    void DrawCaption(QPainter& painter, int x, int y, int channel);

    // The printer chosen with "Printer Setup" for the next print (null: none).
    QPrinter* GetKeptPrinter() const { return m_pPrinter.get(); }
    // The caption of a channel; empty for a channel without a time.
    std::string CaptionText(int channel) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    COLORREF CaptionColor() const;
    COLORREF CaptionShadowColor() const;
    void MakeControls();
    void OnTimer(int id);
    int ChannelOf(int list) const;
    // Makes the two 320 x 240 surfaces; false (after the message box) when
    // either cannot be made.
    bool MakeSurfaces(std::unique_ptr<ui::Surface>& yuv, std::unique_ptr<ui::Surface>& rgb);
    // The channel's picture through the YUY2 surface into the RGB565 one.
    bool LoadPicture(int channel, ui::Surface& yuv, ui::Surface& rgb);
    std::string NewPdfPath(const std::string& folder) const;

    IPrintPictureSource* m_pSource;
    std::unique_ptr<ui::VideoDevice> m_pOwnDevice;
    int m_nPrintType = 0;
    int m_nPanoramaChannel = -1;
    bool m_bTimeGiven = false;
    std::unique_ptr<QPrinter> m_pPrinter;
    std::array<int, kChannels> m_bHasPicture{};
    std::array<int, kChannels> m_bTimeValid{};
    std::array<std::vector<std::uint8_t>, kChannels> m_buffers;
    std::array<SYSTEMTIME, kChannels> m_times{};
    std::array<QRect, kTypes> m_typeRects;
    std::array<CSkinStatic*, kTypes> m_typeImages{};
    QWidget* m_pPreview = nullptr;
    QImage m_preview;
    bool m_bInitialised = false;
};
