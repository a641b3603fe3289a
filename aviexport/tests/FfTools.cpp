/*
 * Runs ffprobe and ffmpeg as shell commands and turns what they print or write into maps, packets
 * and bytes that tests can compare. The commands all pass through RunTool, which sends both
 * outputs to temporary files, reads them back and removes them. The probing functions parse the
 * printed text, while CopyStream lets ffmpeg write a file of its own and returns its content.
 * Paths have to be quoted before they go into a command, because the shell splits it.
 */
#include "FfTools.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace avitest {

namespace {

// Inside single quotes the shell takes everything literally except the quote itself, so that one
// is closed, escaped and reopened: a'b becomes 'a'\''b'.
std::string Quote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// mkstemp creates an empty file to reserve the unique name, and the tag makes a second name from
// it. Callers therefore have two files to remove.
std::string TempName(const char* tag)
{
    char name[] = "/tmp/avitest-XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0)
        close(fd);
    return std::string(name) + tag;
}

// "streams.stream.0.codec_name=\"h263\"" -> {"0.codec_name", "h263"}
std::map<std::string, std::string> ParseFlat(const std::string& text, const std::string& prefix)
{
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(prefix, 0) != 0)
            continue;
        // The first equals sign ends the key, so a value may contain further ones.
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string value = line.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        values[line.substr(prefix.size(), eq - prefix.size())] = value;
    }
    return values;
}

} // namespace

std::vector<std::uint8_t> ReadFileBytes(const std::string& path)
{
    const std::string text = ReadText(path);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

ToolRun RunTool(const std::string& command)
{
    ToolRun run;
    const std::string out = TempName(".out");
    const std::string err = TempName(".err");
    const std::string full = "timeout 120 " + command + " >" + Quote(out) + " 2>" + Quote(err);
    const int status = std::system(full.c_str());
    // A run that was ended by a signal has no exit code and counts as -1, like a shell that could
    // not be started.
    run.status = status == -1 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadText(out);
    run.err = ReadText(err);
    std::remove(out.c_str());
    std::remove(err.c_str());
    // Cutting the four characters of the tag gives back the name mkstemp reserved:
    // /tmp/avitest-Ab12Cd.out becomes /tmp/avitest-Ab12Cd.
    std::remove(out.substr(0, out.size() - 4).c_str());
    std::remove(err.substr(0, err.size() - 4).c_str());
    return run;
}

std::map<std::string, std::string> ProbeStreams(const std::string& path, std::string* errors)
{
    const ToolRun run = RunTool("ffprobe -v error -probesize 32 -analyzeduration 0 -show_entries "
                                "stream=index,codec_type,codec_name,codec_tag_string,width,height,r_frame_rate,"
                                "sample_rate,channels,nb_frames -of flat " +
                                Quote(path));
    // The added text keeps errors from being empty when ffprobe fails without printing anything,
    // so a check for an empty string still catches it.
    if (errors)
        *errors = run.status == 0 ? run.err : "ffprobe failed: " + run.err;
    return ParseFlat(run.out, "streams.stream.");
}

std::vector<Packet> ProbePackets(const std::string& path, int stream)
{
    const ToolRun run = RunTool("ffprobe -v error -probesize 32 -analyzeduration 0 -select_streams " +
                                std::to_string(stream) + " -show_entries packet=pts,size,flags -of csv=p=0 " +
                                Quote(path));
    std::vector<Packet> packets;
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) {
        Packet p;
        std::istringstream fields(line);
        std::string pts, size, flags;
        std::getline(fields, pts, ',');
        std::getline(fields, size, ',');
        std::getline(fields, flags, ',');
        // A line such as 10,24,K__ gives pts 10, size 24 and key true; a missing or non-numeric
        // field becomes 0.
        p.pts = std::atoll(pts.c_str());
        p.size = std::atoll(size.c_str());
        p.key = !flags.empty() && flags[0] == 'K';
        packets.push_back(p);
    }
    return packets;
}

std::vector<std::uint8_t> CopyStream(const std::string& path, int stream, const std::string& format)
{
    const std::string out = TempName(".bin");
    RunTool("ffmpeg -nostdin -v error -y -probesize 32 -analyzeduration 0 -i " + Quote(path) + " -map 0:" +
            std::to_string(stream) + " -c copy -f " + format + " " + Quote(out));
    const std::string bytes = ReadText(out);
    std::remove(out.c_str());
    std::remove(out.substr(0, out.size() - 4).c_str());
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

std::int64_t SeekVideoPts(const std::string& path, double seconds)
{
    char interval[32];
    // For 2.5 this gives 2.500%+#1, which asks for one packet from 2.5 s on. The # stands inside a
    // word, so the shell does not take it for a comment.
    std::snprintf(interval, sizeof(interval), "%.3f%%+#1", seconds);
    const ToolRun run = RunTool("ffprobe -v error -probesize 32 -analyzeduration 0 -select_streams 0 -read_intervals " +
                                std::string(interval) + " -show_entries packet=pts -of csv=p=0 " + Quote(path));
    return run.out.empty() ? -1 : std::atoll(run.out.c_str());
}

ToolRun DecodeVideoFrom(const std::string& path, double seconds)
{
    char start[32];
    std::snprintf(start, sizeof(start), "%.3f", seconds);
    // With -ss before -i, ffmpeg seeks in the input instead of decoding from the start and
    // dropping pictures.
    return RunTool("ffmpeg -nostdin -v error -probesize 32 -analyzeduration 0 -ss " + std::string(start) + " -i " +
                   Quote(path) + " -map 0:0 -f null -");
}

} // namespace avitest
