#pragma once
// A temporary installation for the recorder's windows: the engine's test
// environment (install folder, registry, store drive, log capture, message
// boxes), the skin libraries linked into the install folder, a private
// runtime folder (instance lock, message bus), fake window timers and a
// power service that records what it is asked.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>


#include "EngineTestSupport.h"
#include "platform/MessageBus.h"
#include "recorder/core/AppStart.h"
#include "recorder/core/PowerService.h"
#include "recorder/screen/CSentryApp.h"
#include "recorder/screen/CSentryDlg.h"
#include "recorder/screen/CVornWindow.h"
#include "ui/Module.h"
#include "ui/StringTable.h"
#include "ui/TimerHost.h"
#include "ui/testing/GuiTestSupport.h"

namespace screentest {

class FakePower : public IPowerService {
public:
    FakePower() { SetPowerServiceForTesting(this); }
    ~FakePower() override { SetPowerServiceForTesting(nullptr); }
    bool Shutdown(std::uint32_t flags) override
    {
        flags_.push_back(flags);
        return true;
    }
    std::vector<std::uint32_t> flags_;
};

class ScreenRig {
public:
    explicit ScreenRig(bool secondSkin = true) : runtime("sentry-run")
    {
        ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        install = platform::InstallFolder();
        std::filesystem::create_directories(install + "Config");
        LinkInstall(std::string(SKIN_DIR) + "/libSentryArt.so", "libSentryArt.so");
        if (secondSkin)
            LinkInstall(std::string(SKIN_DIR) + "/libSentryArt2.so", "libSentryArt2.so");
        ui::StringTable::clear();
    }
    ~ScreenRig()
    {
        platform::CloseMessageBus();
        ui::ResourceChain::clear();
        ui::StringTable::clear();
        CLogger::Instance()->SetRecordSinkForTesting(nullptr);
        ::unsetenv("XDG_RUNTIME_DIR");
    }
    void LinkInstall(const std::string& from, const std::string& name)
    {
        std::filesystem::create_symlink(from, install + name);
    }
    // Puts a program of the build into the install folder under `name`.
    void InstallProgram(const std::string& from, const std::string& name)
    {
        std::filesystem::copy_file(from, install + name);
        std::filesystem::permissions(install + name, std::filesystem::perms::owner_all);
    }
    std::uint32_t StartMode() const { return ReadStartMode(); }
    storetest::CapturedLog& Log() { return env.store.Log(); }

    // The log's records with this text, as (code, module, channel).
    int Count(const std::string& text, const char* module = nullptr) { return env.store.Log().Count(text, module); }
    void ReattachLog() { CLogger::Instance()->SetRecordSinkForTesting(&env.store.Log()); }

    enginetest::EngineEnvironment env;
    platform::testing::TempFolder runtime;
    enginetest::RecordingFactory factory;
    FakePower power;
    ui::ScopedFakeTimers timers;
    std::string install;
};

// The start up to the main dialog (a normal last exit), then the main
// dialog of type `Dialog` initialised and shown; null members when a step
// failed (the test has then failed).
// `hooks` without a factory take the rig's.
template <class Dialog = CSentryDlg>
void StartMainDialog(ScreenRig& rig, std::unique_ptr<CSentryApp>& app, std::unique_ptr<Dialog>& dialog,
                     SentryAppHooks hooks = {})
{
    WriteStartMode(kStartModeNormal);
    if (!hooks.factory)
        hooks.factory = &rig.factory;
    app = std::make_unique<CSentryApp>(hooks);
    ASSERT_TRUE(app->Prepare(""));
    dialog = std::make_unique<Dialog>(app.get());
    dialog->SetInstallPath(app->InstallPath());
    dialog->SetVersionText("Version 2.7 Build 0514b");
    ASSERT_TRUE(dialog->OnInitDialog());
    dialog->show();
    uitest::pumpEvents();
}

} // namespace screentest
