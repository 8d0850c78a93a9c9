// MFStartup and MFShutdown, with the count of balanced starts behind IsStarted.
#include <atomic>

#include "Hooks.h"
#include "Startup.h"
#include "platform/mf.h"

namespace {
// Balanced starts, as the platform counts them: each successful MFStartup needs one
// MFShutdown, and the platform is up while the count is above zero.
std::atomic<int> g_starts{0};
}  // namespace

namespace vivuruv::mf {
bool IsStarted() {
    return g_starts.load() > 0;
}
}  // namespace vivuruv::mf

HRESULT MFStartup(ULONG Version, DWORD /*dwFlags*/) {
    if (Version != MF_VERSION) {
        return MF_E_BAD_STARTUP_VERSION;
    }
    // The version is checked first: a caller built against another one must learn that, even
    // where the start itself would fail.
    const HRESULT status = vivuruv::mf::StartStatus();
    if (status != S_OK) {
        return status;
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
