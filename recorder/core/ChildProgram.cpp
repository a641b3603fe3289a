/*
 * Turns a command text into a program path with an argument vector, and runs one child process
 * from it. Start and EndLeftBehind both go through ParseCommand, so a helper left behind is
 * recognised by the same path and arguments that Start would give it. The process object is the
 * only state, and the other methods mostly pass their call on to it.
 */
#include "recorder/core/ChildProgram.h"

#include <cctype>

#include <unistd.h>

namespace {

// Runs of blanks and tabs count as one gap, so no empty words arise. Quotes mean nothing here: an
// argument cannot contain a blank.
std::vector<std::string> SplitWords(std::string_view text)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        std::size_t end = i;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t')
            ++end;
        if (end > i)
            words.emplace_back(text.substr(i, end - i));
        i = end;
    }
    return words;
}

} // namespace

bool ChildProgram::ParseCommand(const std::string& installPath, std::string_view command, std::string* executable,
                                std::vector<std::string>* arguments)
{
    std::vector<std::string> words = SplitWords(command);
    if (words.empty())
        return false;
    std::string name = words.front();
    // More than four characters are required, so a bare ".exe" keeps its name. Only a copy is
    // lowercased: "Sifter.EXE" becomes "Sifter".
    if (name.size() > 4) {
        std::string suffix = name.substr(name.size() - 4);
        for (char& c : suffix)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (suffix == ".exe")
            name.resize(name.size() - 4);
    }
    // The name must stay a plain entry of the install folder, so separators, "." and ".." are
    // refused.
    if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos || name == "." ||
        name == "..")
        return false;
    // Both outputs are written only after the checks, so a refused command leaves them unchanged.
    std::string folder = installPath;
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    *executable = folder + name;
    arguments->assign(words.begin() + 1, words.end());
    return true;
}

int ChildProgram::EndLeftBehind(const std::string& installPath, std::string_view command, int milliseconds)
{
    std::string executable;
    std::vector<std::string> arguments;
    if (!ParseCommand(installPath, command, &executable, &arguments))
        return 0;
    // A process's own argument list begins with its program, so the path goes in front before the
    // lists are compared.
    arguments.insert(arguments.begin(), executable);
    const std::string name = executable.substr(executable.rfind('/') + 1);
    int ended = 0;
    for (const pid_t pid : platform::FindProcesses(name)) {
        // Our own children are held by their objects; a left-behind helper
        // has lost its recorder and belongs to another parent.
        if (pid == ::getpid() || platform::ParentProcess(pid) == ::getpid() ||
            platform::ProcessArguments(pid) != arguments)
            continue;
        if (platform::EndProcess(pid, std::chrono::milliseconds(milliseconds)))
            ++ended;
    }
    return ended;
}

bool ChildProgram::Start(const std::string& installPath, std::string_view command)
{
    // The old program is let go before the new command is parsed, so even a refused command leaves
    // the object empty.
    Close();
    std::string executable;
    std::vector<std::string> arguments;
    if (!ParseCommand(installPath, command, &executable, &arguments))
        return false;
    return m_process.Start(executable, arguments);
}

bool ChildProgram::IsRunning()
{
    return m_process.IsRunning();
}

bool ChildProgram::Wait(int milliseconds)
{
    if (!m_process.Started())
        return true;
    if (milliseconds >= 0)
        return m_process.Wait(std::chrono::milliseconds(milliseconds));
    // The process wait needs a time limit, so waiting without one is done in one-hour slices.
    while (!m_process.Wait(std::chrono::hours(1))) {
    }
    return true;
}

void ChildProgram::Quit()
{
    m_process.Terminate();
}

void ChildProgram::Terminate()
{
    if (m_process.Kill())
        m_process.Wait(platform::ChildProcess::kEndTimeout);
}

void ChildProgram::Close()
{
    m_process = platform::ChildProcess();
}
