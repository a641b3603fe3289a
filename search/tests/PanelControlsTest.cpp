// The panel's controls without a loaded hour: the captions, keys that do
// nothing, the split layouts with their page lamps, "Next Channel", the cover
// buttons, "Image Save" before a load and the watermark viewer's start.
#include <filesystem>
#include <fstream>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QWheelEvent>

#include "PageLampShots.h"
#include "PanelMouseInput.h"
#include "PanelTestHost.h"
#include "SifterTestSupport.h"

#include "search/panel/CDisplay.h"
#include "search/panel/CDvrPManager.h"
#include "ui/controls/CSkinButton.h"
#include "ui/controls/CSkinStatic.h"
#include "ui/testing/CommonDialogsDouble.h"

namespace {

using namespace siftertest;

// These tests drive a panel that has loaded no hour, through button clicks and made-up mouse,
// wheel and key events, and read the result from the display, the controls and the recorded
// message boxes. Each test makes its own panel, checks that it is ready and picks a layout before
// it looks up points on screen. The mouse tests mark all channels as playing by hand, and the
// picture saving test also fills in the loaded time, so no recordings are needed.
class PanelControls : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(Skin(), nullptr);
        window.resize(800, 600);
    }
    // An empty name means the fixture's own install folder. Readiness is left to the caller,
    // because ASSERT macros can't be used in a function that returns a value.
    std::unique_ptr<CDvrPManager> Make(const std::string& install = {})
    {
        auto panel = std::make_unique<CDvrPManager>(&window, install.empty() ? installation.install : install);
        panel->CreatePanel(0, 0, 800, 600, &window, &host);
        return panel;
    }
    // Qt ignores click() on a disabled button, so a click without effect can also mean a disabled
    // control. Events are pumped afterwards so that queued work is done before the caller checks.
    static void Click(CDvrPManager& panel, int id)
    {
        auto* button = panel.itemAs<QAbstractButton>(id);
        ASSERT_NE(button, nullptr) << id;
        button->click();
        uitest::pumpEvents();
    }
    // Asks for the control's own hidden flag. isVisible() would be false for all controls while
    // the parent window is not shown, as in most of these tests.
    static bool Shown(CDvrPManager& panel, int id) { return !panel.item(id)->isHidden(); }
    static std::vector<int> Lamps(CDvrPManager& panel)
    {
        std::vector<int> states;
        for (int id = CDvrPManager::kIdPageLampFirst; id < CDvrPManager::kIdPageLampFirst + 4; ++id)
            states.push_back(panel.itemAs<CSkinStatic>(id)->GetState());
        return states;
    }

    Installation installation;
    platform::testing::RecordingMessageSink boxes;
    // The parent handed to each panel. Panels are locals of the tests, so they are destroyed
    // before this window and the host.
    QWidget window;
    // A hidden start: a visible one loads today's hour of its own a second
    // after the panel is ready, which on these empty stores opens the calendar.
    TestHost host{3, true};
};

