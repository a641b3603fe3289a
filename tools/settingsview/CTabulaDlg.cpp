/*
 * Shows the values of a recorder's settings file as rows of section, key and value, driven by one
 * table of keys. ListAll and OnSelectSection pick indexes into that table; ListGroups loads the
 * file, reads each key's bytes at a fixed size, has Render turn every element into text and passes
 * the result to AddRow. The file is located and loaded anew for each listing, so no contents are
 * kept between two choices of the filter. The table, the index constants and the filter entries
 * are tied together by position, so a change of order in one must be carried through the others.
 */
#include "tools/settingsview/CTabulaDlg.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

#include <QComboBox>
#include <QHeaderView>
#include <QTreeWidget>

#include "platform/Paths.h"
#include "platform/Profile.h"
#include "tools/common/FileDialog.h"
#include "tools/common/InstallPath.h"
#include "tools/common/ToolIcon.h"
#include "tools/common/ToolMain.h"

namespace {

// How the bytes of one element become text. Render has a case for each kind, and the kind must
// suit the element size: the numeric kinds get a value from 1 or 4 bytes only, and Megabytes needs
// 8.
enum class Show {
    OnOff,      // "ON" / "OFF"
    TrueFalse,  // "TRUE" / "FALSE"
    Number,     // signed 4-byte or 0..255 1-byte
    Text,       // up to the first zero
    Flags,      // names of the set bits, or "Non Selected"
    Resolution, // capture resolution names, else "Unknown Resolution : %d"
    Screen,     // display resolution names, else "Unknown type : %d"
    ExitMode,   // "Do Nothing", "Reboot System", "Shutdown System", else "Unknown type : %d"
    Source,     // "PAL" / "NTSC"
    CheckMode,  // "NORMAL" / "DETAIL"
    Megabytes,  // a double in GB, times 1024, cut to a whole number
    Mask,       // a fixed mask whatever the value
};

using Names = std::vector<const char*>;
// In these lists the position of a name is its bit number: bit 0 is "[CHANNEL]" and bit 2 is
// "[FRAME]", so the value 5 reads "[CHANNEL][FRAME]". Reordering a list changes what stored values
// are shown as.
const Names kCaptionFlags = {"[CHANNEL]", "[PLACE]", "[FRAME]"};
const Names kNetworkFlags = {"[TCP/IP]", "[MODEM]", "[HTTP]"};
// Eight names take up all the bits of the one-byte element they are used with.
const Names kRecordFlags = {"[RM_CONT]", "[RM_MD]",  "[RM_MD_DISPLAY]", "[RM_SENSOR]",
                            "[RM_SCH]",  "[RM_SCH_CONT]", "[RM_SCH_MD]", "[RM_SCH_SENSOR]"};

// One key: where it is read, its size, and its rows. A key of several
// elements gives one row per element, named by `row` with the element's number.
struct Key {
    // The section looked up in the file, which may be spelled otherwise than the Section column:
    // "SCHEDULE" is read for the group shown as "Schedule".
    const char* section;
    const char* key;
    // Bytes of the whole value, all elements together. It must divide evenly by `elements`: 64
    // bytes over 16 elements gives 4 bytes each.
    int size;
    int elements;
    // It must not be null when there are several elements, because ListGroups then uses it as the
    // format. With one element it is taken literally, as in "Switching Time(ms)".
    const char* row; // the row's name (a format with %d for several elements); null: the key
    Show show;
    // Required for Show::Flags, where Render follows the pointer without a check; the other kinds
    // ignore it.
    const Names* flags = nullptr;
};

// A block of rows listed together. The name is only shown, never used for a lookup, so two groups
// may share one.
struct Group {
    const char* name; // the Section column
    std::vector<Key> keys;
};

// Built at the first call and kept for the rest of the program, so references to its groups and
// keys stay valid.
const std::vector<Group>& Groups()
{
    // The order must match the index constants below. Motion Detection stands here twice, at 4 and
    // 6, over the same five keys but with other row names; "Enable MD Region" also reads
    // TRUE/FALSE in the first and ON/OFF in the second.
    static const std::vector<Group> groups = {
        {"Driver",
         {{"Driver", "Channel", 64, 16, "Channel%02d", Show::OnOff},
          {"Driver", "Resolution", 16, 16, "Resolution%02d", Show::Resolution},
          {"Driver", "Source", 1, 1, nullptr, Show::Source},
          {"Driver", "TVOUT Rotation", 4, 1, nullptr, Show::OnOff},
          {"Driver", "TVOUT Channel", 16, 16, "TVOUT Channel%02d", Show::Number},
          {"Driver", "TVOUT Count", 1, 1, nullptr, Show::Number},
          {"Driver", "TVOUT switchTime", 4, 1, nullptr, Show::Number}}},
        {"Configuration",
         {{"Configuration", "Control Auto Lock", 4, 1, nullptr, Show::OnOff},
          {"configuration", "Control Lock Use Password", 1, 1, nullptr, Show::Number},
          {"Configuration", "Start Max Window", 4, 1, nullptr, Show::OnOff},
          {"Configuration", "Control Lock Password", 28, 1, nullptr, Show::Mask}}},
        {"GENERAL",
         {{"GENERAL", "Exit Mode", 4, 1, nullptr, Show::ExitMode},
          {"GENERAL", "Auto Start", 4, 1, nullptr, Show::OnOff}}},
        {"Information",
         {{"Information", "OS Type", 255, 1, nullptr, Show::Text},
          {"Information", "CPU Type", 255, 1, nullptr, Show::Text},
          {"Information", "Ram Usage", 255, 1, nullptr, Show::Text},
          {"Information", "System Version", 255, 1, nullptr, Show::Text},
          {"Information", "Video Version", 255, 1, nullptr, Show::Text},
          {"Information", "Audio Version", 255, 1, nullptr, Show::Text}}},
        {"Motion Detection",
         {{"Motion Detection", "Use MD", 16, 16, "MD Record%d", Show::TrueFalse},
          {"Motion Detection", "Enable MD Region", 64, 16, "MD Region%d", Show::TrueFalse},
          {"Motion Detection", "MD Sensitivity", 64, 16, "MD Sensitivity%d", Show::Number},
          {"Motion Detection", "Small Box", 64, 16, "Draw SmallBox%d", Show::TrueFalse},
          {"Motion Detection", "Rec Time", 64, 16, "RecTime%d", Show::Number}}},
        {"Display",
         {{"Display", "DefScreenRes", 1, 1, nullptr, Show::Screen},
          {"Display", "Caption", 16, 16, "Caption%d", Show::Flags, &kCaptionFlags},
          {"Display", "Search Caption", 16, 16, "Search Caption%d", Show::Flags, &kCaptionFlags},
          {"Display", "Caption Font", 50, 1, nullptr, Show::Text},
          {"Display", "Caption Font Size", 4, 1, nullptr, Show::Number},
          {"Display", "Caption Place", 512, 16, "Caption Place%d", Show::Text},
          {"Display", "Switching Time", 4, 1, "Switching Time(ms)", Show::Number}}},
        {"Motion Detection",
         {{"Motion Detection", "Use MD", 16, 16, "Use MD%d", Show::TrueFalse},
          {"Motion Detection", "Enable MD Region", 64, 16, "Enable MD Region%d", Show::OnOff},
          {"Motion Detection", "MD Sensitivity", 64, 16, "MD Sensitivity%d", Show::Number},
          {"Motion Detection", "Small Box", 64, 16, "Small Box%d", Show::TrueFalse},
          {"Motion Detection", "Rec Time", 64, 16, "Rec Time%d", Show::Number}}},
        {"Network",
         {{"Network", "Enable", 1, 1, nullptr, Show::Flags, &kNetworkFlags},
          {"Network", "AllowUserCount", 1, 1, nullptr, Show::Number}}},
        {"WaterMark",
         {{"WaterMark", "Water Mark Insert", 4, 1, nullptr, Show::TrueFalse},
          {"WaterMark", "Use UserDefine Mark", 4, 1, nullptr, Show::TrueFalse}}},
        {"Store",
         {{"Store", "Overwrite", 4, 1, nullptr, Show::TrueFalse},
          {"Store", "Overwrite size", 8, 1, "Overwrite size(MB)", Show::Megabytes},
          {"Store", "Compress Quality", 64, 16, "Compress Quality%d", Show::Number},
          {"Store", "Store FPS", 64, 16, "Store FPS%d", Show::Number},
          {"store", "Record Dir", 33, 1, nullptr, Show::Text},
          {"store", "Drive Count", 1, 1, nullptr, Show::Number}}},
        {"Schedule", {{"SCHEDULE", "Use Schedule", 4, 1, nullptr, Show::TrueFalse}}},
        {"System",
         {{"System", "Auto Reboot", 4, 1, nullptr, Show::OnOff},
          {"System", "Auto RebootTime", 4, 1, "Auto Reboot Time", Show::Number}}},
        {"Record", {{"RECORD", "RECORD MODE", 16, 16, "Record Mode%d", Show::Flags, &kRecordFlags}}},
        {"Verify",
         {{"Verify", "CheckStart", 4, 1, nullptr, Show::OnOff},
          {"Verify", "CheckMode", 4, 1, nullptr, Show::CheckMode}}},
    };
    return groups;
}

// Indexes into Groups().
constexpr int kDriver = 0, kConfiguration = 1, kGeneral = 2, kInformation = 3, kMotion = 4, kDisplay = 5,
              kNetwork = 7, kWaterMark = 8, kStore = 9, kSchedule = 10, kSystem = 11, kRecord = 12, kVerify = 13;

// Only the position of an entry counts, since OnSelectSection maps it to a group through
// `groupOf`. The wording is free to differ from the group's name, as "Verifier" does from
// "Verify".
const char* const kFilterEntries[] = {"All Item", "Configuration", "Driver",  "Display", "General",
                                      "Information", "Motion Detection", "Network", "WaterMark", "Receiver",
                                      "Record", "Schedule", "Store", "System", "Verifier"};

// The mask of a stored control-lock password: the same whatever its length.
constexpr char kPasswordMask[] = "********";

// Turns one element into the text of the Value column. `element` must point to at least `size`
// readable bytes; the caller handles a failed read, so a zero here is a stored zero.
QString Render(const Key& key, const std::uint8_t* element, int size)
{
    // Stays 0 for sizes other than 1 and 4; the Text and Megabytes cases work from the bytes
    // themselves. A single byte is taken as unsigned, so 200 stays 200.
    std::int64_t value = 0;
    if (size == 1) {
        value = element[0];
    } else if (size == 4) {
        // Copied rather than read through a cast pointer, because the byte buffer promises no
        // alignment or type for a 4-byte integer.
        std::int32_t v;
        std::memcpy(&v, element, 4);
        value = v;
    }
    switch (key.show) {
    case Show::OnOff:
        return value ? QStringLiteral("ON") : QStringLiteral("OFF");
    case Show::TrueFalse:
        return value ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    case Show::Number:
        return QString::number(value);
    case Show::Text: {
        // The search is limited to the element, so a text that fills it without a closing zero is
        // shown at full length and the bytes of the next element are not touched.
        const void* end = std::memchr(element, 0, static_cast<std::size_t>(size));
        const int length = end ? static_cast<int>(static_cast<const std::uint8_t*>(end) - element) : size;
        return QString::fromLatin1(reinterpret_cast<const char*>(element), length);
    }
    case Show::Flags: {
        QString text;
        // Names are joined in bit order with nothing between them. Set bits beyond the list are
        // ignored, so 0x08 on a three-name list still gives "Non Selected".
        for (std::size_t bit = 0; bit < key.flags->size(); ++bit)
            if (value & (1 << bit))
                text += QLatin1String((*key.flags)[bit]);
        return text.isEmpty() ? QStringLiteral("Non Selected") : text;
    }
    case Show::Resolution: {
        static const char* const names[] = {"320x240", "384x288", "640x480", "720x480", "720x576"};
        // The known codes start at 2, hence the shift: 2 gives names[0], "320x240", and 6 gives
        // names[4], "720x576". The check must come first, as 0 or 7 would index outside the array.
        if (value >= 2 && value <= 6)
            return QLatin1String(names[value - 2]);
        return QStringLiteral("Unknown Resolution : %1").arg(value);
    }
    case Show::Screen: {
        static const char* const names[] = {"320X240", "640X480", "720X480"};
        if (value >= 0 && value <= 2)
            return QLatin1String(names[value]);
        return QStringLiteral("Unknown type : %1").arg(value);
    }
    case Show::ExitMode: {
        static const char* const names[] = {"Do Nothing", "Reboot System", "Shutdown System"};
        if (value >= 0 && value <= 2)
            return QLatin1String(names[value]);
        return QStringLiteral("Unknown type : %1").arg(value);
    }
    case Show::Source:
        return value ? QStringLiteral("PAL") : QStringLiteral("NTSC");
    case Show::CheckMode:
        return value ? QStringLiteral("NORMAL") : QStringLiteral("DETAIL");
    // For example 0.5 gives 512, and 0.3 gives 307.2, shown as 307. The range test is written as a
    // negated "inside" so that a NaN, which fails both comparisons, also ends as "NoData";
    // converting such a value to an integer would be undefined behaviour.
    case Show::Megabytes: {
        double gigabytes;
        std::memcpy(&gigabytes, element, sizeof gigabytes);
        const double megabytes = gigabytes * 1024;
        // A value beyond what a whole number holds (or not a number) cannot be cut to one.
        if (!(megabytes > -9.2e18 && megabytes < 9.2e18))
            return QStringLiteral("NoData");
        return QString::number(static_cast<std::int64_t>(megabytes));
    }
    // The stored bytes are not looked at, so neither the content nor the length of the password
    // reaches the list.
    case Show::Mask:
        return QLatin1String(kPasswordMask);
    }
    // Every enumerator returns above; this serves only a value outside the enum.
    return {};
}

ui::DialogTemplate TabulaTemplate()
{
    using ui::ControlKind;
    // The numbers after each kind are x, y, width and height. The list takes the dialog's 760 less
    // a margin of 10 on both sides, which is 740. The count label's text lasts until the first
    // listing replaces it.
    ui::DialogTemplate t;
    t.width = 760;
    t.height = 620;
    t.title = "Configuration Viewer";
    t.controls = {
        {IDC_COMBO_SECTION, ControlKind::ComboDropList, 10, 10, 200, 22},
        {IDC_LIST_SETTINGS, ControlKind::ListView, 10, 40, 740, 520},
        {IDC_STATIC_COUNT, ControlKind::Label, 10, 572, 300, 16, 0, "Total item count : 0"},
        {ui::kIdOk, ControlKind::PushButton, 660, 568, 90, 26, 0, "OK"},
    };
    return t;
}

} // namespace

