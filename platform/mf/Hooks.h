// Hooks.h - the two answers of the platform that a test program may give itself: the status of
// a start whose version is right, and the reader for a URL once the platform is started. Each
// is defined alone in its file (StartStatus.cpp, OpenReader.cpp), so that a program that links
// a definition of its own (tests/support/seams) never pulls in the library's; MFStartup and
// MFCreateSourceReaderFromURL around them stay the same for both.
#pragma once

#include "platform/mf.h"

namespace vivuruv::mf {

// What MFStartup answers once the version is right: S_OK, and the platform is started. Any
// other status is returned as it is and starts nothing.
HRESULT StartStatus();

// Opens the reader that MFCreateSourceReaderFromURL hands out, after the arguments and the
// start were checked: the FFmpeg reader. On failure *reader is null.
HRESULT OpenReader(LPCWSTR url, IMFSourceReader** reader);

}  // namespace vivuruv::mf