TEST_F(PanelControls, CaptionsComeFromTheStringTableAndKeysChangeNothing)
{
    auto panel = Make();
    ASSERT_TRUE(panel->IsReady()) << panel->GetLastErrorText();
    // Written with plain ids, so a changed id shows up as a wrong caption. The hour buttons run in
    // order: 0:00 is on 1211 and 23:00 on 1211 + 23 = 1234.
    const std::pair<int, const char*> captions[] = {
        {1095, "All Channel Play X2"}, {1098, "Play X2"},     {1211, "0:00~0:59"},
        {1234, "23:00~23:59"},         {1127, "Single Screen"}, {1134, "16 Split Screen"},
        {1135, "Next Screen"},         {1309, "Cover Off"},   {1255, "Cover On"},
        {1199, "Water Mark Viewer"},   {1104, "Capture Image"}, {1107, "Play Next Frame"},
    };
    for (const auto& [id, text] : captions)
        EXPECT_EQ(panel->itemAs<CSkinButton>(id)->text().toStdString(), text) << id;

    // Keys on the panel; no control takes the focus, so none gets a key.
    window.show();
    // Starts from the 16-cell layout, so a key that pressed a split button or left the view would
    // show as a changed layout.
    Click(*panel, CDvrPManager::kIdSplitFirst + 7);
    for (int id : panel->itemIds())
        EXPECT_EQ(panel->item(id)->focusPolicy(), Qt::NoFocus) << id;
    const int layout = panel->GetDisplay()->GetSplitMode();
    ASSERT_EQ(layout, 7);
    for (int key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Escape, Qt::Key_Right}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        // sendEvent hands the key straight to the panel, whatever has the focus.
        QCoreApplication::sendEvent(panel.get(), &press);
        QCoreApplication::sendEvent(panel.get(), &release);
    }
    uitest::pumpEvents();
    EXPECT_EQ(panel->GetDisplay()->GetSplitMode(), layout);
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(PanelControls, SplitButtonsSetTheLayoutThePreviousFrameButtonAndThePageLamps)
{
    // The lamp pictures: the first cell of the strip is the page on screen.
    constexpr int kLit = 0;
    constexpr int kOff = 1;
    auto panel = Make();
    ASSERT_TRUE(panel->IsReady()) << panel->GetLastErrorText();
    CDisplay* display = panel->GetDisplay();
    struct Case {
        int button;
        int layout;
        bool previousFrame;
    };
    // The layout is the button's id less 1127, for example 1134 gives 7. The previous-frame button
    // is enabled in layouts 0 and 1 and disabled in 2, 6 and 7; the order of the cases makes it
    // change both ways.
    for (const Case& c : {Case{1129, 2, false}, Case{1128, 1, true}, Case{1134, 7, false}, Case{1127, 0, true},
                          Case{1133, 6, false}}) {
        Click(*panel, c.button);
        EXPECT_EQ(display->GetSplitMode(), c.layout) << c.button;
        EXPECT_EQ(panel->item(CDvrPManager::kIdPrevFrame)->isEnabled(), c.previousFrame) << c.button;
        if (c.layout == 0)
            EXPECT_EQ(Lamps(*panel), (std::vector<int>{kOff, kOff, kOff, kOff}));
        else
            EXPECT_EQ(Lamps(*panel), (std::vector<int>{kLit, kOff, kOff, kOff})) << c.button;
    }
    // The quad view's pages: "Next Channel" moves the page and its lamp,
    // and the selected channel is put on the page when the view begins.
    display->SelectChannel(9);
    Click(*panel, 1128);
    EXPECT_EQ(display->GetPage(), 0);
    // In channel order, channel 9 would be on the third page. The view opens on the first page all
    // the same, and the selection moves to its first cell.
    EXPECT_EQ(display->GetSelectedChannel(), display->ChannelOfCell(0));
    Click(*panel, CDvrPManager::kIdNextChannel);
    EXPECT_EQ(display->GetPage(), 1);
    EXPECT_EQ(Lamps(*panel), (std::vector<int>{kOff, kLit, kOff, kOff}));
    // Three more clicks go from page 1 to 2, then 3, then back to 0, as sixteen channels fill four
    // pages of four.
    Click(*panel, CDvrPManager::kIdNextChannel);
    Click(*panel, CDvrPManager::kIdNextChannel);
    Click(*panel, CDvrPManager::kIdNextChannel);
    EXPECT_EQ(display->GetPage(), 0);
    EXPECT_EQ(Lamps(*panel), (std::vector<int>{kLit, kOff, kOff, kOff}));
}

