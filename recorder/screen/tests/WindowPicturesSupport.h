#pragma once
// The window's reference pictures (in the program with the test data folder).
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "WindowTestSupport.h"
#include "outside/capture/CDvrDriver.h"
#include "recorder/core/CCaptureEngine.h"
#include "ui/VideoWidget.h"
#include "ui/testing/ReferencePicture.h"

namespace windowtest {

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
    YCbCr cameraYCbCr[kChannelCount] = {};
    CScreenDisplay* screen = nullptr;
    ui::VideoWidget* video = nullptr;
};

} // namespace windowtest
