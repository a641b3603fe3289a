/*
 * Runs a backup on a worker thread, either copying the listed files into day folders or building
 * an image with one storage per day and recording it. StartBackup snapshots the form's list and
 * texts, BackupThread works on that snapshot, and Finish hands the controls back and marks the
 * engine idle. Form updates and messages from the thread go through a locked queue that the window
 * thread empties in order. For a disc, GetDiscCapacity comes first, since it lets the user choose
 * the recorder whose position the thread later uses to find it again.
 */
#include "tools/backup/CDiscBurnDlg.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProgressBar>

#include "outside/logger/Logger.h"
#include "platform/Drives.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Sinks.h"
#include "tools/backup/BackupPaths.h"
#include "tools/backup/CBackupFormDlg.h"
#include "tools/backup/CCdDeviceDlg.h"
#include "tools/backup/PlayerFiles.h"

using namespace backup;

namespace {

std::function<void(CCdDeviceDlg&)>& DeviceDialogScript()
{
    static std::function<void(CCdDeviceDlg&)> script;
    return script;
}

std::string BaseName(const std::string& path)
{
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// Must run on the window thread, because the id taken here is how Say tells the two threads apart.
// The staging folder is looked up each time an image is made, not once here.
CDiscBurnDlg::CDiscBurnDlg(CBackupFormDlg* form)
    : m_form(form), m_windowThread(std::this_thread::get_id()), m_masterFactory(MakeBurnDiscMaster),
      m_imageFactory([] { return MakeStagingImage(BackupStagingFolder()); }),
      m_installFolder(platform::InstallFolder())
{
}

// The thread uses this object, so it is joined before anything is released. Work still queued at
// this point is not run.
CDiscBurnDlg::~CDiscBurnDlg()
{
    m_running = false;
    if (m_thread.joinable())
        m_thread.join();
    ReleaseImage();
}

void CDiscBurnDlg::SetDiscMasterFactory(std::function<std::unique_ptr<CDiscMaster>()> factory)
{
    m_masterFactory = std::move(factory);
}

void CDiscBurnDlg::SetImageFactory(std::function<std::unique_ptr<IImageBuilder>()> factory)
{
    m_imageFactory = std::move(factory);
}

void CDiscBurnDlg::SetDeviceDialogForTesting(std::function<void(CCdDeviceDlg&)> script)
{
    DeviceDialogScript() = std::move(script);
}

// Work is queued before the message goes out, so the window finds it when the message arrives. The
// caller does not wait for it to run, so values must be captured by copy.
void CDiscBurnDlg::Post(std::function<void()> work)
{
    {
        std::lock_guard lock(m_postMutex);
        m_posted.push_back(std::move(work));
    }
    ui::postMessage(m_form, kWmBackupWork);
}

void CDiscBurnDlg::RunPosted()
{
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(m_postMutex);
            if (m_posted.empty())
                return;
            // The item leaves the queue and the lock is dropped before the work runs. Work may
            // therefore post more, or show a message box during which RunPosted is entered again,
            // without a deadlock or a second run of the same item.
            work = std::move(m_posted.front());
            m_posted.pop_front();
        }
        work();
    }
}

void CDiscBurnDlg::Say(std::string text)
{
    // On the backup thread the message is only queued, so the backup goes on without waiting for
    // the user to close it.
    if (std::this_thread::get_id() == m_windowThread)
        platform::ShowMessage(text, kCaption);
    else
        Post([text = std::move(text)] { platform::ShowMessage(text, kCaption); });
}

void CDiscBurnDlg::StartBackup()
{
    if (!m_idle) {
        Say(" Now Copy ... ");
        return;
    }
    // A finished thread stays joinable, and assigning a new one over it would end the program.
    if (m_thread.joinable())
        m_thread.join();
    // The thread works on a copy of the list, oldest addition first.
    m_entries.clear();
    for (auto it = m_form->BackupList().rbegin(); it != m_form->BackupList().rend(); ++it)
        m_entries.push_back(**it);
    m_target = m_form->Target();
    m_folderText = m_form->itemText(IDC_FOLDER).toStdString();
    m_countAtStart = m_form->EntryCountAtStart();
    // Set before the thread starts, so a StopBackup straight afterwards already waits for it.
    m_idle = false;
    m_running = true;
    m_thread = std::thread([this] { BackupThread(); });
}

