// The Maintenance page: the system and version texts, the file list, the
// data check and reboot settings with their Apply, and the log analyser's
// launch.
#include <sys/stat.h>
#include <sys/utsname.h>
#include <utime.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include <QRegularExpression>
#include <QTreeWidget>

#include "PageTestSupport.h"
#include "platform/MessageBus.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "recorder/core/AppStart.h"
#include "recorder/core/CDeviceLayer.h"
#include "recorder/core/CUserManager.h"
#include "recorder/core/SettingsFile.h"
#include "recorder/setup/CConfigMaintenancePage.h"
#include "recorder/setup/MaintenanceInfo.h"

namespace {

// "%d MB (free) /  %d MB (total)", whole.
bool IsMemoryText(const std::string& text)
{
    // Anchored at both ends, so extra text fails. The two blanks after the slash are part of the
    // format. The expression is static and compiled only once.
    static const QRegularExpression form(QStringLiteral(R"(^\d+ MB \(free\) /  \d+ MB \(total\)$)"));
    return form.match(QString::fromStdString(text)).hasMatch();
}

using setuptest::PageTest;
using Page = CConfigMaintenancePage;
// Index of the Maintenance page's tab, passed to Show<Page> together with the page type.
constexpr int kTab = 5;

// These texts are stored as fixed blocks of bytes. The buffer starts zeroed, and strnlen keeps the
// result within it even when the stored block has no terminator.
std::string Information(const std::string& path, const char* key)
{
    char text[255] = {};
    ReadSettings(path, [&](const platform::ProfileFile& file) {
        file.GetStruct("Information", key, std::as_writable_bytes(std::span(text)));
    });
    return std::string(text, strnlen(text, sizeof text));
}

// The result starts at -1, which differs from every value the tests expect, so it cannot be
// mistaken for a stored 0.
std::int32_t Value(const std::string& path, const char* section, const char* key)
{
    std::int32_t value = -1;
    ReadSettings(path, [&](const platform::ProfileFile& file) { file.GetStruct(section, key, value); });
    return value;
}

void WriteFile(const std::string& path, std::size_t bytes)
{
    // The temporary stream is closed at the end of the statement, so the file has its full size
    // when the caller goes on.
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
}

class MaintenancePageTest : public PageTest {
protected:
    // Logs the current user out first; a null id leaves it at that, with nobody logged in. The
    // ASSERT ends only this helper, so a failed login is reported but the calling test continues.
    void LogIn(const char* id)
    {
        CUserManager* users = rig.Manager().GetUserManager();
        users->LogOut();
        if (id) {
            ASSERT_TRUE(users->LogIn(id, id));
        }
    }
};

TEST(MaintenanceInfo, MemoryAndBoardTexts)
{
    EXPECT_EQ(MemoryText(1536ull << 20, 4096ull << 20), "1536 MB (free) /  4096 MB (total)");
    // One byte short of a megabyte gives 0: sizes are rounded down, never to the nearest.
    EXPECT_EQ(MemoryText((1ull << 20) - 1, 3ull << 20), "0 MB (free) /  3 MB (total)");
    EXPECT_TRUE(IsMemoryText(MemoryText())) << MemoryText();
    // The number is the board type followed by the channels in two digits: type 1 with 16 channels
    // gives 116, type 0 with 4 gives 004. An unknown type shows its channels in brackets instead.
    // The figure after the plus sign is 1 with a sound card and 0 without.
    const struct {
        int type;
        bool display;
        int channels, audio;
        bool card;
        const char* text;
    } boards[] = {
        {1, false, 16, 4, true, "SentryCap-116 Audio 4+1Ch"},
        {4, true, 16, 8, false, "SentryView Octa-416 Audio 8+0Ch"},
        {0, false, 4, 0, false, "SentryCap Lite-004 Audio 0+0Ch"},
        {255, false, 16, 4, true, "Unknown(16 Ch) Audio 4+1Ch"},
        {5, true, 1, 2, true, "Unknown(1 Ch) Audio 2+1Ch"},
    };
    for (const auto& b : boards)
        EXPECT_EQ(BoardTypeText(b.type, b.display, b.channels, b.audio, b.card), b.text);
    const std::string cpu = ProcessorBrandText();
    EXPECT_FALSE(cpu.empty());
    // The processor's own name may be padded with blanks in front; the page must not show them.
    EXPECT_NE(cpu.front(), ' ');
}

TEST(MaintenanceInfo, FileListHasOnlyReadableFilesInItsOrder)
{
    platform::testing::TempFolder folder("sentry-files");
    const std::string install = folder.path() + "/";
    // The files are created in another order than the list shows them, so neither creation order
    // nor the folder's own order can pass the test by chance.
    WriteFile(install + "libVault.so", 5000);
    WriteFile(install + "Sentry", 2048);
    WriteFile(install + "libCourier.so", 1023);
    WriteFile(install + "ippi20.dll", 100); // the original's file: no row of ours
    std::filesystem::create_directory(install + "libStir.so"); // not a file
    // tm counts years from 1900 and months from 0, so 2 is March. With tm_isdst at -1, mktime
    // works out summer time itself, and the expected text is the same local time in any zone.
    std::tm when = {};
    when.tm_year = 2026 - 1900;
    when.tm_mon = 2;
    when.tm_mday = 7;
    when.tm_hour = 8;
    when.tm_min = 5;
    when.tm_isdst = -1;
    const utimbuf times{std::mktime(&when), std::mktime(&when)};
    // Has to follow the writing of the file, which would otherwise set the time to now.
    ASSERT_EQ(::utime((install + "Sentry").c_str(), &times), 0);

    const std::vector<ProgramFileRow> rows = ListProgramFiles(install);
    // Five entries were made and three are rows: the file that is not on the list and the folder
    // with a library's name are left out.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].path, install + "Sentry");
    EXPECT_EQ(rows[0].size, " 2 KB");
    EXPECT_EQ(rows[0].time, "2026-03-07 08:05");
    EXPECT_EQ(rows[1].path, install + "libVault.so");
    // Whole kilobytes, rounded down: 5000 / 1024 gives 4, and 1023 bytes below gives 0.
    EXPECT_EQ(rows[1].size, " 4 KB");
    EXPECT_EQ(rows[2].path, install + "libCourier.so");
    EXPECT_EQ(rows[2].size, " 0 KB");
}

TEST_F(MaintenancePageTest, ShowsTheSystemTheVersionsAndTheInstalledFiles)
{
    // The files must be there before the dialog opens, since the page lists what it finds in the
    // install folder.
    WriteFile(rig.Manager().m_strInstallPath + "Sentry", 4096);
    WriteFile(rig.Manager().m_strInstallPath + "libHarbor.so", 10240);
    auto dialog = Open();
    Page* page = Show<Page>(*dialog, kTab);
    ASSERT_NE(page, nullptr);
    CDeviceLayer& device = *rig.Manager().GetDeviceLayer();
    EXPECT_EQ(page->itemText(Page::kIdOs).toStdString(), COsVersion().GetVersionText());
    EXPECT_EQ(page->itemText(Page::kIdCpu).toStdString(), ProcessorBrandText());
    EXPECT_TRUE(IsMemoryText(page->itemText(Page::kIdRam).toStdString()));
    EXPECT_EQ(page->itemText(Page::kIdSystemVersion).toStdString(), FormatVersionText(kSentryProductVersion));
    EXPECT_EQ(page->itemText(Page::kIdVideoVersion).toStdString(), device.GetCaptureLibraryVersion());
    // No audio library here: written as the display line writes it.
    ASSERT_EQ(device.GetAudioLibraryVersion(), "Not installed");
    EXPECT_EQ(page->itemText(Page::kIdAudioVersion), "Not Installed");
    EXPECT_EQ(page->itemText(Page::kIdDisplayVersion), "Not Installed") << "no display board";
    // The system's name and release, within its box.
    struct utsname system {};
    ASSERT_EQ(::uname(&system), 0);
    EXPECT_EQ(page->itemText(Page::kIdOs).toStdString(), std::string(system.sysname) + " " + system.release);
    // The release name varies from machine to machine, so the width is measured in the control's
    // own font instead of being limited to a number of characters.
    EXPECT_LE(page->item(Page::kIdOs)->fontMetrics().horizontalAdvance(page->itemText(Page::kIdOs)),
              page->item(Page::kIdOs)->width());
    EXPECT_EQ(page->itemText(Page::kIdBoardType).toStdString(),
              BoardTypeText(device.GetBoardType(), false, device.GetChannelCount(), device.GetAudioChannelCount(),
                            device.IsSoundCardReady()));

    auto* list = page->itemAs<QTreeWidget>(Page::kIdFileList);
    // Only the two files written above are listed; programs missing from the folder get no row,
    // not even an empty one.
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(list->headerItem()->text(0), "FileName");
    EXPECT_EQ(list->headerItem()->text(1), "Size");
    EXPECT_EQ(list->headerItem()->text(2), "File Time");
    EXPECT_EQ(list->columnWidth(0), 300);
    EXPECT_EQ(list->topLevelItem(0)->text(0).toStdString(), rig.Manager().m_strInstallPath + "Sentry");
    EXPECT_EQ(list->topLevelItem(0)->text(1), " 4 KB");
    EXPECT_EQ(list->topLevelItem(1)->text(1), " 10 KB");
    dialog->OnCancelButton();
}

TEST_F(MaintenancePageTest, TheLogAnalyserButtonNeedsItsRight)
{
    const struct {
        const char* user;
        bool enabled;
    } cases[] = {{"morel", true}, {"tansy", false}, {nullptr, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user ? c.user : "nobody");
        // The login comes before the dialog is opened, and every case gets a dialog of its own, so
        // the button shows the rights of that user from the start.
        LogIn(c.user);
        auto dialog = Open();
        Page* page = Show<Page>(*dialog, kTab);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->item(Page::kIdLaunchAnnalist)->isEnabled(), c.enabled);
        dialog->OnCancelButton();
    }
}

