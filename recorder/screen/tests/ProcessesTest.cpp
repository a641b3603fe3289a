// The recorder and its helper programs as processes: one running instance,
// the start after a killed one, and the system check that repairs what a
// killed recorder left open.
#include <fstream>

#include <gtest/gtest.h>

#include "ScreenTestSupport.h"
#include "platform/Drives.h"
#include "platform/Process.h"
#include "platform/InstanceLock.h"
#include "store/OrbFormat.h"
#include "store/tests/RecordedStore.h"
#include "store/tests/RecorderDriver.h"

namespace {

using uitest::pumpUntil;

// The environment a program started from the test sees: this registry file,
// the install folder in it, the drives of the store environment, no display.
void ShareInstallation(screentest::ScreenRig& rig)
{
    ASSERT_TRUE(platform::Registry().WriteString(platform::RegistryHive::CurrentUser, platform::kSetupKey,
                                                 platform::kInstallPathValue, rig.install));
    ::setenv("SENTRY_REGISTRY", platform::RegistryFilePath().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::ofstream(rig.install + platform::kDriveTableFileName) << platform::CurrentDriveTable()->Format();
}

void Unshare()
{
    ::unsetenv("SENTRY_REGISTRY");
    ::unsetenv("QT_QPA_PLATFORM");
}

TEST(Processes, ASecondStartEndsQuietlyAndAStartAfterAKillReadsAbnormal)
{
    screentest::ScreenRig rig;
    ShareInstallation(rig);
    WriteStartMode(kStartModeNormal);
    platform::ChildProcess first;
    ASSERT_TRUE(first.Start(SENTRY_PROGRAM)) << first.ErrorText();
    // Running once the start mode reads 2 (the lock is taken before it).
    ASSERT_TRUE(pumpUntil([&] { return ReadStartMode() == kStartModeRunning || !first.IsRunning(); },
                          std::chrono::seconds(60)));
    ASSERT_TRUE(first.IsRunning());

    {
        CSentryApp second;
        EXPECT_FALSE(second.InitInstance(""));
        EXPECT_EQ(second.ExitInstance(), 1);
        rig.ReattachLog();
    }
    EXPECT_TRUE(rig.env.messages.Boxes().empty());
    EXPECT_EQ(rig.Count(">>> Start Sentry Version 2.7 Build 0514b [NORMAL]"), 0);
    EXPECT_EQ(ReadStartMode(), kStartModeRunning);

    ASSERT_TRUE(first.Kill());
    ASSERT_TRUE(first.Wait(std::chrono::seconds(10)));
    Unshare();
    // A helper program that the killed recorder was just starting holds the
    // lock it inherited until its own program replaces it (a moment, longer
    // on a loaded machine); the lock is free once that is over.
    ASSERT_TRUE(pumpUntil([] { return platform::InstanceLock::Acquire(CSentryApp::kInstanceName) != nullptr; },
                          std::chrono::seconds(10)));

    SentryAppHooks hooks;
    hooks.factory = &rig.factory;
    hooks.onMainDialog = [](CSentryDlg& dialog) { dialog.postMessage(CSentryDlg::kWmShutdown); };
    CSentryApp app(hooks);
    EXPECT_FALSE(app.InitInstance(""));
    EXPECT_EQ(rig.Count(">>> Start Sentry Version 2.7 Build 0514b [ABNORMAL]", "CSentryApp"), 1);
    EXPECT_EQ(app.ExitInstance(), 0);
    rig.ReattachLog();
    EXPECT_EQ(ReadStartMode(), kStartModeNormal);
}

TEST(Processes, MedicRepairsAFileThatAKilledRecorderLeftOpen)
{
    screentest::ScreenRig rig;
    ShareInstallation(rig);
    rig.InstallProgram(MEDIC_PROGRAM, "Medic");
    rig.env.store.Clock().Set(storetest::LocalTime(2024, 1, 15, 7, 5, 0, 0));
    ASSERT_TRUE(storetest::RunThenKill([&] {
        // Kept open (never deleted): the kill comes with the file open.
        storetest::RecorderSettings settings;
        settings.storeDrives = "C"; // the recorder's default [store] Record Dir
        storetest::RecorderDriver& driver = *new storetest::RecorderDriver(settings);
        for (int i = 0; i < 20; ++i) {
            rig.env.store.Clock().Set(storetest::LocalTime(2024, 1, 15, 7, 5, i / 4, (i % 4) * 250));
            driver.RecordPicture(0, 300, 0, i % 8 == 0 ? 0 : 1, [&](std::uint8_t* p) {
                storetest::RecordedStore::FillPicture(p, 300, 0, static_cast<std::uint32_t>(i));
            });
        }
    }));
    const std::string file = rig.env.store.Real("C:\\ORBDATA\\20240115\\00-202401150705-0000.ORB");
    ASSERT_TRUE(storetest::Exists(file)) << [&] {
        std::string names;
        for (const auto& e : std::filesystem::recursive_directory_iterator(rig.env.store.Root('C')))
            names += e.path().string() + "\n";
        return names;
    }();
    ASSERT_EQ(storetest::At<std::uint8_t>(storetest::ReadFile(file), 116), ORB_STATUS_APPENDED);

    // The start runs the system check ([Verify] missing: "-n") and waits for it.
    CLogger::Instance()->SetRecordSinkForTesting(&rig.env.store.Log());
    RunSystemCheck(rig.install, platform::SettingsFilePath());
    Unshare();
    EXPECT_EQ(rig.Count("Start Medic.", "CSentryApp"), 1);
    EXPECT_EQ(storetest::At<std::uint8_t>(storetest::ReadFile(file), 116), ORB_STATUS_FINALIZED);
    EXPECT_EQ(storetest::At<std::uint32_t>(storetest::ReadFile(file), 1094), 20u);
}

} // namespace
