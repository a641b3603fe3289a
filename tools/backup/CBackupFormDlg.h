#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <memory>
#include <string>

#include "tools/backup/BackupEntry.h"
#include "ui/Dialog.h"

class QTreeWidget;
class QTreeWidgetItem;
class CDiscBurnDlg;

// What the form asks of the window it fills (the main window).
class IBackupShell {
public:
    virtual ~IBackupShell() = default;
    virtual void StartSearchProgram() = 0;
    virtual void CloseAll() = 0;
};

// The backup program's working surface: the tree of recordings on the store
// drives, the backup list, the target (a folder, or the CD recorder) and the
// buttons that start and stop the engine.
class CBackupFormDlg : public ui::Dialog {
    Q_OBJECT
public:
    explicit CBackupFormDlg(IBackupShell* shell = nullptr);
    ~CBackupFormDlg() override;

    // Creates the form as a child of `parent` at the rectangle and runs
    // OnInitDialog; sets the created flag.
    bool Create(int x, int y, int width, int height, QWidget* parent);
    bool IsCreated() const { return m_created; }
    void OnInitDialog();

    // Handlers (also reached by the controls' commands).
    void OnAdd();
    void OnRemove();
    void OnClear();
    void OnSelectFolder();
    void OnCdBackup();
    void OnStartBackup();
    void OnStopBackup();
    void OnPlay();
    void OnExit();
    void OnTimer(int id);

    void FillDriveTree();
    // The store path pattern of a tree node ("C:\ORBDATA\20240105\*").
    std::string BuildSearchPattern(QTreeWidgetItem* node) const;
    void ShowFreeSpace(const std::string& path);
    void ResetTarget();
    void ResetForm();
    void EnableControls(bool enable);
    // "CD Backup" is offered only when the burn layer finds a recorder.
    void SetCdBackupAvailable(bool available);

    // What the engine reads and sets, on the window thread.
    const std::deque<std::unique_ptr<BACKUP_FILE_ENTRY>>& BackupList() const { return m_list; }
    const std::string& Target() const { return m_target; }
    void SetTarget(std::string target) { m_target = std::move(target); }
    int EntryCountAtStart() const { return m_countAtStart; }
    void SetProgressPosition(int position);
    int ProgressPosition() const { return m_position; }
    void SetClosingSeconds(int seconds);
    double BackupTotalMB() const { return m_totalMB; }
    double FreeSpaceMB() const { return m_freeMB; }
    CDiscBurnDlg* Engine() const { return m_engine.get(); }
    QTreeWidget* Tree() const;

    // The folder dialog's answer in tests (empty function: the real dialog).
    static void SetFolderDialogForTesting(std::function<std::optional<std::string>()> hook);
    // Statfs magic numbers of the file systems on discs.
    static bool IsDiscFileSystem(const std::string& path);

private:
    void AddDayIndex(const std::string& dayFolderPattern);
    void AddEntry(std::unique_ptr<BACKUP_FILE_ENTRY> entry, double sizeMB);
    void ShowTotal();
    bool SpaceOf(const std::string& target, std::uint64_t* freeBytes) const;

    IBackupShell* m_shell;
    std::unique_ptr<CDiscBurnDlg> m_engine;
    std::deque<std::unique_ptr<BACKUP_FILE_ENTRY>> m_list; // newest addition first
    double m_totalMB = 0.0;
    double m_freeMB = 0.0;
    std::string m_target = backup::kDefaultTarget;
    int m_countAtStart = 0;
    int m_estimate = 0;
    int m_remaining = 0;
    int m_position = 0;
    bool m_created = false;
    bool m_cdAvailable = false;
};
