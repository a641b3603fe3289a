#pragma once
#include "outside/kernel/Status.h"

// Records a failed device start as the REG_DWORD "ErrorCode" under the
// display driver's "Enum" key, created when missing.
class KErrorLog {
public:
    static constexpr const char* kKey = "\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Veneer\\Enum\\";
    void Write(kmodel::NTSTATUS status);
};

// True for a non-negative status; otherwise writes it through `log` and
// gives false.
bool KStatusOk(KErrorLog* log, kmodel::NTSTATUS status);
