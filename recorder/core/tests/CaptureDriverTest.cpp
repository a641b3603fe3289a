// The capture engine recording sixteen cameras through the capture driver:
// the board library's driver back end on the model machine with eight chips.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "COspreyBackend.h"
#include "platform/Registry.h"
#include "recorder/core/tests/CaptureTestSupport.h"

namespace {

using capturetest::CameraOf;
using capturetest::CaptureRig;

// Runs the whole recording path on a replaced driver back end and checks that no camera's pictures
// end up in another channel's file. The factory is set before the rig exists and reset after the
// rig's scope closes. Within it, recording must be seen on every channel before the threads stop,
// and the files are read only after the rig has ended.
constexpr std::int32_t kFps30[kChannelCount] = {30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30};

TEST(CaptureDriverTest, SixteenCamerasOnEightChipsRecordEachItsOwnPictures)
{
    CDvrDriver::SetDriverBackendFactory(&COspreyBackend::Make);
    {
        CaptureRig rig;
        std::uint8_t modes[kChannelCount];
        std::fill(std::begin(modes), std::end(modes), kReqManual);
        ASSERT_TRUE(rig.Start(0xFFFF, modes, kFps30, 1, [](enginetest::EngineRig&) {
            platform::Registry registry;
            registry.WriteDword(platform::RegistryHive::LocalMachine, CDvrDriver::kSettingsKey, "Backend", 1);
            registry.WriteDword(platform::RegistryHive::LocalMachine, CDvrDriver::kSettingsKey, "Chips", 8);
        }));
        // Every channel recording (its stored rate shown), for a second more.
        ASSERT_TRUE(rig.WaitFor([&] {
            for (int ch = 0; ch < kChannelCount; ++ch)
                if (rig.engine->GetDisplayEngine()->m_byRecordFps[ch].load() == 0)
                    return false;
            return true;
        }, 20000));
        rig.Sleep(1000);
        rig.StopThreads();
        // Counted after the threads have stopped, since a running one may rightly hold an image or
        // buffer for a moment.
        EXPECT_EQ(rig.Board().HeldImages(), 0);
        EXPECT_EQ(rig.Board().HeldBufferWrites(), 0u);
        rig.End();
        for (int ch = 0; ch < kChannelCount; ++ch) {
            SCOPED_TRACE(ch);
            const auto files = rig.Files(ch);
            ASSERT_EQ(files.size(), 1u);
            EXPECT_GT(files[0].Pictures().size(), 5u);
            capturetest::ExpectFileStart(files[0], kReqManual, kReqManual);
            int wrong = 0;
            // Every decoded picture is matched to the camera it shows. Sixteen cameras share eight
            // chips, so a picture delivered to the wrong channel would be counted here.
            capturetest::ExpectDecodes(files[0], 320, 240, [&](std::size_t, const std::vector<std::uint8_t>& picture) {
                wrong += CameraOf(picture) == ch ? 0 : 1;
            });
            EXPECT_EQ(wrong, 0);
        }
    }
    CDvrDriver::SetDriverBackendFactory(nullptr);
}

} // namespace
