/*
 * Edits a private copy of the schedule table and hands it over only on Apply. OnInitDialog fetches
 * the scheduler and display engine, fills m_byTable from the scheduler and then connects the
 * controls. The grid shows one channel's row at a time, so each grid edit is copied back into the
 * row of m_nChannel before another channel can be shown. Apply pushes the table and the switch to
 * the scheduler, adjusts the per-channel mark and request bits, and saves the settings.
 */
#include "recorder/setup/CConfigSchedulePage.h"

#include <cstring>

#include <QComboBox>
#include <QLabel>

#include "recorder/core/CDisplayEngine.h"
#include "recorder/core/CRecordModeTable.h"
#include "recorder/core/CScheduler.h"
#include "recorder/core/CVornManager.h"
#include "recorder/setup/IConfigOwner.h"
#include "recorder/setup/SetupPageStrings.h"
#include "ui/Color.h"
#include "ui/Module.h"
#include "ui/controls/CScheduleGrid.h"

namespace {

using ui::ControlKind;

// The grid's look: its background and label colours, and the colours of the
// marks of bits 1 (recording), 4 (motion) and 2 (sensor).
constexpr COLORREF kGridBackground = ui::rgb(255, 255, 200);
constexpr COLORREF kGridLabel = 0x4B4B4B;
constexpr COLORREF kMarkRecording = ui::rgb(255, 100, 100);
constexpr COLORREF kMarkMotion = ui::rgb(100, 255, 100);
constexpr COLORREF kMarkSensor = ui::rgb(100, 100, 255);
constexpr int kPaintCursor = 360;
constexpr int kEraseCursor = 359;
constexpr int kGridWidth = 456;
constexpr int kGridHeight = 425;
// The scheduled-recording request bits of a channel's request byte.
constexpr std::uint8_t kScheduledRequests = 0x20 | 0x40 | 0x80;
// The one bit of m_byScheduleMark that Apply sets or clears; the other bits of that byte are left
// as they are.
constexpr std::uint8_t kScheduleMark = 0x08;

// The grid's drawing mode of each schedule type.
unsigned ModeOfType(int type)
{
    // The types follow the order of the radio buttons, recording, motion, sensor, and the modes
    // are the mark bits, so the mapping is not a plain shift: type 1 draws bit 4 and type 2 draws
    // bit 2. An unknown type gives 0, which SetDrawMode takes as "no drawing".
    switch (type) {
    case 0: return 1;
    case 1: return 4;
    case 2: return 2;
    default: return 0;
    }
}

} // namespace

CConfigSchedulePage::CConfigSchedulePage() : CConfigPage(kTemplateId)
{
    AddSetupPageStrings();
}

ui::DialogTemplate CConfigSchedulePage::Template() const
{
    ui::DialogTemplate t;
    t.controls = {
        {1434, ControlKind::GroupBox, 12, 11, 471, 473, 266},
        {kIdChannel, ControlKind::ComboDropList, 18, 27, 165, 20},
        {kIdClear, ControlKind::PushButton, 212, 27, 126, 21, 267},
        {kIdApplyAll, ControlKind::PushButton, 347, 27, 126, 21, 268},
        {kIdGrid, ControlKind::Custom, 18, 50, kGridWidth, kGridHeight, 0, nullptr, 0,
         [](QWidget* parent) -> QWidget* { return new CScheduleGrid(parent); }},
        {1435, ControlKind::GroupBox, 492, 11, 270, 45, 269},
        {kIdUseSchedule, ControlKind::CheckBox, 501, 29, 250, 15, 270},
        {1353, ControlKind::GroupBox, 492, 63, 270, 420, 271},
        {kIdRecording, ControlKind::RadioButton, 532, 84, 221, 24, 272, nullptr, ui::kPushLike | ui::kGroup},
        {kIdMotion, ControlKind::RadioButton, 532, 111, 221, 24, 274, nullptr, ui::kPushLike},
        {kIdSensor, ControlKind::RadioButton, 532, 138, 221, 24, 273, nullptr, ui::kPushLike},
        {kIdLegendRecording, ControlKind::Picture, 501, 84, 23, 23},
        {kIdLegendMotion, ControlKind::Picture, 501, 111, 23, 23},
        {kIdLegendSensor, ControlKind::Picture, 501, 138, 23, 23},
    };
    return t;
}

