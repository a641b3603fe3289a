// The log analyser, offscreen: files written by the real logger and crafted
// files in a temporary install folder, the registry stand-in in a temporary
// file, and the program itself for the single-instance rule.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include <QApplication>
#include <QComboBox>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "outside/logger/Logger.h"
#include "platform/Clock.h"
#include "platform/MessageBus.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/testing/TestSupport.h"
#include "tools/common/FileDialog.h"
#include "tools/common/InstanceLock.h"
#include "tools/loganalyser/CAnnalistDlg.h"

namespace {

using platform::testing::MakeFileTime;
using platform::testing::TempFolder;

// Fills in one record as the logger would store it. The thread id is a fixed 0x1234 and the time
// defaults to one known moment, so a caller names just the fields its test looks at.
LOG_RECORD Record(std::uint32_t code, const char* module, int channel, int flag, const char* text,
                  FILETIME time = MakeFileTime(2024, 1, 5, 10, 0, 0))
{
    // Zero-filling first matters because the struct is written to disk byte for byte, and it
    // leaves a zero in the last text byte, which the copy below never reaches.
    LOG_RECORD r{};
    r.dwEventCode = code;
    r.ftTime = time;
    r.nFlag = flag;
    // The full field size is allowed here, so a name as long as the field is stored without a
    // closing zero. The text copy stops one byte short and so stays terminated.
    std::strncpy(r.szModule, module, sizeof r.szModule);
    r.dwThreadId = 0x1234;
    r.nChannel = channel;
    std::strncpy(r.szText, text, sizeof r.szText - 1);
    return r;
}

// Writes the records back to back with no header, then `extra` bytes of filler that stand for a
// cut-off record. The stream closes on return, so a write time set afterwards is not changed again
// by a late flush.
void WriteFile(const std::string& path, const std::vector<LOG_RECORD>& records, std::size_t extra = 0)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const auto& r : records)
        out.write(reinterpret_cast<const char*>(&r), sizeof r);
    out << std::string(extra, 'x');
}

// Sets both the access and the modification time, in whole seconds since 1970. The ASSERT only
// leaves this helper: after a failure the calling test is marked failed but runs on.
void SetWriteTime(const std::string& path, long seconds)
{
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A row that does not exist gives an empty list rather than a crash. Callers that index into the
// result therefore assert the row count or the size first.
QStringList Row(QTreeWidget* list, int row)
{
    QStringList cells;
    QTreeWidgetItem* item = list->topLevelItem(row);
    for (int c = 0; item && c < list->columnCount(); ++c)
        cells << item->text(c);
    return cells;
}

// Runs `action` on the modal dialog that opens next, once it is showing.
void OnNextModal(std::function<void(ui::Dialog*)> action)
{
    // The poller lives on the heap because it must outlast this function: it fires later, inside
    // the event loop of the modal dialog. Call this before the action that opens the dialog, since
    // that action does not return until the dialog is closed.
    auto* poller = new QTimer;
    auto tries = std::make_shared<int>(0);
    poller->setInterval(10);
    QObject::connect(poller, &QTimer::timeout, [poller, tries, action] {
        auto* dialog = qobject_cast<ui::Dialog*>(QApplication::activeModalWidget());
        if (dialog && dialog->isVisible()) {
            // Stopped before the action runs, because the action may start an event loop of its
            // own in which the poller would fire again. Deletion is deferred as the timer is still
            // delivering its own signal.
            poller->stop();
            poller->deleteLater();
            action(dialog);
        } else if (++*tries > 1000) {
            // With a 10 ms interval, the 1001st fruitless poll comes after about ten seconds.
            poller->stop();
            poller->deleteLater();
            ADD_FAILURE() << "no modal dialog opened";
        }
    });
    poller->start();
}

class AnnalistTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The registry must be redirected before the write below, or the install path would go
        // into the registry file in normal use.
        platform::SetRegistryFileForTesting(registryFolder / "registry.ini");
        m_logFolder = install.path() + "/log/";
        std::filesystem::create_directories(m_logFolder);
        platform::Registry().WriteString(platform::RegistryHive::CurrentUser, platform::kSetupKey,
                                         platform::kInstallPathValue, install.path());
    }
    void TearDown() override
    {
        // The folder test's replacement captures its locals by reference, so it must not survive
        // into another test. TearDown also runs when a test body stops at a failed ASSERT.
        tools::SetOpenFileDialogForTesting({});
        platform::SetRegistryFileForTesting("");
    }
    std::string Log(int n) const
    {
        // Two digits with a leading zero: Log(3) gives "Log03.txt", nine characters and the
        // closing zero, which fits the 16 bytes.
        char name[16];
        std::snprintf(name, sizeof name, "Log%02d.txt", n);
        return m_logFolder + name;
    }

    // GoogleTest builds a new fixture for each test, so the folders are not shared between tests.
    TempFolder install{"annalist-install"};
    TempFolder registryFolder{"annalist-registry"};
    std::string m_logFolder;
};

