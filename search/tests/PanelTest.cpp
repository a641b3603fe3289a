// The playback panel: its engine set-up and teardown, the sound device
// missing, the backup-data start, the watermark settings, the skinned
// controls at their places and a display that cannot be made.
#include <cstring>

#include <QGuiApplication>
#include <QScreen>
#include <QStyle>

#include "PanelLog.h"
#include "PanelTestHost.h"
#include "SifterTestSupport.h"

#include "outside/logger/Logger.h"
#include "platform/Profile.h"
#include "media/CSoundBuffer.h"
#include "media/CSoundManager.h"
#include "search/panel/CDisplay.h"
#include "search/panel/CDvrPManager.h"
#include "search/panel/CPanelHost.h"
#include "search/panel/CSoundThread.h"
#include "skins/CArtPlan.h"
#include "store/CMasterORBManager.h"
#include "store/CPlayBackManager.h"
#include "ui/Module.h"
#include "ui/VideoDevice.h"
#include "ui/controls/CCoordinateManager.h"
#include "ui/controls/CSkinButton.h"

namespace {

using namespace siftertest;

// A panel whose streaming sound buffer a test can make (the hour loading
// makes it in the program).
class SoundPanel : public CountingPanel {
public:
    using CountingPanel::CountingPanel;
    // Works only after the engine has started with sound, because the manager pointer it uses is
    // set by then. The buffer goes into the panel's own member, so a later InitEngine(false) finds
    // it there to take down.
    bool MakeSoundBuffer()
    {
        if (!m_pSoundManager)
            return false;
        const SoundFormat format{1, 11025, 8};
        m_pSoundBuffer = m_pSoundManager->CreateBuffer(2 * kSoundSecondBytes,
                                                       CSoundBuffer::kCtrlVolume | CSoundBuffer::kCtrlPositionNotify,
                                                       1, &format);
        return m_pSoundBuffer != nullptr;
    }
};

// The sound device the recorder's setting names: "none" or a WAV file.
void SetSoundOutput(const std::string& output, const std::string& file = {})
{
    // Must run before the panel is made, since the tests count on the panel picking the setting up
    // as it starts. A failed ASSERT here leaves only this helper, not the test that called it.
    platform::Registry registry;
    ASSERT_TRUE(registry.WriteString(platform::RegistryHive::LocalMachine, "Software\\Sentry\\Sound", "Output", output));
    // Without a file name the WavFile value is not touched, so "none" needs no path.
    if (!file.empty()) {
        ASSERT_TRUE(
            registry.WriteString(platform::RegistryHive::LocalMachine, "Software\\Sentry\\Sound", "WavFile", file));
    }
}

// The panel and its host live in each test's body, so both are gone before the window and the
// installation folder. Tests declare the host before the panel, because locals are destroyed in
// reverse order and the panel is handed the host's address.
class Panel : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // the skin library.
        ASSERT_NE(Skin(), nullptr);
        window.resize(800, 600);
    }
    // Returns the panel even when its engine did not start. CreatePanel's outcome is not looked at
    // here, so each test has to ask IsReady() before it uses the engine's parts.
    template <class T = CountingPanel>
    std::unique_ptr<T> Make(TestHost& h)
    {
        auto panel = std::make_unique<T>(&window, installation.install);
        panel->CreatePanel(0, 0, 800, 600, &window, &h);
        return panel;
    }

    Installation installation;
    platform::testing::RecordingMessageSink boxes;
    QWidget window;
};

