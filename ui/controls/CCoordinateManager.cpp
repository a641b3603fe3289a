/*
 * Keeps the geometry of a skinned window in step with its size. The rectangles and frame pieces
 * come in first through SetBaseRect and SetFrameSide, which only store them. Relayout, MoveTo and
 * SetFullScreen then settle the window rectangle and run the same three steps: PlaceFrame for the
 * border pieces, MoveWindows for the registered controls, and ComputeCells for the video edges and
 * the cell tables. Positions in the control records are running values, changed by each size
 * difference, whereas the frame and cells are worked out afresh from the current size.
 */
#include "ui/controls/CCoordinateManager.h"

#include <algorithm>
#include <cstring>

#include "SplitCells.h"

CCoordinateManager::CCoordinateManager()
    : m_strError("No Error"), m_nCapacity(kInitialCapacity), m_nCount(0),
      m_pWindows(new WINDOW_RECORD[kInitialCapacity]), m_liveWindows(kInitialCapacity)
{
    std::memset(m_nCellX, 0, sizeof(m_nCellX));
    std::memset(m_nCellY, 0, sizeof(m_nCellY));
    std::memset(m_nCellW, 0, sizeof(m_nCellW));
    std::memset(m_nCellH, 0, sizeof(m_nCellH));
    for (int layout = 0; layout < kSplitLayoutCount; ++layout) {
        m_nSplit[layout][0] = g_nSplitPages[layout][0];
        m_nSplit[layout][1] = g_nSplitPages[layout][1];
    }
    // Gives the cell tables usable values before a video rectangle has been set.
    FillCells(640, 480);
}

CCoordinateManager::~CCoordinateManager() = default;

int CCoordinateManager::SetBaseRect(const ui::Rect* pScreen, const ui::Rect* pVideo)
{
    if (!pScreen || !pVideo) {
        m_strError = "Invalid pointer.";
        return 0;
    }
    // Nothing is laid out here; the new rectangles reach frame, controls and cells with the next
    // Relayout.
    m_rcWindow = *pScreen;
    m_rcVideo = *pVideo;
    return 1;
}

int CCoordinateManager::SetFrameSide(std::uint8_t nSide, const WINDOW_RECORD* pFirst, const WINDOW_RECORD* pMiddle,
                                     const WINDOW_RECORD* pLast)
{
    if (nSide > kBottom) {
        m_strError = "Invalid item.";
        return 0;
    }
    if (!pFirst || !pMiddle || !pLast) {
        m_strError = "Wrong pointer.";
        return 0;
    }
    // Both tables start equal, but PlaceFrame rewrites positions and middle lengths in m_CurFrame
    // only, so m_SavedFrame keeps what the caller gave.
    const WINDOW_RECORD* pieces[3] = {pFirst, pMiddle, pLast};
    for (int piece = 0; piece < 3; ++piece) {
        m_CurFrame[piece][nSide] = *pieces[piece];
        m_SavedFrame[piece][nSide] = *pieces[piece];
    }
    return 1;
}

int CCoordinateManager::AddWindow(QWidget* hWnd, int x, int y, int nWidth, int nHeight, int nAnchor, int* pIndex)
{
    if (!hWnd) {
        m_strError = "Invalid window handle.";
        return 0;
    }
    // Counting before storing makes the first index 1, which leaves 0 free as the failure result.
    ++m_nCount;
    if (m_nCount == m_nCapacity) {
        // Entry 0 is never used, so the array is full one registration early.
        const int capacity = m_nCapacity + kCapacityStep;
        std::unique_ptr<WINDOW_RECORD[]> grown(new WINDOW_RECORD[capacity]);
        // Copies entries 0 to m_nCount - 1; the entry at m_nCount is the new one, filled below.
        // With the initial capacity of 100, the 100th registration grows the array to 110 and is
        // then stored at index 100.
        std::copy(m_pWindows.get(), m_pWindows.get() + m_nCount, grown.get());
        m_pWindows = std::move(grown);
        m_liveWindows.resize(capacity);
        m_nCapacity = capacity;
    }
    WINDOW_RECORD& record = m_pWindows[m_nCount];
    record.hWnd = hWnd;
    record.x = x;
    record.y = y;
    record.nWidth = nWidth;
    record.nHeight = nHeight;
    record.nAnchor = nAnchor;
    m_liveWindows[m_nCount] = hWnd;
    if (pIndex)
        *pIndex = m_nCount;
    return m_nCount;
}

// The pointer refers into the array itself, so it lasts only until an AddWindow call that has to
// grow the array. Index 0 yields the unused record, whose hWnd is null.
const WINDOW_RECORD* CCoordinateManager::GetWindowRecord(int index) const
{
    if (index < 0 || index > m_nCount)
        return nullptr;
    return &m_pWindows[index];
}

