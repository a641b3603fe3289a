// The panel's controls without a loaded hour: the captions, keys that do
// nothing, the split layouts with their page lamps, "Next Channel", the cover
// buttons, "Image Save" before a load and the watermark viewer's start.
#include <filesystem>
#include <fstream>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QKeyEvent>

#include "PanelTestHost.h"
#include "SifterTestSupport.h"

#include "search/CDisplay.h"
#include "search/CDvrPManager.h"
#include "ui/controls/CSkinButton.h"
#include "ui/controls/CSkinStatic.h"

namespace {

using namespace siftertest;

class PanelControls : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(Skin(), nullptr);
        window.resize(800, 600);
    }
    std::unique_ptr<CDvrPManager> Make(const std::string& install = {})
    {
        auto panel = std::make_unique<CDvrPManager>(&window, install.empty() ? installation.install : install);
        panel->CreatePanel(0, 0, 800, 600, &window, &host);
        return panel;
    }
    static void Click(CDvrPManager& panel, int id)
    {
        auto* button = panel.itemAs<QAbstractButton>(id);
        ASSERT_NE(button, nullptr) << id;
        button->click();
        uitest::pumpEvents();
    }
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
    QWidget window;
    TestHost host;
};

TEST_F(PanelControls, CaptionsComeFromTheStringTableAndKeysChangeNothing)
{
    auto panel = Make();
    ASSERT_TRUE(panel->IsReady()) << panel->GetLastErrorText();
    const std::pair<int, const char*> captions[] = {
        {1095, "All Channel Play X2"}, {1098, "Play X2"},     {1211, "0:00~0:59"},
        {1234, "23:00~23:59"},         {1127, "Single Screen"}, {1134, "16 Split Screen"},
        {1135, "Next Screen"},         {1309, "Cover On"},    {1255, "Cover Off"},
        {1199, "Water Mark Viewer"},   {1104, "Capture Image"}, {1107, "Play Next Frame"},
    };
    for (const auto& [id, text] : captions)
        EXPECT_EQ(panel->itemAs<CSkinButton>(id)->text().toStdString(), text) << id;

    // Space on a focused split button, Enter and Escape on the panel.
    window.show();
    Click(*panel, CDvrPManager::kIdSplitFirst + 7);
    auto* split = panel->itemAs<QAbstractButton>(CDvrPManager::kIdSplitFirst);
    split->setFocus();
    const int layout = panel->GetDisplay()->GetSplitMode();
    ASSERT_EQ(layout, 7);
    for (int key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Escape, Qt::Key_Right}) {
        for (QWidget* target : {static_cast<QWidget*>(split), static_cast<QWidget*>(panel.get())}) {
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
            QCoreApplication::sendEvent(target, &press);
            QCoreApplication::sendEvent(target, &release);
        }
    }
    uitest::pumpEvents();
    EXPECT_EQ(panel->GetDisplay()->GetSplitMode(), layout);
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(PanelControls, SplitButtonsSetTheLayoutThePreviousFrameButtonAndThePageLamps)
{
    auto panel = Make();
    ASSERT_TRUE(panel->IsReady()) << panel->GetLastErrorText();
    CDisplay* display = panel->GetDisplay();
    struct Case {
        int button;
        int layout;
        bool previousFrame;
    };
    for (const Case& c : {Case{1129, 2, false}, Case{1128, 1, true}, Case{1134, 7, false}, Case{1127, 0, true},
                          Case{1133, 6, false}}) {
        Click(*panel, c.button);
        EXPECT_EQ(display->GetSplitMode(), c.layout) << c.button;
        EXPECT_EQ(panel->item(CDvrPManager::kIdPrevFrame)->isEnabled(), c.previousFrame) << c.button;
        if (c.layout == 0)
            EXPECT_EQ(Lamps(*panel), (std::vector<int>{0, 0, 0, 0}));
        else
            EXPECT_EQ(Lamps(*panel), (std::vector<int>{1, 0, 0, 0})) << c.button;
    }
    // The quad view's pages: "Next Channel" moves the page and its lamp,
    // and the selected channel is put on the page when the view begins.
    display->SelectChannel(9);
    Click(*panel, 1128);
    EXPECT_EQ(display->GetPage(), 0);
    EXPECT_EQ(display->GetSelectedChannel(), display->ChannelOfCell(0));
    Click(*panel, CDvrPManager::kIdNextChannel);
    EXPECT_EQ(display->GetPage(), 1);
    EXPECT_EQ(Lamps(*panel), (std::vector<int>{0, 1, 0, 0}));
    Click(*panel, CDvrPManager::kIdNextChannel);
    Click(*panel, CDvrPManager::kIdNextChannel);
    Click(*panel, CDvrPManager::kIdNextChannel);
    EXPECT_EQ(display->GetPage(), 0);
    EXPECT_EQ(Lamps(*panel), (std::vector<int>{1, 0, 0, 0}));
}

TEST_F(PanelControls, NextChannelInTheSingleViewGoesToTheNextChannelWithAPicture)
{
    auto panel = Make();
    ASSERT_TRUE(panel->IsReady()) << panel->GetLastErrorText();
    CDisplay* display = panel->GetDisplay();
    Click(*panel, 1127);
    ASSERT_EQ(display->GetSplitMode(), 0);
    display->SetPictureFlags(0);
    display->SelectChannel(3);
    // Only the selected channel has a picture: nothing changes.
    display->SetPictureFlag(3, 1);
    Click(*panel, CDvrPManager::kIdNextChannel);
    EXPECT_EQ(display->GetSelectedChannel(), 3);
    // Pictures on 3, 7 and 1: 3 -> 7 -> 1 (wrapping) -> 3.
    display->SetPictureFlag(7, 1);
    display->SetPictureFlag(1, 1);
    for (int want : {7, 1, 3}) {
        Click(*panel, CDvrPManager::kIdNextChannel);
        EXPECT_EQ(display->GetSelectedChannel(), want);
        EXPECT_EQ(panel->m_nSelectedChannel.load(), want);
    }
}

TEST_F(PanelControls, CoverButtonsHideAndShowTheLayoutControls)
{
    auto panel = Make();
    ASSERT_TRUE(panel->IsReady()) << panel->GetLastErrorText();
    std::vector<int> layoutControls{CDvrPManager::kIdNextChannel};
    for (int i = 0; i < 8; ++i)
        layoutControls.push_back(CDvrPManager::kIdSplitFirst + i);
    for (int i = 0; i < 4; ++i)
        layoutControls.push_back(CDvrPManager::kIdPageLampFirst + i);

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
    Click(*panel, CDvrPManager::kIdImageSave);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, "Please Load Data.");
}

TEST_F(PanelControls, DetectWmStartsTheViewerOfAnInstallFolderWithABlankAndASemicolon)
{
    const std::string install = installation.Path("Program Files;x") + "/";
    std::filesystem::create_directories(install);
    const std::string said = installation.Path("viewer.txt");
    {
        std::ofstream viewer(install + "Sigilview");
        viewer << "#!/bin/sh\necho \"$#\" > '" << said << ".tmp' && mv '" << said << ".tmp' '" << said << "'\n";
    }
    std::filesystem::permissions(install + "Sigilview", std::filesystem::perms::owner_all);
    auto panel = Make(install);
    ASSERT_TRUE(panel->IsReady()) << panel->GetLastErrorText();
    Click(*panel, CDvrPManager::kIdDetectWm);
    ASSERT_TRUE(uitest::pumpUntil([&] { return std::filesystem::exists(said); }));
    EXPECT_EQ(Lines(said), (std::vector<std::string>{"0"}));
}

} // namespace
