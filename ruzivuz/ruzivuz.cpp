// Placeholder until the service lands: every call is accepted and nothing is written.
#include "logging/ruzivuz.h"
void LogConfigure(const char*, const char*, int32_t, const char*) {}
void LogEnter(const char*, const char*, int32_t, const char*) {}
void LogParam(const char*, const char*, int32_t, const char*, const char*, ...) {}
void LogFailure(const char*, const char*, int32_t, const char*, const char*) {}
void LogInfo(const char*, const char*, int32_t, const char*) {}
void LogValue(const char*, const char*, int32_t, const char*, const char*, ...) {}
void LogError(const char*, const char*, int32_t, uint32_t, const char*) {}
void RuzivuzSetCallback(RuzivuzCallback, void*) {}
void RuzivuzFlush(void) {}
