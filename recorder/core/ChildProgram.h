#pragma once
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "platform/Process.h"

// A helper program of the recorder (Sifter, WatchDog, Medic), started from a
// fixed path in the install folder with an argument vector, never through a
// shell. A command is named as the programs always named it: "Sifter.exe -p"
// runs install folder + "Sifter" with the argument "-p".
class ChildProgram {
public:
    ChildProgram() = default;
    // A program that still runs is ended (SIGTERM, then SIGKILL after 10 s).
    ~ChildProgram() = default;
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    // The executable and its arguments for a command under `installPath`;
    // false for an empty command or a name with a path separator.
    static bool ParseCommand(const std::string& installPath, std::string_view command, std::string* executable,
                             std::vector<std::string>* arguments);

    // Ends the programs of this user that run `command` under `installPath`
    // (same program path and arguments) without being held by an object of
    // this process: what a killed recorder left running. SIGTERM, then
    // SIGKILL after `milliseconds`. Returns how many were ended.
    static int EndLeftBehind(const std::string& installPath, std::string_view command, int milliseconds);

    // Starts the command; false when it cannot be started (the object then
    // holds no program).
    bool Start(const std::string& installPath, std::string_view command);
    bool Started() const { return m_process.Started(); }
    pid_t Pid() const { return m_process.Id(); }
    // Whether the started program still runs (an ended one is reaped).
    bool IsRunning();
    // Waits for the end, at most `milliseconds` (negative: no limit); true when
    // it has ended (or none was started).
    bool Wait(int milliseconds);
    // Asks the program to end (SIGTERM), as a quit message asked before.
    void Quit();
    // Ends it at once (SIGKILL) and reaps it.
    void Terminate();
    // Forgets the program (ending it when it still runs).
    void Close();
    // The exit code, or 128 + the signal that ended it; -1 before its end.
    int ExitStatus() const { return m_process.ExitStatus().value_or(-1); }

private:
    platform::ChildProcess m_process;
};
