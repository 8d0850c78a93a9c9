// log_format_fuzzer.cpp - the formatter of LogParam and LogValue values, on any format text a
// caller could write and on any wide text a %S value could carry.
//
// The input is the format, up to its first NUL; what follows is the value. The value goes in
// as a string when the format could ask for one (it has an 's' or an 'S' anywhere), else as a
// 64-bit integer, and always with a double beside it: on x86-64 a pointer or an integer and a
// double travel in separate register areas, so whichever of them the conversion reads is a
// value of its own type, as the driver passes it.
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ruzivuz/ValueFormat.h"

namespace {

void Format(std::string& out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    ruzivuz::FormatValue(out, format, &copy);
    va_end(copy);
    va_end(args);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t formatSize = nul ? size_t(nul - data) : size;
    const std::string format(reinterpret_cast<const char*>(data), formatSize);
    const uint8_t* value = data + formatSize + (nul ? 1 : 0);
    const size_t valueSize = size - size_t(value - data);

    // The value as wide text ending in a wide NUL, which also ends it read as narrow text.
    std::vector<wchar_t> wide(valueSize / sizeof(wchar_t) + 1, L'\0');
    uint64_t number = 0;
    double real = 0;
    if (valueSize > 0) {
        std::memcpy(wide.data(), value, valueSize / sizeof(wchar_t) * sizeof(wchar_t));
        std::memcpy(&number, value, std::min(valueSize, sizeof number));
        std::memcpy(&real, value, std::min(valueSize, sizeof real));
    }

    std::string out;
    if (format.find_first_of("sS") != std::string::npos) {
        Format(out, format.c_str(), wide.data(), real);
    } else {
        Format(out, format.c_str(), number, real);
    }
    out.clear();
    ruzivuz::AppendUtf8(out, wide.data(), static_cast<long>(number % 64) - 1);
    out.clear();
    ruzivuz::AppendDecimal(out, number);
    if (out != std::to_string(number)) {
        __builtin_trap();
    }
    return 0;
}