// What the operator sees: no lamp lit in the single view, the lamp of the
// page on screen in the split views.
TEST_F(PanelControls, ThePageLampsLightThePageOnScreen)
{
    auto panel = Make();
    ASSERT_TRUE(panel->IsReady()) << panel->GetLastErrorText();
    // This reads the lamps from the rendered pixels, not from their state numbers, so a wrong lamp
    // picture is caught even when the state is right.
    const LampViews views = ShowLampViews(*panel);
    EXPECT_EQ(views.lit, ExpectedLampViews());
    CompareShot(views.picture, "page-lamps");
}

TEST_F(PanelControls, NextChannelInTheSingleViewGoesToTheNextChannelWithAPicture)
{
    auto panel = Make();
    ASSERT_TRUE(panel->IsReady()) << panel->GetLastErrorText();
    CDisplay* display = panel->GetDisplay();
    Click(*panel, 1127);
    ASSERT_EQ(display->GetSplitMode(), 0);
    // "Next Channel" goes by the picture flags in this view, so they are all cleared before the
    // test sets its own.
    display->SetPictureFlags(0);
    display->SelectChannel(3);
    // Only the selected channel has a picture: nothing changes.
    display->SetPictureFlag(3, 1);
    Click(*panel, CDvrPManager::kIdNextChannel);
    EXPECT_EQ(display->GetSelectedChannel(), 3);
    // Pictures on 3, 7 and 1: 3 -> 7 -> 1 (wrapping) -> 3.
    display->SetPictureFlag(7, 1);
    display->SetPictureFlag(1, 1);
    // From 7 no higher channel has a picture, so the search wraps past 15 and finds 1; from there
    // the next is 3 again.
    for (int want : {7, 1, 3}) {
        Click(*panel, CDvrPManager::kIdNextChannel);
        EXPECT_EQ(display->GetSelectedChannel(), want);
        // The panel keeps its own copy of the selected channel, which has to follow the display's.
        EXPECT_EQ(panel->m_nSelectedChannel.load(), want);
    }
}

TEST_F(PanelControls, CoverButtonsHideAndShowTheLayoutControls)
{
    auto panel = Make();
    ASSERT_TRUE(panel->IsReady()) << panel->GetLastErrorText();
    // Thirteen controls lie under the cover: "Next Channel", eight split buttons and four page
    // lamps.
    std::vector<int> layoutControls{CDvrPManager::kIdNextChannel};
    for (int i = 0; i < 8; ++i)
        layoutControls.push_back(CDvrPManager::kIdSplitFirst + i);
    for (int i = 0; i < 4; ++i)
        layoutControls.push_back(CDvrPManager::kIdPageLampFirst + i);

    // Despite its name, kIdCoverOff brings the cover up and kIdCoverOn takes it away. The two
    // buttons replace each other, so one of them is shown at a time.
    Click(*panel, CDvrPManager::kIdCoverOff);
    EXPECT_TRUE(Shown(*panel, CDvrPManager::kIdCover));
    EXPECT_TRUE(Shown(*panel, CDvrPManager::kIdCoverOn));
    EXPECT_FALSE(Shown(*panel, CDvrPManager::kIdCoverOff));
    for (int id : layoutControls)
        EXPECT_FALSE(Shown(*panel, id)) << id;

    Click(*panel, CDvrPManager::kIdCoverOn);
    EXPECT_FALSE(Shown(*panel, CDvrPManager::kIdCover));
    EXPECT_FALSE(Shown(*panel, CDvrPManager::kIdCoverOn));
    EXPECT_TRUE(Shown(*panel, CDvrPManager::kIdCoverOff));
    for (int id : layoutControls)
        EXPECT_TRUE(Shown(*panel, id)) << id;
}

TEST_F(PanelControls, ImageSaveBeforeALoadAsksForData)
{
    auto panel = Make();
    ASSERT_TRUE(panel->IsReady()) << panel->GetLastErrorText();
    // Nothing has been loaded, so the click ends in a message, which the sink records.
    Click(*panel, CDvrPManager::kIdImageSave);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, "Please Load Data.");
}

