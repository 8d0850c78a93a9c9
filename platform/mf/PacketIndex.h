// PacketIndex.h - for every packet of the audio stream, its presentation time and the exact
// sample frame at which its output ends in a decode from the start. ASF timestamps are whole
// milliseconds and cannot place a frame exactly; this index can.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CodecRules.h"
#include "FfmpegOwners.h"
#include "PacketTable.h"
#include "platform/mf.h"

namespace vivuruv::mf {

class Demuxer;
class StreamDecoder;

// Where each packet's output ends in a decode from the start, shared by the reader's own
// decode and by the index so that the two agree by construction. Codecs whose packets state
// their length are anchored to that length once the decoder's start-up (its skipped first
// frames) is behind; the others simply follow on.
class LinearPlanner {
  public:
    LinearPlanner(const CodecRules& rules, const AVStream& stream)
        : rules_(&rules), stream_(&stream) {}
    // The anchor for the next packet, given its header length, its container time and the
    // end decoded so far.
    std::optional<int64_t> Next(int64_t nominal, int64_t pts, std::optional<int64_t> decodedEnd);
    // True while the next packet's end can only be learnt by decoding it.
    bool NeedsDecoding() const { return !expected_.has_value(); }

  private:
    int64_t LostBefore(int64_t nominal, int64_t pts) const;

    const CodecRules* rules_;
    const AVStream* stream_;
    int64_t packets_ = 0;
    std::optional<int64_t> expected_;
    int64_t expectedPts_ = AV_NOPTS_VALUE;  // where the next packet's time should be
};

// Where packet headers state lengths, the index reads them through a demuxer of its own,
// as far as a seek needs, so that a seek into the first minutes of a long recording reads
// only those. Where they do not, only a decode from the start can tell, and the index learns
// from the reader's own decode instead of decoding the file a second time.
class PacketIndex {
  public:
    using Entry = PacketTable::Entry;

    // An index that reads the source that reader reads, through a demuxer of its own; path
    // names it, as for reader.
    static HRESULT Open(const std::string& path, const Demuxer& reader,
                        std::unique_ptr<PacketIndex>& index);
    // An index that only learns: from Learn and LearnedAll.
    static std::unique_ptr<PacketIndex> Learning();
    ~PacketIndex();

    bool learning() const { return learning_; }
    // Packet k of a decode from the start ended at end; packets already known stay as they
    // are.
    void Learn(size_t k, int64_t pts, int size, int64_t end);
    // A decode reached the end of the stream, where its output ended at end (what the
    // decoder held back included).
    void LearnedAll(int64_t end) {
        complete_ = true;
        streamEnd_ = end;
        entries_.ShrinkToFit();
    }
    // Where the output of the whole stream ends, once a decode has shown it.
    std::optional<int64_t> streamEnd() const { return streamEnd_; }

    // Reads on until a packet's output ends after position and one more packet is known, or
    // to the end of the stream. A learning index reads nothing.
    HRESULT ExtendPast(int64_t position);
    // Reads on until the index holds packet k, or to the end of the stream.
    HRESULT ExtendTo(size_t k);
    // Whether every packet of the stream is known.
    bool complete() const { return complete_; }

    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    Entry operator[](size_t k) const { return entries_[k]; }
    int64_t StartOf(size_t k) const { return k == 0 ? 0 : entries_[k - 1].end; }
    // Bytes the index holds for its packets.
    size_t MemoryBytes() const { return entries_.MemoryBytes(); }
    // The first packet whose output ends after position, or the last one known.
    size_t PacketAt(int64_t position) const;
    // The packet read back after a demuxer seek, found by its time and size.
    std::optional<size_t> Find(int64_t pts, int size) const;

  private:
    PacketIndex();
    HRESULT ReadOne();
    void Append(int64_t pts, int size, int64_t end);

    std::unique_ptr<Demuxer> demuxer_;
    std::unique_ptr<StreamDecoder> decoder_;
    std::optional<LinearPlanner> planner_;
    PacketPtr packet_;
    PacketTable entries_;
    int64_t end_ = 0;
    bool complete_ = false;
    bool learning_ = false;
    std::optional<int64_t> streamEnd_;
};

}  // namespace vivuruv::mf
