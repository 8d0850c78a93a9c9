/*
 * Records what is logged while a LogCapture lives, by two routes. Log lines arrive through the
 * callback that the constructor registers and the destructor removes; configure calls arrive
 * through the LogConfigure defined below, which finds the current capture in g_capture. There is
 * one such pointer, so captures must not overlap: a second one takes over, and its end leaves none
 * registered.
 */
#include "LogCapture.h"

#include <dlfcn.h>

#include <mutex>

namespace vivuruv::test {

namespace {
LogCapture* g_capture = nullptr;
std::mutex g_mutex;
}  // namespace

// Keeps a null path apart from an empty one, and drops the call when no capture is live.
void RecordConfigure(const char* module, const char* path) {
    std::lock_guard lock(g_mutex);
    if (g_capture != nullptr) {
        g_capture->configures_.push_back(
            {module ? module : "", path ? std::optional<std::string>(path) : std::nullopt});
    }
}

LogCapture::LogCapture() {
    {
        std::lock_guard lock(g_mutex);
        g_capture = this;
    }
    RuzivuzSetCallback(&LogCapture::OnLine, this);
}

LogCapture::~LogCapture() {
    RuzivuzSetCallback(nullptr, nullptr);
    std::lock_guard lock(g_mutex);
    g_capture = nullptr;
}

void LogCapture::OnLine(const RuzivuzLine* line, void* context) {
    auto* self = static_cast<LogCapture*>(context);
    self->lines_.push_back({line->module ? line->module : "", line->file ? line->file : "",
                            line->kind, line->code, line->text ? line->text : "",
                            line->value ? line->value : ""});
}

// The code is shown for errors alone, as in "ERROR 15 FFD_BUFFER_OVERFLOW"; an unknown kind gives
// "?".
std::string Describe(const LogLine& line) {
    switch (line.kind) {
        case RUZIVUZ_ENTER:
            return "ENTER " + line.text;
        case RUZIVUZ_PARAM:
            return "PARAM " + line.text + "=" + line.value;
        case RUZIVUZ_VALUE:
            return "VALUE " + line.text + "=" + line.value;
        case RUZIVUZ_INFO:
            return "INFO " + line.text;
        case RUZIVUZ_ERROR:
            return "ERROR " + std::to_string(line.code) + " " + line.text;
        case RUZIVUZ_FAILURE:
            return "FAILURE " + line.text + " " + line.value;
    }
    return "?";
}

std::vector<std::string> LogCapture::Texts() const {
    std::vector<std::string> out;
    for (const LogLine& line : lines_) {
        out.push_back(Describe(line));
    }
    return out;
}

}  // namespace vivuruv::test

// Stands in front of the service's LogConfigure, which logs no line of its own: the path it
// was handed can only be seen here. Every call is passed on unchanged.
extern "C" void LogConfigure(const char* lpszModule, const char* lpszFile, int32_t nLine,
                             const char* lpszIniPath) {
    vivuruv::test::RecordConfigure(lpszModule, lpszIniPath);
    using Fn = void (*)(const char*, const char*, int32_t, const char*);
    // RTLD_NEXT looks up the next definition after this one; a plain call by name would come back
    // here without end.
    static const Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "LogConfigure"));
    if (next != nullptr) {
        next(lpszModule, lpszFile, nLine, lpszIniPath);
    }
}
