// The settings file as the engine writes and reads it: the encodings and the
// order of a complete save against a reference file, the version guard, keys
// that cannot be read, values out of range, and saves that fail or race.
#include <cmath>
#include <fstream>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/FileSystem.h"
#include "recorder/core/CConfigManager.h"
#include "recorder/core/CDeviceLayer.h"
#include "recorder/core/CDisplayEngine.h"
#include "recorder/core/CNetManager.h"
#include "recorder/core/CRecordModeTable.h"
#include "recorder/core/CSMTPConnector.h"
#include "recorder/core/CUserManager.h"
#include "recorder/core/CVornManager.h"
#include "recorder/core/SettingsFile.h"
#include "recorder/core/tests/EngineTestSupport.h"

namespace {

using enginetest::EngineRig;
using platform::testing::ReadWholeFile;

// Splits at CR LF pairs and drops them. Text that ends in CR LF gives no extra empty line, so
// "a\r\nb\r\n" and "a\r\nb" both give {"a", "b"}, and empty text gives an empty list.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            // A last line without its CR LF is kept as it stands, so a file cut short still shows
            // its broken tail.
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        // The step of 2 jumps over CR and LF together. Two pairs in a row therefore give an empty
        // line between them instead of losing it.
        start = end + 2;
    }
    return lines;
}

// Reads one key and fails the test if it cannot be read. The check is an EXPECT because the fatal
// ASSERT macros return void and do not compile in a function with a result. T has to have exactly
// the type the key was saved with.
template <class T>
T ReadValue(const std::string& path, const char* section, const char* key)
{
    // Value-initialised, so after a failed read the caller compares against zeros and not against
    // uninitialised memory.
    T value{};
    EXPECT_TRUE(platform::ReadProfileStruct(path, section, key, value)) << section << " " << key;
    return value;
}

// --- Encodings and order ---------------------------------------------------------

TEST(SettingsFileTest, ACompleteSaveOfTheDefaultsEqualsTheReferenceFile)
{
    EngineRig rig;
    ASSERT_TRUE(rig.Start()) << rig.engine->GetLastErrorText();
    ASSERT_TRUE(rig.engine->SaveConfig(rig.Path()));

    const std::string saved = ReadWholeFile(rig.Path());
    // rfind with start position 0 can only match at the very beginning, which makes this a "starts
    // with" test. The version has to be the first key of the first section.
    ASSERT_EQ(saved.rfind("[System]\r\nConfigVersion=0201000003\r\n", 0), 0u);
    const std::vector<std::string> actual = Lines(saved);
    const std::vector<std::string> expected = Lines(ReadWholeFile(ENGINE_TEST_DATA "/DefaultSettings.ini"));
    // Fatal on purpose: the loop below uses one index for both lists, so unequal sizes would read
    // past the end of the shorter one.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Values can run to hundreds of digits, so only the first 40 characters go into the
        // failure message, enough to show the key.
        SCOPED_TRACE(expected[i].substr(0, 40));
        // "Key=*": a value checked below (random salts, the built-in pattern).
        if (expected[i].size() > 2 && expected[i].substr(expected[i].size() - 2) == "=*") {
            // Compares up to and including the equals sign and leaves out the star: for "Key=*",
            // five characters long, the first four, "Key=", have to agree.
            EXPECT_EQ(actual[i].substr(0, expected[i].size() - 1), expected[i].substr(0, expected[i].size() - 1));
        } else {
            EXPECT_EQ(actual[i], expected[i]);
        }
    }

    // The reference file has only a star for this key, so its bytes are compared with the built-in
    // pattern here.
    WmMask mask{};
    ASSERT_TRUE(platform::ReadProfileStruct(rig.Path(), "WaterMark", "Water Mark Data", mask));
    EXPECT_EQ(std::memcmp(mask, kBuiltInWmPattern, sizeof(WmMask)), 0);
}

// Uses the three direct writers without starting an engine, and then compares the entire file
// text. This pins down that each writer adds its own keys, leaves the others alone, and appends
// new sections in the order of the calls.
TEST(SettingsFileTest, TheKeysWrittenOutsideTheWholeSaveAreSingleKeyWrites)
{
    EngineRig rig;
    // Puts the current version key into the file, which is why the expected text below begins with
    // it although none of the writers called here is given a version.
    rig.NewSettings();
    ASSERT_TRUE(WriteResMode(rig.Path(), 1));
    ASSERT_TRUE(WriteVerify(rig.Path(), {0, 0}));
    CNetManager net;
    net.m_nRegist = 1;
    std::strcpy(net.m_szRegistUserID, "site-7");
    ASSERT_TRUE(net.WriteDynamicIp(rig.Path()));

    const std::string text = ReadWholeFile(rig.Path());
    // A value is its bytes in hexadecimal followed by one byte holding their sum modulo 256.
    // ResMode 1 is 01 00 00 00, low byte first, then 01. "site-7" is 73 69 74 65 2D 37, which adds
    // up to 537, or 0x219, so the checksum is 19. The 249 zero bytes fill the buffer up to 255.
    EXPECT_EQ(text, "[System]\r\nConfigVersion=0201000003\r\nResMode=0100000001\r\n"
                    "[Verify]\r\nCheckStart=0000000000\r\nCheckMode=0000000000\r\n"
                    "[DynamicIP]\r\nRegist=0100000001\r\nUserID=" +
                        std::string("736974652D37") + std::string(2 * 249, '0') + "19\r\n");
    EXPECT_EQ(ReadResMode(rig.Path()), 1);
    EXPECT_EQ(ReadVerify(rig.Path()).checkMode, 0);
    // A fresh object, so the values checked below can only have come from the file and not from
    // the object that wrote them.
    CNetManager reader;
    reader.LoadConfig(rig.Path());
    EXPECT_EQ(reader.m_nRegist, 1);
    EXPECT_STREQ(reader.m_szRegistUserID, "site-7");
}

// --- Version guard -----------------------------------------------------------------