TEST_F(PanelControls, DetectWmStartsTheViewerOfAnInstallFolderWithABlankAndASemicolon)
{
    // A blank and a semicolon would each split the path if it went through a shell command line
    // unquoted.
    const std::string install = installation.Path("Program Files;x") + "/";
    std::filesystem::create_directories(install);
    const std::string said = installation.Path("viewer.txt");
    {
        // The inner block closes the stream before the viewer is started; Linux refuses to run a
        // file that is still open for writing.
        std::ofstream viewer(install + "Sigilview");
        viewer << "#!/bin/sh\necho \"$#\" > '" << said << ".tmp' && mv '" << said << ".tmp' '" << said << "'\n";
    }
    // A new file is not executable, so without this the viewer could not be started.
    std::filesystem::permissions(install + "Sigilview", std::filesystem::perms::owner_all);
    auto panel = Make(install);
    ASSERT_TRUE(panel->IsReady()) << panel->GetLastErrorText();
    Click(*panel, CDvrPManager::kIdDetectWm);
    // The viewer runs as a process of its own, so its answer has to be waited for.
    ASSERT_TRUE(uitest::pumpUntil([&] { return std::filesystem::exists(said); }));
    // Zero arguments: no part of the split-prone path was passed on as one.
    EXPECT_EQ(Lines(said), (std::vector<std::string>{"0"}));
}

class PanelMouse : public PanelControls {
protected:
    // Play flags are set after CreatePanel. Without them the panel ignores double clicks, and
    // opens no context menu outside the panorama. MenuPanel counts the menus, keeps their items
    // and picks the one named in `choose`.
    std::unique_ptr<MenuPanel> MakePlaying()
    {
        auto panel = std::make_unique<MenuPanel>(&window, installation.install);
        panel->CreatePanel(0, 0, 800, 600, &window, &host);
        for (int ch = 0; ch < 16; ++ch)
            panel->m_play.ch[ch].fPlay = 1;
        return panel;
    }
};

TEST_F(PanelMouse, ATileDraggedOntoAnotherSwapsTheTwoChannels)
{
    auto panel = MakePlaying();
    ASSERT_TRUE(panel->IsReady()) << panel->GetLastErrorText();
    CDisplay* display = panel->GetDisplay();
    Click(*panel, 1128);
    // Both points are taken before the drag. They stay fixed on screen, so asking them again
    // afterwards shows which channel each place now holds. A point of (-1, -1) means the channel
    // was not found.
    const QPoint from = PointOf(*panel, 0), to = PointOf(*panel, 3);
    ASSERT_NE(from, QPoint(-1, -1));
    ASSERT_NE(to, QPoint(-1, -1));
    Send(panel.get(), QEvent::MouseButtonPress, from, Qt::LeftButton);
    EXPECT_EQ(display->GetSelectedChannel(), 0);
    Send(panel.get(), QEvent::MouseMove, to, Qt::LeftButton);
    Send(panel.get(), QEvent::MouseButtonRelease, to, Qt::LeftButton);
    int hit = -1;
    ASSERT_TRUE(display->HitTest(from.x(), from.y(), &hit));
    EXPECT_EQ(hit, 3);
    ASSERT_TRUE(display->HitTest(to.x(), to.y(), &hit));
    EXPECT_EQ(hit, 0);
    // The swap is checked in the other direction too, from channel to cell, as both lookups must
    // agree.
    EXPECT_EQ(display->CellOfChannel(0), 3);
    EXPECT_EQ(display->CellOfChannel(3), 0);
}

