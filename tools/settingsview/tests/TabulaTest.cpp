// The settings viewer, offscreen, over a settings file in a temporary install
// folder: the recorder's own file, with keys written over it by the
// profile-struct writer; the registry stand-in in a temporary file.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <QComboBox>
#include <QTreeWidget>

#include "platform/Paths.h"
#include "platform/Profile.h"
#include "platform/Registry.h"
#include "platform/testing/TestSupport.h"
#include "tools/common/FileDialog.h"
#include "tools/settingsview/CTabulaDlg.h"

namespace {

using platform::testing::TempFolder;

// One line of the list as text, in column order, detached from the tree items that a new listing
// deletes.
struct Row {
    QString section, key, value;
};

// Copies what the list holds at this moment, so it has to be called again after each choice of the
// filter.
std::vector<Row> Rows(const CTabulaDlg& dlg)
{
    std::vector<Row> rows;
    auto* list = dlg.itemAs<QTreeWidget>(IDC_LIST_SETTINGS);
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = list->topLevelItem(i);
        rows.push_back({item->text(0), item->text(1), item->text(2)});
    }
    return rows;
}

// Returns the first match from the top. Names such as "MD Sensitivity0" occur in both motion
// groups, and there the first group answers. "(no row)" keeps a missing row apart from a row that
// says "NoData".
QString ValueOf(const CTabulaDlg& dlg, const QString& section, const QString& key)
{
    for (const Row& row : Rows(dlg))
        if (row.section == section && row.key == key)
            return row.value;
    return "(no row)";
}

// Sets the entry and then sends the selection-change command itself, which runs OnSelectSection as
// a user's choice would.
void Select(CTabulaDlg& dlg, int entry)
{
    dlg.setCurSel(IDC_COMBO_SECTION, entry);
    dlg.command(IDC_COMBO_SECTION, ui::kCbnSelChange);
}

// The values fill the front and the rest stays zero: Bytes({5}, 16) is one 5 and fifteen zeros.
// There must be no more values than `size`, since the writes are not checked.
std::vector<std::byte> Bytes(std::initializer_list<int> values, std::size_t size)
{
    std::vector<std::byte> bytes(size);
    std::size_t i = 0;
    for (int v : values)
        bytes[i++] = static_cast<std::byte>(v);
    return bytes;
}

// The value's own bytes, in the machine's order. The type decides the stored size, so callers
// spell out std::int32_t for a 4-byte key. T must be trivially copyable.
template <class T>
std::vector<std::byte> Of(const T& value)
{
    std::vector<std::byte> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// Gives each test a registry that names an empty temporary install folder. No settings file exists
// until a test creates the Config folder and puts one there.
class TabulaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The redirection must come before the write below, so that the install path goes into the
        // temporary file.
        platform::SetRegistryFileForTesting(registryFolder / "registry.ini");
        platform::Registry().WriteString(platform::RegistryHive::CurrentUser, platform::kSetupKey,
                                         platform::kInstallPathValue, install.path());
        // The same file the dialog works out from the registry, so tests can write it without
        // asking the dialog.
        settings = install.path() + "/Config/DvrConfig.ini";
    }
    // Both settings outlive the fixture. The file dialog's replacement may hold references to a
    // finished test's local variables, so it must be gone before the next test runs.
    void TearDown() override
    {
        tools::SetOpenFileDialogForTesting({});
        platform::SetRegistryFileForTesting("");
    }

    TempFolder install{"tabula-install"};
    TempFolder registryFolder{"tabula-registry"};
    std::string settings;
};