TEST(SettingsFileTest, AFileOfAnotherVersionIsMovedAsideAndEveryDefaultApplies)
{
    // One way for the version key to be wrong. The text goes into the file without being encoded,
    // so it can be malformed.
    struct Case {
        const char* name;
        const char* versionText; // as it stands in the file; null: no key
    };
    // The current version is 02 01 00 00 plus checksum 03. The first case is well formed and
    // differs in the number only: 01 01 00 00 is 257 and its checksum 02 fits. The others cannot
    // be read as a four-byte version at all, and are treated just like a wrong number.
    const Case cases[] = {
        {"version 257", "0101000002"},
        {"version not hexadecimal", "zz01000003"},
        {"version of another size", "020100"},
        {"no version", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        // NewSettings is left out here, so the file has no version key unless the case adds one.
        // The port is a value that would show up in the engine if the old file were used after
        // all.
        rig.SetValue("Network", "NetworkPort", std::int32_t{1234});
        if (c.versionText)
            rig.SetText("System", "ConfigVersion", c.versionText);
        // Taken before the start, because the start moves the file away. The backup is compared
        // with this text byte for byte.
        const std::string before = ReadWholeFile(rig.Path());

        ASSERT_TRUE(rig.Start());
        const auto boxes = rig.env.messages.Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "Configuration file version is not correct.\nSet your configuration again.");
        EXPECT_EQ(boxes[0].caption, "Notification");
        EXPECT_FALSE(platform::PathExists(rig.Path()));
        EXPECT_EQ(ReadWholeFile(rig.Path() + ".bak"), before);
        // 20408 is the default. Reading 1234 here would mean that a file of another version had
        // been loaded before it was moved aside.
        EXPECT_EQ(rig.engine->GetNetManager()->m_nNetworkPort, 20408);

        // The start leaves no settings file behind, so this save creates a new one, and it has to
        // carry the current version or the next start would refuse it again.
        ASSERT_TRUE(rig.engine->SaveConfig(rig.Path()));
        EXPECT_EQ(ReadWholeFile(rig.Path()).rfind("[System]\r\nConfigVersion=0201000003\r\n", 0), 0u);
    }
}

// The counterpart of the version guard test: with the right version the port 1234 is taken, no
// message box appears and no backup is made.
TEST(SettingsFileTest, AFileOfThisVersionIsKeptWithoutAMessage)
{
    EngineRig rig;
    rig.NewSettings();
    rig.SetValue("Network", "NetworkPort", std::int32_t{1234});
    ASSERT_TRUE(rig.Start());
    EXPECT_TRUE(rig.env.messages.Boxes().empty());
    EXPECT_EQ(rig.engine->GetNetManager()->m_nNetworkPort, 1234);
    EXPECT_FALSE(platform::PathExists(rig.Path() + ".bak"));
}

// --- Keys that cannot be read ---------------------------------------------------------

