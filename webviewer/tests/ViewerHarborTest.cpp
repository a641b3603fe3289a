// End to end over loopback: the real network server with a fake recorder
// writing 16 channels of coded pictures, the real stream client started for
// 16 positions as the panel starts it, the 16 display threads, the engine and
// the final thread. Every cell of the 16-cell layout shows its channel.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "HarborTestSupport.h"
#include "LookoutTestSupport.h"
#include "SplitLayout.h"
#include "net/include/NetConnect.h"
#include "net/include/SIMAGE.h"
#include "net/server/CHarbor.h"
#include "ui/VideoDevice.h"

namespace lookout_test {
namespace {

// Drives the whole path from stored picture to shown cell, with a writer thread feeding the server
// throughout. SetUp brings up the server, the writer, the panel with its engine, and then the
// stream client's settings; a test calls StartThreads before Connect, so each display thread
// exists when its position's stream begins. StopAndRelease takes down the viewer side while the
// writer still runs, and TearDown ends the writer and then the server. The panel owns the engine
// and the shared data, which the fixture reaches through plain pointers.
class ViewerHarborTest : public harbor_test::HarborTest {
protected:
    void SetUp() override
    {
        ui::VideoFaults::reset();
        HarborTest::SetUp();
        // Coded before the writer thread starts and not changed afterwards, so the writer and the
        // comparisons can read the pictures without a lock.
        for (int channel = 0; channel < kChannelCount; ++channel)
            m_pictures[channel] = CodeIntra(RampFrame(320, 240, channel));
        std::string captions[kChannelCount];
        for (int channel = 0; channel < kChannelCount; ++channel)
            captions[channel] = "Camera " + std::to_string(channel + 1);
        m_server->SetChannelInfo(captions);
        Launch();
        m_writer = std::thread([this] { WritePictures(); });

        m_panel = std::make_unique<TestPanel>();
        m_engine = m_panel->engine.get();
        m_data = m_panel->data.get();
        ASSERT_NE(m_data, nullptr);
        ASSERT_TRUE(m_panel->SetUpEngine(kDisplayModeYuv));
        m_engine->SetSplitMode(SPLIT_16);
        HandOver();
    }

    void TearDown() override
    {
        // Null when the test has already released the panel. A test that ended early on a failed
        // assertion still has it, and is released here.
        if (m_panel)
            StopAndRelease();
        // The writer loops until this event is set, so it must come before the join. The join in
        // turn comes before the base TearDown, because the writer stores into the server's live
        // pictures.
        m_stop.Set();
        if (m_writer.joinable())
            m_writer.join();
        HarborTest::TearDown();
        ui::VideoFaults::reset();
    }

    // The recorder's encode threads: every channel's picture, again and again.
    void WritePictures()
    {
        // The wait is both the pause between rounds and the stop check: it returns true once
        // m_stop is set, which ends the loop.
        while (!m_stop.Wait(10))
            for (int channel = 0; channel < kChannelCount; ++channel) {
                const auto& bytes = m_pictures[channel].bytes;
                StoreLivePicture((*m_live)[channel], bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0);
            }
    }

    // What the panel hands to the stream client, and its answer to a log-in.
    void HandOver()
    {
        CTether& tether = m_data->Tether();
        for (NET_CONNECT_REQ* request : m_data->requests) {
            *request = NET_CONNECT_REQ{};
            // Copying one byte less than the field keeps the zero written by the reset above as
            // the terminator.
            std::strncpy(request->id, "admin", sizeof request->id - 1);
            std::strncpy(request->password, "1234", sizeof request->password - 1);
            request->version = kNetProtocolVersion;
        }
        tether.SetPort(m_port);
        tether.SetScreenChannel(m_data->screenTable);
        tether.SetThreadInfo(&m_data->liveInfo, &m_data->playbackInfo);
        tether.SetDataInteface(kTetherLive, m_data->liveImage.Get());
        ASSERT_EQ(tether.SetInterface(kTetherLive, m_data->requests, m_data->frameEventList,
                                      m_data->successEventList, m_data->streamGate.get()),
                  2);
        TetherTimeouts timeouts;
        timeouts.connectMs = 5'000;
        timeouts.pollMs = 50;
        tether.SetTimeouts(timeouts);
        tether.SetCallbackProc(kTetherLive, [this](int status, int position, std::uint32_t) {
            if (status == TETHER_STATUS_LOGGED_IN && position >= 0 && position < kViewerPositionCount) {
                // The log-in is answered with a channel mask, not a number: a position that wants
                // channel 5 sends 1 << 5 = 32. The event follows, once the data is in place.
                m_data->Tether().SetChannelData(position, 1 << m_data->wantedChannels[position]);
                m_data->Tether().SetChannelEvent();
            } else if (status == TETHER_STATUS_NO_CONNECTION) {
                m_data->Tether().LandingConnect(kTetherLive, position);
            }
        });
    }

