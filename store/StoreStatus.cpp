/*
 * Turns status values into fixed text for logging, with one function for each component family.
 * The families reuse the same small numbers, so the caller must pick the function by the component
 * that returned the value: 4 is a failed file open in the first, a total disk space error in the
 * second and an invalid parameter in the third. The results are string literals, so they stay
 * valid and must not be freed.
 */
#include "store/StoreStatus.h"

const char* MmfStatusName(KVSTATUS status)
{
    // Matches whole values, not bits: 3, two family values combined, gets nullptr.
    switch (status) {
    case KVSTATUS_SUCCESS: return "KVSTATUS_SUCCESS";
    case KVSTATUS_FAILED: return "KVSTATUS_FAILED";
    case KVSTATUS_MMF_FILE_MAPPING_FAILED: return "KVSTATUS_MMF_FILE_MAPPING_FAILED";
    case KVSTATUS_MMF_FILE_ALREADY_EXISTS: return "KVSTATUS_MMF_FILE_ALREADY_EXISTS";
    case KVSTATUS_MMF_FILE_OPEN_FAILED: return "KVSTATUS_MMF_FILE_OPEN_FAILED";
    case KVSTATUS_MMF_ALLOCATION_GRANULAIRTY_NOT_CONFIGURED:
        return "KVSTATUS_MMF_ALLOCATION_GRANULAIRTY_NOT_CONFIGURED";
    case KVSTATUS_MMF_FILE_FULL: return "KVSTATUS_MMF_FILE_FULL";
    case KVSTATUS_MMF_MAP_EX_OVERLAP: return "KVSTATUS_MMF_MAP_EX_OVERLAP";
    case KVSTATUS_MMF_MAP_FAILED: return "KVSTATUS_MMF_MAP_FAILED";
    case KVSTATUS_MMF_MAP_EX_FAILURE: return "KVSTATUS_MMF_MAP_EX_FAILURE";
    case KVSTATUS_MMF_MAP_NOT_CREATED: return "KVSTATUS_MMF_MAP_NOT_CREATED";
    case KVSTATUS_MMF_MAP_EX_NOTEXIST: return "KVSTATUS_MMF_MAP_EX_NOTEXIST";
    // Callers must test for nullptr before formatting the result as a string.
    default: return nullptr;
    }
}

const char* DriveStatusText(KVSTATUS status)
{
    switch (status) {
    case KVSTATUS_DRV_NO_LOGICAL_DRVS:
        return "ErrorHandler, DO NOT RUN... Error is KVSTATUS_DRV_NO_LOGICAL_DRVS";
    // Values 2 and 4 share one text, so the log does not tell them apart; 8 and 16 are paired
    // likewise below.
    case KVSTATUS_DRV_GET_TOTAL_DISK_BYTES:
    case KVSTATUS_DRV_GET_TOTAL_DISK_SPACE:
        return "ErrorHandler, DO NOT RUN... Error Is KVSTATUS_DRV_GET_TOTAL_DISK_SPACE";
    case KVSTATUS_DRV_GET_FREE_DISK_SPACE:
    case KVSTATUS_DRV_GET_FREE_DISK_BYTES:
        return "ErrorHandler, DO NOT RUN... Error Is KVSTATUS_DRV_GET_FREE_DISK_SPACE";
    case KVSTATUS_DRV_INVALID_PARAMETER:
        return "ErrorHandler, DO NOT RUN... Error Is KVSTATUS_DRV_INVALID_PARAMETER";
    case KVSTATUS_DRV_INVALID_DRIVE:
        return "ErrorHandler, DO NOT RUN... Error Is KVSTATUS_DRV_INVALID_DRIVE";
    // The one value of this family whose text allows saving to continue, once overwriting has
    // succeeded.
    case KVSTATUS_DRV_DISKFULL:
        return "ErrorHandler, if OverWrite is Successfully run continue save... Error Is KVSTATUS_DRV_DISKFULL";
    // Never nullptr, unlike the other two functions; KVSTATUS_FAILED (0) also ends up here.
    default:
        return "ErrorHandler, DO NOT RUN... UNKNOWN Error occured!";
    }
}

const char* TimeStatusText(KVSTATUS status)
{
    switch (status) {
    case KVSTATUS_TM_UPDATE: return "Error : DO NOT RUN... Error Is KVSTATUS_TM_UPDATE";
    case KVSTATUS_TM_OW_DIR_IS_TODAY: return "Error : DO NOT RUN... Error Is KVSTATUS_TM_OW_DIR_IS_TODAY";
    case KVSTATUS_TM_INVALID_PARAMETER: return "Error : DO NOT RUN... Error Is KVSTATUS_TM_INVALID_PARAMETER";
    case KVSTATUS_TM_HAVE_NO_DIRECTORY: return "Error : DO NOT RUN... Error Is KVSTATUS_TM_HAVE_NO_DIRECTORY";
    case KVSTATUS_TM_OW_FAILED: return "Error : DO NOT RUN... Error Is KVSTATUS_TM_OW_FAILED";
    // Success and KVSTATUS_FAILED get nullptr too, whereas MmfStatusName has names for both.
    default: return nullptr;
    }
}