TEST_F(AnnalistTest, ReadsWholeRecordsOldestFileFirst)
{
    // 650 bytes: two records, the last 50 bytes are no record.
    WriteFile(Log(3), {Record(0x10000000, "A", 0, 0, "three-0"), Record(0x10000000, "A", 0, 0, "three-1")}, 50);
    WriteFile(Log(5), {Record(0x10000000, "A", 0, 0, "five-0")});
    ASSERT_EQ(std::filesystem::file_size(Log(3)), 650u);
    // Times are set after both files are written, as writing would replace them with the current
    // time.
    SetWriteTime(Log(3), 2000000);
    SetWriteTime(Log(5), 1000000);

    auto files = CAnnalistDlg::CollectLogFiles(m_logFolder);
    EXPECT_EQ(files, (std::vector<std::string>{Log(5), Log(3)}));
    auto records = CAnnalistDlg::ReadLogRecords(files);
    // 650 / 300 gives two whole records from Log03 and 300 / 300 one from Log05, so three in all.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_STREQ(records[0].szText, "five-0");
    EXPECT_STREQ(records[1].szText, "three-0");
    EXPECT_STREQ(records[2].szText, "three-1");

    // Equal times: the lower number counts as the newer and comes later.
    SetWriteTime(Log(3), 1000000);
    // A file without records is still collected; leaving it out is not the collector's task.
    WriteFile(Log(0), {});
    SetWriteTime(Log(0), 1000000);
    EXPECT_EQ(CAnnalistDlg::CollectLogFiles(m_logFolder), (std::vector<std::string>{Log(5), Log(3), Log(0)}));
}