TEST_F(PanelMouse, TheDoubleClickTogglesBetweenTheSplitLayoutAndTheSingleView)
{
    auto panel = MakePlaying();
    ASSERT_TRUE(panel->IsReady()) << panel->GetLastErrorText();
    CDisplay* display = panel->GetDisplay();
    Click(*panel, 1128);
    const QPoint at = PointOf(*panel, 2);
    // Press and release come first because Qt delivers them before the double click.
    Send(panel.get(), QEvent::MouseButtonPress, at, Qt::LeftButton);
    Send(panel.get(), QEvent::MouseButtonRelease, at, Qt::LeftButton);
    Send(panel.get(), QEvent::MouseButtonDblClick, at, Qt::LeftButton);
    EXPECT_EQ(display->GetSplitMode(), 0);
    EXPECT_EQ(display->GetSelectedChannel(), 2);
    // Channel 2 now fills another area, so its point is looked up again; the old one belonged to
    // the quad view.
    const QPoint single = PointOf(*panel, 2);
    ASSERT_NE(single, QPoint(-1, -1));
    Send(panel.get(), QEvent::MouseButtonDblClick, single, Qt::LeftButton);
    EXPECT_EQ(display->GetSplitMode(), 1);
    EXPECT_TRUE(panel->item(CDvrPManager::kIdPrevFrame)->isEnabled());
    // A channel that does not play takes no double click.
    panel->m_play.ch[2].fPlay = 0;
    Send(panel.get(), QEvent::MouseButtonDblClick, PointOf(*panel, 2), Qt::LeftButton);
    EXPECT_EQ(display->GetSplitMode(), 1);
}

TEST_F(PanelMouse, TheContextMenuOpensOnPlayingChannelsAndTurnsThePanoramaOnAndOff)
{
    auto panel = MakePlaying();
    ASSERT_TRUE(panel->IsReady()) << panel->GetLastErrorText();
    CDisplay* display = panel->GetDisplay();
    Click(*panel, 1128);
    // A stopped channel must open no menu in the split view. The same click is repeated in the
    // panorama below, where it does.
    panel->m_play.ch[1].fPlay = 0;
    Send(panel.get(), QEvent::MouseButtonPress, PointOf(*panel, 1), Qt::RightButton);
    EXPECT_EQ(panel->menus, 0);

    panel->choose = "Panorama";
    Send(panel.get(), QEvent::MouseButtonPress, PointOf(*panel, 2), Qt::RightButton);
    ASSERT_EQ(panel->menus, 1);
    EXPECT_EQ(panel->items, (std::vector<std::string>{"Panorama", "Save Image", "-", "Clear Zoom"}));
    EXPECT_TRUE(panel->IsPanorama());
    EXPECT_EQ(panel->GetPanoramaChannel(), 2);
    EXPECT_EQ(display->GetSplitMode(), 7);
    EXPECT_EQ(display->GetSelectedChannel(), 2);

    // In the panorama any cell opens the menu, "Panorama" checked; the
    // second "Panorama" restores the quad view.
    panel->m_play.ch[1].fPlay = 0;
    // `choose` is still "Panorama", so this menu picks it a second time and leaves the panorama.
    Send(panel.get(), QEvent::MouseButtonPress, PointOf(*panel, 1), Qt::RightButton);
    ASSERT_EQ(panel->menus, 2);
    EXPECT_EQ(panel->items[0], "Panorama [x]");
    EXPECT_FALSE(panel->IsPanorama());
    EXPECT_EQ(display->GetSplitMode(), 1);

    // "Clear Zoom" in layout 0 advances the zoom kind, 3 wrapping to 0.
    Click(*panel, 1127);
    // Starting at 2, three picks give 3, then 0 by wrapping, then 1.
    display->SetZoomKind(2);
    panel->choose = "Clear Zoom";
    const QPoint single = PointOf(*panel, display->GetSelectedChannel());
    for (int want : {3, 0, 1}) {
        Send(panel.get(), QEvent::MouseButtonPress, single, Qt::RightButton);
        EXPECT_EQ(display->GetZoomKind(), want);
    }
}

