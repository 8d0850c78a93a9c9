// Source.h - the recording, opened once. Everything that reads it (the demuxer of the
// reader, the one that builds its packet index) reads through this one descriptor at its own
// position, so that a file renamed, replaced or truncated under the same name while it is
// open is still the file that was opened, or ends; it never becomes another file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "FfmpegOwners.h"
#include "platform/mf.h"

namespace vivuruv::mf {

class Source : public std::enable_shared_from_this<Source> {
  public:
    // Opens path (UTF-8) for reading without ever blocking. Statuses:
    //   HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)  no such file
    //   E_ACCESSDENIED                            the file cannot be read
    //   MF_E_UNSUPPORTED_BYTESTREAM_TYPE          not a regular file (a folder, a device, a FIFO)
    static HRESULT Open(const std::string& path, std::shared_ptr<const Source>& source);
    ~Source();
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    // The size when it was opened.
    uint64_t size() const { return size_; }
    // Reads up to size bytes at offset; the count read, 0 at the end, or a negative errno. A
    // read interrupted by a signal is made again.
    int64_t ReadAt(int64_t offset, uint8_t* data, int size) const;

    // A reader of its own over this source, for one FFmpeg demuxer.
    HRESULT MakeIo(IoContextPtr& io) const;
    // The errno of the last read of the file through io (one MakeIo made) when it failed, else
    // 0. FFmpeg takes a failed read for the end of the file; this tells the two apart.
    static int ReadFailure(const AVIOContext& io);

  private:
    Source(int descriptor, uint64_t size) : descriptor_(descriptor), size_(size) {}

    int descriptor_;
    uint64_t size_;
};

}  // namespace vivuruv::mf
