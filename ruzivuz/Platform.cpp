#include "Platform.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#elif defined(__linux__)
#include <unistd.h>
#else
#include <functional>
#include <thread>
#endif

namespace ruzivuz {

uint64_t CurrentThreadId() {
#if defined(_WIN32)
    return GetCurrentThreadId();
#elif defined(__linux__)
    return static_cast<uint64_t>(gettid());
#else
    return std::hash<std::thread::id>{}(std::this_thread::get_id());
#endif
}

bool ToLocalTime(std::time_t t, std::tm& out) {
#if defined(_WIN32)
    return localtime_s(&out, &t) == 0;
#else
    return localtime_r(&t, &out) != nullptr;
#endif
}

}  // namespace ruzivuz
