// Skin modules loaded by name, the resource search, and picture files of the
// install folder.
#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

#include <QImage>

#include "platform/Paths.h"
#include "ui/Module.h"

namespace {

// Loads small skin libraries by name and reads their pictures by number, first from a module
// itself and then through the search, which asks the current module and after it the chain. The
// last test reads picture files from a temporary install folder instead. The search state is
// static, so the fixture clears it before and after each test; a skin left in the chain would
// otherwise answer for the next one.
class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override { ui::ResourceChain::clear(); }
    void TearDown() override { ui::ResourceChain::clear(); }
};

// Both skins hold a picture 400, each in its own colour, so the colour tells which module
// answered.
const QColor kFirstSkin(20, 40, 120);
const QColor kSecondSkin(20, 120, 40);

TEST_F(ModuleTest, ASkinLoadsByItsOriginalNameAndGivesPicturesById)
{
    for (const char* name : {"TestSkin.dll", "TestSkin", "TESTSKIN.DLL"}) {
        SCOPED_TRACE(name);
        auto skin = ui::Module::load(name);
        if (std::string(name) == "TESTSKIN.DLL") {
            EXPECT_EQ(skin, nullptr); // file names keep their case on Linux
            continue;
        }
        ASSERT_NE(skin, nullptr);
        const QImage picture = skin->bitmap(400);
        ASSERT_FALSE(picture.isNull());
        EXPECT_EQ(picture.size(), QSize(64, 48));
        EXPECT_EQ(picture.pixelColor(10, 10), kFirstSkin);
        EXPECT_TRUE(skin->bitmap(12345).isNull());
        const unsigned char* data = nullptr;
        unsigned long size = 0;
        // Number 400 exists as a bitmap but not as a wave: a resource is found by type and number
        // together.
        EXPECT_FALSE(skin->find(ui::kResourceWave, 400, &data, &size));
    }
    EXPECT_EQ(ui::Module::load("NoSuchSkin.dll"), nullptr);
    EXPECT_EQ(ui::Module::load("TestNoResources"), nullptr); // a library without pictures
    EXPECT_EQ(ui::Module::load("../tests/TestSkin"), nullptr);
}

TEST_F(ModuleTest, TheSearchAsksTheCurrentModuleFirstThenTheChain)
{
    auto first = ui::Module::load("TestSkin");
    auto second = ui::Module::load("TestSkin2");
    ASSERT_TRUE(first && second);
    ui::ResourceChain::add(first);
    EXPECT_EQ(ui::loadBitmap(400).pixelColor(0, 0), kFirstSkin);
    {
        // The second skin is never added to the chain; it answers just while this scope makes it
        // current. Picture 401 is missing there and comes from the chain, and a module passed by
        // the caller goes before the current one.
        ui::ScopedResourceModule scope(second);
        EXPECT_EQ(ui::loadBitmap(400).pixelColor(0, 0), kSecondSkin);
        EXPECT_EQ(ui::loadBitmap(401).size(), QSize(32, 16)); // only the first skin has it
        EXPECT_EQ(ui::loadBitmap(400, first.get()).pixelColor(0, 0), kFirstSkin);
    }
    EXPECT_EQ(ui::ResourceChain::current(), ui::ResourceChain::executable());
    EXPECT_EQ(ui::loadBitmap(400).pixelColor(0, 0), kFirstSkin);
}

TEST_F(ModuleTest, AMissingSecondSkinFallsBackToTheFirst)
{
    ui::ResourceChain::add(ui::Module::load("SentryArtMissing"));
    auto first = ui::Module::load("TestSkin.dll");
    ui::ResourceChain::add(first);
    auto second = ui::Module::load("TestSkin3.dll"); // not there
    EXPECT_EQ(second, nullptr);
    // The module is null here. The scope must accept that, and the search must go on to the chain.
    ui::ScopedResourceModule scope(second);
    const QImage picture = ui::loadBitmap(400);
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.pixelColor(0, 0), kFirstSkin);
}

TEST_F(ModuleTest, PicturesOutliveTheirModule)
{
    auto skin = ui::Module::load("TestSkin2");
    const QImage picture = skin->bitmap(400);
    // The picture must own its pixels: a QImage that merely pointed into the library's memory
    // would dangle from here on.
    skin.reset(); // unloads the library
    EXPECT_EQ(picture.pixelColor(5, 5), kSecondSkin);
}

TEST_F(ModuleTest, PictureFilesComeFromTheInstallFolder)
{
    // The process number keeps test programs that run at the same time out of each other's
    // folders.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("ui-module-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "Logo");
    platform::SetInstallFolderForTesting(folder.string());
    QImage logo(320, 240, QImage::Format_RGB32);
    logo.fill(QColor(1, 2, 3));
    ASSERT_TRUE(logo.save(QString::fromStdString((folder / "Logo" / "logo1.bmp").string()), "BMP"));

    // Callers pass Windows-style names; the backslash must become a folder separator, or Linux
    // would take it as part of the file name.
    EXPECT_EQ(ui::installFile("Logo\\logo1.bmp").toStdString(), (folder / "Logo" / "logo1.bmp").string());
    const QImage loaded = ui::loadBitmapFile("Logo\\logo1.bmp");
    ASSERT_FALSE(loaded.isNull());
    EXPECT_EQ(loaded.size(), QSize(320, 240));
    EXPECT_EQ(loaded.pixelColor(100, 100), QColor(1, 2, 3));
    EXPECT_TRUE(ui::loadBitmapFile("Logo\\logo0.bmp").isNull());

    // The install folder is a process-wide setting, so it is moved off the temporary folder before
    // that is deleted.
    platform::SetInstallFolderForTesting("");
    std::filesystem::remove_all(folder);
}

} // namespace
