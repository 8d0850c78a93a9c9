// mf_testing.h - the test seam of the source reader, POSIX only: a test puts a scripted
// IMFSourceReader in place of the FFmpeg one, makes MFStartup fail, or fails a packet read or
// a read of the file, without the code under test knowing. The objects test_seams_mf provide
// it with definitions of their own of the product's four hooks (platform/mf/Hooks.h); the
// product has no such seam. Process-wide: a test
// sets it before it starts the code under test and restores it afterwards.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/mf.h"

namespace vivuruv::testing {

// Makes one reader for MFCreateSourceReaderFromURL. It receives the URL as given and hands
// out one reference in *reader; a failure status is returned by MFCreateSourceReaderFromURL
// unchanged (and *reader is then null).
using SourceReaderFactory = std::function<HRESULT(LPCWSTR url, IMFSourceReader** reader)>;

// MFCreateSourceReaderFromURL calls factory instead of opening the file; an empty one restores
// FFmpeg. The platform must still be started (MFStartup), as for a real reader.
void SetSourceReaderFactory(SourceReaderFactory factory);

// Makes the next MFStartup calls answer status (S_OK restores normal behaviour), for tests of
// a failed start. A failed MFStartup starts nothing.
void SetStartupStatus(HRESULT status);

// Makes the nth packet read from a recording from now on (1: the next one, by any reader or
// index) fail as a read error of the file does, with that packet lost; 0 fails none.
void FailPacketRead(int nth);

// How many packets have been read from recordings so far, by any reader or index, failed
// reads and reads at the end included.
uint64_t PacketReads();

// Makes reads of a recording's file fail as a failing disk does: from the first-th read from
// now on (1: the next one, by any reader or index), count reads (-1: every one until the next
// call) answer -1 with errno error; count 0 fails none.
void FailFileRead(int first, int count, int error);

}  // namespace vivuruv::testing