int CCoordinateManager::Relayout()
{
    PlaceFrame(m_rcWindow.width(), m_rcWindow.height());
    MoveWindows(0, 0);
    ComputeCells(m_rcVideo.right - m_rcVideo.left + 1, m_rcVideo.bottom - m_rcVideo.top + 1);
    return 1;
}

int CCoordinateManager::MoveTo(int left, int top, int right, int bottom)
{
    // The differences must be taken before m_rcWindow is overwritten, since they compare the new
    // size with the old one. Going from a width of 800 to right - left = 1000 gives dx = 200, and
    // a control with anchor 2 at x = 700 moves to 900.
    const int dx = (right - left) - m_rcWindow.width();
    const int dy = (bottom - top) - m_rcWindow.height();
    m_rcWindow = {left, top, right, bottom};
    PlaceFrame(m_rcWindow.width(), m_rcWindow.height());
    MoveWindows(dx, dy);
    // These edges are set before the ComputeCells call because its arguments are computed from
    // them; otherwise the cells would be sized for the old video area. With right = 1000, a right
    // piece 10 wide and a video left of 10, the edge becomes 990 and the cell area 981 wide.
    m_rcVideo.right = right - m_CurFrame[kFirst][kRight].nWidth;
    m_rcVideo.bottom = bottom - m_CurFrame[kFirst][kBottom].nHeight;
    ComputeCells(m_rcVideo.right - m_rcVideo.left + 1, m_rcVideo.bottom - m_rcVideo.top + 1);
    return 1;
}

int CCoordinateManager::SetFullScreen(int left, int top, int right, int bottom, int bFullScreen)
{
    if (bFullScreen) {
        // Entering overwrites the kept rectangles, so calls that enter and leave full screen must
        // alternate for the windowed ones to survive.
        m_rcSavedWindow = m_rcWindow;
        m_rcSavedVideo = m_rcVideo;
        m_rcWindow = {left, top, right, bottom};
        m_rcVideo = m_rcWindow;
        // The frame lies hidden under the video; it keeps the windowed size.
        PlaceFrame(m_rcSavedWindow.width(), m_rcSavedWindow.height());
        // Zero differences leave the controls at their windowed positions, so leaving full screen
        // has no shift to undo.
        MoveWindows(0, 0);
        // The size is taken from the arguments, so the cells span the whole given rectangle
        // although ComputeCells pulls the edges of m_rcVideo in.
        ComputeCells(right - left + 1, bottom - top + 1);
    } else {
        m_rcWindow = m_rcSavedWindow;
        m_rcVideo = m_rcSavedVideo;
        PlaceFrame(m_rcWindow.width(), m_rcWindow.height());
        MoveWindows(0, 0);
        ComputeCells(m_rcVideo.right - m_rcVideo.left + 1, m_rcVideo.bottom - m_rcVideo.top + 1);
    }
    return 1;
}

int CCoordinateManager::GetVideoRect(ui::Rect* pRect) const
{
    if (pRect)
        *pRect = m_rcVideo;
    return 1;
}

namespace {

// One axis of ClampSizing.
void ClampSizingAxis(int& low, int& high, bool under, bool over, int currentLow, int currentSize, int lastLow,
                     int least, int most)
{
    // With least = 800, a current size of 900 and lastLow = 100, dragging the left edge to 250
    // with the right at 1000 gives low = 200 and high = 1000. Dragging the right edge instead
    // leaves low alone, and high becomes low + 800.
    if (under) {
        if (currentSize == least) {
            low = currentLow;
        } else if (low > lastLow) {
            low = high - least;
        }
        high = low + least;
    } else if (over) {
        high = low + most;
    }
}

} // namespace

ui::Rect CCoordinateManager::ClampSizing(const ui::Rect& proposed, const ui::Rect& current, const ui::Rect& last)
{
    ui::Rect r = proposed;
    const int screenClass = GetScreenClass(r.width(), r.height());
    ClampSizingAxis(r.left, r.right, screenClass & kNarrow, screenClass & kWide, current.left, current.width(),
                    last.left, 800, 1600);
    ClampSizingAxis(r.top, r.bottom, screenClass & kShort, screenClass & kTall, current.top, current.height(),
                    last.top, 600, 1200);
    return r;
}

int CCoordinateManager::GetScreenClass(int nWidth, int nHeight)
{
    int flags = 0;
    if (nWidth < 800)
        flags |= kNarrow;
    else if (nWidth > 1600)
        flags |= kWide;
    if (nHeight < 600)
        flags |= kShort;
    else if (nHeight > 1200)
        flags |= kTall;
    return flags;
}

