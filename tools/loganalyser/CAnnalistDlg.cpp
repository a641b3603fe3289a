/*
 * Shows the fixed-size records of a set of log files in three lists that share one place in the
 * window. A timer set by the constructor starts LoadAll, which finds the folder, orders the files
 * by age, reads them into m_records and fills every list. The rows refer to m_records instead of
 * copying it, so the lists must be emptied before that vector changes. One combo box picks the
 * visible list, the other a filter that is remembered per list; the third list also shows flagged
 * records and is offered after the access code.
 */
#include "tools/loganalyser/CAnnalistDlg.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QTreeWidget>

#include "platform/LocalTime.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "tools/common/FileDialog.h"
#include "tools/common/InstallPath.h"
#include "tools/common/TestHookLog.h"
#include "tools/common/ToolIcon.h"
#include "ui/MessageBox.h"

namespace {

// Pairs an event code with the name shown for it.
struct EventName {
    std::uint32_t code;
    const char* name;
};

// The order matters: a position here fixes the row in the category combo box, and Passes turns the
// row back into an index. A new entry appears in both without further change.
constexpr EventName kEventNames[] = {
    {0x10000000, "SYSTEM_PROGRAM"},  {0x10000001, "SYSTEM_SETTINGS"}, {0x10000002, "SYSTEM_MODE"},
    {0x10000003, "SYSTEM_RECORD"},   {0x10000004, "SYSTEM_PASSWORD"}, {0x10000005, "SYSTEM_ERROR"},
    {0x20000000, "CORE_EVENT"},      {0x20000001, "CORE_ERROR"},      {0x20000002, "CORE_PLAYBACK_TIME"},
    {0x30000000, "NETWORK_USER"},    {0x30000001, "NETWORK_MODE"},    {0x30000002, "NETWORK_ERROR"},
};
constexpr int kEventNameCount = static_cast<int>(std::size(kEventNames));
// In the same order as SYSTEM, CORE and NETWORK in FillCategories, since Passes indexes this array
// by combo row.
constexpr std::uint32_t kClasses[] = {0x10000000, 0x20000000, 0x30000000};
// Keeps the top four bits: 0x20000001 becomes 0x20000000, the second class.
constexpr std::uint32_t kClassMask = 0xF0000000;

// Indexed by view number, the same number that m_view, m_category and the rows of the view combo
// box use.
constexpr int kListIds[3] = {IDC_LIST_EVENT, IDC_LIST_MODULE, IDC_LIST_SECRET};

constexpr int kWidth = 600;
constexpr int kHeight = 400;
constexpr int kListX = 10;
constexpr int kListY = 38;
constexpr int kListW = 580;
constexpr int kListH = 310;

// The three lists get the same rectangle and only the first starts visible; OnSelectView later
// swaps them.
ui::DialogTemplate AnnalistTemplate()
{
    using ui::ControlKind;
    ui::DialogTemplate t;
    t.width = kWidth;
    t.height = kHeight;
    t.title = "Annalist";
    t.controls = {
        {-1, ControlKind::Label, 10, 12, 68, 16, 0, "Category : "},
        {IDC_COMBO_VIEW, ControlKind::ComboDropList, 80, 8, 120, 22},
        {IDC_COMBO_CATEGORY, ControlKind::ComboDropList, 208, 8, 180, 22},
        {-1, ControlKind::Label, 400, 12, 48, 16, 0, "Total : "},
        {IDC_STATIC_TOTAL, ControlKind::Label, 450, 12, 100, 16, 0, "0"},
        {IDC_LIST_EVENT, ControlKind::ListView, kListX, kListY, kListW, kListH},
        {IDC_LIST_MODULE, ControlKind::ListView, kListX, kListY, kListW, kListH, 0, nullptr, ui::kHidden},
        {IDC_LIST_SECRET, ControlKind::ListView, kListX, kListY, kListW, kListH, 0, nullptr, ui::kHidden},
        {-1, ControlKind::EtchedLine, 10, 356, 580, 2},
        {-1, ControlKind::Label, 10, 370, 200, 16, 0, "Sentry Annalist"},
        {ui::kIdOk, ControlKind::PushButton, 500, 364, 90, 26, 0, "O K"},
    };
    return t;
}

void SetColumns(QTreeWidget* list, const std::vector<std::pair<const char*, int>>& columns)
{
    QStringList names;
    for (const auto& c : columns)
        names << QString::fromLatin1(c.first);
    list->setColumnCount(static_cast<int>(columns.size()));
    list->setHeaderLabels(names);
    list->header()->setStretchLastSection(true); // the last column takes what is left
    list->header()->setSectionsClickable(false);
    // Stops before the last column, whose width the header stretches, so the 0 given for
    // "Information" is not used. Writing i + 1 keeps an empty list of columns from wrapping below
    // zero.
    for (std::size_t i = 0; i + 1 < columns.size(); ++i)
        list->setColumnWidth(static_cast<int>(i), columns[i].second);
}

// Converts a fixed-size field that may lack a terminator. The search stays within size bytes, and
// a field filled to its last byte is shown whole.
QString FieldText(const char* field, std::size_t size)
{
    const void* end = std::memchr(field, 0, size);
    const std::size_t length = end ? static_cast<std::size_t>(static_cast<const char*>(end) - field) : size;
    return QString::fromLocal8Bit(field, static_cast<qsizetype>(length));
}

// A row of a list: its cells are made from the record when they are shown,
// so a row costs one small object however many columns it has (a full load
// is several hundred thousand rows).
class RecordItem : public QTreeWidgetItem {
public:
    // Keeps a reference to the record, so the record must neither move nor be destroyed while the
    // row exists.
    RecordItem(const LOG_RECORD& record, int row, bool detailed)
        : QTreeWidgetItem(QTreeWidgetItem::UserType)
        , m_record(record)
        , m_row(row)
        , m_detailed(detailed)
    {
    }

