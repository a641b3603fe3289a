#pragma once
// Shared by the still image and printing tests: synthetic channel pictures
// (each channel one distinct colour, so a place on a page can be told apart),
// the BT.601 conversion written out on its own, the outside programs that read
// the files (ImageMagick, poppler-utils), and a log sink.
#include <array>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "SnapshotMarkTrailer.h"
#include "outside/logger/Logger.h"
#include "platform/testing/TestSupport.h"

namespace stilltest {

struct Rgb {
    int r, g, b;
};

// The colour of channel 0 to 15 (red, green, blue, yellow, ...).
inline Rgb ChannelColor(int channel)
{
    static constexpr std::array<Rgb, 16> kColors = {{
        {220, 30, 30},   {30, 200, 30},  {30, 30, 220},  {230, 220, 30},
        {210, 30, 210},  {30, 210, 210}, {240, 130, 20}, {110, 30, 170},
        {130, 130, 130}, {30, 100, 30},  {140, 70, 30},  {250, 160, 180},
        {30, 30, 90},    {180, 220, 120}, {90, 20, 20},  {240, 240, 240},
    }};
    return kColors.at(static_cast<std::size_t>(channel));
}

// One YUY2 pixel pair (Y0 Cb Y1 Cr) of a colour, BT.601 studio range.
inline std::array<std::uint8_t, 4> Yuy2Of(Rgb c)
{
    auto clamp = [](double v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v + 0.5); };
    const std::uint8_t y = clamp(16 + 0.257 * c.r + 0.504 * c.g + 0.098 * c.b);
    const std::uint8_t cb = clamp(128 - 0.148 * c.r - 0.291 * c.g + 0.439 * c.b);
    const std::uint8_t cr = clamp(128 + 0.439 * c.r - 0.368 * c.g - 0.071 * c.b);
    return {y, cb, y, cr};
}

// A 320 x 240 YUY2 picture of one colour.
inline std::vector<std::uint8_t> PlainPicture(Rgb color)
{
    std::vector<std::uint8_t> picture(static_cast<std::size_t>(kSnapshotWidth) * kSnapshotHeight * 2);
    const auto pair = Yuy2Of(color);
    for (std::size_t i = 0; i < picture.size(); ++i)
        picture[i] = pair[i % 4];
    return picture;
}

inline std::vector<std::uint8_t> ChannelPicture(int channel) { return PlainPicture(ChannelColor(channel)); }

// A picture with every kind of value: luma ramps, chroma changing by column
// pair and row, so rows, columns and both chroma bytes all matter.
inline std::vector<std::uint8_t> RichPicture()
{
    std::vector<std::uint8_t> picture(static_cast<std::size_t>(kSnapshotWidth) * kSnapshotHeight * 2);
    for (int row = 0; row < kSnapshotHeight; ++row)
        for (int pair = 0; pair < kSnapshotWidth / 2; ++pair) {
            std::uint8_t* p = &picture[(static_cast<std::size_t>(row) * kSnapshotWidth + pair * 2) * 2];
            p[0] = static_cast<std::uint8_t>((pair * 3 + row) & 0xFF);
            p[1] = static_cast<std::uint8_t>((pair * 7 + row * 2) & 0xFF);
            p[2] = static_cast<std::uint8_t>((pair * 3 + row + 5) & 0xFF);
            p[3] = static_cast<std::uint8_t>((255 - pair * 5 + row * 3) & 0xFF);
        }
    return picture;
}

// BT.601 of one YUY2 sample, written out apart from the code under test:
// L = 1.164 (Y - 16), each colour L plus its chroma terms, in double
// precision, clamped to 0..255 and truncated.
inline Rgb Bt601(int y, int cb, int cr)
{
    auto byte = [](double v) { return v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v); };
    const double l = 1.164 * (y - 16);
    return {byte(l + 1.596 * (cr - 128)), byte(l - 0.813 * (cr - 128) - 0.391 * (cb - 128)),
            byte(l + 2.018 * (cb - 128))};
}


using platform::testing::QuietShell;

// Takes the log records in place of the files while it lives.
class LogCapture : public LogRecordSink {
public:
    LogCapture() { CLogger::Instance()->SetRecordSinkForTesting(this); }
    ~LogCapture() override { CLogger::Instance()->SetRecordSinkForTesting(nullptr); }
    void Write(const LOG_RECORD& record) override
    {
        std::lock_guard lock(m_mutex);
        m_records.push_back(record);
    }
    std::vector<LOG_RECORD> Records() const
    {
        std::lock_guard lock(m_mutex);
        return m_records;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<LOG_RECORD> m_records;
};

} // namespace stilltest
