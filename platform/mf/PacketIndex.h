// PacketIndex.h - for every packet of the audio stream, its presentation time and the exact
// sample frame at which its output ends in a decode from the start. ASF timestamps are whole
// milliseconds and cannot place a frame exactly; this index can.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "CodecRules.h"
#include "FfmpegOwners.h"
#include "LosslessPackets.h"
#include "PacketTable.h"
#include "platform/mf.h"

namespace vivuruv::mf {

class AsfObjectReader;
struct AsfObject;
class Demuxer;
class StreamDecoder;

// Where each packet's output ends in a decode from the start, shared by the reader's own
// decode and by the index so that the two agree by construction. Codecs whose packets state
// their length are anchored to that length once the decoder's start-up (its skipped first
// frames) is behind; the others simply follow on.
class LinearPlanner {
  public:
    LinearPlanner(const CodecRules& rules, const AVStream& stream);
    // The anchor for the next packet, given the packet (its container time), its header length
    // and the end decoded so far.
    std::optional<int64_t> Next(const AVPacket& packet, int64_t nominal,
                                std::optional<int64_t> decodedEnd);
    // True while the next packet's end can only be learnt by decoding it.
    bool NeedsDecoding() const { return !expected_.has_value(); }
    // How many of each packet's first bytes tell its length from here on, where the rest of
    // it is of no use (WMA Lossless past the decoder's start-up); 0 where all of it is needed.
    int FrontBytes() const;
    // Next for a packet of which only FrontBytes were read: its time, its size and those.
    std::optional<int64_t> NextFront(int64_t pts, int size, std::span<const uint8_t> front);
    // True once the headers stopped telling (WMA Lossless whose packets do not fit the
    // rule, WMA Pro whose frames the walker cannot follow): from then on no packet is
    // anchored, and only a decode from the start places them.
    bool broken() const {
        return countOff_ || (lossless_ && lossless_->broken()) || (pro_ && !pro_->following());
    }
    // Whether a decode flushed before the last packet planned gives all of its audio from
    // where its frames begin (WMA Lossless whose header says so); false where not known.
    bool decodableFromLast() const { return lossless_ && lossless_->decodableFromLast(); }
    // Places the next packet, whose time is pts, from start on, as if a decode from the start
    // had led up to it: for an index that begins far into the stream.
    void ResumeAt(int64_t start, int64_t pts) {
        packets_ = std::max<int64_t>(packets_, 1);
        expected_ = start;
        expectedPts_ = pts;
    }

  private:
    int64_t LostBefore(int64_t nominal, int64_t pts) const;
    // Where the packet after one at pts, of length (in the stream's time base), should lie.
    void ExpectAfter(int64_t pts, int64_t length);
    // A length in sample frames in the stream's time base.
    int64_t InTimeBase(int64_t samples);
    std::optional<int64_t> Place(int64_t pts, int64_t nominal, std::optional<int64_t> decodedEnd);

    const CodecRules* rules_;
    const AVStream* stream_;
    // Whether the stream's headers tell packet lengths at all: worked out once, as nothing the
    // demuxer reads later changes what it depends on.
    bool told_ = false;
    std::optional<LosslessPacketCounter> lossless_;  // for WMA Lossless, whose packets tell
                                                     // their length with the packet before
    // For WMA Pro, whose packets tell what the decoder puts out together with every packet
    // before.
    std::optional<ProFrameWalker> pro_;
    // The Lossless and Pro counts cover the decoder's start-up, which the first packets'
    // decode must bear out, or they are off.
    int64_t counted_ = 0;
    bool countOff_ = false;
    int64_t packets_ = 0;
    std::optional<int64_t> expected_;
    int64_t expectedPts_ = AV_NOPTS_VALUE;  // where the next packet's time should be
    int64_t lastPtsEnd_ = AV_NOPTS_VALUE;   // the last packet's time and length
    // A packet's length in the stream's time base, kept for the next packet of the same
    // length at the same rate: most packets are, and the rescaling is a call a packet.
    struct Rescaled {
        int64_t samples = -1;
        int rate = 0;
        AVRational timeBase{0, 1};
        int64_t length = 0;
    };
    Rescaled rescaled_;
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
    // An index of the packets from a little before position on, for streams whose packets
    // all hold one length of audio and that the container lays out a fixed number to each of
    // its fixed-size packets (WMA v1/v2 as FFmpeg's encoder writes them): where a packet lies
    // in the file then tells how many came before it and so where its audio starts, and the
    // demuxer seeks there by time, so that a far seek into a long recording reads a few
    // packets instead of every one before it. The layout is learnt from the stream's first
    // packets, and the packets found must bear it out. S_FALSE, and no index, where they do
    // not: an index from the start serves then. A read of the file that fails is answered as
    // the failure, and tells nothing of the layout.
    // With through (the reader's own demuxer), the packets near position are read through
    // it, so that a far seek costs one demuxer seek: they stay held (Held) until Release, and
    // that demuxer reads on after the last of them. Without, through the index's own.
    static HRESULT OpenNear(const std::string& path, const Demuxer& reader, int64_t position,
                            Demuxer* through, std::unique_ptr<PacketIndex>& index);
    // Moves an index made by OpenNear to a little before another position, reading the
    // packets there, through through as for OpenNear, in place of those it knew. S_FALSE
    // when the layout does not hold there; the index is then of no more use. After a failure
    // (a read of the file) it is of no more use either, but one made anew may serve.
    HRESULT MoveNear(int64_t position, Demuxer* through);
    // Packet k as read through the reader's demuxer by the last OpenNear or MoveNear, with
    // every packet after it that the index knows: the reader's demuxer lies after the last
    // one. Null once released or when the index read further on its own.
    const AVPacket* Held(size_t k) const {
        return reading_ != nullptr && held_.size() == entries_.size() && k < held_.size()
                   ? held_[k].get()
                   : nullptr;
    }
    // Hands packet k as Held into first and every later one into after, and releases the
    // reader's demuxer. False, handing nothing over, when packet k is not held.
    bool TakeHeld(size_t k, AVPacket& first, std::deque<PacketPtr>& after);
    // The reader's demuxer is the reader's again: the index reads on through its own.
    void Release();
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
    // Whether the headers stopped placing packets before the end (WMA Lossless that does not
    // fit its rule): what the index knows is exact, but only a decode from the start places
    // the packets after it.
    bool broken() const { return broken_; }
    // Keeps what a broken index knows and learns the packets after it, as a learning index,
    // but only from a decode from the start: what the decoder gives after a packet the
    // headers could not place may depend on all it decoded before, which no flush
    // reproduces.
    void LearnOn();
    bool learnsFromTheStartOnly() const { return fromTheStartOnly_; }

    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    Entry operator[](size_t k) const { return entries_[k]; }
    int64_t StartOf(size_t k) const { return k == 0 ? firstStart_ : entries_[k - 1].end; }
    // Whether the index begins far into the stream (OpenNear), not at its first packet.
    bool island() const { return island_; }
    // How far before its target an index made by OpenNear or MoveNear begins at least.
    int64_t HeadStart() const;
    // Packets read through the index's own demuxers in this process, for tests that show
    // how much of a recording a seek read.
    static uint64_t PacketsRead();
    // Bytes the index holds for its packets.
    size_t MemoryBytes() const { return entries_.MemoryBytes(); }
    // The first packet whose output ends after position, or the last one known.
    size_t PacketAt(int64_t position) const;
    // The packet read back after a demuxer seek, found by its time and size.
    std::optional<size_t> Find(int64_t pts, int size) const;
    // The last packet, at or before packet k, from which a flushed decoder gives every frame
    // begun in it as a decode from the start does (WMA Lossless headers say which), and whose
    // frames begin at or before position; none where the headers did not say.
    std::optional<size_t> DecodableFrom(size_t k, int64_t position) const;

