#pragma once
// The set-up dialog's tests: a started engine over a temporary installation,
// the surveillance window and the main dialog as plain windows, and the
// owner that the dialog reaches them through.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QComboBox>
#include <QWidget>

#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "recorder/core/CRecordModeTable.h"
#include "recorder/screen/CScreenDisplay.h"
#include "recorder/setup/CConfigDlg.h"
#include "recorder/setup/IConfigOwner.h"
#include "store/OrbFormat.h"
#include "store/tests/StoreTestSupport.h"
#include "ui/Module.h"
#include "ui/StringTable.h"
#include "ui/TimerHost.h"
#include "ui/testing/GuiTestSupport.h"

namespace setuptest {

// The real engine objects with the display engine on the GUI layer's surfaces.
class SetupFactory : public enginetest::RecordingFactory {
public:
    std::unique_ptr<CDisplayEngine> MakeDisplayEngine() override { return std::make_unique<CScreenDisplay>(); }
};

// The surveillance window's side of the dialog, recorded.
class FakeOwner : public IConfigOwner {
public:
    FakeOwner(CVornManager* manager, QWidget* window, QWidget* mainDialog)
        : m_manager(manager), m_window(window), m_main(mainDialog)
    {
    }
    CVornManager* GetVornManager() const override { return m_manager; }
    QWidget* GetOwnerWindow() const override { return m_window; }
    QWidget* GetMainDialog() const override { return m_main; }
    std::shared_ptr<ui::Module> GetSkinLibrary() const override { return skin; }
    bool IsStartupDone() const override { return startupDone; }
    void SetStartupDone(bool done) override { startupDone = done; }
    void SetWindowTimer(int id, std::uint32_t milliseconds) override { timers[id] = milliseconds; }
    void KillWindowTimer(int id) override { timers.erase(id); }
    int GetRotationInterval() const override { return rotation; }
    void SetRotationInterval(int milliseconds) override { rotation = milliseconds; }
    void SetAudioLamp(int channel, int state) override { audioLamps[channel] = state; }
    void OnFreezeCleared() override { ++freezeCleared; }

    // The window's timer 2 firing: the start-up is complete again.
    void FireStartupTimer()
    {
        timers.erase(2);
        startupDone = true;
    }

    std::shared_ptr<ui::Module> skin;
    bool startupDone = true;
    std::map<int, std::uint32_t> timers;
    int rotation = 0;
    std::map<int, int> audioLamps;
    int freezeCleared = 0;

private:
    CVornManager* m_manager;
    QWidget* m_window;
    QWidget* m_main;
};

// A started engine, the main dialog and the surveillance window (both 800 x
// 600 at the screen's origin, as on a standard screen), the skin, the owner.
class SetupRig {
public:
    explicit SetupRig(const std::string& letters = "C") : env(letters)
    {
        std::filesystem::create_directories(platform::InstallFolder() + "Config");
        ui::StringTable::clear();
    }
    ~SetupRig()
    {
        owner.reset();
        window.reset();
        mainDialog.reset();
        engine.reset();
        ui::ResourceChain::clear();
        ui::StringTable::clear();
    }
    // Starts the engine and shows the two windows; false when the engine failed.
    bool Start()
    {
        if (!platform::WriteProfileStruct(SettingsPath(), "System", "ConfigVersion", kConfigVersion))
            return false;
        engine = std::make_unique<CVornManager>(
            EngineHost{&timers, &engineWindow, &progress, &progress, nullptr, &factory});
        if (!engine->Initialize(true))
            return false;
        std::error_code error;
        std::filesystem::create_symlink(std::string(SKIN_DIR) + "/libSentryArt.so",
                                        platform::InstallFolder() + "libSentryArt.so", error);
        ui::Module::addSearchFolder(platform::InstallFolder());
        skin = ui::Module::load("SentryArt.dll");
        if (skin)
            ui::ResourceChain::add(skin);
        mainDialog = std::make_unique<QWidget>();
        mainDialog->setGeometry(0, 0, 800, 600);
        mainDialog->show();
        window = std::make_unique<QWidget>(mainDialog.get());
        window->setGeometry(0, 0, 800, 600);
        window->show();
        owner = std::make_unique<FakeOwner>(engine.get(), window.get(), mainDialog.get());
        owner->skin = skin;
        uitest::pumpEvents();
        return true;
    }
    CVornManager& Manager() { return *engine; }
    // The dialog as the Configuration command opens it, shown without its
    // modal loop so that a test can drive it.
    std::unique_ptr<CConfigDlg> Open()
    {
        auto dialog = std::make_unique<CConfigDlg>(owner.get());
        dialog->OnInitDialog();
        dialog->show();
        uitest::pumpEvents();
        return dialog;
    }
    std::string SettingsPath() const { return env.SettingsPath(); }

    enginetest::EngineEnvironment env;
    enginetest::FakeEngineTimers timers;
    enginetest::FakeEngineWindow engineWindow;
    enginetest::RecordingProgress progress;
    SetupFactory factory;
    std::unique_ptr<CVornManager> engine;
    std::shared_ptr<ui::Module> skin;
    std::unique_ptr<QWidget> mainDialog;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<FakeOwner> owner;
    ui::ScopedFakeTimers guiTimers;
};

// The record files of a channel on drive C, in name order.
inline std::vector<std::filesystem::path> RecordFiles(SetupRig& rig, int channel)
{
    std::vector<std::filesystem::path> paths;
    const std::filesystem::path root = rig.env.store.Root('C') + "/ORBDATA";
    std::error_code error;
    if (std::filesystem::exists(root, error))
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root, error))
            if (entry.is_regular_file() && entry.path().extension() == ".ORB" &&
                std::stoi(entry.path().filename().string().substr(0, 2)) == channel)
                paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end(), [](const auto& a, const auto& b) { return a.filename() < b.filename(); });
    return paths;
}

// Starts the recording as the window's initialisation does, with `channel`
// recording by hand; its first record file (empty when none came).
inline std::filesystem::path RecordChannel(SetupRig& rig, int channel)
{
    rig.Manager().StartRecording();
    CRecordModeTable::Instance()->SetBits(channel, kReqManual);
    if (!uitest::pumpUntil([&] { return RecordFiles(rig, channel).size() == 1; }))
        return {};
    return RecordFiles(rig, channel)[0];
}

// A record file's header as it stands now (zeros for a short file).
inline ORB_FILE_HEADER RecordedHeader(const std::filesystem::path& path)
{
    ORB_FILE_HEADER header{};
    const std::vector<std::uint8_t> bytes = storetest::ReadFile(path.string());
    if (bytes.size() >= sizeof header)
        std::memcpy(&header, bytes.data(), sizeof header);
    return header;
}

// Whether a record file holds `text` anywhere.
inline bool RecordHolds(const std::filesystem::path& path, const std::string& text)
{
    const std::vector<std::uint8_t> bytes = storetest::ReadFile(path.string());
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// Controls driven as the operator does: the selection or check changes, then
// the control's notification reaches the page.
inline void Choose(ui::Dialog& page, int id, int index)
{
    page.setCurSel(id, index);
    page.command(id, ui::kCbnSelChange);
}
inline void Click(ui::Dialog& page, int id)
{
    page.setChecked(id, !page.isChecked(id));
    page.command(id, ui::kBnClicked);
}

} // namespace setuptest
