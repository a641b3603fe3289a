// CVornManager: the whole settings file (every owner in its order, then the
// window's own keys) and the version guard.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "PictureSize.h"
#include "codec/CKV263Encoder.h"
#include "devices/ptz/ControlPTZ.h"
#include "outside/logger/Logger.h"
#include "platform/FileSystem.h"
#include "platform/Sinks.h"
#include "recorder/core/CCaptureEngine.h"
#include "recorder/core/CConfigManager.h"
#include "recorder/core/CDeviceLayer.h"
#include "recorder/core/CIoManager.h"
#include "recorder/core/CNetManager.h"
#include "recorder/core/CPosixEncodeThread.h"
#include "recorder/core/CRecordModeTable.h"
#include "recorder/core/CSMTPConnector.h"
#include "recorder/core/CScheduler.h"
#include "recorder/core/CUserManager.h"
#include "recorder/core/CVornManager.h"
#include "store/CMasterORBManager.h"
#include "store/IOrb.h"
#include "store/OrbFormat.h"

namespace {

using Key = SettingKey<CVornManager>;
using V = CVornManager;

// The log lines in this file share this code and, as none of them concerns one channel, pass
// kNoChannel.
constexpr std::uint32_t kLogCode = 0x10000000;
constexpr std::uint32_t kNoChannel = 0xFFFFFFFF;
// One flag byte followed by the raw mask, the layout ApplyWatermark writes. The cells are 32-bit
// integers, so the record is 1 + 4 x rows x columns bytes.
constexpr std::uint32_t kWatermarkRecordSize = 1 + sizeof(WmMask);
// "Compress Quality" is stored as the bytes of 16 32-bit codes.
static_assert(sizeof(std::atomic<std::int32_t>) == 4 && std::atomic<std::int32_t>::is_always_lock_free);

// The quality level a stored encoder quality code stands for; 0 for a code
// that is not one of the five.
int QualityLevelOf(std::int32_t code)
{
    // The codes run against the levels: code 3 is level 5, code 14 is level 1. The 0 is no level
    // but a signal, which LoadOwn replaces with a valid pair.
    switch (code) {
    case 3: return 5;
    case 4: return 4;
    case 6: return 3;
    case 11: return 2;
    case 14: return 1;
    default: return 0;
    }
}

// Member and value are both template arguments, so an instance takes nothing but the manager and
// fits the default slot of the key table. With the value 6, each element of the member becomes 6.
template <auto Member, auto Value>
void Fill(CVornManager& v)
{
    std::fill(std::begin(v.*Member), std::end(v.*Member), Value);
}

// The index is a template argument because the lambda captures nothing and still has to name its
// array element. These rows bring neither a default nor a check of their own.
template <int Index>
Key InformationKey(const char* name)
{
    return {"Information", name, [](V& v) -> std::span<std::byte> { return std::as_writable_bytes(std::span(v.m_szInformation[Index])); },
            nullptr, nullptr, true};
}

} // namespace

