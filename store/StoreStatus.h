#pragma once
#include <cstdint>

#include "KvStatus.h"

// The store's KVSTATUS families. Success is KVSTATUS_SUCCESS (0x10000000) and
// KVSTATUS_FAILED (0) a generic refusal. The small single-bit families overlap
// (drive value 4 is not file value 4): a value means something only together
// with the component that returned it, and each component's error handler
// understands its own family alone.

// Memory-mapped file and record file (CMmf, COrb).
inline constexpr KVSTATUS KVSTATUS_MMF_FILE_MAPPING_FAILED = 1;
inline constexpr KVSTATUS KVSTATUS_MMF_FILE_ALREADY_EXISTS = 2;
inline constexpr KVSTATUS KVSTATUS_MMF_FILE_OPEN_FAILED = 4;
inline constexpr KVSTATUS KVSTATUS_MMF_ALLOCATION_GRANULAIRTY_NOT_CONFIGURED = 8;
inline constexpr KVSTATUS KVSTATUS_MMF_FILE_FULL = 16;
inline constexpr KVSTATUS KVSTATUS_MMF_MAP_EX_OVERLAP = 32;
inline constexpr KVSTATUS KVSTATUS_MMF_MAP_FAILED = 64;
inline constexpr KVSTATUS KVSTATUS_MMF_MAP_EX_FAILURE = 128;
inline constexpr KVSTATUS KVSTATUS_MMF_MAP_NOT_CREATED = 256;
inline constexpr KVSTATUS KVSTATUS_MMF_MAP_EX_NOTEXIST = 512;

// Drive manager (CDriveManager).
inline constexpr KVSTATUS KVSTATUS_DRV_NO_LOGICAL_DRVS = 1;
inline constexpr KVSTATUS KVSTATUS_DRV_GET_TOTAL_DISK_BYTES = 2;
inline constexpr KVSTATUS KVSTATUS_DRV_GET_TOTAL_DISK_SPACE = 4;
inline constexpr KVSTATUS KVSTATUS_DRV_GET_FREE_DISK_SPACE = 8;
inline constexpr KVSTATUS KVSTATUS_DRV_GET_FREE_DISK_BYTES = 16;
inline constexpr KVSTATUS KVSTATUS_DRV_INVALID_PARAMETER = 32;
inline constexpr KVSTATUS KVSTATUS_DRV_INVALID_DRIVE = 64;
inline constexpr KVSTATUS KVSTATUS_DRV_DISKFULL = 128;

// Bits of a drive record's status word: one space bit and one role bit.
inline constexpr std::uint32_t KVSTATUS_DRV_HAS_SPACE = 1;
inline constexpr std::uint32_t KVSTATUS_DRV_NO_SPACE = 2;
inline constexpr std::uint32_t KVSTATUS_DRV_ON_STORE = 4;
inline constexpr std::uint32_t KVSTATUS_DRV_WAIT_STORE = 8;
inline constexpr std::uint32_t KVSTATUS_DRV_OFF_STORE = 16;

// Time manager (CTimeManager).
inline constexpr KVSTATUS KVSTATUS_TM_UPDATE = 1;
inline constexpr KVSTATUS KVSTATUS_TM_OW_DIR_IS_TODAY = 2;
inline constexpr KVSTATUS KVSTATUS_TM_INVALID_PARAMETER = 4;
inline constexpr KVSTATUS KVSTATUS_TM_HAVE_NO_DIRECTORY = 8;
inline constexpr KVSTATUS KVSTATUS_TM_OW_FAILED = 16;

// Record file lookups and the playback managers.
inline constexpr KVSTATUS KVSTATUS_PLAYBACK_TIME_OUT_OF_RANGE = 0x60000000;
inline constexpr KVSTATUS KVSTATUS_PLAYBACK_NO_PICTURE = 0x60000003;
inline constexpr KVSTATUS KVSTATUS_PLAYBACK_TIMER_FAILED = 0x60000005;
inline constexpr KVSTATUS KVSTATUS_PLAYBACK_NO_I_PICTURE = 0x60000006;
inline constexpr KVSTATUS KVSTATUS_PLAYBACK_END_OF_FILE = 0x60000007;
inline constexpr KVSTATUS KVSTATUS_PLAYBACK_INVALID_FRAME = 0x60000008;
inline constexpr KVSTATUS KVSTATUS_PLAYBACK_NO_EVENT_PICTURE = 0x6000000A;

// The name of a value of the memory-mapped-file family ("KVSTATUS_MMF_FILE_OPEN_FAILED"),
// "KVSTATUS_FAILED" for 0, "KVSTATUS_SUCCESS", or nullptr for a value outside it.
const char* MmfStatusName(KVSTATUS status);

// The text the drive manager's error handler logs for a value of its family;
// the "UNKNOWN Error" text for any value it does not know. Not for success.
const char* DriveStatusText(KVSTATUS status);

// The text the time manager's error handler logs, or nullptr for a value
// outside its family.
const char* TimeStatusText(KVSTATUS status);
