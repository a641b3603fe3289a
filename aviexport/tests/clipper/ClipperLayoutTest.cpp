// The export program's panel as the operator sees it, with its own skin
// library: where each control sits, the page lamps, and the start and end
// texts after the mark button.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "PageLampShots.h"
#include "PanelTestHost.h"
#include "SifterTestSupport.h"
#include "aviexport/CClipperPanel.h"
#include "search/panel/CDisplay.h"
#include "search/panel/CSearchDisplayThread.h"
#include "search/testing/RecordedHours.h"
#include "ui/ResourceModule.h"
#include "ui/controls/CLedStatic.h"

namespace {

using siftertest::Installation;

// The export program's skin library, as the program loads it.
std::shared_ptr<ui::Module> ClipperSkin()
{
    static std::shared_ptr<ui::Module> skin = [] {
        ui::Module::addFolderOfLinkedLibrary("libClipperArt.so");
        return ui::Module::load("ClipperArt.dll");
    }();
    return skin;
}

// A hidden start with the export's tables and the export program's pictures.
class ClipperArtHost : public siftertest::TestHost {
public:
    explicit ClipperArtHost(CMasterORBManager* master = nullptr) : TestHost(3, true, master) {}
    bool ExportBuildMode() const override { return true; }
    std::shared_ptr<ui::Module> GetSkinLibrary() const override { return ClipperSkin(); }
};

struct Place {
    const char* control;
    int id;
    int x, y, w, h;
};

// The export program's layout table, each record under the control the
// panel gives it: the records of the export program's skin library in the
// order of the search panel's controls, which has three cover records
// (11 to 13) that the export program's table has not.
std::vector<Place> ExportPlaces()
{
    std::vector<Place> places = {
        {"time bar", 1126, 258, 542, 329, 34},
        {"volume", 1457, 642, 504, 9, 85},
        {"lamp 1", 1136, 727, 444, 11, 12},
        {"lamp 2", 1137, 739, 444, 11, 12},
        {"lamp 3", 1138, 751, 444, 11, 12},
        {"lamp 4", 1139, 763, 444, 11, 12},
        {"View Mode", 1105, 168, 521, 52, 52},
        {"date", 1058, 684, 23, 89, 16},
        {"time", 1063, 687, 43, 83, 23},
        {"Single Screen", 1127, 676, 385, 19, 19},
        {"4 Split Screen", 1128, 702, 385, 19, 19},
        {"6 Split Screen", 1129, 728, 385, 19, 19},
        {"8 Split Screen", 1130, 754, 385, 19, 19},
        {"9 Split Screen", 1131, 754, 411, 19, 19},
        {"10 Split Screen", 1132, 676, 411, 19, 19},
        {"13 Split Screen", 1133, 702, 411, 19, 19},
        {"16 Split Screen", 1134, 728, 411, 19, 19},
        {"Next Channel", 1135, 676, 437, 45, 25},
        {"Data Search", 1103, 699, 92, 52, 52},
        {"Image Print", 1102, 710, 165, 30, 22},
        {"Image Save", 1104, 675, 168, 30, 22},
        {"Play Previous Frame", 1106, 675, 559, 28, 28},
        {"Play Next Frame", 1107, 748, 559, 28, 28},
        {"Stop", 1093, 694, 483, 64, 44},
        {"Play", 1094, 726, 454, 60, 50},
        {"Play X2", 1095, 694, 526, 65, 29},
        {"Back Play", 1096, 666, 454, 60, 50},
        {"Back Play X2", 1097, 666, 504, 43, 40},
        {"Play ALL X2", 1098, 743, 504, 43, 40},
        {"Detect WM", 1199, 745, 168, 30, 22},
        {"start text", 1454, 675, 306, 100, 20},
        {"end text", 1455, 675, 330, 100, 20},
        {"Select Start End", 1456, 671, 359, 110, 28},
        {"export", 1000, 671, 396, 110, 28},
    };
    static const std::string hours[24] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11",
                                          "12", "13", "14", "15", "16", "17", "18", "19", "20", "21", "22", "23"};
    static const std::string channels[16] = {"1", "2", "3", "4", "5", "6", "7", "8",
                                             "9", "10", "11", "12", "13", "14", "15", "16"};
    for (int h = 0; h < 24; ++h)
        places.push_back({hours[h].c_str(), 1211 + h, 254 + 14 * h, 516, 14, 15});
    for (int i = 0; i < 16; ++i)
        places.push_back({channels[i].c_str(), 1002 + i, 673 + 29 * (i % 4), 175 + 29 * (i / 4), 20, 20});
    return places;
}

