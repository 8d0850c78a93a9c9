#include "StreamDecoder.h"

#include <algorithm>
#include <utility>

extern "C" {
#include <libavutil/intreadwrite.h>
}

namespace vivuruv::mf {

void ChunkQueue::Grow() {
    // A packet's frames and a few pieces of silence: eight hold what most packets give.
    std::vector<Chunk> larger(std::max<size_t>(slots_.size() * 2, 8));
    for (size_t i = 0; i < count_; ++i) {
        larger[i] = std::move(slots_[(head_ + i) & (slots_.size() - 1)]);
    }
    slots_ = std::move(larger);
    head_ = 0;
}

HRESULT StreamDecoder::Open(const AVStream& stream, std::unique_ptr<StreamDecoder>& decoder) {
    const CodecRules* rules = CodecRules::For(stream.codecpar->codec_id);
    if (rules == nullptr) {
        return MF_E_TOPO_CODEC_NOT_FOUND;
    }
    std::unique_ptr<StreamDecoder> made(new StreamDecoder(stream, *rules));
    const HRESULT hr = made->OpenContext();
    if (SUCCEEDED(hr)) {
        decoder = std::move(made);
    }
    return hr;
}

StreamDecoder::StreamDecoder(const AVStream& stream, const CodecRules& rules)
    : stream_(stream),
      rules_(&rules),
      rate_(stream.codecpar->sample_rate),
      channels_(stream.codecpar->ch_layout.nb_channels),
      scratch_(av_frame_alloc()) {}

HRESULT StreamDecoder::OpenContext() {
    const AVCodec* codec = avcodec_find_decoder(stream_.codecpar->codec_id);
    if (codec == nullptr || scratch_ == nullptr) {
        return MF_E_TOPO_CODEC_NOT_FOUND;
    }
    CodecContextPtr context(avcodec_alloc_context3(codec));
    if (context == nullptr) {
        return E_OUTOFMEMORY;
    }
    if (avcodec_parameters_to_context(context.get(), stream_.codecpar) < 0) {
        return MF_E_INVALIDMEDIATYPE;
    }
    Dictionary options;
    // FFmpeg checks the name again, so a codec id mapped to another decoder cannot slip by.
    options.Set("codec_whitelist", rules_->decoderNames());
    // One thread: decoding stays on the caller's thread, as the reader promises.
    options.Set("threads", "1");
    // WMA v1/v2 skip the first two frames they decode, at the start and again after every
    // flush. After a flush the index places the output, and the skip would only throw away
    // two frames decoded for nothing on every seek: the decoder reports the skip instead, and
    // only a decoder that runs from the start applies it.
    manualSkip_ = stream_.codecpar->codec_id == AV_CODEC_ID_WMAV1 ||
                  stream_.codecpar->codec_id == AV_CODEC_ID_WMAV2;
    if (manualSkip_) {
        context->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
    }
    fromStart_ = true;
    skipLeft_ = 0;
    if (avcodec_open2(context.get(), codec, options.address()) < 0) {
        // The decoder refuses its own parameters: a damaged or unsupported header.
        return MF_E_TOPO_CODEC_NOT_FOUND;
    }
    context_ = std::move(context);
    drained_ = false;
    return S_OK;
}

FramePtr StreamDecoder::SpareFrame() {
    if (spares_.empty()) {
        FramePtr made(av_frame_alloc());
        if (!made) {
            throw std::bad_alloc();
        }
        return made;
    }
    FramePtr frame = std::move(spares_.back());
    spares_.pop_back();
    return frame;
}

void StreamDecoder::Recycle(FramePtr&& frame) {
    // A few are enough: a packet's frames are delivered before the next packet is decoded.
    constexpr size_t kSparesAtMost = 16;
    if (frame && spares_.size() < kSparesAtMost) {
        av_frame_unref(frame.get());
        spares_.push_back(std::move(frame));
    }
    frame.reset();
}

bool StreamDecoder::ReceiveFrames(HRESULT& status) {
    for (;;) {
        const int error = avcodec_receive_frame(context_.get(), scratch_.get());
        if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) {
            return true;
        }
        if (error < 0) {
            return false;
        }
        // A stream that changes its format mid-way would be delivered as garbage under the
        // output type agreed at open; refuse it instead. The format is the one at open: FFmpeg
        // rewrites the stream's parameters to those of the frame its parser saw last.
        if (scratch_->sample_rate != rate_ || scratch_->ch_layout.nb_channels != channels_) {
            av_frame_unref(scratch_.get());
            status = MF_E_FORMAT_CHANGE_NOT_SUPPORTED;
            return true;
        }
        const int skipped = SkippedOfFrame();
        if (scratch_->nb_samples > skipped) {
            // The frame filled joins the batch as it is, and a spare one is filled next: no
            // copy of the frame's fields for every frame.
            FramePtr next = SpareFrame();
            batchLength_ += scratch_->nb_samples - skipped;
            batch_.push_back({std::exchange(scratch_, std::move(next)), skipped});
        } else {
            av_frame_unref(scratch_.get());
        }
    }
}

