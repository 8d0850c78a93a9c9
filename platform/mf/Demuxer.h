// Demuxer.h - a local file opened for its first audio stream, with the refusals that keep a
// crafted file away from the network, from other files and from decoders we do not trust.
#pragma once

#include <cstdint>
#include <string>

#include "FfmpegOwners.h"
#include "Source.h"
#include "platform/mf.h"

namespace vivuruv::mf {

class Demuxer {
  public:
    // Reads the container of an opened source and finds its first audio stream; name (the
    // path, UTF-8) only helps to tell the container. Statuses:
    //   MF_E_UNSUPPORTED_BYTESTREAM_TYPE          not a container we open (asf, wav, mp3)
    //   MF_E_INVALID_FILE_FORMAT                  a known container whose header is rejected
    //   MF_E_DRM_UNSUPPORTED                      the content is encrypted
    //   MF_E_INVALIDSTREAMNUMBER                  no audio stream
    HRESULT Open(std::shared_ptr<const Source> source, const std::string& name);

    AVFormatContext* format() const { return format_.get(); }
    AVStream* audio() const { return format_->streams[audioIndex_]; }
    int audioIndex() const { return audioIndex_; }
    uint64_t fileSize() const { return source_->size(); }
    const std::shared_ptr<const Source>& source() const { return source_; }
    // Where the first data packet begins, for a duration estimated from the bit rate.
    int64_t dataOffset() const { return dataOffset_; }

    // Reads the next packet of the audio stream. S_OK with a packet; S_FALSE at the end of
    // the data (also when the file ends early or its tail is unreadable as packets); a
    // failure status only when reading the file itself fails.
    HRESULT ReadPacket(AVPacket& packet);

    // Moves to a presentation time of the audio stream (its own time base), at or before it.
    HRESULT SeekTo(int64_t pts);

  private:
    HRESULT ProbeContainer(const std::string& path, const AVInputFormat*& container);
    HRESULT ReadHeader(const std::string& path, const AVInputFormat* container);
    HRESULT FindAudioStream();

    std::shared_ptr<const Source> source_;
    IoContextPtr io_;  // declared first: the container, which reads through it, goes first
    FormatContextPtr format_;
    int audioIndex_ = -1;
    int64_t dataOffset_ = 0;
};

// The HRESULT for an FFmpeg error that came from reading the file (errno-based codes).
HRESULT StatusFromIoError(int error);

}  // namespace vivuruv::mf