TEST_F(PanelMouse, TheWheelEnlargesTheSinglePictureThenZoomsIntoIt)
{
    auto panel = MakePlaying();
    ASSERT_TRUE(panel->IsReady()) << panel->GetLastErrorText();
    CDisplay* display = panel->GetDisplay();
    Click(*panel, 1127);
    display->SetZoomKind(0);
    const int ch = display->GetSelectedChannel();
    const QPoint at = PointOf(*panel, ch);
    ASSERT_NE(at, QPoint(-1, -1));
    // A delta of 120 is one notch of the wheel. The first three notches raise the zoom kind from 0
    // to 3 and leave the zoom level at 0.
    for (int want : {1, 2, 3}) {
        // The point is looked up for each notch, because the picture's area can change with the
        // zoom kind.
        Wheel(panel.get(), PointOf(*panel, ch), 120);
        EXPECT_EQ(display->GetZoomKind(), want);
        EXPECT_EQ(display->GetZoom(ch).nLevel, 0);
    }
    // The kind is at its highest now, so the fourth notch goes into the picture and raises the
    // level to 1.
    Wheel(panel.get(), PointOf(*panel, ch), 120);
    EXPECT_EQ(display->GetZoomKind(), 3);
    EXPECT_EQ(display->GetZoom(ch).nLevel, 1);
    // The first notch back takes the level from 1 to 0. The other two change nothing: the level
    // stops at 0 and the wheel does not lower the zoom kind.
    for (int i = 0; i < 3; ++i)
        Wheel(panel.get(), PointOf(*panel, ch), -120);
    EXPECT_EQ(display->GetZoomKind(), 3);
    EXPECT_EQ(display->GetZoom(ch).nLevel, 0);

    // In a split layout a turn zooms the cell under the point.
    Click(*panel, 1128);
    const QPoint cell = PointOf(*panel, 1);
    // Here the first notch already raises the level, without going through the zoom kinds, and it
    // selects the channel under the point.
    Wheel(panel.get(), cell, 120);
    EXPECT_EQ(display->GetZoom(1).nLevel, 1);
    EXPECT_EQ(display->GetSelectedChannel(), 1);
}

TEST_F(PanelMouse, AMiddleDragPansAZoomedCellAndStaysInsideThePicture)
{
    auto panel = MakePlaying();
    ASSERT_TRUE(panel->IsReady()) << panel->GetLastErrorText();
    CDisplay* display = panel->GetDisplay();
    Click(*panel, 1128);
    const QPoint at = PointOf(*panel, 1);
    // Two notches make the zoomed part smaller than the picture, which leaves room to move it.
    Wheel(panel.get(), at, 120);
    Wheel(panel.get(), at, 120);
    const ui::Rect zoomed = display->GetZoom(1).rcZoom;
    ASSERT_GT(display->GetZoom(1).nLevel, 0);
    Send(panel.get(), QEvent::MouseButtonPress, at, Qt::MiddleButton);
    Send(panel.get(), QEvent::MouseMove, at + QPoint(10, 0), Qt::MiddleButton);
    const ui::Rect moved = display->GetZoom(1).rcZoom;
    EXPECT_NE(moved.left, zoomed.left);
    // A pan moves the part without resizing it, so its width must stay the same.
    EXPECT_EQ(moved.right - moved.left, zoomed.right - zoomed.left);
    // Far beyond the cell: the points stay in the cell and the zoomed part in
    // the picture.
    for (const QPoint far : {QPoint(-2000, -2000), QPoint(4000, 4000)}) {
        // The drag is still going on, so each far point must be limited at its own side: the first
        // towards the top left, the second towards the bottom right.
        Send(panel.get(), QEvent::MouseMove, at + far, Qt::MiddleButton);
        const ui::Rect r = display->GetZoom(1).rcZoom;
        EXPECT_GE(r.left, 0);
        EXPECT_GE(r.top, 0);
        EXPECT_LE(r.right, display->PictureWidth(1));
        EXPECT_LE(r.bottom, display->PictureHeight(1));
    }
    Send(panel.get(), QEvent::MouseButtonRelease, at, Qt::MiddleButton);
    const ui::Rect after = display->GetZoom(1).rcZoom;
    // With the button released, a plain move must not go on panning.
    Send(panel.get(), QEvent::MouseMove, at, Qt::NoButton);
    EXPECT_EQ(display->GetZoom(1).rcZoom.left, after.left);
}

