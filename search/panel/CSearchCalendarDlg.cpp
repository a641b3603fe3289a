/*
 * Lets the user pick a recorded day on a skinned month control and hands the date and search mode
 * back to the panel. DoModal sets up the skin, the current month and its marks, then runs the
 * dialog. A change of month or of the events-only check box leads to MarkMonth, which reads the
 * store and passes m_nDays to the month control; EnableLoad then follows the selected day. Both
 * closing buttons release the month control's sheet before the dialog ends.
 */
#include "search/panel/CSearchCalendarDlg.h"

#include <cstring>

#include <QPalette>

#include "ui/controls/CSkinButton.h"
#include "ui/controls/CSkinCalendar.h"
#include "platform/LocalTime.h"
#include "search/panel/CDvrPManager.h"
#include "search/panel/CPanelHost.h"
#include "skins/CArtPlan.h"
#include "store/CPlayBackManager.h"
#include "ui/Module.h"

namespace {

// The month control's layout in its sheet: grid, title, face size, digit,
// day cell and arrow sizes.
constexpr int kCalendarLayout[12] = {7, 44, 59, 13, 209, 176, 11, 10, 27, 20, 13, 13};

} // namespace

CSearchCalendarDlg::CSearchCalendarDlg(QWidget* parent) : BTCDialog(parent)
{
    setObjectName(QStringLiteral("CSearchCalendarDlg"));
    m_pCalendar = new CSkinCalendar(this);
    addItem(kIdCalendar, m_pCalendar);
    struct {
        int id;
        const char* text;
        CSkinButton::Kind kind;
    } buttons[] = {{kIdUpdate, "Calender Update", CSkinButton::Kind::PushButton},
                   {kIdMdOnly, "MD Only", CSkinButton::Kind::CheckBox},
                   {ui::kIdOk, "Load Data", CSkinButton::Kind::PushButton},
                   {ui::kIdCancel, "Cancel", CSkinButton::Kind::PushButton}};
    for (const auto& b : buttons) {
        auto* button = new CSkinButton(this, b.kind);
        button->setText(QString::fromLatin1(b.text));
        addItem(b.id, button);
    }
    onCommand(kIdCalendar, [this] { OnCalendarChange(); });
    onCommand(kIdUpdate, [this] { MarkMonth(); });
    onCommand(kIdMdOnly, [this] { OnMdOnly(); });
    onCommand(ui::kIdOk, [this] { OnLoadData(); });
    onCommand(ui::kIdCancel, [this] { OnCancel(); });
}

CSearchCalendarDlg::~CSearchCalendarDlg() = default;

int CSearchCalendarDlg::DoModal()
{
    OnInitDialog();
    return doModal();
}

// Puts the state of an earlier run back to the start: the check box is cleared, so the events bit
// is cut from the store's mode as well (5 becomes 1), and the shown month comes from the local
// clock.
bool CSearchCalendarDlg::OnInitDialog()
{
    InitSkin(true);
    setChecked(kIdMdOnly, false);
    enableItem(kIdMdOnly, m_bMdOnlyAllowed);
    m_bySearchMode = StoreSearchMode() & ~kModeEvents;
    m_stShown = platform::LocalSystemTime();
    m_pCalendar->SetDate(m_stShown, false);
    MarkMonth();
    if (m_pOwnerWindow) {
        const QPoint centre = m_pOwnerWindow->mapToGlobal(m_pOwnerWindow->rect().center());
        move(centre - QPoint(width() / 2, height() / 2));
    }
    return true;
}