TEST_F(MaintenancePageTest, DataCheckOffDisablesTheModesAndKeepsTheMode)
{
    // Stored as check on, mode 0. The radio index runs the other way round from the stored mode: 0
    // is the full check, which is the second button, index 1.
    ASSERT_TRUE(WriteVerify(rig.SettingsPath(), {1, 0}));
    auto dialog = Open();
    Page* page = Show<Page>(*dialog, kTab);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->isChecked(Page::kIdCheckStart));
    EXPECT_EQ(page->radioIndex(Page::kIdCheckNormal), 1) << "full check";
    EXPECT_TRUE(page->item(Page::kIdCheckNormal)->isEnabled());
    Click(*page, Page::kIdCheckStart);
    EXPECT_FALSE(page->item(Page::kIdCheckNormal)->isEnabled());
    EXPECT_FALSE(page->item(Page::kIdCheckFull)->isEnabled());
    // Switching the check off only greys the buttons. The selected mode stays and is written again
    // at Apply, so it is back when the check is switched on later.
    EXPECT_EQ(page->radioIndex(Page::kIdCheckNormal), 1);
    EXPECT_EQ(page->CheckMode(), 0);
    dialog->OnApplyButton();
    const VerifySettings verify = ReadVerify(rig.SettingsPath());
    EXPECT_EQ(verify.checkStart, 0);
    EXPECT_EQ(verify.checkMode, 0);
}

