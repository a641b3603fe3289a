/*
 * Makes test pictures whose decoded pixels are known, finds them again in a rendered window, and
 * provides a panel that can bring up the drawing engine. A frame from RampFrame goes through
 * CodeIntra, which keeps both the coded bytes to feed to the viewer and the decoded frame to
 * compare against. CellShows then samples one cell of a window picture and asks ExpectedYuvPixel
 * for the colour at each sampled point. TestPanel owns the shared state and the engine:
 * SetUpEngine comes first, display threads run on top of it, and ReleaseEngine undoes the setup.
 */
#include "LookoutTestSupport.h"

#include <stdexcept>

namespace lookout_test {

Frame FlatFrame(int width, int height, std::uint8_t y, std::uint8_t cb, std::uint8_t cr)
{
    // One and a half bytes per pixel: at 320 x 240 luma takes 76800 bytes, Cb starts at 76800, Cr
    // at 96000, and the total is 115200. Width and height must be even for the planes to fit.
    Frame frame{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width * height * 3 / 2))};
    std::fill_n(frame.bytes.begin(), width * height, y);
    std::fill_n(frame.bytes.begin() + width * height, width * height / 4, cb);
    std::fill_n(frame.bytes.begin() + width * height * 5 / 4, width * height / 4, cr);
    return frame;
}

Frame RampFrame(int width, int height, int seed)
{
    Frame frame = FlatFrame(width, height, 0);
    // Luma stays within 32 to 221, and each seed shifts the ramp by 37. At 320 x 240 with seed 1,
    // pixel (160, 120) gets 32 + (80 + 37 + 10) % 190 = 159.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            frame.bytes[static_cast<std::size_t>(y * width + x)] =
                static_cast<std::uint8_t>(32 + (x * 160 / width + seed * 37 + y * 20 / height) % 190);
    const int cw = width / 2, ch = height / 2;
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            // Cb runs upwards within 80 to 175 and Cr downwards within 81 to 176; the different
            // seed steps, 13 and 29, keep the two planes from shifting together.
            frame.bytes[static_cast<std::size_t>(width * height + y * cw + x)] =
                static_cast<std::uint8_t>(80 + (y * 96 / ch + seed * 13) % 96);
            frame.bytes[static_cast<std::size_t>(width * height * 5 / 4 + y * cw + x)] =
                static_cast<std::uint8_t>(176 - (y * 96 / ch + seed * 29) % 96);
        }
    return frame;
}

Coded CodeIntra(const Frame& frame)
{
    CKV263Encoder encoder;
    if (encoder.Setup(static_cast<std::uint32_t>(frame.width), static_cast<std::uint32_t>(frame.height)) != 1)
        throw std::runtime_error("encoder Setup failed");
    encoder.SetColorFormat(kFourCcYV12, 2);
    encoder.SetKeyRate(30);
    encoder.SetIQ(3);
    Coded coded;
    // Room for 1100 bytes per 16 x 16 macroblock plus 64, so 330064 bytes at 320 x 240. Compress
    // takes the size by pointer, and the buffer is cut to what it leaves there.
    std::uint32_t room = static_cast<std::uint32_t>(frame.width / 16 * (frame.height / 16) * 1100 + 64);
    coded.bytes.resize(room);
    std::uint8_t type = 0;
    if (encoder.Compress(&type, 1, coded.bytes.data(), &room, frame.bytes.data(),
                         static_cast<std::uint32_t>(frame.bytes.size()), 5) != 1)
        throw std::runtime_error("encoder Compress failed");
    coded.bytes.resize(room);
    // Coding is lossy and CellShows compares exactly, so the reference has to be the decoded frame
    // and not the one passed in.
    CKV263Decoder decoder;
    decoder.Setup(static_cast<std::uint32_t>(frame.width), static_cast<std::uint32_t>(frame.height));
    coded.decoded = FlatFrame(frame.width, frame.height, 0);
    if (decoder.Decompress(&type, coded.bytes.data(), room, coded.decoded.bytes.data(),
                           static_cast<std::uint32_t>(coded.decoded.bytes.size())) != 1)
        throw std::runtime_error("decoder refused the picture");
    return coded;
}

std::uint16_t ExpectedYuvPixel(const Frame& frame, int srcW, int srcH, int cellW, int cellH, int i, int j)
{
    // Samples at the middle of the destination pixel. With 318 source columns in a 160 wide cell,
    // i = 0 gives 0 and i = 159 gives 317, the last column.
    const int x = (2 * i + 1) * srcW / (2 * cellW);
    const int y = (2 * j + 1) * srcH / (2 * cellH);
    // A YUY2 pixel pair shares the chroma of its even pixel.
    return ui::yuv::toRgb565(frame.Y(x, y), frame.Cb(x & ~1, y), frame.Cr(x & ~1, y));
}

