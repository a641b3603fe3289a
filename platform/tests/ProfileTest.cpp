/*
 * Checks the INI settings file, from the text of a single value up to edits made by several
 * threads. Binary values are stored as hex digits followed by a checksum byte, and a value is
 * accepted if its digits, length and checksum all fit. The free functions handle one edit per
 * call, while ProfileFile is loaded, changed in memory and saved explicitly. Most tests write the
 * file, act on it and compare the whole text, so order, line endings and untouched lines are
 * covered too. Failed saves must leave the old text and no temporary file.
 */
#include "platform/Profile.h"

#include <gtest/gtest.h>

#include "platform/testing/TestSupport.h"

#include <array>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

namespace fs = std::filesystem;

class ProfileTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // A test may leave the folder unwritable; the folder must still go.
        std::error_code ec;
        // The error_code form does not throw, so a failure here cannot upset the teardown.
        // TearDown runs before m_folder is destroyed, which needs the permissions back to remove
        // the folder.
        fs::permissions(m_dir, fs::perms::owner_all, ec);
    }

    std::string ReadText() const { return platform::testing::ReadWholeFile(m_path); }
    void WriteText(const std::string& text) const
    {
        // Binary mode writes the line endings as given, which matters for tests that mix LF and CR
        // LF.
        std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::vector<std::string> FolderEntries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir))
            names.push_back(entry.path().filename().string());
        return names;
    }

    platform::testing::TempFolder m_folder{"profile-test"};
    // Initialised from m_folder, and m_path from this, so the three must keep this order.
    const std::string m_dir = m_folder.path();
    const std::string m_path = m_dir + "/DvrConfig.ini";
};

