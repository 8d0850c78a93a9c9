// Hooks.h - the four answers of the platform that a test program may give itself: the status
// of a start whose version is right, the reader for a URL once the platform is started, the
// next packet read from a recording, and a read of the recording's file. Each is defined alone
// in its file (StartStatus.cpp, OpenReader.cpp, ReadFrame.cpp, ReadFileAt.cpp), so that a
// program that links a definition of its own (tests/support/seams) never pulls in the
// library's; MFStartup, MFCreateSourceReaderFromURL and the demuxer around them stay the same
// for both.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "platform/mf.h"

struct AVFormatContext;
struct AVPacket;

namespace vivuruv::mf {

// What MFStartup answers once the version is right: S_OK, and the platform is started. Any
// other status is returned as it is and starts nothing.
HRESULT StartStatus();

// Opens the reader that MFCreateSourceReaderFromURL hands out, after the arguments and the
// start were checked: the FFmpeg reader. On failure *reader is null.
HRESULT OpenReader(LPCWSTR url, IMFSourceReader** reader);

// Reads the next packet of a container, as av_read_frame does: every packet the reader and its
// index take from a recording comes through here.
int ReadFrame(AVFormatContext* format, AVPacket* packet);

// Reads up to size bytes of an open file at offset, as pread does (errno set on failure): every
// byte the reader and its index take from a recording comes through here.
ssize_t ReadFileAt(int descriptor, void* data, size_t size, off_t offset);

}  // namespace vivuruv::mf
