/*
 * Reads the display's settings from the text that xset and xrandr print, writes them to the state
 * file and only then changes them. The file therefore already holds the old values if the program
 * dies halfway. Restore plays the file back line by line and deletes it. KeepAwake has to come
 * before SwitchTo800x600, because it begins with a Restore that would undo the size and remove its
 * line.
 */
#include "recorder/screen/ScreenKeeper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/Sinks.h"

extern char** environ;

namespace {

// The values of "xset q": screen saver timeout, cycle, blanking and
// exposures; power management when the server has it.
struct SaverValues {
    int timeout = 0, cycle = 0;
    bool blanking = true, exposures = true;
    bool hasDpms = false, dpmsOn = false;
    int standby = 0, suspend = 0, off = 0;
};

// The timeout and cycle are required; the other parts keep the defaults of SaverValues when they
// do not match. For example, "timeout:  600    cycle:  300" gives timeout 600 and cycle 300.
std::optional<SaverValues> ParseXsetQuery(const std::string& text)
{
    SaverValues v;
    std::smatch m;
    static const std::regex saver(R"(timeout:\s*(\d+)\s+cycle:\s*(\d+))");
    static const std::regex prefer(R"(prefer blanking:\s*(yes|no)\s+allow exposures:\s*(yes|no))");
    static const std::regex phases(R"(Standby:\s*(\d+)\s+Suspend:\s*(\d+)\s+Off:\s*(\d+))");
    if (!std::regex_search(text, m, saver))
        return std::nullopt;
    v.timeout = std::stoi(m[1]);
    v.cycle = std::stoi(m[2]);
    if (std::regex_search(text, m, prefer)) {
        v.blanking = m[1] == "yes";
        v.exposures = m[2] == "yes";
    }
    // The three phase times are the sign that the server has power management. Without them
    // hasDpms stays false, and KeepAwake neither saves nor switches it.
    if (std::regex_search(text, m, phases)) {
        v.hasDpms = true;
        v.standby = std::stoi(m[1]);
        v.suspend = std::stoi(m[2]);
        v.off = std::stoi(m[3]);
        v.dpmsOn = text.find("DPMS is Enabled") != std::string::npos;
    }
    return v;
}

// "current W x H" and whether a mode line offers 800x600.
struct ScreenSizes {
    int width = 0, height = 0;
    bool offers800x600 = false;
};

std::optional<ScreenSizes> ParseXrandr(const std::string& text)
{
    ScreenSizes s;
    std::smatch m;
    static const std::regex current(R"(current\s+(\d+)\s*x\s*(\d+))");
    static const std::regex mode(R"(^\s+800x600\s)");
    if (!std::regex_search(text, m, current))
        return std::nullopt;
    s.width = std::stoi(m[1]);
    s.height = std::stoi(m[2]);
    std::istringstream lines(text);
    // The blank added to the line lets the mode match when its name is the last thing there. The
    // name needs a blank on both sides, so "800x600i" does not count.
    for (std::string line; std::getline(lines, line);)
        if (std::regex_search(line + " ", mode))
            s.offers800x600 = true;
    return s;
}

} // namespace

ScreenKeeper::ScreenKeeper(std::string stateFile, std::string toolFolder)
    : m_stateFile(std::move(stateFile)), m_toolFolder(std::move(toolFolder))
{
}

// Starts the tool with its standard output on a pipe, collects the text until the pipe closes or
// the limit passes, then reaps the child. Only an exit status of 0 gives a result; a tool that
// succeeds without printing gives an empty string, which differs from no result.
std::optional<std::string> ScreenKeeper::RunTool(const std::string& tool, const std::vector<std::string>& arguments,
                                                 std::chrono::milliseconds limit) const
{
    const std::string path = m_toolFolder + tool;
    if (::access(path.c_str(), X_OK) != 0)
        return std::nullopt;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return std::nullopt;
    // The list holds pointers into path and arguments, so both have to stay unchanged until the
    // spawn call, and it has to end in a null pointer.
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The parent's copy of the write end is closed by now; while it was open, read() would not
    // report the end of the output.
    if (rc != 0) {
        ::close(out[0]);
        return std::nullopt;
    }
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool late = false;
    for (;;) {
        // Worked out anew in each round, so output that arrives in small pieces, or an interrupted
        // wait, cannot stretch the limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            late = true;
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            // poll() returns 0 when the time is up and a negative number on an error; only the
            // first marks the tool as late and has it killed.
            late = ready == 0;
            break;
        }
        char buffer[4096];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (late)
        ::kill(pid, SIGKILL);
    // Collects the child, which would otherwise stay as a zombie. A late tool was killed just
    // before, so this does not wait for it to finish by itself.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (late || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return text;
}