std::span<const SettingKey<CVornManager>> CVornManager::Keys()
{
    // LoadOwn and SaveOwn both work from this table, so a row added here is read and written
    // alike. The section and key strings are the file format, odd spellings included: a renamed
    // key no longer finds its value in existing files. "Drive Count" stands after "Record Dir"
    // because its default and its check both read the letters.
    static const Key keys[] = {
        {"WaterMark", "Water Mark Insert", FieldBytes<&V::m_byWaterMarkInsert>, [](V& v) { v.m_byWaterMarkInsert = 1; }},
        ZeroKey<&V::m_nUseUserDefineMark>("WaterMark", "Use UserDefine Mark"),
        {"WaterMark", "Water Mark Data", FieldBytes<&V::m_WmMask>,
         [](V& v) { std::memcpy(v.m_WmMask, v.m_DefaultWmMask, sizeof(WmMask)); },
         [](V& v) {
             // The mask is walked as one flat run of rows x columns cells, and a single cell other
             // than 0 or 1 rejects it.
             const std::int32_t* cells = &v.m_WmMask[0][0];
             return std::all_of(cells, cells + kWmRows * kWmColumns, [](std::int32_t c) { return c == 0 || c == 1; });
         }},
        {"Store", "Overwrite", FieldBytes<&V::m_nOverwrite>, [](V& v) { v.m_nOverwrite = 1; }},
        {"Store", "Overwrite size", FieldBytes<&V::m_dOverwriteSize>, [](V& v) { v.m_dOverwriteSize = 1.0; },
         [](V& v) {
             // This test has to come before the clamp: a NaN compares false with 1.0, so std::max
             // would hand it back unchanged.
             if (!std::isfinite(v.m_dOverwriteSize))
                 return false;
             // A check may also correct the value. A stored 0.25 becomes 1.0 and is accepted,
             // while 20.0 stays as it is.
             v.m_dOverwriteSize = std::max(v.m_dOverwriteSize, 1.0);
             return true;
         }},
        {"Store", "Compress Quality", FieldBytes<&V::m_nCompressQuality>, Fill<&V::m_nCompressQuality, 6>},
        {"Store", "Store FPS", FieldBytes<&V::m_nStoreFps>, Fill<&V::m_nStoreFps, 30>,
         [](V& v) { return AllInRange<std::int32_t>(v.m_nStoreFps, 0, 30); }},
        {"store", "Record Dir", FieldBytes<&V::m_szRecordDir>,
         [](V& v) {
             // The whole field is cleared first, so the single letter is followed by a terminator
             // and no old letters remain. The count is set along with it, to the length of "C".
             std::memset(v.m_szRecordDir, 0, sizeof(v.m_szRecordDir));
             v.m_szRecordDir[0] = 'C';
             v.m_byDriveCount = 1;
         },
         TerminateField<&V::m_szRecordDir>},
        // Without a readable count, the letters given count.
        {"store", "Drive Count", FieldBytes<&V::m_byDriveCount>,
         [](V& v) { v.m_byDriveCount = static_cast<std::uint8_t>(std::strlen(v.m_szRecordDir)); },
         [](V& v) { return v.m_byDriveCount <= std::strlen(v.m_szRecordDir); }},
        {"store", "Use Sound", FieldBytes<&V::m_nUseSound>, [](V& v) { v.m_nUseSound = 1; }},
        {"RECEIVER", "RECEIVER TYPE", FieldBytes<&V::m_ReceiverType>, [](V& v) { v.m_ReceiverType = {0, 5}; },
         [](V& v) {
             // Receivers count from 0 and ports from 1, so port 0 is refused and port 5 is the
             // last one. The default {0, 5} lies within both ranges.
             return v.m_ReceiverType.receiver >= 0 && v.m_ReceiverType.receiver < CControlPTZ::kReceiverCount &&
                    v.m_ReceiverType.port >= 1 && v.m_ReceiverType.port <= 5;
         }},
        ZeroKey<&V::m_nSwapVertical>("RECEIVER", "SwapVertical"),
        ZeroKey<&V::m_nSwapHorizontal>("RECEIVER", "SwapHorizontal"),
        {"Display", "Switching Time", FieldBytes<&V::m_nSwitchingTime>, [](V& v) { v.m_nSwitchingTime = 3000; }},
        ZeroKey<&V::m_byRecordMode>("RECORD", "RECORD MODE"),
        InformationKey<0>("System Version"),
        InformationKey<1>("Video Version"),
        InformationKey<2>("OS Type"),
        InformationKey<3>("CPU Type"),
        InformationKey<4>("Ram Usage"),
        ZeroKey<&V::m_nAutoReboot>("System", "Auto Reboot"),
        {"System", "Auto RebootTime", FieldBytes<&V::m_nRebootTime>, [](V& v) { v.m_nRebootTime = 3; },
         [](V& v) { return v.m_nRebootTime >= 0 && v.m_nRebootTime <= 23; }},
        ZeroKey<&V::m_Scenario>("Preset", "Scenario"),
        ZeroKey<&V::m_dwPause>("Preset", "Pause"),
        ZeroKey<&V::m_dwScenarioRun>("Preset", "ScearioRun"),
        ZeroKey<&V::m_dwReverse>("Preset", "Reverse"),
    };
    // The table is static, so the span stays valid after the return.
    return keys;
}

// --- Version guard ---------------------------------------------------------------

void CVornManager::CheckConfigVersion()
{
    // No file is not a wrong version: nothing is shown and nothing is moved.
    if (!platform::PathExists(m_strConfigPath))
        return;
    std::int32_t version = 0;
    // Only an exact match passes. A version that cannot be read is treated like a different one,
    // so raising kConfigVersion sets aside each file saved before.
    if (platform::ReadProfileStruct(m_strConfigPath, "System", "ConfigVersion", version) && version == kConfigVersion)
        return;
    platform::ShowMessage(Text(kStrVersionNotCorrect), Text(kStrNotification),
                          platform::kMbOk | platform::kMbIconWarning | platform::kMbTopmost);
    // Kept aside rather than deleted: the accounts and settings in it can
    // still be looked at; every default applies from here on.
    const platform::FileStatus moved = platform::RenameFile(m_strConfigPath, m_strConfigPath + ".bak");
    // A failed move is logged but not returned, so the caller cannot tell it from a successful
    // one.
    if (!moved.ok())
        CLogger::Instance()->Log(kLogCode, "CVornManager", kNoChannel, 0, "Failed to move the settings file aside: %s",
                                 moved.text().c_str());
}