  private:
    PacketIndex();
    HRESULT Prepare(const std::string& path, const Demuxer& reader);
    HRESULT ReadOne();
    void ReadDirectly(const Demuxer& reader);
    HRESULT ReadDirect(AsfObject& front);
    HRESULT PlaceFront(const AsfObject& front);
    HRESULT Completed();
    HRESULT Rescan();
    Demuxer& Reading() const { return reading_ != nullptr ? *reading_ : *demuxer_; }
    void Hold();
    HRESULT CatchUp();
    // How the stream's packets lie in the file, learnt from the packets read so far.
    struct Layout {
        int64_t first = 0;       // where the first packet lies in the file
        int64_t spacing = 0;     // the container's packet size
        int64_t per = 0;         // stream packets to each container packet
        int64_t samples = 0;     // the audio of each stream packet
        int64_t origin = 0;      // where the n-th packet starts: origin + n * samples
        int64_t lag = 0;         // how far a packet's time lies after its start, at first
        int64_t learnedEnd = 0;  // the end of the first packets, from which it was learnt
        int64_t seen = 0;        // where the index last landed, and the lag there
        int64_t lagSeen = 0;
        // The lag expected near position: times drift from the audio where a recording was
        // joined, the more the more joins.
        int64_t LagNear(int64_t position) const;
        int64_t StartOf(int64_t pos, int64_t nth) const;
    };
    bool LearnLayout(const std::vector<int64_t>& positions, Layout& layout) const;
    int64_t TimeInSamples(int64_t pts) const;
    HRESULT LandNear(int64_t position);
    // Whether the times of packets landed on, lag samples after where the layout puts their
    // audio, ran ahead since the stream's first packets.
    bool LeaptAhead(const Layout& layout, int64_t lag) const;
    // Moves the demuxer it reads through to pts: S_FALSE where it cannot go there, the read
    // fault where the file did not read.
    HRESULT MoveReadingTo(int64_t pts);
    HRESULT LandOnContainerPacket(int64_t pts, const Layout& layout, int64_t& start, bool& whole);
    bool Keep();
    HRESULT StartAt(const Layout& layout, int64_t start);
    HRESULT ConfirmLayout(const Layout& layout);
    void Append(int64_t pts, int size, int64_t end);
    void NoteDecodable();

    std::unique_ptr<Demuxer> demuxer_;
    // The packets read straight from the file instead, while that reading is sure to give
    // what the demuxer gives.
    std::unique_ptr<AsfObjectReader> direct_;
    std::unique_ptr<StreamDecoder> decoder_;
    std::optional<LinearPlanner> planner_;
    PacketPtr packet_;
    PacketTable entries_;
    int64_t end_ = 0;
    bool complete_ = false;
    bool broken_ = false;
    bool fromTheStartOnly_ = false;
    bool learning_ = false;
    bool island_ = false;
    std::optional<Layout> layout_;  // of an index made by OpenNear
    int64_t firstStart_ = 0;        // where the first packet known starts
    std::optional<int64_t> streamEnd_;
    Demuxer* reading_ = nullptr;    // the reader's demuxer, while the index reads through it
    std::vector<PacketPtr> held_;   // what it read there, from its first packet on
    std::deque<PacketPtr> landed_;  // read where a demuxer seek landed, before the index takes them
    std::vector<bool> decodable_;   // for the first packets, whether DecodableFrom may give them
    bool behind_ = false;           // its own demuxer is not where its reading stopped
};

}  // namespace vivuruv::mf
