// win32_testing.h - seams for tests of code that reads the system directory.
//
// On POSIX the system directory is /etc; a test can make GetSystemDirectoryA answer another
// directory, or fail, to reach the paths that only a strange machine would take. The objects
// test_seams_platform provide it with a definition of their own of the hook behind the
// product's GetSystemDirectoryA (platform/win32/system_directory.h). On Windows the real
// function answers and the seams report that they are not available.
#pragma once

namespace vivuruv::testing {

#if defined(_WIN32)
inline bool SetSystemDirectoryForTest(const char*) {
    return false;
}
inline bool SetSystemDirectoryFailsForTest(bool) {
    return false;
}
#else
// lpszDirectory (kept by the caller while set) replaces "/etc"; null puts "/etc" back.
// Returns true: the seam is available.
bool SetSystemDirectoryForTest(const char* lpszDirectory);
// While set, GetSystemDirectoryA fails: 0 with ERROR_GEN_FAILURE.
bool SetSystemDirectoryFailsForTest(bool bFails);
#endif

}  // namespace vivuruv::testing