TEST(SettingsFileTest, AKeyThatCannotBeReadAloneTakesItsDefault)
{
    // Sixteen integers of 10 make 64 bytes, so the text has 130 digits with its checksum, 160 or
    // A0. The vector is a temporary that lives until the end of this statement; the span over it
    // is valid only because the encoding is finished by then.
    const std::string good = platform::EncodeProfileStruct(std::as_bytes(std::span<const std::int32_t>(
        std::vector<std::int32_t>(16, 10).data(), 16)));
    std::string wrongChecksum = good;
    // Swaps the last digit for one that is sure to differ: A0 becomes A1. The bytes themselves
    // stay good, so only the checksum can make the read fail.
    wrongChecksum.back() = wrongChecksum.back() == '0' ? '1' : '0';
    std::string notHex = good;
    notHex[3] = 'G';
    // One form of an unreadable "Store FPS" value.
    struct Case {
        const char* name;
        std::string text; // empty: missing
    };
    // The 15 entries are encoded properly and have a fitting checksum, so that case fails on size
    // alone. Dropping the first digit of the good text leaves 129 digits, which cannot be split
    // into whole bytes.
    const Case cases[] = {
        {"missing", ""},
        {"15 entries", platform::EncodeProfileStruct(std::as_bytes(
                           std::span<const std::int32_t>(std::vector<std::int32_t>(15, 10).data(), 15)))},
        {"wrong checksum", wrongChecksum},
        {"not hexadecimal", notHex},
        {"odd digit count", good.substr(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        rig.NewSettings();
        // Two neighbours in the same section, written well, show that one bad key does not take
        // the rest of its section with it.
        rig.SetValue("Store", "Overwrite", std::int32_t{0});
        rig.SetValue("Store", "Use Sound", std::int32_t{0});
        if (!c.text.empty())
            rig.SetText("Store", "Store FPS", c.text);
        ASSERT_TRUE(rig.Start());
        // The array falls back as a whole: all channels get 30, even where the bytes of the single
        // entry could have been decoded to 10.
        for (int channel = 0; channel < kChannelCount; ++channel)
            EXPECT_EQ(rig.engine->m_nStoreFps[channel], 30);
        EXPECT_EQ(rig.engine->m_nOverwrite, 0) << "the neighbours are read";
        EXPECT_EQ(rig.engine->m_nUseSound, 0);
    }
    // The same value written well is read.
    EngineRig rig;
    // Without this control the cases above could pass merely because the key is never read.
    rig.NewSettings();
    rig.SetText("Store", "Store FPS", good);
    ASSERT_TRUE(rig.Start());
    EXPECT_EQ(rig.engine->m_nStoreFps[15], 10);
}

// Puts a text in place exactly as given, without any encoding. The folder comes first, since
// nothing has started that could have created it. A failed ASSERT leaves only this helper; the
// calling test goes on with the failure recorded.
void WriteWhole(const std::string& path, const std::string& text)
{
    ASSERT_TRUE(platform::CreateFolderTree(platform::FolderOf(path)).ok());
    ASSERT_TRUE(platform::ReplaceFileAtomically(path, text).ok());
}

// Collects the log records that begin with the damage text, in log order, so that a test can check
// both their number and their wording.
std::vector<std::string> DamageRecords(EngineRig& rig)
{
    std::vector<std::string> records;
    for (const auto& entry : rig.env.store.Log().Entries())
        if (entry.text.rfind("Configuration file is damaged", 0) == 0)
            records.push_back(entry.text);
    return records;
}

// A whole file that loses part of its end, or whose values have wrong
// checksums: the keys that stand there and cannot be read are named in one
// log record, the operator is told once, and the damaged file is kept.
TEST(SettingsFileTest, DamagedKeysAreLoggedToldOnceAndTheFileIsKept)
{
    // Built by an engine in a scope of its own, which is gone before the cases start. Each case
    // then damages a copy of this text.
    std::string whole;
    {
        EngineRig rig;
        rig.NewSettings();
        ASSERT_TRUE(rig.Start());
        ASSERT_TRUE(rig.engine->SaveConfig(rig.Path()));
        whole = ReadWholeFile(rig.Path());
    }
    // Flips the last digit of a value (its checksum).
    const auto wrongChecksum = [](std::string text, const std::string& key) {
        // The line break in front and the equals sign behind make this match a complete key name,
        // not the tail of a longer one. The first such key in the file is taken, whatever its
        // section.
        const std::size_t line = text.find("\r\n" + key + "=");
        // Starts two characters on, past the line break just found; from "line" itself the search
        // would return the same position again.
        const std::size_t end = text.find("\r\n", line + 2);
        EXPECT_NE(line, std::string::npos) << key;
        text[end - 1] = text[end - 1] == '0' ? '1' : '0';
        return text;
    };
    // The searched text is 12 characters long, so adding 40 lands 28 digits into a value of 130.
    // The cut leaves the key name with a value too short to read.
    const std::size_t middle = whole.find("\r\nStore FPS=") + 40; // inside its value
    // A damaged file and the single log record it has to produce.
    struct Case {
        const char* name;
        std::string text;
        const char* record;
    };
    // After the cut just one key counts, although every key behind it is gone too: a missing key
    // is not a damaged one. In the second case three keys are broken in two sections, and the
    // record groups and counts them by section, not in the order they were damaged here.
    const Case cases[] = {
        {"cut in the middle", whole.substr(0, middle), "Configuration file is damaged: [Store] 1 key"},
        {"wrong checksums", wrongChecksum(wrongChecksum(wrongChecksum(whole, "RECORD MODE"), "Enable"), "NetworkPort"),
         "Configuration file is damaged: [Network] 2 keys, [RECORD] 1 key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        WriteWhole(rig.Path(), c.text);
        // Damage does not stop the engine: the start has to succeed, with defaults in place of the
        // unreadable keys.
        ASSERT_TRUE(rig.Start());
        const auto records = DamageRecords(rig);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0], c.record);
        const auto boxes = rig.env.messages.Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "Configuration file is damaged. Check your configuration.");
        EXPECT_EQ(boxes[0].caption, "Notification");
        // Here the backup is a copy. Unlike a file of another version, which is moved away, the
        // damaged one also stays where it was.
        EXPECT_EQ(ReadWholeFile(rig.Path() + ".bak"), c.text);
        EXPECT_EQ(ReadWholeFile(rig.Path()), c.text) << "the file stays for the keys that still read";
    }
    // The whole file and a short one of a first start (keys missing, none
    // damaged): no record, no message.
    for (const std::string& text : {whole, std::string("[System]\r\nConfigVersion=0201000003\r\n")}) {
        EngineRig rig;
        WriteWhole(rig.Path(), text);
        ASSERT_TRUE(rig.Start());
        EXPECT_TRUE(rig.env.messages.Boxes().empty());
        EXPECT_TRUE(DamageRecords(rig).empty());
        EXPECT_FALSE(platform::PathExists(rig.Path() + ".bak"));
    }
}

// --- The edge cases of the load ------------------------------------------------------------

struct LoadCase {
    // Shown in the trace, so a failure names its case.
    const char* name;
    // Runs before the start and puts the odd value into the settings file.
    std::function<void(EngineRig&)> write;
    // Runs after a successful start and looks at what the engine made of that value.
    std::function<void(EngineRig&)> check;
};

// Gives every case a new rig, so no setting leaks from one to the next, and runs write, start and
// check in that order. A failed ASSERT in the loop skips the remaining cases; one inside a case's
// own function leaves only that function.
void RunLoadCases(const std::vector<LoadCase>& cases, bool displayBoard = false)
{
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        // The display board is announced through the registry and not through the settings file,
        // so it has to be set separately, ahead of the start.
        if (displayBoard) {
            ASSERT_TRUE(platform::Registry().WriteDword(platform::RegistryHive::LocalMachine,
                                                        "System\\CurrentControlSet\\Services\\Prism\\Parameters",
                                                        "DisplayBoard", 1));
        }
        rig.NewSettings();
        c.write(rig);
        ASSERT_TRUE(rig.Start()) << rig.engine->GetLastErrorText();
        c.check(rig);
    }
}