TEST_F(Panel, BuildsItsEngineAndTearsItDownInOrder)
{
    SetSoundOutput("wav", installation.Path("sound.wav"));
    TestHost host;
    PanelLog log;
    // SoundPanel rather than the default type, for the streaming buffer that is made further down.
    auto panel = Make<SoundPanel>(host);
    ASSERT_TRUE(panel->IsReady()) << panel->GetLastErrorText();
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_NE(panel->GetDisplay(), nullptr);
    EXPECT_NE(panel->GetPlayBackManager(), nullptr);
    EXPECT_NE(panel->GetWaitDialog(), nullptr);
    // ASSERT rather than EXPECT, as the next line goes through the pointer.
    ASSERT_NE(panel->GetDisplayThread(), nullptr);
    EXPECT_TRUE(panel->GetDisplayThread()->IsRunning());
    EXPECT_NE(panel->GetSoundThread(), nullptr);
    EXPECT_TRUE(panel->GetSoundThread()->IsRunning());
    EXPECT_EQ(panel->m_bSoundAvailable.load(), 1);
    for (int ch = 0; ch < 16; ++ch) {
        ASSERT_NE(panel->GetDecoder(ch), nullptr);
        EXPECT_NE(panel->GetDecodeBuffer(ch), nullptr);
    }
    // The store reads record files at the system's granularity.
    EXPECT_EQ(g_dwAllocationGranularity.load(), 65536u);
    // The host appends each step text as it arrives, so comparing whole vectors checks the order
    // and the number of steps as well as the wording. The spelling has to match the panel's text
    // exactly.
    EXPECT_EQ(host.steps, (std::vector<std::string>{"Initializing Deocder...", "Initializing BackPlay Buffer...",
                                                    "Initializing Display...", "Initializing PlayBackManager...",
                                                    "Starting Engine ..."}));
    // Made between start and teardown, so that the teardown below has a streaming buffer to deal
    // with as well as the sound manager.
    ASSERT_TRUE(panel->MakeSoundBuffer());

    EXPECT_EQ(panel->InitEngine(false), 1);
    // The order is the point here: the display thread ends before the playback manager, the
    // decoders and the display go, and the sound thread ends before the sound manager. Texts are
    // compared whole, so the leading blank of the first line counts.
    EXPECT_EQ(log.Texts(0x20000002, "CDvrPManager"),
              (std::vector<std::string>{" WaitDlg Ended....", "SearchDisplayThread Ended....",
                                        "PlayBackManager Ended....", "Dec and LeapBuffer Ended...",
                                        "CDisplay Ended....", "Sound Thread Ended....", "Sound Ended....",
                                        "SoundManager Ended...."}));
    EXPECT_EQ(panel->GetDisplay(), nullptr);
    EXPECT_EQ(panel->GetDecoder(0), nullptr);
    // Nothing left to take down: no further lines.
    EXPECT_EQ(panel->InitEngine(false), 1);
    // The log is never emptied, so a count still at 8 means that the second call wrote nothing new
    // under this code and module.
    EXPECT_EQ(log.Texts(0x20000002, "CDvrPManager").size(), 8u);
}

TEST_F(Panel, WithoutASoundDeviceItStartsSilently)
{
    SetSoundOutput("none");
    TestHost host;
    PanelLog log;
    auto panel = Make(host);
    ASSERT_TRUE(panel->IsReady()) << panel->GetLastErrorText();
    EXPECT_TRUE(log.Has(" Sound Driver Not Detected... Not Supported Sound Initialize Failed"));
    EXPECT_EQ(panel->m_bSoundAvailable.load(), 0);
    // The panel is ready and still carries an error text, so a text here does not by itself mean
    // that the start failed. IsReady() is what tells.
    EXPECT_EQ(panel->GetLastErrorText(), "CSoundManager :: Initialize Failed...");
    EXPECT_TRUE(panel->GetSoundThread()->IsRunning());
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(Panel, ABackupDataStartSearchesTheChosenFolder)
{
    SetSoundOutput("none");
    struct Case {
        std::uint8_t startKind;
        std::uint32_t folderMode;
        const char* folderName;
    };
    // All three cases get the same data folder, so the differing results come from the start kind
    // alone: kind 1 gives mode 1 and the named folder, kinds 3 and 2 give mode 0 and an empty
    // name.
    for (const Case& c : {Case{1, 1, "BACKUPORBDATA"}, Case{3, 0, ""}, Case{2, 0, ""}}) {
        TestHost host(c.startKind);
        host.dataFolder = installation.Path("backup") + "/";
        auto panel = Make(host);
        ASSERT_TRUE(panel->IsReady()) << panel->GetLastErrorText();
        // The start kind is cast because an 8-bit integer would be printed as a character in the
        // failure text.
        EXPECT_EQ(panel->GetPlayBackManager()->m_dwFolderMode, c.folderMode) << int(c.startKind);
        EXPECT_STREQ(panel->GetPlayBackManager()->m_szFolderName, c.folderName) << int(c.startKind);
    }
}

// The first picture of a button's strip against what the button shows.
bool ShowsFirstCell(CSkinButton* button, int bitmap)
{
    // Both images are brought to RGB32, so that pixel values can be compared directly whatever
    // format each came in.
    const QImage strip = ui::loadBitmap(bitmap).convertToFormat(QImage::Format_RGB32);
    const QImage shown = uitest::render(button).convertToFormat(QImage::Format_RGB32);
    if (strip.isNull() || shown.size() != QSize(40, 40))
        return false;
    int compared = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            const QRgb want = strip.pixel(x, y);
            // Pixels of this colour in the strip are left out of the comparison. The mask drops
            // the alpha byte, which RGB32 pixels carry as 0xFF.
            if ((want & 0xFFFFFF) == 0xFF00FF)
                continue;
            if (shown.pixel(x, y) != want)
                return false;
            ++compared;
        }
    // More than 400 of the 1600 pixels must really have been compared; otherwise a strip made up
    // mostly of the skipped colour would pass as a match.
    return compared > 400;
}

