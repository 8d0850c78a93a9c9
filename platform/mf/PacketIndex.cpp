#include "PacketIndex.h"

#include <algorithm>
#include <deque>

#include "Demuxer.h"
#include "StreamDecoder.h"

namespace vivuruv::mf {

std::optional<int64_t> LinearPlanner::Next(int64_t nominal, int64_t pts,
                                           std::optional<int64_t> decodedEnd) {
    ++packets_;
    if (!rules_->HasPacketLengths() || nominal < 0) {
        return std::nullopt;
    }
    if (!expected_) {
        // The first packets carry the decoder's start-up (a skipped start, a first superframe
        // that yields one frame less), which the headers do not show: they are decoded and
        // placed as they come, and the anchoring starts from where they ended.
        constexpr int64_t kStartupPackets = 4;
        if (packets_ <= kStartupPackets || !decodedEnd || *decodedEnd <= 0) {
            return std::nullopt;
        }
        expected_ = *decodedEnd;
    } else {
        *expected_ += LostBefore(nominal, pts);
    }
    *expected_ += nominal;
    if (pts != AV_NOPTS_VALUE) {
        expectedPts_ = pts + av_rescale_q(nominal, AVRational{1, stream_->codecpar->sample_rate},
                                          stream_->time_base);
    }
    return expected_;
}

int64_t LinearPlanner::LostBefore(int64_t nominal, int64_t pts) const {
    // Payloads whose container headers are damaged never reach us: the demuxer drops them.
    // Only the container's time shows the hole. It is whole milliseconds, so the hole is
    // rounded to whole frames, and times that run backwards or leap beyond reason are
    // damage themselves, not a hole.
    if (pts == AV_NOPTS_VALUE || expectedPts_ == AV_NOPTS_VALUE || pts <= expectedPts_) {
        return 0;
    }
    const int rate = stream_->codecpar->sample_rate;
    const int64_t hole = av_rescale_q(pts - expectedPts_, stream_->time_base, AVRational{1, rate});
    const int64_t frame = std::max<int64_t>(rules_->FrameLength(*stream_->codecpar, nominal), 1);
    constexpr int64_t kLongestHoleSeconds = 30;
    if (hole > kLongestHoleSeconds * rate) {
        return 0;
    }
    return (hole + frame / 2) / frame * frame;
}

HRESULT PacketIndex::Build(const std::string& path, PacketIndex& index) {
    Demuxer demuxer;
    HRESULT hr = demuxer.Open(path);
    if (FAILED(hr)) {
        return hr;
    }
    std::unique_ptr<StreamDecoder> decoder;
    hr = StreamDecoder::Open(*demuxer.audio(), decoder);
    if (FAILED(hr)) {
        return hr;
    }
    PacketPtr packet(av_packet_alloc());
    if (!packet) {
        return E_OUTOFMEMORY;
    }
    const AVCodecParameters& stream = *demuxer.audio()->codecpar;
    LinearPlanner planner(decoder->rules(), *demuxer.audio());
    std::vector<Entry> entries;
    std::deque<Chunk> discarded;
    int64_t end = 0;
    while ((hr = demuxer.ReadPacket(*packet)) == S_OK) {
        const int64_t nominal = decoder->rules().PacketSamples(stream, *packet);
        const bool decode = planner.NeedsDecoding();
        const std::optional<int64_t> anchor = planner.Next(nominal, packet->pts, decoder->end());
        if (decode) {
            hr = decoder->DecodePacket(*packet, anchor, nominal, discarded);
            if (FAILED(hr)) {
                return hr;
            }
            discarded.clear();
            end = decoder->end().value_or(0);
        } else {
            end = std::max(end, *anchor);
        }
        entries.push_back(Entry{packet->pts, packet->size, end});
    }
    if (FAILED(hr)) {
        return hr;
    }
    index.entries_ = std::move(entries);
    return S_OK;
}

size_t PacketIndex::PacketAt(int64_t position) const {
    const auto it = std::upper_bound(entries_.begin(), entries_.end(), position,
                                     [](int64_t p, const Entry& e) { return p < e.end; });
    return it == entries_.end() ? entries_.size() - 1 : size_t(it - entries_.begin());
}

std::optional<size_t> PacketIndex::Find(int64_t pts, int size) const {
    // Times rise through the stream, so a binary search finds the candidates; payloads that
    // share a time are told apart by their size.
    auto it = std::lower_bound(entries_.begin(), entries_.end(), pts,
                               [](const Entry& e, int64_t p) { return e.pts < p; });
    for (; it != entries_.end() && it->pts == pts; ++it) {
        if (it->size == size) {
            return size_t(it - entries_.begin());
        }
    }
    // A stream whose times do not rise: look at every packet.
    for (size_t k = 0; k < entries_.size(); ++k) {
        if (entries_[k].pts == pts && entries_[k].size == size) {
            return k;
        }
    }
    return std::nullopt;
}

}  // namespace vivuruv::mf
