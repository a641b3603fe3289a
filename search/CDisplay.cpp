/*
 * Sets the starting state of the multi-picture display: a source size for each of 16 channels and
 * the two tables linking channels and screen cells. The tables begin as inverses of each other,
 * and each entry is written with its own store. The last error text is guarded by a mutex.
 */
#include "search/CDisplay.h"

#include "ui/VideoDevice.h"
#include "ui/VideoWidget.h"

// Keeps the window and the layout manager it is given and draws nothing yet.
CDisplay::CDisplay(QWidget* window, CCoordinateManager* layout, std::uint8_t centred)
    : m_pWindow(window), m_pLayout(layout), m_bCentred(centred)
{
    for (int i = 0; i < 16; ++i) {
        // The starting size is 318 by 238, two less each way than the 320 by 240 that
        // PictureSizeOf() reports.
        m_nSrcWidth[i].store(318);
        m_nSrcHeight[i].store(238);
        // Channel i starts in cell i, so channel 5 is in cell 5 and cell 5 holds channel 5. A
        // change to one table needs the matching change in the other.
        m_byChannelCell[i].store(static_cast<std::uint8_t>(i));
        m_byCellChannel[i].store(static_cast<std::uint8_t>(i));
    }
}

CDisplay::~CDisplay() = default;

// Work in progress: the operations below are filled in step by step.
int CDisplay::InitDirectDraw(int) { return 0; }
int CDisplay::InitSurfaces(int) { return 0; }
int CDisplay::InitSourceSurfaces(int) { return 0; }
int CDisplay::InitOverlay()
{
    m_bOverlay = 0;
    return 0;
}
int CDisplay::LoadConfig(const std::string&) { return 0; }
int CDisplay::SetChannelFormat(const std::int32_t[16], const std::int32_t[16], int) { return 0; }
std::string CDisplay::GetLastError() const
{
    // The lock is held while the text is copied, so the caller gets a string of its own that later
    // errors cannot alter.
    std::lock_guard lock(m_errorMutex);
    return m_strError;
}
// The size is the same for every channel. Both pointers are written without a check, so neither
// may be null.
void CDisplay::PictureSizeOf(int, int* width, int* height)
{
    *width = 320;
    *height = 240;
}
void CDisplay::SetSplitMode(int) {}
void CDisplay::RestoreSplitMode() {}
int CDisplay::GetPage() const { return 0; }
void CDisplay::NextPage() {}
void CDisplay::SelectChannel(int) {}
int CDisplay::IsSelectedOnPage() const { return 0; }
int CDisplay::IsChannelShown(int) const { return 0; }
void CDisplay::SetPictureFlags(int) {}
void CDisplay::SetPictureFlag(int, int) {}
int CDisplay::GetPictureFlag(int) const { return 0; }
void CDisplay::SwapChannels(int, int) {}
int CDisplay::HitTest(int, int, int*) { return 0; }
int CDisplay::CellOfChannel(int) const { return 0; }
int CDisplay::ChannelOfCell(int) const { return 0; }
ui::Rect CDisplay::CellRect(int) const { return {}; }
int CDisplay::DrawChannelImage(int, const std::uint8_t*) { return 0; }
int CDisplay::DrawImageToCell(int, const std::uint8_t*, int) { return 0; }
void CDisplay::DrawNoVideo(int) {}
void CDisplay::ResetChannelImage(int) {}
void CDisplay::RedrawScreen(int) {}
void CDisplay::RefreshImages() {}
void CDisplay::RefreshImagesCleared() {}
void CDisplay::DrawChannelNumber(int, const char*, int) {}
void CDisplay::DrawCaptionText(int, const char*) {}
void CDisplay::DrawTimeText(int, const char*) {}
void CDisplay::DrawWatermarkLabel(int, int) {}
void CDisplay::Present() {}
void CDisplay::ClearZoom(int, int) {}
int CDisplay::BeginZoom(int, int) { return -1; }
int CDisplay::Zoom(int, int, int) { return 0; }
int CDisplay::PanZoom(int, int, int, int) { return 0; }
int CDisplay::CopyChannelImage(int, std::uint8_t*) { return 0; }
void CDisplay::UpdateVideoRect() {}
