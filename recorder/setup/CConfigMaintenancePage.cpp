/*
 * Runs a set-up page that works on copies: opening the dialog takes the check and reboot settings
 * into members, the control handlers change just those members and mark the page modified, and
 * Apply writes them out. The check settings come from the settings file, while the reboot settings
 * come from the owner manager, so Apply has to update both places. The system texts are built once
 * at opening, and five of them are handed to the owner again on Apply. Showing the page pushes the
 * members back into the controls, so Activate relies on OnInitDialog having filled them. Launching
 * the log analyser stands apart from this and acts at once.
 */
#include "recorder/setup/CConfigMaintenancePage.h"

#include <chrono>
#include <cstdio>

#include <QComboBox>
#include <QHeaderView>
#include <QTreeWidget>

#include "outside/logger/Logger.h"
#include "platform/MessageBus.h"
#include "recorder/core/AppStart.h"
#include "recorder/core/CDeviceLayer.h"
#include "recorder/core/CVornManager.h"
#include "recorder/core/SettingsFile.h"
#include "recorder/setup/MaintenanceInfo.h"
#include "recorder/setup/SetupPageStrings.h"

namespace {

using ui::ControlKind;

constexpr std::uint32_t kAnnalistLogCode = 0x10000000;
constexpr char kNotInstalled[] = "Not Installed";
// Every channel, for a right that is not about one channel.
constexpr int kAnyChannel = 255;
constexpr std::chrono::milliseconds kFrontTimeout{2000};

} // namespace

CConfigMaintenancePage::CConfigMaintenancePage() : CConfigPage(kTemplateId)
{
    AddSetupPageStrings();
}

// Each row gives id, kind, x, y, width, height and a string id, and after that an optional literal
// text and style flags. A label without a string id starts blank and is filled by LoadSystemTexts.
ui::DialogTemplate CConfigMaintenancePage::Template() const
{
    ui::DialogTemplate t;
    // A caption and its value share the same y: the version captions at x 400 and their values at
    // x 562 both step by 19, from 32 to 108. kGroup on the normal-check button opens the radio
    // group that the full-check button after it joins, and Activate counts its radio index from
    // there.
    t.controls = {
        {1395, ControlKind::GroupBox, 12, 11, 369, 122, 200},
        {1396, ControlKind::Label, 24, 38, 80, 15, 201},
        {1397, ControlKind::Label, 24, 68, 80, 15, 202},
        {1398, ControlKind::Label, 24, 98, 80, 15, 203},
        {kIdOs, ControlKind::Label, 106, 38, 268, 15},
        {kIdCpu, ControlKind::Label, 106, 68, 268, 15},
        {kIdRam, ControlKind::Label, 106, 98, 268, 15},
        {1399, ControlKind::GroupBox, 390, 11, 371, 122, 204},
        {1400, ControlKind::Label, 400, 32, 160, 15, 205},
        {1411, ControlKind::Label, 400, 51, 160, 15, 352},
        {1401, ControlKind::Label, 400, 70, 160, 15, 206},
        {1402, ControlKind::Label, 400, 89, 160, 15, 207},
        {1403, ControlKind::Label, 400, 108, 160, 15, 208},
        {kIdSystemVersion, ControlKind::Label, 562, 32, 194, 15},
        {kIdDisplayVersion, ControlKind::Label, 562, 51, 194, 15},
        {kIdVideoVersion, ControlKind::Label, 562, 70, 194, 15},
        {kIdAudioVersion, ControlKind::Label, 562, 89, 194, 15},
        {kIdBoardType, ControlKind::Label, 562, 108, 194, 15},
        {1404, ControlKind::GroupBox, 12, 138, 750, 150, 209},
        {kIdFileList, ControlKind::ListView, 19, 156, 733, 123},
        {1405, ControlKind::GroupBox, 12, 296, 750, 188, 210},
        {1406, ControlKind::GroupBox, 23, 317, 359, 158, 211},
        {kIdCheckStart, ControlKind::CheckBox, 35, 340, 300, 15, 212},
        {1407, ControlKind::GroupBox, 35, 365, 335, 95, 213},
        {kIdCheckNormal, ControlKind::RadioButton, 50, 392, 300, 15, 214, nullptr, ui::kGroup},
        {kIdCheckFull, ControlKind::RadioButton, 50, 422, 300, 15, 215},
        {1408, ControlKind::GroupBox, 390, 317, 362, 78, 216},
        {kIdAutoReboot, ControlKind::CheckBox, 402, 338, 300, 15, 217},
        {1409, ControlKind::Label, 402, 366, 130, 15, 218},
        {kIdRebootTime, ControlKind::ComboDropList, 535, 362, 150, 20},
        {1410, ControlKind::GroupBox, 390, 402, 362, 72, 193},
        {kIdLaunchAnnalist, ControlKind::PushButton, 402, 428, 200, 26, 196},
    };
    return t;
}

