// INTERNAL.h - the file probe routine behind FFDBaseClass::test_create_file.
#pragma once

#include "ffd/ffd.h"

// Opens lpszFilepath_p with CreateFileA as asked and closes it at once; returns the system
// error code of the attempt, 0 when it could be opened. It never changes or removes a file
// that exists: CREATE_ALWAYS and TRUNCATE_EXISTING find out whether an existing file can be
// opened with that access and sharing instead of emptying it, and the delete-on-close flag
// only ever applies to a file the probe created itself.
FFD_DWORD RYNFBASE_test_create_file(const char* lpszFilepath_p, FFD_DWORD dwDesiredAccess_p,
                                    FFD_DWORD dwShareMode_p, FFD_DWORD dwCreationDistribution_p,
                                    FFD_DWORD dwFlagsAndAttributes_p);