TEST_F(AnnalistTest, ListsLoggerRecordsInTheThreeViews)
{
    {
        // A fixed clock makes both the time column and the file name predictable: 5 January 2024
        // is a Friday, and the logger writes that day to Log05.txt.
        platform::FakeClock clock(MakeFileTime(2024, 1, 5, 10, 0, 0));
        platform::ScopedClock scoped(clock);
        CLogger* logger = CLogger::Instance();
        logger->SetLogFolderForTesting(m_logFolder);
        // The channel 0xFFFFFFFF is expected back as "-1", while channel 3 below is padded to
        // "03".
        logger->Log(0x10000000, "CVornManager", 0xFFFFFFFF, 0, "Execute Annalist.");
        logger->Log(0x20000001, "CEngine", 3, 0, "Capture failed %d", 7);
        logger->Log(0x20000005, "CEngine", 4, 0, "odd core code");
        logger->Log(0x30000002, "CNetServer", 12, 1, "store detail");
        CLogger::Destroy();
    }
    ASSERT_TRUE(std::filesystem::exists(Log(5))); // a Friday

    CAnnalistDlg dlg;
    // The timer is stopped because this test calls LoadAll itself; a load from the timer as well
    // could disturb the counts.
    dlg.stopTimer(kLoadTimerId);
    dlg.LoadAll();
    // All four records are kept in memory, flagged or not. Filtering happens when a list is
    // filled, which is why view 0 shows three of them and view 2 all four.
    ASSERT_EQ(dlg.Records().size(), 4u);

    QTreeWidget* events = dlg.List(0);
    ASSERT_EQ(events->topLevelItemCount(), 3);
    EXPECT_EQ(Row(events, 0), (QStringList{"0", "2024-01-05,10:00:00.000", "-1", "SYSTEM_PROGRAM", "Execute Annalist."}));
    EXPECT_EQ(Row(events, 1), (QStringList{"1", "2024-01-05,10:00:00.000", "03", "CORE_ERROR", "Capture failed 7"}));
    EXPECT_EQ(Row(events, 2), (QStringList{"2", "2024-01-05,10:00:00.000", "04", "Unknown", "odd core code"}));
    EXPECT_EQ(dlg.itemText(IDC_STATIC_TOTAL), "3");

    // The flagged record only in the hidden view, with thread and module.
    QTreeWidget* secret = dlg.List(2);
    ASSERT_EQ(secret->topLevelItemCount(), 4);
    const QStringList flagged = Row(secret, 3);
    ASSERT_EQ(flagged.size(), 7);
    EXPECT_EQ(flagged[3], "12");
    EXPECT_EQ(flagged[4], "NETWORK_ERROR");
    EXPECT_EQ(flagged[5], "CNetServer");
    EXPECT_EQ(flagged[6], "store detail");
    // Only the shape of the thread cell is checked, "0x" and eight more characters, since the id
    // depends on the run.
    EXPECT_TRUE(flagged[2].startsWith("0x") && flagged[2].size() == 10);
    EXPECT_EQ(dlg.List(1)->topLevelItemCount(), 3);

    // The unknown core code: under "CORE" of the MODULE view, under no single event category.
    dlg.setCurSel(IDC_COMBO_VIEW, 1);
    dlg.command(IDC_COMBO_VIEW, ui::kCbnSelChange);
    EXPECT_FALSE(dlg.List(0)->isVisibleTo(&dlg));
    EXPECT_TRUE(dlg.List(1)->isVisibleTo(&dlg));
    EXPECT_EQ(dlg.itemAs<QComboBox>(IDC_COMBO_CATEGORY)->count(), 4);
    dlg.setCurSel(IDC_COMBO_CATEGORY, 2); // "CORE"
    dlg.command(IDC_COMBO_CATEGORY, ui::kCbnSelChange);
    // Both CEngine records, 0x20000001 and 0x20000005, belong to this class; the class is found
    // even for a code that has no name.
    ASSERT_EQ(dlg.List(1)->topLevelItemCount(), 2);
    EXPECT_EQ(Row(dlg.List(1), 1)[3], "Unknown");
    EXPECT_EQ(dlg.itemText(IDC_STATIC_TOTAL), "2");

    // Choosing the same category again does not refill.
    const int fills = dlg.FillCount();
    dlg.command(IDC_COMBO_CATEGORY, ui::kCbnSelChange);
    EXPECT_EQ(dlg.FillCount(), fills);

    // Back to view 0: its own category (ALL ITEM) and its own count.
    dlg.setCurSel(IDC_COMBO_VIEW, 0);
    dlg.command(IDC_COMBO_VIEW, ui::kCbnSelChange);
    // Each view remembers its own category: view 1 was left at 2, yet view 0 comes back at 0.
    EXPECT_EQ(dlg.curSel(IDC_COMBO_CATEGORY), 0);
    EXPECT_EQ(dlg.itemAs<QComboBox>(IDC_COMBO_CATEGORY)->count(), 13);
    EXPECT_EQ(dlg.itemText(IDC_STATIC_TOTAL), "3");
    int inSingleCategories = 0;
    // Index 0 is ALL ITEM and 1 to 12 are the single codes, which makes the 13 entries. Every step
    // picks a different category, so each one refills the list before its rows are added up.
    for (int category = 1; category <= 12; ++category) {
        dlg.setCurSel(IDC_COMBO_CATEGORY, category);
        dlg.command(IDC_COMBO_CATEGORY, ui::kCbnSelChange);
        inSingleCategories += dlg.List(0)->topLevelItemCount();
    }
    EXPECT_EQ(inSingleCategories, 2); // SYSTEM_PROGRAM and CORE_ERROR, not the unknown code
}