// Gives up with false, before the base set-up runs, when there is no owner or no device layer,
// because LoadSystemTexts calls the device layer without testing it again.
bool CConfigMaintenancePage::OnInitDialog()
{
    CVornManager* owner = GetOwnerManager();
    if (!owner)
        return false;
    m_pDeviceLayer = owner->GetDeviceLayer();
    m_pDisplayEngine = owner->GetDisplayEngine();
    if (!m_pDeviceLayer)
        return false;
    CConfigPage::OnInitDialog();

    // The two check values are read from the settings file itself; the reboot values below are the
    // ones the running manager holds.
    const VerifySettings verify = ReadVerify(owner->GetSettingsPath());
    m_nCheckStart = verify.checkStart;
    m_nCheckMode = verify.checkMode;
    m_nAutoReboot = owner->m_nAutoReboot;
    m_nRebootTime = owner->m_nRebootTime;

    // The hours are added in order from 0 to 23, so a row's index is the hour itself: choosing "3
    // o'clock" gives index 3, which is stored in m_nRebootTime unconverted. Adding or sorting rows
    // would break that.
    auto* hours = itemAs<QComboBox>(kIdRebootTime);
    for (int hour = 0; hour < 24; ++hour)
        hours->addItem(QStringLiteral("%1 o'clock").arg(hour));

    LoadSystemTexts();
    FillFileList();

    // The two mode buttons mean something only while the check is on, so they follow this box.
    // Turning it off leaves m_nCheckMode as it was, and the choice returns when the box is ticked
    // again.
    onCommand(kIdCheckStart, [this] {
        m_nCheckStart = isChecked(kIdCheckStart) ? 1 : 0;
        enableItem(kIdCheckNormal, m_nCheckStart != 0);
        enableItem(kIdCheckFull, m_nCheckStart != 0);
        SetModified();
    });
    onCommand(kIdCheckNormal, [this] {
        m_nCheckMode = 1;
        SetModified();
    });
    // The stored mode runs against the button order: the normal check is 1 and the full check is
    // 0.
    onCommand(kIdCheckFull, [this] {
        m_nCheckMode = 0;
        SetModified();
    });
    onCommand(kIdAutoReboot, [this] {
        m_nAutoReboot = isChecked(kIdAutoReboot) ? 1 : 0;
        enableItem(kIdRebootTime, m_nAutoReboot != 0);
        SetModified();
    });
    onNotify(kIdRebootTime, ui::kCbnSelChange, [this] {
        m_nRebootTime = curSel(kIdRebootTime);
        SetModified();
    });
    onCommand(kIdLaunchAnnalist, [this] { LaunchAnnalist(); });
    return SetReady();
}

// Needs m_pDeviceLayer and the created controls, so OnInitDialog calls it after both. The texts
// stay in members because Apply copies some of them to the owner later.
void CConfigMaintenancePage::LoadSystemTexts()
{
    m_strCpu = ProcessorBrandText();
    m_strRam = MemoryText();
    m_strOs = COsVersion().GetVersionText();
    setItemText(kIdOs, QString::fromStdString(m_strOs));
    setItemText(kIdCpu, QString::fromStdString(m_strCpu));
    setItemText(kIdRam, QString::fromStdString(m_strRam));

    m_strSystemVersion = FormatVersionText(kSentryProductVersion);
    // A library without a version reads as the page's own "Not Installed".
    const auto version = [](std::string text) { return text == "Not installed" ? std::string(kNotInstalled) : text; };
    m_strVideoVersion = version(m_pDeviceLayer->GetCaptureLibraryVersion());
    m_strAudioVersion = version(m_pDeviceLayer->GetAudioLibraryVersion());
    // The overlay library is asked for its version only on a display board; on other boards the
    // page shows "Not Installed" without a call.
    m_strDisplayVersion =
        CVornManager::IsDisplayBoard() ? version(m_pDeviceLayer->GetOverlayLibraryVersion()) : kNotInstalled;
    m_strBoardType = BoardTypeText(m_pDeviceLayer->GetBoardType(), CVornManager::IsDisplayBoard(),
                                   m_pDeviceLayer->GetChannelCount(), m_pDeviceLayer->GetAudioChannelCount(),
                                   m_pDeviceLayer->IsSoundCardReady());
    setItemText(kIdSystemVersion, QString::fromStdString(m_strSystemVersion));
    setItemText(kIdVideoVersion, QString::fromStdString(m_strVideoVersion));
    setItemText(kIdAudioVersion, QString::fromStdString(m_strAudioVersion));
    setItemText(kIdDisplayVersion, QString::fromStdString(m_strDisplayVersion));
    setItemText(kIdBoardType, QString::fromStdString(m_strBoardType));
}

