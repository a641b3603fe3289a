#pragma once
// The surveillance window over a running engine with 16 cameras: the
// machine's sound card simulated and kept, the alarm sounds recorded, the
// network manager's adapter reads counted, the receiver on a recording
// serial port, optionally the screen's display engine; and helpers to reach
// cells and controls.
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include "RecordingSerialDriver.h"
#include "ScreenTestSupport.h"
#include "recorder/core/CDisplayEngine.h"
#include "recorder/core/CUserManager.h"
#include "recorder/core/SimulatedSoundCard.h"
#include "media/SoundOutput.h"
#include "recorder/screen/CScreenDisplay.h"
#include "ui/controls/CCoordinateManager.h"
#include "ui/controls/CSkinButton.h"
#include "ui/controls/CSkinStatic.h"

namespace windowtest {

class RecordingSounds : public IAlarmSounds {
public:
    void PlayResource(int waveId, bool) override { played.push_back(waveId); }
    void PlayFile(const std::string&, bool) override {}
    std::vector<int> played;
};

// Counts the adapter reads of the address check (and finds no adapter).
class CountingNetManager : public CNetManager {
public:
    explicit CountingNetManager(std::atomic<int>* reads) : m_reads(reads) {}

protected:
    bool ReadAdapters(_AI&) override
    {
        ++*m_reads;
        return false;
    }

private:
    std::atomic<int>* m_reads;
};

class WindowFactory : public enginetest::RecordingFactory {
public:
    std::shared_ptr<sound::ISoundCard> SoundCard() override { return card; }
    std::unique_ptr<CDisplayEngine> MakeDisplayEngine() override
    {
        if (screenDisplay)
            return std::make_unique<CScreenDisplay>();
        return RecordingFactory::MakeDisplayEngine();
    }
    std::unique_ptr<CNetManager> MakeNetManager() override
    {
        return std::make_unique<CountingNetManager>(&adapterReads);
    }
    // The live sound on the WAV back end (the machine may have no sound card).
    std::unique_ptr<CRealTimeSoundThread> MakeRealTimeSound(ISoundBlockSource* source) override
    {
        return std::make_unique<CRealTimeSoundThread>(
            source, [file = liveSoundFile] { return std::make_unique<WavSoundDevice>(file, false); });
    }
    std::unique_ptr<CScenarioThread> MakeScenarioThread(int channel) override
    {
        ++toursMade;
        return RecordingFactory::MakeScenarioThread(channel);
    }
    void Note(std::string_view step) override
    {
        RecordingFactory::Note(step);
        if (onNote)
            onNote(step);
    }

    std::shared_ptr<sound::SimulatedSoundCard> card = std::make_shared<sound::SimulatedSoundCard>();
    bool screenDisplay = false;
    std::string liveSoundFile;
    std::atomic<int> adapterReads{0};
    int toursMade = 0;
    std::function<void(std::string_view)> onNote; // after each step of the start and the teardown
};

// An account with these right bytes, restricted to `channels` when any are given (or when `restricted`).
inline USERINFO Account(const char* id, const char* password, std::initializer_list<int> rights,
                        std::initializer_list<int> channels = {}, bool restricted = false)
{
    USERINFO record{};
    record.bEnable = 1;
    std::strcpy(record.szUserID, id);
    std::strcpy(record.szPassword, password);
    for (int right : rights)
        record.byRight[right] = 1;
    record.byRestrict = restricted || channels.size() ? 1 : 0;
    for (int channel : channels)
        record.byChannel[channel] = 1;
    return record;
}

class WindowTest : public ::testing::Test {
protected:
    WindowTest()
    {
        serial::SetDriverForTesting(&serialPorts);
        serialPorts.AddPort("COM1");
    }
    ~WindowTest() override
    {
        dialog.reset();
        if (app)
            app->ExitInstance();
        app.reset();
        serial::SetDriverForTesting(nullptr);
    }