TEST_F(PanelMouse, ImageSaveAfterALoadSavesTheShownPictureUnderTheSuggestedName)
{
    // Answers the save dialogs and records their requests, so no real dialog opens.
    uitest::CommonDialogsDouble dialogs;
    auto panel = MakePlaying();
    ASSERT_TRUE(panel->IsReady()) << panel->GetLastErrorText();
    CDisplay* display = panel->GetDisplay();
    // Stands in for a load: the flag, the date and hour, and the position within the hour. 5 * 60
    // + 9 = 309 seconds gives the 05_09 in the suggested name.
    panel->m_bDataLoaded = 1;
    panel->m_stLoaded.wYear = 2026;
    panel->m_stLoaded.wMonth = 12;
    panel->m_stLoaded.wDay = 17;
    panel->m_stLoaded.wHour = 7;
    panel->m_play.currentSecond = 5 * 60 + 9;
    Click(*panel, 1128);
    // Channels count from 0 inside the panel and from 1 in file names, so channel 2 is saved as
    // 03Ch.
    display->SelectChannel(2);
    const std::string saved = installation.Path("still.bmp");
    // The answer has no extension, while the file is expected as still.bmp, so the save has to add
    // it.
    dialogs.answerSaveFile(QString::fromStdString(installation.Path("still")), 1);
    Click(*panel, CDvrPManager::kIdImageSave);
    ASSERT_EQ(dialogs.saveRequests.size(), 1u);
    EXPECT_TRUE(dialogs.saveRequests[0].initialPath.endsWith("/Images/Search_2026_12_17_07_05_09-03Ch"))
        << dialogs.saveRequests[0].initialPath.toStdString();
    ASSERT_TRUE(std::filesystem::exists(saved));
    // The exact size also rules out an empty file or one cut short.
    EXPECT_EQ(std::filesystem::file_size(saved), 237366u);

    // In the panorama: the right-clicked cell's time and number; a cell
    // without a time saves nothing.
    panel->choose = "Panorama";
    Send(panel.get(), QEvent::MouseButtonPress, PointOf(*panel, 2), Qt::RightButton);
    ASSERT_TRUE(panel->IsPanorama());
    // The cell gets 06:30, unlike the panel's position of 05:09, so the suggested name shows which
    // of the two times was used.
    SYSTEMTIME cellTime = panel->m_stLoaded;
    cellTime.wMinute = 6;
    cellTime.wSecond = 30;
    const int cell = 4;
    panel->GetChannelTimeTable()->Set(cell, cellTime);
    panel->choose = "Save Image";
    dialogs.answerSaveFile(QString::fromStdString(installation.Path("cell")), 1);
    // PointOf takes a channel, so the cell is turned into one first. Cell 4 appears as 05th in the
    // name, while the channel stays 03Ch, the one the panorama was opened on.
    Send(panel.get(), QEvent::MouseButtonPress, PointOf(*panel, display->ChannelOfCell(cell)), Qt::RightButton);
    ASSERT_EQ(dialogs.saveRequests.size(), 2u);
    EXPECT_TRUE(dialogs.saveRequests[1].initialPath.endsWith("/Images/Search_2026_12_17_07_06_30_05th-03Ch"))
        << dialogs.saveRequests[1].initialPath.toStdString();
    EXPECT_TRUE(std::filesystem::exists(installation.Path("cell.bmp")));
    // The next cell was given no time, so picking "Save Image" there must not reach the dialog;
    // the count stays at 2.
    Send(panel.get(), QEvent::MouseButtonPress, PointOf(*panel, display->ChannelOfCell(cell + 1)), Qt::RightButton);
    EXPECT_EQ(dialogs.saveRequests.size(), 2u);
}

} // namespace
