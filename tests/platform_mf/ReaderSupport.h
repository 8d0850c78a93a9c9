// ReaderSupport.h - driving the FFmpeg source reader through its COM interfaces in tests
// and benchmarks: open, choose the output, read everything or from a position.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/mf.h"
#include "platform/wil.h"

namespace vivuruv::test {

// Starts the platform for the lifetime of the object.
class PlatformStarted {
  public:
    PlatformStarted() { started_ = SUCCEEDED(MFStartup(MF_VERSION, MFSTARTUP_FULL)); }
    ~PlatformStarted() {
        if (started_) {
            MFShutdown();
        }
    }
    PlatformStarted(const PlatformStarted&) = delete;
    PlatformStarted& operator=(const PlatformStarted&) = delete;

  private:
    bool started_ = false;
};

// The path as the wide string a caller on Windows would pass.
std::wstring WidePath(const std::filesystem::path& file);

HRESULT OpenReader(const std::filesystem::path& file, wil::com_ptr<IMFSourceReader>& reader);

struct NativeFormat {
    UINT32 channels = 0;
    UINT32 rate = 0;
};
NativeFormat GetNative(IMFSourceReader& reader);

// Sets 16-bit PCM output with the given channel count at the native rate.
HRESULT SetPcmOutput(IMFSourceReader& reader, UINT32 channels);

struct Delivered {
    std::vector<int16_t> pcm;
    std::vector<LONGLONG> times;      // each sample's time
    std::vector<LONGLONG> durations;  // each sample's duration
    std::vector<size_t> frames;       // each sample's length in sample frames
    HRESULT status = S_OK;            // the failure that ended reading, or S_OK at the end
};

// Reads until end of stream (or until at least limit sample frames arrived).
Delivered ReadAll(IMFSourceReader& reader, UINT32 channels, size_t limit = SIZE_MAX);

HRESULT SeekTo(IMFSourceReader& reader, LONGLONG hundredNs);

// The 100-ns time of a sample frame position, rounded to the nearest.
LONGLONG TimeOf(int64_t frames, UINT32 rate);

// A case's label as a parameterised test's name: anything but a letter or digit becomes '_'.
std::string CaseName(std::string label);

}  // namespace vivuruv::test