// Builds the controls first, since itemAs needs them to exist, and ends by filling the list. That
// listing may open the file dialog when no install folder is found, so constructing the object can
// already wait for the user.
CTabulaDlg::CTabulaDlg(QWidget* parent)
    : ui::Dialog(parent)
{
    buildControls(TabulaTemplate());
    setWindowIcon(tools::ToolIcon(QStringLiteral("T"), ui::rgb(150, 90, 0)));
    auto* list = itemAs<QTreeWidget>(IDC_LIST_SETTINGS);
    list->setColumnCount(3);
    list->setHeaderLabels({QStringLiteral("Section"), QStringLiteral("Key"), QStringLiteral("Value")});
    // Qt would otherwise stretch the last column to fill the view and override the width set for
    // it below.
    list->header()->setStretchLastSection(false);
    list->setColumnWidth(0, 200);
    list->setColumnWidth(1, 200);
    // The list's client width: its own less the frame (the viewport has no
    // size of its own before the dialog is first laid out).
    list->setColumnWidth(2, list->width() - 2 * list->frameWidth() - 100);
    auto* filter = itemAs<QComboBox>(IDC_COMBO_SECTION);
    for (const char* entry : kFilterEntries)
        filter->addItem(QLatin1String(entry));
    // The combo box starts on entry 0 and the first listing is called directly, so the constructor
    // does not depend on a notification.
    onNotify(IDC_COMBO_SECTION, ui::kCbnSelChange, [this] { OnSelectSection(); });
    setCurSel(IDC_COMBO_SECTION, 0);
    ListAll();
}