TEST(SettingsFileTest, TheEdgeCasesOfTheLoad)
{
    // Gives channel 0 its own value and the other fifteen a common one.
    const auto channelArray = [](std::int32_t first, std::int32_t rest) {
        std::array<std::int32_t, 16> values;
        values.fill(rest);
        values[0] = first;
        return values;
    };
    // Most of these values are legal but are raised, translated or passed on to other objects by
    // the load. For example an overwrite size of 0.5 becomes 1.0, while 1.0 and 2.5 stay as they
    // are. The lambdas that capture by reference are valid because the list is run inside this
    // test.
    const std::vector<LoadCase> cases = {
        {"overwrite size 0.5", [](EngineRig& r) { r.SetValue("Store", "Overwrite size", 0.5); },
         [](EngineRig& r) { EXPECT_EQ(r.engine->m_dOverwriteSize, 1.0); }},
        {"overwrite size 1.0", [](EngineRig& r) { r.SetValue("Store", "Overwrite size", 1.0); },
         [](EngineRig& r) { EXPECT_EQ(r.engine->m_dOverwriteSize, 1.0); }},
        {"overwrite size 2.5", [](EngineRig& r) { r.SetValue("Store", "Overwrite size", 2.5); },
         [](EngineRig& r) { EXPECT_EQ(r.engine->m_dOverwriteSize, 2.5); }},
        {"compress quality 5", [&](EngineRig& r) { r.SetValue("Store", "Compress Quality", channelArray(5, 6)); },
         [](EngineRig& r) {
             // Code 5 and code 6 both load as level 3, and level 3 is saved as 6. A load followed
             // by a save therefore turns 5 into 6, and that is accepted.
             EXPECT_EQ(r.engine->m_nQualityLevel[0], 3);
             ASSERT_TRUE(r.engine->SaveConfig(r.Path()));
             const auto saved = ReadValue<std::array<std::int32_t, 16>>(r.Path(), "Store", "Compress Quality");
             EXPECT_EQ(saved[0], 6);
         }},
        {"compress quality 14, 3, 4, 11",
         [](EngineRig& r) {
             std::array<std::int32_t, 16> codes;
             codes.fill(6);
             codes[0] = 14;
             codes[1] = 3;
             codes[2] = 4;
             codes[3] = 11;
             r.SetValue("Store", "Compress Quality", codes);
         },
         [](EngineRig& r) {
             // The codes run against the levels: 14 gives 1, 11 gives 2, 6 gives 3, 4 gives 4 and
             // 3 gives 5. The order in the array is mixed, so each channel has to be translated on
             // its own.
             EXPECT_EQ(r.engine->m_nQualityLevel[0], 1);
             EXPECT_EQ(r.engine->m_nQualityLevel[1], 5);
             EXPECT_EQ(r.engine->m_nQualityLevel[2], 4);
             EXPECT_EQ(r.engine->m_nQualityLevel[3], 2);
             EXPECT_EQ(r.engine->m_nQualityLevel[4], 3);
         }},
        {"record dir and drive count missing", [](EngineRig&) {},
         [](EngineRig& r) {
             EXPECT_STREQ(r.engine->m_szRecordDir, "C");
             EXPECT_EQ(r.engine->m_byDriveCount, 1);
         }},
        {"record dir without drive count",
         [](EngineRig& r) {
             char dir[33] = "DE";
             r.SetValue("store", "Record Dir", dir);
         },
         [](EngineRig& r) {
             EXPECT_STREQ(r.engine->m_szRecordDir, "DE");
             // With no stored count, the number of drives comes from the letters: "DE" has two.
             EXPECT_EQ(r.engine->m_byDriveCount, 2);
         }},
        {"resolution codes 1 and 8",
         [](EngineRig& r) {
             std::uint8_t codes[16];
             std::fill(std::begin(codes), std::end(codes), 2);
             codes[0] = 1;
             codes[1] = 8;
             r.SetValue("Driver", "Resolution", codes);
         },
         [](EngineRig& r) {
             // Code 1 stands for 160 by 120, code 8 for 640 by 240, and code 2, used for the
             // remaining channels, for a width of 320.
             EXPECT_EQ(r.engine->m_nWidth[0], 160);
             EXPECT_EQ(r.engine->m_nHeight[0], 120);
             EXPECT_EQ(r.engine->m_nWidth[1], 640);
             EXPECT_EQ(r.engine->m_nHeight[1], 240);
             EXPECT_EQ(r.engine->m_nWidth[2], 320);
         }},
        {"auto start missing",
         [](EngineRig& r) {
             // Set to 0 first, so that the 1 found afterwards has to come from the load, which
             // copies the auto start setting, here its default, into the registry.
             platform::Registry().WriteDword(platform::RegistryHive::CurrentUser, "SOFTWARE\\Overseer\\Sentry\\Setup",
                                             "AutoRun", 0);
         },
         [](EngineRig& r) {
             EXPECT_EQ(r.engine->GetConfigManager()->m_nAutoStart, 1);
             EXPECT_EQ(ReadAppProfileInt("Setup", "AutoRun"), 1u);
         }},
        {"auto start 0", [](EngineRig& r) { r.SetValue("GENERAL", "Auto Start", std::int32_t{0}); },
         [](EngineRig& r) { EXPECT_EQ(ReadAppProfileInt("Setup", "AutoRun"), 0u); }},
        {"channel missing", [](EngineRig&) {},
         [](EngineRig& r) {
             // The default switches on channel 0 alone; the loop makes sure that no other channel
             // comes up with it.
             const CConfigManager& config = *r.engine->GetConfigManager();
             EXPECT_EQ(config.m_dwChannel[0], 1u);
             for (int channel = 1; channel < kChannelCount; ++channel)
                 EXPECT_EQ(config.m_dwChannel[channel], 0u);
         }},
        {"receiver type missing", [](EngineRig&) {},
         [](EngineRig& r) {
             EXPECT_EQ(r.engine->m_ReceiverType.port, 5);
             EXPECT_EQ(r.engine->m_ReceiverType.receiver, 0);
         }},
        {"no [Information]",
         [](EngineRig& r) { r.SetValue("Store", "Overwrite", std::int32_t{0}); },
         [](EngineRig& r) {
             // Shows that the file was read even though a section is missing, so the empty
             // information text is not just the result of a skipped load.
             EXPECT_EQ(r.engine->m_nOverwrite, 0);
             EXPECT_EQ(r.engine->m_szInformation[0][0], '\0');
         }},
        {"[Information] is never read",
         [](EngineRig& r) {
             char text[255] = "9.9";
             r.SetValue("Information", "System Version", text);
         },
         [](EngineRig& r) { EXPECT_EQ(r.engine->m_szInformation[0][0], '\0'); }},
        {"record mode 0x41",
         [](EngineRig& r) {
             std::uint8_t modes[16] = {};
             // 0x41 is 0x40 and 0x01 together. One stored byte reaches the manual record flag, the
             // mode table and two fields of the display engine, and all of them are checked for
             // channel 3, with channel 2 left at 0 for comparison.
             modes[3] = 0x41;
             r.SetValue("RECORD", "RECORD MODE", modes);
         },
         [](EngineRig& r) {
             EXPECT_TRUE(r.engine->m_bManualRecord[3]);
             EXPECT_EQ(CRecordModeTable::Instance()->GetMode(3), 0x41);
             EXPECT_EQ(r.engine->GetDisplayEngine()->m_byScheduleMark[3] & 0x08, 0x08);
             EXPECT_EQ(r.engine->GetDisplayEngine()->m_byModeCopy[3], 0x41);
             EXPECT_EQ(r.engine->GetDeviceLayer()->m_nScheduleMotion[3], 0u) << "no display board";
             EXPECT_FALSE(r.engine->m_bManualRecord[2]);
         }},
        {"record mode bit 0x10 is not taken",
         [](EngineRig& r) {
             std::uint8_t modes[16] = {};
             // 0x30 is 0x20 and 0x10 together. The load drops 0x10 and keeps the rest, which
             // leaves 0x20.
             modes[0] = 0x30;
             r.SetValue("RECORD", "RECORD MODE", modes);
         },
         [](EngineRig& r) { EXPECT_EQ(CRecordModeTable::Instance()->GetMode(0), 0x20); }},
        {"record mode 0 with event recording",
         [](EngineRig& r) {
             std::uint32_t events[16] = {};
             // No record mode is written for this channel. Event recording alone has to put the
             // sensor request into the mode table, without setting a schedule mark.
             events[5] = 1;
             r.SetValue("DigitalIO", "EventRecording", events);
         },
         [](EngineRig& r) {
             EXPECT_EQ(CRecordModeTable::Instance()->GetMode(5), kReqSensor);
             EXPECT_EQ(r.engine->GetDisplayEngine()->m_byScheduleMark[5], 0);
         }},
    };
    RunLoadCases(cases);
}

