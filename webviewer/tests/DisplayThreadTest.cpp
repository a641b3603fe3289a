// The picture hand-over as the stream client runs it, scripted: the test
// writes a picture into a position's live buffer, sets its frame event and
// waits for its success event, as the client's live thread does; the real
// display thread decodes and draws with the real engine.
#include <gtest/gtest.h>

#include <cstring>

#include "LookoutTestSupport.h"
#include "SplitLayout.h"
#include "net/include/NetMonitor.h"
#include "ui/VideoDevice.h"

namespace lookout_test {
namespace {

class DisplayThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui::VideoFaults::reset();
        m_panel = std::make_unique<TestPanel>();
        m_engine = m_panel->engine.get();
        m_data = m_panel->data.get();
        ASSERT_NE(m_data, nullptr);
        // YUV mode: the cells are the GUI layer's exact conversion of the decoded frame.
        ASSERT_TRUE(m_panel->SetUpEngine(kDisplayModeYuv));
        m_data->streamGate->Set();
    }
    void TearDown() override
    {
        for (auto& thread : m_threads)
            if (thread)
                thread->Stop();
        for (auto& thread : m_threads)
            if (thread)
                thread->Join();
        m_threads.clear();
        m_panel.reset();
        ui::VideoFaults::reset();
    }

    CDisplayThread& StartThread(int position)
    {
        auto thread = m_panel->StartDisplayThread(position);
        EXPECT_NE(thread, nullptr);
        m_threads.push_back(std::move(thread));
        return *m_threads.back();
    }

    // The client's step for one picture: the slot not filled last, then the
    // frame event. The success event is not waited for here.
    void Deliver(int position, const std::vector<std::uint8_t>& bytes, std::uint32_t kind, std::uint8_t code)
    {
        IMAGE& image = *m_data->liveImage;
        const int slot = image.filled[position].load() ^ 1;
        ASSERT_LE(bytes.size(), kLiveImageRoom);
        std::memcpy(image.buffer[position][slot], bytes.data(), bytes.size());
        image.size[position][slot] = static_cast<std::uint32_t>(bytes.size());
        image.kind[position] = kind;
        image.resolution[position] = code;
        image.filled[position].store(slot);
        m_data->frameEvents[position]->Set();
    }
    // Waits for the display thread's answer and clears it, as the client does.
    bool Consumed(int position)
    {
        platform::Event& success = *m_data->successEvents[position];
        if (!success.Wait(kGuardMs))
            return false;
        success.Reset();
        return true;
    }
    bool Show(int position, const std::vector<std::uint8_t>& bytes, std::uint8_t code = 2,
              std::uint32_t kind = NET_FRAME_KIND_PICTURE)
    {
        Deliver(position, bytes, kind, code);
        return Consumed(position);
    }

    // Layout 1 cell of the position, compared with the stretched decoded frame.
    void ExpectCell(int position, const Frame& frame)
    {
        const SplitGeometry& g = CWebDirectDraw::Geometry();
        const int layout = m_engine->GetSplitMode();
        const int cell = m_engine->CellOf(position);
        const int x0 = g.x[layout][cell], y0 = g.y[layout][cell], w = g.w[layout][cell], h = g.h[layout][cell];
        const QImage shot = Snapshot(*m_engine->BackBuffer());
        int checked = 0;
        // Below the caption.
        for (int j = 24; j < h; j += 5)
            for (int i = 0; i < w; i += 3) {
                const std::uint16_t actual =
                    reinterpret_cast<const std::uint16_t*>(shot.constScanLine(y0 + j))[x0 + i];
                ASSERT_EQ(actual, ExpectedYuvPixel(frame, frame.width - 2, frame.height - 2, w, h, i, j))
                    << "position " << position << " pixel " << i << "," << j;
                ++checked;
            }
        EXPECT_GT(checked, 1000);
    }

