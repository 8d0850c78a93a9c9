// Demuxer.h - a local file opened for its first audio stream, with the refusals that keep a
// crafted file away from the network, from other files and from decoders we do not trust.
#pragma once

#include <cstdint>
#include <string>

#include "FfmpegOwners.h"
#include "platform/mf.h"

namespace vivuruv::mf {

class Demuxer {
  public:
    // Opens path (UTF-8) and finds its first audio stream. Statuses:
    //   HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)  no such file
    //   E_ACCESSDENIED                            the file cannot be read
    //   MF_E_UNSUPPORTED_BYTESTREAM_TYPE          not a container we open (asf, wav, mp3)
    //   MF_E_INVALID_FILE_FORMAT                  a known container whose header is rejected
    //   MF_E_DRM_UNSUPPORTED                      the content is encrypted
    //   MF_E_INVALIDSTREAMNUMBER                  no audio stream
    HRESULT Open(const std::string& path);

    AVFormatContext* format() const { return format_.get(); }
    AVStream* audio() const { return format_->streams[audioIndex_]; }
    int audioIndex() const { return audioIndex_; }
    uint64_t fileSize() const { return fileSize_; }
    // Whether other names the same file as this one (the same file system object).
    bool SameFileAs(const Demuxer& other) const {
        return device_ == other.device_ && inode_ == other.inode_;
    }
    // Where the first data packet begins, for a duration estimated from the bit rate.
    int64_t dataOffset() const { return dataOffset_; }

    // Reads the next packet of the audio stream. S_OK with a packet; S_FALSE at the end of
    // the data (also when the file ends early or its tail is unreadable as packets); a
    // failure status only when reading the file itself fails.
    HRESULT ReadPacket(AVPacket& packet);

    // Moves to a presentation time of the audio stream (its own time base), at or before it.
    HRESULT SeekTo(int64_t pts);

  private:
    HRESULT OpenFile(const std::string& path);
    HRESULT ProbeContainer(const std::string& path, const AVInputFormat*& container);
    HRESULT ReadHeader(const std::string& path, const AVInputFormat* container);
    HRESULT FindAudioStream();

    IoContextPtr io_;  // declared first: the container, which reads through it, goes first
    FormatContextPtr format_;
    int audioIndex_ = -1;
    uint64_t fileSize_ = 0;
    uint64_t device_ = 0;
    uint64_t inode_ = 0;
    int64_t dataOffset_ = 0;
};

// The HRESULT for an FFmpeg error that came from reading the file (errno-based codes).
HRESULT StatusFromIoError(int error);

}  // namespace vivuruv::mf
