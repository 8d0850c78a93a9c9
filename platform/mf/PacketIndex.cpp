#include "PacketIndex.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <limits>
#include <string_view>
#include <vector>

#include "AsfPackets.h"
#include "Demuxer.h"
#include "StreamDecoder.h"

namespace vivuruv::mf {

LinearPlanner::LinearPlanner(const CodecRules& rules, const AVStream& stream)
    : rules_(&rules), stream_(&stream) {
    if (rules.id() == AV_CODEC_ID_WMALOSSLESS && rules.HasPacketLengths(*stream.codecpar)) {
        lossless_.emplace(stream);
    }
    if (rules.id() == AV_CODEC_ID_WMAPRO && rules.HasPacketLengths(*stream.codecpar)) {
        pro_.emplace(ProFormatOf(*stream.codecpar));
    }
    told_ = lossless_ || pro_ || rules.HasPacketLengths(*stream.codecpar);
}

std::optional<int64_t> LinearPlanner::Next(const AVPacket& packet, int64_t nominal,
                                           std::optional<int64_t> decodedEnd) {
    if (lossless_) {
        nominal = lossless_->Next(packet);
    }
    if (pro_) {
        nominal = pro_->Next({packet.data, size_t(std::max(packet.size, 0))});
    }
    return Place(packet.pts, nominal, decodedEnd);
}

int LinearPlanner::FrontBytes() const {
    return lossless_ && !pro_ && expected_ && !broken()
               ? LosslessHeaderBytes(stream_->codecpar->block_align)
               : 0;
}

std::optional<int64_t> LinearPlanner::NextFront(int64_t pts, int size,
                                                std::span<const uint8_t> front) {
    const int64_t nominal = FrontBytes() > 0 ? lossless_->Next(pts, size, front) : -1;
    return Place(pts, nominal, std::nullopt);
}

std::optional<int64_t> LinearPlanner::Place(int64_t pts, int64_t nominal,
                                            std::optional<int64_t> decodedEnd) {
    ++packets_;
    counted_ += std::max<int64_t>(nominal, 0);
    if (!told_ || nominal < 0 || broken()) {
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
        // The counts of WMA Pro and Lossless are what the decoder puts out from its start on,
        // so the decode of the first packets checks them: a decoder that behaves otherwise is
        // not followed.
        countOff_ = (pro_ || lossless_) && counted_ - nominal != *decodedEnd;
        if (countOff_) {
            return std::nullopt;
        }
        expected_ = *decodedEnd;
    } else if (!lossless_ && !pro_) {
        // (A hole in a Lossless or Pro stream breaks its packet sequence, which their counts
        // see.)
        *expected_ += LostBefore(nominal, pts);
    }
    *expected_ += nominal;
    if (pts != AV_NOPTS_VALUE) {
        ExpectAfter(pts, InTimeBase(nominal));
    }
    return expected_;
}

int64_t LinearPlanner::InTimeBase(int64_t samples) {
    const int rate = stream_->codecpar->sample_rate;
    const AVRational timeBase = stream_->time_base;
    if (samples != rescaled_.samples || rate != rescaled_.rate ||
        timeBase.num != rescaled_.timeBase.num || timeBase.den != rescaled_.timeBase.den) {
        rescaled_ = {samples, rate, timeBase, av_rescale_q(samples, AVRational{1, rate}, timeBase)};
    }
    return rescaled_.length;
}

void LinearPlanner::ExpectAfter(int64_t pts, int64_t length) {
    // A time well behind where the packets before lead, that the packet before does not lead
    // to either, is damage itself: the packets after it are expected where those before lead,
    // or the return to their times would read as a hole as long as the time fell back. Behind,
    // and led to by the packet before, the times were set back (where a recording was joined)
    // and are followed.
    const bool behind = expectedPts_ != AV_NOPTS_VALUE && pts < expectedPts_ - length / 2;
    const bool ledTo = lastPtsEnd_ != AV_NOPTS_VALUE && std::abs(pts - lastPtsEnd_) <= length / 2;
    lastPtsEnd_ = pts + length;
    expectedPts_ = behind && !ledTo ? expectedPts_ + length : lastPtsEnd_;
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

namespace {
std::atomic<uint64_t> packetsRead{0};
}  // namespace

uint64_t PacketIndex::PacketsRead() {
    return packetsRead.load();
}

HRESULT PacketIndex::Prepare(const std::string& path, const Demuxer& reader) {
    demuxer_ = std::make_unique<Demuxer>();
    HRESULT hr = demuxer_->Open(reader.source(), path);
    if (FAILED(hr)) {
        // A header that could not be read now is not one that is gone.
        const bool failed = demuxer_->readFailed();
        demuxer_.reset();
        return failed ? HRESULT_FROM_WIN32(ERROR_READ_FAULT) : hr;
    }
    hr = StreamDecoder::Open(*demuxer_->audio(), decoder_);
    if (FAILED(hr)) {
        return hr;
    }
    packet_.reset(av_packet_alloc());
    if (!packet_) {
        return E_OUTOFMEMORY;
    }
    planner_.emplace(decoder_->rules(), *demuxer_->audio());
    return S_OK;
}

HRESULT PacketIndex::Open(const std::string& path, const Demuxer& reader,
                          std::unique_ptr<PacketIndex>& index) {
    std::unique_ptr<PacketIndex> made(new PacketIndex());
    const HRESULT hr = made->Prepare(path, reader);
    if (hr == E_OUTOFMEMORY || hr == HRESULT_FROM_WIN32(ERROR_READ_FAULT) ||
        (FAILED(hr) && made->demuxer_)) {
        return hr;
    }
    if (FAILED(hr)) {
        // The header the reader read is no longer there (the file was cut short since): the
        // recording ends where the reader's own reading ends, and no seek finds more.
        made->complete_ = true;
    } else {
        made->ReadDirectly(reader);
    }
    index = std::move(made);
    return S_OK;
}

void PacketIndex::ReadDirectly(const Demuxer& reader) {
    // The WMA codecs' packets are the container's media objects as they are, which the ASF
    // data packets give at a fraction of the demuxer's cost per packet.
    const AVCodecID codec = reader.audio()->codecpar->codec_id;
    const bool wma = codec == AV_CODEC_ID_WMAV1 || codec == AV_CODEC_ID_WMAV2 ||
                     codec == AV_CODEC_ID_WMAVOICE || codec == AV_CODEC_ID_WMAPRO ||
                     codec == AV_CODEC_ID_WMALOSSLESS;
    if (!wma || std::string_view(reader.format()->iformat->name) != "asf") {
        return;
    }
    const std::shared_ptr<const Source> source = reader.source();
    auto direct = std::make_unique<AsfObjectReader>();
    const auto read = [source](int64_t offset, uint8_t* data, int size) {
        return source->ReadAt(offset, data, size);
    };
    if (direct->Open(read, int64_t(source->size()), reader.audio()->id)) {
        direct_ = std::move(direct);
    }
}

HRESULT PacketIndex::ReadDirect(AsfObject& front) {
    // Once the headers alone place the packets and only a few of each packet's first bytes
    // tell (WMA Lossless), the direct reading hands out only those: it need not put the rest of
    // each packet together, nor read it where packets are large.
    const int frontBytes = planner_->FrontBytes();
    if (frontBytes > 0 && !direct_->keepsFronts()) {
        direct_->KeepFronts(uint32_t(frontBytes));
    }
    AsfObject object;
    const AsfObjectReader::Result result = direct_->Next(object);
    if (result == AsfObjectReader::Result::Object && frontBytes > 0) {
        front = object;
        return S_OK;
    }
    if (result == AsfObjectReader::Result::Object) {
        // A view of the reader's bytes, for the headers and, while the planner needs it, the
        // decoder (which copies what it keeps).
        av_packet_unref(packet_.get());
        packet_->data = const_cast<uint8_t*>(object.bytes.data());
        packet_->size = int(object.bytes.size());
        packet_->pts = packet_->dts = object.pts;
        packet_->pos = object.pos;
        packet_->stream_index = demuxer_->audioIndex();
        packet_->flags = AV_PKT_FLAG_KEY;
        return S_OK;
    }
    if (result == AsfObjectReader::Result::End) {
        return S_FALSE;
    }
    if (result == AsfObjectReader::Result::Failed) {
        return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
    }
    // From here the demuxer reads, on after the last packet known: found by its time and size
    // where no packet before has both, else by reading from the start again.
    direct_.reset();
    if (!entries_.empty()) {
        const Entry last = entries_.back();
        behind_ = entries_.Find(last.pts, last.size) == entries_.size() - 1;
        const HRESULT hr = behind_ ? CatchUp() : Rescan();
        if (FAILED(hr) || complete_) {
            return FAILED(hr) ? hr : S_FALSE;
        }
    }
    return demuxer_->ReadPacket(*packet_);
}

HRESULT PacketIndex::Rescan() {
    // The demuxer has read nothing yet: the index is made again through it, as far as it was.
    const size_t known = entries_.size();
    entries_ = PacketTable();
    end_ = 0;
    planner_.emplace(decoder_->rules(), *demuxer_->audio());
    HRESULT hr = decoder_->Restart();
    while (SUCCEEDED(hr) && !complete_ && entries_.size() < known) {
        hr = ReadOne();
    }
    return hr;
}

HRESULT PacketIndex::OpenNear(const std::string& path, const Demuxer& reader, int64_t position,
                              Demuxer* through, std::unique_ptr<PacketIndex>& index) {
    const AVCodecID codec = reader.audio()->codecpar->codec_id;
    if (codec != AV_CODEC_ID_WMAV1 && codec != AV_CODEC_ID_WMAV2) {
        return S_FALSE;
    }
    std::unique_ptr<PacketIndex> made(new PacketIndex());
    HRESULT hr = made->Prepare(path, reader);
    if (FAILED(hr)) {
        // A read of the file that failed says nothing of the layout: the next far seek tries
        // again.
        const bool keep = hr == E_OUTOFMEMORY || hr == HRESULT_FROM_WIN32(ERROR_READ_FAULT);
        return keep ? hr : S_FALSE;
    }
    if (!made->decoder_->rules().HasPacketLengths(*made->demuxer_->audio()->codecpar)) {
        return S_FALSE;
    }
    // The first packets, placed as a decode from the start places them, show the layout.
    constexpr size_t kLayoutPackets = 160;
    std::vector<int64_t> positions;
    positions.reserve(kLayoutPackets);
    while (SUCCEEDED(hr) && !made->complete_ && positions.size() < kLayoutPackets) {
        hr = made->ReadOne();
        positions.push_back(made->packet_ ? made->packet_->pos : -1);
    }
    Layout layout;
    if (FAILED(hr) || made->complete_ || !made->LearnLayout(positions, layout) ||
        position <= made->entries_.back().end) {
        return FAILED(hr) ? hr : S_FALSE;
    }
    layout.learnedEnd = made->entries_.back().end;
    made->layout_ = layout;
    made->reading_ = through;
    hr = made->LandNear(position);
    if (hr == S_OK) {
        index = std::move(made);
    }
    return hr;
}

int64_t PacketIndex::TimeInSamples(int64_t pts) const {
    return av_rescale_q(pts, demuxer_->audio()->time_base,
                        AVRational{1, demuxer_->audio()->codecpar->sample_rate});
}

int64_t PacketIndex::Layout::LagNear(int64_t position) const {
    // In between, or beyond, the two places where it is known, as if it changed evenly.
    if (seen <= learnedEnd) {
        return lag;
    }
    const __int128 change = static_cast<__int128>(lagSeen - lag) * (position - learnedEnd);
    return lag + static_cast<int64_t>(change / (seen - learnedEnd));
}

int64_t PacketIndex::Layout::StartOf(int64_t pos, int64_t nth) const {
    return origin + ((pos - first) / spacing * per + nth) * samples;
}

bool PacketIndex::LearnLayout(const std::vector<int64_t>& positions, Layout& layout) const {
    // Past the decoder's start-up every packet adds the same audio, and every container
    // packet but the last holds the same number of them.
    constexpr size_t kStartup = 16;
    layout.first = positions.front();
    layout.spacing = demuxer_->format()->packet_size;
    layout.samples = entries_[kStartup].end - entries_[kStartup - 1].end;
    if (layout.spacing <= 0 || layout.samples <= 0 || layout.first < 0) {
        return false;
    }
    for (size_t k = kStartup; k < positions.size(); ++k) {
        if (entries_[k].end - entries_[k - 1].end != layout.samples) {
            return false;
        }
    }
    size_t groupStart = 0;
    size_t groups = 0;
    for (size_t k = 1; k < positions.size(); ++k) {
        if (positions[k] == positions[k - 1]) {
            continue;
        }
        const int64_t count = int64_t(k - groupStart);
        if (positions[k] - positions[k - 1] != layout.spacing ||
            (groups > 0 && count != layout.per)) {
            return false;
        }
        layout.per = count;
        groupStart = k;
        ++groups;
    }
    constexpr size_t kGroups = 3;
    if (groups < kGroups) {
        return false;
    }
    layout.origin = StartOf(kStartup) - int64_t{kStartup} * layout.samples;
    layout.lag = TimeInSamples(entries_[kStartup].pts) - StartOf(kStartup);
    return true;
}

HRESULT PacketIndex::MoveNear(int64_t position, Demuxer* through) {
    if (!island_ || !layout_ || !demuxer_) {
        return S_FALSE;
    }
    complete_ = false;
    reading_ = through;
    return LandNear(position);
}

void PacketIndex::Release() {
    if (reading_ != nullptr) {
        reading_ = nullptr;
        held_.clear();
        behind_ = true;
    }
}

bool PacketIndex::TakeHeld(size_t k, AVPacket& first, std::deque<PacketPtr>& after) {
    if (Held(k) == nullptr) {
        return false;
    }
    av_packet_unref(&first);
    av_packet_move_ref(&first, held_[k].get());
    for (size_t later = k + 1; later < held_.size(); ++later) {
        after.push_back(std::move(held_[later]));
    }
    Release();
    return true;
}

void PacketIndex::Hold() {
    if (reading_ != nullptr) {
        held_.emplace_back(av_packet_clone(packet_.get()));
    }
}

HRESULT PacketIndex::CatchUp() {
    // The packets last known were read through the reader's demuxer: ours reads on after the
    // last of them, found as the reader finds a packet, by its time and size, from a little
    // further back each time the demuxer lands after it.
    const size_t last = entries_.size() - 1;
    const Entry wanted = entries_[last];
    const int64_t second = av_rescale_q(1, AVRational{1, 1}, demuxer_->audio()->time_base);
    constexpr int kTries = 8;
    int64_t margin = 0;
    for (int tries = 0; tries<kTries; ++tries, margin = margin> 0 ? margin * 2 : second) {
        if (FAILED(demuxer_->SeekTo(wanted.pts - margin))) {
            continue;
        }
        while (demuxer_->ReadPacket(*packet_) == S_OK && packet_->pts <= wanted.pts) {
            ++packetsRead;
            if (entries_.Find(packet_->pts, packet_->size) == last) {
                behind_ = false;
                return S_OK;
            }
        }
    }
    return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
}

int64_t PacketIndex::HeadStart() const {
    // The reader decodes from a preroll before its target: from a packet that starts there
    // or earlier.
    return decoder_->rules().PrerollSamples(*demuxer_->audio()->codecpar);
}

HRESULT PacketIndex::LandNear(int64_t position) {
    Layout& layout = *layout_;
    // The head start before position, so that the reader's preroll lies within what is known.
    const int64_t lead = HeadStart();
    const int rate = demuxer_->audio()->codecpar->sample_rate;
    const int64_t known = layout.learnedEnd;
    // The packets' times may fall behind or run ahead of their audio along the way (where a
    // recording was joined); where the demuxer landed shows by how much, for the next try.
    // The demuxer lands on a container packet at or before a time; each try that lands too
    // late asks from further back, and from before where it landed.
    int64_t lag = layout.LagNear(position);
    int64_t back = lead;
    const int64_t group = layout.per * layout.samples;
    constexpr int kTries = 4;
    for (int tries = 0; tries < kTries; ++tries) {
        const int64_t pts = av_rescale_q(std::max<int64_t>(position - back + lag, 0),
                                         AVRational{1, rate}, demuxer_->audio()->time_base);
        int64_t start = 0;
        bool whole = false;
        const HRESULT hr = LandOnContainerPacket(pts, layout, start, whole);
        if (hr != S_OK || start <= known) {
            landed_.clear();  // of no use to a later landing
            return FAILED(hr) ? hr : S_FALSE;
        }
        lag = TimeInSamples(landed_.front()->pts) - start;
        if (LeaptAhead(layout, lag)) {
            landed_.clear();
            return S_FALSE;
        }
        if (whole && start <= position - lead) {
            layout.seen = start;
            layout.lagSeen = lag;
            return StartAt(layout, start);
        }
        const int64_t late = whole ? start - (position - lead) : 0;
        back = std::max(back + late + group, position - start + group);
    }
    return S_FALSE;
}

bool PacketIndex::LeaptAhead(const Layout& layout, int64_t lag) const {
    // Where a recording was joined its times fall behind its audio, never ahead; times that
    // run ahead by half a frame or more leapt over a gap, which a decode from the start fills
    // with silence and which no place in the file shows. (A gap after joins whose times fell
    // behind by as much is not seen.)
    const int64_t frame =
        decoder_->rules().FrameLength(*demuxer_->audio()->codecpar, layout.samples);
    return lag - layout.lag >= std::max<int64_t>(frame, 2) / 2;
}

HRESULT PacketIndex::MoveReadingTo(int64_t pts) {
    if (SUCCEEDED(Reading().SeekTo(pts))) {
        return S_OK;
    }
    return Reading().readFailed() ? HRESULT_FROM_WIN32(ERROR_READ_FAULT) : S_FALSE;
}

HRESULT PacketIndex::LandOnContainerPacket(int64_t pts, const Layout& layout, int64_t& start,
                                           bool& whole) {
    // The index starts at the first packet of a container packet: of the one landed on when
    // it yields as many packets as a container packet holds, else of the next one. The
    // packets read are kept for the index to start with. The last container packet may hold
    // fewer: whether it yields all it holds, only a try from further back tells. S_FALSE
    // where the packets do not bear the layout out; a failure where the file did not read.
    landed_.clear();
    const HRESULT moved = MoveReadingTo(pts);
    if (moved != S_OK) {
        return moved;
    }
    int64_t landedAt = -1;
    bool ended = false;
    for (;;) {
        const HRESULT hr = Reading().ReadPacket(*packet_);
        if (FAILED(hr)) {
            return hr;
        }
        if (hr == S_OK && packet_->pts == AV_NOPTS_VALUE) {
            return S_FALSE;
        }
        ended = hr == S_FALSE;
        if (ended || (landedAt >= 0 && packet_->pos != landedAt)) {
            break;
        }
        ++packetsRead;
        if (int64_t(landed_.size()) >= layout.per || !Keep()) {
            return S_FALSE;
        }
        landedAt = packet_->pos;
    }
    whole = int64_t(landed_.size()) == layout.per;
    if (!whole && !ended) {
        landed_.clear();
        landedAt = packet_->pos;
        whole = true;
    }
    if (landedAt < 0 || (landedAt - layout.first) % layout.spacing != 0 ||
        (!ended && (++packetsRead, !Keep()))) {
        return S_FALSE;
    }
    start = layout.StartOf(landedAt, 0);
    return S_OK;
}

bool PacketIndex::Keep() {
    landed_.emplace_back(av_packet_clone(packet_.get()));
    return landed_.back() != nullptr;
}

HRESULT PacketIndex::StartAt(const Layout& layout, int64_t start) {
    entries_ = PacketTable();
    held_.clear();
    behind_ = reading_ != nullptr;
    island_ = true;
    firstStart_ = start;
    end_ = start;
    planner_->ResumeAt(start, landed_.front()->pts);
    return ConfirmLayout(layout);
}

HRESULT PacketIndex::ConfirmLayout(const Layout& layout) {
    // The packets from the first on, to the next container packet's first and one more, must
    // lie where the layout puts them and start where it says.
    const size_t confirming = size_t(layout.per) + 2;
    int64_t pos = -1;
    int64_t nth = 0;
    while (!complete_ && entries_.size() < confirming) {
        const size_t k = entries_.size();
        const HRESULT hr = ReadOne();
        if (FAILED(hr) || complete_) {
            return FAILED(hr) ? hr : S_OK;
        }
        nth = packet_->pos == pos ? nth + 1 : 0;
        pos = packet_->pos;
        if (nth >= layout.per || layout.StartOf(pos, nth) != StartOf(k) ||
            entries_[k].end - StartOf(k) != layout.samples) {
            return S_FALSE;
        }
    }
    return S_OK;
}

std::unique_ptr<PacketIndex> PacketIndex::Learning() {
    std::unique_ptr<PacketIndex> made(new PacketIndex());
    made->learning_ = true;
    return made;
}

void PacketIndex::LearnOn() {
    learning_ = true;
    fromTheStartOnly_ = true;
    broken_ = false;
    complete_ = false;
    planner_.reset();
    decoder_.reset();
    demuxer_.reset();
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
    if (reading_ == nullptr && behind_) {
        const HRESULT hr = CatchUp();
        if (FAILED(hr)) {
            return hr;
        }
    }
    HRESULT hr = S_OK;
    AsfObject front;
    if (!landed_.empty()) {
        av_packet_unref(packet_.get());
        av_packet_move_ref(packet_.get(), landed_.front().get());
        landed_.pop_front();
    } else {
        hr = direct_ ? ReadDirect(front) : Reading().ReadPacket(*packet_);
        if (FAILED(hr)) {
            return hr;
        }
        ++packetsRead;
    }
    if (hr == S_FALSE) {
        return Completed();
    }
    if (front.size != 0) {
        return PlaceFront(front);
    }
    const int64_t nominal = decoder_->rules().PacketSamples(*demuxer_->audio()->codecpar, *packet_);
    const bool decode = planner_->NeedsDecoding();
    const std::optional<int64_t> anchor = planner_->Next(*packet_, nominal, decoder_->end());
    if (planner_->broken()) {
        // The headers no longer tell where the audio lies; the index is of no more use.
        broken_ = true;
        complete_ = true;
        return S_OK;
    }
    // The packet whose anchor the first packets' decode has just set ends there: its own
    // decode would only put its output where the anchor already says (a Lossless packet costs
    // about as much as the reader's whole preroll).
    if (decode && !anchor) {
        ChunkQueue discarded;
        hr = decoder_->DecodePacket(*packet_, anchor, nominal, discarded);
        if (FAILED(hr)) {
            return hr;
        }
        end_ = decoder_->end().value_or(0);
    } else {
        end_ = std::max(end_, *anchor);
    }
    Append(packet_->pts, packet_->size, end_);
    NoteDecodable();
    Hold();
    return S_OK;
}

HRESULT PacketIndex::Completed() {
    complete_ = true;
    entries_.ShrinkToFit();
    // The reader's own demuxer and decoder serve from here on; ours are done, unless the
    // index may move to another far place.
    if (!island_) {
        decoder_.reset();
        demuxer_.reset();
    }
    direct_.reset();
    return S_OK;
}

HRESULT PacketIndex::PlaceFront(const AsfObject& front) {
    const std::optional<int64_t> anchor =
        planner_->NextFront(front.pts, int(front.size), front.bytes);
    if (planner_->broken() || !anchor) {
        broken_ = true;
        complete_ = true;
        return S_OK;
    }
    end_ = std::max(end_, *anchor);
    Append(front.pts, int(front.size), end_);
    NoteDecodable();
    return S_OK;
}

void PacketIndex::NoteDecodable() {
    if (decoder_->rules().id() != AV_CODEC_ID_WMALOSSLESS) {
        return;
    }
    // Kept for every packet the headers placed, also when the index is made again.
    const size_t k = entries_.size() - 1;
    if (k < decodable_.size()) {
        decodable_[k] = planner_->decodableFromLast();
    } else if (k == decodable_.size()) {
        decodable_.push_back(planner_->decodableFromLast());
    }
}

void PacketIndex::Append(int64_t pts, int size, int64_t end) {
    entries_.Append(Entry{pts, size, end});
}

size_t PacketIndex::PacketAt(int64_t position) const {
    const size_t k = entries_.FirstEndingAfter(position);
    return k == entries_.size() ? entries_.size() - 1 : k;
}

std::optional<size_t> PacketIndex::DecodableFrom(size_t k, int64_t position) const {
    // The frames begun in packet k start where the output of the packets up to it ends. Only
    // among the packets the headers placed: beyond them the decoder's output may depend on
    // more than the frames since such a packet.
    if (k >= decodable_.size()) {
        return std::nullopt;
    }
    constexpr size_t kFurthestBack = 64;
    for (size_t back = 0; back < kFurthestBack && back <= k; ++back) {
        const size_t at = k - back;
        if (at < decodable_.size() && decodable_[at] && entries_[at].end <= position) {
            return at;
        }
    }
    return std::nullopt;
}

std::optional<size_t> PacketIndex::Find(int64_t pts, int size) const {
    return entries_.Find(pts, size);
}

}  // namespace vivuruv::mf