bool CellShows(const QImage& shot, QPoint origin, int layout, int cell, const Frame& frame, std::string* where)
{
    const SplitGeometry& g = CWebDirectDraw::Geometry();
    const int x0 = origin.x() + g.x[layout][cell], y0 = origin.y() + g.y[layout][cell];
    const int w = g.w[layout][cell], h = g.h[layout][cell];
    const QImage image = shot.format() == QImage::Format_RGB16 ? shot : shot.convertToFormat(QImage::Format_RGB32);
    // Starts below the caption and samples every third row and every second column; i and j are
    // relative to the cell, and so is the position written to `where`.
    for (int j = 20; j < h; j += 3)
        for (int i = 0; i < w; i += 2) {
            std::uint16_t actual = 0;
            if (image.format() == QImage::Format_RGB16) {
                actual = reinterpret_cast<const std::uint16_t*>(image.constScanLine(y0 + j))[x0 + i];
            } else {
                const QRgb rgb = image.pixel(x0 + i, y0 + j);
                // Dropping the low bits packs 8-bit channels back into 5-6-5, the form the
                // expected value has.
                actual = static_cast<std::uint16_t>(((qRed(rgb) >> 3) << 11) | ((qGreen(rgb) >> 2) << 5) |
                                                    (qBlue(rgb) >> 3));
            }
            if (actual != ExpectedYuvPixel(frame, 318, 238, w, h, i, j)) {
                if (where)
                    *where = std::to_string(i) + "," + std::to_string(j);
                return false;
            }
        }
    return true;
}

std::string ThreadsAsAtStart(const std::string& output)
{
    const std::string marker = " of ";
    const auto at = output.find("threads at exit: ");
    const auto of = output.find(marker, at);
    const auto end = output.find(" at start", of);
    // A find that starts from npos also yields npos, so a missing first part carries through to
    // this test.
    if (at == std::string::npos || of == std::string::npos || end == std::string::npos)
        return "(no thread count printed)";
    // Only the start count is taken from the output. For "threads at exit: 5 of 3 at start" the
    // result says 3 of 3, which the output does not contain, so the caller's search fails.
    const std::string start = output.substr(of + marker.size(), end - of - marker.size());
    return "threads at exit: " + start + " of " + start + " at start\n";
}

QImage Snapshot(ui::Surface& surface) { return ui::surfaceImage(surface); }

std::uint16_t Pixel(ui::Surface& surface, int x, int y)
{
    const QImage image = ui::surfaceImage(surface);
    return reinterpret_cast<const std::uint16_t*>(image.constScanLine(y))[x];
}

TestPanel::TestPanel(const std::string& settingsPath)
{
    widget.resize(CWebDirectDraw::kWidth, CWebDirectDraw::kHeight);
    const ui::Rect screen{0, 0, 800, 600};
    const ui::Rect video{0, 0, 639, 479};
    layout.SetBaseRect(&screen, &video);
    data = GlobalData::Create();
    engine = std::make_unique<CWebDirectDraw>(&widget, &layout, nullptr, settingsPath);
}

TestPanel::~TestPanel()
{
    // The engine was built on the widget and the layout and goes before the shared state; both
    // members outlive this body.
    ReleaseEngine();
    engine.reset();
    data.reset();
}

bool TestPanel::SetUpEngine(std::uint8_t mode)
{
    // ReleaseEngine reads the mode back from here, so it is stored before the first step that can
    // fail.
    engine->m_nColorMode.store(mode);
    return engine->InitDirectDraw(true) && engine->InitSurfaces(true, mode) &&
           engine->InitSourceSurfaces(true, mode) && engine->LoadNoPicture();
}

std::unique_ptr<CDisplayThread> TestPanel::StartDisplayThread(int position)
{
    auto thread = std::make_unique<CDisplayThread>(this, kDisplayLive);
    // Position, run flag and frame event are all set before Start, because the new thread may read
    // them at once.
    thread->m_nChannel = position;
    thread->m_bRun.store(1);
    thread->m_hFrameEvent = data->frameEvents[position].get();
    if (!thread->Start())
        return nullptr;
    // The thread clears its frame event as it starts: a picture comes once it waits.
    if (!WaitUntil([&] { return data->frameEvents[position]->WaiterCount() > 0; }))
        return nullptr;
    return thread;
}

void TestPanel::ReleaseEngine()
{
    if (!engine)
        return;
    // Undoes the setup in reverse order with the same mode. The engine object itself stays, so the
    // destructor goes through these steps again after a test's own call.
    const std::uint8_t mode = engine->m_nColorMode.load();
    engine->InitSourceSurfaces(false, mode);
    engine->InitSurfaces(false, mode);
    engine->InitDirectDraw(false);
}

} // namespace lookout_test
