// GetSystemDirectoryA: on POSIX the system directory is /etc, where the logging service's
// REZIVUZUD.INI is looked for. Alone in its file, so that a test program can link a
// GetSystemDirectoryA of its own instead (tests/support/seams).
#include <cstring>
#include <string_view>

#include "platform/win32.h"

UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) {
    constexpr std::string_view kSystemDirectory = "/etc";
    // As Windows answers: the length written, or the size needed with the NUL (and nothing
    // written) when it does not fit.
    if (kSystemDirectory.size() >= uSize || lpBuffer == nullptr) {
        return static_cast<UINT>(kSystemDirectory.size() + 1);
    }
    std::memcpy(lpBuffer, kSystemDirectory.data(), kSystemDirectory.size());
    lpBuffer[kSystemDirectory.size()] = '\0';
    return static_cast<UINT>(kSystemDirectory.size());
}