// The same byte as in the case without a board, where the device layer's motion entry stays 0.
// Only the registry value differs, so the 1 seen here comes from the board being present.
TEST(SettingsFileTest, RecordMode0x40WithADisplayBoardSwitchesTheBoardsMotionOn)
{
    RunLoadCases({{"record mode 0x41 with a display board",
                   [](EngineRig& r) {
                       std::uint8_t modes[16] = {};
                       modes[3] = 0x41;
                       r.SetValue("RECORD", "RECORD MODE", modes);
                   },
                   [](EngineRig& r) {
                       EXPECT_TRUE(CVornManager::IsDisplayBoard());
                       EXPECT_EQ(r.engine->GetDeviceLayer()->m_nScheduleMotion[3], 1u);
                       EXPECT_EQ(r.engine->GetDeviceLayer()->m_nScheduleMotion[2], 0u);
                   }}},
                 true);
}

// --- Untrusted values ------------------------------------------------------------------------

TEST(SettingsFileTest, ValuesOutOfRangeTakeTheirDefaults)
{
    // A text field filled to its last byte, with no zero anywhere.
    const auto nonTerminated = [](std::size_t size) { return std::vector<char>(size, 'A'); };
    // Encodes the raw bytes with a checksum that fits. The value then passes decoding and gets as
    // far as the checks on its content.
    const auto setBytes = [](EngineRig& r, const char* section, const char* key, const std::vector<char>& bytes) {
        r.SetText(section, key, platform::EncodeProfileStruct(std::as_bytes(std::span(bytes))));
    };
    // Many numbers lie just past a limit, such as a count of 101 for a list of 100 addresses, or
    // channel 16 where the last is 15. Not-a-number has its own case because every ordered
    // comparison with it is false, so a plain "less than 1.0" test would let it through.
    const std::vector<LoadCase> cases = {
        {"IPManagerWhiteCount 101", [](EngineRig& r) { r.SetValue("Network", "IPManagerWhiteCount", std::int32_t{101}); },
         [](EngineRig& r) { EXPECT_EQ(r.engine->GetNetManager()->m_nIPManagerWhiteCount, 0); }},
        {"IPManagerBlackCount -1", [](EngineRig& r) { r.SetValue("Network", "IPManagerBlackCount", std::int32_t{-1}); },
         [](EngineRig& r) { EXPECT_EQ(r.engine->GetNetManager()->m_nIPManagerBlackCount, 0); }},
        {"TVOUT Count 17", [](EngineRig& r) { r.SetValue("Driver", "TVOUT Count", std::uint8_t{17}); },
         [](EngineRig& r) { EXPECT_EQ(r.engine->GetDeviceLayer()->m_byTvOutCount, 1); }},
        {"TVOUT Current Channel 16", [](EngineRig& r) { r.SetValue("Driver", "TVOUT Current Channel", std::uint8_t{16}); },
         [](EngineRig& r) { EXPECT_EQ(r.engine->GetDeviceLayer()->m_byTvOutCurrent, 0); }},
        {"Drive Count above the letters",
         [](EngineRig& r) {
             char dir[33] = "DE";
             r.SetValue("store", "Record Dir", dir);
             // Three is a possible count in itself but does not agree with the two letters, so the
             // count is taken from the letters.
             r.SetValue("store", "Drive Count", std::uint8_t{3});
         },
         [](EngineRig& r) { EXPECT_EQ(r.engine->m_byDriveCount, 2); }},
        {"RECEIVER TYPE row 56", [](EngineRig& r) { r.SetValue("RECEIVER", "RECEIVER TYPE", tagRECEIVERTYPE{56, 1}); },
         [](EngineRig& r) {
             EXPECT_EQ(r.engine->m_ReceiverType.receiver, 0);
             // The port was written as 1, yet the default 5 comes back: a bad row discards the
             // structure as a whole and not just the row.
             EXPECT_EQ(r.engine->m_ReceiverType.port, 5);
         }},
        {"RECEIVER TYPE port 6", [](EngineRig& r) { r.SetValue("RECEIVER", "RECEIVER TYPE", tagRECEIVERTYPE{3, 6}); },
         [](EngineRig& r) { EXPECT_EQ(r.engine->m_ReceiverType.port, 5); }},
        {"Resolution 9",
         [](EngineRig& r) {
             std::uint8_t codes[16];
             std::fill(std::begin(codes), std::end(codes), 4);
             codes[7] = 9;
             r.SetValue("Driver", "Resolution", codes);
         },
         [](EngineRig& r) {
             // Channel 0 was written as 4, a usable code, and still reads 2. One bad entry sends
             // the entire array back to its default.
             EXPECT_EQ(r.engine->GetConfigManager()->m_byResolution[0], 2);
             EXPECT_EQ(r.engine->GetDeviceLayer()->m_byResolution[7], 2);
             EXPECT_EQ(r.engine->m_nWidth[7], 320);
         }},
        {"MD Sensitivity 10",
         [](EngineRig& r) {
             std::uint32_t levels[16];
             std::fill(std::begin(levels), std::end(levels), 7u);
             // Channel 4 is the bad one, but the check looks at channel 0: its 7 has to give way
             // to the default 5 as well.
             levels[4] = 10;
             r.SetValue("Motion Detection", "MD Sensitivity", levels);
         },
         [](EngineRig& r) { EXPECT_EQ(r.engine->GetDisplayEngine()->m_dwMdSensitivity[0], 5u); }},
        {"Channel Mode 8", [](EngineRig& r) { r.SetValue("Display", "Channel Mode", std::int32_t{8}); },
         [](EngineRig& r) { EXPECT_EQ(r.engine->GetDisplayEngine()->m_nSplitMode, 1); }},
        {"MD Region count 11",
         [](EngineRig& r) {
             MD_REGION regions[16] = {};
             regions[2].count = 11;
             r.SetValue("Motion Detection", "MD Region", regions);
         },
         [](EngineRig& r) { EXPECT_EQ(r.engine->GetDisplayEngine()->m_MdRegion[2].count, 0); }},
        {"Overwrite size NaN",
         [](EngineRig& r) { r.SetValue("Store", "Overwrite size", std::numeric_limits<double>::quiet_NaN()); },
         [](EngineRig& r) { EXPECT_EQ(r.engine->m_dOverwriteSize, 1.0); }},
        {"Overwrite size infinite",
         [](EngineRig& r) { r.SetValue("Store", "Overwrite size", std::numeric_limits<double>::infinity()); },
         [](EngineRig& r) { EXPECT_EQ(r.engine->m_dOverwriteSize, 1.0); }},
        {"AutoTimeOut 0", [](EngineRig& r) { r.SetValue("UserManager", "AutoTimeOut", std::int32_t{0}); },
         [](EngineRig& r) { EXPECT_EQ(r.engine->GetUserManager()->m_nAutoTimeOut, 5); }},
        {"AutoTimeOut -3", [](EngineRig& r) { r.SetValue("UserManager", "AutoTimeOut", std::int32_t{-3}); },
         [](EngineRig& r) { EXPECT_EQ(r.engine->GetUserManager()->m_nAutoTimeOut, 5); }},
        {"Auto RebootTime 24", [](EngineRig& r) { r.SetValue("System", "Auto RebootTime", std::int32_t{24}); },
         [](EngineRig& r) { EXPECT_EQ(r.engine->m_nRebootTime, 3); }},
        {"Store FPS 31",
         [&](EngineRig& r) {
             std::int32_t fps[16];
             std::fill(std::begin(fps), std::end(fps), 31);
             r.SetValue("Store", "Store FPS", fps);
         },
         [](EngineRig& r) { EXPECT_EQ(r.engine->m_nStoreFps[0], 30); }},
        {"texts without their terminator",
         [&](EngineRig& r) {
             // The byte counts match the stored sizes exactly. With another size the value would
             // already be refused as unreadable, and the missing terminator would go untested.
             setBytes(r, "Network", "CurrentNICIP", nonTerminated(16));
             setBytes(r, "SMTP", "UserName", nonTerminated(255));
             setBytes(r, "store", "Record Dir", nonTerminated(33));
             setBytes(r, "Event", "CustomSoundFile", nonTerminated(261));
             setBytes(r, "Display", "Caption Font", nonTerminated(50));
             setBytes(r, "Display", "Caption Place", nonTerminated(512));
             setBytes(r, "Network", "IPManagerWhiteList", nonTerminated(1600));
             std::vector<char> users(sizeof(USERINFO) * kUserCount, 'B');
             setBytes(r, "UserManager", "UserInfo", users);
         },
         [](EngineRig& r) {
             // In each field the last byte becomes the terminator, so the visible length is one
             // less than the size: 16 gives 15, 255 gives 254.
             EXPECT_EQ(std::strlen(r.engine->GetNetManager()->m_szCurrentNICIP), 15u);
             EXPECT_EQ(std::strlen(r.engine->GetSMTPConnector()->m_szUserName), 254u);
             EXPECT_EQ(std::strlen(r.engine->m_szRecordDir), 32u);
             EXPECT_EQ(std::strlen(r.engine->GetConfigManager()->m_szCustomSoundFile), 260u);
             EXPECT_EQ(std::strlen(r.engine->GetDisplayEngine()->m_szCaptionFont), 49u);
             // The 512 bytes are 16 places of 32, and each needs a terminator of its own. Looking
             // at the last one shows that the end of the whole block was not the only spot
             // treated; the 100 addresses of 16 bytes below work the same way.
             EXPECT_EQ(std::strlen(r.engine->GetDisplayEngine()->m_strPlace[15]), 31u);
             EXPECT_EQ(std::strlen(r.engine->GetNetManager()->m_szIPManagerWhiteList[99]), 15u);
             const USERINFO& last = r.engine->GetUserManager()->m_UserInfo[kUserCount - 1];
             // strnlen never looks beyond the field, so a missing terminator shows up as a wrong
             // length and not as a read past the end.
             EXPECT_EQ(strnlen(last.szUserID, sizeof(last.szUserID)), 254u);
             EXPECT_EQ(strnlen(last.szPassword, sizeof(last.szPassword)), 254u);
         }},
    };
    RunLoadCases(cases);
}

