#pragma once

// The calling thread's last error number, kept by the engine objects that
// answer FALSE and leave the reason to be asked for (87 invalid parameter,
// 10060 time-out, ...). Each thread sees only its own.
void SetThreadError(int error);
int GetThreadError();
