// The month, date and hour lists shared by both playback managers, and the
// alignment of all channels on one time.
#include <cstdlib>
#include <mutex>

#include "platform/LocalTime.h"
#include "store/IDriveManager.h"
#include "store/PlaybackCore.h"
#include "store/StoreNames.h"

namespace {

// The longest path an hour-list entry holds; a longer one would be cut into
// the path of another file, so it is left out.
constexpr std::size_t kLongestPath = sizeof(PathEntry::path) - 1;

// Rounds down to the start of the second: a time at 12.7 s gives 12.0 s. DecodeFrameSync adds or
// subtracts one second from the result to step along second boundaries.
std::uint64_t WholeSecond(std::uint64_t ticks)
{
    return ticks - ticks % kTicksPerSecond;
}

} // namespace

// Gives every list build its two inputs. The folder passes through SearchFolderName, so a manager
// that overrides it redirects the month and date builds alike; on failure `folder` is left as it
// was.
KVSTATUS PlaybackCore::DrivesAndFolder(std::string* letters, std::string* folder)
{
    if (m_pDriveManager == nullptr)
        return KVSTATUS_FAILED;
    std::string directory;
    if (const KVSTATUS status = ReadDrivesAndDirectory(*m_pDriveManager, letters, &directory);
        status != KVSTATUS_SUCCESS)
        return status;
    *folder = SearchFolderName(directory);
    return KVSTATUS_SUCCESS;
}

// Backup builds ask the drive manager too, so its failure ends them even though they don't use the
// letters. An empty `keep` accepts every day.
KVSTATUS PlaybackCore::BuildMonthList(const SYSTEMTIME& st, bool backup,
                                      const std::function<bool(int, const std::string&, std::uint32_t)>& keep)
{
    std::string letters;
    std::string folder;
    if (const KVSTATUS status = DrivesAndFolder(&letters, &folder); status != KVSTATUS_SUCCESS)
        return status;
    // Cleared only after the drive manager has answered, so a failed call leaves the previous
    // month's list in place.
    m_pDayList->RemoveAll();
    const std::string pattern = vault::FormatText(32, "%04d%02d*", st.wYear, st.wMonth);
    const auto listBase = [&](int position, const std::string& base) {
        for (const std::string& name : ListMatches(base + "\\" + pattern)) {
            // The day digits of the eight-digit folder name; nothing checks
            // that the entry is a folder or a date (odd names give odd days,
            // which the callers ignore).
            const std::uint32_t day = name.size() > 6 ? LeadingNumber(name.c_str() + 6) : 0;
            // `position` is the drive's index in the letters, or 0 for a backup. Each matching
            // folder is offered separately, so a day recorded on two drives comes through here
            // twice.
            if (!keep || keep(position, base + "\\" + name, day))
                m_pDayList->Add(day);
        }
    };
    if (backup) {
        // Root and folder are joined without a separator, so one of the two has to bring it.
        listBase(0, m_strSearchRoot + folder);
    } else {
        for (std::size_t i = 0; i < letters.size(); ++i)
            listBase(static_cast<int>(i), vault::FormatText(64, "%c:\\%s", letters[i], folder.c_str()));
    }
    m_pDayList->Sort();
    return KVSTATUS_SUCCESS;
}

// Tests one exact path per drive instead of listing by pattern. The result is what BuildHourList
// walks, so this build has to run first, for the same day.
KVSTATUS PlaybackCore::BuildDateList(const SYSTEMTIME& st, bool backup, const std::function<bool(int)>& keep)
{
    std::string letters;
    std::string folder;
    if (const KVSTATUS status = DrivesAndFolder(&letters, &folder); status != KVSTATUS_SUCCESS)
        return status;
    m_pDayFolderList->RemoveAll();
    const std::string day = vault::FormatText(32, "%04d%02d%02d", st.wYear, st.wMonth, st.wDay);
    const auto consider = [&](int position, const std::string& path) {
        if (StorePathExists(path) && (!keep || keep(position)))
            m_pDayFolderList->Add(path);
    };
    if (backup) {
        consider(0, m_strSearchRoot + folder + "\\" + day);
    } else {
        for (std::size_t i = 0; i < letters.size(); ++i)
            consider(static_cast<int>(i), vault::FormatText(96, "%c:\\%s\\%s", letters[i], folder.c_str(), day.c_str()));
    }
    m_pDayFolderList->Sort();
    return KVSTATUS_SUCCESS;
}