// Keys that stand in the file but cannot be read have taken their defaults
// (for RECORD MODE that is no recording, for the network off): one record
// names them, the operator is told, and the damaged file is kept beside.
void CVornManager::ReportDamagedSettings(const SettingsDamage& damage)
{
    if (damage.Empty())
        return;
    CLogger::Instance()->Log(kLogCode, "CVornManager", kNoChannel, 0, "Configuration file is damaged: %s",
                             damage.Text().c_str());
    // 16u << 20 is 16,777,216 bytes, the limit handed to the read below.
    constexpr std::size_t kMaxSettingsBytes = 16u << 20;
    // The damaged file is copied, not moved as in CheckConfigVersion, so the settings path itself
    // keeps its file.
    const std::optional<std::string> contents = platform::ReadSmallFile(m_strConfigPath, kMaxSettingsBytes);
    // An unreadable file is turned into an error status, so that a failed read and a failed write
    // end in the same log line.
    const platform::FileStatus kept = contents ? platform::ReplaceFileAtomically(m_strConfigPath + ".bak", *contents)
                                               : platform::FileStatus::Error(platform::FileCode::NotFound, "read",
                                                                              m_strConfigPath, "not readable");
    if (!kept.ok())
        CLogger::Instance()->Log(kLogCode, "CVornManager", kNoChannel, 0, "Failed to keep the damaged settings file: %s",
                                 kept.text().c_str());
    // The message comes last: the log record and the copy have been attempted by the time the
    // operator is told.
    platform::ShowMessage("Configuration file is damaged. Check your configuration.", Text(kStrNotification),
                          platform::kMbOk | platform::kMbIconWarning | platform::kMbTopmost);
}

// --- Load --------------------------------------------------------------------------

bool CVornManager::LoadConfig(const std::string& path)
{
    // The callback returns nothing, so the outcome leaves it through this captured variable. Each
    // early return in the callback must have set it first.
    bool result = true;
    ReadSettings(path, [&](const platform::ProfileFile& file) {
        // Each owner in its order; a missing owner or a failed load ends the load.
        const auto load = [&](auto* owner, const char* missing, const char* failed) {
            // The owner is taken as auto*, so one lambda serves the different owner classes. All
            // it needs from them is a Load that takes the file and gives a truth value.
            if (!owner)
                return Fail(missing);
            if (!owner->Load(file))
                return Fail(failed);
            return true;
        };
        constexpr const char* kFailed = "Failed to load configration.";
        // The && chain stops at the first failure, so the owners after it are not touched and the
        // first error text is the one reported.
        result =
            load(m_pConfigManager.get(), "Failed to load configration. ConfigManager object is not created.", kFailed) &&
            load(m_pDeviceLayer.get(), "Failed to load configration. Driver object is not created.", kFailed);
        if (!result)
            return;
        // These values exist only once the device layer has loaded. LoadOwn gives them back to it
        // at the end, when the schedule is in use.
        std::copy(std::begin(m_pDeviceLayer->m_dwSchMd), std::end(m_pDeviceLayer->m_dwSchMd), m_dwBoardSchMd);
        result = load(m_pIoManager.get(), "Failed to load configration. IoManager object is not created.", kFailed) &&
                 load(m_pUserManager.get(), "Failed to load configration. UserManager object is not created.", kFailed) &&
                 load(m_pDisplayEngine.get(), "Failed to load configration. Display object is not created.", kFailed);
        if (!result)
            return;
        // The cells are taken over right after the display engine's load. SaveConfig copies them
        // the other way just before that engine saves.
        std::memcpy(m_nBoardCells, m_pDisplayEngine->m_nBoardCells, sizeof(m_nBoardCells));
        // The scheduler must exist, but the network manager and the mail connector may be null and
        // are then skipped. Their empty "missing" text is therefore never used.
        result = load(m_pScheduler.get(), "Failed to load configration. Scheduler object is not created.",
                      "Failed to load configuration.") &&
                 (!m_pNetManager || load(m_pNetManager.get(), "", kFailed)) &&
                 (!m_pSMTPConnector || load(m_pSMTPConnector.get(), "", "Failed to load configuration."));
        if (result)
            result = LoadOwn(file);
    });
    return result;
}