// Appends rows without clearing the list first, which suits its single call from OnInitDialog.
void CConfigMaintenancePage::FillFileList()
{
    auto* list = itemAs<QTreeWidget>(kIdFileList);
    list->setColumnCount(3);
    list->setHeaderLabels({QStringLiteral("FileName"), QStringLiteral("Size"), QStringLiteral("File Time")});
    list->setColumnWidth(0, 300);
    list->setColumnWidth(1, 70);
    list->setColumnWidth(2, 120);
    m_nFileRows = 0;
    for (const ProgramFileRow& row : ListProgramFiles(GetOwnerManager()->m_strInstallPath)) {
        // The tree takes ownership of each item added to it and deletes it with itself, so nothing
        // here frees the rows.
        list->addTopLevelItem(new QTreeWidgetItem(
            {QString::fromStdString(row.path), QString::fromStdString(row.size), QString::fromStdString(row.time)}));
        ++m_nFileRows;
    }
}

// Refreshes the controls from the members each time the page is shown, including the enabled
// states that the click handlers otherwise maintain.
void CConfigMaintenancePage::Activate()
{
    setChecked(kIdCheckStart, m_nCheckStart != 0);
    // Turns the stored mode into a position in the radio group: mode 1 selects index 0, the normal
    // check, and mode 0 selects index 1, the full check.
    setRadioIndex(kIdCheckNormal, m_nCheckMode ? 0 : 1);
    enableItem(kIdCheckNormal, m_nCheckStart != 0);
    enableItem(kIdCheckFull, m_nCheckStart != 0);
    setChecked(kIdAutoReboot, m_nAutoReboot != 0);
    setCurSel(kIdRebootTime, m_nRebootTime);
    enableItem(kIdRebootTime, m_nAutoReboot != 0);
    // The right is asked for at each showing rather than once at opening, so the button follows
    // what CheckUserRight answers at that moment.
    enableItem(kIdLaunchAnnalist, GetOwnerManager()->CheckUserRight(kRightLogAnalyser, false, kAnyChannel));
    show();
}

void CConfigMaintenancePage::Deactivate()
{
    hide();
}

// The child program object belongs to the owner manager, not to this page, so a log analyser
// started earlier is still known when the dialog is opened again.
void CConfigMaintenancePage::LaunchAnnalist()
{
    CVornManager* owner = GetOwnerManager();
    ChildProgram& annalist = owner->m_annalist;
    // Started is tested first, so IsRunning is asked only about a program that was actually
    // launched.
    if (annalist.Started() && annalist.IsRunning()) {
        // The one started last still runs: it comes to the front.
        platform::SendMessageToAll(platform::RegisterMessage(kAnnalistMessage), 1, 0, kFrontTimeout);
        return;
    }
    // Reached both when nothing has been started and when the last child has ended; the old child
    // is closed before the same object is used for the new one.
    annalist.Close();
    const bool started = annalist.Start(owner->m_strInstallPath, "Annalist.exe");
    // Success and failure are both logged, and a failed start shows no message on the page.
    CLogger::Instance()->Log(kAnnalistLogCode, "CVornManager", static_cast<std::uint32_t>(-1), 0, "%s",
                             started ? "Execute Annalist." : "Failed to execute Annalist.");
}

// Does nothing on an unmodified page. Otherwise the owner's fields, the settings file and the
// information texts are brought up to date first, and SaveConfig runs last so that it works from
// the new values.
void CConfigMaintenancePage::Apply()
{
    if (!IsModified())
        return;
    CVornManager* owner = GetOwnerManager();
    owner->m_nAutoReboot = m_nAutoReboot;
    owner->m_nRebootTime = m_nRebootTime;
    const std::string& path = owner->GetSettingsPath();
    EditSettings(path, [this](platform::ProfileFile& file) {
        // The copies give SetStruct plain 32-bit values, whatever type the members have.
        const std::int32_t autoReboot = m_nAutoReboot;
        const std::int32_t rebootTime = m_nRebootTime;
        const std::int32_t checkStart = m_nCheckStart;
        const std::int32_t checkMode = m_nCheckMode;
        // The keys are set in this order, and the first call that returns false stops the chain,
        // so the keys after it are not set.
        return file.SetStruct("System", "Auto Reboot", autoReboot) &&
               file.SetStruct("System", "Auto RebootTime", rebootTime) &&
               file.SetStruct("Verify", "CheckStart", checkStart) && file.SetStruct("Verify", "CheckMode", checkMode);
    });
    // The [Information] texts the save writes; the overlay library's version
    // has no key and is not kept.
    const std::string* texts[5] = {&m_strSystemVersion, &m_strVideoVersion, &m_strOs, &m_strCpu, &m_strRam};
    // The order of texts must match the rows of m_szInformation: system version, video version,
    // operating system, processor, memory. A text longer than its row is cut and still ends with a
    // null, and the "%s" keeps a percent sign in a text from being read as a format.
    for (int i = 0; i < 5; ++i)
        std::snprintf(owner->m_szInformation[i], sizeof owner->m_szInformation[i], "%s", texts[i]->c_str());
    owner->SaveConfig(path);
}