TEST_F(Panel, ViewModeShowsTheLivePictureInAHiddenStart)
{
    SetSoundOutput("none");
    for (bool hidden : {true, false}) {
        TestHost host(hidden ? 6 : 3, hidden);
        auto panel = Make(host);
        ASSERT_TRUE(panel->IsReady());
        auto* viewMode = panel->itemAs<CSkinButton>(CDvrPManager::kIdViewMode);
        ASSERT_NE(viewMode, nullptr);
        // Each start is checked for its own bitmap and against the other one, which also proves
        // that the two pictures can be told apart.
        EXPECT_TRUE(ShowsFirstCell(viewMode, hidden ? 480 : 402)) << hidden;
        EXPECT_FALSE(ShowsFirstCell(viewMode, hidden ? 402 : 480)) << hidden;
    }
}

TEST_F(Panel, WatermarkSettingsTakeTheirDefaultsOneByOne)
{
    SetSoundOutput("none");
    TestHost host;
    const std::string settings = installation.install + "Config/DvrConfig.ini";
    std::filesystem::create_directories(installation.install + "Config");
    // The file exists but has no WaterMark section, so the values below are defaults. The
    // temporary stream closes at the end of the statement, which puts the text on disk before the
    // panel is made.
    std::ofstream(settings) << "[Display]\n";
    auto panel = Make(host);
    ASSERT_TRUE(panel->IsReady());
    EXPECT_EQ(panel->SettingsPath(), settings);
    EXPECT_EQ(panel->m_byWmInsert, 1);
    EXPECT_EQ(panel->m_nUserDefineMark, 0);
    EXPECT_EQ(std::memcmp(panel->m_WmMask, kBuiltInWmPattern, sizeof(WmMask)), 0);

    // Written keys are read on the next show; a damaged one keeps its default.
    struct Mark {
        WmMask cells;
    };
    // The mask is an array type, which make_unique cannot create with a fixed size, so a struct
    // wraps it. The pattern sets every third cell, shifted by row: columns 0, 3, 6 in row 0 and 2,
    // 5, 8 in row 1.
    auto stored = std::make_unique<Mark>();
    WmMask* mark = &stored->cells;
    for (int r = 0; r < kWmRows; ++r)
        for (int c = 0; c < kWmColumns; ++c)
            (*mark)[r][c] = (r + c) % 3 == 0;
    // The value's type decides how many bytes are stored, so the widths are spelled out: one byte
    // for this key, four for the next.
    ASSERT_TRUE(platform::WriteProfileStruct(settings, "WaterMark", "Water Mark Insert", std::uint8_t{0}));
    ASSERT_TRUE(platform::WriteProfileStruct(settings, "WaterMark", "Use UserDefine Mark", std::int32_t{1}));
    ASSERT_TRUE(platform::WriteProfileStruct(settings, "WaterMark", "Water Mark Data",
                                             std::as_bytes(std::span<const WmMask, 1>(mark, 1))));
    panel->ReloadSettings();
    EXPECT_EQ(panel->m_byWmInsert, 0);
    EXPECT_EQ(panel->m_nUserDefineMark, 1);
    EXPECT_EQ(std::memcmp(panel->m_WmMask, mark, sizeof(WmMask)), 0);

    // Only two keys are spoiled. The insert flag must stay at the stored 0 while the other two go
    // back to their defaults instead of holding on to the values of the previous load.
    ASSERT_TRUE(platform::WriteProfileString(settings, "WaterMark", "Use UserDefine Mark", "01000000FF"));
    ASSERT_TRUE(platform::WriteProfileString(settings, "WaterMark", "Water Mark Data", "0001"));
    panel->ReloadSettings();
    EXPECT_EQ(panel->m_byWmInsert, 0);
    EXPECT_EQ(panel->m_nUserDefineMark, 0);
    EXPECT_EQ(std::memcmp(panel->m_WmMask, kBuiltInWmPattern, sizeof(WmMask)), 0);
}