TEST_F(AnnalistTest, UntrustedFieldsShownSafely)
{
    LOG_RECORD r = Record(0x10000005, "", 2, 0, "");
    // memcpy replaces the terminated name with 20 letters that fill the field to its last byte. A
    // reader relying on a closing zero would run on into other memory.
    std::memcpy(r.szModule, "ABCDEFGHIJKLMNOPQRST", 20); // no zero within the field
    std::memset(r.szText, 'm', sizeof r.szText);         // no zero within the field
    // With all 64 bits set the value is above 0x7FFFFFFFFFFFFFFF, the limit for a FILETIME that
    // can be converted to a date.
    r.ftTime = FILETIME{0xFFFFFFFF, 0xFFFFFFFF};         // not a valid FILETIME
    WriteFile(Log(1), {r});

    CAnnalistDlg dlg;
    dlg.stopTimer(kLoadTimerId);
    dlg.LoadAll();
    // View 2 is used because it has the module column, which view 0 lacks.
    const QStringList row = Row(dlg.List(2), 0);
    ASSERT_EQ(row.size(), 7);
    EXPECT_EQ(row[1], "0000-00-00,00:00:00.000");
    EXPECT_EQ(row[5], "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(row[6], QString(256, 'm'));
}

TEST_F(AnnalistTest, LoadsOnceFromTheTimerAndAnswersTheBringToFrontMessage)
{
    WriteFile(Log(2), {Record(0x30000000, "CNet", 1, 0, "login")});
    CAnnalistDlg dlg;
    dlg.show();
    // The timer is left running here, and qWaitFor processes events so that it can fire. The 10000
    // ms are an upper limit, not a fixed delay.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.Records().size() == 1; }, 10000));
    EXPECT_EQ(dlg.List(0)->topLevelItemCount(), 1);

    dlg.showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.isMinimized(); }, 10000));
    // Only wParam 1 asks for the front.
    const platform::MessageId toFront = platform::RegisterMessage(kAnnalistToFrontMessage);
    platform::BroadcastMessage(toFront, 0);
    // Events are processed for a while before the check; without this the window would still be
    // minimized simply because the message had not been handled.
    QTest::qWait(100);
    EXPECT_TRUE(dlg.isMinimized());
    platform::BroadcastMessage(toFront, kAnnalistToFront);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dlg.isMinimized(); }, 10000));
}

// The program itself, as the recorder's Maintenance page finds it: the
// message sent from another process (this one) brings its window to the
// front, as its test hook reports.
TEST_F(AnnalistTest, TheProgramAnswersTheBringToFrontMessageOfAnotherProcess)
{
    TempFolder runtime("annalist-runtime");
    ::chmod(runtime.path().c_str(), 0700);
    platform::testing::ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", runtime.path().c_str());
    const std::string hook = runtime / "hook.txt";
    // Counts the lines equal to `text`, reading the hook file afresh on each call. While the file
    // does not exist the count is 0, so it can be polled from the start.
    const auto lines = [&](const std::string& text) {
        std::ifstream file(hook);
        int count = 0;
        for (std::string line; std::getline(file, line);)
            count += line == text ? 1 : 0;
        return count;
    };
    platform::ChildProcess program;
    // env sets the variables and then becomes the program, so the child handle refers to the
    // analyser itself. The registry file is the fixture's, which names an install folder and so
    // keeps the file dialog from opening.
    ASSERT_TRUE(program.Start("/usr/bin/env", {"SENTRY_REGISTRY=" + registryFolder / "registry.ini",
                                               "QT_QPA_PLATFORM=offscreen", std::string(kAnnalistTestHook) + "=" + hook,
                                               ANNALIST_EXE}));
    // Nothing may be sent before "ready", as the program does not take messages from other
    // processes until then.
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return lines("ready") == 1; }, std::chrono::seconds(30)));
    const platform::MessageId toFront = platform::RegisterMessage(kAnnalistToFrontMessage);
    // A message for another purpose is taken, and changes nothing.
    EXPECT_EQ(platform::SendMessageToAll(toFront, 0, 0), 1);
    EXPECT_EQ(platform::SendMessageToAll(toFront, kAnnalistToFront, 0), 1);
    EXPECT_TRUE(platform::testing::WaitUntil([&] { return lines("front") == 1; }, std::chrono::seconds(30)));
    // The window is already in front by now, yet the message must be reported again, taking the
    // count from 1 to 2.
    EXPECT_EQ(platform::SendMessageToAll(toFront, kAnnalistToFront, 0), 1);
    EXPECT_TRUE(platform::testing::WaitUntil([&] { return lines("front") == 2; }, std::chrono::seconds(30)));
    EXPECT_TRUE(program.End(std::chrono::seconds(10)));
    // Closed while the runtime folder and its environment value still exist; both go away when the
    // test returns.
    platform::CloseMessageBus();
}