// The channel's lock covers its hour list but not the shared day-folder list read here, which must
// not be rebuilt meanwhile. Finding no files is still a success, with an empty list.
KVSTATUS PlaybackCore::BuildHourList(std::uint32_t ch, const SYSTEMTIME& st,
                                     const std::function<bool(const std::string&)>& keep)
{
    if (!ValidChannel(ch))
        return KVSTATUS_FAILED;
    ChannelLock lock = LockChannel(ch);
    CSortedArray<PathEntry>& list = *m_pHourList[ch];
    list.RemoveAll();
    // Channel 3 on 15 January 2024 at 9 h gives "03-2024011509*.ORB". Two digits and the dash make
    // up the three characters PathEntry::Key skips before it reads the start time.
    const std::string pattern =
        vault::FormatText(64, "%02u-%04d%02d%02d%02d*.ORB", ch, st.wYear, st.wMonth, st.wDay, st.wHour);
    for (const std::string& folder : *m_pDayFolderList) {
        if (keep && !keep(folder))
            continue;
        for (const std::string& name : ListMatches(folder + "\\" + pattern)) {
            const std::string path = folder + "\\" + name;
            if (path.size() <= kLongestPath)
                list.Add(PathEntry(path));
        }
    }
    // Files were gathered folder by folder; sorting by start time interleaves those of different
    // drives. A file's place after this is the number orb_no refers to.
    list.Sort();
    return KVSTATUS_SUCCESS;
}

// The channel number is not checked here, so callers must pass a valid one. The lock is held
// across `visit`, which may call this channel's other operations on the same thread because the
// mutex is recursive.
void PlaybackCore::ForEachHourFile(std::uint32_t ch, const std::function<void(std::uint32_t)>& visit)
{
    ChannelLock lock = LockChannel(ch);
    // An open refuses while another file is open, and a refused open removes the entry below, so a
    // file left open would cost the list good entries. The close after each visit is needed for
    // the same reason.
    CloseFile(ch);
    CSortedArray<PathEntry>& list = *m_pHourList[ch];
    // `n` advances only past a file that opened. With files A, B, C and B unreadable, A is visited
    // as 0 and C as 1, its place once B is gone.
    for (int n = 0; n < list.GetSize();) {
        if (OpenFileForIndex(ch, list[n].path) != KVSTATUS_SUCCESS) {
            // Dropped for good; the later files move down one place.
            list.RemoveAt(n);
            list.Sort();
            continue;
        }
        visit(static_cast<std::uint32_t>(n));
        CloseFile(ch);
        ++n;
    }
}