    std::unique_ptr<TestPanel> m_panel;
    CWebDirectDraw* m_engine = nullptr;
    GlobalData* m_data = nullptr;
    std::vector<std::unique_ptr<CDisplayThread>> m_threads;
};

TEST_F(DisplayThreadTest, SharedStateStartsAsTheClientExpects)
{
    for (int position = 0; position < kTetherPositionCount; ++position) {
        EXPECT_EQ(m_data->liveImage->filled[position].load(), 0);
        EXPECT_EQ(m_data->liveImage->resolution[position], 2);
        EXPECT_EQ(m_data->liveInfo.active[position].load(), 0);
        ASSERT_NE(m_data->frameEvents[position], nullptr);
        EXPECT_FALSE(m_data->frameEvents[position]->IsSet());
        for (int slot = 0; slot < kLiveBufferCount; ++slot)
            EXPECT_NE(m_data->liveImage->buffer[position][slot], nullptr);
        EXPECT_EQ(m_data->liveImage->buffer[position][2], nullptr);
    }
    for (int position = 0; position < kViewerPositionCount; ++position) {
        EXPECT_EQ(m_data->connectedPositions[position].load(), -1);
        EXPECT_EQ(m_data->screenTable[position][15], -1);
        EXPECT_EQ(m_data->liveInfo.channelMap[position], -1);
        EXPECT_EQ(m_data->playbackInfo.channelMap[position], -1);
    }
    // Two shared states never share an event.
    GlobalData other;
    EXPECT_NE(other.streamGate.get(), m_data->streamGate.get());
    m_data->frameEvents[3]->Set();
    EXPECT_FALSE(other.frameEvents[3]->IsSet());
    m_data->frameEvents[3]->Reset();
    EXPECT_EQ(GlobalData::FrameEventName(16), "NetDisplayEvent16");
    EXPECT_EQ(GlobalData::SuccessEventName(0), "NetDisplaySuccessEvent0");
}

TEST_F(DisplayThreadTest, TextFramesAndBadPicturesLetTheStreamGoOn)
{
    StartThread(1);
    const Coded first = CodeIntra(RampFrame(320, 240, 1));
    ASSERT_TRUE(Show(1, first.bytes));
    ExpectCell(1, first.decoded);
    const QImage shown = Snapshot(*m_engine->BackBuffer());

    // The camera's name: nothing decoded or drawn.
    const std::string name = "Camera 2";
    ASSERT_TRUE(Show(1, std::vector<std::uint8_t>(name.begin(), name.end()), 2, NET_FRAME_KIND_CHANNEL_NAME));
    EXPECT_EQ(Snapshot(*m_engine->BackBuffer()), shown);

    // A picture the decoder refuses: the cell keeps its picture, the success event comes.
    std::vector<std::uint8_t> broken = first.bytes;
    broken.resize(broken.size() / 3);
    ASSERT_TRUE(Show(1, broken));
    ASSERT_TRUE(Show(1, {0x00, 0x01, 0x02}));
    EXPECT_EQ(Snapshot(*m_engine->BackBuffer()), shown);

    const Coded second = CodeIntra(RampFrame(320, 240, 5));
    ASSERT_TRUE(Show(1, second.bytes));
    ExpectCell(1, second.decoded);
}