CTabulaDlg::~CTabulaDlg() = default;

std::optional<std::string> CTabulaDlg::ReadInstallPath() { return tools::RegistryInstallFolder(); }

// The registry folder is used without a look at whether the file exists there, and the user is
// asked only when no folder is found. "Config/..." is appended directly, so both folders must end
// with a slash.
std::string CTabulaDlg::SettingsFile()
{
    std::string path = platform::DefaultInstallFolder() + "Config/DvrConfig.ini";
    if (const auto folder = ReadInstallPath())
        return *folder + "Config/DvrConfig.ini";
    const auto chosen = tools::OpenFileDialog(this, {path, "INI Files (*.ini)", "ini"});
    // The extension is compared in lower case, so "Mine.INI" is accepted. A cancelled dialog or
    // another extension leaves `path` at the default file.
    if (chosen && QString::fromStdString(std::filesystem::path(*chosen).extension().string()).toLower() == ".ini")
        path = *chosen;
    return path;
}

// `row` must lie between 0 and the present number of rows. The tree takes ownership of the new
// item, and clearing the list deletes it.
void CTabulaDlg::AddRow(int row, const QString& section, const QString& key, const QString& value)
{
    auto* list = itemAs<QTreeWidget>(IDC_LIST_SETTINGS);
    list->insertTopLevelItem(row, new QTreeWidgetItem(QStringList{section, key, value}));
}

