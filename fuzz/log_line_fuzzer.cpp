// log_line_fuzzer.cpp - whole log lines through the logging service's own entry points, with
// any module, source file, name, text and value a caller could hand in, written to a log file
// at trace level. Whatever the parts hold, every call must give one line of the file: a raw
// line break or control byte in a part would split a line or forge one.
//
// The parts are taken from the input by FuzzedDataProvider; a PARAM or VALUE line's value
// follows the rules of log_format_fuzzer.cpp (a string when the format has an 's' or 'S').
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "logging/ruzivuz.h"

namespace {

int g_log = -1;
size_t g_calls = 0;

int MemoryFile(const char* name, std::string& path) {
    const int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd < 0) {
        std::perror("log_line_fuzzer: memfd_create");
        std::exit(1);
    }
    path = "/proc/self/fd/" + std::to_string(fd);
    return fd;
}

// Every call reaches the callback, whatever the filters: what it is told is what was asked.
void Check(const RuzivuzLine* line, void* /*context*/) {
    ++g_calls;
    if (line->module == nullptr || line->file == nullptr || line->text == nullptr ||
        line->value == nullptr) {
        __builtin_trap();
    }
}

std::vector<char> g_text;

[[noreturn]] void Fail(const char* what, const std::vector<char>& text) {
    std::fprintf(stderr, "log_line_fuzzer: %s:\n", what);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::abort();
}
[[noreturn]] void Fail(const char* what, const char* text) {
    Fail(what, std::vector<char>(text, text + std::strlen(text)));
}

// The lines written since the last call, which are then cut from the file.
size_t LinesWritten() {
    RuzivuzFlush();
    const off_t size = lseek(g_log, 0, SEEK_END);
    std::vector<char>& text = g_text;
    text.assign(static_cast<size_t>(size), '\0');
    if (size > 0 && pread(g_log, text.data(), text.size(), 0) != size) {
        __builtin_trap();
    }
    if (!text.empty() && text.back() != '\n') {
        Fail("a line written in part", text);
    }
    if (ftruncate(g_log, 0) != 0) {
        __builtin_trap();
    }
    size_t lines = 0;
    for (const char c : text) {
        lines += c == '\n';
        if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') {
            Fail("a control byte in the log", text);
        }
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    std::string logPath;
    g_log = MemoryFile("vivuruv-fuzz.log", logPath);
    std::string iniPath;
    const int ini = MemoryFile("vivuruv-fuzz.ini", iniPath);
    // No MaxSize: the file is cut after every input, behind the service's back, so the size
    // it counts is not the file's.
    const std::string text =
        "[RUZIVUZ]\nOutput = " + logPath + "\nLevel = trace\nModules = *\nMaxSize = 0\n";
    if (pwrite(ini, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
        std::exit(1);
    }
    unsetenv("RUZIVUZ_INI");
    LogConfigure("VIVURUV.DLL", "log_line_fuzzer.cpp", __LINE__, iniPath.c_str());
    RuzivuzSetCallback(&Check, nullptr);
    LinesWritten();  // the CONFIG line
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const int32_t line = input.ConsumeIntegral<int32_t>();
    const uint32_t code = input.ConsumeIntegral<uint32_t>();
    const uint64_t number = input.ConsumeIntegral<uint64_t>();
    const double real = input.ConsumeFloatingPoint<double>();
    const std::string module = input.ConsumeRandomLengthString(64);
    const std::string file = input.ConsumeRandomLengthString(64);
    const std::string name = input.ConsumeRandomLengthString(128);
    const std::string format = input.ConsumeRandomLengthString(64);
    const std::vector<uint8_t> rest = input.ConsumeRemainingBytes<uint8_t>();
    const std::string text(rest.begin(), rest.end());
    std::vector<wchar_t> wide(rest.size() / sizeof(wchar_t) + 1, L'\0');
    if (!rest.empty()) {
        std::memcpy(wide.data(), rest.data(), rest.size() / sizeof(wchar_t) * sizeof(wchar_t));
    }

    const char* m = module.c_str();
    const char* f = file.c_str();
    g_calls = 0;
    LogEnter(m, f, line, text.c_str());
    if (format.find_first_of("sS") != std::string::npos) {
        LogParam(m, f, line, name.c_str(), format.c_str(), wide.data(), real);
        LogValue(m, f, line, name.c_str(), format.c_str(), wide.data(), real);
    } else {
        LogParam(m, f, line, name.c_str(), format.c_str(), number, real);
        LogValue(m, f, line, name.c_str(), format.c_str(), number, real);
    }
    LogInfo(m, f, line, text.c_str());
    LogError(m, f, line, code, name.c_str());
    LogFailure(m, f, line, name.c_str(), text.c_str());
    LogInfo(nullptr, nullptr, line, nullptr);
    constexpr size_t kCalls = 7;
    if (g_calls != kCalls) {
        Fail("calls that did not reach the callback", "");
    }
    if (LinesWritten() != kCalls) {
        Fail("not one line per call", g_text);
    }
    return 0;
}
