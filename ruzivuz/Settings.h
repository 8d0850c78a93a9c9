// Settings.h - what the INI file that LogConfigure names asks of the service.
//
//   [RUZIVUZ]
//   Output  = C:\logs\vivuruv.log   ; a file, appended to; "stderr" or "stdout"; "none"/"off"
//   Level   = trace                 ; error | info | trace | off
//   Modules = VIVURUV.DLL, REZIVUZUD ; comma list, or * for every module
//   MaxSize = 64                    ; MiB a log file may reach; 0: no limit
//
// Section and key names and the words stderr, stdout, none, off, error, info, trace and *
// are matched without regard to case, and so are module names (they are file names on
// Windows). Blank lines and lines starting with ';' or '#' are comments; a ';' or '#' after
// white space ends a value. A value may be written in double quotes. Keys of other sections
// and unknown keys are ignored, and when a key appears twice the last one counts.
//   Output missing or empty: nothing is written (the file names no destination).
//   A relative Output path is taken relative to the INI file's folder, not to the host's
//   working folder, which nobody controls.
//   Level missing: trace. An unknown Level also means trace, and the line that reports the
//   settings says so: a typo must not silently hide the trace someone asked for.
//   Modules missing or empty: every module.
//   MaxSize missing or empty: 64. Before a line would take the file past it, the file is
//   renamed NAME.1 (an older NAME.1 goes) and a new one begun; a value that is not a whole
//   number from 0 to 1048576 means 64, and the line that reports the settings says so.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ruzivuz {

enum class Destination { kNone, kStderr, kStdout, kFile };

enum class Level { kOff, kError, kInfo, kTrace };

// MaxSize when the INI names none, in MiB: a trace of days stays within 128 MiB on disk.
constexpr uint64_t kDefaultMaxSizeMiB = 64;
// The largest MaxSize taken, in MiB (1 TiB).
constexpr uint64_t kLargestMaxSizeMiB = 1u << 20;

struct Settings {
    Destination destination = Destination::kNone;
    std::filesystem::path file;  // kFile only
    Level level = Level::kTrace;
    uint64_t maxSizeMiB = kDefaultMaxSizeMiB;  // 0: no limit
    bool allModules = true;
    std::vector<std::string> modules;   // when !allModules
    std::vector<std::string> warnings;  // what was not understood, for the settings line

    bool operator==(const Settings&) const = default;

    // Whether lines of this module pass the Modules filter.
    bool Accepts(std::string_view module) const;
    // One line saying what these settings are, for the top of a log.
    std::string Describe() const;
};

// Parses INI text; folder is where a relative Output path is rooted.
Settings ParseSettings(std::string_view text, const std::filesystem::path& folder);

// Reads and parses the INI file; nothing when it cannot be read.
std::optional<Settings> ReadSettings(const std::filesystem::path& iniPath);

}  // namespace ruzivuz
