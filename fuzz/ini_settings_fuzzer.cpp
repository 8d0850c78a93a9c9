// ini_settings_fuzzer.cpp - the INI settings of the logging service, on any text a support
// engineer (or a damaged file) could leave in REZIVUZUD.INI, and the module filter and the
// settings line that follow from them.
//
// The input is the INI text; its first line, when the text has one, is also used as a module
// name to filter.
#include <cstdint>
#include <string_view>

#include "ruzivuz/Settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ruzivuz::Settings settings = ruzivuz::ParseSettings(text, "/etc");
    const std::string_view module = text.substr(0, text.find('\n'));
    const bool accepted = settings.Accepts(module);
    if (settings.allModules && !accepted) {
        __builtin_trap();
    }
    settings.Describe();
    // Parsing is a function of the text alone.
    if (!(ruzivuz::ParseSettings(text, "/etc") == settings)) {
        __builtin_trap();
    }
    return 0;
}