TEST_F(MaintenancePageTest, ApplyWritesTheFourValuesAndTheWholeFileWithTheInformationTexts)
{
    const std::string path = rig.SettingsPath();
    auto dialog = Open();
    Page* page = Show<Page>(*dialog, kTab);
    ASSERT_NE(page, nullptr);
    // The hour can be chosen only once automatic reboot is on, so the check box is clicked before
    // the combo is used.
    EXPECT_FALSE(page->item(Page::kIdRebootTime)->isEnabled());
    Click(*page, Page::kIdAutoReboot);
    EXPECT_TRUE(page->item(Page::kIdRebootTime)->isEnabled());
    // The index of the entry is the hour itself, so 5 shows as "5 o'clock" and is stored as 5.
    page->setCurSel(Page::kIdRebootTime, 5);
    page->command(Page::kIdRebootTime, ui::kCbnSelChange);
    EXPECT_EQ(page->itemText(Page::kIdRebootTime), "5 o'clock");
    Click(*page, Page::kIdCheckFull);
    const std::string os = page->itemText(Page::kIdOs).toStdString();
    dialog->OnApplyButton();

    // Apply has to change the running manager as well as the file; the lines below read the same
    // two values back from disk.
    EXPECT_EQ(rig.Manager().m_nAutoReboot, 1);
    EXPECT_EQ(rig.Manager().m_nRebootTime, 5);
    EXPECT_EQ(Value(path, "System", "Auto Reboot"), 1);
    EXPECT_EQ(Value(path, "System", "Auto RebootTime"), 5);
    // The data check was not touched in this test: it is on by default, and Apply writes it along
    // with the rest.
    EXPECT_EQ(Value(path, "Verify", "CheckStart"), 1);
    EXPECT_EQ(Value(path, "Verify", "CheckMode"), 0);
    EXPECT_EQ(Information(path, "OS Type"), os);
    EXPECT_EQ(Information(path, "CPU Type"), ProcessorBrandText());
    EXPECT_TRUE(IsMemoryText(Information(path, "Ram Usage")));
    EXPECT_EQ(Information(path, "System Version"), FormatVersionText(kSentryProductVersion));
    EXPECT_EQ(Information(path, "Video Version"), rig.Manager().GetDeviceLayer()->GetCaptureLibraryVersion());
    // The whole file: the other owners' keys are there too.
    EXPECT_EQ(Value(path, "UserManager", "EnableAutoLogIn"), 1);
}

