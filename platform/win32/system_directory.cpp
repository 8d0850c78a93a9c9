// GetSystemDirectoryA over the name of the system directory (system_directory.h).
#include <cstring>
#include <string_view>

#include "platform/win32.h"
#include "system_directory.h"

UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) {
    const char* name = vivuruv::win32::SystemDirectoryName();
    if (name == nullptr) {
        return 0;  // the last error is set
    }
    const std::string_view directory = name;
    // As Windows answers: the length written, or the size needed with the NUL (and nothing
    // written) when it does not fit.
    if (directory.size() >= uSize || lpBuffer == nullptr) {
        return static_cast<UINT>(directory.size() + 1);
    }
    std::memcpy(lpBuffer, directory.data(), directory.size());
    lpBuffer[directory.size()] = '\0';
    return static_cast<UINT>(directory.size());
}
