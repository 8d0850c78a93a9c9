// GetSystemDirectoryA for test programs: /etc as the product answers it
// (platform/win32/system_directory.cpp), another directory, or a failure.
#include <atomic>
#include <cstring>
#include <string_view>

#include "platform/win32.h"
#include "platform/win32_testing.h"

namespace {
// The override text is owned by the caller for as long as it is set.
std::atomic<const char*> g_systemDirectoryOverride{nullptr};
std::atomic<bool> g_systemDirectoryFails{false};
}  // namespace

namespace vivuruv::testing {
bool SetSystemDirectoryForTest(const char* lpszDirectory) {
    g_systemDirectoryOverride.store(lpszDirectory);
    return true;
}
bool SetSystemDirectoryFailsForTest(bool bFails) {
    g_systemDirectoryFails.store(bFails);
    return true;
}
}  // namespace vivuruv::testing

UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) {
    if (g_systemDirectoryFails.load()) {
        SetLastError(ERROR_GEN_FAILURE);
        return 0;
    }
    const char* override = g_systemDirectoryOverride.load();
    const std::string_view directory = override != nullptr ? override : "/etc";
    if (directory.size() >= uSize || lpBuffer == nullptr) {
        return static_cast<UINT>(directory.size() + 1);
    }
    std::memcpy(lpBuffer, directory.data(), directory.size());
    lpBuffer[directory.size()] = '\0';
    return static_cast<UINT>(directory.size());
}