TEST_F(DisplayThreadTest, SizeChangeHoldsEveryStreamAndPausesDrawing)
{
    StartThread(0);
    const Frame other = FlatFrame(320, 240, 235);
    // While the thread re-makes the surfaces (at their creation): the stream
    // gate is clear and a draw of another channel is refused.
    std::atomic<int> seen{0};
    std::atomic<bool> gateSet{true};
    std::atomic<bool> drawn{true};
    std::string text;
    ui::VideoFaults::failSurfaceCreation([&](const ui::VideoFaults::Request& request) {
        if (!request.primary && seen.fetch_add(1) == 0) {
            gateSet = m_data->streamGate->IsSet();
            drawn = m_engine->DrawLive(3, other.bytes.data(), 0, 1);
            text = m_engine->GetLastErrorText();
        }
        return false;
    });
    const Coded big = CodeIntra(RampFrame(640, 480, 2));
    ASSERT_TRUE(Show(0, big.bytes, 4));
    ui::VideoFaults::failSurfaceCreation({});
    EXPECT_EQ(seen.load(), 16);
    EXPECT_FALSE(gateSet.load());
    EXPECT_FALSE(drawn.load());
    EXPECT_EQ(text, "Display paused.");
    EXPECT_TRUE(m_data->streamGate->IsSet());
    EXPECT_EQ(m_engine->PictureWidth(0), 640);
    EXPECT_EQ(m_engine->PictureHeight(0), 480);
    ExpectCell(0, big.decoded);

    // Code 6 (720 x 576) decodes and draws too.
    const Coded large = CodeIntra(RampFrame(720, 576, 4));
    ASSERT_TRUE(Show(0, large.bytes, 6));
    EXPECT_EQ(m_engine->PictureWidth(0), 720);
    ExpectCell(0, large.decoded);
}

TEST_F(DisplayThreadTest, ColourModeChangeHoldsPicturesUntilTheModeEventIsSet)
{
    CDisplayThread& thread = StartThread(2);
    EXPECT_EQ(thread.ModeEventName(), "Net_DisplayModeEvent2");
    m_engine->m_nColorMode.store(kDisplayModeRgb);
    for (int channel = 0; channel < 16; ++channel)
        m_engine->SetChannelResolution(channel, 2);
    const Coded picture = CodeIntra(RampFrame(320, 240, 7));
    ASSERT_TRUE(Show(2, picture.bytes));
    const QImage inRgb = Snapshot(*m_engine->BackBuffer());
    ASSERT_TRUE(WaitUntil([&] { return thread.ModeEvent().IsSet(); }));
    // The panel's switch: hold every thread, change the mode, let them go.
    thread.ModeEvent().Reset();
    Deliver(2, picture.bytes, NET_FRAME_KIND_PICTURE, 2);
    EXPECT_FALSE(m_data->successEvents[2]->Wait(200)); // held at the mode event
    m_engine->m_nColorMode.store(kDisplayModeYuv);
    for (int channel = 0; channel < 16; ++channel)
        m_engine->SetChannelResolution(channel, 2);
    thread.ModeEvent().Set();
    ASSERT_TRUE(Consumed(2));
    // Drawn in YUV mode: exactly the YUY2 blit's conversion.
    ExpectCell(2, picture.decoded);
    EXPECT_NE(Snapshot(*m_engine->BackBuffer()), inRgb);
}

TEST_F(DisplayThreadTest, StopEndsThreadsThatNeverGotAPicture)
{
    for (int position = 0; position < kViewerPositionCount; ++position)
        StartThread(position);
    CDisplayFinalThread final(m_panel.get());
    ASSERT_TRUE(final.Start());
    ASSERT_TRUE(WaitUntil([&] { return m_panel->widget.frontBuffer()->presentCount() >= 2; }));
    final.Stop();
    EXPECT_TRUE(final.IsStopped());
    for (auto& thread : m_threads)
        thread->Stop();
    for (auto& thread : m_threads) {
        thread->Join();
        EXPECT_TRUE(thread->IsStopped());
        EXPECT_FALSE(thread->IsRunning());
    }
}

TEST_F(DisplayThreadTest, LeavesWhenThePanelLostItsBrowser)
{
    CDisplayThread& thread = StartThread(5);
    m_panel->browser.store(false);
    Deliver(5, CodeIntra(RampFrame(320, 240, 1)).bytes, NET_FRAME_KIND_PICTURE, 2);
    ASSERT_TRUE(WaitUntil([&] { return thread.IsStopped(); }));
    EXPECT_FALSE(m_data->successEvents[5]->IsSet());
}

} // namespace
} // namespace lookout_test
