// MFCreateSourceReaderFromURL for test programs: the product's (platform/mf), or the reader a
// test installed with SetSourceReaderFactory.
#include <mutex>

#include "platform/mf/FfmpegSourceReader.h"
#include "platform/mf/Startup.h"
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

HRESULT MFCreateSourceReaderFromURL(LPCWSTR pwszURL, IMFAttributes* /*pAttributes*/,
                                    IMFSourceReader** ppSourceReader) {
    if (pwszURL == nullptr || ppSourceReader == nullptr) {
        return E_POINTER;
    }
    *ppSourceReader = nullptr;
    if (!vivuruv::mf::IsStarted()) {
        return MF_E_PLATFORM_NOT_INITIALIZED;
    }
    vivuruv::testing::SourceReaderFactory factory;
    {
        std::lock_guard lock(g_factoryMutex);
        factory = g_factory;
    }
    if (factory) {
        const HRESULT hr = factory(pwszURL, ppSourceReader);
        if (FAILED(hr) && *ppSourceReader != nullptr) {
            // A failing script must not leak the reader it may have made.
            (*ppSourceReader)->Release();
            *ppSourceReader = nullptr;
        }
        return hr;
    }
    return vivuruv::mf::OpenFfmpegSourceReader(pwszURL, ppSourceReader);
}
