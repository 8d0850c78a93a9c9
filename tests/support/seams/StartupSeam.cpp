// The status a test forces with SetStartupStatus, in place of the library's
// vivuruv::mf::StartStatus (platform/mf/Hooks.h). MFStartup, MFShutdown and their count are
// the product's.
#include <atomic>

#include "platform/mf/Hooks.h"
#include "platform/mf_testing.h"

namespace {
std::atomic<HRESULT> g_forcedStartupStatus{S_OK};
}  // namespace

namespace vivuruv::testing {
void SetStartupStatus(HRESULT status) {
    g_forcedStartupStatus.store(status);
}
}  // namespace vivuruv::testing

namespace vivuruv::mf {
HRESULT StartStatus() {
    return g_forcedStartupStatus.load();
}
}  // namespace vivuruv::mf
