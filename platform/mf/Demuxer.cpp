#include "Demuxer.h"

#include "CodecRules.h"
#include "Hooks.h"

#include <algorithm>
#include <cerrno>

extern "C" {
#include <libavutil/avstring.h>
}

namespace vivuruv::mf {
namespace {

// The recording is read through its opened source only: a reference inside a container (an
// ASF redirector, a playlist) must not make FFmpeg open another file or a network address,
// so a nested open finds no protocol it may use.
constexpr const char* kProtocols = "none";
// The containers of Windows Media Audio and the two the platform also opens.
constexpr const char* kContainers = "asf,wav,mp3";

bool IsAllowedContainer(const char* name) {
    // FFmpeg names some demuxers with several comma-separated aliases; its own list match is
    // the one its format_whitelist check applies, so the two cannot disagree.
    return av_match_list(name, kContainers, ',') > 0;
}

std::string FileUrl(const std::string& path) {
    // The name only helps to tell the container by its extension; the explicit protocol keeps
    // a path with a colon ("take:2.wma") from reading as another kind of address.
    return "file:" + path;
}

}  // namespace

HRESULT StatusFromIoError(int error) {
    switch (error) {
        case AVERROR(ENOENT):
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        case AVERROR(EACCES):
        case AVERROR(EPERM):
            return E_ACCESSDENIED;
        case AVERROR(ENOMEM):
            return E_OUTOFMEMORY;
        default:
            return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
    }
}

HRESULT Demuxer::Open(std::shared_ptr<const Source> source, const std::string& name) {
    source_ = std::move(source);
    HRESULT hr = source_->MakeIo(io_);
    if (FAILED(hr)) {
        return hr;
    }
    const AVInputFormat* container = nullptr;
    hr = ProbeContainer(name, container);
    if (FAILED(hr)) {
        return hr;
    }
    hr = ReadHeader(name, container);
    if (FAILED(hr)) {
        return hr;
    }
    return FindAudioStream();
}

HRESULT Demuxer::ProbeContainer(const std::string& path, const AVInputFormat*& container) {
    // Probing on our own, before the container is opened, tells "not a container we know"
    // (refused as an unsupported byte stream) from "a broken header" (an invalid file).
    const int score =
        av_probe_input_buffer2(io_.get(), &container, FileUrl(path).c_str(), nullptr, 0, 0);
    if (score < 0 || container == nullptr || !IsAllowedContainer(container->name)) {
        return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
    }
    return S_OK;
}

HRESULT Demuxer::ReadHeader(const std::string& path, const AVInputFormat* container) {
    AVFormatContext* format = avformat_alloc_context();
    if (format == nullptr) {
        return E_OUTOFMEMORY;
    }
    format->pb = io_.get();
    Dictionary options;
    options.Set("protocol_whitelist", kProtocols);
    options.Set("format_whitelist", kContainers);
    // Nothing the demuxer opens may decode: stream probing stays off (no
    // avformat_find_stream_info), and this list guards any decoder FFmpeg opens anyway.
    options.Set("codec_whitelist", "");
    const int error =
        avformat_open_input(&format, FileUrl(path).c_str(), container, options.address());
    if (error < 0) {
        // avformat_open_input has freed the context; the file stays ours to close.
        return error == AVERROR(ENOMEM) ? E_OUTOFMEMORY : MF_E_INVALID_FILE_FORMAT;
    }
    format_.reset(format);
    dataOffset_ = avio_tell(io_.get());
    // FFmpeg reads the ASF content encryption objects into this key; the audio behind them
    // cannot be decoded, so the file is refused at open rather than read as noise or silence.
    if (av_dict_get(format_->metadata, "encryption", nullptr, 0) != nullptr) {
        return MF_E_DRM_UNSUPPORTED;
    }
    return S_OK;
}

HRESULT Demuxer::FindAudioStream() {
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
        AVStream* stream = format_->streams[i];
        if (audioIndex_ < 0 && stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            audioIndex_ = static_cast<int>(i);
        } else {
            // Video beside the audio (a .wmv) or a second audio stream is never read.
            stream->discard = AVDISCARD_ALL;
        }
    }
    if (audioIndex_ < 0) {
        return MF_E_INVALIDSTREAMNUMBER;
    }
    const AVCodecParameters& audio = *format_->streams[audioIndex_]->codecpar;
    const CodecRules* rules = CodecRules::For(audio.codec_id);
    if (rules != nullptr && (audio.sample_rate <= 0 || audio.ch_layout.nb_channels <= 0)) {
        // A container without a format header (plain MPEG audio) states rate and channels
        // only in its frames: FFmpeg decodes a few to learn them, with the stream's own
        // allowed decoder and no other.
        av_freep(&format_->codec_whitelist);
        format_->codec_whitelist = av_strdup(rules->decoderNames());
        if (format_->codec_whitelist == nullptr) {
            return E_OUTOFMEMORY;
        }
        if (avformat_find_stream_info(format_.get(), nullptr) < 0 || audio.sample_rate <= 0 ||
            audio.ch_layout.nb_channels <= 0) {
            return MF_E_INVALID_FILE_FORMAT;
        }
    }
    return S_OK;
}