// Works in three passes: find each channel's intra picture for its own play time, choose the
// standard channel and take the sync time from it, then fit the other channels to that time. Both
// arrays need an entry for every channel.
void PlaybackCore::DecodeFrameSync(int* start, int* end, SYSTEMTIME& sync)
{
    if (start == nullptr || end == nullptr)
        return;
    // Every channel takes part, so all of them hold still meanwhile (always
    // locked in channel order, as no other operation takes two).
    std::unique_lock<std::recursive_mutex> locks[kPlaybackChannels];
    for (int ch = 0; ch < kPlaybackChannels; ++ch)
        locks[ch] = ChannelLock(m_channelLock[ch]);

    bool has[kPlaybackChannels] = {};
    std::uint32_t candidate[kPlaybackChannels] = {};
    for (std::uint32_t ch = 0; ch < static_cast<std::uint32_t>(kPlaybackChannels); ++ch) {
        PLAYER& player = m_player[ch];
        if (HourCount(ch) == 0 || !player.orb)
            continue;
        const FILETIME t = PlayTime(ch);
        const auto st = platform::ToSystemTime(t);
        if (!st)
            continue;
        if (!player.file_open) {
            // Search only proposes the file from the start times in the list; OpenFileFor then
            // settles on the one for `t`. If Search fails, the old orb_no stands.
            std::uint32_t found = player.orb_no;
            if (Search(ch, *st, &found) == KVSTATUS_SUCCESS)
                player.orb_no = found;
        }
        if (OpenFileFor(ch, t, true) != KVSTATUS_SUCCESS)
            continue;
        FILETIME probe = t;
        has[ch] = player.orb->FindIntraBefore(&probe, &candidate[ch]) == KVSTATUS_SUCCESS;
    }

    // The standard channel: its intra picture lies nearest its play time.
    int standard = -1;
    std::uint64_t nearest = 0;
    for (int ch = 0; ch < kPlaybackChannels; ++ch) {
        if (!has[ch])
            continue;
        const FILETIME* t = m_player[ch].orb->GetRecordTime(ORB_TYPE_VIDEO, candidate[ch]);
        if (!t)
            continue;
        // Tick counts are unsigned, so the smaller is taken from the larger to keep the difference
        // from wrapping.
        const std::uint64_t a = Ticks(*t);
        const std::uint64_t b = Ticks(PlayTime(static_cast<std::uint32_t>(ch)));
        const std::uint64_t distance = a > b ? a - b : b - a;
        // The strict comparison leaves a tie with the lowest channel number.
        if (standard < 0 || distance < nearest) {
            standard = ch;
            nearest = distance;
        }
    }
    if (standard < 0)
        return;

    IOrb& reference = *m_player[standard].orb;
    const std::uint32_t referenceCount = reference.GetCount(ORB_TYPE_VIDEO);
    const std::uint64_t playTicks = Ticks(PlayTime(static_cast<std::uint32_t>(standard)));
    // Runs on from the intra picture to the last picture not after the play time. With the intra
    // picture 30 at 10.0 s, 31 at 10.2 s, 32 at 10.4 s and a play time of 10.3 s, `start` is 30
    // and `end` is 31.
    std::uint32_t last = candidate[standard];
    for (std::uint32_t i = last + 1; i < referenceCount; ++i) {
        const FILETIME* t = reference.GetRecordTime(ORB_TYPE_VIDEO, i);
        if (!t || Ticks(*t) > playTicks)
            break;
        last = i;
    }
    start[standard] = static_cast<int>(candidate[standard]);
    end[standard] = static_cast<int>(last);
    // Dereferenced without a test because `last` is either the candidate or a picture from the
    // loop above, and both had their time read successfully before being accepted.
    const FILETIME syncTime = *reference.GetRecordTime(ORB_TYPE_VIDEO, last);
    if (const auto st = platform::ToSystemTime(syncTime))
        sync = *st;
    m_player[standard].image_start = static_cast<std::int32_t>(last);
    m_player[standard].image_end = static_cast<std::int32_t>(last);
    const std::uint64_t syncTicks = Ticks(syncTime);
    const std::uint32_t syncSecond = SecondOfHour(syncTime);

    for (int ch = 0; ch < kPlaybackChannels; ++ch) {
        if (ch == standard || !has[ch])
            continue;
        PLAYER& player = m_player[ch];
        IOrb& orb = *player.orb;
        const std::uint32_t count = orb.GetCount(ORB_TYPE_VIDEO);

        // The pictures up to the next whole second's intra picture may still
        // belong before the sync time.
        FILETIME next = FileTimeFromTicks(WholeSecond(syncTicks) + kTicksPerSecond);
        // Exclusive upper bound for the search below. For a sync time of 12.7 s, FindIntraAfter is
        // asked about 13.0 s; without such a picture the bound is the end of the file.
        std::uint32_t limit = 0;
        if (orb.FindIntraAfter(&next, &limit) != KVSTATUS_SUCCESS) {
            limit = count;
            Trace(vault::FormatText(100, "[%02d]CH DecodeFrameSync, no intra picture after the sync time", ch));
        }

        // Step back one whole second at a time until the intra picture's
        // minute and second are not after the sync time's.
        std::int64_t k = candidate[ch];
        // The pass limit ends the loop even if a lookup keeps returning the same picture. Reaching
        // picture 0 also ends it, whatever that picture's time, since nothing earlier exists in
        // the file.
        for (std::uint32_t pass = 0; pass <= count; ++pass) {
            const bool lastPass = k <= 0;
            if (lastPass)
                k = 0;
            const FILETIME* t = orb.GetRecordTime(ORB_TYPE_VIDEO, static_cast<std::uint32_t>(k));
            if (!t || SecondOfHour(*t) <= syncSecond || lastPass)
                break;
            // From an intra picture at 15.4 s the next lookup is for 14.0 s. A failed lookup falls
            // back to picture 0, which the next pass accepts.
            FILETIME earlier = FileTimeFromTicks(WholeSecond(Ticks(*t)) - kTicksPerSecond);
            std::uint32_t intra = 0;
            k = orb.FindIntraBefore(&earlier, &intra) == KVSTATUS_SUCCESS ? intra : 0;
        }
        const std::uint32_t first = static_cast<std::uint32_t>(k);
        // Stands when no picture before the bound is later than the sync time; the zero test keeps
        // the unsigned subtraction from wrapping.
        std::uint32_t finish = limit == 0 ? 0 : limit - 1;
        for (std::uint32_t i = first; i < limit; ++i) {
            const FILETIME* t = orb.GetRecordTime(ORB_TYPE_VIDEO, i);
            // The first later picture ends the range just before it: if 35 is the first, `finish`
            // is 34. Pictures without a valid time are passed over here, whereas the standard
            // channel's walk stops at one.
            if (t && Ticks(*t) > syncTicks) {
                finish = i == 0 ? 0 : i - 1;
                break;
            }
        }
        start[ch] = static_cast<int>(first);
        end[ch] = static_cast<int>(finish);
        player.image_start = static_cast<std::int32_t>(finish);
        player.image_end = static_cast<std::int32_t>(finish);
    }
}
