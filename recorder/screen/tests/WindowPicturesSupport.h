#pragma once
// The window's reference pictures (in the program with the test data folder).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "WindowTestSupport.h"
#include "outside/capture/CDvrDriver.h"
#include "recorder/core/CCaptureEngine.h"
#include "ui/VideoWidget.h"
#include "ui/testing/ReferencePicture.h"

namespace windowtest {

struct Cell {
    int x, y, w, h;
};

// The cells of the first page of a layout, by the layout manager's rule for
// a W x H area (truncating division; a cell spanning k units is k x unit - 2
// wide and starts at 1 + column x unit).
inline std::vector<Cell> CellsOf(int layout, int W, int H)
{
    const int a2 = W / 2, a3 = W / 3, a4 = W / 4, b2 = H / 2, b3 = H / 3, b4 = H / 4;
    const int s2w = a2 - 2, s2h = b2 - 2, s3w = a3 - 2, s3h = b3 - 2, s4w = a4 - 2, s4h = b4 - 2;
    std::vector<Cell> cells;
    switch (layout) {
    case 0: cells = {{0, 0, W, H}}; break;
    case 1: cells = {{1, 1, s2w, s2h}, {a2 + 1, 1, s2w, s2h}, {1, b2 + 1, s2w, s2h}, {a2 + 1, b2 + 1, s2w, s2h}}; break;
    case 2:
        cells = {{1, 1, 2 * a3 - 2, 2 * b3 - 2},      {2 * a3 + 1, 1, s3w, s3h},     {2 * a3 + 1, b3 + 1, s3w, s3h},
                 {2 * a3 + 1, 2 * b3 + 1, s3w, s3h}, {a3 + 1, 2 * b3 + 1, s3w, s3h}, {1, 2 * b3 + 1, s3w, s3h}};
        break;
    case 3:
        cells = {{1, 1, 3 * a4 - 2, 3 * b4 - 2},      {3 * a4 + 1, 1, s4w, s4h},
                 {3 * a4 + 1, b4 + 1, s4w, s4h},     {3 * a4 + 1, 2 * b4 + 1, s4w, s4h},
                 {3 * a4 + 1, 3 * b4 + 1, s4w, s4h}, {2 * a4 + 1, 3 * b4 + 1, s4w, s4h},
                 {a4 + 1, 3 * b4 + 1, s4w, s4h},     {1, 3 * b4 + 1, s4w, s4h}};
        break;
    case 4:
        for (int c = 0; c < 9; ++c)
            cells.push_back({1 + (c % 3) * a3, 1 + (c / 3) * b3, s3w, s3h});
        break;
    case 5:
        cells = {{a4 + 1, 1, s2w, s2h}, {a4 + 1, b2 + 1, s2w, s2h}};
        for (int c = 2; c <= 5; ++c)
            cells.push_back({1, 1 + (c - 2) * b4, s4w, s4h});
        for (int c = 6; c <= 9; ++c)
            cells.push_back({3 * a4 + 1, 1 + (c - 6) * b4, s4w, s4h});
        break;
    case 6:
        cells = {{1, 1, s2w, s2h},
                 {a2 + 1, 1, s4w, s4h},
                 {a2 + a4 + 1, 1, s4w, s4h},
                 {a2 + 1, b4 + 1, s4w, s4h},
                 {a2 + a4 + 1, b4 + 1, s4w, s4h},
                 {a2 + 1, 2 * b4 + 1, s4w, s4h},
                 {a2 + a4 + 1, 2 * b4 + 1, s4w, s4h},
                 {a2 + 1, 3 * b4 + 1, s4w, s4h},
                 {a2 + a4 + 1, 3 * b4 + 1, s4w, s4h},
                 {1, 2 * b4 + 1, s4w, s4h},
                 {a4 + 1, 2 * b4 + 1, s4w, s4h},
                 {1, 3 * b4 + 1, s4w, s4h},
                 {a4 + 1, 3 * b4 + 1, s4w, s4h}};
        break;
    case 7:
        for (int s = 0; s < 16; ++s)
            cells.push_back({1 + (s % 4) * a4, 1 + (s / 4) * b4, s4w, s4h});
        break;
    default: break;
    }
    return cells;
}

inline int Clamp255(double value)
{
    return std::clamp(static_cast<int>(value + 0.5), 0, 255);
}

// A colour of the board's picture (video-range Y'CbCr) on the screen.
inline QRgb Bt601(int y, int cb, int cr)
{
    const double l = 1.164 * (y - 16);
    return qRgb(Clamp255(l + 1.596 * (cr - 128)), Clamp255(l - 0.392 * (cb - 128) - 0.813 * (cr - 128)),
                Clamp255(l + 2.017 * (cb - 128)));
}

// Equal within what the 16-bit surface keeps of a colour.
inline bool Near(QRgb a, QRgb b)
{
    constexpr int kTolerance = 10;
    return std::abs(qRed(a) - qRed(b)) <= kTolerance && std::abs(qGreen(a) - qGreen(b)) <= kTolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= kTolerance;
}

inline std::string Rgb(QRgb c)
{
    return std::to_string(qRed(c)) + "," + std::to_string(qGreen(c)) + "," + std::to_string(qBlue(c));
}


// The window's reference pictures: 16 cameras from the simulated board in
// its still mode (every picture the same), drawn by the screen's display
// engine and presented on a video widget over the live view's rectangle.
class WindowPictures : public WindowTest {
protected:
    void StartWithPictures()
    {
        StartWithVideo();
        if (HasFatalFailure())
            return;
        // The engine's capture threads keep their last pictures (and draw
        // no more once a draw under way has ended), so the still pictures
        // below stay on the screen.
        if (CCaptureEngine* capture = E().GetCaptureEngine())
            capture->SetFreeze(true, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));

