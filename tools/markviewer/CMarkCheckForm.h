#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <QImage>
#include <QString>
#include <QStringList>

#include "WmPattern.h"
#include "tools/markviewer/MarkCheck.h"
#include "ui/Color.h"
#include "ui/Dialog.h"

// Control ids of the check form (template 129).
inline constexpr int IDD_MARK_CHECK_FORM = 129;
inline constexpr int IDC_PIC_IMAGE = 1003;
inline constexpr int IDC_PIC_USER_MARK = 1005;
inline constexpr int IDC_PIC_EXTRACTED = 1006;
inline constexpr int IDC_GROUP_IMAGE = 1007;
inline constexpr int IDC_GROUP_USER_MARK = 1008;
inline constexpr int IDC_GROUP_EXTRACTED = 1010;
inline constexpr int IDC_FRAME = 1012;
inline constexpr int IDC_LIST_REPORT = 1014;
inline constexpr int IDC_BUTTON_WM_DETECT = 1016;
inline constexpr int IDC_CHECK_CAPTION = 1017;
inline constexpr int IDC_CHECK_ABUSED_BLOCK = 1018;

// The form that shows a marked snapshot, its stored mark and the mark
// extracted from its pixels, and reports whether the file is unaltered.
// Everything it draws goes to a picture of its client area, which it shows.
class CMarkCheckForm : public ui::Dialog {
    Q_OBJECT
public:
    explicit CMarkCheckForm(QWidget* parent = nullptr);
    ~CMarkCheckForm() override;

    // The open-file dialog (starting in the install folder's "Images"), then LoadImage.
    void OpenImage();
    // Loads `path`: the headers, the pixels of a 320 x 240 or 640 x 480
    // picture and the trailer behind them. False (and the failure lines in
    // the report) when the file cannot be read or is shorter than its headers
    // or its pixels.
    bool LoadImage(const std::string& path);
    void CloseImage();
    void ClearMarkAreas();
    void OnWmDetect();
    void OnCaption();
    void OnAbusedBlock();
    // Redraws the picture and takes `colour` for the caption, which it turns on.
    void SetCaptionColor(COLORREF colour);

    void DrawGrid(int left, int top, int right, int bottom);
    void CheckTrailer();
    void CheckPixels();
    void WriteReport();
    void DrawImage();
    void DrawCaption();
    void DrawAbusedBlocks();

    bool Loaded() const { return !m_noPicture; }
    bool Abused() const { return m_abused; }
    bool Detected() const { return m_detected; }
    const markcheck::AbusedBlocks& AbusedBlockFlags() const { return m_blocks; }
    QStringList ReportLines() const;
    const QImage& Canvas() const { return m_canvas; }
    COLORREF CaptionColor() const { return m_captionColor; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void AddReportLine(const QString& line);

    QImage m_canvas;
    std::string m_fileName;
    long long m_fileSize = 0;
    long long m_createTime = 0; // seconds since 1970 (UTC)
    std::vector<std::uint8_t> m_header;
    std::vector<std::uint8_t> m_pixels;
    int m_width = 0;
    int m_height = 0;
    WmMask m_trailer = {};
    markcheck::AbusedBlocks m_blocks = {};
    bool m_noPicture = true;
    bool m_abused = false;
    bool m_headerDeleted = false;
    bool m_detected = false;
    COLORREF m_captionColor = 0x00C800;
};
