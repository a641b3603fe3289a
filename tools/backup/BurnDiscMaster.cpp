// The burn layer on libburn and libisofs: recorders are the optical drives
// libburn finds and the "stdio:" pseudo-drives of the installation setting;
// AddData makes an ISO 9660 image with Joliet names of the staged folder and
// RecordDisc writes it, reporting the drive's progress.
#include "tools/backup/CDiscMaster.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libburn/libburn.h>
// Makes libisofs.h declare its own burn_source at global scope. The one of libburn.h lives in
// namespace burn, so both names exist here and AddData casts between them.
#define LIBISOFS_WITHOUT_LIBBURN 1
#include <libisofs/libisofs.h>

using namespace burn;

#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/Sinks.h"

namespace backup {

// Scans afresh and starts the walk that NextRecorder continues. In BurnDiscMaster the scan also
// releases the active drive, so a recorder must be chosen after the listing, not before it.
HRESULT CDiscMaster::FirstRecorder(RecorderInfo* recorder)
{
    m_recorders.clear();
    m_next = 0;
    HRESULT result = ListRecorders(&m_recorders);
    if (Failed(result))
        return result;
    return NextRecorder(recorder);
}

HRESULT CDiscMaster::NextRecorder(RecorderInfo* recorder)
{
    // The end of the list is S_FALSE, which by COM convention is not a failure: a loop over the
    // recorders has to test for S_OK. The caller's recorder is left unchanged then.
    if (m_next >= m_recorders.size())
        return S_FALSE;
    *recorder = m_recorders[m_next++];
    return S_OK;
}

std::string BackupStagingFolder()
{
    std::string base;
    // A relative XDG_CACHE_HOME is ignored as if unset, so the result does not depend on the
    // working directory.
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && cache[0] == '/')
        base = cache;
    else
        base = platform::HomeFolder() + "/.cache";
    std::string folder = base + "/sentry/backup/";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    struct stat st {};
    // The error of create_directories is not looked at, because this test decides: without a
    // directory owned by the effective user the result is empty, and a StagingImage given an empty
    // folder refuses CreateRoot with STG_E_INVALIDNAME.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return {};
    ::chmod(folder.c_str(), 0700);
    return folder;
}

namespace {

// The staged image: the root is the folder "BackupStorage" of the staging
// folder, storages are folders and streams files in it.
class StagingImage : public IImageBuilder {
public:
    explicit StagingImage(std::string stagingFolder) : m_folder(std::move(stagingFolder))
    {
        if (!m_folder.empty() && m_folder.back() != '/')
            m_folder += '/';
    }
    ~StagingImage() override
    {
        // Goes from the newest handle to the oldest, so streams are closed before the root they
        // were created under deletes its tree. Release erases the node, which ends the loop.
        while (!m_nodes.empty())
            Release(m_nodes.rbegin()->first);
    }

    HRESULT CreateRoot(Handle* root) override
    {
        if (m_folder.empty())
            return STG_E_INVALIDNAME;
        std::string path = m_folder + "BackupStorage";
        std::error_code ec;
        // Clears what an earlier image left behind. Its error can be ignored: if anything remains,
        // mkdir fails with EEXIST and that is returned.
        std::filesystem::remove_all(path, ec);
        if (::mkdir(path.c_str(), 0700) != 0)
            return StorageResultOfErrno(errno);
        *root = Add(Node{path, -1, true});
        return S_OK;
    }

