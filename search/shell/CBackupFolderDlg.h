#pragma once
#include <cstdint>
#include <string>

#include "ui/Dialog.h"

class CFolderTreeCtrl;

// The backup-data folder dialog (145) of a search program started without
// arguments: backup data or the local store, the folder in a drive and
// folder tree, and the display's surface mode. It ends only through "Ok";
// the caller then reads the three answers.
class CBackupFolderDlg : public ui::Dialog {
    Q_OBJECT
public:
    static constexpr int kDialogId = 145;
    static constexpr int kIdYuvMode = 1000;
    static constexpr int kIdRgbMode = 1001;
    static constexpr int kIdOk = 1002;
    static constexpr int kIdTree = 1003;
    static constexpr int kIdSurfaceGroup = 1004;
    static constexpr int kIdDataGroup = 1005;
    static constexpr int kIdBackupData = 1006;
    static constexpr int kIdSystemData = 1007;
    static constexpr std::uint8_t kBackupData = 1;
    static constexpr std::uint8_t kSystemData = 3;
    static constexpr char kBackupFolderName[] = "BACKUPORBDATA";

    explicit CBackupFolderDlg(QWidget* parent = nullptr);
    ~CBackupFolderDlg() override;

    bool OnInitDialog();
    void OnOk();

    // 0 YUV, 1 RGB.
    std::uint8_t SurfaceMode() const { return m_bySurfaceMode; }
    // 1 backup data, 3 the local store.
    std::uint8_t DataKind() const { return m_byDataKind; }
    // The chosen folder with its final '/'; empty for the local store.
    const std::string& Folder() const { return m_strFolder; }
    CFolderTreeCtrl* Tree() const { return m_pTree; }

    // The folder that a chosen path stands for: a "BACKUPORBDATA" folder or a
    // day folder inside one gives the folder that holds it; any other path
    // itself. Whole path components are compared; the result ends with '/'.
    static std::string BackupFolderOf(std::string path);

private:
    std::uint8_t m_bySurfaceMode = 1;
    std::uint8_t m_byDataKind = kBackupData;
    std::string m_strFolder;
    CFolderTreeCtrl* m_pTree = nullptr;
};