void CCoordinateManager::PlaceFrame(int W, int H)
{
    // The first and last pieces keep their sizes and the middle ones take up the rest. Only
    // positions and middle lengths are written, and none of the sizes read here are among them, so
    // repeated calls do not accumulate errors.
    WINDOW_RECORD(&f)[3][4] = m_CurFrame;

    // The left column ends above the bottom strip, which itself starts at the left edge. For H =
    // 600, a last piece 50 high and a bottom strip 30 high put the last piece at y = 520; a first
    // piece 100 high leaves 420 for the middle.
    f[kLast][kLeft].y = H - f[kLast][kLeft].nHeight - f[kFirst][kBottom].nHeight;
    f[kMiddle][kLeft].nHeight = f[kLast][kLeft].y - f[kFirst][kLeft].nHeight;

    // The top strip lies between the two side columns, so its middle piece gives up the width of
    // the left column too.
    f[kLast][kTop].x = W - f[kLast][kTop].nWidth - f[kFirst][kRight].nWidth;
    f[kMiddle][kTop].nWidth = f[kLast][kTop].x - f[kFirst][kTop].nWidth - f[kFirst][kLeft].nWidth;

    f[kFirst][kRight].x = W - f[kFirst][kRight].nWidth;
    f[kLast][kRight].x = f[kFirst][kRight].x;
    // The right column runs the full height, unlike the left one; the bottom strip stops short of
    // it instead.
    f[kLast][kRight].y = H - f[kLast][kRight].nHeight;
    f[kMiddle][kRight].nHeight = f[kLast][kRight].y - f[kFirst][kRight].nHeight;

    f[kFirst][kBottom].y = H - f[kFirst][kBottom].nHeight;
    f[kLast][kBottom].y = f[kFirst][kBottom].y;
    f[kLast][kBottom].x = W - f[kLast][kBottom].nWidth - f[kFirst][kRight].nWidth;
    f[kMiddle][kBottom].nWidth = f[kLast][kBottom].x - f[kFirst][kBottom].nWidth;
}

void CCoordinateManager::MoveWindows(int dx, int dy)
{
    for (int i = 0; i <= m_nCount; ++i) {
        WINDOW_RECORD& r = m_pWindows[i];
        if (!r.hWnd)
            continue;
        switch (r.nAnchor) {
        case 0: break;
        case 1: r.y += dy; break;
        case 2: r.x += dx; break;
        case 3:
            r.x += dx;
            r.y += dy;
            break;
        // An unknown anchor kind skips the widget altogether, whereas kind 0 still has its
        // recorded geometry applied again.
        default: continue;
        }
        // A window destroyed since its registration keeps its record and is
        // left alone.
        if (QWidget* w = m_liveWindows[i].data())
            w->setGeometry(r.x, r.y, r.nWidth, r.nHeight);
    }
}

void CCoordinateManager::ComputeCells(int nWidth, int nHeight)
{
    // Callers work out the size arguments before these edges change, so the cells follow the video
    // rectangle as it was at the call.
    m_rcVideo.right = m_rcWindow.right - m_CurFrame[kFirst][kRight].nWidth;
    m_rcVideo.bottom = m_rcWindow.bottom - m_CurFrame[kFirst][kBottom].nHeight;
    FillCells(nWidth, nHeight);
}

void CCoordinateManager::FillCells(int W, int H)
{
    // The split cell rule of SplitCells.h, except that the 10- and 13-cell
    // layouts place their half-width parts at W / 2 and H / 2 rather than at
    // twice a quarter: a pixel apart when the size modulo 4 is 2 or 3, as the
    // skins were drawn for.
    const int a2 = W / 2, a4 = W / 4, b2 = H / 2;
    for (int layout = 0; layout < kSplitLayoutCount; ++layout)
        for (int slot = 0; slot < 16; ++slot) {
            SplitCell c = SplitCellOf(layout, slot, W, H);
            // Slots past the end of a page wrap round, so they get the same corrections as the
            // matching cell of the first page.
            const int cell = slot % g_nSplitPages[layout][1];
            if (layout == SPLIT_10 && cell < 2) {
                c.w = a2 - 2;
                c.h = b2 - 2;
                // For H = 480 the two large cells start at y = 1 and y = 241, each 238 high, which
                // leaves a one-pixel margin inside each half.
                c.y = cell == 0 ? 1 : b2 + 1;
            } else if (layout == SPLIT_13 && cell == 0) {
                c.w = a2 - 2;
                c.h = b2 - 2;
            } else if (layout == SPLIT_13 && cell <= 8) {
                // Odd cells go in the third quarter column and even ones in the fourth. For W =
                // 642, a2 is 321 and a4 is 160, so they start at x = 322 and x = 482.
                c.x = (cell % 2 == 1) ? a2 + 1 : a2 + a4 + 1;
            }
            m_nCellX[layout][slot] = c.x;
            m_nCellY[layout][slot] = c.y;
            m_nCellW[layout][slot] = c.w;
            m_nCellH[layout][slot] = c.h;
        }
}
