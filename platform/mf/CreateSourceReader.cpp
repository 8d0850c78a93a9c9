// MFCreateSourceReaderFromURL: the FFmpeg reader. Alone in its file, so that a test program
// can link one of its own that hands out scripted readers (tests/support/seams).
#include "FfmpegSourceReader.h"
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
    return vivuruv::mf::OpenFfmpegSourceReader(pwszURL, ppSourceReader);
}
