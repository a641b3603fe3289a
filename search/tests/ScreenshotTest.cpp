// Reference pictures of the search program's windows (offscreen, 800 x 600
// windows): the folder dialog, the loading splash and the panel before any
// hour is loaded.
#include "SifterTestSupport.h"

#include "platform/Drives.h"
#include "search/shell/CBackupFolderDlg.h"
#include "search/panel/CDisplay.h"
#include "search/panel/CDvrPManager.h"
#include "search/shell/CFolderTreeCtrl.h"
#include "search/shell/CSifterApp.h"
#include "search/shell/CSifterDlg.h"

namespace {

using namespace siftertest;

TEST(SifterScreenshots, TheFolderDialog)
{
    Installation installation;
    // The same drives and desktop on every machine.
    platform::ScopedDriveTable noStoreDrives{platform::DriveTable()};
    const std::string mounts = installation.Path("mounts");
    std::ofstream(mounts) << "proc /proc proc rw 0 0\n/dev/sda1 / ext4 rw 0 0\n/dev/sdb1 /usr ext4 rw 0 0\n";
    CFolderTreeCtrl::SetMountTableForTesting(mounts);
    const std::string home = installation.Path("home");
    std::filesystem::create_directories(home + "/Desktop");
    std::filesystem::create_directories(installation.Path("config"));
    std::ofstream(installation.Path("config/user-dirs.dirs")) << "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n";
    ScopedEnv homeEnv("HOME", home.c_str());
    ScopedEnv configEnv("XDG_CONFIG_HOME", installation.Path("config").c_str());

    CBackupFolderDlg dialog;
    CFolderTreeCtrl::SetMountTableForTesting("");
    ASSERT_EQ(dialog.Tree()->DesktopItem()->text(0), QStringLiteral("Desktop"));
    ASSERT_EQ(dialog.Tree()->DrivesItem()->childCount(), 2);
    CompareShot(uitest::render(&dialog), "folder-dialog");
}

TEST(SifterScreenshots, TheLoadingSplashAndTheEmptyPanel)
{
    ASSERT_NE(Skin(), nullptr);
    Installation installation;
    CSifterApp app{CountingHooks()};
    app.ParseCommandLine({"-Y"});
    CSifterDlg dialog(&app);
    dialog.SetInstallPath(installation.install);
    dialog.ShowLoadingSplash(true);
    ASSERT_NE(dialog.Splash(), nullptr);
    EXPECT_EQ(dialog.Splash()->GetText(), QStringLiteral("Sifter Loading..."));
    CompareShot(dialog.Splash()->Render(), "loading-splash");
    dialog.ShowLoadingSplash(false);
    EXPECT_EQ(dialog.Splash(), nullptr);

    ASSERT_TRUE(dialog.OnInitDialog());
    ASSERT_EQ(dialog.size(), QSize(800, 600));
    // The presentation thread has put the display's first picture (every
    // cell without video) on the screen.
    ui::VideoWidget* video = dialog.GetPanel()->GetDisplay()->VideoWidget();
    ASSERT_NE(video, nullptr);
    ASSERT_TRUE(WaitForPresentations(&dialog, video));
    CompareShot(uitest::render(&dialog), "empty-panel");
}

} // namespace
