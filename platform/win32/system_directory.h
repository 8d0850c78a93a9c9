// system_directory.h - the name of the system directory, as GetSystemDirectoryA answers it.
// Defined alone in system_directory_name.cpp, so that a test program that links a definition
// of its own (tests/support/seams) never pulls in the library's.
#pragma once

namespace vivuruv::win32 {

// The system directory's name (/etc on POSIX), or null when it cannot be had; the last error
// then says why.
const char* SystemDirectoryName();

}  // namespace vivuruv::win32
