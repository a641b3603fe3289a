#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace platform {

// Other programs of the system, started and ended by this one. A program is
// started from the path given, with an argument vector, never through a
// shell or a search of PATH; it inherits the environment and the standard
// streams. Every wait has a deadline.
class ChildProcess {
public:
    ChildProcess() = default;
    // A child that still runs is ended as End(kEndTimeout) does, and killed
    // when it outlives that, so no process and no zombie is left behind.
    // Assigning over a running child ends it the same way.
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `program` with `arguments` as argv[1...] (argv[0] is the
    // program path). False, with ErrorText() set, when this object already
    // holds a child or the program cannot be run (missing, not executable).
    bool Start(const std::string& program, const std::vector<std::string>& arguments = {});

    // True from a successful Start until the child has been reaped (Wait,
    // IsRunning or End saw it end).
    bool Started() const { return m_pid > 0; }
    // The child's process id; 0 when none was started.
    pid_t Id() const { return m_pid; }

    // True while the child runs; a child that has ended is reaped here.
    bool IsRunning();

    // Waits up to `timeout` for the child to end and reaps it; true when it
    // has ended (also when it ended earlier). False at once when none was
    // started.
    bool Wait(std::chrono::milliseconds timeout);

    // Asks the child to end (SIGTERM, the stand-in for a quit message to its
    // main thread); does not wait. False when no child runs.
    bool Terminate();
    // Ends the child at once (SIGKILL); does not wait.
    bool Kill();

    // Terminate, then Wait(timeout); true when the child has ended in time.
    bool End(std::chrono::milliseconds timeout);
    static constexpr std::chrono::milliseconds kEndTimeout{10000};

    // The exit status once the child has been reaped: its exit code, or
    // 128 + the signal number when a signal ended it.
    std::optional<int> ExitStatus() const { return m_exitStatus; }

    // Why the last Start failed.
    const std::string& ErrorText() const { return m_error; }

private:
    void Reaped(int status);
    void Forget();

    pid_t m_pid = 0;
    int m_pidFd = -1;
    std::optional<int> m_exitStatus;
    std::string m_error;
};

// True when a process with this id exists and has not ended (a zombie that
// waits to be reaped counts as ended).
bool IsProcessRunning(pid_t pid);

// The running processes of this user whose program file has the base name
// `programName` ("Sifter"), this process included when it matches; ordered
// by process id.
std::vector<pid_t> FindProcesses(std::string_view programName);

// The arguments a running process was started with, its program as it was
// named first; empty when they cannot be read.
std::vector<std::string> ProcessArguments(pid_t pid);
// The process's parent; 0 when it cannot be read.
pid_t ParentProcess(pid_t pid);

// Ends a process that need not be a child of this one: SIGTERM, then SIGKILL
// when it still runs after `timeout`; true once it has ended (or was gone).
bool EndProcess(pid_t pid, std::chrono::milliseconds timeout);

} // namespace platform