HRESULT Demuxer::ReadPacket(AVPacket& packet) {
    if (failed_) {
        const HRESULT hr = Resume(packet);
        if (hr != S_OK) {
            return hr;
        }
    }
    return ReadNext(packet);
}

HRESULT Demuxer::ReadNext(AVPacket& packet) {
    // Bounds the resynchronisation over damaged container data, so that a file of garbage
    // ends the stream instead of spinning.
    int damaged = 0;
    for (;;) {
        av_packet_unref(&packet);
        const int error = ReadFrame(format_.get(), &packet);
        if (error == AVERROR_EOF) {
            return Ended();
        }
        if (error == AVERROR_INVALIDDATA || error == AVERROR(EAGAIN)) {
            if (++damaged > 64 || avio_feof(io_.get())) {
                return Ended();
            }
            continue;
        }
        if (error < 0) {
            // A file cut short reads as end of file; anything else is the file failing us,
            // and the packet it was reading is lost with it: the next read finds it again.
            if (avio_feof(io_.get())) {
                return Ended();
            }
            failed_ = true;
            return StatusFromIoError(error);
        }
        if (Source::ReadFailure(*io_) != 0) {
            // FFmpeg fills what a failed read left out of a packet with zeros.
            av_packet_unref(&packet);
            return Ended();
        }
        if (packet.stream_index == audioIndex_) {
            last_ = {packet.pts, packet.pos, packet.size};
            return S_OK;
        }
    }
}

HRESULT Demuxer::Ended() {
    // FFmpeg ends the file at the first read that fails, as it does where the file ends: a
    // recording whose reads fail must not look shorter than it is.
    if (Source::ReadFailure(*io_) == 0) {
        return S_FALSE;
    }
    failed_ = true;
    return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
}

HRESULT Demuxer::Resume(AVPacket& packet) {
    // FFmpeg stopped partway through a container packet: the packets are found again from a
    // little before the last one handed out, from a little further back each time the seek
    // lands after it, and read on after it.
    const int64_t start = audio()->start_time != AV_NOPTS_VALUE ? audio()->start_time : 0;
    const Handed wanted = last_;
    const int64_t moved = movedTo_;
    if (wanted.pts == AV_NOPTS_VALUE) {
        // Nothing handed out since the last move: that move again.
        const HRESULT hr = SeekTo(moved != AV_NOPTS_VALUE ? moved : start);
        if (SUCCEEDED(hr) && Source::ReadFailure(*io_) == 0) {
            return S_OK;
        }
        failed_ = true;
        return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
    }
    const int64_t second = av_rescale_q(1, AVRational{1, 1}, audio()->time_base);
    constexpr int kTries = 8;
    int64_t margin = 0;
    for (int tries = 0; tries < kTries; ++tries) {
        const HRESULT hr = SeekTo(std::max(wanted.pts - margin, start));
        movedTo_ = moved;
        if (SUCCEEDED(hr) && ReadOnTo(packet, wanted)) {
            last_ = wanted;
            return S_OK;
        }
        if (Source::ReadFailure(*io_) != 0) {
            break;
        }
        margin = margin > 0 ? margin * 2 : second;
    }
    av_packet_unref(&packet);
    last_ = wanted;
    failed_ = true;
    return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
}

bool Demuxer::ReadOnTo(AVPacket& packet, const Handed& wanted) {
    for (;;) {
        av_packet_unref(&packet);
        if (ReadFrame(format_.get(), &packet) < 0) {
            return false;
        }
        if (packet.stream_index != audioIndex_) {
            continue;
        }
        if (packet.pts == AV_NOPTS_VALUE || packet.pts > wanted.pts) {
            return false;  // landed after it
        }
        // Found by its time, place and size.
        if (packet.pts == wanted.pts && packet.pos == wanted.pos && packet.size == wanted.size) {
            av_packet_unref(&packet);
            return true;
        }
    }
}

HRESULT Demuxer::SeekTo(int64_t pts) {
    failed_ = false;
    last_ = {};
    movedTo_ = pts;
    // FFmpeg keeps a failed read in the reader and answers it again at the end of the data.
    io_->error = 0;
    int error = av_seek_frame(format_.get(), audioIndex_, pts, AVSEEK_FLAG_BACKWARD);
    if (error < 0) {
        // Without an index some containers only seek by a time range.
        error = avformat_seek_file(format_.get(), audioIndex_, INT64_MIN, pts, pts, 0);
    }
    return error < 0 ? HRESULT_FROM_WIN32(ERROR_READ_FAULT) : S_OK;
}

}  // namespace vivuruv::mf
