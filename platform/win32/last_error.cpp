// The last error lives per thread, as on Windows: a failure on one thread must never be read
// back as the cause of a failure on another.
#include "platform/win32.h"

namespace {
thread_local DWORD t_dwLastError = ERROR_SUCCESS;
}

DWORD GetLastError() {
    return t_dwLastError;
}

void SetLastError(DWORD dwErrCode) {
    t_dwLastError = dwErrCode;
}
