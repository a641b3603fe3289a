// The recorder on both drivers at once, chosen by the settings: the capture
// board's library on the capture driver (eight chips) and the display
// board's on the display driver, one model machine under both. The engine
// records sixteen cameras, its display thread takes the board's composed
// picture, and when the engine goes both drivers leave nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "CPrismBackend.h"
#include "CVeneerStub.h"
#include "outside/kernel/Mm.h"
#include "outside/kernel/ModelMachine.h"
#include "platform/Registry.h"
#include "recorder/core/tests/CaptureTestSupport.h"

namespace {

using capturetest::CameraOf;
using capturetest::CaptureRig;

constexpr std::int32_t kFps30[kChannelCount] = {30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30};
constexpr int kWidth = 720, kHeight = 480, kPitch = kWidth * 2;

// The display thread's board pictures, kept (the window would draw them).
class BoardPictures : public CDisplayEngine {
public:
    void DrawBoardFrame(std::uint32_t, const std::uint8_t* frame) override
    {
        std::lock_guard lock(m_mutex);
        m_last.assign(frame, frame + std::size_t(kPitch) * kHeight);
        ++m_frames;
    }
    std::vector<std::uint8_t> Last() const
    {
        std::lock_guard lock(m_mutex);
        return m_last;
    }
    int Frames() const
    {
        std::lock_guard lock(m_mutex);
        return m_frames;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::uint8_t> m_last;
    int m_frames = 0;
};

// The luma in the middle of camera c's cell of the 16-cell layout: the
// board's cells there are 180 x 120 pixels, row by row (4 x 4).
std::uint8_t CellLuma(const std::vector<std::uint8_t>& picture, int camera)
{
    const int x = (camera % 4) * 180 + 90, y = (camera / 4) * 120 + 60;
    return picture[std::size_t(y) * kPitch + std::size_t(x) * 2];
}

// Every camera in its own cell, `dark` (if any) in a no-video cell.
bool ShowsTheCameras(const std::vector<std::uint8_t>& picture, int dark = -1)
{
    if (picture.size() != std::size_t(kPitch) * kHeight)
        return false;
    for (int camera = 0; camera < kChannelCount; ++camera) {
        const std::uint8_t expected = camera == dark ? 0x10 : hwmodel::DisplayBoardModel::CameraLuma(camera);
        if (CellLuma(picture, camera) != expected)
            return false;
    }
    return true;
}

TEST(BothDriversTest, SixteenCamerasRecordAndTheBoardShowsTheComposedPicture)
{
    // Held past the engine, so that what the drivers left can be counted.
    const auto machine = kmodel::ModelMachine::Acquire();
    kmodel::Kernel& kernel = machine->Kernel();
    {
        CaptureRig rig;
        BoardPictures* display = nullptr;
        rig.factory.makeDisplay = [&display] {
            auto engine = std::make_unique<BoardPictures>();
            display = engine.get();
            return engine;
        };
        rig.factory.prepareDevices = [](CDeviceLayer& layer) { layer.SetOverlayPitch(kPitch); };
        std::uint8_t modes[kChannelCount];
        std::fill(std::begin(modes), std::end(modes), kReqManual);
        ASSERT_TRUE(rig.Start(0xFFFF, modes, kFps30, 1, [](enginetest::EngineRig&) {
            platform::Registry registry;
            const auto machineHive = platform::RegistryHive::LocalMachine;
            registry.WriteDword(machineHive, "System\\CurrentControlSet\\Services\\Prism\\Parameters", "DisplayBoard", 1);
            registry.WriteDword(machineHive, CDvrDriver::kSettingsKey, "Backend", 1);
            registry.WriteDword(machineHive, CDvrDriver::kSettingsKey, "Chips", 8);
            registry.WriteDword(machineHive, CVeneerStub::kSettingsKey, "Backend", 1);
        })) << rig.engine->GetDeviceLayer()->GetLastErrorText();
        ASSERT_NE(display, nullptr);
        CVeneerStub& overlay = *rig.engine->GetDeviceLayer()->OverlayBoard();
        auto* prism = dynamic_cast<CPrismBackend*>(overlay.Backend());
        ASSERT_NE(prism, nullptr) << "the setting chose the display driver";
        EXPECT_EQ(&prism->Kernel(), &kernel);
        char version[CVeneerStub::kVersionBytes] = {};
        EXPECT_EQ(overlay.GetVersion(version), 0);
        EXPECT_STREQ(version, "1,0,918,97");

        // The sixteen-cell layout, as the window sends it.
        ASSERT_TRUE(rig.engine->GetDeviceLayer()->SetSplitMode(SPLIT_16, 0));
        EXPECT_TRUE(rig.WaitFor([&] { return ShowsTheCameras(display->Last()); }, 10000))
            << display->Frames() << " board pictures";
        prism->Board().SetNoVideo(5, true);
        EXPECT_TRUE(rig.WaitFor([&] { return ShowsTheCameras(display->Last(), 5); }, 10000));

        ASSERT_TRUE(rig.WaitFor([&] {
            for (int ch = 0; ch < kChannelCount; ++ch)
                if (rig.engine->GetDisplayEngine()->m_byRecordFps[ch].load() == 0)
                    return false;
            return true;
        }, 20000));
        rig.Sleep(1000);
        rig.StopThreads();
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
            capturetest::ExpectDecodes(files[0], 320, 240, [&](std::size_t, const std::vector<std::uint8_t>& picture) {
                wrong += CameraOf(picture) == ch ? 0 : 1;
            });
            EXPECT_EQ(wrong, 0);
        }
    }
    // Both libraries gone: their drivers unloaded, with every device of
    // theirs deleted (the nine bus devices stay on the machine's bus) and
    // every pool block, request, descriptor and mapping given back.
    EXPECT_EQ(kernel.LiveDevices(), 9);
    EXPECT_EQ(kernel.PoolBlocks(kmodel::PoolTag("Ddk ")), 0);
    EXPECT_EQ(kernel.PoolBlocks(kmodel::PoolTag("Wdm ")), 0);
    EXPECT_EQ(kernel.LiveIrps(), 0);
    EXPECT_EQ(kernel.LiveMdls(), 0);
    EXPECT_EQ(kernel.UserMappings(), 0);
}

} // namespace
