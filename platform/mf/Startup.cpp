// MFStartup, MFShutdown and the seam that makes a start fail.
#include <atomic>

#include "Startup.h"
#include "platform/mf_testing.h"

namespace {
// Balanced starts, as the platform counts them: each successful MFStartup needs one
// MFShutdown, and the platform is up while the count is above zero.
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
    // A surplus shutdown must not leave the count negative, or the next start would not
    // bring the platform up.
    int current = g_starts.load();
    while (current > 0 && !g_starts.compare_exchange_weak(current, current - 1)) {
    }
    return S_OK;
}
