// MFCreateSourceReaderFromURL: checks its arguments and the start, then opens the reader
// (Hooks.h: the FFmpeg one, or one a test program makes).
#include "Hooks.h"
#include "Startup.h"

HRESULT MFCreateSourceReaderFromURL(LPCWSTR pwszURL, IMFAttributes* /*pAttributes*/,
                                    IMFSourceReader** ppSourceReader) {
    if (pwszURL == nullptr || ppSourceReader == nullptr) {
        return E_POINTER;
    }
    *ppSourceReader = nullptr;
    if (!vivuruv::mf::IsStarted()) {
        return MF_E_PLATFORM_NOT_INITIALIZED;
    }
    return vivuruv::mf::OpenReader(pwszURL, ppSourceReader);
}