    // Answers text requests from the record each time, so nothing is stored in the item itself.
    // Other roles, such as font or colour, go to the base class.
    QVariant data(int column, int role) const override
    {
        if (role != Qt::DisplayRole && role != Qt::EditRole)
            return QTreeWidgetItem::data(column, role);
        enum Cell { Index, Time, Thread, Channel, Event, Module, Message };
        static constexpr Cell kColumns[] = {Index, Time, Channel, Event, Message};
        static constexpr Cell kDetailedColumns[] = {Index, Time, Thread, Channel, Event, Module, Message};
        const int count = m_detailed ? 7 : 5;
        // Guards the two arrays below, which have five and seven entries.
        if (column < 0 || column >= count)
            return {};
        char text[32];
        switch (m_detailed ? kDetailedColumns[column] : kColumns[column]) {
        case Index:
            return QString::number(m_row);
        case Time:
            return CAnnalistDlg::FormatTime(m_record.ftTime);
        case Thread:
            // Pads to eight hex digits, so thread 255 reads 0x000000ff.
            std::snprintf(text, sizeof text, "0x%08x", m_record.dwThreadId);
            return QString::fromLatin1(text);
        case Channel:
            // Channel 3 reads 03.
            std::snprintf(text, sizeof text, "%02d", m_record.nChannel);
            return QString::fromLatin1(text);
        case Event:
            return QString::fromLatin1(CAnnalistDlg::EventCodeName(m_record.dwEventCode));
        case Module:
            return CAnnalistDlg::ModuleText(m_record);
        case Message:
            return CAnnalistDlg::MessageText(m_record);
        }
        return {};
    }

private:
    const LOG_RECORD& m_record;
    int m_row;
    bool m_detailed;
};

} // namespace