// The real log analyser, offscreen, with the installation's registry; its
// test hook says when it takes messages from other processes and when it
// came to the front.
class AnnalistLaunchTest : public MaintenancePageTest {
protected:
    // A runtime directory has to be closed to other users, so the rights are set before the base
    // class starts anything that might use it.
    void SetUp() override
    {
        ::chmod(runtime.path().c_str(), 0700);
        MaintenancePageTest::SetUp();
    }
    // Runs before the members are destroyed, so the program is ended and the message bus closed
    // while the runtime folder and the environment they rely on still exist.
    void TearDown() override
    {
        rig.Manager().m_annalist.Close();
        platform::CloseMessageBus();
    }
    // Counts whole lines equal to the text. A log that does not exist yet gives 0, so the tests
    // can poll before the program has written anything.
    int Lines(const std::string& text) const
    {
        std::ifstream file(hookLog);
        int count = 0;
        for (std::string line; std::getline(file, line);)
            count += line == text;
        return count;
    }

    // The order of these members matters: the log path and the first two variables are built from
    // this folder, so it must be declared before them. All of them are set before SetUp runs, and
    // the launched program inherits the environment.
    platform::testing::TempFolder runtime{"sentry-run"};
    std::string hookLog = runtime.path() + "/annalist.log";
    platform::testing::ScopedEnv runtimeEnv{"XDG_RUNTIME_DIR", runtime.path().c_str()};
    platform::testing::ScopedEnv hookEnv{"SENTRY_ANNALIST_TEST_HOOK", hookLog.c_str()};
    platform::testing::ScopedEnv platformEnv{"QT_QPA_PLATFORM", "offscreen"};
    platform::testing::ScopedEnv registryEnv{"SENTRY_REGISTRY", (rig.env.store.Folder() + "/registry.ini").c_str()};
};