// Must run after the owners' loads: it uses the device layer, the display engine and the scheduler
// without a null test, relying on LoadConfig having ended early if one was missing.
bool CVornManager::LoadOwn(const platform::ProfileFile& file)
{
    // This key is read apart from the table, with 0 when it cannot be read. As it is not in
    // Keys(), SaveOwn does not write it.
    if (!file.GetStruct("System", "ResMode", m_nResMode))
        m_nResMode = 0;
    // The steps below work on the members filled here, so this call has to come first.
    LoadSettingKeys(file, *this, Keys());

    ApplyWatermark();

    for (int channel = 0; channel < kChannelCount; ++channel) {
        // The table row for this key has no check, so an unknown code is caught here. A stored 9
        // gives level 0 and is replaced by code 6 with level 3, the same pair the default gives;
        // code and level always end up matching.
        int level = QualityLevelOf(m_nCompressQuality[channel]);
        if (level == 0) {
            level = 3;
            m_nCompressQuality[channel] = 6;
        }
        m_nQualityLevel[channel] = level;
    }

    // The capture size follows the device layer's resolution code; a code the
    // display engine does not know counts as 320 x 240, as there.
    for (int channel = 0; channel < kChannelCount; ++channel) {
        const int code = m_pDeviceLayer->GetResolution(channel);
        const PictureDimensions size = CaptureResolutionSize(code).value_or(PictureDimensions{320, 240});
        m_nWidth[channel] = size.width;
        m_nHeight[channel] = size.height;
    }

    // This goes before the loop below: it may switch a channel's schedule motion to 1, and with
    // the schedule in use the loaded board values must have the last word.
    ApplyRecordMode();
    if (IsDisplayBoard() && m_pScheduler->m_nUseSchedule)
        for (int channel = 0; channel < kChannelCount; ++channel)
            m_pDeviceLayer->SetScheduleMotion(m_dwBoardSchMd[channel], channel);
    return true;
}

// Gives the current watermark settings to each channel's encoder and, when marking is on, puts a
// watermark record into the channel's current orb.
void CVornManager::ApplyWatermark()
{
    CRecordModeTable* table = CRecordModeTable::Instance();
    for (int channel = 0; channel < kChannelCount; ++channel) {
        // A recording channel's encoder is its encode thread's: the thread
        // takes the new values between two pictures.
        CPosixEncodeThread* thread = m_pCaptureEngine ? m_pCaptureEngine->GetEncodeThread(channel) : nullptr;
        // With no encode thread the encoder is set directly; a channel with neither is passed
        // over. The values go out even when the insert flag is 0, since that is how an encoder
        // learns that marking is off.
        if (thread)
            thread->SetWmValue(m_byWaterMarkInsert, m_nUseUserDefineMark, m_WmMask);
        else if (m_pEncoder[channel])
            m_pEncoder[channel]->GetWmValue(m_byWaterMarkInsert, m_nUseUserDefineMark, m_WmMask);
        if (!m_byWaterMarkInsert || !m_pStorageManager)
            continue;
        IOrb* orb = nullptr;
        // A channel without a current orb gets no record, and the loop goes on with the next
        // channel.
        if (m_pStorageManager->GetCurrentOrb(static_cast<std::uint32_t>(channel), &orb) != KVSTATUS_SUCCESS || !orb)
            continue;
        // Acquire and release are paired on both paths: the release also runs when no room was
        // given and the pointer is null.
        std::uint8_t* record = orb->AcquireWritePointer(kWatermarkRecordSize);
        if (record) {
            record[0] = m_byWaterMarkInsert;
            std::memcpy(record + 1, m_WmMask, sizeof(WmMask));
        }
        orb->ReleaseWritePointer(record);
        // The index entry is added only for a record that was really filled, and with the same
        // size that was acquired.
        if (record)
            m_pStorageManager->UpdateIndex(static_cast<std::uint32_t>(channel), kWatermarkRecordSize,
                                           ORB_TYPE_WATERMARK, table->GetMode(channel), 0);
    }
}