void CDiscBurnDlg::StopBackup()
{
    m_running = false;
    // Events and posted work are served here so the window stays alive until the thread has
    // reached Finish.
    while (!m_idle) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        RunPosted();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (m_thread.joinable())
        m_thread.join();
    // Finish queues its last work before it sets m_idle, so the loop can end with items left; this
    // runs them, among them the one that enables the controls.
    RunPosted();
}

void CDiscBurnDlg::ResetDiscMaster()
{
    // The old master is destroyed before the factory makes its successor, so the two never exist
    // together.
    m_master.reset();
    m_master = m_masterFactory();
}

bool CDiscBurnDlg::HasRecorder()
{
    ResetDiscMaster();
    RecorderInfo recorder;
    bool found = m_master->Open() == S_OK && m_master->FirstRecorder(&recorder) == S_OK;
    // Nothing is kept from the check; a later user has to make and open a master of its own.
    m_master.reset();
    return found;
}

void CDiscBurnDlg::FillRecorderList(CCdDeviceDlg& dialog)
{
    if (!m_master)
        return;
    RecorderInfo recorder;
    // The rows follow the enumeration order, which ActivateRecorder walks again to get from a row
    // number back to a recorder.
    for (HRESULT r = m_master->FirstRecorder(&recorder); r == S_OK; r = m_master->NextRecorder(&recorder))
        dialog.AddRecorderRow(recorder.pnpId, recorder.type == 2 ? "CD-RW" : "CD-R", recorder.path);
}

bool CDiscBurnDlg::SelectRecorder()
{
    CCdDeviceDlg dialog(this);
    // Fills the list from m_master, which the caller must have opened already.
    dialog.OnInitDialog();
    if (DeviceDialogScript()) {
        DeviceDialogScript()(dialog);
    } else {
        dialog.doModal();
    }
    m_player = dialog.PlayerOption();
    m_recorderPosition = dialog.ChosenRow();
    // Cancel, or OK without a selected row, ends here.
    if (m_recorderPosition == -1)
        return false;
    return ActivateRecorder(false);
}

bool CDiscBurnDlg::ReselectRecorder() { return ActivateRecorder(true); }

// Finds the chosen recorder by counting: for position 2, FirstRecorder gives row 0 and two
// NextRecorder calls lead to row 2. With fromThread set, the form's text is changed through the
// queue instead of directly.
bool CDiscBurnDlg::ActivateRecorder(bool fromThread)
{
    RecorderInfo recorder;
    HRESULT result = m_master->FirstRecorder(&recorder);
    for (int i = 0; i < m_recorderPosition && result == S_OK; ++i)
        result = m_master->NextRecorder(&recorder);
    if (result == S_OK) {
        const QString path = QString::fromStdString(recorder.path);
        if (fromThread)
            Post([this, path] { m_form->setItemText(IDC_FOLDER, path); });
        else
            m_form->setItemText(IDC_FOLDER, path);
        result = m_master->SetActiveRecorder(recorder);
    } else {
        // The enumeration ended before the chosen position, for example because a recorder was
        // removed. Whatever code it ended with is replaced by a real error, so the test below
        // catches it.
        result = IMAPI_E_DEVICE_NOTPRESENT;
    }
    if (Failed(result)) {
        std::string text = SetRecorderMessage(result);
        if (!text.empty())
            Say(text);
        if (result == IMAPI_E_STASHINUSE)
            Say("If You Want to Backup CD , Please Reboot.... or End Process 'imapi.exe' ");
        Say("Set CD Recorder Failed...");
        return false;
    }
    m_master->ProgressUnadvise(m_cookie);
    // From here on the recording reports to the Notify methods of this object.
    m_master->ProgressAdvise(this, &m_cookie);
    return true;
}