CAnnalistDlg::CAnnalistDlg(QWidget* parent)
    : ui::Dialog(parent)
{
    // Must come first, because List and itemAs below look up the controls it creates.
    buildControls(AnnalistTemplate());
    setWindowIcon(tools::ToolIcon(QStringLiteral("A"), ui::rgb(0, 96, 160)));
    setSizeGripEnabled(true);

    SetColumns(List(0), {{"Index", 50}, {"Time", 150}, {"Ch", 50}, {"Event", 140}, {"Information", 0}});
    SetColumns(List(1), {{"Index", 50}, {"Time", 150}, {"Ch", 50}, {"Module", 140}, {"Information", 0}});
    SetColumns(List(2), {{"Index", 50},
                         {"Time", 150},
                         {"Thread ID", 50},
                         {"Ch", 50},
                         {"Event&Module", 140},
                         {"Class Name", 50},
                         {"Information", 0}});

    auto* view = itemAs<QComboBox>(IDC_COMBO_VIEW);
    view->addItem(QStringLiteral("EVENT_CODE"));
    view->addItem(QStringLiteral("MODULE"));
    // Fills the category box for the initial view before the change handlers are attached.
    FillCategories();
    setCurSel(IDC_COMBO_VIEW, m_view);

    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    onNotify(IDC_COMBO_VIEW, ui::kCbnSelChange, [this] { OnSelectView(); });
    onNotify(IDC_COMBO_CATEGORY, ui::kCbnSelChange, [this] { OnSelectCategory(); });
    onTimer([this](int id) {
        if (id != kLoadTimerId)
            return;
        // Stopped before the load, which makes the timer fire once. LoadAll may open a file dialog
        // with its own event loop, where a running timer could start a second load.
        stopTimer(kLoadTimerId);
        LoadAll();
    });
    // As the window of another program would be: minimised and shown
    // normally again, which brings it to the front.
    onRegisteredMessage(
        kAnnalistToFrontMessage,
        [this](std::uintptr_t wParam, std::intptr_t) {
            // Returns 1 only for the request handled here; any other value gets 0 and leaves the
            // window alone.
            if (wParam != kAnnalistToFront)
                return 0L;
            showMinimized();
            showNormal();
            raise();
            activateWindow();
            tools::AppendTestHookLine(kAnnalistTestHook, "front");
            return 1L;
        },
        true);
    tools::AppendTestHookLine(kAnnalistTestHook, "ready");
    // The load waits for the event loop, so the constructor returns without reading files.
    setTimer(kLoadTimerId, kLoadTimerMs);
}

CAnnalistDlg::~CAnnalistDlg() = default;

// Gives null for a view outside 0 to 2.
QTreeWidget* CAnnalistDlg::List(int view) const
{
    return view >= 0 && view < 3 ? itemAs<QTreeWidget>(kListIds[view]) : nullptr;
}

const char* CAnnalistDlg::EventCodeName(std::uint32_t code)
{
    for (const auto& e : kEventNames)
        if (e.code == code)
            return e.name;
    return "Unknown";
}

// A time that cannot be converted gives zeros in the same 23-character layout, so the column keeps
// its form. A valid one reads like 2024-03-05,07:08:09.045.
QString CAnnalistDlg::FormatTime(FILETIME time)
{
    const auto st = platform::ToSystemTime(time);
    if (!st)
        return QStringLiteral("0000-00-00,00:00:00.000");
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d,%02d:%02d:%02d.%03d", st->wYear, st->wMonth, st->wDay,
                  st->wHour, st->wMinute, st->wSecond, st->wMilliseconds);
    return QString::fromLatin1(text);
}

QString CAnnalistDlg::ModuleText(const LOG_RECORD& record)
{
    return FieldText(record.szModule, sizeof record.szModule);
}

QString CAnnalistDlg::MessageText(const LOG_RECORD& record)
{
    return FieldText(record.szText, sizeof record.szText);
}

