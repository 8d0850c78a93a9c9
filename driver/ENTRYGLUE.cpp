// ENTRYGLUE.cpp - on ELF there is no loader notification, so the library's constructor and
// destructor deliver the process attach and detach that the Windows loader sends to DllMain.
// A refused attach cannot refuse a dlopen here; it leaves every slot of the table null, which
// a host sees before it calls anything.
#include "driver/MAIN.h"

#if !defined(_WIN32)
namespace {

__attribute__((constructor)) void AttachToProcess() {
    DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
}

__attribute__((destructor)) void DetachFromProcess() {
    DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
}

}  // namespace
#endif
