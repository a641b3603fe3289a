/*
 * Turns a status check into a registry record: each failure overwrites the value left by the one
 * before, and a key that can be neither opened nor created drops the record silently.
 */
#include "drivers/display/KErrorLog.h"

#include "outside/kernel/Ke.h"
#include "outside/kernel/Zw.h"

using namespace kmodel;

void KErrorLog::Write(NTSTATUS status)
{
    HANDLE key = 0;
    if (!NT_SUCCESS(ZwOpenKey(&key, KEY_ALL_ACCESS, kKey, OBJ_CASE_INSENSITIVE))
        && !NT_SUCCESS(ZwCreateKey(&key, KEY_ALL_ACCESS, kKey, OBJ_CASE_INSENSITIVE)))
        return;
    const auto value = std::uint32_t(status);
    ZwSetValueKey(key, "ErrorCode", REG_DWORD, &value, sizeof value);
    ZwClose(key);
}

bool KStatusOk(KErrorLog* log, NTSTATUS status)
{
    if (NT_SUCCESS(status))
        return true;
    if (log)
        log->Write(status);
    return false;
}
