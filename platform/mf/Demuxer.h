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
    // failure status only when reading the file itself fails. After a read of the file that
    // failed, the next call reads on after the last packet handed out once the file reads
    // again.
    HRESULT ReadPacket(AVPacket& packet);

    // Moves to a presentation time of the audio stream (its own time base), at or before it.
    HRESULT SeekTo(int64_t pts);

    // The last read of the file failed (also where Open failed for it).
    bool readFailed() const { return io_ && Source::ReadFailure(*io_) != 0; }

  private:
    HRESULT ProbeContainer(const std::string& path, const AVInputFormat*& container);
    HRESULT ReadHeader(const std::string& path, const AVInputFormat* container);
    HRESULT FindAudioStream();
    // S_FALSE where FFmpeg found the end of the file; the read fault where it stopped at a
    // read of the file that failed.
    HRESULT Ended();
    HRESULT ReadNext(AVPacket& packet);
    // After a failed read: the container read again up to the last packet handed out.
    HRESULT Resume(AVPacket& packet);

    std::shared_ptr<const Source> source_;
    IoContextPtr io_;  // declared first: the container, which reads through it, goes first
    FormatContextPtr format_;
    int audioIndex_ = -1;
    int64_t dataOffset_ = 0;
    // The last packet handed out since the last move (none: pts AV_NOPTS_VALUE), and that
    // move's time (none: the stream's start), from which a failed read is read again.
    struct Handed {
        int64_t pts = AV_NOPTS_VALUE;
        int64_t pos = -1;
        int size = 0;
    };
    Handed last_;
    // Reads from where the container landed on to wanted; false where it is not found.
    bool ReadOnTo(AVPacket& packet, const Handed& wanted);
    int64_t movedTo_ = AV_NOPTS_VALUE;
    bool failed_ = false;  // the container stopped at a failed read of the file
};

// The HRESULT for an FFmpeg error that came from reading the file (errno-based codes).
HRESULT StatusFromIoError(int error);

}  // namespace vivuruv::mf