    // 16 cameras on; the main dialog and its window started; the cover open.
    void Start(bool screenDisplay = false)
    {
        factory.screenDisplay = screenDisplay;
        factory.liveSoundFile = rig.env.store.Folder() + "/live.wav";
        const std::string path = rig.env.SettingsPath();
        std::uint32_t channels[kChannelCount];
        std::fill(std::begin(channels), std::end(channels), 1u);
        ASSERT_TRUE(platform::WriteProfileStruct(path, "System", "ConfigVersion", kConfigVersion));
        ASSERT_TRUE(platform::WriteProfileStruct(path, "Driver", "Channel", channels));
        ASSERT_TRUE(platform::WriteProfileStruct(path, "SYstem", "MaxWindow", maxWindow));
        ASSERT_TRUE(platform::WriteProfileStruct(path, "RECEIVER", "RECEIVER TYPE", tagRECEIVERTYPE{33, 1}));
        SentryAppHooks hooks;
        hooks.factory = &factory;
        hooks.sounds = &sounds;
        screentest::StartMainDialog(rig, app, dialog, hooks);
        ASSERT_TRUE(dialog && dialog->Window() && dialog->Window()->IsInitialized());
        W().OpenCover(true);
    }

    CVornWindow& W() { return *dialog->Window(); }
    CVornManager& E() { return *W().Engine(); }
    CDisplayEngine& D() { return *E().GetDisplayEngine(); }
    CUserManager& Users() { return *E().GetUserManager(); }
    CSkinButton* Button(int id) { return W().itemAs<CSkinButton>(id); }
    // A mouse click on a skinned button (check buttons change their state on the release).
    void Click(int id)
    {
        const QPoint centre = Button(id)->rect().center();
        uitest::mousePress(Button(id), centre);
        uitest::mouseRelease(Button(id), centre);
        uitest::pumpEvents();
    }
    int StateOf(int id) { return W().itemAs<CSkinStatic>(id)->GetState(); }
    std::vector<int> PageMarks()
    {
        std::vector<int> states;
        for (int i = 0; i < 4; ++i)
            states.push_back(StateOf(CVornWindow::kFirstPageMark + i));
        return states;
    }
    // The middle of a cell of the current layout in window coordinates.
    QPoint CellCentre(int slotInPage)
    {
        const CCoordinateManager& m = *dialog->CoordinateManager();
        ui::Rect video;
        m.GetVideoRect(&video);
        const int layout = D().GetSplitMode();
        return {video.left + m.m_nCellX[layout][slotInPage] + m.m_nCellW[layout][slotInPage] / 2,
                video.top + m.m_nCellY[layout][slotInPage] + m.m_nCellH[layout][slotInPage] / 2};
    }
    // Logs the table's account `id` in (the table replaces the installation's).
    void LogInAs(const std::vector<USERINFO>& accounts, const char* id, const char* password)
    {
        USERINFO table[kUserCount] = {};
        for (std::size_t i = 0; i < accounts.size(); ++i)
            table[i] = accounts[i];
        ASSERT_TRUE(Users().SetUserTable(table));
        Users().LogOut();
        ASSERT_TRUE(Users().LogIn(id, password));
    }
    std::vector<platform::testing::RecordingMessageSink::Box> Boxes() { return rig.env.messages.Boxes(); }

    std::int32_t maxWindow = 1; // [System] MaxWindow
    screentest::ScreenRig rig;
    WindowFactory factory;
    RecordingSounds sounds;
    RecordingSerialDriver serialPorts;
    std::unique_ptr<CSentryApp> app;
    std::unique_ptr<CSentryDlg> dialog;
};

// Runs `act` on the modal dialog of type T once the command has opened it;
// the dialog is cancelled afterwards should `act` have left it open.
template <class T>
bool WhileOpen(const std::function<void()>& command, const std::function<void(T&)>& act)
{
    bool seen = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        seen = true;
        act(*dialog);
        if (dialog->isVisible())
            dialog->endDialog(ui::kIdCancel);
    });
    command();
    return seen;
}

} // namespace windowtest