TEST_F(TabulaTest, WithoutSettingsFileEveryValueIsNoData)
{
    CTabulaDlg dlg;
    const auto rows = Rows(dlg);
    // The sum over the groups in listing order: 52 + 4 + 2 + 6 + 80 + 52 + 80 + 2 + 2 + 36 + 1 + 2
    // + 16 + 2 = 337. A key added to the table changes this number here and in the tests below.
    ASSERT_EQ(rows.size(), 337u);
    int noData = 0, motion = 0;
    for (const Row& row : rows) {
        noData += row.value == "NoData";
        motion += row.section == "Motion Detection";
    }
    EXPECT_EQ(noData, 337);
    // Two groups of five keys with 16 elements each.
    EXPECT_EQ(motion, 160);
    EXPECT_EQ(dlg.itemText(IDC_STATIC_COUNT), "Total item count : 337");
    // The first and last rows pin the ends of the order: Driver leads and Verify closes.
    EXPECT_EQ(rows.front().key, "Channel00");
    EXPECT_EQ(rows.back().key, "CheckMode");
}

TEST_F(TabulaTest, TheValueColumnTakesTheListsClientWidthLessOneHundred)
{
    CTabulaDlg dlg;
    auto* list = dlg.itemAs<QTreeWidget>(IDC_LIST_SETTINGS);
    ASSERT_NE(list, nullptr);
    // The list of the dialog's template is 740 pixels wide.
    ASSERT_EQ(list->width(), 740);
    EXPECT_EQ(list->columnWidth(0), 200);
    EXPECT_EQ(list->columnWidth(1), 200);
    EXPECT_EQ(list->columnWidth(2), 740 - 2 * list->frameWidth() - 100);
    // Holds for a frame of up to 5 pixels: 740 - 10 - 100 = 630.
    EXPECT_GE(list->columnWidth(2), 630);
}

// Each case writes one key over a fresh copy of the recorder's file and opens a new dialog, so no
// case sees what an earlier one wrote.
TEST_F(TabulaTest, ValuesInWords)
{
    struct Case {
        const char* writeSection;
        const char* key;
        std::vector<std::byte> value;
        std::vector<std::pair<const char*, const char*>> rows; // key column, value column
        // The text of the Section column, which can differ from `writeSection`: "RECORD" is
        // written and "Record" is shown.
        const char* group;
    };
    // Five non-zero bytes and 23 zeros. Eight stars are expected all the same, which shows that
    // the mask does not follow the length.
    std::vector<std::byte> password(28);
    for (int i = 0; i < 5; ++i)
        password[i] = static_cast<std::byte>(0x61 + 7 + i);
    // Two letters and 31 zeros, to check that the text ends at the first zero.
    std::vector<std::byte> recordDir(33);
    std::memcpy(recordDir.data(), "CD", 2);
    // Many cases sit at an edge. Resolutions 1 and 7 lie just outside the known 2 to 6; 0x05 sets
    // bits 0 and 2 and skips the middle name; 200 and 255 show that single bytes are unsigned, and
    // -15 that four bytes are signed. Channel is written once at half its size, giving "NoData",
    // and once at the full 64 bytes.
    const Case cases[] = {
        {"RECORD", "RECORD MODE", Bytes({0x03, 0x00, 0xFF}, 16),
         {{"Record Mode0", "[RM_CONT][RM_MD]"},
          {"Record Mode1", "Non Selected"},
          {"Record Mode2",
           "[RM_CONT][RM_MD][RM_MD_DISPLAY][RM_SENSOR][RM_SCH][RM_SCH_CONT][RM_SCH_MD][RM_SCH_SENSOR]"}},
         "Record"},
        {"Network", "Enable", Bytes({0x05}, 1), {{"Enable", "[TCP/IP][HTTP]"}}, "Network"},
        {"Store", "Overwrite size", Of(0.5), {{"Overwrite size(MB)", "512"}}, "Store"},
        {"Store", "Overwrite size", Of(1.0), {{"Overwrite size(MB)", "1024"}}, "Store"},
        // A value that no whole number holds cannot be shown as one.
        {"Store", "Overwrite size", Of(1e300), {{"Overwrite size(MB)", "NoData"}}, "Store"},
        {"Driver", "Resolution", Bytes({0, 1, 7, 8, 2, 6}, 16),
         {{"Resolution00", "Unknown Resolution : 0"},
          {"Resolution01", "Unknown Resolution : 1"},
          {"Resolution02", "Unknown Resolution : 7"},
          {"Resolution03", "Unknown Resolution : 8"},
          {"Resolution04", "320x240"},
          {"Resolution05", "720x576"}},
         "Driver"},
        {"GENERAL", "Exit Mode", Of(std::int32_t{7}), {{"Exit Mode", "Unknown type : 7"}}, "GENERAL"},
        {"GENERAL", "Exit Mode", Of(std::int32_t{2}), {{"Exit Mode", "Shutdown System"}}, "GENERAL"},
        {"Driver", "Channel", Bytes({1, 0, 0, 0}, 32), {{"Channel00", "NoData"}, {"Channel15", "NoData"}}, "Driver"},
        {"Driver", "Channel", Bytes({1, 0, 0, 0}, 64), {{"Channel00", "ON"}, {"Channel15", "OFF"}}, "Driver"},
        {"Configuration", "Control Lock Password", password, {{"Control Lock Password", "********"}},
         "Configuration"},
        {"Configuration", "Control Lock Use Password", Bytes({1}, 1), {{"Control Lock Use Password", "1"}},
         "Configuration"},
        {"Store", "Record Dir", recordDir, {{"Record Dir", "CD"}}, "Store"},
        {"Store", "Drive Count", Bytes({200}, 1), {{"Drive Count", "200"}}, "Store"},
        {"Display", "Caption", Bytes({0x05}, 16), {{"Caption0", "[CHANNEL][FRAME]"}}, "Display"},
        {"Verify", "CheckMode", Of(std::int32_t{0}), {{"CheckMode", "DETAIL"}}, "Verify"},
        {"Driver", "TVOUT Count", Bytes({255}, 1), {{"TVOUT Count", "255"}}, "Driver"},
        {"Display", "Caption Font Size", Of(std::int32_t{-15}), {{"Caption Font Size", "-15"}}, "Display"},
    };
    // Needed before the loop, as copy_file does not create missing folders.
    std::filesystem::create_directories(install / "Config");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // The recorder's own file, then the case's key written over it.
        std::filesystem::copy_file(RECORDER_SETTINGS_FILE, settings, std::filesystem::copy_options::overwrite_existing);
        ASSERT_TRUE(platform::WriteProfileStruct(settings, c.writeSection, c.key, std::span<const std::byte>(c.value)));
        // Built after the write, because the constructor reads the file.
        CTabulaDlg dlg;
        for (const auto& [key, value] : c.rows)
            EXPECT_EQ(ValueOf(dlg, c.group, key), value) << key;
    }
}