// Keys taken whole at random places and damaged: in their text (mostly
// "cannot be read") or in their bytes with a checksum that fits (so the
// range checks see them). Every load must survive it under the sanitizers.
TEST(SettingsFileTest, ASettingsFileMutatedAtRandomLoadsWithoutACrash)
{
    // One engine serves all rounds, so each load runs over whatever the round before left behind.
    EngineRig rig;
    ASSERT_TRUE(rig.Start());
    ASSERT_TRUE(rig.engine->SaveConfig(rig.Path()));
    const std::vector<std::string> lines = Lines(ReadWholeFile(rig.Path()));

    // The fixed seed repeats the same sequence of damage on a given standard library, so a failing
    // round can be run again.
    std::mt19937 random(20261217);
    // Gives an index from 0 to n - 1. n must not be 0, because the unsigned subtraction would wrap
    // round to a huge upper bound; the callers below see to that.
    const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    constexpr int kRounds = 1000;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::string> mutated = lines;
        // One to four edits a round, which may hit the same line more than once.
        const int edits = 1 + static_cast<int>(pick(4));
        for (int e = 0; e < edits; ++e) {
            std::string& line = mutated[pick(mutated.size())];
            const std::size_t equals = line.find('=');
            switch (pick(5)) {
            case 0: // a character anywhere
                if (!line.empty())
                    line[pick(line.size())] = static_cast<char>(pick(256));
                break;
            case 1: // cut short
                // The extra 1 allows every length from nothing to the full line, so now and then a
                // line stays as it was.
                line.resize(pick(line.size() + 1));
                break;
            case 2: // gone
                line.clear();
                break;
            // Takes the draws 3 and 4, so two edits in five are of this kind.
            default: { // bytes damaged, checksum fitting
                if (equals == std::string::npos)
                    break;
                const std::string value = line.substr(equals + 1);
                // Two digits are one byte of data and two more the checksum. Anything shorter
                // would leave no byte to damage and would make the size below 0 or wrap it round.
                if (value.size() < 4)
                    break;
                // Two digits to a byte, less the checksum: 10 digits give 4 bytes.
                std::vector<std::byte> bytes(value.size() / 2 - 1);
                // An earlier edit of the same round may have broken this line already; it then
                // stays as it is.
                if (!platform::DecodeProfileStruct(value, bytes))
                    break;
                for (int k = 0; k < 3; ++k)
                    bytes[pick(bytes.size())] = static_cast<std::byte>(pick(256));
                line = line.substr(0, equals + 1) + platform::EncodeProfileStruct(bytes);
            }
            }
        }
        std::string text;
        for (const std::string& line : mutated)
            text += line + "\r\n";
        {
            // The scope closes the stream, and so flushes it, before the load opens the file.
            // Binary mode keeps the line ends and the random bytes unchanged.
            std::ofstream out(rig.Path(), std::ios::binary | std::ios::trunc);
            out << text;
        }
        // Damaged content never makes the load fail; keys that cannot be used just take their
        // defaults.
        ASSERT_TRUE(rig.engine->LoadConfig(rig.Path()));
    }
    // Whatever was loaded saves again.
    EXPECT_TRUE(rig.engine->SaveConfig(rig.Path()));
}