// Opens a master, asks the user for a recorder and reads the sizes of its disc. On success the
// master stays open, and m_recorderPosition and m_player are kept for the backup that follows. The
// outputs are untouched when it returns false.
bool CDiscBurnDlg::GetDiscCapacity(std::uint64_t* totalBlocks, std::uint64_t* usedBlocks, std::uint32_t* blockSize)
{
    ResetDiscMaster();
    if (Failed(m_master->Open())) {
        Say(" Can't Opne CD-Recorder Device");
        return false;
    }
    if (!SelectRecorder())
        return false;
    DiscFormat format = DiscFormat::None;
    if (Failed(m_master->GetActiveFormat(&format))) {
        Say("Failed Get Active Master Format");
        return false;
    }
    *totalBlocks = 0;
    *usedBlocks = 0;
    *blockSize = 0;
    // With any other format the three values stay 0 and the call still succeeds, so the caller
    // must be ready for a block size of 0.
    if (format == DiscFormat::Joliet) {
        m_master->GetTotalDataBlocks(totalBlocks);
        m_master->GetUsedDataBlocks(usedBlocks);
        m_master->GetDataBlockSize(blockSize);
    }
    return true;
}

// Creates the root, the data storage and, if the player was asked for, its storage. A handle that
// could not be made is set to 0, so ReleaseImage skips it and frees only what exists; that
// clean-up is left to the caller.
bool CDiscBurnDlg::CreateImage()
{
    m_image = m_imageFactory();
    if (Failed(m_image->CreateRoot(&m_root))) {
        m_root = 0;
        Say("StgCreateStorageEx BackupStorage Create Failed....");
        return false;
    }
    if (Failed(m_image->CreateStorage(m_root, "BACKUPORBDATA", &m_dataStorage))) {
        m_dataStorage = 0;
        Say("CDiscBurnDlg :: BACKUPORBDATA CreateDirectory Failed ..... ");
        return false;
    }
    if (m_player && Failed(m_image->CreateStorage(m_root, "BACKUP_PLAYER", &m_playerStorage))) {
        m_playerStorage = 0;
        Say("CDiscBurnDlg :: BACKUP_PLAYER CreateDirectory Failed ..... ");
        return false;
    }
    return true;
}

bool CDiscBurnDlg::CreateDayStorage(const std::string& day, std::size_t slot)
{
    Handle storage = 0;
    HRESULT result = m_image->CreateStorage(m_dataStorage, day, &storage);
    if (Failed(result)) {
        Say(CreateStorageMessage(result));
        return false;
    }
    // The slot is the day's index in m_days, so both vectors have to grow in step.
    if (slot >= m_dayStorages.size())
        m_dayStorages.resize(slot + 1, 0);
    m_dayStorages[slot] = storage;
    return true;
}