TEST_F(AnnalistLaunchTest, ASecondLaunchBringsTheRunningOneToTheFront)
{
#if !defined(ANNALIST_PROGRAM)
    GTEST_SKIP() << "the log analyser is not built in this tree";
#else
    // The program under its own name (a copy, so that the process keeps it).
    const std::string program = rig.Manager().m_strInstallPath + "Annalist";
    // FindProcesses searches for the name "Annalist", so the copy must carry that name whatever
    // the built program is called.
    std::filesystem::copy_file(ANNALIST_PROGRAM, program);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    ASSERT_TRUE(platform::Registry().WriteString(platform::RegistryHive::CurrentUser, platform::kSetupKey,
                                                 platform::kInstallPathValue, rig.Manager().m_strInstallPath));
    LogIn("morel");
    auto dialog = Open();
    Page* page = Show<Page>(*dialog, kTab);
    ASSERT_NE(page, nullptr);
    Click(*page, Page::kIdLaunchAnnalist);
    // Waits until the program says it takes messages. A second press before that point could find
    // a process that cannot yet be told to come to the front.
    ASSERT_TRUE(uitest::pumpUntil([&] { return Lines("ready") == 1; }));
    EXPECT_EQ(rig.env.store.Log().Count("Execute Annalist.", "CVornManager"), 1);

    // The second press must reach the running program: the log gains a "front" line, while the
    // count of "ready", the process list and the manager's own log entry all stay at one.
    Click(*page, Page::kIdLaunchAnnalist);
    ASSERT_TRUE(uitest::pumpUntil([&] { return Lines("front") == 1; }));
    EXPECT_EQ(Lines("ready"), 1) << "no second instance was started";
    EXPECT_EQ(platform::FindProcesses("Annalist").size(), 1u);
    EXPECT_EQ(rig.env.store.Log().Count("Execute Annalist.", "CVornManager"), 1);

    // Once it has ended, the next press starts it again.
    rig.Manager().m_annalist.Quit();
    // Asserted because the next press is a new start only if the old process is really gone;
    // otherwise it would just be brought to the front again.
    ASSERT_TRUE(rig.Manager().m_annalist.Wait(10000));
    Click(*page, Page::kIdLaunchAnnalist);
    // The hook log still holds the first start, so the new one shows as the second "ready" line.
    ASSERT_TRUE(uitest::pumpUntil([&] { return Lines("ready") == 2; }));
    EXPECT_EQ(rig.env.store.Log().Count("Execute Annalist.", "CVornManager"), 2);
    dialog->OnCancelButton();
#endif
}

TEST_F(AnnalistLaunchTest, AMissingProgramIsOnlyLogged)
{
    LogIn("morel");
    auto dialog = Open();
    Page* page = Show<Page>(*dialog, kTab);
    ASSERT_NE(page, nullptr);
    // No program was copied into the install folder here, so the launch must fail. The operator
    // sees no message box; the log entry is the only trace.
    Click(*page, Page::kIdLaunchAnnalist);
    EXPECT_EQ(rig.env.store.Log().Count("Failed to execute Annalist.", "CVornManager"), 1);
    EXPECT_TRUE(rig.env.messages.Boxes().empty());
    dialog->OnCancelButton();
}

TEST_F(MaintenancePageTest, ReferencePicture)
{
    // This user has the right to the log analyser, so its button appears enabled in the picture.
    LogIn("morel");
    auto dialog = Open();
    Page* page = Show<Page>(*dialog, kTab);
    ASSERT_NE(page, nullptr);
    // The machine's own texts and the files' times differ from machine to
    // machine: fixed texts stand in for them in the picture.
    page->setItemText(Page::kIdOs, QStringLiteral("Linux 6.1 Build 0"));
    page->setItemText(Page::kIdCpu, QStringLiteral("Example CPU @ 2.00GHz"));
    page->setItemText(Page::kIdRam, QStringLiteral("1536 MB (free) /  4096 MB (total)"));
    page->setItemText(Page::kIdSystemVersion, QStringLiteral("2.1 Build 0035a"));
    // No program files were written to the install folder in this test, so the file list has no
    // sizes or times that could differ from the reference.
    EXPECT_EQ(CompareShot(*dialog, "setup_maintenance.png"), "");
    dialog->OnCancelButton();
}

} // namespace
