#pragma once
// ffprobe and ffmpeg as the outside readers of exported AVI files: each call
// runs the tool (with a time limit) and gives what it printed or wrote.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace avitest {

struct ToolRun {
    int status = -1;     // exit status; -1 when the tool could not run
    std::string out;     // standard output
    std::string err;     // standard error
};

// The whole file (empty when it cannot be read).
std::vector<std::uint8_t> ReadFileBytes(const std::string& path);

// Runs `command` through the shell under `timeout 120`.
ToolRun RunTool(const std::string& command);

// ffprobe with the small probe (so that the picture size comes from the
// file's format header): the streams as "index.key" -> value, e.g.
// "0.codec_tag_string" -> "h263". `errors` gets what ffprobe reported at
// level "error" (empty for a clean file).
std::map<std::string, std::string> ProbeStreams(const std::string& path, std::string* errors = nullptr);

// One packet of a stream as ffprobe lists it.
struct Packet {
    std::int64_t pts = 0;
    std::int64_t size = 0;
    bool key = false;
};
std::vector<Packet> ProbePackets(const std::string& path, int stream);

// The stream's packets copied out by ffmpeg, back to back ("-c copy" into
// the raw format `format`: "h263", "u8", "data").
std::vector<std::uint8_t> CopyStream(const std::string& path, int stream, const std::string& format);

// The pts of the first video packet ffprobe reads after seeking to
// `seconds` (a seek lands on an intra picture at or before); -1 for none.
std::int64_t SeekVideoPts(const std::string& path, double seconds);

// ffmpeg decoding the video stream from `seconds` on (a seek on the file's
// index) into nothing; its errors in `err`.
ToolRun DecodeVideoFrom(const std::string& path, double seconds);

} // namespace avitest