bool ScreenKeeper::AppendState(const std::string& lines) const
{
    std::ofstream file(m_stateFile, std::ios::app);
    file << lines;
    file.flush();
    return static_cast<bool>(file);
}

bool ScreenKeeper::KeepAwake()
{
    // A run that was killed left the user's values here: they come back
    // first, so that they, not this run's, are saved again.
    Restore();
    const auto query = RunTool("xset", {"q"});
    const auto values = query ? ParseXsetQuery(*query) : std::nullopt;
    if (!values) {
        platform::Trace("ScreenKeeper: the display's screen saver values are unknown; left as they are\n");
        return false;
    }
    char line[160];
    std::snprintf(line, sizeof line, "saver %d %d %d %d\n", values->timeout, values->cycle, values->blanking ? 1 : 0,
                  values->exposures ? 1 : 0);
    std::string state = line;
    if (values->hasDpms) {
        std::snprintf(line, sizeof line, "dpms %d %d %d %d\n", values->dpmsOn ? 1 : 0, values->standby,
                      values->suspend, values->off);
        state += line;
    }
    if (!AppendState(state)) {
        platform::Trace("ScreenKeeper: %s cannot be written; the screen saver stays on\n", m_stateFile.c_str());
        return false;
    }
    RunTool("xset", {"s", "off"});
    if (values->hasDpms)
        RunTool("xset", {"-dpms"});
    return true;
}

bool ScreenKeeper::SwitchTo800x600()
{
    const auto query = RunTool("xrandr", {"--current"});
    const auto sizes = query ? ParseXrandr(*query) : std::nullopt;
    if (!sizes)
        return false;
    if (sizes->width == 800 && sizes->height == 600)
        return true;
    if (!sizes->offers800x600) {
        platform::Trace("ScreenKeeper: the screen offers no 800x600 mode; it stays %dx%d\n", sizes->width,
                        sizes->height);
        return false;
    }
    // Without a saved size Restore could not go back, so the switch is then not made.
    if (!AppendState("size " + std::to_string(sizes->width) + " " + std::to_string(sizes->height) + "\n"))
        return false;
    return RunTool("xrandr", {"-s", "800x600"}).has_value();
}

void ScreenKeeper::Restore()
{
    std::ifstream file(m_stateFile);
    if (!file)
        return;
    for (std::string line; std::getline(file, line);) {
        std::istringstream words(line);
        std::string kind;
        int a = 0, b = 0, c = 0, d = 0;
        words >> kind;
        // The fields come in the order KeepAwake wrote them. For "dpms 1 600 900 1200", a is 1 and
        // b, c and d are the phase times, so xset gets "dpms 600 900 1200" and then "+dpms". A
        // line that does not parse is skipped.
        if (kind == "saver" && words >> a >> b >> c >> d) {
            RunTool("xset", {"s", std::to_string(a), std::to_string(b)});
            RunTool("xset", {"s", c ? "blank" : "noblank"});
            RunTool("xset", {"s", d ? "expose" : "noexpose"});
        } else if (kind == "dpms" && words >> a >> b >> c >> d) {
            RunTool("xset", {"dpms", std::to_string(b), std::to_string(c), std::to_string(d)});
            RunTool("xset", {a ? "+dpms" : "-dpms"});
        } else if (kind == "size" && words >> a >> b) {
            RunTool("xrandr", {"-s", std::to_string(a) + "x" + std::to_string(b)});
        }
    }
    file.close();
    std::remove(m_stateFile.c_str());
}
