// The recorder's live pictures through the real network server: the encode
// threads write the network manager's live-picture table, the server reads it,
// and a raw-socket client watching every channel decodes what arrives.
#include <algorithm>
#include <chrono>

#include <gtest/gtest.h>

#include "FourCC.h"
#include "net/server/tests/HarborTestSupport.h"
#include "outside/decoder/CKV263Decoder.h"
#include "recorder/core/tests/CaptureTestSupport.h"

namespace {

using capturetest::CaptureRig;

class CaptureLiveServerTest : public ::testing::Test {};

// The rig records all sixteen channels and one client asks for all of them. Payload sizes identify
// the pictures: the sizes received on a channel must appear as one unbroken run among the sizes
// its encode thread put into the table.
TEST_F(CaptureLiveServerTest, AClientWatchingSixteenChannelsDecodesEachChannelInCodingOrder)
{
    CaptureRig rig;
    const std::uint8_t modes[kChannelCount] = {};
    const std::int32_t fps[kChannelCount] = {30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30};
    std::int32_t rates[kChannelCount];
    std::fill(std::begin(rates), std::end(rates), 10);
    ASSERT_TRUE(rig.Start(0xFFFF, modes, fps, 1, [&](enginetest::EngineRig& engineRig) {
        engineRig.SetValue("Network", "FPS", rates);
        // The recorder's own server, on a free port.
        engineRig.SetValue("Network", "Enable", std::uint8_t{1});
        engineRig.SetValue("Network", "NetworkPort", std::int32_t{0});
    }));
    ASSERT_NE(rig.Net().GetLiveTable(), nullptr);
    ASSERT_NE(rig.Net().GetListeningPort(), 0);
    // The installation's administrator account; the live start counts the viewers.
    auto peer = std::make_unique<harbor_test::Peer>(rig.Net().GetListeningPort());
    ASSERT_EQ(peer->Login(NET_MODE_MONITOR, "morel", "morel").status, KVSTATUS_SUCCESS);
    NET_CONNECT_IMAGE_QUALITY quality{};
    // This record follows the login and has to be taken off the socket first, or the frame reader
    // would start in the middle of it.
    ASSERT_TRUE(peer->Recv(&quality, sizeof quality));
    ASSERT_TRUE(peer->SendRecord(NET_MONITOR_INIT{0xFFFF}));

    // Inter pictures build on the previous picture of the same channel, so interleaved channels
    // cannot share a decoder.
    CKV263Decoder decoder[kChannelCount];
    std::vector<std::uint32_t> sizes[kChannelCount];
    std::vector<std::uint8_t> out(320 * 240 * 3 / 2);
    for (auto& d : decoder)
        ASSERT_NE(d.Setup(320, 240), 0);
    const auto done = [&] {
        return std::all_of(std::begin(sizes), std::end(sizes), [](const auto& s) { return s.size() >= 3; });
    };
    // Looked at between frames. Running out of time ends the loop, and the done() check after it
    // then fails the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        harbor_test::LiveFrame frame;
        ASSERT_TRUE(harbor_test::ReadLiveFrame(*peer, frame));
        if (frame.header.kind != NET_FRAME_KIND_PICTURE)
            continue;
        const int ch = frame.header.channel;
        ASSERT_TRUE(IsValidChannel(ch));
        // Not 0, so the intra check below passes only if the decoder really wrote the type.
        std::uint8_t type = 9;
        ASSERT_NE(decoder[ch].Decompress(&type, frame.payload.data(), static_cast<std::uint32_t>(frame.payload.size()),
                                         out.data(), static_cast<std::uint32_t>(out.size())),
                  0)
            << "channel " << ch << " picture " << sizes[ch].size();
        if (sizes[ch].empty()) {
            EXPECT_EQ(type, 0) << "channel " << ch;
        }
        sizes[ch].push_back(static_cast<std::uint32_t>(frame.payload.size()));
    }
    ASSERT_TRUE(done());
    // The sent list gets its entry after the picture is in the table, so a client can hold a
    // picture not yet listed. Stopping the threads first completes the list; the engine, and with
    // it Net(), stays alive.
    rig.Net().StopServers();
    rig.StopThreads();

    // Each channel's pictures are the ones its encode thread sent, in order.
    for (int ch = 0; ch < kChannelCount; ++ch) {
        std::vector<std::uint32_t> sent;
        for (const auto& s : rig.Net().SentTo(ch))
            if (s.stored)
                sent.push_back(s.size);
        // The client joins late and leaves early, so its run may start anywhere: received 300,
        // 310, 305 is found in sent 900, 300, 310, 305, but 300, 305 with 310 lost is not.
        EXPECT_NE(std::search(sent.begin(), sent.end(), sizes[ch].begin(), sizes[ch].end()), sent.end())
            << "channel " << ch;
    }
}

} // namespace
