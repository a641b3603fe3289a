/*
 * Gives tests a private store to run against and the means to inspect what the store did there.
 * StoreEnvironment puts its own clock, space provider, message sink and log sink in place of the
 * process-wide ones, and its destructor resets those to null, so two environments must not overlap
 * in time. What the store logs or shows lands in CapturedLog and CapturedMessages, which lock
 * around their lists and hand out copies. The remaining functions stand alone: file access,
 * picture bytes, and a child process killed in mid-work.
 */
#include "store/tests/StoreTestSupport.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/LocalTime.h"
#include "platform/MappedFile.h"
#include "platform/testing/TestSupport.h"
#include "store/CMmf.h"

namespace storetest {

FILETIME LocalTime(int year, int month, int day, int hour, int minute, int second, int ms)
{
    return platform::testing::MakeFileTime(year, month, day, hour, minute, second, ms);
}

void TestClock::Set(int year, int month, int day, int hour, int minute, int second, int ms)
{
    Set(LocalTime(year, month, day, hour, minute, second, ms));
}

void CapturedLog::Write(const LOG_RECORD& record)
{
    std::lock_guard lock(m_mutex);
    m_records.push_back(record);
}

std::vector<LOG_RECORD> CapturedLog::Records() const
{
    std::lock_guard lock(m_mutex);
    return m_records;
}

std::vector<LogEntry> CapturedLog::Entries() const
{
    std::vector<LogEntry> entries;
    for (const LOG_RECORD& r : Records()) {
        // The lengths are bounded by the array sizes, so a module or text that fills its field
        // without a terminator is still read only to the end of that field.
        entries.push_back(LogEntry{r.dwEventCode, std::string(r.szModule, strnlen(r.szModule, sizeof(r.szModule))),
                                   r.nChannel, r.nFlag,
                                   std::string(r.szText, strnlen(r.szText, sizeof(r.szText)))});
    }
    return entries;
}

int CapturedLog::Count(const std::string& text, const char* module) const
{
    // Entries works on a copy of the records, so entries logged by other threads during the
    // comparison are not counted.
    int n = 0;
    for (const LogEntry& e : Entries())
        if (e.text == text && (module == nullptr || e.module == module))
            ++n;
    return n;
}

void CapturedLog::Clear()
{
    std::lock_guard lock(m_mutex);
    m_records.clear();
}

std::string CapturedLog::Dump() const
{
    std::ostringstream out;
    for (const LogEntry& e : Entries())
        out << std::hex << e.code << std::dec << " " << e.module << " ch" << e.channel << " f" << e.flag << ": "
            << e.text << "\n";
    return out.str();
}

int CapturedMessages::Show(std::string_view text, std::string_view, unsigned)
{
    std::lock_guard lock(m_mutex);
    // The text is copied into a string, so the caller's buffer may go away after the call; the OK
    // answer comes back at once and no test waits for a person.
    m_texts.emplace_back(text);
    return platform::kIdOk;
}

std::vector<std::string> CapturedMessages::Texts() const
{
    std::lock_guard lock(m_mutex);
    return m_texts;
}

StoreEnvironment::StoreEnvironment(const std::string& letters, std::uint64_t capacity)
    : m_temp("storetest"), m_folder(m_temp.path())
{

    platform::DriveTable table;
    for (char letter : letters) {
        // The folder has to exist before the letter is mapped to it and its files are counted.
        std::filesystem::create_directories(Root(letter));
        table.Set(letter, Root(letter));
        m_space.SetCapacity(letter, capacity);
        m_space.CountFiles(letter);
    }
    m_table = new platform::ScopedDriveTable(std::move(table));
    platform::SetClockForTesting(&m_clock);
    platform::SetSpaceProviderForTesting(&m_space);
    platform::SetMessageSink(&m_messages);
    CLogger::Instance()->SetRecordSinkForTesting(&m_log);
    // The listener captures this and may run on a broadcasting thread, hence the atomic counter
    // and the removal in the destructor before any member goes.
    m_listener = platform::AddMessageListener(platform::RegisterMessage("MMF Message"), [this](auto, auto) {
        m_mmfMessages.fetch_add(1);
        return 0L;
    });
    m_clock.Set(2024, 1, 15, 7, 5, 0);
}

StoreEnvironment::~StoreEnvironment()
{
    // The hooks are taken out while the members they point to still exist; the reverse order would
    // leave the store calling into destroyed objects.
    platform::RemoveMessageListener(m_listener);
    CLogger::Instance()->SetRecordSinkForTesting(nullptr);
    platform::SetMessageSink(nullptr);
    platform::SetSpaceProviderForTesting(nullptr);
    platform::SetClockForTesting(nullptr);
    delete m_table;
    // Tests take rights away from folders; give them back so the temporary
    // folder can remove everything.
    std::error_code ignored;
    std::filesystem::permissions(m_folder, std::filesystem::perms::owner_all, ignored);
    // The iterator yields a folder before it descends into it, so rights given back here are in
    // force by the time the next increment opens that folder. Errors are ignored because this is
    // only clean-up.
    for (auto it = std::filesystem::recursive_directory_iterator(m_folder, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
        if (it->is_directory(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
}

std::string StoreEnvironment::Real(const std::string& storePath) const
{
    std::string real;
    platform::ToRealPath(storePath, &real);
    return real;
}

void MessageWindow::AddMessage(const char* format, ...)
{
    // Longer messages are cut to 511 characters by vsnprintf, which still terminates them.
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    messages.emplace_back(text);
}

// Only the lowest bit of kind is used: kind 0 makes the fifth byte 0x04 and kind 1 makes it 0x06.
// The buffer must have room for kPictureHeaderSize bytes.
void WritePictureHeader(std::uint8_t* p, std::uint8_t kind)
{
    // PSC 0000 0000 0000 0000 1000 00, TR 0, PTYPE 1 0 000 001 kind 0000,
    // PQUANT 01000, CPM 0, PEI 0, then the first macroblock bits.
    const std::uint8_t header[kPictureHeaderSize] = {
        0x00, 0x00, 0x80, 0x02, static_cast<std::uint8_t>(0x04 | ((kind & 1) << 1)), 0x08, 0x00, 0x00};
    std::memcpy(p, header, sizeof(header));
}

std::uint32_t TouchBytes(const std::uint8_t* data, std::uint32_t size)
{
    // Null data gives 0 without a read, and the unsigned sum may wrap harmlessly.
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; data && i < size; ++i)
        sum += data[i];
    return sum;
}

// The child reports through a pipe that work has returned, and only then does the parent kill it.
// No destructors or exit handlers of the child run after that, so files and mappings stay as a
// sudden death leaves them.
bool RunThenKill(const std::function<void()>& work)
{
    int progress[2];
    if (::pipe(progress) != 0)
        return false;
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        ::close(progress[0]);
        work();
        const char done = 'd';
        (void)!::write(progress[1], &done, 1);
        // The loop keeps the child from ever returning into the test program, even if a handled
        // signal ends one pause.
        for (;;)
            ::pause(); // killed here
    }
    ::close(progress[1]);
    char done = 0;
    // The parent has closed its own write end, so when the child dies early no writer is left and
    // the read returns 0 instead of blocking.
    const bool worked = ::read(progress[0], &done, 1) == 1; // 0 when the child died first
    ::close(progress[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    return worked && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

std::vector<std::uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes(FileSize(path));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Shrinks the result to what was really read; a missing file has size 0 and gives an empty
    // vector.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

std::uint64_t FileSize(const std::string& path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    // A missing file and an empty one both give 0; use Exists to tell them apart.
    return error ? 0 : size;
}

bool Exists(const std::string& path)
{
    std::error_code error;
    return std::filesystem::exists(path, error);
}

void WriteFile(const std::string& path, const std::string& contents)
{
    std::ofstream out(path, std::ios::binary);
    out << contents;
}

std::vector<std::string> ListNames(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified, so the names are sorted to make comparisons repeatable. A
    // folder that cannot be opened gives an empty list.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace storetest
