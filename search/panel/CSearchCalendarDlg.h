#pragma once
#include <cstdint>

#include "BTCDialog.h"
#include "TimeRecords.h"

class CDvrPManager;
class CSkinCalendar;

// The panel's "Data Search" dialog (215): one month on the skinned month
// control with the days that hold recordings marked (with "MD Only" the days
// whose day index holds motion events), month navigation, a day picked, and
// "Load Data" enabled only on a marked day. After OK the panel reads the
// chosen date and the search mode.
class CSearchCalendarDlg : public BTCDialog {
    Q_OBJECT
public:
    static constexpr int kDialogId = 215;
    static constexpr int kIdCalendar = 1163;
    static constexpr int kIdUpdate = 1164;
    static constexpr int kIdMdOnly = 1168;

    static constexpr int kBackgroundBitmap = 374;
    static constexpr int kCalendarBitmap = 375;
    static constexpr int kUpdateBitmap = 376;
    static constexpr int kCancelBitmap = 377;
    static constexpr int kLoadBitmap = 378;
    static constexpr int kMdOnlyBitmap = 379;
    // Places in the panel's skin table, from the panel's first calendar item:
    // month control, "Calender Update", "Load Data", "Cancel", "MD Only".
    static constexpr int kItemCalendar = 0;
    static constexpr int kItemUpdate = 1;
    static constexpr int kItemLoad = 2;
    static constexpr int kItemCancel = 3;
    static constexpr int kItemMdOnly = 4;

    // Search mode bit of an events-only search, and the day index's event
    // bits that "MD Only" looks for.
    static constexpr std::uint8_t kModeEvents = 4;
    static constexpr std::uint32_t kMotionEvents = 66;

    explicit CSearchCalendarDlg(QWidget* parent = nullptr);
    ~CSearchCalendarDlg() override;

    // Set by the panel before the run; the owner window centres the dialog.
    void SetOwner(CDvrPManager* panel, QWidget* ownerWindow)
    {
        m_pPanel = panel;
        m_pOwnerWindow = ownerWindow;
    }
    // Set before the run: without "MD Only" the button is disabled and does
    // nothing, and the month shows every day with recordings.
    void AllowMdOnly(bool allow) { m_bMdOnlyAllowed = allow; }
    // OnInitDialog, then the modal run.
    int DoModal();
    bool OnInitDialog();

    // Shown month (the day is the control's) and, after "Load Data", the
    // chosen date.
    const SYSTEMTIME& ShownMonth() const { return m_stShown; }
    const SYSTEMTIME& ChosenDate() const { return m_stChosen; }
    std::uint8_t SearchMode() const { return m_bySearchMode; }
    const std::int32_t* DayMarks() const { return m_nDays; }
    CSkinCalendar* Calendar() const { return m_pCalendar; }

    // Clears the marks, fills them from the local store or the backup data
    // (by the program's start kind), with the events-only mode from the day
    // indexes, hands them to the month control and enables "Load Data" only
    // when the selected day is marked.
    void MarkMonth();

private:
    // TRUE: background, month control and buttons from the skin; FALSE
    // releases the month control's sheet.
    void InitSkin(bool create);
    void OnCalendarChange();
    void OnMdOnly();
    void OnLoadData();
    void OnCancel();
    void EnableLoad();
    std::uint8_t StoreSearchMode() const;

    CDvrPManager* m_pPanel = nullptr;
    QWidget* m_pOwnerWindow = nullptr;
    CSkinCalendar* m_pCalendar = nullptr;
    SYSTEMTIME m_stShown = {};
    SYSTEMTIME m_stChosen = {};
    std::int32_t m_nDays[31] = {};
    std::uint8_t m_bySearchMode = 0;
    bool m_bMdOnlyAllowed = true;
};
