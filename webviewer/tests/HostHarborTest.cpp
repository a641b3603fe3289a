// The real LookoutHost program, offscreen, against the real network server
// on a loopback port with a fake recorder writing 16 channels: the test hook
// logs in, presses "All Connect" and saves a picture of the window, in which
// every cell shows its channel.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include <QImage>

#include "HarborTestSupport.h"
#include "LookoutTestSupport.h"
#include "SplitLayout.h"
#include "net/include/SIMAGE.h"
#include "platform/FileSystem.h"
#include "platform/Profile.h"

namespace lookout_test {
namespace {

std::string RunProgram(const std::string& command, int* code)
{
    std::string output;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    const int status = ::pclose(pipe);
    *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

class HostHarborTest : public harbor_test::HarborTest {
protected:
    void SetUp() override
    {
        HarborTest::SetUp();
        for (int channel = 0; channel < kChannelCount; ++channel)
            m_pictures[channel] = CodeIntra(RampFrame(320, 240, channel));
        Launch();
        m_writer = std::thread([this] {
            while (!m_stop.Wait(33))
                for (int channel = 0; channel < kChannelCount; ++channel)
                    StoreLivePicture((*m_live)[channel], m_pictures[channel].bytes.data(),
                                     static_cast<std::uint32_t>(m_pictures[channel].bytes.size()), 0);
        });
    }

    void TearDown() override
    {
        m_stop.Set();
        if (m_writer.joinable())
            m_writer.join();
        HarborTest::TearDown();
    }

    std::string Environment() const
    {
        // No desktop session: the remembered password goes to the file store.
        return "env -u DBUS_SESSION_BUS_ADDRESS SENTRY_REGISTRY=" + m_folder / "registry.ini" +
               " XDG_CONFIG_HOME=" + m_folder.path() + " QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 ";
    }

    platform::testing::TempFolder m_folder{"lookout-host-harbor"};
    Coded m_pictures[kChannelCount];
    platform::Event m_stop{platform::ResetMode::Manual};
    std::thread m_writer;
};

TEST_F(HostHarborTest, SixteenChannelsInTheSavedPicture)
{
#if defined(__SANITIZE_THREAD__)
    // Two processes of 16 decoding threads each under ThreadSanitizer take
    // minutes; the panel's threads are covered in this process by PanelTest.
    GTEST_SKIP() << "too slow under ThreadSanitizer";
#endif
    int code = -1;
    const std::string registered = RunProgram(Environment() + "timeout 60 " LOOKOUT_HOST_EXE " --register", &code);
    ASSERT_EQ(code, 0) << registered;
    // The viewer draws in YUV mode, as chosen at an earlier run.
    ASSERT_TRUE(platform::CreateFolderTree(m_folder / "Dez-Odavev").ok());
    const std::uint8_t yuv = 0;
    ASSERT_TRUE(platform::WriteProfileStruct(m_folder / "Dez-Odavev/ConfigInfo.ini", "Advance", "DisplayMode", yuv));

    const std::string shot = m_folder / "window.png";
    const std::string output = RunProgram(Environment() + "LOOKOUT_HOOK_USER=admin LOOKOUT_HOOK_PASSWORD=1234 " +
                                              "LOOKOUT_HOOK_PORT=" + std::to_string(m_port) +
                                              " LOOKOUT_HOOK_ALL_CONNECT=1 LOOKOUT_HOOK_SHOT=" + shot +
                                              " LOOKOUT_HOOK_SHOT_MS=2000 LOOKOUT_HOOK_ANSWER=yes timeout 120 "
                                              LOOKOUT_HOST_EXE " http://127.0.0.1/",
                                          &code);
    EXPECT_EQ(code, 0) << output;
    EXPECT_EQ(output.find("message:"), std::string::npos) << output;
    EXPECT_NE(output.find(ThreadsAsAtStart(output)), std::string::npos) << output;
    const QImage picture(QString::fromStdString(shot));
    ASSERT_FALSE(picture.isNull()) << output;
    // The panel at the window's top left, its video area at 12, 12; layout 7
    // with every channel in its own cell.
    for (int channel = 0; channel < kChannelCount; ++channel) {
        std::string where;
        EXPECT_TRUE(CellShows(picture, QPoint(12, 12), SPLIT_16, channel, m_pictures[channel].decoded, &where))
            << "channel " << channel << " at " << where;
    }
    // Every viewer connection is gone.
    EXPECT_TRUE(WaitUntil([&] { return m_server->GetClientCount() == 0; }));
}

} // namespace
} // namespace lookout_test