// Reads a whole file into memory and writes it to the storage as one stream named after the file,
// without its folder. A file that can't be opened, isn't a regular file, doesn't fit in memory or
// ends early gives E_FAIL before any stream is created.
HRESULT CDiscBurnDlg::AddFileStream(Handle storage, const std::string& path)
{
    // One buffer of the file's length, not zeroed first: the read fills it.
    std::unique_ptr<char[]> buffer;
    std::size_t length = 0;
    {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return E_FAIL;
        struct stat st {};
        bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        if (ok) {
            length = static_cast<std::size_t>(st.st_size);
            // An empty file still gets one byte, so the pointer stays valid while the length
            // remains 0.
            buffer.reset(new (std::nothrow) char[length > 0 ? length : 1]);
            ok = buffer != nullptr;
            std::size_t done = 0;
            while (ok && done < length) {
                // read may return less than asked, so it goes on from the bytes already there; an
                // interrupted call is repeated.
                ssize_t n = ::read(fd, buffer.get() + done, length - done);
                if (n < 0 && errno == EINTR)
                    continue;
                // End of file before the size fstat gave means the file shrank meanwhile; the
                // length check then rejects it.
                if (n <= 0)
                    break;
                done += static_cast<std::size_t>(n);
            }
            ok = ok && done == length;
        }
        ::close(fd);
        if (!ok)
            return E_FAIL;
    }
    Handle stream = 0;
    HRESULT result = m_image->CreateStream(storage, BaseName(path), &stream);
    if (Failed(result)) {
        Say(CreateStreamMessage(result));
        return result;
    }
    std::size_t written = 0;
    result = m_image->Write(stream, buffer.get(), length, &written);
    m_image->Release(stream);
    if (Failed(result)) {
        Say("Write Failed");
        return result;
    }
    // A write that succeeds but stores fewer bytes than the file has counts as a failure.
    return written < length ? E_FAIL : S_OK;
}

bool CDiscBurnDlg::AddPlayerFiles()
{
    Handle logo = 0;
    // The logos are optional: if their storage can't be created or the folder can't be listed, the
    // player goes on without them. A listed file that can't be added does fail the backup.
    if (Succeeded(m_image->CreateStorage(m_playerStorage, kLogoFolder, &logo))) {
        const std::string logoFolder = m_installFolder + kLogoFolder + "/";
        std::vector<platform::FolderEntry> files;
        if (platform::ListFolder(logoFolder, "*.*", &files).ok()) {
            for (const platform::FolderEntry& file : files) {
                if (!file.isFolder && Failed(AddFileStream(logo, logoFolder + file.name))) {
                    m_image->Release(logo);
                    return false;
                }
            }
        }
        m_image->Release(logo);
    }
    // The search program, the watermark viewer and the libraries the loader
    // finds for them (the skin among them); a missing program is left out.
    for (const std::string& file : PlayerFiles(m_installFolder))
        if (Failed(AddFileStream(m_playerStorage, file)))
            return false;
    return true;
}

void CDiscBurnDlg::ReleaseDays()
{
    // The handles can only be released through the image that made them, so this has to run before
    // m_image is replaced or reset.
    if (m_image)
        for (Handle storage : m_dayStorages)
            if (storage)
                m_image->Release(storage);
    m_dayStorages.clear();
    m_days.clear();
}

void CDiscBurnDlg::ReleaseImage()
{
    ReleaseDays();
    if (m_image) {
        // The storages inside the root go before the root itself. Zeroed handles make a second
        // call harmless.
        for (Handle* handle : {&m_dataStorage, &m_playerStorage, &m_root}) {
            if (*handle)
                m_image->Release(*handle);
            *handle = 0;
        }
    }
    m_image.reset();
}

// Copies one file to its day folder under the target, replacing a file of the same name: day
// "20240105" and file "a.dat" give "20240105/a.dat". A failure is logged and returned, and the
// caller carries on with the next entry.
bool CDiscBurnDlg::CopyToFolder(const BACKUP_FILE_ENTRY& entry)
{
    if (m_copyHook)
        m_copyHook(entry.source);
    const std::string dayFolder = RealPathOf(m_target) + "/" + entry.day;
    platform::CreateFolder(dayFolder);
    std::error_code ec;
    std::filesystem::copy_file(entry.source, dayFolder + "/" + entry.fileName,
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
        CLogger::Instance()->Log(0, "Backup", 0xFFFFFFFFu, 0, "Backup Copy Failed %s : %s", entry.source.c_str(),
                                 ec.message().c_str());
        return false;
    }
    return true;
}

