#include "PacketIndex.h"

#include <algorithm>
#include <deque>

#include "Demuxer.h"
#include "StreamDecoder.h"

namespace vivuruv::mf {

std::optional<int64_t> LinearPlanner::Next(int64_t nominal, int64_t pts,
                                           std::optional<int64_t> decodedEnd) {
    ++packets_;
    if (!rules_->HasPacketLengths(*stream_->codecpar) || nominal < 0) {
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

PacketIndex::PacketIndex() = default;
PacketIndex::~PacketIndex() = default;

HRESULT PacketIndex::Open(const std::string& path, const Demuxer& reader,
                          std::unique_ptr<PacketIndex>& index) {
    std::unique_ptr<PacketIndex> made(new PacketIndex());
    made->demuxer_ = std::make_unique<Demuxer>();
    HRESULT hr = made->demuxer_->Open(reader.source(), path);
    if (hr == E_OUTOFMEMORY) {
        return hr;
    }
    if (FAILED(hr)) {
        // The header the reader read is no longer there (the file was cut short since): the
        // recording ends where the reader's own reading ends, and no seek finds more.
        made->demuxer_.reset();
        made->complete_ = true;
        index = std::move(made);
        return S_OK;
    }
    hr = StreamDecoder::Open(*made->demuxer_->audio(), made->decoder_);
    if (FAILED(hr)) {
        return hr;
    }
    made->packet_.reset(av_packet_alloc());
    if (!made->packet_) {
        return E_OUTOFMEMORY;
    }
    made->planner_.emplace(made->decoder_->rules(), *made->demuxer_->audio());
    index = std::move(made);
    return S_OK;
}

std::unique_ptr<PacketIndex> PacketIndex::Learning() {
    std::unique_ptr<PacketIndex> made(new PacketIndex());
    made->learning_ = true;
    return made;
}

void PacketIndex::Learn(size_t k, int64_t pts, int size, int64_t end) {
    if (k == entries_.size() && !complete_) {
        Append(pts, size, end);
    }
}

HRESULT PacketIndex::ExtendPast(int64_t position) {
    if (learning_) {
        return S_OK;
    }
    while (!complete_ && (entries_.empty() || entries_.back().end <= position)) {
        const HRESULT hr = ReadOne();
        if (FAILED(hr)) {
            return hr;
        }
    }
    // One packet more: the packet after the target's starts where the target's output ends.
    return complete_ ? S_OK : ReadOne();
}

HRESULT PacketIndex::ExtendTo(size_t k) {
    if (learning_) {
        return S_OK;
    }
    while (!complete_ && entries_.size() <= k) {
        const HRESULT hr = ReadOne();
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

HRESULT PacketIndex::ReadOne() {
    HRESULT hr = demuxer_->ReadPacket(*packet_);
    if (FAILED(hr)) {
        return hr;
    }
    if (hr == S_FALSE) {
        complete_ = true;
        entries_.ShrinkToFit();
        // The reader's own demuxer and decoder serve from here on; ours are done.
        decoder_.reset();
        demuxer_.reset();
        return S_OK;
    }
    const int64_t nominal = decoder_->rules().PacketSamples(*demuxer_->audio()->codecpar, *packet_);
    const bool decode = planner_->NeedsDecoding();
    const std::optional<int64_t> anchor = planner_->Next(nominal, packet_->pts, decoder_->end());
    if (decode) {
        std::deque<Chunk> discarded;
        hr = decoder_->DecodePacket(*packet_, anchor, nominal, discarded);
        if (FAILED(hr)) {
            return hr;
        }
        end_ = decoder_->end().value_or(0);
    } else {
        end_ = std::max(end_, *anchor);
    }
    Append(packet_->pts, packet_->size, end_);
    return S_OK;
}

void PacketIndex::Append(int64_t pts, int size, int64_t end) {
    entries_.Append(Entry{pts, size, end});
}

size_t PacketIndex::PacketAt(int64_t position) const {
    const size_t k = entries_.FirstEndingAfter(position);
    return k == entries_.size() ? entries_.size() - 1 : k;
}

std::optional<size_t> PacketIndex::Find(int64_t pts, int size) const {
    return entries_.Find(pts, size);
}

}  // namespace vivuruv::mf