TEST_F(Panel, AVideoDeviceThatCannotBeMadeLeavesThePanelNotReady)
{
    SetSoundOutput("none");
    TestHost host;
    // The fault is a static switch, not part of this panel, so it is on only while the panel is
    // made and is cleared before the first check. An ASSERT that ends the test early then cannot
    // leave it on for later tests.
    ui::VideoFaults::failDeviceCreation(true);
    auto panel = Make(host);
    ui::VideoFaults::reset();
    EXPECT_FALSE(panel->IsReady());
    // Exactly one box, and an ASSERT because the lines below index it.
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    const std::string prefix = "Failed to initialize DirectDraw.\n\nDescription:\n";
    EXPECT_EQ(boxes.Boxes()[0].text.substr(0, prefix.size()), prefix);
    EXPECT_GT(boxes.Boxes()[0].text.size(), prefix.size()) << "the display's own text follows";
    EXPECT_EQ(boxes.Boxes()[0].caption, "Error");
    EXPECT_EQ(panel->GetDisplay(), nullptr) << "the engine was taken down again";
}

TEST_F(Panel, EveryControlSitsAtItsSkinItemsPlace)
{
    SetSoundOutput("none");
    TestHost host;
    auto panel = Make(host);
    ASSERT_TRUE(panel->IsReady());
    // The search program's layout table, written out by hand.
    struct Place {
        int id;
        QRect rect;
    };
    std::vector<Place> places = {
        {1126, {162, 546, 437, 31}}, {1454, {581, 4, 115, 20}},  {1105, {740, 231, 40, 40}},
        {1058, {316, 6, 89, 14}},    {1063, {406, 3, 83, 18}},   {1255, {0, 226, 30, 201}},
        {1309, {1, 229, 15, 195}},   {1210, {30, 226, 50, 201}}, {1135, {30, 356, 36, 26}},
        {1103, {740, 294, 40, 40}},  {1102, {740, 408, 40, 25}}, {1104, {740, 367, 40, 25}},
        {1106, {746, 555, 32, 32}},  {1107, {746, 516, 32, 32}}, {1093, {648, 516, 32, 32}},
        {1094, {681, 516, 32, 32}},  {1095, {648, 555, 32, 32}}, {1096, {615, 516, 32, 32}},
        {1097, {615, 555, 32, 32}},  {1098, {681, 555, 32, 32}}, {1199, {740, 449, 40, 25}},
        {1451, {10, 518, 142, 64}},
    };
    // Four controls 12 pixels apart, with x at 25, 37, 49 and 61.
    for (int i = 0; i < 4; ++i)
        places.push_back({1136 + i, {25 + 12 * i, 386, 11, 13}});
    // Two columns of four rows: the remainder picks the column and the quotient the row. For i =
    // 5, id 1132 sits at x 49, y 301.
    for (int i = 0; i < 8; ++i)
        places.push_back({1127 + i, {i % 2 ? 49 : 26, std::vector{254, 277, 301, 325}[i / 2], 21, 21}});
    // One control for each hour, 18 pixels apart; hour 23 is id 1234 at x 575.
    for (int hour = 0; hour < 24; ++hour)
        places.push_back({1211 + hour, {161 + 18 * hour, 518, 17, 17}});
    for (const Place& p : places) {
        QWidget* control = panel->item(p.id);
        ASSERT_NE(control, nullptr) << p.id;
        EXPECT_EQ(control->geometry(), p.rect) << p.id;
    }
    // Shown as the set-up leaves them: the cover closed, "Stop" pressed.
    EXPECT_FALSE(panel->item(1210)->isVisibleTo(panel.get()));
    // isVisibleTo asks whether the control would show if the panel did, so the answer does not
    // depend on the window being on screen.
    EXPECT_FALSE(panel->item(1255)->isVisibleTo(panel.get()));
    EXPECT_TRUE(panel->item(1309)->isVisibleTo(panel.get()));
    EXPECT_TRUE(panel->isChecked(1093));
    for (int id = 1094; id <= 1098; ++id)
        EXPECT_FALSE(panel->isChecked(id)) << id;
    // The other controls of the panel exist too.
    for (int id : {1002, 1017, 1200})
        EXPECT_NE(panel->item(id), nullptr) << id;
}

