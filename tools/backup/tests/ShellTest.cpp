// The program shell: install folder, "Play", the fixed window, Exit during a
// backup; and the places and texts of the form and the device dialog.
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>

#include "BackupFixture.h"
#include "tools/backup/CBackupMainDlg.h"

namespace backuptest {
namespace {

using namespace backup;

// Fixture for the main dialog's tests. BackupTest supplies the install folder, the form and the
// messages that the tests read back.
class ShellTest : public BackupTest {
protected:
    // The program starter and the failure switches are static, so they would outlive the dialog
    // and reach the next test. They are reset here before the base class takes its own state down.
    void TearDown() override
    {
        CBackupMainDlg::SetProgramStarterForTesting(nullptr);
        CBackupMainDlg::SetFailuresForTesting(false, false);
        BackupTest::TearDown();
    }
    // Writes the value that CBackupApp::ReadInstallPath looks up, so call it before building a
    // dialog from that path.
    void SetInstallPath(const std::string& text)
    {
        platform::Registry().WriteString(platform::RegistryHive::CurrentUser, platform::kSetupKey,
                                         platform::kInstallPathValue, text);
    }
};

// Checks Play twice: with a real child process, which shows what the program receives, and then
// with a replaced starter, which shows the exact path and what a failed start does.
TEST_F(ShellTest, PlayStartsTheSearchProgramOfTheInstallFolderWithoutArguments)
{
    SetInstallPath(install.path()); // stored without a trailing slash
    EXPECT_EQ(CBackupApp::ReadInstallPath(), install.path() + "/");
    // A real start: the program writes its arguments next to itself.
    const std::string program = install.path() + "/Sifter";
    // The script writes its argument count, so "0" and a newline proves that none were passed. It
    // finds its folder through $0, so the file lands in the install folder whatever the working
    // folder is.
    storetest::WriteFile(program, "#!/bin/sh\necho \"$#\" > \"$(dirname \"$0\")/started\"\n");
    ::chmod(program.c_str(), 0755);
    CBackupMainDlg dialog(CBackupApp::ReadInstallPath());
    ASSERT_TRUE(dialog.OnInitDialog());
    dialog.Form()->command(IDC_PLAY);
    // The program runs as a separate process and may write its file after the command has
    // returned, so the test polls instead of reading once.
    EXPECT_TRUE(platform::testing::WaitUntil(
        [&] { return platform::testing::ReadWholeFile(install.path() + "/started") == "0\n"; }));

    std::vector<std::string> started;
    // From here on no process is started. The function only records the path it was given, and its
    // false result stands for a start that failed.
    CBackupMainDlg::SetProgramStarterForTesting([&](const std::string& path) {
        started.push_back(path);
        return false; // a start that fails shows nothing
    });
    dialog.Form()->command(IDC_PLAY);
    // The single entry also shows that a failed start is not tried again, and that the slash added
    // to the stored folder is not doubled.
    EXPECT_EQ(started, std::vector<std::string>{install.path() + "/Sifter"});
    EXPECT_TRUE(Messages().empty());
}

// The working folder belongs to the whole process, so the test notes it first and goes back to it
// before it checks anything.
TEST_F(ShellTest, WithoutARegistryValueTheCurrentFolderIsTheInstallFolder)
{
    char buffer[4096];
    ASSERT_NE(::getcwd(buffer, sizeof buffer), nullptr);
    const std::string previous = buffer;
    platform::testing::TempFolder here{"backup-cwd"};
    ASSERT_EQ(::chdir(here.path().c_str()), 0);
    const std::string folder = CBackupApp::ReadInstallPath();
    // Going back at once keeps a later failed assertion from leaving the process in a temporary
    // folder that is about to be removed.
    ASSERT_EQ(::chdir(previous.c_str()), 0);
    EXPECT_EQ(folder, here.path() + "/");
    std::vector<std::string> started;
    CBackupMainDlg::SetProgramStarterForTesting([&](const std::string& path) {
        started.push_back(path);
        return true;
    });
    CBackupMainDlg dialog(folder);
    ASSERT_TRUE(dialog.OnInitDialog());
    dialog.Form()->command(IDC_PLAY);
    EXPECT_EQ(started, std::vector<std::string>{here.path() + "/Sifter"});
}

// Uses two dialogs, one initialised before a recorder is registered and one after, to show that
// each keeps the CD button state that fits its own start.
TEST_F(ShellTest, TheWindowStays800By600AndOffersCdBackupOnlyWithARecorder)
{
    CBackupMainDlg dialog(install.path());
    ASSERT_TRUE(dialog.OnInitDialog());
    dialog.show();
    EXPECT_EQ(dialog.windowTitle().toStdString(), "DVR Safekeep");
    EXPECT_EQ(dialog.size(), QSize(800, 600));
    // Asks for a larger window and lets pending events run, so that a late layout or resize would
    // show up in the checks below.
    dialog.resize(1000, 700);
    QApplication::processEvents();
    EXPECT_EQ(dialog.size(), QSize(800, 600));
    EXPECT_EQ(dialog.Form()->geometry(), QRect(0, 0, 800, 600));
    EXPECT_FALSE(dialog.Form()->itemAs<QPushButton>(IDC_CD_BACKUP)->isEnabled());

    platform::testing::TempFolder out{"backup-shell"};
    // Names a disc image file as the recorder, so no real drive is needed. The first dialog is
    // already initialised at this point, the second is not.
    platform::Registry().WriteString(platform::RegistryHive::CurrentUser, platform::kSetupKey, kRecordersValue,
                                     "stdio:" + out.path() + "/disc.iso");
    CBackupMainDlg withRecorder(install.path());
    ASSERT_TRUE(withRecorder.OnInitDialog());
    EXPECT_TRUE(withRecorder.Form()->itemAs<QPushButton>(IDC_CD_BACKUP)->isEnabled());
    // A backup-style lock and unlock of the controls must bring the CD button back when there is a
    // recorder.
    withRecorder.Form()->EnableControls(false);
    withRecorder.Form()->EnableControls(true);
    EXPECT_TRUE(withRecorder.Form()->itemAs<QPushButton>(IDC_CD_BACKUP)->isEnabled());
    // The registry now names a recorder, yet enabling the controls of the earlier dialog must not
    // switch its button on.
    dialog.Form()->EnableControls(true);
    EXPECT_FALSE(dialog.Form()->itemAs<QPushButton>(IDC_CD_BACKUP)->isEnabled());
}

// The first switch makes the form fail and the second the window. Each dialog gets just one of
// them, so the two messages come in that order, one per dialog.
TEST_F(ShellTest, FailuresToBuildTheWindowSaySoAndClose)
{
    CBackupMainDlg::SetFailuresForTesting(true, false);
    CBackupMainDlg noForm(install.path());
    EXPECT_FALSE(noForm.OnInitDialog());
    CBackupMainDlg::SetFailuresForTesting(false, true);
    CBackupMainDlg noWindow(install.path());
    EXPECT_FALSE(noWindow.OnInitDialog());
    EXPECT_EQ(Messages(), (std::vector<std::string>{"Failed to Create Safekeep OBJ...", "Failed to Initialize GUI....."}));
    EXPECT_EQ(noWindow.Form(), nullptr);
}

TEST_F(ShellTest, ExitDuringABackupStopsItReleasesTheLoggerAndEnds)
{
    CBackupMainDlg dialog(install.path());
    ASSERT_TRUE(dialog.OnInitDialog());
    dialog.show();
    // A QPointer turns null when its object is deleted, which lets the end of the test check the
    // form's destruction without touching freed memory.
    QPointer<CBackupFormDlg> form2 = dialog.Form();
    // Answers the folder dialog with the fixture's root for 'T', so the command below runs without
    // an operator.
    CBackupFormDlg::SetFolderDialogForTesting([this] { return std::optional<std::string>(env.Root('T')); });
    form2->command(IDC_SELECT_FOLDER);
    // Selects the first child of the first top-level entry, which gives the add command something
    // to put in the backup list.
    form2->Tree()->setCurrentItem(form2->Tree()->topLevelItem(0)->child(0));
    form2->command(IDC_ADD);
    std::atomic<int> copies{0};
    StartSlowedBackup(*form2, copies);
    form2->command(IDC_EXIT);
    // A count of one means that no further file was copied once Exit had been given.
    EXPECT_EQ(copies.load(), 1);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), ui::kIdOk);
    // The logger was released: its test sink is gone, so this record is not seen.
    const auto before = env.Log().Entries().size();
    CLogger::Instance()->Log(0, "Backup", 0xFFFFFFFFu, 0, "after exit");
    EXPECT_EQ(env.Log().Entries().size(), before);
    // Objects passed to deleteLater go only when their DeferredDelete event is delivered. No event
    // loop runs here, so the test delivers those events itself.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(form2.isNull());
    dialog.CloseAll(); // a second run is harmless
}

