// The backup program's copies: a folder backup and a CD image (staging, ISO
// 9660 image, write to a "stdio:" recorder) of 12 record files of 16 MB, each
// in MB/s beside a plain `cp` of the same files (target: at least half of
// it), the peak memory above the idle program (target: under 40 MB), and the
// drive tree filled from 30 days x 16 channels x 24 hours of empty record
// files (target: under 1 s).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <QApplication>
#include <QTreeWidget>

#include "OffscreenMain.h"
#include "platform/Drives.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/testing/TestSupport.h"
#include "tools/backup/CBackupFormDlg.h"
#include "tools/backup/CCdDeviceDlg.h"
#include "tools/backup/CDiscBurnDlg.h"

namespace {

// Sixteen times 2^20 bytes a file, so an MB here is 2^20 bytes and the total is 12 x 16 = 192. The
// success text compared in MeasureBackup spells out the 12, so a change of kFiles must change that
// text too.
constexpr int kFiles = 12;
constexpr std::size_t kFileBytes = 16u << 20;
constexpr double kTotalMB = kFiles * 16.0;

using Clock = std::chrono::steady_clock;

// The field name must carry its colon ("VmRSS:"). atol skips the blanks after it and stops at the
// unit, giving the kB figure; a field that is not found gives 0.
long StatusKb(const char* field)
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    return 0;
}

// Resets the peak resident size to the current one.
void ResetPeak()
{
    // The temporary stream closes at the end of the statement, which sends the 5 to the kernel. A
    // failed write goes unreported, and the peak then still covers earlier work.
    std::ofstream("/proc/self/clear_refs") << "5";
}

