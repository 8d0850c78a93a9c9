// INTERNAL.cpp - the file probe routine.
#include "ffdbase/INTERNAL.h"

#include "logging/Log.h"
#include "platform/win32.h"

namespace {

// Write access as the system counts it: the generic rights that include it, or the right to
// write the file's data.
bool HasWriteAccess(DWORD dwDesiredAccess) {
    return (dwDesiredAccess & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA)) != 0;
}

// One open-and-close, answering the system error code (0 when the file opened).
DWORD OpenAndClose(const char* lpszFilepath, DWORD dwDesiredAccess, DWORD dwShareMode,
                   DWORD dwCreation, DWORD dwFlags) {
    HANDLE hFile = CreateFileA(lpszFilepath, dwDesiredAccess, dwShareMode, nullptr, dwCreation,
                               dwFlags, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) {
        return GetLastError();
    }
    if (!CloseHandle(hFile)) {
        LOG_ERROR(kModuleBase, GetLastError(), "GetLastError() after CloseHandle(hFile)");
    }
    return 0;
}

// Creates the file if it is missing; if it exists, only opens it, without the delete-on-close
// flag, so that the file stays as it was. The creation and the open are two calls: a file
// that vanishes in between is looked for once more, and one that appears is opened.
DWORD CreateElseOpenExisting(const char* lpszFilepath, DWORD dwDesiredAccess, DWORD dwShareMode,
                             DWORD dwCreateFlags, DWORD dwOpenFlags) {
    DWORD err = ERROR_FILE_NOT_FOUND;
    for (int round = 0; round < 3 && err == ERROR_FILE_NOT_FOUND; ++round) {
        err = OpenAndClose(lpszFilepath, dwDesiredAccess, dwShareMode, CREATE_NEW, dwCreateFlags);
        if (err != ERROR_FILE_EXISTS) {
            return err;
        }
        err = OpenAndClose(lpszFilepath, dwDesiredAccess, dwShareMode, OPEN_EXISTING, dwOpenFlags);
    }
    return err;
}

}  // namespace

FFD_DWORD RYNFBASE_test_create_file(const char* lpszFilepath_p, FFD_DWORD dwDesiredAccess_p,
                                    FFD_DWORD dwShareMode_p, FFD_DWORD dwCreationDistribution_p,
                                    FFD_DWORD dwFlagsAndAttributes_p) {
    LOG_ENTER(kModuleBase, "-----RYNFBASE_test_create_file(...)");
    LOG_PARAM(kModuleBase, "lpszFilepath_p", "%s", lpszFilepath_p);
    LOG_PARAM(kModuleBase, "dwDesiredAccess_p", "%lu", dwDesiredAccess_p);
    LOG_PARAM(kModuleBase, "dwShareMode_p", "%lu", dwShareMode_p);
    LOG_PARAM(kModuleBase, "dwCreationDistribution_p", "%lu", dwCreationDistribution_p);
    LOG_PARAM(kModuleBase, "dwFlagsAndAttributes_p", "%lu", dwFlagsAndAttributes_p);

    // A file the probe creates itself goes again when the probe closes it.
    const DWORD dwFlagsCreated = dwFlagsAndAttributes_p | FILE_FLAG_DELETE_ON_CLOSE;
    // A file that was there before is only ever opened: never removed, never emptied.
    const DWORD dwFlagsExisting = dwFlagsAndAttributes_p & ~FILE_FLAG_DELETE_ON_CLOSE;

    const UINT uPreviousErrorMode = SetErrorMode(SEM_FAILCRITICALERRORS);
    DWORD err = 0;
    switch (dwCreationDistribution_p) {
        case CREATE_NEW:
            err = OpenAndClose(lpszFilepath_p, dwDesiredAccess_p, dwShareMode_p, CREATE_NEW,
                               dwFlagsCreated);
            break;
        case CREATE_ALWAYS:
            // Overwriting would empty the file, and the delete-on-close flag would then remove
            // it: an existing file is opened instead.
            err = CreateElseOpenExisting(lpszFilepath_p, dwDesiredAccess_p, dwShareMode_p,
                                         dwFlagsCreated, dwFlagsExisting);
            break;
        case OPEN_ALWAYS:
            // The empty file the probe may create stays, as the caller asked for it.
            err = CreateElseOpenExisting(lpszFilepath_p, dwDesiredAccess_p, dwShareMode_p,
                                         dwFlagsAndAttributes_p, dwFlagsExisting);
            break;
        case TRUNCATE_EXISTING:
            // The file is only opened, never emptied. The system looks for it first: a missing
            // file is not found whatever the access; an existing one cannot be truncated
            // without write access, which the system then refuses.
            err = OpenAndClose(lpszFilepath_p, dwDesiredAccess_p, dwShareMode_p, OPEN_EXISTING,
                               dwFlagsExisting);
            if (err == 0 && !HasWriteAccess(dwDesiredAccess_p)) {
                err = ERROR_INVALID_PARAMETER;
            }
            break;
        case OPEN_EXISTING:
            err = OpenAndClose(lpszFilepath_p, dwDesiredAccess_p, dwShareMode_p, OPEN_EXISTING,
                               dwFlagsExisting);
            break;
        default:
            // An unknown disposition: the system's own answer.
            err = OpenAndClose(lpszFilepath_p, dwDesiredAccess_p, dwShareMode_p,
                               dwCreationDistribution_p, dwFlagsAndAttributes_p);
            break;
    }
    SetErrorMode(uPreviousErrorMode);
    return err;
}
