#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/backup/BackupEntry.h"
#include "tools/backup/CDiscMaster.h"
#include "ui/Dialog.h"

class CBackupFormDlg;
class CCdDeviceDlg;

// The backup engine: copies the form's backup list into a folder layout, or
// builds a disc image of the same layout and burns it, on a thread of its
// own. The thread reaches the form only through work posted to the form's
// window (RunPosted runs it there, in order).
class CDiscBurnDlg : public backup::IDiscProgressSink {
public:
    static constexpr unsigned kWmBackupWork = ui::kWmUser + 0x39;

    explicit CDiscBurnDlg(CBackupFormDlg* form);
    ~CDiscBurnDlg() override;
    CDiscBurnDlg(const CDiscBurnDlg&) = delete;
    CDiscBurnDlg& operator=(const CDiscBurnDlg&) = delete;

    void StartBackup();
    // Ends a running backup after the file in progress; serves the window's
    // events while it waits.
    void StopBackup();
    bool IsIdle() const { return m_idle.load(); }
    bool IsRunning() const { return m_running.load(); }

    bool GetDiscCapacity(std::uint64_t* totalBlocks, std::uint64_t* usedBlocks, std::uint32_t* blockSize);
    void FillRecorderList(CCdDeviceDlg& dialog);
    // Whether the burn layer offers at least one recorder.
    bool HasRecorder();

    // Progress of a recording (any thread).
    backup::HRESULT NotifyPreparingBurn(long) override { return backup::S_OK; }
    backup::HRESULT NotifyBlockProgress(long completed, long total) override;
    backup::HRESULT NotifyTrackProgress(long completed, long total) override;
    backup::HRESULT NotifyClosingDisc(long estimatedSeconds) override;
    backup::HRESULT NotifyBurnComplete(backup::HRESULT) override { return backup::S_OK; }

    // Runs the work the backup thread posted (window thread).
    void RunPosted();

    // Seams: the burn layer and the image, the install folder the player
    // files come from, a hook before each file a backup takes, and
    // the device dialog's operator.
    void SetDiscMasterFactory(std::function<std::unique_ptr<backup::CDiscMaster>()> factory);
    void SetImageFactory(std::function<std::unique_ptr<backup::IImageBuilder>()> factory);
    void SetInstallFolder(std::string folder) { m_installFolder = std::move(folder); }
    void SetCopyHookForTesting(std::function<void(const std::string& source)> hook) { m_copyHook = std::move(hook); }
    static void SetDeviceDialogForTesting(std::function<void(CCdDeviceDlg&)> script);

    // The player's logo folder, in the install folder and on the disc.
    static constexpr const char* kLogoFolder = "Logo";

private:
    enum class TargetKind { Folder, Cd, Other };
    using Handle = backup::IImageBuilder::Handle;

    void BackupThread();
    bool RunCdSetup();
    void Finish();
    void Post(std::function<void()> work);
    void Say(std::string text);
    void ResetDiscMaster();
    bool SelectRecorder();
    bool ReselectRecorder();
    bool ActivateRecorder(bool fromThread);
    bool CreateImage();
    bool CreateDayStorage(const std::string& day, std::size_t slot);
    backup::HRESULT AddFileStream(Handle storage, const std::string& path);
    bool AddPlayerFiles();
    void ReleaseDays();
    void ReleaseImage();
    bool CopyToFolder(const BACKUP_FILE_ENTRY& entry);

    CBackupFormDlg* m_form;
    std::thread::id m_windowThread;
    std::function<std::unique_ptr<backup::CDiscMaster>()> m_masterFactory;
    std::function<std::unique_ptr<backup::IImageBuilder>()> m_imageFactory;
    std::unique_ptr<backup::CDiscMaster> m_master;
    std::unique_ptr<backup::IImageBuilder> m_image;
    std::function<void(const std::string&)> m_copyHook;
    std::string m_installFolder;

    std::atomic<bool> m_running{false};
    std::atomic<bool> m_idle{true};
    std::thread m_thread;
    bool m_player = false;
    int m_recorderPosition = -1;
    int m_cookie = 0;

    // What the thread works on, taken from the form at Start.
    std::vector<BACKUP_FILE_ENTRY> m_entries; // in the order they were added
    std::string m_target;
    std::string m_folderText;
    int m_countAtStart = 0;

    std::vector<std::string> m_days; // the day table
    std::vector<Handle> m_dayStorages;
    Handle m_root = 0;
    Handle m_dataStorage = 0;
    Handle m_playerStorage = 0;

    std::mutex m_postMutex;
    std::deque<std::function<void()>> m_posted;
};