void CSearchCalendarDlg::InitSkin(bool create)
{
    if (!create) {
        // The month control's sheet goes with an empty one.
        m_pCalendar->Init(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        return;
    }
    CPanelHost* host = m_pPanel ? m_pPanel->GetHost() : nullptr;
    // The skin library serves the bitmap loads while this object lives, so it has to stay in scope
    // through the SetBitmaps calls below.
    ui::ScopedResourceModule skin(host ? host->GetSkinLibrary() : nullptr);
    Initialize(ui::loadBitmap(kBackgroundBitmap), ui::kColorKey);
    // Text drawn over the skin has no background of its own; what the
    // picture leaves open is black.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::black);
    setPalette(palette);
    const int* g = kCalendarLayout;
    m_pCalendar->Init(kCalendarBitmap, g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7], g[8], g[9], g[10], g[11]);
    const CArtPlan* plan = host ? host->GetArtPlan() : nullptr;
    struct {
        int id, bitmap, item;
    } places[] = {{kIdCalendar, 0, kItemCalendar},
                  {kIdUpdate, kUpdateBitmap, kItemUpdate},
                  {ui::kIdOk, kLoadBitmap, kItemLoad},
                  {ui::kIdCancel, kCancelBitmap, kItemCancel},
                  {kIdMdOnly, kMdOnlyBitmap, kItemMdOnly}};
    const int first = m_pPanel ? m_pPanel->GetSkinItems().calendarFirst : CDvrPManager::kSearchItems.calendarFirst;
    for (const auto& p : places) {
        // Without a skin table, or with one too short for this entry, the control keeps its place.
        // With a first item of 40, "MD Only" needs entry 44, so at least 45 items.
        if (!plan || first + p.item >= plan->GetItemCount())
            continue;
        const SKIN_ITEM& it = plan->m_pItems[first + p.item];
        if (auto* button = itemAs<CSkinButton>(p.id); button && p.bitmap != 0)
            button->SetBitmaps(p.bitmap, it.nWidth, it.nHeight, ui::kColorKey);
        if (QWidget* control = item(p.id))
            control->setGeometry(it.x, it.y, it.nWidth, it.nHeight);
    }
}

std::uint8_t CSearchCalendarDlg::StoreSearchMode() const
{
    const CPlayBackManager* store = m_pPanel ? m_pPanel->GetPlayBackManager() : nullptr;
    return store ? store->GetSearchMode() : 0;
}

void CSearchCalendarDlg::MarkMonth()
{
    std::memset(m_nDays, 0, sizeof m_nDays);
    CPlayBackManager* store = m_pPanel ? m_pPanel->GetPlayBackManager() : nullptr;
    if (store) {
        const CPanelHost* host = m_pPanel->GetHost();
        const std::uint8_t kind = host ? host->GetStartKind() : 0;
        // Start kinds 0, 2 and 3 read the local store and kind 1 the backup data, since bit value
        // 2 outweighs bit value 1.
        const bool local = (kind & 2) != 0 || (kind & 1) == 0;
        const bool events = (m_bySearchMode & kModeEvents) != 0;
        SYSTEMTIME month = m_stShown;
        if (local) {
            if (events)
                store->GetIndexMonth(month, m_nDays, kMotionEvents);
            else
                store->GetMonth(month, m_nDays);
        } else if (events) {
            store->GetIndexBackupMonth(month, m_nDays, kMotionEvents);
        } else {
            store->GetBackupMonth(month, m_nDays);
        }
    }
    m_pCalendar->SetDayFlags(m_nDays, true);
    EnableLoad();
}

void CSearchCalendarDlg::EnableLoad() { enableItem(ui::kIdOk, m_pCalendar->IsSelectedDayMarked()); }

void CSearchCalendarDlg::OnCalendarChange()
{
    if (!m_pCalendar->IsNotifying())
        return;
    SYSTEMTIME date = {};
    m_pCalendar->GetDate(&date);
    // Only a new year or month costs another store query. From 10 March to 12 March the marks
    // stand and just the button is checked again; from 10 March to 2 April m_stShown moves and
    // MarkMonth does both.
    if (date.wYear != m_stShown.wYear || date.wMonth != m_stShown.wMonth) {
        m_stShown = date;
        MarkMonth();
        return;
    }
    EnableLoad();
}

void CSearchCalendarDlg::OnMdOnly()
{
    if (!m_bMdOnlyAllowed) {
        setChecked(kIdMdOnly, false);
        return;
    }
    const std::uint8_t mode = StoreSearchMode();
    // The events bit changes in the dialog's copy alone; the panel reads the result through
    // SearchMode. Store mode 1 gives 5 when checked and 1 when cleared.
    m_bySearchMode = isChecked(kIdMdOnly) ? (mode | kModeEvents) : (mode & ~kModeEvents);
    MarkMonth();
}

void CSearchCalendarDlg::OnLoadData()
{
    // Must come before InitSkin(false), which initialises the month control again with zeros.
    m_pCalendar->GetDate(&m_stChosen);
    InitSkin(false);
    endDialog(ui::kIdOk);
}

// Leaves m_stChosen as it was, so the chosen date counts only after the dialog ended with OK.
void CSearchCalendarDlg::OnCancel()
{
    InitSkin(false);
    endDialog(ui::kIdCancel);
}