class Setup {
public:
    // The record files and the drive table must stand before OnInitDialog, because the tree is
    // read right after it and its first drive must already have a day below it.
    Setup()
    {
        platform::SetRegistryFileForTesting(m_temp.path() + "/registry.ini");
        platform::SetInstallFolderForTesting(m_temp.path() + "/install");
        platform::SetMessageSink(&m_messages);
        m_cache = std::make_unique<platform::testing::ScopedEnv>("XDG_CACHE_HOME", (m_temp.path() + "/cache").c_str());
        const std::string day = m_temp.path() + "/C/ORBDATA/20240105";
        std::filesystem::create_directories(day);
        std::vector<char> bytes(kFileBytes);
        // The fixed seed gives the same bytes in each run; the generator runs on from file to
        // file, so their contents differ.
        std::mt19937 random(5);
        for (int ch = 0; ch < kFiles; ++ch) {
            for (auto& b : bytes)
                b = static_cast<char>(random());
            char name[64];
            std::snprintf(name, sizeof name, "%02d-202401051000-0000.ORB", ch);
            std::ofstream(day + "/" + name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        platform::DriveTable table;
        table.Set('C', m_temp.path() + "/C");
        m_drives = std::make_unique<platform::ScopedDriveTable>(std::move(table));
        platform::Registry().WriteString(platform::RegistryHive::CurrentUser, platform::kSetupKey,
                                         backup::kRecordersValue, "stdio:" + m_temp.path() + "/disc.iso");
        // Answers the device dialog in place of a user: the first listed recorder, then OK. The
        // list must hold an entry, which the registry value written above names.
        CDiscBurnDlg::SetDeviceDialogForTesting([](CCdDeviceDlg& dialog) {
            dialog.itemAs<QTreeWidget>(backup::IDC_DEVICE_LIST)->topLevelItem(0)->setSelected(true);
            dialog.command(ui::kIdOk);
        });
        m_form = std::make_unique<CBackupFormDlg>(nullptr);
        m_form->OnInitDialog();
        // The day is added once, here. The later backups only press Start, so they rely on the
        // form keeping it in its list.
        QTreeWidgetItem* dayNode = m_form->Tree()->topLevelItem(0)->child(0);
        m_form->Tree()->setCurrentItem(dayNode);
        m_form->command(backup::IDC_ADD);
    }
    // The form goes first, while the objects it was built on still exist, and the global hooks are
    // cleared before the sink they point to is destroyed. m_temp is declared first, so its folder
    // outlives the other members.
    ~Setup()
    {
        m_form.reset();
        CDiscBurnDlg::SetDeviceDialogForTesting(nullptr);
        platform::SetMessageSink(nullptr);
        platform::SetRegistryFileForTesting("");
        platform::SetInstallFolderForTesting("");
    }

    CBackupFormDlg& Form() { return *m_form; }
    const std::string& Folder() const { return m_temp.path(); }

    void RunBackup()
    {
        m_form->command(backup::IDC_START);
        // The engine's posted work runs on this thread, so the wait itself has to pump it along
        // with Qt's events. A run cut off at five minutes shows up through the message check in
        // MeasureBackup.
        platform::testing::WaitUntil([&] {
            QApplication::processEvents();
            m_form->Engine()->RunPosted();
            return m_form->Engine()->IsIdle();
        }, std::chrono::minutes(5));
        // Takes what was posted between the loop's last RunPosted and the engine turning idle,
        // such as a closing message.
        m_form->Engine()->RunPosted();
    }
    std::string LastMessage() const
    {
        auto texts = m_messages.Texts();
        return texts.empty() ? std::string() : texts.back();
    }

private:
    platform::testing::TempFolder m_temp{"backup-bench"};
    std::unique_ptr<platform::testing::ScopedEnv> m_cache;
    std::unique_ptr<platform::ScopedDriveTable> m_drives;
    platform::testing::RecordingMessageSink m_messages;
    std::unique_ptr<CBackupFormDlg> m_form;
};

// Benchmark functions receive only their State, so they reach the shared set-up here; it is valid
// only while main runs the benchmarks.
Setup* g_setup = nullptr;

// One backup to the chosen target: its speed and its peak memory above the
// idle program.
void MeasureBackup(benchmark::State& state)
{
    // Read before the peak is reset, so the difference belongs to this backup: 80000 kB idle and a
    // peak of 100480 kB give 20480 / 1024 = 20 MB.
    const long idleKb = StatusKb("VmRSS:");
    ResetPeak();
    const auto start = Clock::now();
    g_setup->RunBackup();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    state.counters["MB/s"] = kTotalMB / seconds;
    state.counters["peak_MB_above_idle"] = static_cast<double>(StatusKb("VmHWM:") - idleKb) / 1024.0;
    // The comparison is exact, outer blanks included; any other last message becomes the error
    // text.
    if (g_setup->LastMessage() != " Copy Success 12 File / 12 File ")
        state.SkipWithError(g_setup->LastMessage().c_str());
}

void BM_PlainCp(benchmark::State& state)
{
    const std::string target = g_setup->Folder() + "/cp";
    for (auto _ : state) {
        // With the target still there, cp -r would copy into a subfolder of it. The removal stays
        // outside the timed span.
        std::filesystem::remove_all(target);
        const auto start = Clock::now();
        const std::string command = "cp -r " + g_setup->Folder() + "/C/ORBDATA/20240105 " + target;
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("cp failed");
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        state.counters["MB/s"] = kTotalMB / seconds;
    }
}

void BM_FolderBackup(benchmark::State& state)
{
    const std::string target = g_setup->Folder() + "/folder";
    for (auto _ : state) {
        std::filesystem::remove_all(target);
        std::filesystem::create_directories(target);
        // The hook must be in place before the select command asks for a folder. It holds its own
        // copy of the path.
        CBackupFormDlg::SetFolderDialogForTesting([target] { return std::optional<std::string>(target); });
        g_setup->Form().command(backup::IDC_SELECT_FOLDER);
        MeasureBackup(state);
    }
    CBackupFormDlg::SetFolderDialogForTesting(nullptr);
}

void BM_CdImage(benchmark::State& state)
{
    for (auto _ : state) {
        g_setup->Form().command(backup::IDC_CD_BACKUP);
        MeasureBackup(state);
    }
}

void BM_FillTree(benchmark::State& state)
{
    platform::testing::TempFolder store{"backup-tree"};
    for (int d = 1; d <= 30; ++d) {
        char day[16];
        std::snprintf(day, sizeof day, "202401%02d", d);
        const std::string folder = store.path() + "/ORBDATA/" + day;
        std::filesystem::create_directories(folder);
        for (int ch = 0; ch < 16; ++ch)
            for (int h = 0; h < 24; ++h) {
                char name[64];
                // Day 5, channel 3, hour 7 gives "03-202401050700-0000.ORB"; 30 x 16 x 24 makes
                // 11520 files.
                std::snprintf(name, sizeof name, "%02d-%s%02d00-0000.ORB", ch, day, h);
                std::ofstream(folder + "/" + name);
            }
    }
    platform::DriveTable table;
    table.Set('D', store.path());
    // Declared after the store, so this table is gone before the folder it points to is deleted.
    platform::ScopedDriveTable scoped(std::move(table));
    for (auto _ : state) {
        const auto start = Clock::now();
        g_setup->Form().FillDriveTree();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.counters["days"] = g_setup->Form().Tree()->topLevelItem(0)->childCount();
}

BENCHMARK(BM_PlainCp)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FolderBackup)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CdImage)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
// Manual time counts only what SetIterationTime reports. This one is registered last because it
// refills the shared form's tree from another drive.
BENCHMARK(BM_FillTree)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Qt picks its platform when QApplication is constructed, so this comes first. Setup makes
    // widgets, so it is built after the application and, as a later local, destroyed before it.
    ui::useOffscreenPlatform();
    QApplication app(argc, argv);
    ui::applyStandardLook(app);
    Setup setup;
    g_setup = &setup;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_setup = nullptr;
    return 0;
}