// A load or save over a partly built engine (after a failed start) names the
// first owner that is missing, and a failed save writes nothing.
TEST(SettingsFileTest, AMissingOwnerEndsTheLoadAndTheSaveWithItsText)
{
    // Names the part whose creation fails, and what a load and a save then have to report.
    struct Case {
        const char* failAt;
        const char* loadText; // null: the load succeeds (the mail connector is skipped)
        const char* saveText;
    };
    // The text names the first missing owner in the order of the checks, which need not be the
    // part that failed. With either the display engine or the JPEG encoder failing, it is the user
    // manager that is reported. Without the mail connector the load passes, but the save still
    // refuses.
    const Case cases[] = {
        {"ConfigManager", "Failed to load configration. ConfigManager object is not created.",
         "Failed to Save configration. ConfigManager object is not created."},
        {"DeviceLayer", "Failed to load configration. Driver object is not created.",
         "Failed to Save configration. Driver object is not created."},
        {"IoManager", "Failed to load configration. IoManager object is not created.",
         "Failed to Save configration. IoManager object is not created."},
        {"DisplayEngine", "Failed to load configration. UserManager object is not created.",
         "Failed to Save configration. UserManager object is not created."},
        {"JpegEncoder", "Failed to load configration. UserManager object is not created.",
         "Failed to Save configration. UserManager object is not created."},
        {"RealTimeSoundThread", nullptr, "Failed to Save configration. SMTP object is not created."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failAt);
        EngineRig rig;
        // Has to be set before the start, which is when the factory is asked for the parts.
        rig.factory.failAt = c.failAt;
        ASSERT_FALSE(rig.Start());
        // No settings file exists here, so where the load succeeds it does so on defaults alone.
        EXPECT_EQ(rig.engine->LoadConfig(rig.Path()), c.loadText == nullptr);
        if (c.loadText) {
            EXPECT_EQ(rig.engine->GetLastErrorText(), c.loadText);
        }
        EXPECT_FALSE(rig.engine->SaveConfig(rig.Path()));
        EXPECT_EQ(rig.engine->GetLastErrorText(), c.saveText);
        EXPECT_FALSE(platform::PathExists(rig.Path())) << "nothing of a failed save is written";
    }
}

// --- Durability ---------------------------------------------------------------------------------

class StopAtWrite : public platform::ReplaceFaultHook {
public:
    // The index counts from 0 and only among steps of the given kind: Write with index 2 lets two
    // writes through and fails the third.
    StopAtWrite(platform::ReplaceStep step, int index) : m_step(step), m_index(index) {}
    int Fault(platform::ReplaceStep step, std::string_view) override
    {
        // The short circuit means that only matching steps are counted. The count moves on even
        // when the fault is returned, so exactly one step fails with EIO and later ones get 0,
        // which lets them proceed.
        return step == m_step && m_seen++ == m_index ? EIO : 0;
    }
    int Seen() const { return m_seen; }

private:
    platform::ReplaceStep m_step;
    int m_index;
    int m_seen = 0;
};