class ClipperLayoutTest : public ::testing::Test {
protected:
    ClipperLayoutTest() { hours.SetDay(2004, 5, 15); }
    void SetUp() override
    {
        ASSERT_NE(siftertest::Skin(), nullptr);
        ASSERT_NE(ClipperSkin(), nullptr);
        window.resize(800, 600);
    }
    void TearDown() override
    {
        if (panel)
            panel->StopByUser();
        panel.reset();
    }
    void Make(FILETIME now)
    {
        ASSERT_TRUE(hours.Write());
        hours.Env().Clock().Set(now);
        CSearchDisplayThread::ClearCaptionBuffers();
        host = std::make_unique<ClipperArtHost>(&hours.Master());
        panel = std::make_unique<CClipperPanel>(&window, installation.install);
        ASSERT_TRUE(panel->CreatePanel(0, 0, 800, 600, &window, host.get()));
        ASSERT_TRUE(panel->IsReady()) << panel->GetLastErrorText();
    }
    QString Led(int id) const { return panel->itemAs<CLedStatic>(id)->GetText(); }

    Installation installation;
    searchtest::RecordedHours hours;
    platform::testing::RecordingMessageSink boxes;
    std::unique_ptr<ClipperArtHost> host;
    QWidget window;
    std::unique_ptr<CClipperPanel> panel;
};

TEST_F(ClipperLayoutTest, EveryControlSitsWhereTheExportLayoutPutsIt)
{
    Make(hours.At(13, 30, 0));
    for (const Place& p : ExportPlaces()) {
        QWidget* control = panel->item(p.id);
        ASSERT_NE(control, nullptr) << p.control;
        EXPECT_EQ(control->geometry(), QRect(p.x, p.y, p.w, p.h)) << p.control;
        // The hour buttons show with the hours of a loaded day.
        if (p.id < CDvrPManager::kIdHourFirst || p.id >= CDvrPManager::kIdHourFirst + 24)
            EXPECT_FALSE(control->isHidden()) << p.control;
    }
    // The export program's layout has no cover: its three buttons stay out
    // of sight, where they would hide the channel buttons.
    for (int id : {CDvrPManager::kIdCover, CDvrPManager::kIdCoverOn, CDvrPManager::kIdCoverOff})
        EXPECT_TRUE(panel->item(id)->isHidden()) << id;
}

TEST_F(ClipperLayoutTest, ThePageLampsLightThePageOnScreen)
{
    Make(hours.At(13, 30, 0));
    const siftertest::LampViews views = siftertest::ShowLampViews(*panel);
    EXPECT_EQ(views.lit, siftertest::ExpectedLampViews());
    siftertest::CompareShot(views.picture, "export-page-lamps");
}

// The marks at a known time of the time bar: both texts show them as the
// operator set them, and the panel with them is kept as a picture.
TEST_F(ClipperLayoutTest, TheMarkTextsShowTheMarkedTimes)
{
    hours.Pictures(0, hours.At(13, 5, 0), hours.At(13, 5, 40));
    Make(hours.At(13, 30, 0));
    panel->LoadToday();
    ASSERT_EQ(panel->m_bDataLoaded.load(), 1);
    panel->StopByUser();
    EXPECT_EQ(Led(CClipperPanel::kIdStartText), "0");
    EXPECT_EQ(Led(CClipperPanel::kIdEndText), "0");
    panel->setChecked(CClipperPanel::kIdChannelFirst, true);
    panel->m_play.currentSecond = 5 * 60 + 2;
    panel->OnSelectStartEnd();
    EXPECT_EQ(Led(CClipperPanel::kIdStartText), "13:05:02");
    EXPECT_EQ(Led(CClipperPanel::kIdEndText), "");
    panel->m_play.currentSecond = 5 * 60 + 31;
    panel->OnSelectStartEnd();
    EXPECT_EQ(Led(CClipperPanel::kIdStartText), "13:05:02");
    EXPECT_EQ(Led(CClipperPanel::kIdEndText), "13:05:31");
    ASSERT_TRUE(panel->m_marks.Complete());
    EXPECT_TRUE(boxes.Boxes().empty());

    // The clock's texts follow the time bar's second (its timer would).
    panel->OnClockTimer();
    ui::VideoWidget* video = panel->GetDisplay()->VideoWidget();
    ASSERT_NE(video, nullptr);
    ASSERT_TRUE(siftertest::WaitForPresentations(panel.get(), video));
    siftertest::CompareShot(uitest::render(panel.get()), "export-panel");
}

} // namespace