// Tries each numbered name in turn and skips gaps, so missing files in the series do no harm. The
// folder must end with a slash, because the name is appended as it is.
std::vector<std::string> CAnnalistDlg::CollectLogFiles(const std::string& folder)
{
    struct Found {
        std::string path;
        struct timespec written;
        int number;
    };
    std::vector<Found> found;
    for (int n = 0; n < kLogFileCount; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, kLogFileNameFormat, n);
        std::string path = folder + name;
        // Opening the file shows that it can be read, which its directory entry alone would not.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        // Asks about the opened file, not the path, so the type and time belong to the same file.
        // Folders and devices are left out.
        const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        ::close(fd);
        if (ok)
            found.push_back({std::move(path), st.st_mtim, n});
    }
    // Oldest first; of equal times the lower number counts as the newer.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        if (a.written.tv_sec != b.written.tv_sec)
            return a.written.tv_sec < b.written.tv_sec;
        if (a.written.tv_nsec != b.written.tv_nsec)
            return a.written.tv_nsec < b.written.tv_nsec;
        // If files 0 and 1 carry the same time, 1 is placed before 0.
        return a.number > b.number;
    });
    std::vector<std::string> paths;
    for (auto& f : found)
        paths.push_back(std::move(f.path));
    return paths;
}

// Joins the records of all files in the order given. A file that cannot be opened is skipped, and
// a read error ends that file but keeps the records already taken from it.
std::vector<LOG_RECORD> CAnnalistDlg::ReadLogRecords(const std::vector<std::string>& files)
{
    std::vector<LOG_RECORD> records;
    std::size_t expected = 0;
    for (const auto& path : files) {
        // With an error code the size query does not throw; a file that has vanished just adds
        // nothing to the estimate.
        std::error_code error;
        const auto size = std::filesystem::file_size(path, error);
        if (!error)
            expected += static_cast<std::size_t>(size / sizeof(LOG_RECORD));
    }
    records.reserve(expected); // a file that grows meanwhile only costs a reallocation
    // Large reads, each cut into whole records; the part of a record at a
    // read's end waits for the next read, and a piece left at the end of
    // the file is no record.
    constexpr std::size_t kChunk = 1 << 20;
    std::vector<char> chunk(kChunk);
    for (const auto& path : files) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        // Bytes of an unfinished record at the front of chunk. It starts at zero for each file, so
        // the tail of one file is never joined to the head of the next.
        std::size_t held = 0;
        for (;;) {
            // Reads behind the held bytes, so a record split between two reads comes together
            // again.
            const ssize_t got = ::read(fd, chunk.data() + held, kChunk - held);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            held += static_cast<std::size_t>(got);
            // With a record size of 300, for example, 1000 held bytes give 3 whole records; 900
            // bytes are used and 100 wait for the next read.
            const std::size_t whole = held / sizeof(LOG_RECORD);
            const std::size_t at = records.size();
            records.resize(at + whole);
            std::memcpy(static_cast<void*>(records.data() + at), chunk.data(), whole * sizeof(LOG_RECORD));
            const std::size_t used = whole * sizeof(LOG_RECORD);
            // The remainder may overlap its new place at the front, which memmove allows and
            // memcpy does not.
            std::memmove(chunk.data(), chunk.data() + used, held - used);
            held -= used;
        }
        ::close(fd);
    }
    return records;
}

// Takes the registry's folder if there is one and asks the operator otherwise. The chosen file
// only tells the folder; cancelling or picking another extension leaves the default.
std::string CAnnalistDlg::LogFolder()
{
    if (const auto installFolder = tools::RegistryInstallFolder())
        return *installFolder + "log/";
    std::string folder = platform::DefaultInstallFolder() + "log/";
    const auto chosen = tools::OpenFileDialog(this, {folder, "Log Files (*.txt)", "txt"});
    if (chosen) {
        const std::filesystem::path path(*chosen);
        QString extension = QString::fromStdString(path.extension().string());
        if (extension.compare(QStringLiteral(".txt"), Qt::CaseInsensitive) == 0)
            folder = path.parent_path().string() + "/";
    }
    return folder;
}