TEST(SettingsFileTest, ASaveStoppedAtAnyWriteLeavesTheOldFileOrTheNewOneWhole)
{
    EngineRig rig;
    ASSERT_TRUE(rig.Start());
    ASSERT_TRUE(rig.engine->SaveConfig(rig.Path()));
    const std::string oldFile = ReadWholeFile(rig.Path());
    // Division rounded up, since a last, partly filled block is a write too: two and a half blocks
    // give 3.
    const int writes = static_cast<int>((oldFile.size() + platform::kReplaceWriteBlock - 1) / platform::kReplaceWriteBlock);
    // Guards the loop below against becoming trivial: a file that fitted into a few blocks would
    // leave few places to stop at.
    ASSERT_GT(writes, 10);

    // Makes the new file differ from the old one, so an unwanted replacement would be noticed. The
    // length stays the same because numbers are stored at fixed width, so every index counted
    // above is reached.
    rig.engine->GetNetManager()->m_nNetworkPort = 30000;
    for (int index = 0; index < writes; ++index) {
        SCOPED_TRACE(index);
        StopAtWrite hook(platform::ReplaceStep::Write, index);
        // Declared after the hook and so destroyed before it; the hook is still alive when it is
        // taken out again.
        platform::ScopedReplaceFaultHook scoped(hook);
        EXPECT_FALSE(rig.engine->SaveConfig(rig.Path()));
        EXPECT_EQ(rig.engine->GetLastErrorText(), "Failed to Save configration.");
        ASSERT_EQ(ReadWholeFile(rig.Path()), oldFile);
    }
    // The steps around the writes. Even when everything has been written and only the rename
    // fails, the old file has to be the one that stands.
    for (auto step : {platform::ReplaceStep::Create, platform::ReplaceStep::Sync, platform::ReplaceStep::Rename}) {
        StopAtWrite hook(step, 0);
        platform::ScopedReplaceFaultHook scoped(hook);
        EXPECT_FALSE(rig.engine->SaveConfig(rig.Path()));
        ASSERT_EQ(ReadWholeFile(rig.Path()), oldFile);
    }
    EXPECT_TRUE(rig.env.store.Log().Has("Failed to Save configration. (" + rig.Path() + ")", "CVornManager"));

    // With no hook in place the same save goes through, so the failures above left nothing behind
    // that blocks a later one.
    ASSERT_TRUE(rig.engine->SaveConfig(rig.Path()));
    EXPECT_EQ(ReadValue<std::int32_t>(rig.Path(), "Network", "NetworkPort"), 30000);
    EXPECT_EQ(ReadWholeFile(rig.Path()).size(), oldFile.size());
}

TEST(SettingsFileTest, ASaveThatCannotBeWrittenReturnsFalseWithTheOwnersText)
{
    EngineRig rig;
    ASSERT_TRUE(rig.Start());
    // A file stands where the settings folder should be.
    const std::string folder = platform::FolderOf(rig.Path());
    // Clears the folder that the start has used, so that an ordinary file can take its name and
    // the folder cannot be created again.
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(platform::ReplaceFileAtomically(folder, "not a folder").ok());
    EXPECT_FALSE(rig.engine->SaveConfig(rig.Path()));
    EXPECT_EQ(rig.engine->GetLastErrorText(), "Failed to Save configration.");

    // A read-only file system refuses the temporary file.
    std::filesystem::remove(folder);
    StopAtWrite readOnly(platform::ReplaceStep::Create, 0);
    platform::ScopedReplaceFaultHook scoped(readOnly);
    EXPECT_FALSE(rig.engine->SaveConfig(rig.Path()));
    EXPECT_EQ(rig.engine->GetLastErrorText(), "Failed to Save configration.");
    // The refused save must not leave a partial file under the final name.
    EXPECT_FALSE(platform::PathExists(rig.Path()));
}

// Each writer changes part of one shared file. If two of them read it at the same time and then
// wrote it back, the later one would wipe out the keys of the earlier, so the updates have to take
// turns.
TEST(SettingsFileTest, FourWritersAtOnceLoseNoKey)
{
    EngineRig rig;
    ASSERT_TRUE(rig.Start());
    CVornManager& engine = *rig.engine;
    constexpr int kRounds = 15;
    std::thread whole([&] {
        for (int i = 0; i < kRounds; ++i)
            EXPECT_TRUE(engine.SaveConfig(rig.Path()));
    });
    std::thread resMode([&] {
        for (int i = 0; i < kRounds; ++i)
            EXPECT_TRUE(WriteResMode(rig.Path(), i));
    });
    // The two registration objects belong to one thread each and are not touched by the main
    // thread until the joins, so the file is what the writers really share.
    CNetManager registration;
    registration.m_nRegist = 1;
    std::strcpy(registration.m_szRegistUserID, "site");
    std::thread dynamicIp([&] {
        for (int i = 0; i < kRounds; ++i)
            EXPECT_TRUE(registration.WriteDynamicIp(rig.Path()));
    });
    CNetManager networkPage;
    // The whole save writes this section as well, with the engine's own port. Which value ends up
    // in the file depends on timing, so the port is not checked afterwards.
    networkPage.m_nNetworkPort = 4321;
    networkPage.m_nIPManagerType = 2;
    std::thread network([&] {
        for (int i = 0; i < kRounds; ++i)
            EXPECT_TRUE(networkPage.SaveConfig(rig.Path()));
    });
    whole.join();
    resMode.join();
    dynamicIp.join();
    network.join();

    // Built in a lambda so that the load can be checked while the result stays const.
    const platform::ProfileFile check = [&] {
        platform::ProfileFile file(rig.Path());
        EXPECT_TRUE(file.Load());
        return file;
    }();
    std::int32_t value = -1;
    EXPECT_TRUE(check.GetStruct("System", "ResMode", value));
    // The whole save does not write this key, so the last round of its own thread has to survive:
    // 15 rounds count from 0 to 14.
    EXPECT_EQ(value, kRounds - 1);
    EXPECT_TRUE(check.GetStruct("DynamicIP", "Regist", value));
    EXPECT_EQ(value, 1);
    // Every key of the whole save is there.
    for (const std::string& line : Lines(ReadWholeFile(ENGINE_TEST_DATA "/DefaultSettings.ini"))) {
        // front() needs a line with at least one character, so the reference file must not contain
        // blank lines. Section headings are skipped.
        if (line.front() == '[')
            continue;
        const std::string key = line.substr(0, line.find('='));
        // The key is looked for by name through all sections, and its value does not matter, since
        // the writers store different ones.
        bool found = false;
        for (const std::string& section : check.Sections())
            for (const std::string& k : check.Keys(section))
                found = found || k == key;
        EXPECT_TRUE(found) << key;
    }
}

} // namespace
