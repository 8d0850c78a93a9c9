// LogConfigureSpy.cpp - stands in front of the service's LogConfigure, which logs no line of
// its own: the INI path a layer hands over can only be seen here. Linked only into the
// programs that ask for it (target test_log_configure), since it replaces the symbol for the
// whole program. Every call is passed on unchanged.
#include <dlfcn.h>

#include <cstdint>

#include "support/LogCapture.h"

extern "C" void LogConfigure(const char* lpszModule, const char* lpszFile, int32_t nLine,
                             const char* lpszIniPath) {
    vivuruv::test::RecordConfigure(lpszModule, lpszIniPath);
    using Fn = void (*)(const char*, const char*, int32_t, const char*);
    static const Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "LogConfigure"));
    if (next != nullptr) {
        next(lpszModule, lpszFile, nLine, lpszIniPath);
    }
}
