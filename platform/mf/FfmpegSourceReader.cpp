#include "FfmpegSourceReader.h"

namespace vivuruv::mf {
HRESULT OpenFfmpegSourceReader(LPCWSTR, IMFSourceReader**) {
    return E_NOTIMPL;
}
}  // namespace vivuruv::mf
