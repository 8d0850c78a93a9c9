// StreamDecoder.h - the decoder of the audio stream and the placement of its output on the
// reader's timeline (sample frames from 0 = the first decoded sample).
//
// Every packet's output is one batch. Unanchored, a batch follows the previous one. Anchored,
// a batch ends where the packet index says that packet's output ends in a decode from the
// start: after a flush the decoder swallows its first frames, and this end-anchored placement
// is what puts the frames that do come out at their exact position. A gap before a batch (a
// packet the decoder rejected, or frames a damaged packet lost) is filled with silence, so
// that time stays aligned; an overlap is cut from the batch's front.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "CodecRules.h"
#include "FfmpegOwners.h"
#include "platform/mf.h"

namespace vivuruv::mf {

// A run of output sample frames: part of a decoded frame, or silence when frame is null.
struct Chunk {
    FramePtr frame;
    int64_t start = 0;  // timeline position of the first sample frame delivered
    int offset = 0;     // sample frames of frame skipped at its front
    int count = 0;      // sample frames delivered
    int64_t end() const { return start + count; }
};

// Chunks waiting to be delivered, first in first out, in one ring that grows only when more
// wait at once than ever before: a steady decode puts a packet's frames in and takes them out
// again without an allocation (a deque takes a new block every few frames and frees the old).
class ChunkQueue {
  public:
    bool empty() const { return count_ == 0; }
    size_t size() const { return count_; }
    Chunk& front() { return slots_[head_]; }
    const Chunk& front() const { return slots_[head_]; }
    Chunk& back() { return slots_[(head_ + count_ - 1) & (slots_.size() - 1)]; }
    const Chunk& back() const { return slots_[(head_ + count_ - 1) & (slots_.size() - 1)]; }
    void push_back(Chunk&& chunk) {
        if (count_ == slots_.size()) {
            Grow();
        }
        slots_[(head_ + count_) & (slots_.size() - 1)] = std::move(chunk);
        ++count_;
    }
    // The frame of the chunk taken out goes with it, unless the caller moved it away.
    void pop_front() {
        slots_[head_].frame.reset();
        head_ = (head_ + 1) & (slots_.size() - 1);
        --count_;
    }
    void clear() {
        while (!empty()) {
            pop_front();
        }
        head_ = 0;
    }

  private:
    [[gnu::cold, gnu::noinline]] void Grow();

    std::vector<Chunk> slots_;  // a power of two of them, or none
    size_t head_ = 0;
    size_t count_ = 0;
};

class StreamDecoder {
  public:
    // OpenDecoder: the allow-listed decoder for the stream. MF_E_TOPO_CODEC_NOT_FOUND when
    // the codec is not allowed or FFmpeg has no decoder for it.
    static HRESULT Open(const AVStream& stream, std::unique_ptr<StreamDecoder>& decoder);

    // Decodes one packet and appends its placed output to out. anchorEnd: where the output
    // must end, when the packet index knows. nominal: the packet's length in sample frames
    // from its headers, or -1. Fails only with MF_E_FORMAT_CHANGE_NOT_SUPPORTED, when the
    // stream changes its channel count or rate.
    HRESULT DecodePacket(const AVPacket& packet, std::optional<int64_t> anchorEnd, int64_t nominal,
                         ChunkQueue& out);
    // Sends the end of the stream and appends what the decoder still holds.
    HRESULT Drain(ChunkQueue& out);

    // Forgets the decoder's state (after a demuxer seek); the next batch is placed by its
    // anchor alone.
    void Flush();
    // Replaces the decoder by a fresh one and restarts the timeline at 0: the only way to
    // reproduce a decode from the start exactly for decoders whose state survives a flush.
    HRESULT Restart();

    // A delivered chunk's frame, for the decoder to fill again: frames are reused, not
    // allocated anew for every one decoded.
    void Recycle(FramePtr&& frame);

    // End of the output placed so far, when anything was placed since the last flush.
    std::optional<int64_t> end() const { return end_; }
    const CodecRules& rules() const { return *rules_; }

  private:
    StreamDecoder(const AVStream& stream, const CodecRules& rules);
    HRESULT OpenContext();
    // Receives every frame the decoder has ready; false when it rejected the data.
    bool ReceiveFrames(HRESULT& status);
    // The samples at the front of the frame just received that the start skip covers.
    int SkippedOfFrame();
    // Places batch_, the frames of one packet; lost: the length of silence a rejected packet
    // stands for.
    HRESULT Place(std::optional<int64_t> anchorEnd, std::optional<int64_t> lost, ChunkQueue& out);
    FramePtr SpareFrame();
    void ClearBatch();
    void AppendSilence(int64_t from, int64_t to, ChunkQueue& out);

    const AVStream& stream_;
    const CodecRules* rules_;
    // The stream's format when the decoder was made, which every frame must keep.
    const int rate_;
    const int channels_;
    CodecContextPtr context_;
    FramePtr scratch_;  // what the next receive fills, clean between receives
    // A frame of the packet at hand, and the samples at its front that the start skip covers.
    struct Received {
        FramePtr frame;
        int skipped = 0;
    };
    std::vector<Received> batch_;
    int64_t batchLength_ = 0;       // the sample frames of batch_ past the skips
    std::vector<FramePtr> spares_;  // frames delivered and given back, to fill again
    std::optional<int64_t> end_;
    int64_t lastBatch_ = 0;  // length of the last decoded batch: the guess for a lost packet
    bool drained_ = false;
    bool manualSkip_ = false;  // the decoder reports its start skip, which we apply
    bool fromStart_ = true;    // no flush since the decoder was opened
    int64_t skipLeft_ = 0;     // of the start skip, still to apply
};

}  // namespace vivuruv::mf