// Replaces the whole list with the rows of the given groups, in the order given. `groups` holds
// `count` valid indexes into Groups() and may be null when `count` is 0, as it is then not read.
void CTabulaDlg::ListGroups(const int* groups, int count)
{
    platform::ProfileFile file(SettingsFile());
    file.Load(); // a missing or unreadable file reads as empty: every value "NoData"
    auto* list = itemAs<QTreeWidget>(IDC_LIST_SETTINGS);
    // The list and the counter are reset together, because `m_rows` is both the next insert
    // position and the total shown at the end.
    list->clear();
    m_rows = 0;
    std::vector<std::uint8_t> buffer;
    for (int g = 0; g < count; ++g) {
        const Group& group = Groups()[static_cast<std::size_t>(groups[g])];
        const QString section = QLatin1String(group.name);
        for (const Key& key : group.keys) {
            // Sized and zeroed for each key: the length of the span states the size expected, and
            // no bytes of the previous key remain. A Channel value of 32 bytes, for instance, does
            // not pass for one of 64.
            buffer.assign(static_cast<std::size_t>(key.size), 0);
            const bool read =
                file.GetStruct(key.section, key.key, std::span<std::byte>(reinterpret_cast<std::byte*>(buffer.data()),
                                                                          buffer.size()));
            // "Caption Place" has 512 bytes for 16 elements, so each is 32 bytes long and element
            // 3 starts at byte 96.
            const int elementSize = key.size / key.elements;
            for (int e = 0; e < key.elements; ++e) {
                QString name = QLatin1String(key.row ? key.row : key.key);
                // The number is put in only for several elements: "Channel%02d" gives "Channel00"
                // to "Channel15". A failed read still yields all the rows, so the row count does
                // not depend on the file.
                if (key.elements > 1)
                    name = QString::asprintf(key.row, e);
                const QString value = read ? Render(key, buffer.data() + e * elementSize, elementSize)
                                           : QStringLiteral("NoData");
                AddRow(m_rows++, section, name, value);
            }
        }
    }
    setItemText(IDC_STATIC_COUNT, QStringLiteral("Total item count : %1").arg(m_rows));
}

