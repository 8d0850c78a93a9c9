// DriverLibrary.h - the driver as a host sees it: a shared library loaded at run time whose
// only door is the exported table FFD_Function_Table. Nothing here links against the driver.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ffd/ffd.h"

namespace ffdhost {

// The name of a result code ("FFD_INVALID_HANDLE"), or "unknown result code" for a value the
// driver does not produce.
std::string_view ResultName(FFD_RESULT ffdResult);
// "FFD_GRANULARITY_ERROR (18)".
std::string DescribeResult(FFD_RESULT ffdResult);

// Any failure the program reports: one line, already worded for the user.
class HostError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A failed entry call: names the entry and the driver's code.
class DriverCallError : public HostError {
  public:
    DriverCallError(std::string_view subject, std::string_view entry, FFD_RESULT ffdResult);
    FFD_RESULT Result() const { return result_; }

  private:
    FFD_RESULT result_;
};

// A failed FFDCreateFile: the file and the driver's code.
class OpenError : public HostError {
  public:
    OpenError(const std::string& subject, FFD_RESULT ffdResult);
    FFD_RESULT Result() const { return result_; }

  private:
    FFD_RESULT result_;
};

// The loaded library and its table. Loading fails with a HostError when the file cannot be
// loaded, has no table, or refused to start (every slot null).
class DriverLibrary {
  public:
    explicit DriverLibrary(const std::filesystem::path& path);
    ~DriverLibrary();
    DriverLibrary(const DriverLibrary&) = delete;
    DriverLibrary& operator=(const DriverLibrary&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    FFD_PROC SlotAddress(int slot) const { return table_[slot]; }
    // An export of the logging service the driver writes through, or null.
    void* FindLoggingExport(const char* name) const;
    // An export of a library the driver decodes with (FFmpeg's, on POSIX), or null.
    void* FindDecoderExport(const char* library, const char* name) const;

    // The entry of a slot, cast to that slot's type. A null slot is reported, never called.
    template <typename Pfn>
    Pfn Entry(int slot, std::string_view name) const {
        FFD_PROC proc = table_[slot];
        if (proc == nullptr) {
            throw HostError("the driver's slot " + std::to_string(slot) + " (" + std::string(name) +
                            ") is null");
        }
        return reinterpret_cast<Pfn>(proc);
    }

  private:
    std::filesystem::path path_;
    void* module_ = nullptr;
    FFD_PROC* table_ = nullptr;
};

// Where the driver is looked for: the explicit path, then VIVURUV_DRIVER, then beside this
// executable, then where the build put it.
std::filesystem::path FindDriver(const std::string& explicitPath);

// One open recording; closed when this goes.
class OpenRecording {
  public:
    OpenRecording(const DriverLibrary& driver, const std::filesystem::path& file);
    ~OpenRecording();
    OpenRecording(const OpenRecording&) = delete;
    OpenRecording& operator=(const OpenRecording&) = delete;

    FFD_HANDLE Handle() const { return handle_; }
    const std::string& Subject() const { return subject_; }

    FFD_AUDIO_INFO AudioInfo() const;
    FFD_DWORD SoundDataLength() const;
    FFD_DWORD FileSize() const;
    FFD_DWORD CurrentPos() const;
    std::string FileName() const;
    std::string FilePath() const;
    // The position reached.
    FFD_DWORD Seek(FFD_DWORD position) const;
    // Plans and reads up to `wanted` bytes at the current position into buffer (which holds at
    // least wanted bytes); returns the bytes delivered, 0 at the end of the data.
    FFD_DWORD Read(FFD_DWORD wanted, void* buffer) const;
    // Closes now and reports a failure of the close; the destructor only closes quietly.
    void Close();

  private:
    void Check(std::string_view entry, FFD_RESULT ffdResult) const;

    const DriverLibrary& driver_;
    std::string subject_;
    FFD_HANDLE handle_ = nullptr;
};

}  // namespace ffdhost