TEST_F(AnnalistTest, ListsFollowTheRightEdgeOfTheWindow)
{
    CAnnalistDlg dlg;
    dlg.stopTimer(kLoadTimerId);
    EXPECT_FALSE(dlg.windowIcon().isNull());
    dlg.show();
    const QRect before = dlg.List(0)->geometry();
    dlg.resize(760, 480);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.width() == 760; }, 10000));
    // The two hidden lists are checked too, since a list must already have the right size when its
    // view is chosen after a resize.
    for (int view = 0; view < 3; ++view) {
        const QRect r = dlg.List(view)->geometry();
        EXPECT_EQ(r.left(), before.left());
        EXPECT_EQ(r.top(), before.top());
        EXPECT_EQ(r.bottom(), before.bottom());
        // QRect::right() is left + width - 1, so the 1 is added back to get the true edge: 744 + 1
        // = 745 = 760 - 15.
        EXPECT_EQ(r.right() + 1, 760 - 15);
    }
}

TEST_F(AnnalistTest, HiddenViewAfterTheAccessCode)
{
    WriteFile(Log(0), {Record(0x10000000, "A", 0, 0, "plain"), Record(0x10000001, "B", 0, 9, "flagged")});
    CAnnalistDlg dlg;
    dlg.stopTimer(kLoadTimerId);
    dlg.LoadAll();
    dlg.show();
    auto* views = dlg.itemAs<QComboBox>(IDC_COMBO_VIEW);

    // A wrong code: the message, the dialog stays; Cancel then adds nothing.
    {
        platform::testing::RecordingMessageSink boxes;
        bool stayed = false;
        // Armed before the key press, because keyClick returns only after the password dialog has
        // closed.
        OnNextModal([&](ui::Dialog* password) {
            // Differs from the default code only in its capital first letter, so the comparison
            // must respect case.
            password->setItemText(IDC_EDIT_PASSWORD, "Plumbed7151");
            password->command(ui::kIdOk);
            // Read before Cancel, which closes the dialog in any case.
            stayed = password->isVisible();
            password->command(ui::kIdCancel);
        });
        QTest::keyClick(&dlg, Qt::Key_F11, Qt::ControlModifier);
        EXPECT_TRUE(stayed);
        ASSERT_EQ(boxes.Boxes().size(), 1u);
        EXPECT_EQ(boxes.Boxes()[0].text, "Invalid password.");
        EXPECT_EQ(boxes.Boxes()[0].caption, "Error");
        EXPECT_EQ(views->count(), 2);
    }

    // The code is the registry value when there is one.
    platform::Registry().WriteString(platform::RegistryHive::CurrentUser, platform::kSetupKey, kAnnalistCodeValue,
                                     "s3cret");
    // The value was written after the main dialog was built and after one failed attempt, so the
    // code has to be looked up at each Ctrl+F11 and not kept from the start.
    OnNextModal([](ui::Dialog* password) {
        password->setItemText(IDC_EDIT_PASSWORD, "s3cret");
        password->command(ui::kIdOk);
    });
    QTest::keyClick(&dlg, Qt::Key_F11, Qt::ControlModifier);
    ASSERT_EQ(views->count(), 3);
    EXPECT_EQ(views->itemText(2), "SECRET");

    dlg.setCurSel(IDC_COMBO_VIEW, 2);
    dlg.command(IDC_COMBO_VIEW, ui::kCbnSelChange);
    EXPECT_TRUE(dlg.List(2)->isVisibleTo(&dlg));
    // Both records count here, including the one with flag 9.
    EXPECT_EQ(dlg.itemText(IDC_STATIC_TOTAL), "2");
    EXPECT_EQ(dlg.itemAs<QComboBox>(IDC_COMBO_CATEGORY)->count(), 16);
    EXPECT_EQ(dlg.itemAs<QComboBox>(IDC_COMBO_CATEGORY)->itemText(1), "[SYSTEM]");
}