// The settings file as the recorder's complete save writes it (the recorder's
// settings tests hold its save of the defaults equal to this file), in words.
// Its "[Store]" serves the rows that are read from "store".
TEST_F(TabulaTest, TheRecordersOwnSaveInWords)
{
    std::filesystem::create_directories(install / "Config");
    std::filesystem::copy_file(RECORDER_SETTINGS_FILE, settings);
    CTabulaDlg dlg;
    // In each entry the first pair is section and key. The second pair holds the expected value,
    // and its nullptr only fills the place.
    const std::pair<const char*, const char*> keys[][2] = {
        {{"Driver", "Channel00"}, {"ON", nullptr}},
        {{"Driver", "Channel01"}, {"OFF", nullptr}},
        {{"Driver", "Resolution00"}, {"320x240", nullptr}},
        {{"Driver", "TVOUT Count"}, {"1", nullptr}},
        {{"Record", "Record Mode0"}, {"Non Selected", nullptr}},
        {{"Store", "Record Dir"}, {"C", nullptr}},
        {{"Store", "Drive Count"}, {"1", nullptr}},
    };
    for (const auto& key : keys)
        EXPECT_EQ(ValueOf(dlg, key[0].first, key[0].second), key[1].first) << key[0].second;
    int noData = 0;
    for (const Row& row : Rows(dlg))
        noData += row.value == "NoData";
    // Asks only that at least one key was read; the rows above check the values themselves.
    EXPECT_LT(noData, 337);
}

