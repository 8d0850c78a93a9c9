// HostPlatform.h - the few operating-system services ffdhost needs beyond the C++ library:
// loading the driver, its own folder, the environment, temporary files, terminals and how the
// process ends. One implementation for POSIX and one for Windows, in HostPlatform.cpp, so the
// rest of the program is the same on both.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace ffdhost::host {

// The driver's file name on this platform: "libvivuruv.so" or "VIVURUV.DLL".
extern const char* const kDriverFileName;
// The logging service's: "libruzivuz.so" or "RUZIVUZ.dll".
extern const char* const kLoggingFileName;

// Loads the library at path with every import resolved now, so a broken driver is refused
// here and not in the middle of a read. A bare name means the file in the current directory,
// never the system's search path. The library stays mapped until the process ends: the driver
// starts its media platform at load and never shuts it down. Null, with reason set, on failure.
void* LoadModule(const std::filesystem::path& path, std::string& reason);
void* FindExport(void* module, const char* name);
void ReleaseModule(void* module);
// An export of a library that the driver brought with it: the logging service, and on POSIX
// the FFmpeg libraries it decodes with. Null when there is none.
void* FindDependencyExport(void* driverModule, const char* library, const char* name);

// The folder of the running executable, or empty when the system does not say.
std::filesystem::path ExecutableDir();

// Sets an environment variable for this process and the libraries it loads.
void SetEnvironment(const char* name, const std::string& value);

// Creates a new, empty file with a unique name in the temporary folder and returns its path;
// an empty path when that fails (errno or the system error says why).
std::filesystem::path MakeTemporaryFile(const char* prefix);

bool IsTerminal(std::FILE* stream);
bool IsReadable(const std::filesystem::path& path);

// Raw bytes on stream: no newline translation (Windows' text mode would corrupt PCM).
void UseBinaryMode(std::FILE* stream);

// Ends the process with exitCode once the results are written: flushes the standard streams
// and the logging service. On Windows the process then ends at once, without the thread
// shutdown of a normal exit, in which Wine crashes now and then after every result is out.
[[noreturn]] void EndProcess(int exitCode);

}  // namespace ffdhost::host
