// The part of CArtPlan that all three libraries share.
#include "skins/CArtPlan.h"

#include "ui/controls/CCoordinateManager.h"

namespace {

// Reduces a layout record to its four placement values, widened from 16-bit fields; the anchor,
// kind, pictures and colours are left behind.
WINDOW_RECORD PieceOf(const SKIN_ITEM& item)
{
    WINDOW_RECORD record;
    record.x = item.x;
    record.y = item.y;
    record.nWidth = item.nWidth;
    record.nHeight = item.nHeight;
    return record;
}

} // namespace

CArtPlan::~CArtPlan()
{
    // The item table belongs to this object; the manager does not and is left alone.
    delete[] m_pItems;
    m_pItems = nullptr;
}

int CArtPlan::InitBaseRectWizard()
{
    if (!m_pCoordinateManager)
        return 0;
    const ui::Rect screen{0, 0, 800, 600};
    // This record holds edges, not a size: in ClipperArt 5, 12, 645, 492 means right edge 645 and
    // bottom edge 492.
    const SKIN_ITEM& v = m_FrameItems[1];
    const ui::Rect video{v.x, v.y, v.nWidth, v.nHeight};
    m_pCoordinateManager->SetBaseRect(&screen, &video);

    // Side, then its first, middle and last frame record.
    static constexpr int kSides[4][4] = {
        {CCoordinateManager::kLeft, 5, 6, 7},
        {CCoordinateManager::kTop, 2, 3, 4},
        {CCoordinateManager::kRight, 11, 12, 13},
        {CCoordinateManager::kBottom, 8, 9, 10},
    };
    for (const auto& side : kSides) {
        // These three records last for one pass of the loop, so their addresses are good only
        // during the call.
        const WINDOW_RECORD first = PieceOf(m_FrameItems[side[1]]);
        const WINDOW_RECORD middle = PieceOf(m_FrameItems[side[2]]);
        const WINDOW_RECORD last = PieceOf(m_FrameItems[side[3]]);
        m_pCoordinateManager->SetFrameSide(static_cast<std::uint8_t>(side[0]), &first, &middle, &last);
    }
    return 1;
}