    HRESULT CreateStorage(Handle parent, std::string_view name, Handle* storage) override
    {
        std::string path;
        if (HRESULT result = ChildPath(parent, name, &path); Failed(result))
            return result;
        struct stat st {};
        // An existing folder counts as success, so several files of one day can each ask for the
        // same day folder. Each call still returns a handle of its own.
        if (::mkdir(path.c_str(), 0700) != 0 && !(errno == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
            return StorageResultOfErrno(errno);
        *storage = Add(Node{path, -1, false});
        return S_OK;
    }

    HRESULT CreateStream(Handle parent, std::string_view name, Handle* stream) override
    {
        std::string path;
        if (HRESULT result = ChildPath(parent, name, &path); Failed(result))
            return result;
        // A stream of the same name is emptied and written anew. O_NOFOLLOW makes the open fail
        // when the name is a symbolic link.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return StorageResultOfErrno(errno);
        *stream = Add(Node{path, fd, false});
        return S_OK;
    }

    HRESULT Write(Handle stream, const void* data, std::size_t size, std::size_t* written) override
    {
        *written = 0;
        auto it = m_nodes.find(stream);
        // Refuses unknown handles and also storages, whose descriptor is -1.
        if (it == m_nodes.end() || it->second.fd < 0)
            return STG_E_INVALIDPOINTER;
        const auto* bytes = static_cast<const char*>(data);
        // write may take fewer bytes than asked, so the loop goes on from where it stopped. After
        // an error, written still tells how many bytes reached the file.
        while (*written < size) {
            ssize_t n = ::write(it->second.fd, bytes + *written, size - *written);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return n < 0 ? StorageResultOfErrno(errno) : STG_E_MEDIUMFULL;
            *written += static_cast<std::size_t>(n);
        }
        return S_OK;
    }

    void Release(Handle handle) override
    {
        auto it = m_nodes.find(handle);
        // An unknown or already released handle is ignored.
        if (it == m_nodes.end())
            return;
        if (it->second.fd >= 0)
            ::close(it->second.fd);
        if (it->second.root) {
            std::error_code ec;
            std::filesystem::remove_all(it->second.path, ec);
        }
        m_nodes.erase(it);
    }

    std::string ContentFolder() const override { return m_folder + "BackupStorage"; }

private:
    struct Node {
        std::string path;
        int fd;
        bool root;
    };

    Handle Add(Node node)
    {
        // Handles start at 1 and are not reused after a release, so 0, the default of dayStorage
        // in a backup entry, names no node.
        Handle handle = ++m_last;
        m_nodes.emplace(handle, std::move(node));
        return handle;
    }

    HRESULT ChildPath(Handle parent, std::string_view name, std::string* path) const
    {
        auto it = m_nodes.find(parent);
        if (it == m_nodes.end() || it->second.fd >= 0)
            return STG_E_INVALIDPOINTER;
        // A name must be a single path component: "a/b" or ".." would lead out of the parent
        // folder, and a zero byte would cut the path short when it is passed to the system.
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
            name.find('\0') != std::string_view::npos)
            return STG_E_INVALIDNAME;
        *path = it->second.path + "/" + std::string(name);
        return S_OK;
    }

    std::string m_folder;
    std::map<Handle, Node> m_nodes;
    Handle m_last = 0;
};

bool InitialiseLibraries()
{
    // Runs once for the process and keeps its outcome: after a failure, later calls return false
    // without another try.
    static bool ok = [] {
        if (!burn_initialize())
            return false;
        // Nothing is queued for the program to fetch; messages of severity SORRY and above are
        // printed with the prefix.
        burn_msgs_set_severities(const_cast<char*>("NEVER"), const_cast<char*>("SORRY"), const_cast<char*>("Backup : "));
        if (iso_init() < 0)
            return false;
        iso_set_msgs_severities(const_cast<char*>("NEVER"), const_cast<char*>("SORRY"), const_cast<char*>("Backup : "));
        // Every drive is released by then: the masters live on the window's
        // side of the program, which has ended.
        std::atexit([] {
            burn_finish();
            iso_finish();
        });
        return true;
    }();
    return ok;
}

// Waits until a grabbed drive has settled (libburn may still be reading
// its state just after a grab); false when it does not within 30 s.
bool WaitDriveIdle(burn_drive* drive)
{
    for (int i = 0; i < 3000; ++i) {
        if (burn_drive_get_status(drive, nullptr) == BURN_DRIVE_IDLE)
            return true;
        ::usleep(10000);
    }
    return false;
}

// The type the device list shows: 2 for a rewritable CD in the drive.
int RecorderType(burn_drive* drive)
{
    int profile = 0;
    char name[80] = {};
    // Profile 0x0a is CD-RW. A failed query counts as type 1, like any other disc.
    if (burn_disc_get_profile(drive, &profile, name) == 1 && profile == 0x0a)
        return 2;
    return 1;
}

std::vector<std::string> SettingRecorders()
{
    std::vector<std::string> list;
    auto text = platform::Registry().ReadString(platform::RegistryHive::CurrentUser, platform::kSetupKey, kRecordersValue);
    if (!text)
        return list;
    std::size_t start = 0;
    // Splits at semicolons. For "stdio:/srv/a.iso ; /dev/sr0" the list gets just
    // "stdio:/srv/a.iso"; empty items fail the prefix test too. After the last item start becomes
    // size + 1, which ends the loop.
    while (start <= text->size()) {
        std::size_t end = text->find(';', start);
        if (end == std::string::npos)
            end = text->size();
        std::string item = text->substr(start, end - start);
        while (!item.empty() && item.front() == ' ')
            item.erase(item.begin());
        while (!item.empty() && item.back() == ' ')
            item.pop_back();
        // Only pseudo-drives on absolute paths: anything else would let the
        // setting name a device libburn was not asked to scan.
        if (item.rfind("stdio:/", 0) == 0)
            list.push_back(item);
        start = end + 1;
    }
    return list;
}

// libburn writes on a detached thread of its own and reports the drive idle
// before that thread has ended: a failed run still waits half a second, says
// so and frees the drive's buffer. The thread takes the name of the thread
// that starts it; a recording waits until no thread of that name is left
// before it looks at the outcome and releases the disc and the drive.
constexpr char kWriterName[] = "sentry-burn";

void StartWriting(burn_write_opts* opts, burn_disc* disc)
{
    char own[16] = {};
    const bool named = pthread_getname_np(pthread_self(), own, sizeof own) == 0;
    // A new thread inherits the name set here, so it must be in place before burn_disc_write and
    // is put back afterwards. If the old name could not be read, the caller keeps this one, which
    // does no harm to the wait since WriterThreadLeft skips the calling thread.
    pthread_setname_np(pthread_self(), kWriterName);
    burn_disc_write(opts, disc);
    if (named)
        pthread_setname_np(pthread_self(), own);
}

bool WriterThreadLeft()
{
    const std::string self = std::to_string(::gettid());
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        if (task.path().filename() == self)
            continue;
        std::string name;
        // A thread that ends between the listing and this read leaves the name empty and so does
        // not count as the writer.
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (name == kWriterName)
            return true;
    }
    return false;
}

bool WaitWriterEnded(std::chrono::seconds limit)
{
    // The steady clock keeps the limit independent of changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (WriterThreadLeft()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The calls build on each other: Open, then SetActiveRecorder, AddData and RecordDisc. AddData
// needs the drive to compare the image with the room on the disc. A recording that gets as far as
// building its disc uses up both image and drive, so the next one starts again at
// SetActiveRecorder.
class BurnDiscMaster : public CDiscMaster {
public:
    ~BurnDiscMaster() override
    {
        DropImage();
        ReleaseDrive(false);
    }

    HRESULT Open() override
    {
        if (!InitialiseLibraries())
            return IMAPI_E_NOTINITIALIZED;
        m_open = true;
        // Joliet is active from the start, and SetActiveFormat accepts nothing else.
        m_format = DiscFormat::Joliet;
        return S_OK;
    }

    HRESULT SetActiveRecorder(const RecorderInfo& recorder) override
    {
        if (!m_open)
            return IMAPI_E_NOTOPENED;
        // The former drive goes first, so after a failure here no recorder is active, not even the
        // old one.
        ReleaseDrive(false);
        burn_drive_info* info = nullptr;
        // libburn takes the address as a writable buffer, hence the copy.
        std::string address = recorder.path;
        if (burn_drive_scan_and_grab(&info, address.data(), 1) != 1 || !info)
            return IMAPI_E_DEVICE_NOTACCESSIBLE;
        // The drive pointer comes out of this info array, so the array is kept as long as the
        // drive and freed after it in ReleaseDrive.
        m_info = info;
        m_drive = info[0].drive;
        m_address = recorder.path;
        if (!WaitDriveIdle(m_drive)) {
            ReleaseDrive(false);
            return IMAPI_E_DEVICE_NOTACCESSIBLE;
        }
        burn_disc_status status = burn_disc_get_status(m_drive);
        // BURN_DISC_EMPTY means no disc in the drive; a blank one has a status of its own and
        // passes.
        if (status == BURN_DISC_EMPTY || status == BURN_DISC_UNREADY) {
            ReleaseDrive(false);
            return IMAPI_E_MEDIUM_NOTPRESENT;
        }
        return S_OK;
    }

    HRESULT GetActiveFormat(DiscFormat* format) override
    {
        if (!m_open)
            return IMAPI_E_NOTOPENED;
        *format = m_format;
        return S_OK;
    }

    HRESULT SetActiveFormat(DiscFormat format) override
    {
        if (!m_open)
            return IMAPI_E_NOTOPENED;
        if (format != DiscFormat::Joliet)
            return IMAPI_E_WRONGFORMAT;
        m_format = format;
        return S_OK;
    }

    HRESULT ClearFormatContent() override
    {
        if (!m_open)
            return IMAPI_E_NOTOPENED;
        DropImage();
        return S_OK;
    }

    HRESULT ProgressAdvise(IDiscProgressSink* sink, int* cookie) override
    {
        // There is one sink, and a second call replaces the first. It is not owned and must live
        // until it is unadvised, as RecordDisc calls it up to its end.
        m_sink = sink;
        *cookie = 1;
        return S_OK;
    }

    HRESULT ProgressUnadvise(int cookie) override
    {
        if (cookie == 1)
            m_sink = nullptr;
        return S_OK;
    }

    HRESULT GetTotalDataBlocks(std::uint64_t* blocks) override
    {
        if (!m_drive)
            return IMAPI_E_NOACTIVERECORDER;
        // The total is the room still free, in blocks of 2048 bytes: 734,003,200 bytes give
        // 358,400 blocks. GetUsedDataBlocks reports 0 to match, so total minus used is the free
        // space.
        off_t bytes = burn_disc_available_space(m_drive, nullptr);
        *blocks = bytes > 0 ? static_cast<std::uint64_t>(bytes) / kBlockSize : 0;
        return S_OK;
    }

    HRESULT GetUsedDataBlocks(std::uint64_t* blocks) override
    {
        if (!m_drive)
            return IMAPI_E_NOACTIVERECORDER;
        *blocks = 0;
        return S_OK;
    }

    HRESULT GetDataBlockSize(std::uint32_t* bytes) override
    {
        *bytes = kBlockSize;
        return S_OK;
    }

    HRESULT AddData(IImageBuilder& image, bool overwrite) override
    {
        if (!m_open)
            return IMAPI_E_NOTOPENED;
        if (!m_drive)
            return IMAPI_E_NOACTIVERECORDER;
        // A second image needs overwrite; otherwise the one already prepared stays as it is.
        if (m_source && !overwrite)
            return IMAPI_E_FILEEXISTS;
        DropImage();
        IsoImage* iso = nullptr;
        if (iso_image_new("BACKUP", &iso) < 0)
            return E_FAIL;
        // Links go into the image as links, and files whose names begin with a dot are included.
        iso_tree_set_follow_symlinks(iso, 0);
        iso_tree_set_ignore_hidden(iso, 0);
        int added = iso_tree_add_dir_rec(iso, iso_image_get_root(iso), image.ContentFolder().c_str());
        if (added < 0) {
            iso_image_unref(iso);
            return added == static_cast<int>(ISO_FILE_ACCESS_DENIED) ? STG_E_ACCESSDENIED
                   : added == static_cast<int>(ISO_NODE_NAME_NOT_UNIQUE) ? IMAPI_E_FILEEXISTS
                                                      : IMAPI_E_BADJOLIETNAME;
        }
        IsoWriteOpts* opts = nullptr;
        if (iso_write_opts_new(&opts, 0) < 0) {
            iso_image_unref(iso);
            return E_FAIL;
        }
        iso_write_opts_set_iso_level(opts, 2);
        iso_write_opts_set_joliet(opts, 1);
        // Lets paths in the Joliet tree exceed the usual 240 characters.
        iso_write_opts_set_joliet_longer_paths(opts, 1);
        burn::burn_source* source = nullptr;
        // The cast joins the two declarations of the same C structure, the global one of libisofs
        // and the one in namespace burn.
        int made = iso_image_create_burn_source(iso, opts, reinterpret_cast<::burn_source**>(&source));
        iso_write_opts_free(opts);
        // The burn source holds its own reference to the image, so ours can go whether or not the
        // source was made.
        iso_image_unref(iso);
        if (made < 0 || !source)
            return IMAPI_E_BADJOLIETNAME;
        m_source = source;
        off_t size = m_source->get_size(m_source);
        off_t room = burn_disc_available_space(m_drive, nullptr);
        platform::Trace("Backup: image %lld bytes, room %lld\n", static_cast<long long>(size), static_cast<long long>(room));
        // A negative room does not block the image, and one that fits exactly passes. Dropping a
        // too large image lets the next AddData go ahead without overwrite.
        if (room >= 0 && size > room) {
            DropImage();
            return IMAPI_E_DISCFULL;
        }
        return S_OK;
    }

    HRESULT RecordDisc(bool simulate, bool ejectAfter) override
    {
        if (!m_open)
            return IMAPI_E_NOTOPENED;
        if (!m_drive)
            return IMAPI_E_NOACTIVERECORDER;
        if (!m_source)
            return IMAPI_E_INVALIDIMAGE;
        burn_disc_status status = burn_disc_get_status(m_drive);
        if (status == BURN_DISC_EMPTY || status == BURN_DISC_UNREADY)
            return IMAPI_E_MEDIUM_NOTPRESENT;

        // From here on there is no early return: a failure is kept in result and runs through to
        // the cleanup, which frees the objects, informs the sink and releases the drive. The
        // returns above leave image and drive in place and do not call the sink.
        burn_disc* disc = burn_disc_create();
        burn_session* session = burn_session_create();
        burn_disc_add_session(disc, session, BURN_POS_END);
        burn_track* track = burn_track_create();
        // No offset and no tail; the 1 pads the last sector with zeros if the source ends inside
        // it.
        burn_track_define_data(track, 0, 0, 1, BURN_MODE1);
        HRESULT result = S_OK;
        if (burn_track_set_source(track, m_source) != BURN_SOURCE_OK)
            result = IMAPI_E_INVALIDIMAGE;
        burn_session_add_track(session, track, BURN_POS_END);
        burn_write_opts* opts = burn_write_opts_new(m_drive);
        if (Succeeded(result)) {
            burn_write_opts_set_perform_opc(opts, 0);
            // Without multi-session the disc is closed, and nothing can be appended later.
            burn_write_opts_set_multi(opts, 0);
            burn_write_opts_set_simulate(opts, simulate ? 1 : 0);
            burn_write_opts_set_underrun_proof(opts, 1);
            // A file recorder is synced once, at the end.
            burn_write_opts_set_stdio_fsync(opts, -1);
            char reasons[BURN_REASONS_LEN] = {};
            // libburn picks the write type that suits drive and disc. If none does, it gives the
            // reasons as text, which is traced.
            if (burn_write_opts_auto_write_type(opts, disc, reasons, 0) == BURN_WRITE_NONE) {
                platform::Trace("Backup: no write mode: %s\n", reasons);
                result = IMAPI_E_INITIALIZE_WRITE;
            }
        }
        if (Succeeded(result) && !WaitDriveIdle(m_drive))
            result = IMAPI_E_DEVICE_NOTACCESSIBLE;
        if (Succeeded(result)) {
            // Speed 0 asks for the fastest the drive offers.
            burn_drive_set_speed(m_drive, 0, 0);
            if (m_sink)
                m_sink->NotifyPreparingBurn(0);
            StartWriting(opts, disc);
            Follow();
            // Follow returns when the drive reports idle, which can be before the writer thread
            // has ended. The objects freed below are still in that thread's use, so this wait has
            // to lie between the two.
            if (!WaitWriterEnded(std::chrono::seconds(60)))
                platform::Trace("Backup: the burn layer's writer has not ended within 60 s\n");
            if (!burn_drive_wrote_well(m_drive))
                result = IMAPI_E_GENERIC;
        }
        burn_write_opts_free(opts);
        burn_track_free(track);
        burn_session_free(session);
        burn_disc_free(disc);
        // The track had a reference of its own to the source; this gives up ours, after a failure
        // as well.
        DropImage();
        if (m_sink)
            m_sink->NotifyBurnComplete(result);
        // The disc is ejected just after a success. With the drive released, another RecordDisc
        // returns IMAPI_E_NOACTIVERECORDER until a recorder is set again.
        ReleaseDrive(ejectAfter && Succeeded(result));
        return result;
    }

protected:
    HRESULT ListRecorders(std::vector<RecorderInfo>* recorders) override
    {
        if (!m_open)
            return IMAPI_E_NOTOPENED;
        // A new scan makes earlier drive pointers invalid, so the active drive must be given up
        // first.
        ReleaseDrive(false);
        burn_drive_info* infos = nullptr;
        unsigned int count = 0;
        // The scan runs on a thread of libburn's: it is asked until it has
        // ended (a bus scan takes a few seconds at most).
        int scanned = 0;
        // Gives up after 6000 waits of 10 ms, about a minute; the recorders of the setting are
        // still listed then.
        for (int i = 0; i < 6000 && (scanned = burn_drive_scan(&infos, &count)) == 0; ++i)
            ::usleep(10000);
        if (scanned > 0 && infos) {
            for (unsigned int i = 0; i < count; ++i) {
                char address[BURN_DRIVE_ADR_LEN] = {};
                if (burn_drive_get_adr(&infos[i], address) <= 0)
                    continue;
                RecorderInfo recorder;
                recorder.vendor = infos[i].vendor;
                recorder.product = infos[i].product;
                recorder.revision = infos[i].revision;
                recorder.path = address;
                recorder.pnpId = recorder.vendor + " " + recorder.product;
                // The drive is grabbed just to learn the type of its disc. One that is busy
                // elsewhere is still listed, with the default type.
                if (burn_drive_grab(infos[i].drive, 1) == 1) {
                    WaitDriveIdle(infos[i].drive);
                    recorder.type = RecorderType(infos[i].drive);
                    burn_drive_release(infos[i].drive, 0);
                }
                recorders->push_back(std::move(recorder));
            }
            // The recorder list keeps the address as text, by which SetActiveRecorder grabs the
            // drive again, so the scan's drives need not be held.
            for (unsigned int i = 0; i < count; ++i)
                burn_drive_info_forget(&infos[i], 0);
            burn_drive_info_free(infos);
        }
        for (const std::string& address : SettingRecorders()) {
            RecorderInfo recorder;
            recorder.path = address;
            // Drops the six characters of "stdio:", so "stdio:/srv/a.iso" shows as "/srv/a.iso". A
            // pseudo-drive that cannot be grabbed is listed too, with vendor and product empty.
            recorder.pnpId = address.substr(6);
            burn_drive_info* info = nullptr;
            std::string adr = address;
            if (burn_drive_scan_and_grab(&info, adr.data(), 1) == 1 && info) {
                recorder.vendor = info[0].vendor;
                recorder.product = info[0].product;
                recorder.revision = info[0].revision;
                WaitDriveIdle(info[0].drive);
                recorder.type = RecorderType(info[0].drive);
                burn_drive_release(info[0].drive, 0);
                burn_drive_info_free(info);
            }
            recorders->push_back(std::move(recorder));
        }
        return S_OK;
    }

private:
    static constexpr std::uint32_t kBlockSize = 2048;
    // libburn reports no time for closing a disc: ours is what a CD drive
    // usually takes to write lead-out and table of contents.
    static constexpr long kClosingSeconds = 30;

    // Polls the drive until it is idle and passes its state to the sink. It gives no verdict:
    // RecordDisc asks burn_drive_wrote_well afterwards.
    void Follow()
    {
        burn_progress progress {};
        while (burn_drive_get_status(m_drive, nullptr) == BURN_DRIVE_SPAWNING)
            ::usleep(1000);
        bool closing = false;
        for (;;) {
            burn_drive_status status = burn_drive_get_status(m_drive, &progress);
            if (status == BURN_DRIVE_IDLE)
                break;
            if (m_sink) {
                // No blocks are reported until the total is known, so the sink gets no total of 0
                // from here.
                if (status == BURN_DRIVE_WRITING && progress.sectors > 0) {
                    m_sink->NotifyBlockProgress(progress.sector, progress.sectors);
                    // libburn counts tracks from 0: the first of one is reported as 1 of 1.
                    m_sink->NotifyTrackProgress(progress.track + 1, progress.tracks);
                } else if (!closing && (status == BURN_DRIVE_CLOSING_TRACK || status == BURN_DRIVE_CLOSING_SESSION ||
                                        status == BURN_DRIVE_WRITING_LEADOUT)) {
                    // The drive may pass through several closing states, but the sink hears of the
                    // closing once. A pseudo-drive has no lead-out to wait for and gets 0 seconds.
                    closing = true;
                    bool pseudo = std::string_view(m_address).rfind("stdio:", 0) == 0;
                    m_sink->NotifyClosingDisc(pseudo ? 0 : kClosingSeconds);
                }
            }
            ::usleep(20000);
        }
        // The last poll may have missed the final blocks, so the full count is sent once more to
        // end the display at its maximum.
        if (m_sink && progress.sectors > 0)
            m_sink->NotifyBlockProgress(progress.sectors, progress.sectors);
    }

    // Clearing the pointer makes a second call harmless, as when the destructor follows a
    // recording.
    void DropImage()
    {
        if (m_source) {
            burn_source_free(m_source);
            m_source = nullptr;
        }
    }

    void ReleaseDrive(bool eject)
    {
        // The drive is released before the info array that it came from is freed.
        if (m_drive) {
            burn_drive_release(m_drive, eject ? 1 : 0);
            m_drive = nullptr;
        }
        if (m_info) {
            burn_drive_info_free(m_info);
            m_info = nullptr;
        }
    }

    bool m_open = false;
    DiscFormat m_format = DiscFormat::None;
    IDiscProgressSink* m_sink = nullptr;
    burn_drive_info* m_info = nullptr;
    burn_drive* m_drive = nullptr;
    std::string m_address;
    // The prepared image, owned from AddData until DropImage; null means there is nothing to
    // record.
    burn::burn_source* m_source = nullptr;
};

} // namespace

std::unique_ptr<CDiscMaster> MakeBurnDiscMaster() { return std::make_unique<BurnDiscMaster>(); }

std::unique_ptr<IImageBuilder> MakeStagingImage(const std::string& stagingFolder)
{
    return std::make_unique<StagingImage>(stagingFolder);
}

} // namespace backup
