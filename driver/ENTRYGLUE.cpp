// ENTRYGLUE.cpp - on ELF there is no loader notification, so the library's constructor and
// destructor deliver the process attach and detach that the Windows loader sends to DllMain.
// A refused attach cannot refuse a dlopen here; it leaves every slot of the table null, which
// a host sees before it calls anything, and the detach follows at once, as the Windows loader
// sends it straight after a refused attach.
#include "driver/MAIN.h"

#if !defined(_WIN32)
namespace {

bool g_bAttached = false;

__attribute__((constructor)) void AttachToProcess() {
    g_bAttached = DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr) == TRUE;
    if (!g_bAttached) {
        DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
    }
}

__attribute__((destructor)) void DetachFromProcess() {
    if (g_bAttached) {
        DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
    }
}

}  // namespace
#endif
