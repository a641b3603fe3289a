// Build tool: writes the recorder's alarm tones as WAV file images into a
// header (AlarmWaveData.h) and as single .wav files beside it for listening.
//
//   AlarmWaveGenerator <output folder>
//
// Every tone is 8-bit unsigned mono PCM at 11025 samples per second, a sum of
// plain sine segments with 5 ms fades so that no segment starts with a click.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 11025;
constexpr double kAmplitude = 80.0; // of 127: loud, never clipped

struct Segment {
    double hertz; // 0: silence
    int milliseconds;
};

struct Tone {
    int id;
    const char* name;
    std::vector<Segment> segments;
};

std::vector<std::uint8_t> Samples(const std::vector<Segment>& segments)
{
    std::vector<std::uint8_t> out;
    for (const Segment& segment : segments) {
        const int count = kRate * segment.milliseconds / 1000;
        const int fade = kRate * 5 / 1000;
        for (int i = 0; i < count; ++i) {
            double value = 0;
            if (segment.hertz > 0) {
                const double envelope = std::min({1.0, static_cast<double>(i) / fade,
                                                  static_cast<double>(count - 1 - i) / fade});
                value = kAmplitude * envelope * std::sin(2 * std::numbers::pi * segment.hertz * i / kRate);
            }
            out.push_back(static_cast<std::uint8_t>(128 + std::lround(value)));
        }
    }
    return out;
}

void Put(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void PutTag(std::vector<std::uint8_t>& out, const char* tag)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(tag[i]));
}

std::vector<std::uint8_t> WaveFile(const std::vector<std::uint8_t>& samples)
{
    std::vector<std::uint8_t> out;
    const auto size = static_cast<std::uint32_t>(samples.size());
    PutTag(out, "RIFF");
    Put(out, 36 + size + (size & 1), 4);
    PutTag(out, "WAVE");
    PutTag(out, "fmt ");
    Put(out, 16, 4);
    Put(out, 1, 2); // PCM
    Put(out, 1, 2); // mono
    Put(out, kRate, 4);
    Put(out, kRate, 4); // bytes per second
    Put(out, 1, 2);     // block align
    Put(out, 8, 2);     // bits
    PutTag(out, "data");
    Put(out, size, 4);
    out.insert(out.end(), samples.begin(), samples.end());
    if (size & 1)
        out.push_back(0); // chunks are word aligned
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: AlarmWaveGenerator <output folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    // 202: the motion alarm, two short high beeps. 303: the storage notice, a
    // falling pair. 474: the sensor alarm, which repeats while a channel asks
    // for it: a two-tone call.
    const std::vector<Tone> tones = {
        {202, "Motion", {{880, 150}, {0, 100}, {880, 150}}},
        {303, "Notice", {{660, 200}, {440, 300}}},
        {474, "Sensor", {{1000, 250}, {1300, 250}}},
    };

    std::string header = "// Made by AlarmWaveGenerator at build time: do not edit.\n#pragma once\n\n";
    for (const Tone& tone : tones) {
        const std::vector<std::uint8_t> file = WaveFile(Samples(tone.segments));
        std::ofstream wav(folder + "/wave" + std::to_string(tone.id) + ".wav", std::ios::binary);
        wav.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        if (!wav)
            return 1;
        header += "alignas(2) inline constexpr unsigned char kWave" + std::string(tone.name) + "[] = {";
        for (std::size_t i = 0; i < file.size(); ++i)
            header += (i % 24 == 0 ? "\n    " : " ") + std::to_string(file[i]) + ",";
        header += "\n};\n";
    }
    std::ofstream out(folder + "/AlarmWaveData.h");
    out << header;
    return out ? 0 : 1;
}