// Carries the stored mode byte of each channel into the live state: the display engine's copy, the
// request table, the manual flag and the schedule mark.
void CVornManager::ApplyRecordMode()
{
    CRecordModeTable* table = CRecordModeTable::Instance();
    for (int channel = 0; channel < kChannelCount; ++channel) {
        const std::uint8_t mode = m_byRecordMode[channel];
        m_pDisplayEngine->m_byModeCopy[channel] = mode;
        // The table receives only the known request bits, while the display engine's copy above
        // keeps the byte unchanged.
        table->SetBits(channel, mode & kReqAll);
        // The flag is only raised here. A mode without the manual bit leaves it as it was.
        if (mode & kReqManual)
            m_bManualRecord[channel] = true;
        // Either schedule request sets the mark bit 0x08, and only a mode of 0 clears it below. A
        // purely manual mode leaves the bit alone.
        if (mode & (kReqSchedule | kReqScheduleMotion))
            m_pDisplayEngine->m_byScheduleMark[channel] |= 0x08;
        if ((mode & kReqScheduleMotion) && IsDisplayBoard())
            m_pDeviceLayer->SetScheduleMotion(1, channel);
        // The cast cuts the inverted value to 0xF7, so only this bit goes: 0x0B becomes 0x03.
        if (mode == 0)
            m_pDisplayEngine->m_byScheduleMark[channel] &= static_cast<std::uint8_t>(~0x08);
    }
}

// --- Save --------------------------------------------------------------------------

bool CVornManager::SaveConfig(const std::string& path)
{
    // The callback only notes its error text here, so logging and Fail happen once, at the end,
    // for each kind of failure.
    std::string failure;
    const bool saved = EditSettings(path, [&](platform::ProfileFile& file) {
        // The version goes into each save, which is what lets the file pass CheckConfigVersion at
        // a later start.
        file.SetStruct("System", "ConfigVersion", kConfigVersion);
        // Each owner in its order; a missing owner or a failed save ends the
        // save, and nothing of it reaches the file.
        const auto save = [&](auto* owner, const char* missing, const char* failed) {
            if (!owner) {
                failure = missing;
                return false;
            }
            if (!owner->Save(file)) {
                failure = failed;
                return false;
            }
            return true;
        };
        if (!save(m_pConfigManager.get(), "Failed to Save configration. ConfigManager object is not created.",
                  "Failed to Save configration.") ||
            !save(m_pDeviceLayer.get(), "Failed to Save configration. Driver object is not created.",
                  "Failed to Save Driver configration.") ||
            !save(m_pIoManager.get(), "Failed to Save configration. IoManager object is not created.",
                  "Failed to Save IoManager configration.") ||
            !save(m_pUserManager.get(), "Failed to Save configration. UserManager object is not created.",
                  "Failed to Save UserManager configration."))
            return false;
        // The display engine saves its own copy of the cells, so the manager's must reach it
        // first. The null test is needed because a missing engine is reported only by the save
        // call that follows.
        if (m_pDisplayEngine)
            std::memcpy(m_pDisplayEngine->m_nBoardCells, m_nBoardCells, sizeof(m_nBoardCells));
        // Unlike in LoadConfig, a missing mail connector fails the save; only the network manager
        // may be absent.
        if (!save(m_pDisplayEngine.get(), "Failed to Save configration. Display object is not created.",
                  "Failed to Save Display configration.") ||
            !save(m_pScheduler.get(), "Failed to Save Configuration . Scheduler object is not Created",
                  "Failed to Save Configuration") ||
            (m_pNetManager && !save(m_pNetManager.get(), "", "Failed to Save configuration.")) ||
            !save(m_pSMTPConnector.get(), "Failed to Save configration. SMTP object is not created.",
                  "Failed to Save configuration."))
            return false;
        // SaveOwn leaves no text of its own, so its failure is reported with the general one
        // below.
        return SaveOwn(file);
    });
    if (saved)
        return true;
    // The whole file is written in one step after every owner has put its
    // keys in: a file that cannot be written fails the save of them all, and
    // is reported as the first owner's failure.
    if (failure.empty())
        failure = "Failed to Save configration.";
    CLogger::Instance()->Log(kLogCode, "CVornManager", kNoChannel, 0, "%s (%s)", failure.c_str(), path.c_str());
    return Fail(failure);
}

bool CVornManager::SaveOwn(platform::ProfileFile& file)
{
    CRecordModeTable* table = CRecordModeTable::Instance();
    for (int channel = 0; channel < kChannelCount; ++channel) {
        // State 2 shows the tile of a switched-off channel as disabled. Without a window or a
        // device layer the step is skipped.
        if (m_host.window && m_pDeviceLayer && !m_pDeviceLayer->IsChannelOn(channel))
            m_host.window->SetChannelTileState(channel, 2);
        // While the store is full the requests wait in the saved copy: a
        // save then keeps them for the next start.
        m_byRecordMode[channel] = table->GetMode(channel) | table->GetSavedMode(channel);
    }
    // Has to follow the loop, because "RECORD MODE" is written from m_byRecordMode, which the loop
    // has just refreshed. A live mode of 1 and a saved one of 4 are stored as 5.
    return SaveSettingKeys(file, *this, Keys());
}