    void StartThreads()
    {
        for (int position = 0; position < kViewerPositionCount; ++position) {
            auto thread = m_panel->StartDisplayThread(position);
            ASSERT_NE(thread, nullptr);
            // The table holds plain pointers for the shared data; m_owned keeps the threads alive
            // until StopAndRelease has joined them.
            m_threads[position] = thread.get();
            m_owned.push_back(std::move(thread));
        }
        m_data->displayThreads = m_threads;
        m_final = std::make_unique<CDisplayFinalThread>(m_panel.get());
        m_data->finalThread = m_final.get();
        ASSERT_TRUE(m_final->Start());
    }

    // Position n asks for channel n. All entries are filled in before FlightingConnect, because
    // the log-in callback reads wantedChannels as soon as the server accepts.
    void Connect(int position)
    {
        m_data->wantedChannels[position] = position;
        m_data->connectedPositions[position].store(position);
        std::strncpy(m_data->liveInfo.hostName[position], "127.0.0.1", kTetherHostNameSize - 1);
        m_data->Tether().SetChannelData(position, position);
        ASSERT_EQ(m_data->Tether().FlightingConnect(position, kTetherLive), 1);
    }

    // The panel's release: final thread, display threads (joined), the
    // positions, then the engine.
    void StopAndRelease()
    {
        if (m_final)
            m_final->Stop();
        // All threads are told to stop before the first is joined, so they wind down side by side
        // instead of one after another.
        for (auto& thread : m_owned)
            thread->Stop();
        for (auto& thread : m_owned) {
            thread->Join();
            EXPECT_TRUE(thread->IsStopped());
        }
        // Runs over every position of the client, including those that were never connected.
        for (int position = 0; position < kTetherPositionCount; ++position)
            m_data->Tether().LandingConnect(kTetherLive, position);
        // The client's threads call back into the fixture and use the panel's data, so their count
        // must reach zero before the panel is destroyed below.
        EXPECT_TRUE(WaitUntil([&] { return m_data->Tether().GetThreadCount() == 0; }));
        m_owned.clear();
        m_final.reset();
        m_panel.reset();
    }

    // Cell of the channel in layout 7 against its decoded picture.
    bool CellShows(const QImage& shot, int channel, std::string* where = nullptr)
    {
        // The engine is asked which cell holds the channel, so the check does not assume that cell
        // and channel numbers match. The namespace is needed because this method hides the free
        // function of the same name.
        return lookout_test::CellShows(shot, QPoint(0, 0), SPLIT_16, m_engine->CellOf(channel),
                                       m_pictures[channel].decoded, where);
    }

    // The coded bytes go to the server; the decoded form is the reference for the cells, so coding
    // loss does not count as a difference.
    Coded m_pictures[kChannelCount];
    platform::Event m_stop{platform::ResetMode::Manual};
    std::thread m_writer;

    std::unique_ptr<TestPanel> m_panel;
    // Borrowed from m_panel, like m_data: both are invalid once StopAndRelease has reset it.
    CWebDirectDraw* m_engine = nullptr;
    GlobalData* m_data = nullptr;
    CDisplayThread* m_threads[kViewerPositionCount] = {};
    std::vector<std::unique_ptr<CDisplayThread>> m_owned;
    std::unique_ptr<CDisplayFinalThread> m_final;
};

TEST_F(ViewerHarborTest, EveryCellShowsItsChannel)
{
    StartThreads();
    for (int position = 0; position < kViewerPositionCount; ++position)
        Connect(position);
    // All channels must match in one and the same snapshot, not each at some moment of its own.
    ASSERT_TRUE(WaitUntil([&] {
        const QImage shot = Snapshot(*m_engine->BackBuffer());
        for (int channel = 0; channel < kViewerPositionCount; ++channel)
            if (!CellShows(shot, channel))
                return false;
        return true;
    }));
    // A fresh snapshot, checked cell by cell, so that a failure names the channel and the place.
    const QImage shot = Snapshot(*m_engine->BackBuffer());
    for (int channel = 0; channel < kViewerPositionCount; ++channel) {
        std::string where;
        EXPECT_TRUE(CellShows(shot, channel, &where)) << "channel " << channel << " at " << where;
    }
    // The screen shows them too (captions aside: a cell being drawn has its
    // picture before its caption).
    ASSERT_TRUE(WaitUntil([&] {
        const QImage screen = m_panel->widget.frontBuffer()->snapshot();
        for (int channel = 0; channel < kViewerPositionCount; ++channel)
            if (!CellShows(screen, channel))
                return false;
        return true;
    }));
    // Stopped and released while pictures flow.
    StopAndRelease();
}

// Only the first three positions get a stream. The other display threads run without ever
// receiving a picture, and must still stop and join.
TEST_F(ViewerHarborTest, ReleaseWithPositionsThatNeverConnected)
{
    StartThreads();
    for (int position = 0; position < 3; ++position)
        Connect(position);
    ASSERT_TRUE(WaitUntil([&] {
        const QImage shot = Snapshot(*m_engine->BackBuffer());
        return CellShows(shot, 0) && CellShows(shot, 1) && CellShows(shot, 2);
    }));
    StopAndRelease();
}

} // namespace
} // namespace lookout_test
