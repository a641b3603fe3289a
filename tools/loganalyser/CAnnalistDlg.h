#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <QString>

#include "outside/logger/LogRecord.h"
#include "ui/Dialog.h"

class QTreeWidget;

// Control ids of the log analyser's main dialog (template 102).
inline constexpr int IDD_ANNALIST_DIALOG = 102;
inline constexpr int IDC_LIST_EVENT = 1000;   // view 0 "EVENT_CODE"
inline constexpr int IDC_COMBO_VIEW = 1001;
inline constexpr int IDC_COMBO_CATEGORY = 1002;
inline constexpr int IDC_STATIC_TOTAL = 1003;
inline constexpr int IDC_LIST_MODULE = 1004;  // view 1 "MODULE"
inline constexpr int IDC_LIST_SECRET = 1005;  // view 2 "SECRET", offered after the access code
inline constexpr int kLoadTimerId = 1;
inline constexpr int kLoadTimerMs = 100;

// The registered message by which the recorder's Maintenance page, in
// another process, brings a running log analyser to the front (wParam 1).
inline constexpr char kAnnalistToFrontMessage[] = "WM_MSG_TO_ANNALIST";
inline constexpr std::uintptr_t kAnnalistToFront = 1;
// The test hook: when this environment value names a file, the program
// appends "ready" to it once it takes the message from other processes and
// "front" each time the message brings its window to the front.
inline constexpr char kAnnalistTestHook[] = "SENTRY_ANNALIST_TEST_HOOK";
// The access code of the hidden view: a value of the setup key
// (platform::kSetupKey, HKEY_CURRENT_USER), with this default.
inline constexpr char kAnnalistCodeValue[] = "AnnalistCode";
inline constexpr char kAnnalistDefaultCode[] = "plumbed7151";

// The log analyser: reads the seven log files once, oldest first, and lists
// their records by event code, by event class, and (after the access code)
// in a detailed view that also shows the flagged records.
class CAnnalistDlg : public ui::Dialog {
    Q_OBJECT
public:
    explicit CAnnalistDlg(QWidget* parent = nullptr);
    ~CAnnalistDlg() override;

    // The name of an event code ("SYSTEM_PROGRAM" ... "NETWORK_ERROR"), else "Unknown".
    static const char* EventCodeName(std::uint32_t code);
    // "%04d-%02d-%02d,%02d:%02d:%02d.%03d", or "0000-00-00,00:00:00.000" for
    // a time that is not a valid FILETIME.
    static QString FormatTime(FILETIME time);
    // The module name and the message, each up to its first zero or its field's end.
    static QString ModuleText(const LOG_RECORD& record);
    static QString MessageText(const LOG_RECORD& record);

    // The log files of `folder` (ending with '/') in reading order: oldest
    // last-write time first, of equal times the higher number first.
    static std::vector<std::string> CollectLogFiles(const std::string& folder);
    // Every complete 300-byte record of the files, in order.
    static std::vector<LOG_RECORD> ReadLogRecords(const std::vector<std::string>& files);

    // The folder the log files are read from: the install folder's "log/"
    // when the registry names one, else a folder chosen through the file
    // dialog, else the default install folder's "log/".
    std::string LogFolder();

    // The one-time load (what the 100 ms timer does).
    void LoadAll();
    // Fills the list of `view` with its current category.
    void FillList(int view);
    void OnSelectView();
    void OnSelectCategory();
    // Ctrl+F11: asks for the access code and offers the hidden view.
    void OnCtrlF11();

    int View() const { return m_view; }
    const std::vector<std::string>& Files() const { return m_files; }
    const std::vector<LOG_RECORD>& Records() const { return m_records; }
    QTreeWidget* List(int view) const;
    // How many times a list was filled (for the tests of the refill rule).
    int FillCount() const { return m_fillCount; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void FillCategories();
    bool Passes(int view, int category, const LOG_RECORD& record) const;

    std::vector<std::string> m_files;
    std::vector<LOG_RECORD> m_records;
    int m_view = 0;
    int m_category[3] = {0, 0, 0};
    bool m_secretJustAdded = false;
    int m_fillCount = 0;
};

// The access code dialog (template 130).
inline constexpr int IDD_INPUT_PASSWORD = 130;
inline constexpr int IDC_EDIT_PASSWORD = 1004;

class CInputPasswordDlg : public ui::Dialog {
    Q_OBJECT
public:
    CInputPasswordDlg(QString expected, QWidget* parent = nullptr);

private:
    QString m_expected;
};

// The program: one instance (lock "Annalist"), the dialog run modally.
class CAnnalistApp {
public:
    static int Run(int argc, char** argv);
};