// The cast gives null if the item is not a CScheduleGrid. The page's methods use the result
// unchecked, so they may run only once the template's controls exist.
CScheduleGrid* CConfigSchedulePage::Grid() const
{
    return qobject_cast<CScheduleGrid*>(item(kIdGrid));
}

bool CConfigSchedulePage::OnInitDialog()
{
    CVornManager* owner = GetOwnerManager();
    if (!owner)
        return false;
    // Activate and Apply use both pointers without a test, so the page refuses to initialise when
    // either is missing.
    m_pScheduler = owner->GetScheduler();
    m_pDisplayEngine = owner->GetDisplayEngine();
    if (!m_pScheduler || !m_pDisplayEngine)
        return false;
    CConfigPage::OnInitDialog();

    // The legend beside the type buttons: skin bitmaps 380 to 382.
    const std::shared_ptr<ui::Module> skin = GetOwner() ? GetOwner()->GetSkinLibrary() : nullptr;
    const int legends[3][2] = {{kIdLegendRecording, 380}, {kIdLegendMotion, 381}, {kIdLegendSensor, 382}};
    for (const auto& [id, bitmap] : legends)
        itemAs<QLabel>(id)->setPixmap(QPixmap::fromImage(ui::loadBitmap(bitmap, skin.get())));

    CScheduleGrid* grid = Grid();
    // The table is still all zeros here. The stored marks reach the grid through SetTable further
    // down, after GetScheduleData has filled m_byTable.
    grid->Setup(kGridWidth, kGridHeight, kPaintCursor, kEraseCursor, kGridBackground, kGridLabel, 1, kMarkRecording,
                kMarkMotion, kMarkSensor, m_byTable[0]);
    // The grid places itself at its parent's corner; the page puts it back.
    moveItem(kIdGrid, 18, 50, kGridWidth, kGridHeight);

    auto* channels = itemAs<QComboBox>(kIdChannel);
    for (int i = 1; i <= kChannelCount; ++i)
        channels->addItem(QStringLiteral("Channel %1").arg(i));

    m_nChannel = 0;
    setCurSel(kIdChannel, 0);
    m_nUseSchedule = m_pScheduler->IsScheduleUsed() ? 1 : 0;
    setChecked(kIdUseSchedule, m_nUseSchedule != 0);
    // Copies the whole table at once, kChannelCount rows of 168 bytes laid end to end, so the row
    // layout here has to match the scheduler's.
    m_pScheduler->GetScheduleData(&m_byTable[0][0], sizeof m_byTable);
    grid->SetTable(m_byTable[0]);
    m_nScheduleType = 0;
    setRadioIndex(kIdRecording, 0);
    SetDrawMode();

    onNotify(kIdChannel, ui::kCbnSelChange, [this] { ShowChannel(curSel(kIdChannel)); });
    onCommand(kIdGrid, [this] { OnGridChanged(); });
    onCommand(kIdClear, [this] { OnClear(); });
    onCommand(kIdApplyAll, [this] { OnApplyAll(); });
    onCommand(kIdUseSchedule, [this] {
        m_nUseSchedule = isChecked(kIdUseSchedule) ? 1 : 0;
        SetModified();
    });
    for (int id : {kIdRecording, kIdMotion, kIdSensor})
        onCommand(id, [this] {
            m_nScheduleType = radioIndex(kIdRecording);
            SetDrawMode();
        });
    return SetReady();
}