int StreamDecoder::SkippedOfFrame() {
    if (manualSkip_ && (context_->flags2 & AV_CODEC_FLAG2_SKIP_MANUAL) != 0) {
        // The decoder reports its skip with the first frame after its start or a flush, and
        // then has none to report: asked on, it would attach a report of nothing to every
        // frame, an allocation a frame. Only a decoder running from the start applies it.
        const AVFrameSideData* side =
            av_frame_get_side_data(scratch_.get(), AV_FRAME_DATA_SKIP_SAMPLES);
        if (side != nullptr && side->size >= 4 && fromStart_) {
            skipLeft_ = int64_t{AV_RL32(side->data)};
        }
        context_->flags2 &= ~AV_CODEC_FLAG2_SKIP_MANUAL;
    }
    const int64_t skipped = std::min<int64_t>(skipLeft_, scratch_->nb_samples);
    skipLeft_ -= skipped;
    return static_cast<int>(skipped);
}

HRESULT StreamDecoder::DecodePacket(const AVPacket& packet, std::optional<int64_t> anchorEnd,
                                    int64_t nominal, ChunkQueue& out) {
    ClearBatch();
    HRESULT status = S_OK;
    bool rejected = avcodec_send_packet(context_.get(), &packet) < 0;
    if (!rejected) {
        rejected = !ReceiveFrames(status);
    } else {
        // The decoder may still hold frames of earlier packets; they come first.
        ReceiveFrames(status);
    }
    if (FAILED(status)) {
        return status;
    }
    std::optional<int64_t> lost;
    if (rejected && batch_.empty()) {
        // A packet the decoder rejects stands for its nominal length of silence, so that what
        // follows keeps its time; without headers that say, the length of the last packet.
        lost = nominal >= 0 ? nominal : lastBatch_;
    }
    return Place(anchorEnd, lost, out);
}

HRESULT StreamDecoder::Drain(ChunkQueue& out) {
    if (drained_) {
        return S_OK;
    }
    drained_ = true;
    ClearBatch();
    HRESULT status = S_OK;
    if (avcodec_send_packet(context_.get(), nullptr) >= 0) {
        ReceiveFrames(status);
    }
    if (FAILED(status)) {
        return status;
    }
    // What the decoder held back follows the last batch directly.
    return Place(std::nullopt, std::nullopt, out);
}

HRESULT StreamDecoder::Place(std::optional<int64_t> anchorEnd, std::optional<int64_t> lost,
                             ChunkQueue& out) {
    const int64_t length = batchLength_;
    if (length == 0) {
        // A decoder that holds output back gives it with a later packet, whose batch then
        // reaches back over this one. Only a rejected packet leaves a hole to fill, and right
        // after a flush there is nothing yet to keep aligned with.
        if (!lost || (anchorEnd && !end_)) {
            return S_OK;
        }
        const int64_t from = end_.value_or(0);
        const int64_t to = anchorEnd ? *anchorEnd : from + *lost;
        AppendSilence(from, to, out);
        end_ = std::max(from, to);
        return S_OK;
    }
    lastBatch_ = length;
    if (anchorEnd && !end_ && *anchorEnd - length < 0) {
        end_ = 0;  // nothing lies before the timeline's start
    }
    const int64_t start = anchorEnd ? *anchorEnd - length : end_.value_or(0);
    if (end_ && start > *end_) {
        AppendSilence(*end_, start, out);
    }
    int64_t position = start;
    for (Received& received : batch_) {
        FramePtr& frame = received.frame;
        Chunk chunk;
        chunk.start = position;
        chunk.offset = received.skipped;
        chunk.count = frame->nb_samples - received.skipped;
        position += chunk.count;
        if (end_ && chunk.start < *end_) {
            // Output that lands on audio already delivered is a repeat; drop its front.
            const int64_t cut = std::min<int64_t>(*end_ - chunk.start, chunk.count);
            chunk.offset += static_cast<int>(cut);
            chunk.count -= static_cast<int>(cut);
            chunk.start += cut;
        }
        if (chunk.count > 0) {
            chunk.frame = std::move(frame);
            out.push_back(std::move(chunk));
        } else {
            Recycle(std::move(frame));
        }
    }
    ClearBatch();
    end_ = std::max(end_.value_or(position), position);
    return S_OK;
}

void StreamDecoder::ClearBatch() {
    batch_.clear();
    batchLength_ = 0;
}

void StreamDecoder::AppendSilence(int64_t from, int64_t to, ChunkQueue& out) {
    // In pieces no longer than a large frame, so that one sample never grows without bound.
    constexpr int64_t kPiece = 8192;
    while (from < to) {
        Chunk chunk;
        chunk.start = from;
        chunk.count = static_cast<int>(std::min(kPiece, to - from));
        from += chunk.count;
        out.push_back(std::move(chunk));
    }
}

void StreamDecoder::Flush() {
    // After a flush the decoder skips again unless asked to report it.
    if (manualSkip_) {
        context_->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
    }
    avcodec_flush_buffers(context_.get());
    fromStart_ = false;
    skipLeft_ = 0;
    end_.reset();
    drained_ = false;
}

HRESULT StreamDecoder::Restart() {
    context_.reset();
    end_.reset();
    return OpenContext();
}

}  // namespace vivuruv::mf