bool CDiscBurnDlg::RunCdSetup()
{
    ResetDiscMaster();
    if (Failed(m_master->Open())) {
        Say(" Can't Open CD-Recorder Device");
        Post([this] { m_form->ResetTarget(); });
        return false;
    }
    // Must come before CreateImage, which replaces the image that any remaining day handles belong
    // to.
    ReleaseDays();
    if (!CreateImage()) {
        Say("Storage (IStorage) initialize Failed.");
        return false;
    }
    // The master is new, so the recorder picked in the dialog has to be made active on it again.
    if (!ReselectRecorder()) {
        Say("Active Recording Set Failed...");
        Post([this] { m_form->ResetTarget(); });
        return false;
    }
    Post([this] {
        m_form->itemAs<QProgressBar>(IDC_BACKUP_PROGRESS)->setRange(0, 1000);
        m_form->SetProgressPosition(0);
    });
    return true;
}

// Works in stages: settle the kind of target, prepare the folder or the image, take the files one
// by one, and for a disc add the image and record it. Each way out passes through Finish, without
// which StopBackup would wait forever.
void CDiscBurnDlg::BackupThread()
{
    const int count = static_cast<int>(m_entries.size());
    TargetKind kind = TargetKind::Other;
    std::string dataFolder;
    if (m_target == kCdTarget) {
        kind = TargetKind::Cd;
    } else {
        const std::string real = RealPathOf(m_folderText);
        if (!real.empty() && platform::IsFolder(real) && !CBackupFormDlg::IsDiscFileSystem(real))
            kind = TargetKind::Folder;
        // Built from the folder text, not from the form's target, which SetTarget below changes to
        // the extended path; a later start thus doesn't append the name twice.
        dataFolder = m_folderText + (IsStorePath(m_folderText) ? "\\BACKUPORBDATA" : "/BACKUPORBDATA");
    }
    Post([this] {
        m_form->setItemText(IDC_STATUS1, "");
        m_form->setItemText(IDC_STATUS2, "");
        m_form->EnableControls(false);
    });

    // Ends a disc backup that failed, or either kind when stopped; the success message is not
    // shown.
    auto fail = [this](bool reset) {
        if (reset)
            Post([this] { m_form->ResetTarget(); });
        ReleaseImage();
        Finish();
    };

    if (kind == TargetKind::Folder) {
        m_target = dataFolder;
        Post([this, dataFolder] { m_form->SetTarget(dataFolder); });
        platform::CreateFolder(RealPathOf(dataFolder));
    }
    if (kind == TargetKind::Cd && !RunCdSetup()) {
        ReleaseImage();
        Finish();
        return;
    }
    if (kind == TargetKind::Cd) {
        // Gives each entry the storage of its day, creating it when the day first appears: days
        // 0105, 0106, 0105 get slots 0, 1, 0. It is done before any stream is added, so a day that
        // can't be created ends the backup early.
        for (BACKUP_FILE_ENTRY& entry : m_entries) {
            std::size_t slot = 0;
            while (slot < m_days.size() && m_days[slot] != entry.day)
                ++slot;
            if (slot == m_days.size()) {
                if (!CreateDayStorage(entry.day, slot))
                    return fail(true);
                m_days.push_back(entry.day);
            }
            entry.dayStorage = m_dayStorages[slot];
        }
    }
    if (kind == TargetKind::Folder)
        Post([this, count] {
            m_form->itemAs<QProgressBar>(IDC_BACKUP_PROGRESS)->setRange(0, count);
            m_form->SetProgressPosition(0);
        });
    if (kind == TargetKind::Cd && m_player && !AddPlayerFiles())
        return fail(true);

    int done = 0;
    int position = 0;
    for (const BACKUP_FILE_ENTRY& entry : m_entries) {
        // The thread looks at m_running only here, so a stop takes effect between two files and
        // never cuts one short.
        if (!m_running)
            return fail(true);
        if (kind == TargetKind::Folder) {
            // Failed copies are not counted: with 1 failure in 10 files the bar ends at 9 of 10.
            if (CopyToFolder(entry))
                ++done;
            Post([this, done] { m_form->SetProgressPosition(done); });
        } else if (kind == TargetKind::Cd) {
            if (m_copyHook)
                m_copyHook(entry.source);
            if (Failed(AddFileStream(entry.dayStorage, entry.source))) {
                platform::Trace("%s Failed\n", entry.source.c_str());
                return fail(true);
            }
            ++done;
            // Adding files fills the first third of the 0 to 1000 range: 4 files advance it by 83
            // each, to 332. NotifyBlockProgress carries on from 333.
            position += 333 / count;
            Post([this, done, count, position] {
                m_form->setItemText(IDC_STATUS1, QString::fromStdString(FormatText("Add File To Stream  %3d/%3d", done, count)));
                m_form->SetProgressPosition(position);
            });
        }
    }

    if (kind == TargetKind::Cd) {
        ReleaseDays();
        // The root and the image stay open, since AddData still reads the image.
        for (Handle* handle : {&m_dataStorage, &m_playerStorage}) {
            if (*handle)
                m_image->Release(*handle);
            *handle = 0;
        }
        if (Failed(m_master->ClearFormatContent())) {
            Say("COM DiscMaster Not Clear");
            return fail(true);
        }
        Post([this] { m_form->setItemText(IDC_STATUS1, "Hdd Image Creating....."); });
        if (HRESULT result = m_master->AddData(*m_image, true); Failed(result)) {
            Say("Add Data Failed :: " + AddDataLabel(result));
            return fail(true);
        }
        if (HRESULT result = m_master->RecordDisc(false, true); Failed(result)) {
            Say(RecordDiscMessage(result));
            Say("Record Disc Failed");
            // NotifyClosingDisc may have started the countdown timer, so it is stopped after a
            // failed recording as well as a good one.
            Post([this] { m_form->stopTimer(1); });
            return fail(true);
        }
        Post([this] { m_form->stopTimer(1); });
        ReleaseImage();
        ResetDiscMaster();
    }
    Say(FormatText(" Copy Success %2d File / %2d File ", done, m_countAtStart));
    Finish();
}