TEST_F(Panel, TheBottomRightCornerSizesTheWindowOnALargerScreen)
{
    SetSoundOutput("none");
    // The expected hits hold for a screen of another size than the panel's 800 x 600, so the test
    // stops at once on a screen of just that size.
    ASSERT_NE(QGuiApplication::primaryScreen()->geometry().size(), QSize(800, 600));
    TestHost host;
    auto panel = Make(host);
    ASSERT_TRUE(panel->IsReady());
    const int corner = panel->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // Set beforehand so that the check after the hit test can see it being cleared.
    panel->m_bWindowDrag = true;
    EXPECT_EQ(panel->HitTest(QPoint(799, 599)), CDvrPManager::kHitBottomRight);
    EXPECT_FALSE(panel->m_bWindowDrag);
    // The corner is a square with the style's scroll bar width as its side. With a width of 16, x
    // 784 is the first column inside and 783, tested next, is already client area.
    EXPECT_EQ(panel->HitTest(QPoint(800 - corner, 600 - corner)), CDvrPManager::kHitBottomRight);
    EXPECT_EQ(panel->HitTest(QPoint(799 - corner, 599)), CDvrPManager::kHitClient);
    EXPECT_EQ(panel->HitTest(QPoint(400, 300)), CDvrPManager::kHitClient);
}

TEST_F(Panel, TheEndOfPlayReleasesThePlayButtonsAndPressesStop)
{
    SetSoundOutput("none");
    TestHost host;
    auto panel = Make(host);
    ASSERT_TRUE(panel->IsReady());
    // Set-up leaves 1093 pressed, so it is released and 1095 pressed first; otherwise the checks
    // below would hold without the message doing anything.
    panel->setChecked(1093, false);
    panel->setChecked(1095, true);
    // As the decode thread posts it.
    ui::postMessage(panel.get(), ISearchDisplayHost::kPlayEndedMessage, 3, 0);
    EXPECT_FALSE(panel->isChecked(1093)) << "posted: nothing before the window thread's turn";
    ASSERT_TRUE(uitest::pumpUntil([&] { return panel->isChecked(1093); }));
    for (int id = 1094; id <= 1098; ++id)
        EXPECT_FALSE(panel->isChecked(id)) << id;
}

TEST_F(Panel, AWiderPanelRepeatsTheFramesMiddleSliceInFivePixelSteps)
{
    SetSoundOutput("none");
    TestHost host;
    window.resize(1000, 700);
    auto panel = Make(host);
    ASSERT_TRUE(panel->IsReady());
    // Make always creates the panel at 800 x 600, so it is stretched here, and the coordinate
    // manager is then told the same rectangle for the controls. Events are pumped before the grab
    // so that pending changes are in the picture.
    panel->setGeometry(0, 0, 1000, 700);
    host.GetCoordinateManager()->MoveTo(0, 0, 1000, 700);
    uitest::pumpEvents();
    const QImage shot = panel->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage background = ui::loadBitmap(401).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shot.size(), QSize(1000, 700));
    ASSERT_EQ(background.size(), QSize(800, 600));
    // The top side (first piece 80, 0, 626 x 25; slice 701, 25, 5 x 25; last
    // piece 706, 0, 14 x 25 of the background): 200 pixels more of the slice,
    // five at a time, then the last piece.
    int differing = 0;
    // The first piece ends at x 80 + 626 = 706, where the slice starts to repeat. For x = 7,
    // screen column 713 must equal background column 701 + 2 = 703.
    for (int y = 0; y < 25; ++y) {
        for (int x = 0; x < 200; ++x)
            differing += shot.pixel(706 + x, y) != background.pixel(701 + x % 5, 25 + y);
        // The last piece moves right by the added 200 pixels, from 706 to 906.
        for (int x = 0; x < 14; ++x)
            differing += shot.pixel(906 + x, y) != background.pixel(706 + x, y);
    }
    // Differing pixels are counted and checked once, so a wrong frame gives one failure with a
    // number instead of thousands.
    EXPECT_EQ(differing, 0);
    // The left side (first piece 0, 0, 80 x 211; slice 80, 206, 80 x 5; last
    // piece 0, 211, 80 x 294): 100 rows more of the slice, then the last piece.
    differing = 0;
    // The same check turned on its side: for y = 7, screen row 218 must equal background row 206 +
    // 2 = 208. The last piece starts 100 rows lower, at 311.
    for (int x = 0; x < 80; ++x) {
        for (int y = 0; y < 100; ++y)
            differing += shot.pixel(x, 211 + y) != background.pixel(80 + x, 206 + y % 5);
        for (int y = 0; y < 294; ++y) {
            const QRgb want = background.pixel(x, 211 + y);
            const QWidget* control = panel->childAt(x, 311 + y);
            if (!control) // the controls at the left follow the bottom edge over the frame
                differing += shot.pixel(x, 311 + y) != want;
        }
    }
    EXPECT_EQ(differing, 0);
}

} // namespace