TEST_F(AnnalistTest, WithoutInstallPathTheFileDialogChoosesTheFolder)
{
    // Removes what SetUp stored, so that LogFolder has to go on to the file dialog.
    platform::Registry().DeleteValue(platform::RegistryHive::CurrentUser, platform::kSetupKey,
                                     platform::kInstallPathValue);
    // Must be set before DefaultInstallFolder is called below, so that the expected default lies
    // inside the temporary folder.
    platform::testing::ScopedEnv data("XDG_DATA_HOME", (install / "data").c_str());
    TempFolder other("annalist-other");
    WriteFile(other / "Log04.txt", {Record(0x10000000, "A", 0, 0, "elsewhere")});

    struct Case {
        // No value stands for a cancelled dialog.
        std::optional<std::string> chosen;
        std::string folder;
    };
    const std::string defaultFolder = platform::DefaultInstallFolder() + "log/";
    // Cancelling gives the default folder. A path ending in ".TXT" gives its own folder although
    // the file on disk is "Log04.txt", so the case of the extension does not matter. A ".log" file
    // is turned down in favour of the default.
    const Case cases[] = {
        {std::nullopt, defaultFolder},
        {other / "Log04.TXT", other.path() + "/"},
        {other / "notes.log", defaultFolder},
    };
    for (const Case& c : cases) {
        std::vector<tools::OpenFileRequest> asked;
        // Captures `asked` and `c` of this pass by reference; the next pass installs a new
        // replacement before LogFolder is called again.
        tools::SetOpenFileDialogForTesting([&](const tools::OpenFileRequest& request) {
            asked.push_back(request);
            return c.chosen;
        });
        CAnnalistDlg dlg;
        dlg.stopTimer(kLoadTimerId);
        EXPECT_EQ(dlg.LogFolder(), c.folder);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].startFolder, defaultFolder);
        EXPECT_EQ(asked[0].defaultExtension, "txt");
    }
}

TEST_F(AnnalistTest, SecondInstanceEndsAtOnce)
{
    TempFolder runtime("annalist-runtime");
    platform::testing::ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().c_str());
    tools::InstanceLock first;
    ASSERT_TRUE(first.Acquire("Annalist"));
    // A second lock object is refused even within the same process, so holding `first` is enough
    // to stand for a running instance.
    tools::InstanceLock again;
    EXPECT_FALSE(again.Acquire("Annalist"));

    QProcess second;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The child must see the same runtime folder, or it would not meet the lock held here.
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.path()));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    second.setProcessEnvironment(environment);
    second.start(ANNALIST_EXE, {});
    // An instance that failed to notice the lock would sit in its modal dialog, so the wait is
    // limited to 30 seconds.
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    // Finding another instance is not an error, hence 0. The exit status is checked first because
    // the code means nothing after a crash.
    EXPECT_EQ(second.exitCode(), 0);
}

} // namespace