void CDiscBurnDlg::Finish()
{
    // Queued before m_idle is set, so whoever sees the engine idle and then runs the queue also
    // gets the controls back.
    Post([this] {
        m_form->enableItem(IDC_STOP, false);
        m_form->enableItem(IDC_START, true);
        m_form->EnableControls(true);
    });
    // Cleared while the engine still counts as busy, because a new start refills this list.
    m_entries.clear();
    m_idle = true;
}

HRESULT CDiscBurnDlg::NotifyBlockProgress(long completed, long total)
{
    // Keeps the division below from dividing by zero.
    if (total <= 0)
        return S_OK;
    // Maps the recording to the second third of the bar: 0 of 100 blocks gives 333, 50 gives 499
    // and 100 gives 666.
    const int position = static_cast<int>(static_cast<double>(completed) / static_cast<double>(total) * (1000.0 / 3.0) + 333);
    const QString text = QString::fromStdString(FormatText("%ld/%ld Block(s)", completed, total));
    Post([this, position, text] {
        m_form->SetProgressPosition(position);
        m_form->setItemText(IDC_STATUS1, text);
    });
    return S_OK;
}

HRESULT CDiscBurnDlg::NotifyTrackProgress(long completed, long total)
{
    const QString text = QString::fromStdString(FormatText("%ld/%ld Track(s)", completed, total));
    Post([this, text] { m_form->setItemText(IDC_STATUS2, text); });
    return S_OK;
}

HRESULT CDiscBurnDlg::NotifyClosingDisc(long estimatedSeconds)
{
    const int seconds = static_cast<int>(estimatedSeconds);
    // The timer belongs to the form, so it is started on the window thread. It ticks once a second
    // until BackupThread stops it after the recording.
    Post([this, seconds] {
        m_form->SetClosingSeconds(seconds);
        m_form->setTimer(1, 1000);
        m_form->setItemText(IDC_STATUS1, QString::fromStdString(FormatText(" Closing Disc... %2d Remain ", seconds)));
    });
    return S_OK;
}
