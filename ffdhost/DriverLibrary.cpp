// DriverLibrary.cpp - loading the driver, its table, and one open recording.
#include "DriverLibrary.h"

#include <array>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

#include "HostPlatform.h"

namespace ffdhost {

namespace {

// Finds and loads a driver library, checks that its function table can be used, and wraps one open
// recording so that failed driver calls become exceptions. FindDriver picks the path,
// DriverLibrary loads it and holds the module, and OpenRecording fetches each entry from the table
// when it needs it. Result codes pass through Check, which adds the recording and the entry to the
// message. The library must stay loaded as long as a recording is open, because closing the
// recording still calls into it.
struct NamedResult {
    FFD_RESULT value;
    std::string_view name;
};

// A result code added to the driver interface needs a line here as well, or messages will show it
// as unknown.
constexpr std::array kResultNames{
    NamedResult{FFD_NOERROR, "FFD_NOERROR"},
    NamedResult{FFD_INVALID_PATH, "FFD_INVALID_PATH"},
    NamedResult{FFD_INVALID_HANDLE, "FFD_INVALID_HANDLE"},
    NamedResult{FFD_ERROR_WRITE_PROTECT, "FFD_ERROR_WRITE_PROTECT"},
    NamedResult{FFD_ERROR_ACCESS_DENIED, "FFD_ERROR_ACCESS_DENIED"},
    NamedResult{FFD_FILE_ALREADY_EXISTS, "FFD_FILE_ALREADY_EXISTS"},
    NamedResult{FFD_INVALID_POSITION, "FFD_INVALID_POSITION"},
    NamedResult{FFD_BUFFER_OVERFLOW, "FFD_BUFFER_OVERFLOW"},
    NamedResult{FFD_GRANULARITY_ERROR, "FFD_GRANULARITY_ERROR"},
    NamedResult{FFD_NOT_SUPPORTED, "FFD_NOT_SUPPORTED"},
    NamedResult{FFD_FILE_NOT_FOUND, "FFD_FILE_NOT_FOUND"},
    NamedResult{FFD_INVALID_PARAMETER, "FFD_INVALID_PARAMETER"},
    NamedResult{FFD_FILE_IO_ERROR, "FFD_FILE_IO_ERROR"},
    NamedResult{FFD_INTERNAL_ERROR, "FFD_INTERNAL_ERROR"},
    NamedResult{FFD_INVALID_FORMATTAG, "FFD_INVALID_FORMATTAG"},
};

// Buffers for names and paths: the driver's own limit is 260 characters.
constexpr FFD_DWORD kTextBufferSize = 1024;

}  // namespace

// The returned view points at a string literal, so it stays valid however long the caller keeps
// it.
std::string_view ResultName(FFD_RESULT ffdResult) {
    for (const auto& named : kResultNames) {
        if (named.value == ffdResult) {
            return named.name;
        }
    }
    return "unknown result code";
}

// The number is always printed beside the name, so that a code missing from the table can still be
// told from another.
std::string DescribeResult(FFD_RESULT ffdResult) {
    return std::string(ResultName(ffdResult)) + " (" + std::to_string(ffdResult) + ")";
}

// The text reads like "a.wav: FFDAudioSeek failed: NAME (number)". The code is also kept by
// itself, so a handler need not parse the message.
DriverCallError::DriverCallError(std::string_view subject, std::string_view entry,
                                 FFD_RESULT ffdResult)
    : HostError(std::string(subject) + ": " + std::string(entry) +
                " failed: " + DescribeResult(ffdResult)),
      result_(ffdResult) {}

OpenError::OpenError(const std::string& subject, FFD_RESULT ffdResult)
    : HostError(subject + ": cannot open: " + DescribeResult(ffdResult)), result_(ffdResult) {}

// A path given by the caller or the environment is returned without a check that it exists. A
// mistyped path then fails while loading, under its own name, instead of being replaced by some
// other driver. A variable that is set but empty counts as not set.
std::filesystem::path FindDriver(const std::string& explicitPath) {
    if (!explicitPath.empty()) {
        return explicitPath;
    }
    if (const char* fromEnvironment = std::getenv("VIVURUV_DRIVER");
        fromEnvironment != nullptr && *fromEnvironment != '\0') {
        return fromEnvironment;
    }
    // Installed: beside this program (as on Windows), else in the library folder beside its
    // bin folder. An installed runtime holds the library under its versioned name only.
    std::vector<std::string> names{host::kDriverFileName};
#ifdef FFDHOST_DRIVER_SONAME
    // Avoids looking for the same file twice where the platform's file name already is the
    // versioned one.
    if (names.front() != FFDHOST_DRIVER_SONAME) {
        names.emplace_back(FFDHOST_DRIVER_SONAME);
    }
#endif
    // Without a known program folder the search is skipped: joined to an empty path, the
    // candidates would be looked up in the current directory.
    if (const auto dir = host::ExecutableDir(); !dir.empty()) {
        std::vector<std::filesystem::path> folders{dir, dir / ".." / "lib"};
        std::vector<std::filesystem::path> candidates;
        // The folder is the outer loop, so both names are tried beside the program before the
        // library folder is looked at.
        for (const auto& folder : folders) {
            for (const auto& name : names) {
                candidates.push_back(folder / name);
            }
        }
#ifdef FFDHOST_INSTALLED_DRIVER
        // Where cmake --install puts it under this prefix (lib/x86_64-linux-gnu under /usr).
        candidates.push_back(dir / FFDHOST_INSTALLED_DRIVER);
#endif
        for (const auto& candidate : candidates) {
            std::error_code error;
            // The overload with an error code does not throw; a folder that cannot be read simply
            // counts as no match and the search goes on.
            if (std::filesystem::is_regular_file(candidate, error)) {
                // Folds the parent step out of the path, so /opt/x/bin/../lib/name is returned as
                // /opt/x/lib/name.
                return candidate.lexically_normal();
            }
        }
    }
#ifdef FFDHOST_DRIVER_BUILD_PATH
    return FFDHOST_DRIVER_BUILD_PATH;
#else
    return host::kDriverFileName;
#endif
}

DriverLibrary::DriverLibrary(const std::filesystem::path& path) : path_(path) {
    std::string reason;
    module_ = host::LoadModule(path, reason);
    // A constructor that throws never gets its destructor run. From here on, each failure after a
    // successful load has to release the module itself.
    if (module_ == nullptr) {
        throw HostError("cannot load the driver " + path.string() + ": " + reason);
    }
    table_ = static_cast<FFD_PROC*>(host::FindExport(module_, FFD_FUNCTION_TABLE_SYMBOL));
    if (table_ == nullptr) {
        host::ReleaseModule(module_);
        throw HostError(path.string() + " is not a file-format driver: it exports no " +
                        FFD_FUNCTION_TABLE_SYMBOL);
    }
    bool anySlot = false;
    // One filled slot is enough to accept the driver. Single slots may still be null, so a passed
    // check does not promise that a given operation exists.
    for (int slot = 0; slot < FFD_SLOT_COUNT; ++slot) {
        anySlot = anySlot || table_[slot] != nullptr;
    }
    if (!anySlot) {
        host::ReleaseModule(module_);
        throw HostError("the driver " + path.string() +
                        " refused to load: every slot of its table is null (its start-up "
                        "failed; run with --log FILE to see why)");
    }
}

// Runs only for a fully built object, so there is a loaded module to release. Entries taken from
// the table must not be called afterwards.
DriverLibrary::~DriverLibrary() {
    host::ReleaseModule(module_);
}

void* DriverLibrary::FindLoggingExport(const char* name) const {
    return host::FindDependencyExport(module_, host::kLoggingFileName, name);
}

void* DriverLibrary::FindDecoderExport(const char* library, const char* name) const {
    return host::FindDependencyExport(module_, library, name);
}

OpenRecording::OpenRecording(const DriverLibrary& driver, const std::filesystem::path& file)
    : driver_(driver), subject_(file.string()) {
    auto create = driver_.Entry<FFD_PFN_CreateFile>(FFD_SLOT_CreateFile, "FFDCreateFile");
    FFD_CALLBACK_PARAMS callbackParams{};
    // The driver refuses a null host handle; ours is this object's address.
    callbackParams.hDriver = reinterpret_cast<uintptr_t>(this);
    // Starts as a failure, so a driver that returns without writing the error is not taken for a
    // success.
    FFD_RESULT ffdError = FFD_INTERNAL_ERROR;
    handle_ = create(subject_.c_str(), FFD_ACCESS_READ, FFD_OPEN_EXISTING, nullptr, callbackParams,
                     &ffdError, nullptr);
    if (handle_ == nullptr || ffdError != FFD_NOERROR) {
        handle_ = nullptr;
        // A null handle together with FFD_NOERROR is turned into FFD_INTERNAL_ERROR, so the
        // exception never carries a success code.
        throw OpenError(subject_, ffdError == FFD_NOERROR ? FFD_INTERNAL_ERROR : ffdError);
    }
}

OpenRecording::~OpenRecording() {
    if (handle_ != nullptr) {
        // The result of the close is dropped here. A caller who needs to know whether closing
        // worked calls Close() first, which leaves nothing for the destructor to do.
        driver_.Entry<FFD_PFN_Close>(FFD_SLOT_Close, "FFDClose")(handle_);
    }
}

void OpenRecording::Close() {
    // The member is cleared before the driver is called. If Check throws, the destructor will not
    // close the same handle again, and a second Close() does nothing.
    FFD_HANDLE handle = std::exchange(handle_, nullptr);
    if (handle != nullptr) {
        Check("FFDClose", driver_.Entry<FFD_PFN_Close>(FFD_SLOT_Close, "FFDClose")(handle));
    }
}

void OpenRecording::Check(std::string_view entry, FFD_RESULT ffdResult) const {
    if (ffdResult != FFD_NOERROR) {
        throw DriverCallError(subject_, entry, ffdResult);
    }
}

FFD_AUDIO_INFO OpenRecording::AudioInfo() const {
    // Zeroed first, so any bytes of the structure that the driver does not write read as 0.
    FFD_AUDIO_INFO info{};
    Check("FFDGetAudioInfo",
          driver_.Entry<FFD_PFN_GetAudioInfo>(FFD_SLOT_GetAudioInfo, "FFDGetAudioInfo")(
              handle_, &info, sizeof info));
    return info;
}

FFD_DWORD OpenRecording::SoundDataLength() const {
    FFD_DWORD length = 0;
    Check("FFDGetSoundDataLength",
          driver_.Entry<FFD_PFN_GetSoundDataLength>(FFD_SLOT_GetSoundDataLength,
                                                    "FFDGetSoundDataLength")(handle_, &length));
    return length;
}

FFD_DWORD OpenRecording::FileSize() const {
    FFD_DWORD size = 0;
    Check("FFDGetDictationFileSize",
          driver_.Entry<FFD_PFN_GetDictationFileSize>(FFD_SLOT_GetDictationFileSize,
                                                      "FFDGetDictationFileSize")(handle_, &size));
    return size;
}

FFD_DWORD OpenRecording::CurrentPos() const {
    FFD_DWORD position = 0;
    Check("FFDGetCurrentPos", driver_.Entry<FFD_PFN_GetCurrentPos>(
                                  FFD_SLOT_GetCurrentPos, "FFDGetCurrentPos")(handle_, &position));
    return position;
}

std::string OpenRecording::FileName() const {
    std::string buffer(kTextBufferSize, '\0');
    Check("FFDGetFileName",
          driver_.Entry<FFD_PFN_GetFileName>(FFD_SLOT_GetFileName, "FFDGetFileName")(
              handle_, buffer.data(), kTextBufferSize));
    // Cuts the zero-filled buffer down to the text: a name of 8 characters leaves a string of
    // length 8, not 1024. The search relies on the NUL being inside the buffer, so the longest
    // text that fits has 1023 characters.
    buffer.resize(buffer.find('\0'));
    return buffer;
}

std::string OpenRecording::FilePath() const {
    std::string buffer(kTextBufferSize, '\0');
    Check("FFDGetFilePath",
          driver_.Entry<FFD_PFN_GetFilePath>(FFD_SLOT_GetFilePath, "FFDGetFilePath")(
              handle_, buffer.data(), kTextBufferSize));
    buffer.resize(buffer.find('\0'));
    return buffer;
}

// Returns where the driver really went, which can lie before the wanted byte; callers must carry
// on from this value and not from the one they asked for.
FFD_DWORD OpenRecording::Seek(FFD_DWORD position) const {
    FFD_DWORD reached = 0;
    Check("FFDAudioSeek", driver_.Entry<FFD_PFN_AudioSeek>(FFD_SLOT_AudioSeek, "FFDAudioSeek")(
                              handle_, position, &reached));
    return reached;
}

// The buffer must hold at least wanted bytes, since that is the size the driver is told. The
// answer may be smaller, and 0 means the end. Example: 10000 bytes read with wanted 8192 give
// 8192, then 1808, then 0.
FFD_DWORD OpenRecording::Read(FFD_DWORD wanted, void* buffer) const {
    FFD_READ_STRUCT* plan = nullptr;
    Check("FFDGetSizeOfData(" + std::to_string(wanted) + ")",
          driver_.Entry<FFD_PFN_GetSizeOfData>(FFD_SLOT_GetSizeOfData, "FFDGetSizeOfData")(
              handle_, wanted, &plan));
    if (plan == nullptr) {
        throw HostError(subject_ + ": FFDGetSizeOfData answered FFD_NOERROR without a plan");
    }
    // Copied out before the read, because the plan belongs to the driver and is only borrowed
    // here.
    const FFD_DWORD planned = plan->RealSizeInBytes;
    if (planned == 0) {
        return 0;
    }
    Check("FFDReadData", driver_.Entry<FFD_PFN_ReadData>(FFD_SLOT_ReadData, "FFDReadData")(
                             handle_, plan, wanted, buffer));
    return planned;
}

}  // namespace ffdhost
