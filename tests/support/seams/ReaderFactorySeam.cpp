// The reader a test installed with SetSourceReaderFactory, in place of the library's
// vivuruv::mf::OpenReader (platform/mf/Hooks.h); with none installed, the FFmpeg reader.
// MFCreateSourceReaderFromURL, which checks the arguments and the start, is the product's.
#include <mutex>

#include "platform/mf/FfmpegSourceReader.h"
#include "platform/mf/Hooks.h"
#include "platform/mf_testing.h"

namespace {
// Guarded because a test may install a factory while another thread of the same test program
// opens a file; the factory itself runs outside the lock so that it may open readers too.
std::mutex g_factoryMutex;
vivuruv::testing::SourceReaderFactory g_factory;
}  // namespace

namespace vivuruv::testing {
void SetSourceReaderFactory(SourceReaderFactory factory) {
    std::lock_guard lock(g_factoryMutex);
    g_factory = std::move(factory);
}
}  // namespace vivuruv::testing

namespace vivuruv::mf {
HRESULT OpenReader(LPCWSTR url, IMFSourceReader** reader) {
    testing::SourceReaderFactory factory;
    {
        std::lock_guard lock(g_factoryMutex);
        factory = g_factory;
    }
    if (!factory) {
        return OpenFfmpegSourceReader(url, reader);
    }
    const HRESULT hr = factory(url, reader);
    if (FAILED(hr) && *reader != nullptr) {
        // A failing script must not leak the reader it may have made.
        (*reader)->Release();
        *reader = nullptr;
    }
    return hr;
}
}  // namespace vivuruv::mf
