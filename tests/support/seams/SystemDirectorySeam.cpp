// The system directory a test chose, or a failure, in place of the library's
// vivuruv::win32::SystemDirectoryName (platform/win32/system_directory.h); with neither set,
// /etc as the product answers. GetSystemDirectoryA around it is the product's.
#include <atomic>

#include "platform/win32.h"
#include "platform/win32/system_directory.h"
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

namespace vivuruv::win32 {
const char* SystemDirectoryName() {
    if (g_systemDirectoryFails.load()) {
        SetLastError(ERROR_GEN_FAILURE);
        return nullptr;
    }
    const char* override = g_systemDirectoryOverride.load();
    return override != nullptr ? override : "/etc";
}
}  // namespace vivuruv::win32