        CDvrDriver board;
        board.SetStill(true);
        int chips = 0;
        ASSERT_EQ(board.Open(&chips), 0);
        std::uint32_t resolution[kChannelCount], channels[kChannelCount];
        for (int channel = 0; channel < kChannelCount; ++channel) {
            ASSERT_EQ(D().m_nSrcWidth[channel] + 2, 320);
            ASSERT_EQ(D().m_nSrcHeight[channel] + 2, 240);
            resolution[channel] = 2; // 320 x 240
            channels[channel] = static_cast<std::uint32_t>(channel + 1);
        }
        ASSERT_EQ(board.SetCaptureParameter(0, 1, resolution), 0);
        ASSERT_EQ(board.SetChannel(channels), 0);
        ASSERT_EQ(board.Start(), 0);
        for (int channel = 0; channel < kChannelCount; ++channel) {
            std::uint8_t* frame = nullptr;
            ASSERT_EQ(board.LockAndGetImage(channel, &frame), 0);
            const std::vector<std::uint8_t> picture(frame, frame + 320 * 240 * 3 / 2);
            board.UnlockImage(channel);
            // The camera's background at the picture's middle (planar 4:2:0).
            cameraYCbCr[channel] = {picture[120 * 320 + 160], picture[320 * 240 + 60 * 160 + 80],
                                    picture[320 * 240 + 160 * 120 + 60 * 160 + 80]};
            ASSERT_TRUE(screen->DrawChannel(channel, picture.data(), false, 1));
        }
        board.Stop();
        board.Close();
    }
    // The window with the screen's display engine, its primary surface
    // shown on a video widget.
    void StartWithVideo()
    {
        Start(true);
        screen = dynamic_cast<CScreenDisplay*>(&D());
        ASSERT_NE(screen, nullptr);
        // Under the controls (the first made is Exit DVR) and over anything
        // the window itself puts on the video rectangle.
        video = new ui::VideoWidget(&W());
        video->stackUnder(W().item(1000));
        PlaceVideo();
        video->show();
        screen->Primary()->setClipWidget(video);
    }
    // Over the layout manager's video rectangle; in full screen the picture
    // covers the whole screen.
    void PlaceVideo()
    {
        ui::Rect rect;
        dialog->CoordinateManager()->GetVideoRect(&rect);
        if (W().IsFullScreen())
            video->setGeometry(W().rect());
        else
            video->setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
        uitest::pumpEvents();
    }
    // The window's picture against its reference; `shot` takes the picture.
    std::string Shot(const char* name, QImage* shot = nullptr)
    {
        screen->RedrawScreen(true, true);
        screen->Present();
        uitest::pumpEvents();
        const QImage picture = W().grab().toImage();
        if (shot)
            *shot = picture;
        return uitest::CompareWithReference(picture, QStringLiteral(SCREEN_TEST_DATA "/") + name,
                                            QStringLiteral(SCREEN_TEST_OUTPUT "/") + name);
    }

    struct YCbCr {
        int y, cb, cr;
    };
    // A camera's background colour on the screen.
    QRgb CameraColour(int channel)
    {
        const YCbCr& c = cameraYCbCr[channel];
        return Bt601(c.y, c.cb, c.cr);
    }
    YCbCr cameraYCbCr[kChannelCount] = {};
    CScreenDisplay* screen = nullptr;
    ui::VideoWidget* video = nullptr;
};

} // namespace windowtest
