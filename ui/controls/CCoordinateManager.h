#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "SplitLayout.h"
#include "ui/Rect.h"

// A registered child window, or a frame piece (no window, anchor 0). The
// window is a widget of the host window, placed in its client coordinates.
struct WINDOW_RECORD {
    QWidget* hWnd = nullptr;      // 0 = none
    std::int32_t nReserved = 0;   // read by nobody
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t nWidth = 0;
    std::int32_t nHeight = 0;
    std::int32_t nAnchor = 0;     // 0 fixed, 1 bottom edge, 2 right edge, 3 both
};

// Geometry keeper of a skinned 800 x 600 program window: the window and video
// rectangles, the twelve frame pieces round the video area, the child windows
// that follow the right or bottom edge, the cell rectangles of every split
// layout, and the full-screen switch. The skin library fills it; the program
// registers its controls and moves, resizes and switches the window through
// it. Everything runs on the host window's thread; the display thread may
// read m_rcVideo's left and top and the cell tables while they stay put.
class CCoordinateManager {
public:
    // Frame sides (inner index of the piece tables) and pieces (outer index).
    enum Side : std::uint8_t { kLeft = 0, kTop = 1, kRight = 2, kBottom = 3 };
    enum Piece { kFirst = 0, kMiddle = 1, kLast = 2 };

    // Flags of GetScreenClass.
    static constexpr int kNarrow = 1;
    static constexpr int kWide = 2;
    static constexpr int kShort = 4;
    static constexpr int kTall = 8;

    static constexpr int kInitialCapacity = 100;
    static constexpr int kCapacityStep = 10;

    CCoordinateManager();
    ~CCoordinateManager();
    CCoordinateManager(const CCoordinateManager&) = delete;
    CCoordinateManager& operator=(const CCoordinateManager&) = delete;

    // The screen (window) rectangle and the video area, left, top, right,
    // bottom. FALSE with "Invalid pointer." when either is missing.
    int SetBaseRect(const ui::Rect* pScreen, const ui::Rect* pVideo);
    // Side 0 left, 1 top, 2 right, 3 bottom: its first, middle and last piece
    // as current and as saved pieces. FALSE with "Invalid item." for a side
    // above 3 (checked first), "Wrong pointer." for a missing piece.
    int SetFrameSide(std::uint8_t nSide, const WINDOW_RECORD* pFirst, const WINDOW_RECORD* pMiddle,
                     const WINDOW_RECORD* pLast);
    // Registers a control at x, y, width, height with an anchor kind. Returns
    // its record index (1 for the first window), also through pIndex; 0 with
    // "Invalid window handle." for a missing window.
    int AddWindow(QWidget* hWnd, int x, int y, int nWidth, int nHeight, int nAnchor, int* pIndex = nullptr);
    // Places frame, windows and cells again for the current window rectangle.
    int Relayout();
    // The host window took this rectangle: anchored windows move by the change
    // of size, the frame and the cells follow.
    int MoveTo(int left, int top, int right, int bottom);
    // TRUE: keeps both rectangles and lays out for the given one; FALSE:
    // restores the kept rectangles (the given one is ignored).
    int SetFullScreen(int left, int top, int right, int bottom, int bFullScreen);
    int GetVideoRect(ui::Rect* pRect) const;
    // 1 narrower than 800, 2 wider than 1600, 4 lower than 600, 8 higher than
    // 1200; 0 for 800 x 600 up to 1600 x 1200.
    static int GetScreenClass(int nWidth, int nHeight);
    // The main windows' rule for a border drag to `proposed`, kept within
    // 800 x 600 to 1600 x 1200 by GetScreenClass: narrower than 800, a window
    // already 800 wide stays where it is; otherwise, when the left edge has
    // moved right since the last sizing rectangle `last`, the right edge is
    // kept, else the left one. Wider than 1600: cut at the right. Heights
    // the same with the top edge, 600 and 1200.
    static ui::Rect ClampSizing(const ui::Rect& proposed, const ui::Rect& current, const ui::Rect& last);

    const std::string& GetLastErrorText() const { return m_strError; }
    int GetWindowCount() const { return m_nCount; }
    int GetCapacity() const { return m_nCapacity; }
    // Record `index` (0 to count); null beyond.
    const WINDOW_RECORD* GetWindowRecord(int index) const;

    // Cell rectangles per split layout and slot, in pixels from the video
    // rectangle's top-left corner.
    std::int32_t m_nCellX[kSplitLayoutCount][16];
    std::int32_t m_nCellY[kSplitLayoutCount][16];
    std::int32_t m_nCellW[kSplitLayoutCount][16];
    std::int32_t m_nCellH[kSplitLayoutCount][16];
    // (pages, cells per page) of each layout.
    std::int32_t m_nSplit[kSplitLayoutCount][2];
    ui::Rect m_rcSavedWindow;
    ui::Rect m_rcSavedVideo;
    std::string m_strError;
    ui::Rect m_rcWindow;
    std::int32_t m_nCapacity;
    std::int32_t m_nCount;
    ui::Rect m_rcVideo;
    // [piece][side]: as placed on the window now, and as the skin gave them
    // (their rectangles in the 800 x 600 background picture).
    WINDOW_RECORD m_CurFrame[3][4];
    WINDOW_RECORD m_SavedFrame[3][4];

private:
    void PlaceFrame(int nWidth, int nHeight);
    void MoveWindows(int dx, int dy);
    // Pulls the video rectangle's right and bottom in by the frame sides, then
    // fills the cell tables for an area of nWidth x nHeight.
    void ComputeCells(int nWidth, int nHeight);
    void FillCells(int nWidth, int nHeight);

    std::unique_ptr<WINDOW_RECORD[]> m_pWindows;
    // Tells which registered windows still exist; a destroyed one is skipped.
    std::vector<QPointer<QWidget>> m_liveWindows;
};
