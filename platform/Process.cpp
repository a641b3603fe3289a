/*
 * Starts, watches and ends processes, and reads facts about others from /proc. ChildProcess owns
 * one child at a time: Start() stores its id and, where possible, a process descriptor, and
 * IsRunning() is where the child is reaped. The waiting and signalling methods go through
 * IsRunning(), so a signal is sent only after a check that the child is still held. The free
 * functions handle processes that need not be children; they cannot reap those and judge by the
 * state letter instead. The descriptor only makes waits prompt, and without one they sleep in
 * short steps.
 */
#include "platform/Process.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>
#include <utility>

#include <dirent.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {
namespace {

// Gives -1 both when the call fails and when the system headers do not know it; the waits accept
// either.
int OpenPidFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// The fields of /proc/<pid>/stat after the command name ("S 1234 ..."):
// state, parent, ...; empty when it cannot be read. The command name in
// parentheses may hold anything, so the fields start after the last ')'.
std::string StatFields(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return {};
    // For "42 (a) b) S 1 ..." the last ')' is the one before " S", and skipping two characters
    // leaves "S 1 ...".
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size())
        return {};
    return line.substr(close + 2);
}

// The process's state letter ('Z' for a zombie); 0 when it cannot be read.
char ProcessState(pid_t pid)
{
    const std::string fields = StatFields(pid);
    return fields.empty() ? 0 : fields[0];
}

std::string BaseName(std::string_view path)
{
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

} // namespace

ChildProcess::~ChildProcess()
{
    // Each of the two waits may take kEndTimeout, so destroying a child that ignores SIGTERM can
    // block for ten seconds, and for up to about twenty if SIGKILL is slow to take effect.
    if (m_pid > 0 && !End(kEndTimeout)) {
        Kill();
        Wait(kEndTimeout);
    }
    Forget();
}

// The source is left with id 0 and descriptor -1, so its destructor ends no process and closes
// nothing.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, 0)),
      m_pidFd(std::exchange(other.m_pidFd, -1)),
      m_exitStatus(std::exchange(other.m_exitStatus, std::nullopt)),
      m_error(std::move(other.m_error))
{
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept
{
    if (this != &other) {
        // The old child moves into a local object whose destructor ends it when this block closes.
        // An assignment over a running child can therefore block as long as the destructor.
        ChildProcess old(std::move(*this));
        m_pid = std::exchange(other.m_pid, 0);
        m_pidFd = std::exchange(other.m_pidFd, -1);
        m_exitStatus = std::exchange(other.m_exitStatus, std::nullopt);
        m_error = std::move(other.m_error);
    }
    return *this;
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments)
{
    if (m_pid > 0) {
        m_error = "a child is already running";
        return false;
    }
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    // The pointers borrow the caller's strings, which outlive the spawn call. The casts are needed
    // because the argument vector is declared with plain char pointers.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    // Signals this program ignores or blocks must not stay so in the child.
    posix_spawnattr_t attr;
    ::posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attr, &none);
    ::posix_spawnattr_setsigdefault(&attr, &all);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    // posix_spawn returns the error number itself, so strerror below gets rc and not errno.
    const int rc = ::posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
    ::posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        m_error = program + ": " + std::strerror(rc);
        return false;
    }
    m_pid = pid;
    m_pidFd = OpenPidFd(pid); // the id cannot be reused before we reap it
    // Clears the status of an earlier child, so that it cannot be taken for the new one's.
    m_exitStatus.reset();
    m_error.clear();
    return true;
}

void ChildProcess::Reaped(int status)
{
    // An exit code of 3 gives 3; an end by SIGKILL, signal 9, gives 137.
    m_exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    Forget();
}

// Lets go of the id and the descriptor without touching the process. The exit status is kept,
// since Wait and End answer from it afterwards.
void ChildProcess::Forget()
{
    if (m_pidFd >= 0)
        ::close(m_pidFd);
    m_pidFd = -1;
    m_pid = 0;
}

bool ChildProcess::IsRunning()
{
    if (m_pid <= 0)
        return false;
    int status = 0;
    // WNOHANG makes this return 0 at once while the child still runs.
    const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
        Reaped(status);
        return false;
    }
    if (r < 0 && errno == ECHILD) { // reaped elsewhere (a SIGCHLD handler)
        // The real status is lost, so -1 takes its place; having some value lets Wait and End
        // report that the child has ended.
        m_exitStatus = -1;
        Forget();
        return false;
    }
    return true;
}