void CAnnalistDlg::LoadAll()
{
    // The rows show the records: none may outlive them.
    for (int view = 0; view < 3; ++view)
        List(view)->clear();
    m_files = CollectLogFiles(LogFolder());
    m_records = ReadLogRecords(m_files);
    for (int view = 0; view < 3; ++view)
        FillList(view);
    // Each FillList call wrote its own count and the last was for view 2, so the total is set
    // again for the view on screen.
    setItemInt(IDC_STATIC_TOTAL, List(m_view)->topLevelItemCount());
}

// Decides whether a record belongs in a view under its category row. Row 0 accepts everything, but
// flagged records still appear in view 2 only.
bool CAnnalistDlg::Passes(int view, int category, const LOG_RECORD& record) const
{
    if (view != 2 && record.nFlag != 0)
        return false;
    if (category == 0)
        return true;
    // Row 7 of this view means kEventNames[6], CORE_EVENT, because row 0 is "ALL ITEM".
    if (view == 0)
        return category <= kEventNameCount && record.dwEventCode == kEventNames[category - 1].code;
    // Views 1 and 2 both have the three classes in rows 1 to 3.
    if (category <= 3)
        return (record.dwEventCode & kClassMask) == kClasses[category - 1];
    // In view 2 the single events follow the classes, so row 5 means kEventNames[1],
    // SYSTEM_SETTINGS. View 1 has no rows beyond its classes.
    return view == 2 && category - 4 < kEventNameCount && record.dwEventCode == kEventNames[category - 4].code;
}

void CAnnalistDlg::FillList(int view)
{
    QTreeWidget* list = List(view);
    ++m_fillCount;
    // Repainting stays off while rows are replaced, which spares redraws during a large fill.
    list->setUpdatesEnabled(false);
    list->clear();
    QList<QTreeWidgetItem*> rows;
    rows.reserve(static_cast<qsizetype>(m_records.size()));
    const int category = m_category[view];
    for (std::size_t i = 0; i < m_records.size(); ++i) {
        if (!Passes(view, category, m_records[i]))
            continue;
        // The index column counts the rows that passed, from 0, not the position in m_records. It
        // therefore changes with the filter.
        rows.push_back(new RecordItem(m_records[i], static_cast<int>(rows.size()), view == 2));
    }
    // The list takes ownership of the rows and deletes them at its next clear; the local vector
    // only carries the pointers.
    list->addTopLevelItems(rows);
    list->setUpdatesEnabled(true);
    setItemInt(IDC_STATIC_TOTAL, static_cast<int>(rows.size()));
}

// Rebuilds the rows for m_view in the order Passes expects: 13 rows for view 0, 4 for view 1 and
// 16 for view 2.
void CAnnalistDlg::FillCategories()
{
    auto* combo = itemAs<QComboBox>(IDC_COMBO_CATEGORY);
    combo->clear();
    combo->addItem(QStringLiteral("ALL ITEM"));
    if (m_view == 1 || m_view == 2) {
        const bool bracketed = m_view == 2;
        for (const char* name : {"SYSTEM", "CORE", "NETWORK"})
            combo->addItem(bracketed ? QStringLiteral("[%1]").arg(QLatin1String(name)) : QLatin1String(name));
    }
    if (m_view == 0 || m_view == 2)
        for (const auto& e : kEventNames)
            combo->addItem(QLatin1String(e.name));
    // Each view keeps its own category, so returning to a view shows the filter its list was
    // filled with.
    setCurSel(IDC_COMBO_CATEGORY, m_category[m_view]);
}