TEST_F(ProfileTest, StructValuesAreHexBytesInMemoryOrderWithAChecksumPair)
{
    struct Case {
        std::vector<std::uint8_t> bytes;
        const char* text;
    };
    // The last pair is the sum of the bytes modulo 256. For the double, 0xF0 + 0x3F = 303, and 303
    // - 256 = 47, or 2F. A single byte is its own checksum, and no bytes at all give a sum of 00.
    const Case cases[] = {
        {{0x02, 0x01, 0x00, 0x00}, "0201000003"},               // int32 258
        {{0xFF, 0xFF, 0xFF, 0xFF}, "FFFFFFFFFC"},               // int32 -1: 1020 mod 256
        {{0x34, 0x12}, "341246"},                               // uint16 0x1234
        {{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, "000000000000F03F2F"}, // double 1.0
        {{0xAB}, "ABAB"},
        {{}, "00"},
    };
    for (const Case& c : cases) {
        const auto bytes = std::as_bytes(std::span(c.bytes));
        EXPECT_EQ(EncodeProfileStruct(bytes), c.text);
        // Filled with a value that none of the cases contains, so a byte that decoding skips would
        // show up.
        std::vector<std::uint8_t> back(c.bytes.size(), 0x5A);
        EXPECT_TRUE(DecodeProfileStruct(c.text, std::as_writable_bytes(std::span(back)))) << c.text;
        EXPECT_EQ(back, c.bytes) << c.text;
    }
}

TEST_F(ProfileTest, ConfigVersionIsWrittenExactlyAsTheSettingsFileHasIt)
{
    const std::int32_t version = 258;
    ASSERT_TRUE(WriteProfileStruct(m_path, "System", "ConfigVersion", version));
    // 258 is 0x0102, stored with the low byte first as 02 01 00 00, and 2 + 1 gives the closing
    // 03.
    EXPECT_EQ(ReadText(), "[System]\r\nConfigVersion=0201000003\r\n");

    std::int32_t read = 0;
    ASSERT_TRUE(ReadProfileStruct(m_path, "System", "ConfigVersion", read));
    EXPECT_EQ(read, 258);
}

TEST_F(ProfileTest, LargeStructsRoundTrip)
{
    // The size of the user table, the largest value of the settings file.
    std::vector<std::uint8_t> users(16320);
    // i * 7 alone repeats after 256 bytes in a byte. Adding i / 251 shifts later stretches: index
    // 0 gives 0 but index 256 gives 1, so blocks that are swapped or repeated are noticed.
    for (std::size_t i = 0; i < users.size(); ++i)
        users[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    ASSERT_TRUE(WriteProfileStruct(m_path, "UserManager", "UserInfo", std::as_bytes(std::span(users))));

    std::vector<std::uint8_t> back(users.size());
    ASSERT_TRUE(ReadProfileStruct(m_path, "UserManager", "UserInfo", std::as_writable_bytes(std::span(back))));
    EXPECT_EQ(back, users);
    // 16,320 bytes and one checksum byte, at two digits each, make 32,642 characters on a single
    // line.
    EXPECT_EQ(ReadText().size(), std::string("[UserManager]\r\nUserInfo=\r\n").size() + 16321 * 2);
}

TEST_F(ProfileTest, AValueThatCannotBeReadLeavesTheOutputUntouched)
{
    // Short is the subtle one: its three bytes 02 01 00 really add up to 03, so only the length
    // shows that it is no int32. BadSum has the right length and a sum that is one too high.
    WriteText("[System]\r\n"
              "Good=0201000003\r\n"
              "BadSum=0201000004\r\n"
              "Short=02010003\r\n"
              "NotHex=02010G0003\r\n"
              "OddLength=020100000\r\n"
              "Empty=\r\n"
              "Spaced=02 01 00 00 03\r\n");
    struct Case {
        const char* section;
        const char* key;
    };
    const Case cases[] = {
        {"System", "BadSum"}, {"System", "Short"}, {"System", "NotHex"}, {"System", "OddLength"},
        {"System", "Empty"},  {"System", "Spaced"}, {"System", "Missing"}, {"Nowhere", "Good"},
    };
    for (const Case& c : cases) {
        // A recognisable default: callers set their fallback first and rely on a failed read to
        // leave it alone.
        std::int32_t value = 777;
        EXPECT_FALSE(ReadProfileStruct(m_path, c.section, c.key, value)) << c.key;
        EXPECT_EQ(value, 777) << c.key;
    }

    // The right bytes asked for with the wrong size: 4 bytes stored, 2 or 8 asked.
    std::int16_t narrow = 5;
    std::int64_t wide = 6;
    // The text of an int32 has 10 digits, while an int16 needs 6 and an int64 needs 18, so neither
    // is cut down or padded.
    EXPECT_FALSE(ReadProfileStruct(m_path, "System", "Good", narrow));
    EXPECT_FALSE(ReadProfileStruct(m_path, "System", "Good", wide));
    EXPECT_EQ(narrow, 5);
    EXPECT_EQ(wide, 6);

    // A missing file reads as missing values.
    std::int32_t value = 9;
    EXPECT_FALSE(ReadProfileStruct(m_dir + "/none.ini", "System", "Good", value));
    EXPECT_EQ(value, 9);
}

TEST_F(ProfileTest, NamesAreComparedWithoutRegardToCase)
{
    ASSERT_TRUE(WriteProfileStruct(m_path, "System", "ConfigVersion", std::int32_t{258}));
    ASSERT_TRUE(WriteProfileStruct(m_path, "Store", "Overwrite", std::int32_t{1}));
    // The spellings two writers of the settings file use.
    ASSERT_TRUE(WriteProfileStruct(m_path, "SYstem", "MaxWindow", std::int32_t{1}));
    ASSERT_TRUE(WriteProfileStruct(m_path, "store", "Use Sound", std::int32_t{0}));
    ASSERT_TRUE(WriteProfileStruct(m_path, "system", "configversion", std::int32_t{257}));

    // The first spelling of a section or key stays in the file, and later writes under another
    // spelling land in it. MaxWindow joins [System] although [Store] had been added by then. 257
    // is 0x0101, so its bytes add up to 02.
    EXPECT_EQ(ReadText(), "[System]\r\n"
                          "ConfigVersion=0101000002\r\n"
                          "MaxWindow=0100000001\r\n"
                          "[Store]\r\n"
                          "Overwrite=0100000001\r\n"
                          "Use Sound=0000000000\r\n");
    std::int32_t value = 0;
    EXPECT_TRUE(ReadProfileStruct(m_path, "STORE", "USE SOUND", value));
    EXPECT_EQ(ProfileSections(m_path), (std::vector<std::string>{"System", "Store"}));
}

TEST_F(ProfileTest, WritesKeepTheFileInPlaceAndWriteCrLf)
{
    // Hand-edited, with LF endings, a comment, blank lines and spaces.
    WriteText("; settings\n"
              "[Display]\n"
              "Caption Font = 546168\n"
              "Channel Mode=0100000001\n"
              "\n"
              "[Network]\n"
              "NetworkPort=B84F00000B\n");
    ProfileFile file(m_path);
    // Save refuses a profile that was not loaded, so Load comes before the changes.
    ASSERT_TRUE(file.Load());
    ASSERT_TRUE(file.SetStruct("display", "Channel Mode", std::int32_t{2}));
    ASSERT_TRUE(file.SetString("Display", "Switching Time", "x"));
    ASSERT_TRUE(file.SetString("Preset", "Pause", "y"));
    ASSERT_TRUE(file.Save());
    // Every line ends in CR LF after a save, but an untouched line keeps its own spacing, as
    // "Caption Font = 546168" does. A new key goes after the last key of its section, ahead of the
    // blank line, and a new section goes to the end.
    EXPECT_EQ(ReadText(), "; settings\r\n"
                          "[Display]\r\n"
                          "Caption Font = 546168\r\n"
                          "Channel Mode=0200000002\r\n"
                          "Switching Time=x\r\n"
                          "\r\n"
                          "[Network]\r\n"
                          "NetworkPort=B84F00000B\r\n"
                          "[Preset]\r\n"
                          "Pause=y\r\n");
    EXPECT_EQ(file.Keys("DISPLAY"), (std::vector<std::string>{"Caption Font", "Channel Mode", "Switching Time"}));
}

TEST_F(ProfileTest, RepeatedNamesResolveToTheFirst)
{
    WriteText("[Store]\r\nA=1\r\nA=2\r\n[store]\r\nA=3\r\nB=4\r\n");
    ProfileFile file(m_path);
    ASSERT_TRUE(file.Load());
    EXPECT_EQ(file.GetString("STORE", "a", ""), "1");
    // B stands in the second [store] block. Since names ignore case, that block is a repeat of the
    // first and is never searched, so the key counts as missing.
    EXPECT_EQ(file.GetString("Store", "B", "none"), "none");
    EXPECT_EQ(file.Sections(), (std::vector<std::string>{"Store"}));
    EXPECT_EQ(file.Keys("Store"), (std::vector<std::string>{"A"}));
}

TEST_F(ProfileTest, ProfileStrings)
{
    WriteText("[Verify]\r\nPlain=  some text  \r\nQuoted=\"  kept  \"\r\nSingle='x'\r\nHalf=\"x\r\nWithEq=a=b\r\n");
    struct Case {
        const char* key;
        const char* expected;
    };
    // Outer spaces are dropped first, then one matching pair of quotes, which is how "  kept  "
    // saves its spaces. A lone quote stays part of the value, and the first equals sign alone
    // separates key and value.
    const Case cases[] = {
        {"Plain", "some text"}, {"Quoted", "  kept  "}, {"Single", "x"},
        {"Half", "\"x"},        {"WithEq", "a=b"},      {"Missing", "fallback"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadProfileString(m_path, "Verify", c.key, "fallback"), c.expected) << c.key;

    EXPECT_TRUE(WriteProfileString(m_path, "Verify", "Plain", "new"));
    EXPECT_EQ(ReadProfileString(m_path, "verify", "PLAIN", ""), "new");

    // What would change the file's structure is refused and changes nothing.
    const std::string before = ReadText();
    // A line break would start a new entry, an equals sign in a key would move the split, and a
    // bracket could end or begin a section header. Empty names could not be found again.
    EXPECT_FALSE(WriteProfileString(m_path, "Verify", "Plain", "two\r\nlines"));
    EXPECT_FALSE(WriteProfileString(m_path, "Verify", "a=b", "v"));
    EXPECT_FALSE(WriteProfileString(m_path, "Ver]ify", "k", "v"));
    EXPECT_FALSE(WriteProfileString(m_path, "", "k", "v"));
    EXPECT_FALSE(WriteProfileString(m_path, "Verify", "", "v"));
    EXPECT_FALSE(WriteProfileString(m_path, "Verify", "[k", "v"));
    EXPECT_EQ(ReadText(), before);
}

TEST_F(ProfileTest, DeleteKeyAndSection)
{
    WriteText("[A]\r\nx=1\r\ny=2\r\n[B]\r\nz=3\r\n");
    EXPECT_TRUE(DeleteProfileKey(m_path, "a", "X"));
    // The key went with the call before, so deleting it again reports false, as does a section
    // that does not exist.
    EXPECT_FALSE(DeleteProfileKey(m_path, "A", "x"));
    EXPECT_FALSE(DeleteProfileKey(m_path, "C", "x"));
    EXPECT_EQ(ReadText(), "[A]\r\ny=2\r\n[B]\r\nz=3\r\n");
    EXPECT_EQ(ProfileKeys(m_path, "A"), (std::vector<std::string>{"y"}));

    // The callback edits the loaded profile in memory and EditProfile saves it. Deleting a section
    // takes its header along with its keys.
    ASSERT_TRUE(EditProfile(m_path, [](ProfileFile& f) { return f.DeleteSection("a"); }));
    EXPECT_EQ(ReadText(), "[B]\r\nz=3\r\n");
}

TEST_F(ProfileTest, SavesLeaveNoTemporaryFileBehind)
{
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(WriteProfileStruct(m_path, "Store", "FPS" + std::to_string(i), std::int32_t{i}));
    // Exactly one entry after five saves: a leftover from any of them would show here.
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"DvrConfig.ini"});
    struct stat st {};
    ASSERT_EQ(::stat(m_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(ProfileTest, AFailedSaveLeavesTheOldFileWhole)
{
    ASSERT_TRUE(WriteProfileStruct(m_path, "System", "ConfigVersion", std::int32_t{258}));
    const std::string before = ReadText();

    // A file-size limit makes the write of the temporary file fail, for any
    // user (root writes into read-only folders).
    std::vector<std::uint8_t> big(8192, 0x11);
    {
        struct sigaction ignore {};
        struct sigaction old {};
        // Without this, going over the limit would kill the test process instead of making the
        // write fail.
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, &old);
        rlimit oldLimit{};
        ::getrlimit(RLIMIT_FSIZE, &oldLimit);
        rlimit limit = oldLimit;
        // Only the soft limit is lowered. An ordinary user may raise it again up to the hard
        // limit, but could not restore a lowered hard limit. The value needs 8,193 × 2 = 16,386
        // digits, far more than 1024 bytes.
        limit.rlim_cur = 1024;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        // Stored, not checked at once, so that the limit and the signal action are back in place
        // before the test goes on.
        const bool saved = WriteProfileStruct(m_path, "UserManager", "UserInfo", std::as_bytes(std::span(big)));
        ::setrlimit(RLIMIT_FSIZE, &oldLimit);
        ::sigaction(SIGXFSZ, &old, nullptr);
        EXPECT_FALSE(saved);
    }
    EXPECT_EQ(ReadText(), before);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"DvrConfig.ini"});

    // Root ignores these permission bits, so the save would succeed and the check would fail.
    if (::geteuid() != 0) {
        // The folder can still be read and searched, but no new file can be created in it, which
        // stops the temporary file.
        fs::permissions(m_dir, fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(WriteProfileStruct(m_path, "System", "MaxWindow", std::int32_t{1}));
        fs::permissions(m_dir, fs::perms::owner_all);
        EXPECT_EQ(ReadText(), before);
        EXPECT_EQ(FolderEntries(), std::vector<std::string>{"DvrConfig.ini"});
    }

    // A profile never loaded would lose the file's other keys: not saved.
    ProfileFile unloaded(m_path);
    // Changes in memory work without a load; it is Save that refuses.
    ASSERT_TRUE(unloaded.SetString("Other", "k", "v"));
    EXPECT_FALSE(unloaded.Save());
    EXPECT_EQ(ReadText(), before);

    // A file that exists but cannot be read is never replaced by a new one.
    const std::string folderPath = m_dir + "/folder.ini";
    fs::create_directory(folderPath);
    // A missing file may be created, but a folder in its place is a read error, and going on as if
    // the profile were empty would be wrong.
    EXPECT_FALSE(WriteProfileString(folderPath, "A", "b", "c"));
    EXPECT_TRUE(fs::is_directory(folderPath));
}

TEST_F(ProfileTest, SavingCreatesTheConfigFolder)
{
    const std::string path = m_dir + "/Config/DvrConfig.ini";
    ASSERT_TRUE(WriteProfileString(path, "A", "b", "c"));
    struct stat st {};
    ASSERT_EQ(::stat((m_dir + "/Config").c_str(), &st), 0);
    // The missing parent is made by the save itself, with a mode that gives others no access.
    EXPECT_EQ(st.st_mode & 0777, 0750u);
    EXPECT_EQ(ReadProfileString(path, "A", "b", ""), "c");
}

TEST_F(ProfileTest, EditsFromSeveralThreadsKeepEveryKey)
{
    constexpr int kThreads = 6;
    constexpr int kKeys = 10;
    std::vector<std::thread> threads;
    // An edit reads the whole file, changes it and replaces it. If two of them overlapped, the
    // later save would drop the other's key, so all 60 keys survive only if edits are serialised.
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value, because the loop goes on changing its own copy while the thread
        // runs.
        threads.emplace_back([this, t] {
            for (int k = 0; k < kKeys; ++k)
                WriteProfileStruct(m_path, "T" + std::to_string(t), "K" + std::to_string(k), std::int32_t{t * 100 + k});
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t) {
        for (int k = 0; k < kKeys; ++k) {
            // -1 is never written. Values are t * 100 + k, so key 7 of thread 3 holds 307 and a
            // value stored under the wrong name would be seen.
            std::int32_t value = -1;
            EXPECT_TRUE(ReadProfileStruct(m_path, "T" + std::to_string(t), "K" + std::to_string(k), value));
            EXPECT_EQ(value, t * 100 + k);
        }
    }
}

} // namespace
} // namespace platform