bool ChildProcess::Wait(std::chrono::milliseconds timeout)
{
    // Without a child the answer comes from the last one: true if it was reaped, false if none was
    // ever started.
    if (m_pid <= 0)
        return m_exitStatus.has_value();
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    // The child is checked before the time, so a timeout of zero still notices one that has
    // already ended.
    while (IsRunning()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        if (m_pidFd >= 0) {
            // The poll wakes when the child ends, and the next IsRunning call reaps it. The time
            // left is capped because poll takes an int.
            pollfd p{m_pidFd, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
        } else {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
        }
    }
    return true;
}

bool ChildProcess::Terminate()
{
    // Until it is reaped, the child keeps its id, so the signal cannot reach an unrelated process
    // that was given the same number.
    return IsRunning() && ::kill(m_pid, SIGTERM) == 0;
}

bool ChildProcess::Kill()
{
    return IsRunning() && ::kill(m_pid, SIGKILL) == 0;
}

bool ChildProcess::End(std::chrono::milliseconds timeout)
{
    if (!IsRunning())
        return m_exitStatus.has_value();
    // The result is not needed: if the child ends just before the signal, Wait still sees it.
    Terminate();
    return Wait(timeout);
}

bool IsProcessRunning(pid_t pid)
{
    if (pid <= 0)
        return false;
    // Signal 0 sends nothing and only tests the id. EPERM means that the process exists but may
    // not be signalled by this user.
    if (::kill(pid, 0) != 0 && errno != EPERM)
        return false;
    const char state = ProcessState(pid);
    // An unreadable state counts as ended, since the process may have gone after the test above.
    return state != 'Z' && state != 'X' && state != 0;
}

std::vector<pid_t> FindProcesses(std::string_view programName)
{
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return found;
    const uid_t me = ::getuid();
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Names such as "self" convert to 0, and any text left after the digits rules the entry
        // out.
        if (pid <= 0 || *end != '\0')
            continue;
        const std::string dir = std::string("/proc/") + entry->d_name;
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0 || st.st_uid != me)
            continue;
        // The program file's name; a process whose file cannot be read
        // (gone, or being replaced) is named by its command name, which the
        // kernel cuts to 15 characters.
        std::string name;
        char target[PATH_MAX];
        const ssize_t n = ::readlink((dir + "/exe").c_str(), target, sizeof target - 1);
        if (n > 0) {
            std::string_view path(target, static_cast<std::size_t>(n));
            // Linux adds this ending, ten characters long, once the program file has been removed
            // or replaced; with it kept, the name would not match.
            if (path.ends_with(" (deleted)"))
                path.remove_suffix(10);
            name = BaseName(path);
        } else {
            std::ifstream comm(dir + "/comm");
            std::getline(comm, name);
        }
        // A zombie can still have a command name, so the state is checked as well.
        if (name == programName && IsProcessRunning(static_cast<pid_t>(pid)))
            found.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<std::string> ProcessArguments(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::vector<std::string> arguments;
    // The arguments are separated by NUL bytes, so one that holds spaces or is empty comes through
    // whole.
    for (std::string argument; std::getline(in, argument, '\0');)
        arguments.push_back(std::move(argument));
    return arguments;
}

pid_t ParentProcess(pid_t pid)
{
    char state = 0;
    long parent = 0;
    // Fields "S 1 ..." give state 'S' and parent 1; empty text converts nothing and leads to 0.
    if (std::sscanf(StatFields(pid).c_str(), "%c %ld", &state, &parent) != 2)
        return 0;
    return static_cast<pid_t>(parent);
}

namespace {

// Waits until the process has ended, at most `timeout`.
bool WaitEnded(pid_t pid, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const int fd = OpenPidFd(pid);
    while (IsProcessRunning(pid)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            if (fd >= 0)
                ::close(fd);
            return false;
        }
        // The descriptor is readable once the process ends; a zombie that
        // waits for its parent counts as ended, so the wait is in short steps.
        if (fd >= 0) {
            pollfd entry{fd, POLLIN, 0};
            ::poll(&entry, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 20)));
        } else {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(20)));
        }
    }
    if (fd >= 0)
        ::close(fd);
    return true;
}

} // namespace

bool EndProcess(pid_t pid, std::chrono::milliseconds timeout)
{
    if (pid <= 0 || !IsProcessRunning(pid))
        return true;
    // ESRCH means that the process ended between the check and the signal. With any other error it
    // was not signalled, and waiting would be pointless.
    if (::kill(pid, SIGTERM) != 0)
        return errno == ESRCH;
    if (WaitEnded(pid, timeout))
        return true;
    ::kill(pid, SIGKILL);
    // SIGKILL cannot be caught, so this wait only covers the time the system needs to end the
    // process. It comes on top of the caller's timeout.
    return WaitEnded(pid, std::chrono::seconds(5));
}

} // namespace platform