// Only swaps the lists. All three were filled by LoadAll or a category change, so the count can be
// taken from the list itself.
void CAnnalistDlg::OnSelectView()
{
    const int view = curSel(IDC_COMBO_VIEW);
    if (view < 0 || view > 2)
        return;
    m_view = view;
    for (int v = 0; v < 3; ++v)
        showItem(kListIds[v], v == view);
    FillCategories();
    setItemInt(IDC_STATIC_TOTAL, List(view)->topLevelItemCount());
}

void CAnnalistDlg::OnSelectCategory()
{
    const int category = curSel(IDC_COMBO_CATEGORY);
    // Choosing the current row again does not repeat a fill that would give the same rows.
    if (category < 0 || category == m_category[m_view])
        return;
    m_category[m_view] = category;
    FillList(m_view);
}

void CAnnalistDlg::OnCtrlF11()
{
    if (m_secretJustAdded) {
        m_secretJustAdded = false;
        return;
    }
    // The code from the registry comes first, the built-in default when the value is absent.
    const QString code = QString::fromStdString(
        platform::Registry()
            .ReadString(platform::RegistryHive::CurrentUser, platform::kSetupKey, kAnnalistCodeValue)
            .value_or(kAnnalistDefaultCode));
    CInputPasswordDlg dialog(code, this);
    if (dialog.doModal() != ui::kIdOk)
        return;
    // Follows the two rows added by the constructor, so its index 2 selects the third list in
    // OnSelectView.
    itemAs<QComboBox>(IDC_COMBO_VIEW)->addItem(QStringLiteral("SECRET"));
    m_secretJustAdded = true;
}

void CAnnalistDlg::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F11 && (event->modifiers() & Qt::ControlModifier)) {
        OnCtrlF11();
        return;
    }
    // F1 ends here and does not reach the base class.
    if (event->key() == Qt::Key_F1)
        return;
    ui::Dialog::keyPressEvent(event);
}

// Fits the lists to the window's width and keeps their height. A client width of 800 puts the
// right edge at 785, so a list that starts at 10 becomes 775 wide.
void CAnnalistDlg::resizeEvent(QResizeEvent* event)
{
    ui::Dialog::resizeEvent(event);
    for (int id : kListIds) {
        QWidget* list = item(id);
        // A resize can arrive before buildControls has made the lists.
        if (!list)
            continue;
        const QRect r = list->geometry();
        // Keeps at least one pixel of width in a very narrow window.
        const int right = std::max(r.left() + 1, event->size().width() - 15);
        list->setGeometry(r.left(), r.top(), right - r.left(), r.height());
    }
}

// --- the access code dialog

CInputPasswordDlg::CInputPasswordDlg(QString expected, QWidget* parent)
    : ui::Dialog(parent)
    , m_expected(std::move(expected))
{
    using ui::ControlKind;
    ui::DialogTemplate t;
    t.width = 230;
    t.height = 100;
    t.title = "Password";
    t.controls = {
        {-1, ControlKind::Label, 12, 10, 200, 16, 0, "Input Password"},
        {IDC_EDIT_PASSWORD, ControlKind::Edit, 12, 30, 206, 22, 0, nullptr, ui::kPassword},
        {ui::kIdOk, ControlKind::PushButton, 38, 64, 75, 26, 0, "OK"},
        {ui::kIdCancel, ControlKind::PushButton, 120, 64, 75, 26, 0, "Cancel"},
    };
    buildControls(t);
    // A mismatch shows the error and leaves the dialog open for another try. The comparison is
    // exact, including case, and only a match ends the dialog with kIdOk, which OnCtrlF11 waits
    // for.
    onCommand(ui::kIdOk, [this] {
        if (itemText(IDC_EDIT_PASSWORD) != m_expected) {
            ui::messageBox(QStringLiteral("Invalid password."), QStringLiteral("Error"),
                           platform::kMbIconError | platform::kMbTopmost);
            return;
        }
        endDialog(ui::kIdOk);
    });
}