// Expected place of one control. A null text means that the text is not compared, as for lists,
// progress bars and values that depend on the machine.
struct Place {
    int id;
    int x, y, width, height;
    const char* text;
};

TEST_F(ShellTest, FormAndDeviceDialogControlsSitAtTheirRectanglesWithTheirTexts)
{
    const std::vector<Place> form_places = {
        {1002, 8, 33, 206, 383, "Data List"},           {1003, 15, 48, 190, 357, nullptr},
        {1007, 234, 50, 60, 25, ">>"},                  {1008, 234, 90, 60, 25, "<<"},
        {1009, 234, 130, 60, 25, "<<<<"},               {1037, 237, 170, 60, 20, "YUV"},
        {1038, 237, 190, 60, 20, "RGB"},                {1024, 234, 220, 60, 50, "Play"},
        {1018, 234, 280, 60, 40, "Start\nBackup"},      {1019, 234, 330, 60, 35, "Stop\nBackup"},
        {1025, 315, 33, 466, 383, "Backup List"},       {1005, 324, 48, 447, 357, nullptr},
        {1026, 9, 425, 775, 140, "Backup and Progress"}, {1020, 18, 445, 150, 20, "Select Backup Folder"},
        {1023, 178, 445, 120, 20, "CD Backup"},         {1021, 308, 445, 210, 20, ""},
        {1022, 308, 475, 210, 20, ""},                  {1029, 550, 445, 120, 20, "Backup Size :"},
        {1012, 650, 440, 120, 20, "0.00 MB"},           {1030, 550, 475, 120, 20, "Free Size :"},
        {1013, 650, 470, 120, 20, nullptr},             {1014, 18, 480, 150, 40, "Folder : "},
        {1015, 80, 476, 220, 20, "C:\\"},               {1027, 18, 515, 175, 20, "Backup Progress"},
        {1016, 160, 508, 400, 20, nullptr},             {1028, 18, 540, 175, 20, "File Progress"},
        {1017, 160, 533, 400, 20, nullptr},             {1001, 694, 2, 80, 30, "&Exit"},
    };
    for (const Place& p : form_places) {
        // Adds the control's id to any failure inside the loop, since the rectangles alone would
        // not tell which row was wrong.
        SCOPED_TRACE(p.id);
        QWidget* w = form->item(p.id);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->geometry(), QRect(p.x, p.y, p.width, p.height));
        if (p.text) {
            EXPECT_EQ(form->itemText(p.id).toStdString(), p.text);
        }
    }
    EXPECT_TRUE(form->isChecked(IDC_YUV));
    EXPECT_FALSE(form->item(IDC_STOP)->isEnabled());
    EXPECT_TRUE(form->itemAs<QLineEdit>(IDC_FOLDER)->isReadOnly());
    auto* header = List()->headerItem();
    const char* columns[] = {"Time", "Channel", "Size", "Location"};
    const int widths[] = {160, 63, 80, 350};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(header->text(i).toStdString(), columns[i]);
        EXPECT_EQ(List()->columnWidth(i), widths[i]);
    }

    CCdDeviceDlg dialog(nullptr);
    dialog.OnInitDialog();
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Select CD Backup Device");
    EXPECT_EQ(dialog.size(), QSize(500, 240));
    const std::vector<Place> device_places = {
        {1031, 10, 10, 480, 100, nullptr},  {1034, 20, 120, 200, 15, " Contain BackupPlayer (7 MB)"},
        {1036, 40, 120, 50, 15, "FREE :"},  {1032, 95, 120, 120, 15, "0 MB"},
        {1035, 240, 120, 50, 15, "Total :"}, {1033, 300, 130, 120, 15, "0 MB"},
        {1, 140, 140, 80, 25, "OK"},        {2, 315, 140, 80, 25, "Cancel"},
    };
    for (const Place& p : device_places) {
        SCOPED_TRACE(p.id);
        QWidget* w = dialog.item(p.id);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->geometry(), QRect(p.x, p.y, p.width, p.height));
        if (p.text) {
            EXPECT_EQ(dialog.itemText(p.id).toStdString(), p.text);
        }
        // Picks out 1032, 1033, 1035 and 1036, the size figures and their captions. The list 1031,
        // the option 1034 and the buttons 1 and 2 stay shown.
        const bool hidden = p.id >= 1032 && p.id != 1034;
        // isHidden reports the control's own flag. The dialog is never shown here, so isVisible
        // would be false for every control and prove nothing.
        EXPECT_EQ(w->isHidden(), hidden);
    }
    auto* list = dialog.itemAs<QTreeWidget>(IDC_DEVICE_LIST);
    const char* deviceColumns[] = {"Device Name", "Type", "Device Path"};
    const int deviceWidths[] = {230, 100, 160};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(list->headerItem()->text(i).toStdString(), deviceColumns[i]);
        EXPECT_EQ(list->columnWidth(i), deviceWidths[i]);
    }
    // Before any choice the row is -1 and the player option is off.
    EXPECT_EQ(dialog.ChosenRow(), -1);
    EXPECT_FALSE(dialog.PlayerOption());
}

} // namespace
} // namespace backuptest
