// FfmpegSourceReader.h - the source reader over FFmpeg behind MFCreateSourceReaderFromURL.
#pragma once

#include "platform/mf.h"

namespace vivuruv::mf {

// Opens a local file and hands out a synchronous reader of its first audio stream, or a
// failure status (see mf.h for which).
HRESULT OpenFfmpegSourceReader(LPCWSTR path, IMFSourceReader** reader);

}  // namespace vivuruv::mf
