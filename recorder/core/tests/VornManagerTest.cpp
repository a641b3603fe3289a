// The engine's lifecycle: creation and teardown orders, failures of each
// creation, the splash and progress, the clock tick and its reboots, the
// schedule callback, the rights check, and a start on the real store.
#include <cstring>
#include <set>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "FourCC.h"
#include "devices/ptz/RecordingSerialDriver.h"
#include "devices/ptz/SerialDriver.h"
#include "platform/Registry.h"
#include "recorder/core/CFrameRateAllocator.h"
#include "recorder/core/CPosixEncodeThread.h"
#include "recorder/core/CRecordModeTable.h"
#include "recorder/core/tests/EngineTestSupport.h"
#include "store/CMasterORBManager.h"
#include "store/IDriveManager.h"
#include "store/IOrb.h"

namespace {

using enginetest::EngineRig;

// The objects in their creation order, with the text a failure to create each leaves.
struct Creation {
    // Must match the name the factory uses, because the tests compare it with the factory's
    // "create" notes and hand it over as failAt.
    const char* name;
    const char* failure;
};
// The order is part of the expectation: when entry i fails, the tests take entries 0 to i - 1 as
// existing. The tour thread is not listed, as it comes after these and only when a channel has a
// tour.
const Creation kCreations[] = {
    {"LoadController", "Failed to create LoadController object."},
    {"Encoders", "Failed to create Encoder object."},
    {"ConfigManager", "Failed to create ConfigManager object."},
    {"DeviceLayer", "Failed to create driver object."},
    {"IoManager", "Failed to create IoManager object."},
    {"DisplayEngine", "Failed to create display object."},
    {"ControlPTZ", "Failed to create ControlPTZ."},
    {"NetManager", "Failed to create network object."},
    {"MasterORBManager", "Failed to create MasterORBManager thread."},
    {"CaptureEngine", "Failed to create display thread."},
    {"Scheduler", "Failed to create scheduler."},
    {"JpegEncoder", "Failed to create IJL"},
    {"UserManager", "Failed to create UserManager"},
    {"RealTimeSoundThread", "Failed to create RealTimeSoundThread"},
    {"MicSound", "Failed to create MicSound"},
    {"MicSound Volume", "Failed to create MicSound Volume"},
    {"SMTPConnector", "Failed to create SMTPConnector"},
};

// The teardown in its order, each step with the object it needs. The tour
// and the mail thread stop first, before the receiver control and the
// display engine they use are deleted.
struct TeardownStep {
    const char* note;
    // Decides whether the step is expected after a partial start: without this object the step
    // must not appear.
    const char* object;
};
// Some objects have two steps. NetManager stops its servers early and is deleted later, after the
// storage manager, and MicSound is muted long before it goes.
const TeardownStep kTeardown[] = {
    {"stop ScenarioThread 2", "ScenarioThread 2"},
    {"stop SMTPConnector mail thread", "SMTPConnector"},
    {"delete RealTimeSoundThread", "RealTimeSoundThread"},
    {"mute MicSound", "MicSound"},
    {"stop NetManager servers", "NetManager"},
    {"delete JpegEncoder", "JpegEncoder"},
    {"delete Scheduler", "Scheduler"},
    {"delete UserManager", "UserManager"},
    {"delete CaptureEngine", "CaptureEngine"},
    {"delete IoManager", "IoManager"},
    {"delete MasterORBManager", "MasterORBManager"},
    {"delete NetManager", "NetManager"},
    {"delete ControlPTZ", "ControlPTZ"},
    {"delete DeviceLayer", "DeviceLayer"},
    {"delete DisplayEngine", "DisplayEngine"},
    {"delete ConfigManager", "ConfigManager"},
    {"delete Encoders", "Encoders"},
    {"delete LoadController", "LoadController"},
    {"delete MicSound", "MicSound"},
    {"delete MicSound Volume", "MicSound Volume"},
    {"delete SMTPConnector", "SMTPConnector"},
    {"delete ScenarioThread 2", "ScenarioThread 2"},
};

// The progress values of a full start and teardown, 43 in all: 4 single ones, 14 from 37 to 50, 6
// more, sixteen times 86, and the last 3.
std::vector<int> FullProgress()
{
    std::vector<int> progress = {25, 30, 33, 35};
    for (int p = 37; p <= 50; ++p)
        progress.push_back(p);
    for (int p : {57, 65, 70, 75, 80, 85})
        progress.push_back(p);
    // The repeats are separate reports of the same value, so a report too many or too few fails
    // the comparison.
    progress.insert(progress.end(), 16, 86);
    for (int p : {87, 88, 89})
        progress.push_back(p);
    return progress;
}

// Switches the tour on for channel 2, which makes the start create "ScenarioThread 2". To be
// called before Start, which loads the settings.
void WithTourOnChannel2(EngineRig& rig)
{
    rig.NewSettings();
    std::uint32_t run[16] = {};
    run[2] = 1;
    // The key has to be spelled as the engine reads it, or the tour stays off and the tour thread
    // is missing from the notes.
    rig.SetValue("Preset", "ScearioRun", run);
}

TEST(VornManagerTest, TheStartAndTheTeardownKeepTheirOrders)
{
    EngineRig rig;
    WithTourOnChannel2(rig);
    ASSERT_TRUE(rig.Start()) << rig.engine->GetLastErrorText();

    std::vector<std::string> created;
    for (const Creation& c : kCreations)
        created.push_back(std::string("create ") + c.name);
    // The tour thread comes last, after the objects in the table, and for channel 2 alone.
    created.push_back("create ScenarioThread 2");
    EXPECT_EQ(rig.factory.notes, created);
    EXPECT_EQ(rig.progress.splash,
              (std::vector<std::string>{"\nLoading Configuration", "\nInitializing DriveManager",
                                        "\nInitializing TimeManager", "\nInitializing Graphic Device",
                                        "\nInitializing Driver", "\nInitializing Encoder", "\nInitializing Scheduler",
                                        "\nInitializing IoManager", "\nInitializing UserManager",
                                        "\nInitializing Receiver", "\nInitializing Memory Address",
                                        "\nInitializing Network Manager", "\nInitializing Sound",
                                        "\nStarting Engine"}));
    EXPECT_EQ(rig.engine->GetLastErrorText(), "No Error");
    EXPECT_EQ(rig.timers.Period(CVornManager::kTimerNetwork), 60000);
    EXPECT_EQ(rig.timers.Period(CVornManager::kTimerMail), 60000);
    EXPECT_TRUE(rig.engine->GetUserManager()->IsLoggedIn()) << "the automatic log-in";

    // Drops the creation notes, so that what remains is the teardown.
    rig.factory.notes.clear();
    // Initialize serves both ways: true starts the engine and false tears it down.
    ASSERT_TRUE(rig.engine->Initialize(false));
    std::vector<std::string> tornDown;
    for (const TeardownStep& step : kTeardown)
        tornDown.push_back(step.note);
    EXPECT_EQ(rig.factory.notes, tornDown);
    // Unlike the notes, the progress list was not cleared, so it covers the start and the teardown
    // together.
    EXPECT_EQ(rig.progress.progress, FullProgress());
    // A period of -1 means that the timer is not running.
    EXPECT_EQ(rig.timers.Period(CVornManager::kTimerNetwork), -1);
    // The getter gives null once the object is deleted, so callers have to expect that after a
    // teardown.
    EXPECT_EQ(rig.engine->GetDeviceLayer(), nullptr);

    // A second teardown finds nothing to do.
    rig.factory.notes.clear();
    rig.engine->Initialize(false);
    EXPECT_TRUE(rig.factory.notes.empty());
}

TEST(VornManagerTest, AFailedCreationEndsTheStartAndTheTeardownRemovesExactlyWhatExists)
{
    // Lets each of the creations fail in turn, on a new rig every time, and tears down what the
    // broken start left behind.
    for (std::size_t failing = 0; failing < std::size(kCreations); ++failing) {
        SCOPED_TRACE(kCreations[failing].name);
        EngineRig rig;
        WithTourOnChannel2(rig);
        rig.factory.failAt = kCreations[failing].name;
        EXPECT_FALSE(rig.Start());
        EXPECT_EQ(rig.engine->GetLastErrorText(), kCreations[failing].failure);

        std::set<std::string> existing;
        // With failing = 3, DeviceLayer, the first three objects exist. Filtering the teardown
        // table by them leaves "delete ConfigManager", "delete Encoders" and "delete
        // LoadController", in that order.
        for (std::size_t i = 0; i < failing; ++i)
            existing.insert(kCreations[i].name);
        std::vector<std::string> expected;
        for (const TeardownStep& step : kTeardown)
            if (existing.count(step.object))
                expected.push_back(step.note);
        // The failed start does not clean up after itself; the objects stay until
        // Initialize(false), whose notes alone are compared.
        rig.factory.notes.clear();
        rig.engine->Initialize(false);
        EXPECT_EQ(rig.factory.notes, expected);
    }
}

TEST(VornManagerTest, TheClockTickShowsTheTimeAndRebootsOnceInTheRebootHour)
{
    EngineRig rig;
    rig.NewSettings();
    // Without this setting the clock tick would not reboot. It has the same 32-bit type with which
    // it is read back at the end.
    rig.SetValue("System", "Auto Reboot", std::int32_t{1});
    ASSERT_TRUE(rig.Start());
    CVornManager& engine = *rig.engine;

    // The fields are year, month, day of the week and day, so 4 is Thursday and 17 is the date.
    SYSTEMTIME now{2026, 12, 4, 17, 2, 59, 58, 0};
    engine.OnClockTick(now);
    EXPECT_EQ(rig.window.dateText, "2026-12-17");
    EXPECT_EQ(rig.window.timeText, "02:59:58");
    // The counts are shown with three digits, padded with zeros.
    EXPECT_EQ(rig.window.networkUsers, "000");
    EXPECT_EQ(rig.window.modemUsers, "000");

    // Every 500 ms from 02:59:58 to 03:00:10.
    int firstReboot = -1;
    for (int half = 0; half < 2 * 12; ++half) {
        // Counts seconds since midnight, two ticks for each. It begins at 10798; half = 4 gives
        // 10800, which is 03:00:00.000, and half = 5 is the same second at 500 ms.
        const int seconds = 2 * 3600 + 59 * 60 + 58 + half / 2;
        now.wHour = static_cast<std::uint16_t>(seconds / 3600);
        now.wMinute = static_cast<std::uint16_t>(seconds / 60 % 60);
        now.wSecond = static_cast<std::uint16_t>(seconds % 60);
        now.wMilliseconds = static_cast<std::uint16_t>(half % 2 * 500);
        // The tick goes on returning 1 after the reboot was requested, so the result does not tell
        // whether one is under way.
        EXPECT_EQ(engine.OnClockTick(now), 1);
        // Keeps the first tick at which a shutdown is seen; later ticks must not move it.
        if (firstReboot < 0 && rig.window.shutdowns > 0)
            firstReboot = seconds;
    }
    // Nineteen more ticks follow within the reboot hour, and none of them asks for a second
    // shutdown.
    EXPECT_EQ(rig.window.shutdowns, 1);
    EXPECT_EQ(rig.window.rebootFlags, 1);
    EXPECT_EQ(firstReboot, 3 * 3600);
    // Both ways to a reboot, by the hour and by a storage error, leave 3 here. StopForExit leaves
    // no value.
    EXPECT_EQ(ReadAppProfileInt("CheckSum", "ErrorCheck"), 3u);
    EXPECT_TRUE(engine.IsExiting());
    // The capture stops before the machine goes down, and the device layer is still there
    // afterwards: a reboot is not a teardown.
    EXPECT_FALSE(engine.GetDeviceLayer()->m_bCaptureRunning);
    EXPECT_EQ(engine.GetDeviceLayer()->m_nWatchDogPulses, 1);
    // The settings were saved on the way.
    std::int32_t reboot = 0;
    // Read from the file and not from the engine, so it shows that the values were written out.
    EXPECT_TRUE(platform::ReadProfileStruct(rig.Path(), "System", "Auto Reboot", reboot));
    EXPECT_EQ(reboot, 1);
}

TEST(VornManagerTest, AStorageErrorLeadsToOneRecordAndOneReboot)
{
    EngineRig rig;
    ASSERT_TRUE(rig.Start());
    CVornManager& engine = *rig.engine;
    // Signalling only marks the error, and the next clock tick acts on it. Two signals before a
    // tick therefore count as one.
    engine.SignalStorageError();
    engine.SignalStorageError();
    // Ten o'clock is outside the reboot hour, so the reboot seen below can come only from the
    // error.
    const SYSTEMTIME now{2026, 12, 4, 17, 10, 0, 0, 0};
    engine.OnClockTick(now);
    // A signal that arrives after the reboot was requested must not start a second one, nor add a
    // second record.
    engine.SignalStorageError();
    engine.OnClockTick(now);
    engine.OnClockTick(now);
    EXPECT_EQ(rig.env.store.Log().Count("System Error Detected. System reboot.", "CVornManager"), 1);
    for (const auto& entry : rig.env.store.Log().Entries())
        if (entry.text == "System Error Detected. System reboot.") {
            EXPECT_EQ(entry.code, 0x10000000u);
            EXPECT_EQ(entry.channel, -1);
            EXPECT_EQ(entry.flag, 0);
        }
    // The operator sees one notice, set to 6000 ms, however many signals and ticks there were.
    EXPECT_EQ(rig.window.notices, 1);
    EXPECT_EQ(rig.window.noticeMs, 6000);
    EXPECT_EQ(rig.window.shutdowns, 1);
    EXPECT_EQ(ReadAppProfileInt("CheckSum", "ErrorCheck"), 3u);
}

TEST(VornManagerTest, TheRebootStopsOnlyTheAllocatorsTimerAndTheTeardownDestroysIt)
{
    EngineRig rig;
    ASSERT_TRUE(rig.Start());
    rig.engine->StartRecording();
    EXPECT_TRUE(rig.engine->IsInitialized());
    // The allocator is a single instance for the process. The pointer is kept to check below that
    // the reboot leaves this very object in place.
    CFrameRateAllocator* allocator = CFrameRateAllocator::Instance();
    EXPECT_EQ(allocator->GetTotal(), 480);
    EXPECT_EQ(allocator->GetAllowedRate(0), 30) << "channel 0 is on";
    EXPECT_EQ(allocator->GetAllowedRate(1), 0);
    EXPECT_EQ(rig.timers.Period(CFrameRateAllocator::kResetTimerId), 1000);

    // The reboot ends the periodic reset but not the allocator, because threads may still be
    // asking it about frames.
    rig.engine->RequestReboot();
    EXPECT_EQ(rig.timers.Period(CFrameRateAllocator::kResetTimerId), -1);
    EXPECT_EQ(CFrameRateAllocator::Instance(), allocator) << "encode threads still use it";
    // The kept allocator still answers, even without its timer.
    EXPECT_TRUE(allocator->TestFrame(0));
    rig.engine->RequestReboot();
    EXPECT_EQ(rig.window.shutdowns, 1) << "only the first request acts";

    rig.engine->Initialize(false);
    allocator = CFrameRateAllocator::Instance();
    // The total tells the new object from the old one, 120 against 480. Comparing pointers would
    // prove nothing, since the address may be used again.
    EXPECT_EQ(allocator->GetTotal(), 120) << "a new allocator after the teardown";
    // The Instance call after the teardown created another allocator, which would otherwise live
    // on into the next test.
    CFrameRateAllocator::DestroyInstance();
}

TEST(VornManagerTest, TheExitStopSavesAndHandsOver)
{
    EngineRig rig;
    ASSERT_TRUE(rig.Start());
    rig.engine->StartRecording();
    rig.engine->StopForExit();
    EXPECT_TRUE(rig.engine->IsExiting());
    // The watchdog is switched off on this path, as the engine will no longer be there to serve
    // it.
    EXPECT_FALSE(rig.window.watchDog);
    EXPECT_EQ(rig.window.shutdowns, 1);
    EXPECT_FALSE(rig.engine->GetDeviceLayer()->m_bCaptureRunning);
    EXPECT_TRUE(platform::PathExists(rig.Path()));
    // On a reboot the engine writes this value itself; here it must still be absent when the
    // engine hands over.
    EXPECT_FALSE(ReadAppProfileInt("CheckSum", "ErrorCheck").has_value()) << "the main dialog writes it";
}

TEST(VornManagerTest, TheScheduleCallbackMapsCellBitsOntoRequests)
{
    for (bool board : {false, true}) {
        SCOPED_TRACE(board ? "display board" : "no display board");
        EngineRig rig;
        // The board flag is in the registry before the start, so it applies to the engine from the
        // beginning.
        if (board) {
            ASSERT_TRUE(platform::Registry().WriteDword(platform::RegistryHive::LocalMachine,
                                                        "System\\CurrentControlSet\\Services\\Prism\\Parameters",
                                                        "DisplayBoard", 1));
        }
        ASSERT_TRUE(rig.Start());
        CVornManager& engine = *rig.engine;
        CRecordModeTable* table = CRecordModeTable::Instance();
        // An operator's request is set first. It must survive each schedule change, which is why
        // the expected modes contain kReqManual.
        table->SetBits(6, kReqManual);
        struct Case {
            std::uint8_t cell;
            bool enabled;
            std::uint8_t mode;
        };
        // Cell bit 1 becomes 0x20, bit 4 becomes 0x40 and bit 2 becomes 0x80, so bits 2 and 4
        // change places and 7 gives 0xE0. The cases share one engine and each replaces the
        // schedule bits of the one before: 4 after 1 leaves 0x40, not 0x60. A disabled schedule
        // clears them whatever the cell says.
        const Case cases[] = {
            {1, true, kReqManual | 0x20}, {4, true, kReqManual | 0x40}, {2, true, kReqManual | 0x80},
            {7, true, kReqManual | 0xE0}, {0, true, kReqManual},        {7, true, kReqManual | 0xE0},
            {7, false, kReqManual},
        };
        for (const Case& c : cases) {
            // Packs both inputs into one number for the failure message: cell 7 shows as 71 when
            // enabled and 70 when disabled.
            SCOPED_TRACE(static_cast<int>(c.cell) * 10 + c.enabled);
            EXPECT_EQ(engine.OnScheduleChannel(6, c.cell, c.enabled), 1);
            EXPECT_EQ(table->GetMode(6), c.mode);
            // Bit 4 of the cell is the motion request, and it counts only while the schedule is
            // enabled. With a display board it is passed on to the board and the device layer;
            // without one both stay 0.
            const bool motion = c.enabled && (c.cell & 4);
            EXPECT_EQ(engine.GetDisplayEngine()->m_nBoardMd[6], board && motion ? 1 : 0);
            // Disabling clears the flag and the mark, not the board's switch.
            if (c.enabled) {
                EXPECT_EQ(engine.GetDeviceLayer()->m_nScheduleMotion[6], board && motion ? 1u : 0u);
            }
        }
        EXPECT_EQ(engine.GetDisplayEngine()->m_byScheduleMark[6], 0) << "cleared when disabled";
        // Channels run from 0 to 15. Number 16 is accepted with the usual result 1 but changes
        // nothing, and above all does not spill into channel 15.
        EXPECT_EQ(engine.OnScheduleChannel(16, 7, true), 1);
        EXPECT_EQ(table->GetMode(15), 0);
    }
}

TEST(VornManagerTest, RightsAreCheckedWithTheMessageOnRequest)
{
    EngineRig rig;
    EXPECT_FALSE(CVornManager::ReadDisplayBoardFlag());
    platform::Registry registry;
    const char* key = "System\\CurrentControlSet\\Services\\Prism\\Parameters";
    registry.WriteDword(platform::RegistryHive::LocalMachine, key, "DisplayBoard", 2);
    // Just the value 1 means that a board is present; 2 is treated like a missing value.
    EXPECT_FALSE(CVornManager::ReadDisplayBoardFlag());
    registry.WriteDword(platform::RegistryHive::LocalMachine, key, "DisplayBoard", 1);
    EXPECT_TRUE(CVornManager::ReadDisplayBoardFlag());
    registry.WriteDword(platform::RegistryHive::CurrentUser, key, "DisplayBoard", 0);
    EXPECT_TRUE(CVornManager::ReadDisplayBoardFlag()) << "the machine hive counts";

    // Make builds the engine without starting it, which is the state in which no user manager
    // exists.
    CVornManager& engine = rig.Make();
    EXPECT_FALSE(engine.CheckUserRight(0, true, 0)) << "no user manager";
    ASSERT_TRUE(engine.Initialize(true));
    // The start has logged record 0 in automatically, so the right is there without a LogIn call.
    EXPECT_TRUE(engine.CheckUserRight(4, true, 0));
    engine.GetUserManager()->LogOut();
    EXPECT_FALSE(engine.CheckUserRight(4, false, 0));
    // Covers two refusals: the silent one just above, and the one without a user manager, which
    // showed no box although a message was requested.
    EXPECT_TRUE(rig.env.messages.Boxes().empty());
    // With a manager but no user, the same question brings up the message.
    EXPECT_FALSE(engine.CheckUserRight(4, true, 0));
    const auto boxes = rig.env.messages.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Access denied.");
    EXPECT_EQ(boxes[0].caption, "Notification");
    EXPECT_EQ(boxes[0].style, platform::kMbOk | platform::kMbIconWarning | platform::kMbTopmost);
}

TEST(VornManagerTest, TheRealStoreGetsTheLoadedDrivesAndTheEncodersTheirSizes)
{
    EngineRig rig("DE");
    rig.NewSettings();
    char dir[33] = "DE";
    rig.SetValue("store", "Record Dir", dir);
    rig.SetValue("store", "Drive Count", std::uint8_t{2});
    rig.SetValue("Store", "Overwrite size", 2.5);
    // Code 2 stands for 320 x 240, 4 for 640 x 480 and 1 for 160 x 120. Channels 1 and 2 differ
    // from the rest, so a size given to the wrong channel would show.
    std::uint8_t codes[16];
    std::fill(std::begin(codes), std::end(codes), 2);
    codes[1] = 4;
    codes[2] = 1;
    rig.SetValue("Driver", "Resolution", codes);
    ASSERT_TRUE(rig.Start()) << rig.engine->GetLastErrorText();

    IDriveManager* drives = nullptr;
    ASSERT_EQ(rig.engine->GetStorageManager()->GetDriveManager(&drives), KVSTATUS_SUCCESS);
    // Room for 26 drive letters and the terminator.
    char letters[27] = {};
    std::uint8_t count = 0;
    ASSERT_EQ(drives->GetStoreDrive(letters, &count), KVSTATUS_SUCCESS);
    EXPECT_STREQ(letters, "DE");
    EXPECT_EQ(count, 2);
    double threshold = 0;
    ASSERT_EQ(drives->GetThreshold(&threshold), KVSTATUS_SUCCESS);
    EXPECT_EQ(threshold, 2.5);

    // An encoder set up for 640 x 480 refuses a 320 x 240 frame and codes its
    // own; one at 320 x 240 codes a 320 x 240 frame; 160 x 120 is no encoder size.
    std::vector<std::uint8_t> frame(640 * 480 * 3 / 2, 128);
    std::vector<std::uint8_t> out(CKV263Encoder::kStorePictureRoom);
    const auto compress = [&](int channel, std::uint32_t bytes) {
        std::uint8_t type = 0;
        // Goes in as the room in the output buffer and is set again on each call, so that one
        // result cannot limit the next. A return of 0 from Compress is a refusal.
        std::uint32_t size = static_cast<std::uint32_t>(out.size());
        return rig.engine->GetEncoder(channel)->Compress(&type, 1, out.data(), &size, frame.data(), bytes, 3);
    };
    EXPECT_EQ(compress(1, 320 * 240 * 3 / 2), 0);
    EXPECT_NE(compress(1, 640 * 480 * 3 / 2), 0);
    EXPECT_NE(compress(0, 320 * 240 * 3 / 2), 0);
    EXPECT_EQ(compress(2, 640 * 480 * 3 / 2), 0);
    EXPECT_EQ(rig.engine->GetCaptureEngine()->GetEncodeThread(1)->GetWidth(), 640);
    // The encode thread of channel 2 does take the height of 120, although its encoder refuses to
    // code.
    EXPECT_EQ(rig.engine->GetCaptureEngine()->GetEncodeThread(2)->GetHeight(), 120);

    // A load while a channel has a record file writes the watermark setting
    // into it: the insert flag and the pattern, 6,913 bytes of type 19.
    CMasterORBManager* store = rig.engine->GetStorageManager();
    // The watermark goes into an open record file, so saving has to begin before the configuration
    // is loaded again.
    ASSERT_EQ(store->StartSave(0, 320, 240, MakeFourCC("KVVD"), 11025, 8), KVSTATUS_SUCCESS);
    CRecordModeTable::Instance()->SetBits(0, kReqManual);
    // A second load, on a running engine; it must work while channel 0 is recording.
    ASSERT_TRUE(rig.engine->LoadConfig(rig.Path()));
    IOrb* orb = nullptr;
    ASSERT_EQ(store->GetCurrentOrb(0, &orb), KVSTATUS_SUCCESS);
    ASSERT_NE(orb, nullptr);
    std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
    ASSERT_EQ(orb->GetRecordData(ORB_TYPE_WATERMARK, 0, &data, &size), KVSTATUS_SUCCESS);
    ASSERT_EQ(size, 6913u);
    // One flag byte comes first, and the pattern of 6912 bytes follows from offset 1, which makes
    // the 6913.
    EXPECT_EQ(data[0], 1);
    EXPECT_EQ(std::memcmp(data + 1, kBuiltInWmPattern, sizeof(WmMask)), 0);
    // The test began this recording itself, so it ends it before the rig is torn down.
    store->StopSave(0);
}

// Engine objects whose start fails at one named step.
class FailingDisplay : public CDisplayEngine {
public:
    // The engine puts this error text behind "Description:" in its own, which is how a test can
    // tell that it was passed on.
    explicit FailingDisplay(std::string step) : m_step(std::move(step)) { m_lastError = "no device"; }
    // Fails just at the step named. With any other name both methods succeed without calling the
    // base class, so this display serves the remaining cases too.
    bool CreateDirectDraw() override { return m_step != "DirectDraw"; }
    bool CreateSourceSurfaces() override { return m_step != "Surfaces"; }

private:
    std::string m_step;
};
class FailingDevice : public CDeviceLayer {
public:
    FailingDevice() { m_lastError = "no board"; }
    bool Open() override { return false; }
};
// No error text is set here: the engine's message for a scheduler that does not start has no
// description. The same holds for the IoManager, user manager, sound, mixer and mail classes.
class FailingScheduler : public CScheduler {
public:
    bool Start(ClockCallback, ChannelCallback) override { return false; }
};
class FailingIo : public CIoManager {
public:
    bool Initialize(CDeviceLayer*, CDisplayEngine*, CConfigManager*) override { return false; }
};
// Takes over the base constructors, because the factory must hand it the engine's timers.
class FailingUsers : public CUserManager {
public:
    using CUserManager::CUserManager;
    bool Initialize() override { return false; }
};
class FailingNet : public CNetManager {
public:
    FailingNet() { m_lastError = "port in use"; }
    bool Create(CMasterORBManager*, CControlPTZ*, CUserManager*) override { return false; }
};
class FailingSound : public CRealTimeSoundThread {
public:
    bool Start() override { return false; }
};
class FailingMixer : public CMixer {
public:
    bool Open(ControlType) override { return false; }
};
class FailingMail : public CSMTPConnector {
public:
    bool Start(CDisplayEngine*) override { return false; }
};

// Creation succeeds for each object, and one of them then fails when it is started. This
// complements failAt of the recording factory, where the object is not created at all.
class StartFailureFactory : public enginetest::RecordingFactory {
public:
    explicit StartFailureFactory(std::string step) : m_step(std::move(step)) {}
    std::unique_ptr<CDisplayEngine> MakeDisplayEngine() override
    {
        return std::make_unique<FailingDisplay>(m_step);
    }
    std::unique_ptr<CDeviceLayer> MakeDeviceLayer() override
    {
        // The qualified call goes straight to EngineFactory, past whatever RecordingFactory does
        // for this object. The other methods below do the same.
        return m_step == "Driver" ? std::make_unique<FailingDevice>() : EngineFactory::MakeDeviceLayer();
    }
    std::unique_ptr<CScheduler> MakeScheduler() override
    {
        return m_step == "Scheduler" ? std::make_unique<FailingScheduler>() : EngineFactory::MakeScheduler();
    }
    std::unique_ptr<CIoManager> MakeIoManager() override
    {
        return m_step == "IoManager" ? std::make_unique<FailingIo>() : EngineFactory::MakeIoManager();
    }
    std::unique_ptr<CUserManager> MakeUserManager(IEngineTimers* timers) override
    {
        return m_step == "UserManager" ? std::make_unique<FailingUsers>(timers)
                                       : EngineFactory::MakeUserManager(timers);
    }
    std::unique_ptr<CNetManager> MakeNetManager() override
    {
        return m_step == "NetManager" ? std::make_unique<FailingNet>() : EngineFactory::MakeNetManager();
    }
    std::unique_ptr<CRealTimeSoundThread> MakeRealTimeSound(ISoundBlockSource* source) override
    {
        return m_step == "Sound" ? std::make_unique<FailingSound>() : EngineFactory::MakeRealTimeSound(source);
    }
    std::unique_ptr<CMixer> MakeMixer(bool volume) override
    {
        // One method makes both mixers, so the flag decides which step name applies; the other
        // mixer is made normally.
        return m_step == (volume ? "MicVolume" : "MicMute") ? std::make_unique<FailingMixer>()
                                                              : EngineFactory::MakeMixer(volume);
    }
    std::unique_ptr<CSMTPConnector> MakeSMTPConnector() override
    {
        return m_step == "Mail" ? std::make_unique<FailingMail>() : EngineFactory::MakeSMTPConnector();
    }

private:
    std::string m_step;
};

TEST(VornManagerTest, AFailingStartStepStopsTheStartOrIsOnlyRecorded)
{
    struct Case {
        const char* step;
        bool started;
        const char* text;
    };
    // The first seven steps are essential and end the start. Sound, the two mixers and mail are
    // extras: the engine runs without them, and the failure shows only in the error text.
    const Case cases[] = {
        {"DirectDraw", false, "Failed to initialize DirectDraw.\n\nDescription:\nno device"},
        {"Surfaces", false, "Failed to initialize DirectSurface.\n\nDescription:\nno device"},
        {"Driver", false, "Failed to initialize device driver.\n\nDescription:\nno board"},
        {"Scheduler", false, "Failed to Initialize Scheduler."},
        {"IoManager", false, "Failed to Initialize IoManager."},
        {"UserManager", false, "Failed to Initialize UserManager."},
        {"NetManager", false, "Failed to initialize NetManager.\n\nDescription:\nport in use"},
        {"Sound", true, "Failed to Initialize Realtime Audio"},
        {"MicMute", true, "Failed to Initialize MicSound"},
        {"MicVolume", true, "Failed to Initialize MicSound Volume"},
        {"Mail", true, "Failed to Initialize SMTPConnector"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        EngineRig rig;
        StartFailureFactory factory(c.step);
        // Built by hand instead of through rig.Start, to pass the factory of this test to the
        // engine.
        rig.engine = std::make_unique<CVornManager>(
            EngineHost{&rig.timers, &rig.window, &rig.progress, &rig.progress, nullptr, &factory});
        EXPECT_EQ(rig.engine->Initialize(true), c.started);
        EXPECT_EQ(rig.engine->GetLastErrorText(), c.text);
        // The capture engine can be asked even after a failed start, since the objects remain
        // until the teardown. It must run only if the start went through.
        EXPECT_EQ(rig.engine->GetCaptureEngine()->IsRunning(), c.started);
        // The factory is declared after the rig and so is destroyed first. The engine holds a
        // pointer to it and has to go before that.
        rig.engine.reset();
    }
}

TEST(VornManagerTest, TheConstructorCreatesTheFolders)
{
    EngineRig rig;
    // Constructs the engine without starting it, so the folders can come only from the
    // constructor.
    rig.Make();
    const std::string install = platform::InstallFolder();
    // The empty name stands for the installation folder itself.
    for (const char* folder : {"", "Config", "Logo", "log", "Images", "tmp"}) {
        SCOPED_TRACE(folder);
        EXPECT_TRUE(platform::IsFolder(install + folder));
        struct stat st {};
        ASSERT_EQ(::stat((install + folder).c_str(), &st), 0);
        // The mask keeps the permission bits. 0750 gives the owner full access, lets the group
        // read and enter, and shuts out everybody else.
        EXPECT_EQ(st.st_mode & 0777, 0750u);
    }
    EXPECT_TRUE(platform::IsFolder(rig.env.store.Root('C') + "/ORBDATA"));
}

TEST(VornManagerTest, AReceiverPortThatCannotBeOpenedIsRecordedAndTheStartGoesOn)
{
    RecordingSerialDriver serialPorts;
    // Replaces the serial driver for the whole process with a local object, so it has to be reset
    // before the test returns.
    serial::SetDriverForTesting(&serialPorts);
    // The missing port comes first, because a port once added stays in the driver for the next
    // round.
    for (bool present : {false, true}) {
        SCOPED_TRACE(present ? "COM2 present" : "COM2 missing");
        if (present)
            serialPorts.AddPort("COM2");
        EngineRig rig;
        rig.NewSettings();
        // The 2 is the port number, which turns up as COM2 in the error text.
        rig.SetValue("RECEIVER", "RECEIVER TYPE", tagRECEIVERTYPE{0, 2});
        // The start succeeds in both rounds: a receiver that cannot be reached is recorded, like
        // the failures of sound and mail.
        ASSERT_TRUE(rig.Start());
        if (present) {
            EXPECT_EQ(rig.engine->GetLastErrorText(), "No Error");
            EXPECT_EQ(serialPorts.OpenCount(), 1);
        } else {
            EXPECT_EQ(rig.engine->GetLastErrorText(),
                      "Failed to initialize Receiver port.\n\nDescription:\nCannot open COM2.");
        }
        // Torn down explicitly, so that the count below can show that the port was closed and not
        // left open.
        rig.engine->Initialize(false);
        EXPECT_EQ(serialPorts.OpenCount(), 0);
    }
    serial::SetDriverForTesting(nullptr);
}

} // namespace
