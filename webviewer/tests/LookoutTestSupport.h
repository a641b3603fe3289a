#pragma once
// What the viewer machinery's tests stand on: a panel that hands out the
// engine and the shared state, coded pictures from the recorder's encoder and
// their decoded frames, and the expected pixels of a stretched picture.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QImage>
#include <QPoint>

#include "codec/CKV263Encoder.h"
#include "outside/decoder/CKV263Decoder.h"
#include "platform/Sinks.h"
#include "platform/testing/TestSupport.h"
#include "ui/Surface.h"
#include "ui/SurfaceDc.h"
#include "ui/VideoWidget.h"
#include "ui/YuvConvert.h"
#include "ui/controls/CCoordinateManager.h"
#include "webviewer/CDisplayThread.h"
#include "webviewer/CWebDirectDraw.h"
#include "webviewer/GlobalData.h"

namespace lookout_test {

// Waits in tests give up after this long; nothing is measured against it.
inline constexpr std::uint32_t kGuardMs = 20'000;

inline bool WaitUntil(const std::function<bool()>& done, std::uint32_t timeoutMs = kGuardMs)
{
    return platform::testing::WaitUntil(done, std::chrono::milliseconds(timeoutMs));
}

// A 4:2:0 frame: luma, Cb, Cr planes.
struct Frame {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bytes;
    std::uint8_t Y(int x, int y) const { return bytes[static_cast<std::size_t>(y * width + x)]; }
    std::uint8_t Cb(int x, int y) const { return bytes[static_cast<std::size_t>(width * height + (y / 2) * (width / 2) + x / 2)]; }
    std::uint8_t Cr(int x, int y) const
    {
        return bytes[static_cast<std::size_t>(width * height * 5 / 4 + (y / 2) * (width / 2) + x / 2)];
    }
};

// A flat frame.
Frame FlatFrame(int width, int height, std::uint8_t y, std::uint8_t cb = 128, std::uint8_t cr = 128);
// A frame of smooth ramps that differ per `seed` (the encoder keeps them
// recognisable): luma across, chroma down.
Frame RampFrame(int width, int height, int seed);

struct Coded {
    std::vector<std::uint8_t> bytes; // the coded intra picture
    Frame decoded;                   // what a fresh decoder makes of it
};
// Codes `frame` as an intra picture and decodes it again.
Coded CodeIntra(const Frame& frame);

// The pixel (i, j) of a `cellW` x `cellH` cell into which the source
// rectangle `srcW` x `srcH` of `frame` was stretched by nearest pixel (the
// GUI layer's rule: destination pixel i takes source pixel (2i + 1) w / 2W),
// in RGB565, for a frame converted by a YUY2 blit.
std::uint16_t ExpectedYuvPixel(const Frame& frame, int srcW, int srcH, int cellW, int cellH, int i, int j);

// Whether cell `cell` of `layout`, whose video area starts at `origin` in
// `shot`, shows `frame` (decoded at 320 x 240, drawn 318 x 238) stretched as
// the engine stretches it; the caption rows at the top are not compared. Any
// image format: pixels are compared in RGB565. `where` gets the first pixel
// that differs.
bool CellShows(const QImage& shot, QPoint origin, int layout, int cell, const Frame& frame,
               std::string* where = nullptr);

// The line LookoutHost's test hook prints at exit when no thread is left
// beyond those the process started with ("threads at exit: N of N at start"),
// N read from `output`; a line that cannot match when none was printed.
std::string ThreadsAsAtStart(const std::string& output);

// The back buffer's pixel (RGB565).
std::uint16_t Pixel(ui::Surface& surface, int x, int y);
QImage Snapshot(ui::Surface& surface);

// The panel's part: the layout manager, the shared state, the engine on a
// 640 x 480 video widget, set up as the panel does.
class TestPanel : public IDisplayPanel {
public:
    explicit TestPanel(const std::string& settingsPath = {});
    ~TestPanel() override;

    CWebDirectDraw* GetDisplayEngine() override { return engine.get(); }
    GlobalData* GetGlobalData() override { return data.get(); }
    bool HasBrowser() override { return browser.load(); }

    // The engine set up (TRUE) in the panel's order in the colour mode; false
    // on the first failure.
    bool SetUpEngine(std::uint8_t mode);
    // A live display thread of the position started as the panel starts it,
    // once it waits for its first picture.
    std::unique_ptr<CDisplayThread> StartDisplayThread(int position);
    void ReleaseEngine();

    std::atomic<bool> browser{true};
    // Message boxes, recorded instead of shown.
    platform::testing::RecordingMessageSink sink;
    ui::VideoWidget widget;
    CCoordinateManager layout;
    std::unique_ptr<GlobalData> data;
    std::unique_ptr<CWebDirectDraw> engine;
};

} // namespace lookout_test
