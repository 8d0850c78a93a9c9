// The reader for a URL (Hooks.h): the FFmpeg reader.
#include "FfmpegSourceReader.h"
#include "Hooks.h"

namespace vivuruv::mf {
HRESULT OpenReader(LPCWSTR url, IMFSourceReader** reader) {
    return OpenFfmpegSourceReader(url, reader);
}
}  // namespace vivuruv::mf