// No settings file is written here, so only the rows and their count matter. One dialog serves all
// the cases, which also shows that each choice removes the rows of the one before.
TEST_F(TabulaTest, FilterBySection)
{
    CTabulaDlg dlg;
    struct Case {
        int entry;
        int rows;
        const char* section;
    };
    // The entry is the position in the filter, not the index of the group: 12 is Store, with 1 + 1
    // + 16 + 16 + 1 + 1 = 36 rows, and 9 is Receiver, with none. The last case returns to the full
    // list.
    const Case cases[] = {
        {9, 0, nullptr},  {6, 80, "Motion Detection"}, {2, 52, "Driver"}, {3, 52, "Display"},
        {4, 2, "GENERAL"}, {12, 36, "Store"},          {14, 2, "Verify"}, {0, 337, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        Select(dlg, c.entry);
        const auto rows = Rows(dlg);
        EXPECT_EQ(static_cast<int>(rows.size()), c.rows);
        EXPECT_EQ(dlg.itemText(IDC_STATIC_COUNT), QString("Total item count : %1").arg(c.rows));
        // Null where there is no single section to compare: the empty list and the full one.
        if (c.section) {
            for (const Row& row : rows)
                ASSERT_EQ(row.section, c.section);
        }
    }
    // The first motion group's row names in the filter, the second's only in the full list.
    Select(dlg, 6);
    EXPECT_EQ(Rows(dlg).front().key, "MD Record0");
    EXPECT_EQ(ValueOf(dlg, "Motion Detection", "Use MD0"), "(no row)");
}

TEST_F(TabulaTest, WithoutInstallFolderTheFileDialogAsksEveryTime)
{
    // A folder in Windows form names no folder here.
    platform::Registry().WriteString(platform::RegistryHive::CurrentUser, platform::kSetupKey,
                                     platform::kInstallPathValue, "C:\\SENTRY\\");
    // Must be set before DefaultInstallFolder is called below, so that the default file is written
    // inside the temporary folder.
    platform::testing::ScopedEnv data("XDG_DATA_HOME", (install / "data").c_str());
    const std::string defaultFile = platform::DefaultInstallFolder() + "Config/DvrConfig.ini";
    // The three files differ in one bit of the same key: 0x01 reads "[TCP/IP]", 0x02 "[MODEM]" and
    // 0x04 "[HTTP]". The name shown therefore tells which file the dialog read.
    ASSERT_TRUE(platform::WriteProfileStruct(defaultFile, "Network", "Enable", std::uint8_t{0x01}));
    TempFolder other("tabula-other");
    ASSERT_TRUE(platform::WriteProfileStruct(other / "Mine.INI", "Network", "Enable", std::uint8_t{0x02}));
    ASSERT_TRUE(platform::WriteProfileStruct(other / "Mine.txt", "Network", "Enable", std::uint8_t{0x04}));

    std::optional<std::string> answer; // Cancel first
    int asked = 0;
    // `answer` is captured by reference, so assigning to it later changes the reply to the next
    // request.
    tools::SetOpenFileDialogForTesting([&](const tools::OpenFileRequest& request) {
        ++asked;
        EXPECT_EQ(request.defaultExtension, "ini");
        return answer;
    });
    CTabulaDlg dlg;
    // The constructor's own listing has asked once. The cancelled request leads to the default
    // file.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(ValueOf(dlg, "Network", "Enable"), "[TCP/IP]");

    answer = other / "Mine.INI";
    Select(dlg, 7);
    EXPECT_EQ(asked, 2);
    // The chosen file is used although its extension is in capitals.
    EXPECT_EQ(ValueOf(dlg, "Network", "Enable"), "[MODEM]");

    answer = other / "Mine.txt"; // not an ini file: the default path
    Select(dlg, 0);
    EXPECT_EQ(asked, 3);
    // "[HTTP]" here would mean that the .txt file had been read.
    EXPECT_EQ(ValueOf(dlg, "Network", "Enable"), "[TCP/IP]");
}

} // namespace
