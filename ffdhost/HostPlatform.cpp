// HostPlatform.cpp - ffdhost's operating-system services on POSIX and on Windows.
#include "HostPlatform.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <system_error>
#include <vector>

namespace ffdhost::host {

#if defined(_WIN32)

// HostPlatform.h declares these names extern, which gives them external linkage; a const at
// namespace scope would otherwise be private to its source file.
const char* const kDriverFileName = "VIVURUV.DLL";
const char* const kLoggingFileName = "RUZIVUZ.dll";

namespace {

// Turns "Access is denied.\r\n" for error 5 into "Access is denied (error 5)": the trailing period
// and line break are cut so that the number can follow. If the system has no text, only the number
// part remains.
std::string SystemMessage(DWORD error) {
    char* text = nullptr;
    // With ALLOCATE_BUFFER the function stores a pointer to its own buffer in text, hence the cast
    // of its address; that buffer has to be released with LocalFree.
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length > 0 ? std::string(text, length) : std::string();
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    return message + " (error " + std::to_string(error) + ")";
}

}  // namespace

void* LoadModule(const std::filesystem::path& path, std::string& reason) {
    std::error_code ignored;
    // The altered search path is defined only for an absolute path. Making it absolute also ties a
    // bare name to the current directory.
    const std::filesystem::path full = std::filesystem::absolute(path, ignored);
    // The altered search path finds RUZIVUZ.dll beside the driver, where it is shipped.
    HMODULE module = LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        reason = SystemMessage(GetLastError());
        return nullptr;
    }
    // Pinned, as RTLD_NODELETE does on POSIX: FreeLibrary leaves it mapped.
    HMODULE pinned = nullptr;
    // FROM_ADDRESS makes the second argument an address inside the module instead of a name; a
    // module handle is the module's base address, so it serves as one.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCWSTR>(module), &pinned);
    return module;
}

void* FindExport(void* module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void ReleaseModule(void* module) {
    FreeLibrary(static_cast<HMODULE>(module));
}

// GetModuleHandleA only finds modules that are already loaded and adds no reference, so there is
// nothing to release afterwards.
void* FindDependencyExport(void*, const char* library, const char* name) {
    // The loader resolved the driver's imports; a library it loaded has this name.
    HMODULE dependency = GetModuleHandleA(library);
    return dependency != nullptr ? reinterpret_cast<void*>(GetProcAddress(dependency, name))
                                 : nullptr;
}

// A returned length equal to the buffer size means the path was cut off, so the buffer doubles,
// from 260 to 520 to 1040 characters, until the path fits with its terminator.
std::filesystem::path ExecutableDir() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return {};
        }
        if (length < buffer.size()) {
            return std::filesystem::path(std::wstring(buffer.data(), length)).parent_path();
        }
        buffer.resize(buffer.size() * 2);
    }
}

void SetEnvironment(const char* name, const std::string& value) {
    // The C runtime's copy, which the logging service reads with getenv, and the process's.
    _putenv_s(name, value.c_str());
    SetEnvironmentVariableA(name, value.c_str());
}

std::filesystem::path MakeTemporaryFile(const char* prefix) {
    wchar_t folder[MAX_PATH + 1];
    wchar_t file[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    // A length above MAX_PATH is the size the call would have needed, and the folder buffer then
    // holds no usable path.
    if (length == 0 || length > MAX_PATH) {
        return {};
    }
    // Each char is widened by itself, which is right for a plain ASCII prefix. The system uses at
    // most its first three characters.
    const std::wstring widePrefix(prefix, prefix + std::char_traits<char>::length(prefix));
    // Unique number 0: the system picks the name and creates the file.
    if (GetTempFileNameW(folder, widePrefix.c_str(), 0, file) == 0) {
        return {};
    }
    return std::filesystem::path(file);
}

bool IsTerminal(std::FILE* stream) {
    return _isatty(_fileno(stream)) != 0;
}

bool IsReadable(const std::filesystem::path& path) {
    // Mode 4 asks for read permission.
    return _waccess(path.c_str(), 4) == 0;
}

void UseBinaryMode(std::FILE* stream) {
    _setmode(_fileno(stream), _O_BINARY);
}

// Neither exit handlers nor destructors run past TerminateProcess, so whatever must be written has
// to be flushed above it. Without the logging service in the process its flush is skipped.
void EndProcess(int exitCode) {
    std::fflush(stdout);
    std::fflush(stderr);
    // TerminateProcess skips the libraries' detach, where the logging service would write
    // what it still buffers.
    if (HMODULE logging = GetModuleHandleW(L"RUZIVUZ.dll")) {
        if (auto flush = reinterpret_cast<void (*)()>(
                reinterpret_cast<void*>(GetProcAddress(logging, "RuzivuzFlush")))) {
            flush();
        }
    }
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exitCode));
    // Not reached; TerminateProcess does not return for the calling process.
    std::_Exit(exitCode);
}

#else  // POSIX

const char* const kDriverFileName = "libvivuruv.so";
const char* const kLoggingFileName = "libruzivuz.so";

void* LoadModule(const std::filesystem::path& path, std::string& reason) {
    // A name without a slash would make dlopen search the system's library folders, so
    // "libvivuruv.so" becomes "./libvivuruv.so".
    const std::string file = path.has_parent_path() ? path.string() : "./" + path.string();
    void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (module == nullptr) {
        // Reading dlerror also clears it, so it is called once and the result kept.
        const char* text = dlerror();
        reason = text != nullptr ? text : "unknown reason";
    }
    return module;
}

void* FindExport(void* module, const char* name) {
    return dlsym(module, name);
}

// Gives back the reference only; RTLD_NODELETE keeps the code mapped.
void ReleaseModule(void* module) {
    dlclose(module);
}

void* FindDependencyExport(void* driverModule, const char*, const char* name) {
    // A handle's lookup covers the library and everything it was linked with.
    return dlsym(driverModule, name);
}

// Relies on Linux's /proc; if the link cannot be read the result is empty.
std::filesystem::path ExecutableDir() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path{} : self.parent_path();
}

void SetEnvironment(const char* name, const std::string& value) {
    setenv(name, value.c_str(), 1);
}

std::filesystem::path MakeTemporaryFile(const char* prefix) {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error) {
        folder = "/tmp";
    }
    std::string pattern = (folder / prefix).string() + "XXXXXX";
    // mkstemp writes the chosen name over the six X's in pattern, so the string returned below is
    // the path of the created file. The file stays after the descriptor is closed, for the caller
    // to open by name.
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
        return {};
    }
    close(fd);
    return pattern;
}

bool IsTerminal(std::FILE* stream) {
    return isatty(fileno(stream)) == 1;
}

bool IsReadable(const std::filesystem::path& path) {
    return access(path.c_str(), R_OK) == 0;
}

void UseBinaryMode(std::FILE*) {}

// Static destructors and exit handlers run here, but objects still alive in the calling functions
// are not destroyed.
void EndProcess(int exitCode) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(exitCode);
}

#endif

}  // namespace ffdhost::host
