// MFStartup, MFShutdown and the started test for test programs: the product's counting
// (platform/mf/Startup.cpp), plus the status a test forces with SetStartupStatus.
#include <atomic>

#include "platform/mf/Startup.h"
#include "platform/mf_testing.h"

namespace {
std::atomic<int> g_starts{0};
std::atomic<HRESULT> g_forcedStartupStatus{S_OK};
}  // namespace

namespace vivuruv::mf {
bool IsStarted() {
    return g_starts.load() > 0;
}
}  // namespace vivuruv::mf

namespace vivuruv::testing {
void SetStartupStatus(HRESULT status) {
    g_forcedStartupStatus.store(status);
}
}  // namespace vivuruv::testing

HRESULT MFStartup(ULONG Version, DWORD /*dwFlags*/) {
    // The version is checked first, as the platform does: a caller built against another
    // version must learn that rather than find a forced status.
    if (Version != MF_VERSION) {
        return MF_E_BAD_STARTUP_VERSION;
    }
    const HRESULT forced = g_forcedStartupStatus.load();
    if (forced != S_OK) {
        return forced;
    }
    ++g_starts;
    return S_OK;
}

HRESULT MFShutdown() {
    int current = g_starts.load();
    while (current > 0 && !g_starts.compare_exchange_weak(current, current - 1)) {
    }
    return S_OK;
}