void CTabulaDlg::ListAll()
{
    // kMotion + 2 is 6, the second Motion Detection group, which has no constant of its own and
    // appears only in this full listing.
    static const int all[] = {kDriver, kConfiguration, kGeneral, kInformation, kMotion, kDisplay, kMotion + 2,
                              kNetwork, kWaterMark, kStore, kSchedule, kSystem, kRecord, kVerify};
    ListGroups(all, static_cast<int>(std::size(all)));
}

void CTabulaDlg::OnSelectSection()
{
    // The group of each filter entry; -1 for "Receiver", which has none.
    static const int groupOf[] = {-2, kConfiguration, kDriver, kDisplay, kGeneral, kInformation, kMotion, kNetwork,
                                  kWaterMark, -1, kRecord, kSchedule, kStore, kSystem, kVerify};
    // Anything outside 1 to 14 counts as "All Item". The combo box is set to 0 too, so that it
    // agrees with the list.
    const int entry = curSel(IDC_COMBO_SECTION);
    if (entry <= 0 || entry >= static_cast<int>(std::size(groupOf))) {
        setCurSel(IDC_COMBO_SECTION, 0);
        ListAll();
        return;
    }
    // Listing no groups still clears the rows and sets the count to 0.
    if (groupOf[entry] < 0) {
        ListGroups(nullptr, 0);
        return;
    }
    // `groupOf` is static and the entry is passed by address as an array of one index.
    ListGroups(&groupOf[entry], 1);
}

int CTabulaApp::Run(int argc, char** argv)
{
    // A maker is passed instead of a finished dialog, because Qt allows no widget to be built
    // before the application object exists.
    return tools::RunToolProgram(argc, argv, nullptr, [] { return std::make_unique<CTabulaDlg>(); });
}