// Makes the grid draw the marks of the chosen type. With mode 0 the grid and both buttons are
// disabled, so nothing can be edited without a type.
void CConfigSchedulePage::SetDrawMode()
{
    const unsigned mode = ModeOfType(m_nScheduleType);
    for (int id : {kIdGrid, kIdClear, kIdApplyAll})
        enableItem(id, mode != 0);
    Grid()->SetMode(mode);
    Grid()->update();
}

// Loads the channel's row into the grid without saving the old one first; that is sound because
// OnGridChanged, OnClear and OnApplyAll have already stored each edit. An index out of range, such
// as -1 for no selection, leaves the page as it was.
void CConfigSchedulePage::ShowChannel(int channel)
{
    if (channel < 0 || channel >= kChannelCount)
        return;
    m_nChannel = channel;
    Grid()->SetTable(m_byTable[channel]);
    Grid()->update();
}

void CConfigSchedulePage::OnGridChanged()
{
    // A notice that comes while the grid is not idle is passed over; the row is taken and the page
    // marked as modified only once the grid has settled.
    if (!Grid()->IsIdle())
        return;
    Grid()->GetTable(m_byTable[m_nChannel]);
    SetModified();
}

void CConfigSchedulePage::OnClear()
{
    Grid()->Clear();
    Grid()->update();
    // Reads the grid back instead of zeroing the row, so the page's copy holds exactly what the
    // grid shows after the clear.
    Grid()->GetTable(m_byTable[m_nChannel]);
    SetModified();
}

void CConfigSchedulePage::OnApplyAll()
{
    // The block comes from the grid and not from m_byTable, and it carries the marks of all types,
    // not just the one being drawn. The shown channel's own row is overwritten with the same
    // bytes.
    std::uint8_t block[kChannelBytes];
    Grid()->GetTable(block);
    for (auto& channel : m_byTable)
        std::memcpy(channel, block, sizeof block);
    SetModified();
}

// Goes back to the first channel and rereads only the switch. The table is not fetched again, so
// marks edited but not yet applied are still there when the page is shown again.
void CConfigSchedulePage::Activate()
{
    setCurSel(kIdChannel, 0);
    ShowChannel(0);
    // The stored switch is what the page shows and what Apply will use.
    m_nUseSchedule = m_pScheduler->IsScheduleUsed() ? 1 : 0;
    setChecked(kIdUseSchedule, m_nUseSchedule != 0);
    show();
}

void CConfigSchedulePage::Deactivate()
{
    hide();
}

void CConfigSchedulePage::Apply()
{
    if (!IsModified())
        return;
    m_pScheduler->SetScheduleData(&m_byTable[0][0], sizeof m_byTable);
    m_pScheduler->m_nUseSchedule = m_nUseSchedule;

    CRecordModeTable* requests = CRecordModeTable::Instance();
    m_pScheduler->SetUseSchedule(m_nUseSchedule != 0);
    for (int channel = 0; channel < kChannelCount; ++channel) {
        // One nonzero cell among the 168 is enough to count the channel as scheduled.
        bool marked = false;
        for (std::uint8_t cell : m_byTable[channel])
            marked = marked || cell != 0;
        // With the schedule on, a channel with marks gets the bit and an empty one loses it. With
        // the schedule off every channel loses it, and its scheduled requests are withdrawn too.
        // An empty channel under a running schedule keeps its request bits here.
        if (m_nUseSchedule && marked) {
            m_pDisplayEngine->m_byScheduleMark[channel] |= kScheduleMark;
        } else {
            m_pDisplayEngine->m_byScheduleMark[channel] &= static_cast<std::uint8_t>(~kScheduleMark);
            if (!m_nUseSchedule)
                requests->ClearBits(channel, kScheduledRequests);
        }
    }

    // The file is written last, after the scheduler has taken the new table and switch.
    CVornManager* owner = GetOwnerManager();
    owner->SaveConfig(owner->GetSettingsPath());
    if (CVornManager::IsDisplayBoard())
        m_pDisplayEngine->RedrawBoardScreen();
}
