#include "recorder/core/ChildProgram.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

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

ChildProgram::~ChildProgram()
{
    if (m_pid > 0)
        Reap(false);
}

bool ChildProgram::ParseCommand(const std::string& installPath, std::string_view command, std::string* executable,
                                std::vector<std::string>* arguments)
{
    std::vector<std::string> words = SplitWords(command);
    if (words.empty())
        return false;
    std::string name = words.front();
    if (name.size() > 4) {
        std::string suffix = name.substr(name.size() - 4);
        for (char& c : suffix)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (suffix == ".exe")
            name.resize(name.size() - 4);
    }
    if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos || name == "." ||
        name == "..")
        return false;
    std::string folder = installPath;
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    *executable = folder + name;
    arguments->assign(words.begin() + 1, words.end());
    return true;
}

bool ChildProgram::Start(const std::string& installPath, std::string_view command)
{
    Close();
    std::string executable;
    std::vector<std::string> arguments;
    if (!ParseCommand(installPath, command, &executable, &arguments))
        return false;
    std::vector<char*> argv;
    argv.push_back(executable.data());
    for (std::string& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, executable.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    m_pid = pid;
    m_status = -1;
    return true;
}

bool ChildProgram::Reap(bool block)
{
    if (m_pid <= 0)
        return true;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(m_pid, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0)
        return false;
    if (r == m_pid)
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    m_pid = -1; // ended, or not our child any more
    return true;
}

bool ChildProgram::IsRunning()
{
    return m_pid > 0 && !Reap(false);
}

bool ChildProgram::Wait(int milliseconds)
{
    if (milliseconds < 0)
        return Reap(true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!Reap(false)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void ChildProgram::Quit()
{
    if (m_pid > 0)
        ::kill(m_pid, SIGTERM);
}

void ChildProgram::Terminate()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        Reap(true);
    }
}

void ChildProgram::Close()
{
    if (m_pid > 0)
        Reap(false);
    m_pid = -1;
}
