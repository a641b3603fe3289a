#pragma once
// A store on drive C with day 20240105 (channel 0 hours 10 and 11, channel 1
// hour 10, the day index), an empty drive T for folder targets, a temporary
// install folder, registry and cache folder, and the backup form on them.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QApplication>
#include <QLabel>
#include <QTreeWidget>

#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/testing/TestSupport.h"
#include "store/tests/RecorderDriver.h"
#include "store/tests/StoreTestSupport.h"
#include "tools/backup/CBackupFormDlg.h"
#include "tools/backup/CCdDeviceDlg.h"
#include "tools/backup/CDiscBurnDlg.h"

namespace backuptest {

inline void RecordDay(storetest::StoreEnvironment& env)
{
    env.Clock().Set(2024, 1, 5, 10, 0, 0);
    storetest::RecorderDriver driver(storetest::RecorderSettings{.storeDrives = "C"});
    ASSERT_EQ(driver.StartChannel(0), KVSTATUS_SUCCESS);
    ASSERT_EQ(driver.StartChannel(1), KVSTATUS_SUCCESS);
    auto record = [&](std::uint32_t ch, std::uint8_t value) {
        return driver.RecordPicture(ch, 3000, 0, 0, [value](std::uint8_t* p) { std::fill_n(p, 3000, value); });
    };
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(record(0, 1), KVSTATUS_SUCCESS);
        ASSERT_EQ(record(1, 2), KVSTATUS_SUCCESS);
        env.Clock().AdvanceMs(250);
    }
    env.Clock().Set(2024, 1, 5, 11, 0, 0);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(record(0, 3), KVSTATUS_SUCCESS);
        env.Clock().AdvanceMs(250);
    }
}

class BackupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RecordDay(env);
        if (HasFatalFailure())
            return;
        platform::SetRegistryFileForTesting(install.path() + "/registry.ini");
        platform::SetInstallFolderForTesting(install.path());
        form = std::make_unique<CBackupFormDlg>(nullptr);
        form->OnInitDialog();
        firstMessage = env.Messages().Texts().size();
    }

    void TearDown() override
    {
        CCdDeviceDlgScript(nullptr);
        CBackupFormDlg::SetFolderDialogForTesting(nullptr);
        form.reset();
        platform::SetRegistryFileForTesting("");
        platform::SetInstallFolderForTesting("");
    }

    static void CCdDeviceDlgScript(std::function<void(CCdDeviceDlg&)> script)
    {
        CDiscBurnDlg::SetDeviceDialogForTesting(std::move(script));
    }

    std::string DayFolder() const { return env.Root('C') + "/ORBDATA/20240105"; }
    std::vector<std::string> DayFiles() const { return storetest::ListNames(DayFolder()); }

    // The tree node reached by texts from a drive ("C:\", "2024/ 1/ 5", ...).
    QTreeWidgetItem* Node(const std::vector<std::string>& texts) const
    {
        QTreeWidget* tree = form->Tree();
        QTreeWidgetItem* node = nullptr;
        for (const std::string& text : texts) {
            QTreeWidgetItem* next = nullptr;
            const int count = node ? node->childCount() : tree->topLevelItemCount();
            for (int i = 0; i < count && !next; ++i) {
                QTreeWidgetItem* child = node ? node->child(i) : tree->topLevelItem(i);
                if (child->text(0).toStdString() == text)
                    next = child;
            }
            if (!next)
                return nullptr;
            node = next;
        }
        return node;
    }

    void AddNode(const std::vector<std::string>& texts)
    {
        QTreeWidgetItem* node = Node(texts);
        ASSERT_NE(node, nullptr);
        form->Tree()->setCurrentItem(node);
        form->command(backup::IDC_ADD);
    }

    QTreeWidget* List() const { return form->itemAs<QTreeWidget>(backup::IDC_BACKUP_LIST); }
    std::vector<std::vector<std::string>> Rows() const
    {
        std::vector<std::vector<std::string>> rows;
        for (int i = 0; i < List()->topLevelItemCount(); ++i) {
            std::vector<std::string> row;
            for (int c = 0; c < 4; ++c)
                row.push_back(List()->topLevelItem(i)->text(c).toStdString());
            rows.push_back(row);
        }
        return rows;
    }
    std::string Text(int id) const { return form->itemText(id).toStdString(); }

    void ChooseFolder(const std::string& folder)
    {
        CBackupFormDlg::SetFolderDialogForTesting([folder] { return std::optional<std::string>(folder); });
        form->command(backup::IDC_SELECT_FOLDER);
    }

    // Starts the backup of `f` with a first copy that waits until Stop (or
    // Exit) has cleared the running flag; returns once that copy has begun.
    static void StartSlowedBackup(CBackupFormDlg& f, std::atomic<int>& copies)
    {
        CDiscBurnDlg* engine = f.Engine();
        engine->SetCopyHookForTesting([&copies, engine](const std::string&) {
            if (copies++ == 0)
                platform::testing::WaitUntil([engine] { return !engine->IsRunning(); });
        });
        f.command(backup::IDC_START);
        ASSERT_TRUE(platform::testing::WaitUntil([&] { return copies.load() > 0; }));
    }

    // Runs the window's events until the engine is idle; `watch` sees the
    // form after each round.
    bool WaitIdle(const std::function<void()>& watch = {})
    {
        bool idle = platform::testing::WaitUntil([&] {
            QApplication::processEvents();
            form->Engine()->RunPosted();
            if (watch)
                watch();
            return form->Engine()->IsIdle();
        }, std::chrono::seconds(60));
        QApplication::processEvents();
        form->Engine()->RunPosted();
        return idle;
    }

    // The message boxes since the test began.
    std::vector<std::string> Messages()
    {
        auto all = env.Messages().Texts();
        return std::vector<std::string>(all.begin() + static_cast<long>(firstMessage), all.end());
    }

    storetest::StoreEnvironment env{"CT"};
    platform::testing::TempFolder install{"backup-install"};
    platform::testing::TempFolder cache{"backup-cache"};
    platform::testing::ScopedEnv cacheEnv{"XDG_CACHE_HOME", cache.path().c_str()};
    std::unique_ptr<CBackupFormDlg> form;
    std::size_t firstMessage = 0;
};

} // namespace backuptest
