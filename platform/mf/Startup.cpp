// MFStartup and MFShutdown. The three functions of this file are replaced together by a test
// program that makes a start fail (tests/support/seams), so they share it with nothing else.
#include <atomic>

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
