// The status of a start (Hooks.h): the platform over FFmpeg always starts.
#include "Hooks.h"

namespace vivuruv::mf {
HRESULT StartStatus() {
    return S_OK;
}
}  // namespace vivuruv::mf
